/* Floors for the archives a run reads and writes:
 *
 *   bench_archive_floor --7z DIR        for every .7z file in DIR (one level, in listing order):
 *                                       open it with libarchive, read every member's data in
 *                                       64 KiB blocks and take its CRC-32 (zlib): what a list
 *                                       run cannot leave out of a 7z file
 *   bench_archive_floor --zip DIR OUT   for every regular file in DIR: read it whole, deflate it
 *                                       raw with zlib at level 9 (window bits -15, memory level
 *                                       8, default strategy), write the deflated bytes to the
 *                                       new file OUT/<name>.z and flush it to storage (fsync):
 *                                       what --zip cannot leave out
 *
 * Prints the counts, the bytes and the XOR of the CRCs. Exit status 1 on a usage error or
 * when a file cannot be read or written. */
#define _GNU_SOURCE
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#define BLOCK (64u << 10)

static int ends_with(const char* name, const char* tail) {
  size_t n = strlen(name), t = strlen(tail);
  return n > t && strcasecmp(name + n - t, tail) == 0;
}

static int floor_7z(const char* dir) {
  DIR* d = opendir(dir);
  if (d == NULL) return 1;
  static unsigned char block[BLOCK];
  uint64_t archives = 0, members = 0, bytes = 0;
  uint32_t crc_xor = 0;
  struct dirent* e;
  char path[4096];
  while ((e = readdir(d)) != NULL) {
    if (!ends_with(e->d_name, ".7z")) continue;
    snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    struct archive* a = archive_read_new();
    archive_read_support_format_7zip(a);
    if (archive_read_open_filename(a, path, BLOCK) != ARCHIVE_OK) {
      archive_read_free(a);
      return 1;
    }
    ++archives;
    struct archive_entry* entry;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      if (archive_entry_filetype(entry) != AE_IFREG) continue;
      uLong crc = crc32(0, NULL, 0);
      la_ssize_t n;
      while ((n = archive_read_data(a, block, sizeof block)) > 0) {
        crc = crc32(crc, block, (uInt)n);
        bytes += (uint64_t)n;
      }
      if (n < 0) return 1;
      crc_xor ^= (uint32_t)crc;
      ++members;
    }
    archive_read_free(a);
  }
  closedir(d);
  printf("archives %llu members %llu bytes %llu crc-xor %08x\n", (unsigned long long)archives,
         (unsigned long long)members, (unsigned long long)bytes, crc_xor);
  return 0;
}

static int floor_zip(const char* dir, const char* out_dir) {
  DIR* d = opendir(dir);
  if (d == NULL) return 1;
  uint64_t files = 0, in_bytes = 0, out_bytes = 0;
  uint32_t crc_xor = 0;
  size_t room = 0;
  unsigned char *data = NULL, *packed = NULL;
  struct dirent* e;
  char path[4096];
  while ((e = readdir(d)) != NULL) {
    snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const size_t size = (size_t)st.st_size;
    const size_t bound = size + size / 1000 + 1024;
    if (bound > room) {
      room = bound;
      data = realloc(data, room);
      packed = realloc(packed, room);
      if (data == NULL || packed == NULL) return 1;
    }
    int fd = open(path, O_RDONLY);
    if (fd < 0 || read(fd, data, size) != (ssize_t)size) return 1;
    close(fd);
    crc_xor ^= (uint32_t)crc32(crc32(0, NULL, 0), data, (uInt)size);
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
    z.next_in = data;
    z.avail_in = (uInt)size;
    z.next_out = packed;
    z.avail_out = (uInt)room;
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return 1;
    const size_t n = room - z.avail_out;
    deflateEnd(&z);
    snprintf(path, sizeof path, "%s/%s.z", out_dir, e->d_name);
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || write(fd, packed, n) != (ssize_t)n || fsync(fd) != 0) return 1;
    close(fd);
    ++files;
    in_bytes += size;
    out_bytes += n;
  }
  closedir(d);
  free(data);
  free(packed);
  printf("files %llu bytes %llu deflated %llu crc-xor %08x\n", (unsigned long long)files,
         (unsigned long long)in_bytes, (unsigned long long)out_bytes, crc_xor);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--7z") == 0) return floor_7z(argv[2]);
  if (argc == 4 && strcmp(argv[1], "--zip") == 0) return floor_zip(argv[2], argv[3]);
  fprintf(stderr, "usage: bench_archive_floor --7z DIR | --zip DIR OUT\n");
  return 1;
}
