/* SHA-1 and MD5 throughput of the two Linux candidates, nettle and OpenSSL's libcrypto (its
 * low-level SHA1_ and MD5_ functions and its EVP interface), over in-cache buffers of the
 * sizes images have, and a check that all of them give the same digests on every length tried.
 *
 *   bench_hash_speed
 *
 * Prints MB/s per library, digest and buffer size; exit status 1 when two ever disagree. */
#define _GNU_SOURCE
#define OPENSSL_SUPPRESS_DEPRECATED /* SHA1_Init and MD5_Init: deprecated, still there */
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

enum { kNettle, kOpenssl, kEvp, kLibraries };
static const char* const kLibraryNames[kLibraries] = {"nettle", "openssl", "openssl-evp"};

/* One digest of `n` bytes into `out` (20 bytes for SHA-1, 16 for MD5). */
static void digest(int library, int md5, const uint8_t* p, size_t n, uint8_t* out) {
  if (library == kNettle && !md5) {
    struct sha1_ctx c;
    sha1_init(&c);
    sha1_update(&c, n, p);
    sha1_digest(&c, SHA1_DIGEST_SIZE, out);
  } else if (library == kNettle) {
    struct md5_ctx c;
    md5_init(&c);
    md5_update(&c, n, p);
    md5_digest(&c, MD5_DIGEST_SIZE, out);
  } else if (library == kOpenssl && !md5) {
    SHA1(p, n, out);
  } else if (library == kOpenssl) {
    MD5(p, n, out);
  } else {
    unsigned int len = 0;
    EVP_Digest(p, n, out, &len, md5 ? EVP_md5() : EVP_sha1(), NULL);
  }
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
  for (int md5 = 0; md5 < 2; ++md5) {
    const size_t size = md5 ? 16 : 20;
    for (size_t len = 0; len < 5000; len += 1 + len / 7) {
      for (size_t off = 0; off < 64; off += 7) {
        uint8_t want[20], got[20];
        digest(kNettle, md5, buf + off, len, want);
        for (int lib = 1; lib < kLibraries; ++lib) {
          digest(lib, md5, buf + off, len, got);
          if (memcmp(want, got, size) != 0) {
            printf("MISMATCH (%s, %s) at length %zu offset %zu\n", kLibraryNames[lib],
                   md5 ? "MD5" : "SHA-1", len, off);
            return 1;
          }
        }
      }
    }
  }
  const size_t sizes[] = {8192, 32768, 262144, 1048576};
  uint8_t sink = 0;
  for (int md5 = 0; md5 < 2; ++md5) {
    for (size_t k = 0; k < 4; ++k) {
      size_t n = sizes[k];
      size_t reps = (256u << 20) / n;
      printf("%-5s %8zu bytes:", md5 ? "MD5" : "SHA-1", n);
      for (int lib = 0; lib < kLibraries; ++lib) {
        uint8_t out[20];
        double best = 0;
        for (int round = 0; round < 3; ++round) { /* the best of three: a busy machine */
          double t0 = now();
          for (size_t r = 0; r < reps; ++r) {
            digest(lib, md5, buf, n, out);
            sink ^= out[0];
          }
          double mbs = (double)n * (double)reps / 1e6 / (now() - t0);
          if (mbs > best) best = mbs;
        }
        printf("  %s %6.0f MB/s", kLibraryNames[lib], best);
      }
      printf("\n");
    }
  }
  printf("digests identical (sink %02x)\n", sink);
  free(buf);
  return 0;
}
