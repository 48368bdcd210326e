/* A preloaded library (LD_PRELOAD) for the kill tests: it puts a small seeded random pause
 * before each file-system call a run makes, so that a SIGKILL sent at a random moment lands
 * between any two of them (between a link and its unlink, between the change-log flush and
 * the move, inside the database write), and can make renameat2(RENAME_NOREPLACE) fail with
 * EINVAL, as on a file system without it, so the program's link+unlink fallback runs.
 *
 * Settings, from the environment of the run:
 *   PELMORA_SHIM_SEED       seed of the pauses (decimal or 0x hex; default 1)
 *   PELMORA_SHIM_MIN_US     shortest pause in microseconds (default 0)
 *   PELMORA_SHIM_MAX_US     longest pause in microseconds (default 0: no pauses)
 *   PELMORA_SHIM_NOREPLACE  "einval": renameat2 with RENAME_NOREPLACE fails with EINVAL
 *   PELMORA_SHIM_TRACE      a file to append one line to after each call:
 *                           "<n> <start> <call> <path or fd> [<second path>] = <result>",
 *                           start the CLOCK_MONOTONIC nanoseconds when the call (its pause)
 *                           began
 *   PELMORA_SHIM_KILL_AFTER the process sends itself SIGKILL once call n of the trace is done,
 *                           at the start of the next call: the state a timed kill that landed
 *                           after call n left, made again exactly
 *
 * Stream calls pause only for the program's files, never for the standard streams; the
 * buffered writes (fprintf, fputs, fwrite) reach the system at fflush or fclose, which pause.
 * The state below (seed, counter, settings) is the one process's own, set once at load: the
 * program under test is single-threaded. Every call keeps the errno of the real call. */
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE /* its inline wrappers of open() would clash with the definitions here */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

static uint64_t shim_state = 1;       /* splitmix64 state */
static uint64_t shim_min_us = 0;      /* shortest pause */
static uint64_t shim_max_us = 0;      /* longest pause; 0 turns pauses off */
static int shim_noreplace_einval = 0; /* renameat2(RENAME_NOREPLACE) fails with EINVAL */
static int shim_trace_fd = -1;        /* the trace file, or -1 */
static unsigned long shim_calls = 0;  /* calls seen so far */
static long long shim_call_start = 0; /* when the call in progress began (monotonic ns) */
static long shim_kill_after = -1;     /* the call after which the process kills itself, or -1 */

static uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = getenv(name);
  if (text == NULL || *text == '\0') return fallback;
  char* end = NULL;
  const unsigned long long value = strtoull(text, &end, 0);
  return end != NULL && *end == '\0' ? (uint64_t)value : fallback;
}

