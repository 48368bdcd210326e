/* The identify floor and the read floor: walks a tree, reads every image file (by its
 * extension, as the default extension list names them) with one read() into one reused
 * page-aligned buffer and, unless told otherwise, takes its CRC-32.
 *
 *   bench_floor [--crc=libdeflate|zlib|none] ROOT
 *
 * Prints the number of files, bytes and the XOR of all CRCs (a check that two runs hashed the
 * same data). Exit status 1 on a usage error or when ROOT cannot be read. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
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

static void walk_dir(struct walk* w, int dir_fd) {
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
      if (sub >= 0) walk_dir(w, sub);
    } else if (e->d_type == DT_REG && is_image_name(e->d_name)) {
      take_file(w, dirfd(d), e->d_name);
    }
  }
  closedir(d);
}

int main(int argc, char** argv) {
  struct walk w = {kCrcLibdeflate, NULL, 0, 0, 0};
  const char* root = NULL;
  for (int i = 1; i < argc; ++i) {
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
    fprintf(stderr, "usage: bench_floor [--crc=libdeflate|zlib|none] ROOT\n");
    return 1;
  }
  w.buffer = aligned_alloc(4096, BUFFER_BYTES);
  int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (w.buffer == NULL || fd < 0) {
    fprintf(stderr, "cannot read %s\n", root);
    return 1;
  }
  walk_dir(&w, fd);
  printf("files %llu bytes %llu crc-xor %08x\n", (unsigned long long)w.files,
         (unsigned long long)w.bytes, w.crc_xor);
  free(w.buffer);
  return 0;
}
