/* The verify floor: the least work a verifying list run does over a mixed collection.
 *
 *   bench_verify_floor ROOT
 *
 * Walks the tree; every plain image file (by its extension, as the default extension list
 * names them) is read with one read() into one reused page-aligned buffer and gets its CRC-32
 * (libdeflate) and SHA-1 (nettle, the library hash/ uses); in every .zip the central
 * directory is parsed and every image member is inflated once with zlib (raw inflate, as in
 * zip_floor.c; a stored member is read as it is) into the same buffer, and gets its CRC-32,
 * compared with the recorded one, and its SHA-1.
 *
 * Prints counts, the CRC mismatches, and the XOR of all CRCs and of the SHA-1s' first four
 * bytes (a check that two runs hashed the same data). Exit status 1 on a usage error or when
 * ROOT cannot be read; a damaged archive is counted and passed over. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <nettle/sha1.h>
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
  uint8_t* buffer; /* the image buffer */
  uint8_t* tail;   /* end of an archive: end record and usually the central directory */
  uint8_t* packed; /* compressed bytes of one member */
  size_t packed_size;
  uint8_t* directory; /* a central directory larger than the tail */
  size_t directory_size;
  uint64_t plain_files, archives, members, hashed_bytes, bad, crc_mismatches;
  uint32_t crc_xor, sha1_xor;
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

/* The CRC-32 and SHA-1 of the first `n` bytes of the buffer; returns the CRC. */
static uint32_t digest(struct walk* w, size_t n) {
  struct sha1_ctx c;
  uint8_t sha1[SHA1_DIGEST_SIZE];
  uint32_t crc = libdeflate_crc32(0, w->buffer, n);
  sha1_init(&c);
  sha1_update(&c, n, w->buffer);
  sha1_digest(&c, SHA1_DIGEST_SIZE, sha1);
  w->crc_xor ^= crc;
  w->sha1_xor ^= get32(sha1);
  w->hashed_bytes += n;
  return crc;
}

/* Room for `n` bytes in the block *p of *size bytes; 0 when it cannot be had. */
static int grow(uint8_t** p, size_t* size, size_t n) {
  if (n <= *size) return 1;
  free(*p);
  *p = malloc(n);
  *size = *p ? n : 0;
  return *p != NULL;
}

/* Extracts the member whose central entry is `entry` into the buffer and digests it; 0 when
 * it cannot be extracted. */
static int verify_member(struct walk* w, int fd, const uint8_t* entry) {
  uint32_t method = get16(entry + 10), crc = get32(entry + 16), csize = get32(entry + 20);
  uint32_t usize = get32(entry + 24), local = get32(entry + 42);
  uint8_t header[30];
  if ((method != 8 && method != 0) || usize > BUFFER_BYTES || pread(fd, header, 30, local) != 30)
    return 0;
  off_t data = (off_t)local + 30 + get16(header + 26) + get16(header + 28);
  if (method == 0) {
    if (csize != usize || pread(fd, w->buffer, usize, data) != (ssize_t)usize) return 0;
  } else {
    if (!grow(&w->packed, &w->packed_size, csize) ||
        pread(fd, w->packed, csize, data) != (ssize_t)csize)
      return 0;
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
    if (!ok) return 0;
  }
  if (digest(w, usize) != crc) w->crc_mismatches++;
  return 1;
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
    if (!grow(&w->directory, &w->directory_size, dir_size) ||
        pread(fd, w->directory, dir_size, dir_off) != (ssize_t)dir_size)
      goto bad;
    dir = w->directory;
  }
  const uint8_t* p = dir;
  const uint8_t* dir_end = dir + dir_size;
  for (uint32_t k = 0; k < count; ++k) {
    if (dir_end - p < 46 || get32(p) != 0x02014b50) {
      w->bad++;
      break;
    }
    uint32_t name_len = get16(p + 28), extra = get16(p + 30), comment = get16(p + 32);
    if ((uint64_t)(dir_end - p) < 46ull + name_len + extra + comment) {
      w->bad++;
      break;
    }
    w->members++;
    if (is_image_name((const char*)p + 46, name_len) && !verify_member(w, fd, p)) w->bad++;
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
    digest(w, (size_t)st.st_size);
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
    if (e->d_name[0] == '.') continue;
    size_t n = strlen(e->d_name);
    if (e->d_type == DT_DIR) {
      int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) walk_dir(w, sub);
    } else if (e->d_type == DT_REG && ends_with(e->d_name, n, ".zip")) {
      take_archive(w, dirfd(d), e->d_name);
    } else if (e->d_type == DT_REG && is_image_name(e->d_name, n)) {
      take_plain(w, dirfd(d), e->d_name);
    }
  }
  closedir(d);
}

int main(int argc, char** argv) {
  struct walk w;
  memset(&w, 0, sizeof w);
  if (argc != 2) {
    fprintf(stderr, "usage: bench_verify_floor ROOT\n");
    return 1;
  }
  w.buffer = aligned_alloc(4096, BUFFER_BYTES);
  w.tail = malloc(MAX_TAIL_BYTES);
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (w.buffer == NULL || w.tail == NULL || fd < 0) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  walk_dir(&w, fd);
  printf(
      "plain %llu archives %llu members %llu hashed %llu damaged %llu crc-mismatches %llu "
      "crc-xor %08x sha1-xor %08x\n",
      (unsigned long long)w.plain_files, (unsigned long long)w.archives,
      (unsigned long long)w.members, (unsigned long long)w.hashed_bytes, (unsigned long long)w.bad,
      (unsigned long long)w.crc_mismatches, w.crc_xor, w.sha1_xor);
  free(w.packed);
  free(w.tail);
  free(w.buffer);
  return 0;
}
