/* Runs one command as a whole process and reports its wall time and peak memory.
 *
 *   bench_time OUTFILE DIR COMMAND [ARGS...]
 *
 * The command runs in DIR with standard input from /dev/null and standard output and error
 * written to OUTFILE. Prints "SECONDS MAXRSS_KIB STATUS" on standard output: the wall time
 * from fork to reaping, the child's peak resident set (getrusage via wait4) and its exit
 * status (-1 when it did not exit normally). Exit status 1 when the command cannot be run. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: bench_time OUTFILE DIR COMMAND [ARGS...]\n");
    return 1;
  }
  int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) {
    perror(argv[1]);
    return 1;
  }
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 1;
  }
  if (pid == 0) {
    if (chdir(argv[2]) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) {
    perror("wait4");
    return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  double seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  printf("%.6f %ld %d\n", seconds, ru.ru_maxrss, code);
  return code == 127 ? 1 : 0;
}