__attribute__((constructor)) static void shim_init(void) {
  shim_state = env_number("PELMORA_SHIM_SEED", 1);
  shim_min_us = env_number("PELMORA_SHIM_MIN_US", 0);
  shim_max_us = env_number("PELMORA_SHIM_MAX_US", 0);
  if (shim_min_us > shim_max_us) shim_min_us = shim_max_us;
  if (getenv("PELMORA_SHIM_KILL_AFTER") != NULL) {
    shim_kill_after = (long)env_number("PELMORA_SHIM_KILL_AFTER", 0);
  }
  const char* mode = getenv("PELMORA_SHIM_NOREPLACE");
  shim_noreplace_einval = mode != NULL && strcmp(mode, "einval") == 0;
  const char* trace = getenv("PELMORA_SHIM_TRACE");
  if (trace != NULL && *trace != '\0') {
    /* The raw system call: the shim's own open() would pause and trace itself. */
    shim_trace_fd =
        (int)syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
}

static uint64_t shim_next(void) {
  uint64_t z = (shim_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

/* Before each call: the kill of a replay, else the pause. */
static void shim_pause(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  shim_call_start = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
  if (shim_kill_after >= 0 && shim_calls >= (unsigned long)shim_kill_after) {
    (void)syscall(SYS_kill, (pid_t)syscall(SYS_getpid), SIGKILL);
  }
  if (shim_max_us == 0) return;
  const uint64_t span = shim_max_us - shim_min_us + 1;
  const uint64_t us = shim_min_us + shim_next() % span;
  struct timespec ts = {(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

/* Appends text to a trace line, cut at the line's end. */
static size_t shim_append(char* line, size_t at, size_t cap, const char* text) {
  while (*text != '\0' && at + 1 < cap) line[at++] = *text++;
  line[at] = '\0';
  return at;
}

static void shim_trace(const char* call, const char* first, const char* second, long result) {
  ++shim_calls;
  if (shim_trace_fd < 0) return;
  const int saved = errno;
  char line[1200];
  char number[48];
  size_t at = 0;
  snprintf(number, sizeof number, "%lu %lld ", shim_calls, shim_call_start);
  at = shim_append(line, at, sizeof line - 1, number);
  at = shim_append(line, at, sizeof line - 1, call);
  if (first != NULL) {
    at = shim_append(line, at, sizeof line - 1, " ");
    at = shim_append(line, at, sizeof line - 1, first);
  }
  if (second != NULL) {
    at = shim_append(line, at, sizeof line - 1, " ");
    at = shim_append(line, at, sizeof line - 1, second);
  }
  snprintf(number, sizeof number, " = %ld\n", result);
  at = shim_append(line, at, sizeof line, number);
  if (line[at - 1] != '\n') line[at - 1] = '\n';
  (void)syscall(SYS_write, shim_trace_fd, line, at);
  errno = saved;
}

static const char* shim_fd_text(int fd, char* buf, size_t size) {
  snprintf(buf, size, "fd%d", fd);
  return buf;
}

static int shim_is_program_stream(FILE* stream) {
  return stream != NULL && stream != stdin && stream != stdout && stream != stderr;
}

/* The next definition of `name` after this library: glibc's (or a sanitizer's). */
static void* shim_real(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  if (fn == NULL) abort();
  return fn;
}

/* real_fn: the next definition of the function `name`, typed by the system header's prototype. */
#define SHIM_REAL(name)                    \
  static __typeof__(&name) real_fn = NULL; \
  if (real_fn == NULL) real_fn = (__typeof__(&name))shim_real(#name)

/* ---- moves and links ---- */

int rename(const char* from, const char* to) {
  SHIM_REAL(rename);
  shim_pause();
  const int r = real_fn(from, to);
  shim_trace("rename", from, to, r);
  return r;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  SHIM_REAL(renameat);
  shim_pause();
  const int r = real_fn(from_dir, from, to_dir, to);
  shim_trace("renameat", from, to, r);
  return r;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  SHIM_REAL(renameat2);
  shim_pause();
  if (shim_noreplace_einval && (flags & RENAME_NOREPLACE) != 0) {
    errno = EINVAL;
    shim_trace("renameat2", from, to, -1);
    return -1;
  }
  const int r = real_fn(from_dir, from, to_dir, to, flags);
  shim_trace("renameat2", from, to, r);
  return r;
}

int link(const char* from, const char* to) {
  SHIM_REAL(link);
  shim_pause();
  const int r = real_fn(from, to);
  shim_trace("link", from, to, r);
  return r;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  SHIM_REAL(linkat);
  shim_pause();
  const int r = real_fn(from_dir, from, to_dir, to, flags);
  shim_trace("linkat", from, to, r);
  return r;
}

int unlink(const char* path) {
  SHIM_REAL(unlink);
  shim_pause();
  const int r = real_fn(path);
  shim_trace("unlink", path, NULL, r);
  return r;
}

int unlinkat(int dir, const char* path, int flags) {
  SHIM_REAL(unlinkat);
  shim_pause();
  const int r = real_fn(dir, path, flags);
  shim_trace("unlinkat", path, NULL, r);
  return r;
}

int remove(const char* path) {
  SHIM_REAL(remove);
  shim_pause();
  const int r = real_fn(path);
  shim_trace("remove", path, NULL, r);
  return r;
}

int rmdir(const char* path) {
  SHIM_REAL(rmdir);
  shim_pause();
  const int r = real_fn(path);
  shim_trace("rmdir", path, NULL, r);
  return r;
}

int mkdir(const char* path, mode_t mode) {
  SHIM_REAL(mkdir);
  shim_pause();
  const int r = real_fn(path, mode);
  shim_trace("mkdir", path, NULL, r);
  return r;
}

int mkdirat(int dir, const char* path, mode_t mode) {
  SHIM_REAL(mkdirat);
  shim_pause();
  const int r = real_fn(dir, path, mode);
  shim_trace("mkdirat", path, NULL, r);
  return r;
}

/* ---- descriptors ---- */

/* The mode argument exists only when the flags create a file. */
static mode_t shim_mode(int flags, va_list args) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return (mode_t)va_arg(args, int);
  return 0;
}

#define SHIM_OPEN(name)                         \
  int name(const char* path, int flags, ...) {  \
    va_list args;                               \
    va_start(args, flags);                      \
    const mode_t mode = shim_mode(flags, args); \
    va_end(args);                               \
    SHIM_REAL(name);                            \
    shim_pause();                               \
    const int r = real_fn(path, flags, mode);   \
    shim_trace(#name, path, NULL, r);           \
    return r;                                   \
  }

#define SHIM_OPENAT(name)                               \
  int name(int dir, const char* path, int flags, ...) { \
    va_list args;                                       \
    va_start(args, flags);                              \
    const mode_t mode = shim_mode(flags, args);         \
    va_end(args);                                       \
    SHIM_REAL(name);                                    \
    shim_pause();                                       \
    const int r = real_fn(dir, path, flags, mode);      \
    shim_trace(#name, path, NULL, r);                   \
    return r;                                           \
  }

SHIM_OPEN(open)
SHIM_OPEN(open64)
SHIM_OPENAT(openat)
SHIM_OPENAT(openat64)

int creat(const char* path, mode_t mode) {
  SHIM_REAL(creat);
  shim_pause();
  const int r = real_fn(path, mode);
  shim_trace("creat", path, NULL, r);
  return r;
}

ssize_t write(int fd, const void* data, size_t size) {
  SHIM_REAL(write);
  if (fd <= 2) return real_fn(fd, data, size);
  shim_pause();
  const ssize_t r = real_fn(fd, data, size);
  char buf[24];
  shim_trace("write", shim_fd_text(fd, buf, sizeof buf), NULL, (long)r);
  return r;
}

int close(int fd) {
  SHIM_REAL(close);
  if (fd <= 2 || fd == shim_trace_fd) return real_fn(fd);
  shim_pause();
  const int r = real_fn(fd);
  char buf[24];
  shim_trace("close", shim_fd_text(fd, buf, sizeof buf), NULL, r);
  return r;
}

#define SHIM_FD_CALL(name)                                         \
  int name(int fd) {                                               \
    SHIM_REAL(name);                                               \
    shim_pause();                                                  \
    const int r = real_fn(fd);                                     \
    char buf[24];                                                  \
    shim_trace(#name, shim_fd_text(fd, buf, sizeof buf), NULL, r); \
    return r;                                                      \
  }

SHIM_FD_CALL(fsync)
SHIM_FD_CALL(fdatasync)

#define SHIM_TRUNCATE(name, offset)                                \
  int name(int fd, offset length) {                                \
    SHIM_REAL(name);                                               \
    shim_pause();                                                  \
    const int r = real_fn(fd, length);                             \
    char buf[24];                                                  \
    shim_trace(#name, shim_fd_text(fd, buf, sizeof buf), NULL, r); \
    return r;                                                      \
  }

SHIM_TRUNCATE(ftruncate, off_t)
SHIM_TRUNCATE(ftruncate64, off64_t)

/* ---- streams ---- */

#define SHIM_FOPEN(name)                                              \
  FILE* name(const char* path, const char* mode) {                    \
    SHIM_REAL(name);                                                  \
    shim_pause();                                                     \
    FILE* f = real_fn(path, mode);                                    \
    shim_trace(#name, path, mode, f != NULL ? (long)fileno(f) : -1L); \
    return f;                                                         \
  }

SHIM_FOPEN(fopen)
SHIM_FOPEN(fopen64)

FILE* fdopen(int fd, const char* mode) {
  SHIM_REAL(fdopen);
  shim_pause();
  FILE* f = real_fn(fd, mode);
  char buf[24];
  shim_trace("fdopen", shim_fd_text(fd, buf, sizeof buf), mode, f != NULL ? 0L : -1L);
  return f;
}

int fclose(FILE* stream) {
  SHIM_REAL(fclose);
  if (!shim_is_program_stream(stream)) return real_fn(stream);
  char buf[24];
  shim_fd_text(fileno(stream), buf, sizeof buf);
  shim_pause();
  const int r = real_fn(stream);
  shim_trace("fclose", buf, NULL, r);
  return r;
}

int fflush(FILE* stream) {
  SHIM_REAL(fflush);
  if (stream != NULL && !shim_is_program_stream(stream)) return real_fn(stream);
  char buf[24] = "all";
  if (stream != NULL) shim_fd_text(fileno(stream), buf, sizeof buf);
  shim_pause();
  const int r = real_fn(stream);
  shim_trace("fflush", buf, NULL, r);
  return r;
}
