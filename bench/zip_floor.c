/* Baselines for collections with ZIP archives.
 *
 *   bench_zip_floor --directory ROOT   for every .zip: open it, read its last 4 KiB once (the
 *                                      end record and, in the usual case, the whole central
 *                                      directory), parse the central directory; nothing is
 *                                      inflated
 *   bench_zip_floor --inflate ROOT     read every plain image file with one read() into one
 *                                      page-aligned buffer, and for every .zip parse the
 *                                      directory and inflate every member once with zlib
 *                                      into the same buffer
 *   bench_zip_floor --inflate-crc ROOT the same, and the CRC-32 of every plain image
 *                                      (libdeflate), the work a scan cannot leave out
 *
 * --threads=N (before ROOT) with N above 1: the walk only lists the archives and plain image
 * files, and N threads, each with buffers of their own, do the work above for them, taking
 * the next file from a shared counter: the floor a reader of as many threads is held to.
 *
 * Prints counts and the XOR of the directory CRCs. Exit status 1 on a usage error or when
 * ROOT cannot be read; a damaged archive is counted and passed over. */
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

#define BUFFER_BYTES (8u << 20)
#define TAIL_BYTES 4096u              /* end record and a small central directory */
#define MAX_TAIL_BYTES (22u + 65535u) /* end record behind the longest comment */

struct walk {
  int inflate;
  int plain_crc;   /* CRC-32 of every plain image */
  uint8_t* buffer; /* the image buffer */
  uint8_t* tail;   /* end of an archive: end record and usually the central directory */
  uint8_t* packed; /* compressed bytes of one member */
  size_t packed_size;
  uint64_t plain_files, archives, members, inflated_bytes, bad;
  uint32_t crc_xor;
  /* --threads above 1: the walk collects the files below the root (a leading 'z' marks an
   * archive, 'p' a plain image) */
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
  int inflate, plain_crc;
};

static uint32_t get16(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}
static uint32_t get32(const uint8_t* p) {
  return get16(p) | get16(p + 2) << 16;
}

static int ends_with(const char* name, size_t n, const char* ext) {
  size_t e = strlen(ext);
  return n >= e && strncasecmp(name + n - e, ext, e) == 0;
}

static int is_image_name(const char* name, size_t n) {
  return ends_with(name, n, ".sms") || ends_with(name, n, ".sg") || ends_with(name, n, ".sc") ||
         ends_with(name, n, ".mv") || ends_with(name, n, ".sf7") || ends_with(name, n, ".gg");
}

static int inflate_member(struct walk* w, int fd, const uint8_t* entry) {
  uint32_t method = get16(entry + 10), csize = get32(entry + 20), usize = get32(entry + 24);
  uint32_t local = get32(entry + 42);
  uint8_t header[30];
  if (method != 8 || usize > BUFFER_BYTES || pread(fd, header, 30, local) != 30) return 0;
  if (csize > w->packed_size) {
    free(w->packed);
    w->packed = malloc(csize);
    w->packed_size = w->packed ? csize : 0;
    if (w->packed == NULL) return 0;
  }
  off_t data = (off_t)local + 30 + get16(header + 26) + get16(header + 28);
  if (pread(fd, w->packed, csize, data) != (ssize_t)csize) return 0;
  z_stream s;
  memset(&s, 0, sizeof s);
  if (inflateInit2(&s, -15) != Z_OK) return 0;
  s.next_in = w->packed;
  s.avail_in = csize;
  s.next_out = w->buffer;
  s.avail_out = usize;
  int r = inflate(&s, Z_FINISH);
  int ok = r == Z_STREAM_END && s.total_out == usize;
  inflateEnd(&s);
  w->inflated_bytes += s.total_out;
  return ok;
}

static void take_archive(struct walk* w, int dir_fd, const char* name) {
  int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  w->archives++;
  if (fstat(fd, &st) != 0 || st.st_size < 22) goto bad;
  uint64_t size = (uint64_t)st.st_size;
  const uint8_t* end = NULL;
  uint64_t tail_len = 0, tail_start = 0;
  for (uint64_t want = TAIL_BYTES; end == NULL && tail_len < size && tail_len < MAX_TAIL_BYTES;
       want = MAX_TAIL_BYTES) {
    tail_len = size < want ? size : want;
    tail_start = size - tail_len;
    if (pread(fd, w->tail, tail_len, (off_t)tail_start) != (ssize_t)tail_len) goto bad;
    for (uint64_t i = tail_len - 22 + 1; i-- > 0;) {
      if (get32(w->tail + i) == 0x06054b50) {
        end = w->tail + i;
        break;
      }
    }
  }
  if (end == NULL) goto bad;
  uint32_t count = get16(end + 10), dir_size = get32(end + 12), dir_off = get32(end + 16);
  if ((uint64_t)dir_off + dir_size > size) goto bad;
  const uint8_t* dir;
  if (dir_off >= tail_start) {
    dir = w->tail + (dir_off - tail_start);
  } else { /* a directory larger than the tail: read it on its own */
    if (dir_size > w->packed_size) {
      free(w->packed);
      w->packed = malloc(dir_size);
      w->packed_size = w->packed ? dir_size : 0;
      if (w->packed == NULL) goto bad;
    }
    if (pread(fd, w->packed, dir_size, dir_off) != (ssize_t)dir_size) goto bad;
    dir = w->packed;
  }
  const uint8_t* p = dir;
  const uint8_t* dir_end = dir + dir_size;
  for (uint32_t k = 0; k < count; ++k) {
    if (dir_end - p < 46 || get32(p) != 0x02014b50) goto bad;
    uint32_t name_len = get16(p + 28), extra = get16(p + 30), comment = get16(p + 32);
    if ((uint64_t)(dir_end - p) < 46ull + name_len + extra + comment) goto bad;
    w->members++;
    w->crc_xor ^= get32(p + 16);
    if (w->inflate && is_image_name((const char*)p + 46, name_len) && !inflate_member(w, fd, p))
      w->bad++;
    p += 46 + name_len + extra + comment;
  }
  close(fd);
  return;
bad:
  w->bad++;
  close(fd);
}

