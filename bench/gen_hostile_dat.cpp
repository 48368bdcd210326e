// Writes the hostile inputs of the DAT readers' cost benchmark (bench/run-hostile-dat-bench.sh):
//
//   bench_gen_hostile_dat CASE N FILE
//
// Each case grows with N; the benchmark loads each at two sizes and sets the times against
// each other (time linear in the size), and the peak memory against the entries the load
// keeps. The cases:
//   attrs N        one Logiqx game element with N attributes
//   attrs-refs N   the same, each value a character reference and an entity
//   deep N         N elements nested in the root
//   long-value N   one attribute value of N bytes
//   long-text N    a header name of N bytes
//   long-comment N a comment of N bytes inside the root
//   crc-collide N  N games whose CRC and size all fall into one slot of a fixed hash of the two
//   same-name N    N games of one name, each with a ROM of its own
//   blanks N       N blanks and nothing else: no DAT
//   prolog N       a comment of N bytes before the root: no DAT
//   word N         one word of N letters: no DAT (ClrMamePro's first token)
//   zeros N        N zero bytes, as a sparse file: no DAT
//   cmp-deep N     a ClrMamePro game holding N nested blocks
//   cmp-string N   a ClrMamePro header name of N bytes
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

constexpr const char* kHead = "<?xml version=\"1.0\"?>\n";

void put(std::FILE* f, const std::string& s) {
  if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) {
    std::perror("write");
    std::exit(1);
  }
}

void repeat(std::FILE* f, char c, uint64_t n) {
  const std::string chunk(1 << 20, c);
  while (n > 0) {
    const size_t k = n < chunk.size() ? static_cast<size_t>(n) : chunk.size();
    put(f, chunk.substr(0, k));
    n -= k;
  }
}

// The inverse of the 64-bit finalizer x ^= x >> 33; x *= C1; x ^= x >> 33; x *= C2; x ^= x >> 33.
uint64_t inverse_of_odd(uint64_t a) {
  uint64_t x = a;  // Newton's iteration: each step doubles the correct low bits
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}
uint64_t unmix(uint64_t x) {
  x ^= x >> 33;
  x *= inverse_of_odd(0xc4ceb9fe1a85ec53ull);
  x ^= x >> 33;
  x *= inverse_of_odd(0xff51afd7ed558ccdull);
  x ^= x >> 33;
  return x;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_gen_hostile_dat CASE N FILE\n");
    return 1;
  }
  const std::string kind = argv[1];
  const uint64_t n = std::strtoull(argv[2], nullptr, 10);
  std::FILE* f = std::fopen(argv[3], "wb");
  if (f == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  if (kind == "attrs" || kind == "attrs-refs") {
    put(f, std::string(kHead) + "<datafile><game");
    const std::string value = kind == "attrs" ? "" : "&#65;&amp;";
    for (uint64_t i = 0; i < n; ++i) put(f, " a" + std::to_string(i) + "=\"" + value + "\"");
    put(f, "/></datafile>\n");
  } else if (kind == "deep") {
    put(f, std::string(kHead) + "<datafile>");
    for (uint64_t i = 0; i < n; ++i) put(f, "<a>");
    for (uint64_t i = 0; i < n; ++i) put(f, "</a>");
    put(f, "</datafile>\n");
  } else if (kind == "long-value") {
    put(f, std::string(kHead) + "<datafile><game name=\"");
    repeat(f, 'x', n);
    put(f, "\"/></datafile>\n");
  } else if (kind == "long-text") {
    put(f, std::string(kHead) + "<datafile><header><name>");
    repeat(f, 'x', n);
    put(f, "</name></header></datafile>\n");
  } else if (kind == "long-comment") {
    put(f, std::string(kHead) + "<datafile><!--");
    repeat(f, 'x', n);
    put(f, "--></datafile>\n");
  } else if (kind == "crc-collide" || kind == "same-name") {
    put(f, std::string(kHead) + "<datafile><header><name>h</name></header>\n");
    const uint64_t golden_inverse = inverse_of_odd(0x9E3779B97F4A7C15ull);
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t size = 16384 + i;
      uint32_t crc = static_cast<uint32_t>(i * 2654435761u);
      std::string name = "g" + std::to_string(i);
      if (kind == "crc-collide") {
        // mix(size * golden ^ crc) with its low 32 bits 0: one hash for all.
        crc = 0;
        size = unmix((i + 1) << 32) * golden_inverse;
      } else {
        name = "Same";
      }
      char crc_text[9];
      std::snprintf(crc_text, sizeof crc_text, "%08x", crc);
      put(f, "<game name=\"" + name + "\"><rom name=\"" + name + ".sms\" size=\"" +
                 std::to_string(size) + "\" crc=\"" + crc_text + "\"/></game>\n");
    }
    put(f, "</datafile>\n");
  } else if (kind == "prolog") {
    put(f, std::string(kHead) + "<!--");
    repeat(f, 'x', n);
    put(f, "--><datafile/>\n");
  } else if (kind == "blanks") {
    repeat(f, ' ', n);
  } else if (kind == "word") {
    repeat(f, 'A', n);
  } else if (kind == "zeros") {
#ifndef _WIN32
    if (ftruncate(fileno(f), static_cast<off_t>(n)) != 0) {
      std::perror("ftruncate");
      return 1;
    }
#else
    repeat(f, '\0', n);
#endif
  } else if (kind == "cmp-deep") {
    put(f, "clrmamepro ( name \"h\" )\ngame ( name \"g\" ");
    for (uint64_t i = 0; i < n; ++i) put(f, "x ( ");
    for (uint64_t i = 0; i < n; ++i) put(f, ") ");
    put(f, "rom ( name \"g.sms\" size 16384 crc 12345678 ) )\n");
  } else if (kind == "cmp-string") {
    put(f, "clrmamepro ( name \"");
    repeat(f, 'x', n);
    put(f, "\" )\n");
  } else {
    std::fprintf(stderr, "unknown case %s\n", kind.c_str());
    return 1;
  }
  if (std::fclose(f) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
