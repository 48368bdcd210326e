/* The identify floor and the read floor: walks a tree, reads every image file (by its
 * extension, as the default extension list names them) with one read() into one reused
 * page-aligned buffer and, unless told otherwise, takes its CRC-32.
 *
 *   bench_floor [--crc=libdeflate|zlib|none] [--threads=N] ROOT
 *
 * With --threads=N above 1 the walk only lists the image files (their paths below ROOT), and
 * N threads, each with a buffer of its own, read and CRC them, taking the next file from a
 * shared counter: the floor a reader of as many threads is held to.
 *
 * Prints the number of files, bytes and the XOR of all CRCs (a check that two runs hashed the
 * same data). Exit status 1 on a usage error or when ROOT cannot be read. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

enum { kCrcNone, kCrcLibdeflate, kCrcZlib };
#define BUFFER_BYTES (8u << 20) /* larger than any image the pipeline examines */

struct walk {
  int crc_kind;
  uint8_t* buffer;
  uint64_t files, bytes;
  uint32_t crc_xor;
  /* --threads above 1: the walk collects the paths of the image files below the root */
  int collect;
  char** paths;
  size_t path_count, path_room;
};

/* The files the threads share, and the next one to take. */
struct shared {
  int root_fd;
  char** paths;
  size_t count;
  atomic_size_t next;
  int crc_kind;
};

static int is_image_name(const char* name) {
  static const char* const kExtensions[] = {".sms", ".sg", ".sc", ".mv", ".sf7", ".gg"};
  size_t n = strlen(name);
  for (size_t i = 0; i < sizeof kExtensions / sizeof kExtensions[0]; ++i) {
    size_t e = strlen(kExtensions[i]);
    if (n >= e && strcasecmp(name + n - e, kExtensions[i]) == 0) return 1;
  }
  return 0;
}

static void take_file(struct walk* w, int dir_fd, const char* name) {
  int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0 && (uint64_t)st.st_size <= BUFFER_BYTES) {
    ssize_t got = read(fd, w->buffer, (size_t)st.st_size);
    if (got > 0) {
      w->files++;
      w->bytes += (uint64_t)got;
      if (w->crc_kind == kCrcLibdeflate)
        w->crc_xor ^= libdeflate_crc32(0, w->buffer, (size_t)got);
      else if (w->crc_kind == kCrcZlib)
        w->crc_xor ^= (uint32_t)crc32_z(0, w->buffer, (size_t)got);
    }
  }
  close(fd);
}

static void collect(struct walk* w, const char* prefix, const char* name) {
  if (w->path_count == w->path_room) {
    w->path_room = w->path_room ? 2 * w->path_room : 1024;
    w->paths = realloc(w->paths, w->path_room * sizeof *w->paths);
    if (w->paths == NULL) exit(1);
  }
  char* path = malloc(strlen(prefix) + strlen(name) + 1);
  if (path == NULL) exit(1);
  strcpy(path, prefix);
  strcat(path, name);
  w->paths[w->path_count++] = path;
}

static void walk_dir(struct walk* w, int dir_fd, const char* prefix) {
  DIR* d = fdopendir(dir_fd);
  if (d == NULL) {
    close(dir_fd);
    return;
  }
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue; /* ".", ".." and hidden directories */
    if (e->d_type == DT_DIR) {
      int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub < 0) continue;
      char* below = malloc(strlen(prefix) + strlen(e->d_name) + 2);
      if (below == NULL) exit(1);
      sprintf(below, "%s%s/", prefix, e->d_name);
      walk_dir(w, sub, below);
      free(below);
    } else if (e->d_type == DT_REG && is_image_name(e->d_name)) {
      if (w->collect)
        collect(w, prefix, e->d_name);
      else
        take_file(w, dirfd(d), e->d_name);
    }
  }
  closedir(d);
}

/* One thread: takes the next file until none is left. */
static void* read_files(void* arg) {
  struct shared* s = arg;
  struct walk* w = calloc(1, sizeof *w);
  if (w == NULL) exit(1);
  w->crc_kind = s->crc_kind;
  w->buffer = aligned_alloc(4096, BUFFER_BYTES);
  if (w->buffer == NULL) exit(1);
  for (size_t i; (i = atomic_fetch_add(&s->next, 1)) < s->count;)
    take_file(w, s->root_fd, s->paths[i]);
  free(w->buffer);
  return w;
}

int main(int argc, char** argv) {
  struct walk w = {kCrcLibdeflate, NULL, 0, 0, 0, 0, NULL, 0, 0};
  const char* root = NULL;
  int threads = 1;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--threads=", 10) == 0) {
      threads = atoi(argv[i] + 10);
      if (threads < 1 || threads > 256) root = NULL, i = argc;
      continue;
    }
    if (strcmp(argv[i], "--crc=libdeflate") == 0)
      w.crc_kind = kCrcLibdeflate;
    else if (strcmp(argv[i], "--crc=zlib") == 0)
      w.crc_kind = kCrcZlib;
    else if (strcmp(argv[i], "--crc=none") == 0)
      w.crc_kind = kCrcNone;
    else if (root == NULL)
      root = argv[i];
    else
      root = NULL, i = argc;
  }
  if (root == NULL) {
    fprintf(stderr, "usage: bench_floor [--crc=libdeflate|zlib|none] [--threads=N] ROOT\n");
    return 1;
  }
  w.buffer = aligned_alloc(4096, BUFFER_BYTES);
  int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (w.buffer == NULL || fd < 0) {
    fprintf(stderr, "cannot read %s\n", root);
    return 1;
  }
  w.collect = threads > 1;
  walk_dir(&w, w.collect ? dup(fd) : fd, "");
  if (w.collect) {
    struct shared s = {fd, w.paths, w.path_count, 0, w.crc_kind};
    pthread_t ids[256];
    for (int t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, read_files, &s);
    for (int t = 0; t < threads; ++t) {
      void* result;
      pthread_join(ids[t], &result);
      struct walk* part = result;
      w.files += part->files;
      w.bytes += part->bytes;
      w.crc_xor ^= part->crc_xor;
      free(part);
    }
    for (size_t i = 0; i < w.path_count; ++i) free(w.paths[i]);
    free(w.paths);
    close(fd);
  }
  printf("files %llu bytes %llu crc-xor %08x\n", (unsigned long long)w.files,
         (unsigned long long)w.bytes, w.crc_xor);
  free(w.buffer);
  return 0;
}