static void take_plain(struct walk* w, int dir_fd, const char* name) {
  int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0 && (uint64_t)st.st_size <= BUFFER_BYTES &&
      read(fd, w->buffer, (size_t)st.st_size) == st.st_size) {
    w->plain_files++;
    if (w->plain_crc) w->crc_xor ^= libdeflate_crc32(0, w->buffer, (size_t)st.st_size);
  }
  close(fd);
}

static void collect(struct walk* w, char kind, const char* prefix, const char* name) {
  if (w->path_count == w->path_room) {
    w->path_room = w->path_room ? 2 * w->path_room : 1024;
    w->paths = realloc(w->paths, w->path_room * sizeof *w->paths);
    if (w->paths == NULL) exit(1);
  }
  char* path = malloc(strlen(prefix) + strlen(name) + 2);
  if (path == NULL) exit(1);
  sprintf(path, "%c%s%s", kind, prefix, name);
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
    if (e->d_name[0] == '.') continue;
    size_t n = strlen(e->d_name);
    if (e->d_type == DT_DIR) {
      int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub < 0) continue;
      char* below = malloc(strlen(prefix) + n + 2);
      if (below == NULL) exit(1);
      sprintf(below, "%s%s/", prefix, e->d_name);
      walk_dir(w, sub, below);
      free(below);
    } else if (e->d_type == DT_REG && ends_with(e->d_name, n, ".zip")) {
      if (w->collect)
        collect(w, 'z', prefix, e->d_name);
      else
        take_archive(w, dirfd(d), e->d_name);
    } else if (e->d_type == DT_REG && w->inflate && is_image_name(e->d_name, n)) {
      if (w->collect)
        collect(w, 'p', prefix, e->d_name);
      else
        take_plain(w, dirfd(d), e->d_name);
    }
  }
  closedir(d);
}

/* One thread: takes the next file until none is left. */
static void* work_files(void* arg) {
  struct shared* s = arg;
  struct walk* w = calloc(1, sizeof *w);
  if (w == NULL) exit(1);
  w->inflate = s->inflate;
  w->plain_crc = s->plain_crc;
  w->buffer = aligned_alloc(4096, BUFFER_BYTES);
  w->tail = malloc(MAX_TAIL_BYTES);
  if (w->buffer == NULL || w->tail == NULL) exit(1);
  for (size_t i; (i = atomic_fetch_add(&s->next, 1)) < s->count;) {
    const char* path = s->paths[i];
    if (path[0] == 'z')
      take_archive(w, s->root_fd, path + 1);
    else
      take_plain(w, s->root_fd, path + 1);
  }
  free(w->packed);
  free(w->tail);
  free(w->buffer);
  return w;
}

int main(int argc, char** argv) {
  struct walk w;
  memset(&w, 0, sizeof w);
  int threads = 1;
  if (argc == 4 && strncmp(argv[2], "--threads=", 10) == 0) {
    threads = atoi(argv[2] + 10);
    argv[2] = argv[3];
    argc = 3;
  }
  if (argc != 3 || threads < 1 || threads > 256 ||
      (strcmp(argv[1], "--directory") != 0 && strcmp(argv[1], "--inflate") != 0 &&
       strcmp(argv[1], "--inflate-crc") != 0)) {
    fprintf(stderr,
            "usage: bench_zip_floor --directory|--inflate|--inflate-crc [--threads=N] ROOT\n");
    return 1;
  }
  w.plain_crc = strcmp(argv[1], "--inflate-crc") == 0;
  w.inflate = w.plain_crc || strcmp(argv[1], "--inflate") == 0;
  w.buffer = aligned_alloc(4096, BUFFER_BYTES);
  w.tail = malloc(MAX_TAIL_BYTES);
  int fd = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (w.buffer == NULL || w.tail == NULL || fd < 0) {
    fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  w.collect = threads > 1;
  walk_dir(&w, w.collect ? dup(fd) : fd, "");
  if (w.collect) {
    struct shared s = {fd, w.paths, w.path_count, 0, w.inflate, w.plain_crc};
    pthread_t ids[256];
    for (int t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, work_files, &s);
    for (int t = 0; t < threads; ++t) {
      void* result;
      pthread_join(ids[t], &result);
      struct walk* part = result;
      w.plain_files += part->plain_files;
      w.archives += part->archives;
      w.members += part->members;
      w.inflated_bytes += part->inflated_bytes;
      w.bad += part->bad;
      w.crc_xor ^= part->crc_xor;
      free(part);
    }
    for (size_t i = 0; i < w.path_count; ++i) free(w.paths[i]);
    free(w.paths);
    close(fd);
  }
  printf("plain %llu archives %llu members %llu inflated %llu damaged %llu crc-xor %08x\n",
         (unsigned long long)w.plain_files, (unsigned long long)w.archives,
         (unsigned long long)w.members, (unsigned long long)w.inflated_bytes,
         (unsigned long long)w.bad, w.crc_xor);
  free(w.packed);
  free(w.tail);
  free(w.buffer);
  return 0;
}
