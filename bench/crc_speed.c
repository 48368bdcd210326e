/* CRC-32 throughput of zlib's crc32_z and libdeflate's libdeflate_crc32 over buffers of the
 * sizes images have, and a check that both give the same value on every length tried.
 *
 *   bench_crc_speed
 *
 * Prints GB/s per library and buffer size; exit status 1 when the two ever disagree. */
#define _GNU_SOURCE
#include <libdeflate.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <zlib.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(void) {
  const size_t kMax = 1u << 20;
  uint8_t* buf = aligned_alloc(4096, kMax + 4096);
  if (buf == NULL) return 1;
  uint32_t s = 12345;
  for (size_t i = 0; i < kMax + 4096; ++i) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    buf[i] = (uint8_t)(s >> 24);
  }
  for (size_t len = 0; len < 5000; len += 1 + len / 7) {
    for (size_t off = 0; off < 64; off += 7) {
      uint32_t a = (uint32_t)crc32_z(0, buf + off, len);
      uint32_t b = libdeflate_crc32(0, buf + off, len);
      if (a != b) {
        printf("MISMATCH at length %zu offset %zu: zlib %08x libdeflate %08x\n", len, off, a, b);
        return 1;
      }
    }
  }
  if ((uint32_t)crc32_z(0, buf, kMax) != libdeflate_crc32(0, buf, kMax)) return 1;
  const size_t sizes[] = {8192, 32768, 262144, 1048576};
  uint32_t sink = 0;
  for (size_t k = 0; k < 4; ++k) {
    size_t n = sizes[k];
    size_t reps = (256u << 20) / n;
    double t0 = now();
    for (size_t r = 0; r < reps; ++r) sink += (uint32_t)crc32_z(0, buf, n);
    double t1 = now();
    for (size_t r = 0; r < reps; ++r) sink += libdeflate_crc32(0, buf, n);
    double t2 = now();
    double gb = (double)n * (double)reps / 1e9;
    printf("%8zu bytes: zlib crc32_z %6.2f GB/s   libdeflate_crc32 %6.2f GB/s\n", n, gb / (t1 - t0),
           gb / (t2 - t1));
  }
  printf("results identical (sink %08x)\n", sink);
  free(buf);
  return 0;
}
