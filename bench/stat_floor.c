/* The stat floor: walks a tree as a deep list run does and looks up every entry (fstatat, as
 * the program's listing does), reading no file: what a run that takes every file's facts from
 * its cache cannot go below.
 *
 *   bench_stat_floor [--threads=N] ROOT
 *
 * With --threads=N each directory's names are read first and then looked up by N threads at
 * once (taking 64 at a time from a shared index), as the program's listing does with its
 * readers; the sub-directories are walked after it, one after another.
 *
 * Prints the number of image files (by the default extension list) and the sum of their sizes.
 * Exit status 1 on a usage error or when ROOT cannot be read. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kRun = 64 };

static int is_image_name(const char* name) {
  static const char* const kExtensions[] = {".sms", ".sg", ".sc", ".mv", ".sf7", ".gg"};
  size_t n = strlen(name);
  for (size_t i = 0; i < sizeof kExtensions / sizeof kExtensions[0]; ++i) {
    size_t e = strlen(kExtensions[i]);
    if (n >= e && strcasecmp(name + n - e, kExtensions[i]) == 0) return 1;
  }
  return 0;
}

/* One directory's look-ups shared by the threads. */
struct Lookups {
  int dir_fd;
  char** names;
  struct stat* stats;
  char* found;
  size_t count;
  atomic_size_t next;
};

static void* look_up(void* arg) {
  struct Lookups* l = arg;
  for (;;) {
    size_t first = atomic_fetch_add(&l->next, kRun);
    if (first >= l->count) return NULL;
    size_t end = first + kRun < l->count ? first + kRun : l->count;
    for (size_t i = first; i < end; ++i) {
      l->found[i] = fstatat(l->dir_fd, l->names[i], &l->stats[i], AT_SYMLINK_NOFOLLOW) == 0;
    }
  }
}

static void walk_dir(int dir_fd, int threads, uint64_t* files, uint64_t* bytes) {
  DIR* d = fdopendir(dir_fd);
  if (d == NULL) {
    close(dir_fd);
    return;
  }
  struct Lookups l = {dirfd(d), NULL, NULL, NULL, 0, 0};
  size_t room = 0;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue; /* ".", ".." and hidden directories */
    if (l.count == room) {
      room = room ? room * 2 : 1024;
      l.names = realloc(l.names, room * sizeof *l.names);
      if (l.names == NULL) abort();
    }
    l.names[l.count++] = strdup(e->d_name);
  }
  l.stats = malloc((l.count + 1) * sizeof *l.stats);
  l.found = calloc(l.count + 1, 1);
  if (l.stats == NULL || l.found == NULL) abort();
  pthread_t ids[256];
  int started = 0;
  for (int t = 1; t < threads && t < 256; ++t) {
    if (pthread_create(&ids[started], NULL, look_up, &l) == 0) ++started;
  }
  look_up(&l);
  for (int t = 0; t < started; ++t) pthread_join(ids[t], NULL);
  for (size_t i = 0; i < l.count; ++i) {
    if (!l.found[i]) continue;
    const struct stat* st = &l.stats[i];
    if (S_ISDIR(st->st_mode)) {
      int sub = openat(dirfd(d), l.names[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) walk_dir(sub, threads, files, bytes);
    } else if (S_ISREG(st->st_mode) && is_image_name(l.names[i])) {
      ++*files;
      *bytes += (uint64_t)st->st_size;
    }
  }
  for (size_t i = 0; i < l.count; ++i) free(l.names[i]);
  free(l.names);
  free(l.stats);
  free(l.found);
  closedir(d);
}

int main(int argc, char** argv) {
  int threads = 1;
  int arg = 1;
  if (arg < argc && strncmp(argv[arg], "--threads=", 10) == 0) {
    threads = atoi(argv[arg] + 10);
    ++arg;
  }
  if (argc - arg != 1 || threads < 1) {
    fprintf(stderr, "usage: bench_stat_floor [--threads=N] ROOT\n");
    return 1;
  }
  int fd = open(argv[arg], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[arg]);
    return 1;
  }
  uint64_t files = 0, bytes = 0;
  walk_dir(fd, threads, &files, &bytes);
  printf("%llu files, %llu bytes\n", (unsigned long long)files, (unsigned long long)bytes);
  return 0;
}
