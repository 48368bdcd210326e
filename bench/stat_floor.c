/* The stat floor: walks a tree as a deep list run does and looks up every entry (fstatat, as
 * the program's listing does), reading no file: what a run that takes every file's facts from
 * its cache cannot go below.
 *
 *   bench_stat_floor ROOT
 *
 * Prints the number of image files (by the default extension list) and the sum of their sizes.
 * Exit status 1 on a usage error or when ROOT cannot be read. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static int is_image_name(const char* name) {
  static const char* const kExtensions[] = {".sms", ".sg", ".sc", ".mv", ".sf7", ".gg"};
  size_t n = strlen(name);
  for (size_t i = 0; i < sizeof kExtensions / sizeof kExtensions[0]; ++i) {
    size_t e = strlen(kExtensions[i]);
    if (n >= e && strcasecmp(name + n - e, kExtensions[i]) == 0) return 1;
  }
  return 0;
}

static void walk_dir(int dir_fd, uint64_t* files, uint64_t* bytes) {
  DIR* d = fdopendir(dir_fd);
  if (d == NULL) {
    close(dir_fd);
    return;
  }
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue; /* ".", ".." and hidden directories */
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) walk_dir(sub, files, bytes);
    } else if (S_ISREG(st.st_mode) && is_image_name(e->d_name)) {
      ++*files;
      *bytes += (uint64_t)st.st_size;
    }
  }
  closedir(d);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bench_stat_floor ROOT\n");
    return 1;
  }
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  uint64_t files = 0, bytes = 0;
  walk_dir(fd, &files, &bytes);
  printf("%llu files, %llu bytes\n", (unsigned long long)files, (unsigned long long)bytes);
  return 0;
}
