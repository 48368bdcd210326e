// Hostile DATs cost what their entries cost: a file that shows no DAT in its first 64 KiB is
// refused after reading about that much, a piece too long or elements too deep are refused
// where they begin, and what lies within the bounds (long attribute lists, long runs of
// blanks, CRCs and sizes built to collide in a hash) is read right. Each refusal is checked in
// memory and through streams of several read sizes: it must not move with the window. (What
// they cost in time and memory is measured by bench/run-hostile-dat-bench.sh.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dat/dat.h"
#include "dat/reader.h"

namespace pelmora {
namespace {

const std::string kNotDat =
    "not a DAT of a known kind (Logiqx XML, MAME software list or ClrMamePro)";
const std::string kHead = "<?xml version=\"1.0\"?>\n<datafile>\n";  // 33 bytes, 2 lines
const std::string kCmp = "clrmamepro ( name \"n\" )\n";             // 24 bytes
constexpr size_t kSniff = 64 * 1024;
constexpr size_t kPiece = 16 * 1024 * 1024;

struct Loaded {
  bool ok = false;
  DatError err;
  std::vector<DatEntry> entries;
};

Loaded load(const std::string& input, size_t read_size) {
  Loaded r;
  DatLoader l;
  const auto* data = reinterpret_cast<const uint8_t*>(input.data());
  if (read_size == 0) {
    r.ok = l.add_bytes(data, input.size(), "test", r.err);
  } else {
    l.set_read_size(read_size);
    std::FILE* f = fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
    r.ok = l.add(f, "test", r.err);
    std::fclose(f);
  }
  r.entries = l.take_entries();
  return r;
}

// `n` attributes " aK=\"\"" from K = 0.
std::string attributes(size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) out += " a" + std::to_string(k) + "=\"\"";
  return out;
}

struct Refusal {
  const char* label;
  std::string input;
  uint64_t offset;
  uint64_t line;
  std::string what;
  bool big = false;  // too long to read a few bytes at a time
};

TEST(DatBounds, RefusedWhereTheBoundIsPassedWhateverTheReads) {
  std::string comments = "<?xml version=\"1.0\"?>\n";
  while (comments.size() + 100 <= kSniff + 100) comments += "<!--" + std::string(93, 'c') + "-->";
  const size_t crossing = (kSniff - 22) / 100 * 100 + 22;  // the comment that reaches past
  const std::string many = attributes(dat::kMaxAttributes + 1);
  const std::vector<Refusal> cases = {
      {"blanks past the first 64 KiB", std::string(kSniff, ' ') + "<datafile/>", kSniff, 1,
       kNotDat},
      {"line ends past the first 64 KiB", std::string(kSniff + 5, '\n') + "<datafile/>", kSniff,
       kSniff + 1, kNotDat},
      {"a comment before the root past 64 KiB",
       "<?xml version=\"1.0\"?>\n<!--" + std::string(kSniff, 'x') + "--><datafile/>", 22, 2,
       kNotDat},
      {"comments before the root past 64 KiB", comments + "<datafile/>", crossing, 2, kNotDat},
      {"a root start tag past 64 KiB", "<datafile" + attributes(8000) + "/>", 0, 1, kNotDat},
      {"a root of another name", "<html" + attributes(8000) + "/>", 0, 1, kNotDat},
      {"a word of 100 KiB", std::string(100 * 1024, 'A'), 0, 1, kNotDat},
      {"zero bytes", std::string(100 * 1024, '\0'), kSniff, 1, kNotDat},
      {"a header block opening late", "clrmamepro" + std::string(kSniff, ' ') + "( )", kSniff, 1,
       kNotDat},
      {"elements too deep",
       kHead +
           [] {
             std::string s;
             for (int k = 0; k < 300; ++k) s += "<a>";
             return s;
           }(),
       33 + 255 * 3, 3, "elements nested deeper than 256"},
      {"too many attributes", kHead + "<game" + many + "/>", 33 + 5 + many.rfind(" a") + 1, 3,
       "more than 262144 attributes in one element"},
      {"a value too long", kHead + "<game name=\"" + std::string(kPiece, 'x') + "\"/>", 33, 3,
       "markup, text or a token longer than 16 MiB", true},
      {"a comment too long", kHead + "<!--" + std::string(kPiece, 'x') + "-->", 33, 3,
       "markup, text or a token longer than 16 MiB", true},
      {"a description too long",
       kHead + "<game><description>" + std::string(kPiece + 10, 'x') + "</description></game>",
       33 + 19 + kPiece, 3, "markup, text or a token longer than 16 MiB", true},
      {"a ClrMamePro word too long", kCmp + "game ( name " + std::string(kPiece, 'x') + " )", 36, 2,
       "markup, text or a token longer than 16 MiB", true},
      // The token before stays findable when a long run of blanks lies behind it.
      {"a key without a value behind blanks",
       kCmp + "game ( name" + std::string(200 * 1024, ' ') + ")", 31, 2,
       "key name without a value"},
  };
  for (const Refusal& c : cases) {
    const std::vector<size_t> reads =
        c.big ? std::vector<size_t>{0, 65536} : std::vector<size_t>{0, 1, 5, 4096};
    for (const size_t read_size : reads) {
      const std::string where = std::string(c.label) + ", read " + std::to_string(read_size);
      const Loaded r = load(c.input, read_size);
      EXPECT_FALSE(r.ok) << where;
      EXPECT_EQ(r.err.what, c.what) << where;
      EXPECT_EQ(r.err.offset, c.offset) << where;
      EXPECT_EQ(r.err.line, c.line) << where;
    }
  }
}

TEST(DatBounds, WhatLiesWithinTheBoundsIsReadRight) {
  const std::string rom = "<rom name=\"r.sms\" size=\"16384\" crc=\"12345678\"/>";
  struct Case {
    const char* label;
    std::string input;
    size_t entries;
  };
  std::string deep;
  for (int k = 0; k < 254; ++k) deep += "<a>";
  deep += "<game>" + rom + "</game>";
  for (int k = 0; k < 254; ++k) deep += "</a>";
  deep += "<game>" + rom + "</game>";  // a game at the top, where games stand
  const std::vector<Case> cases = {
      {"a ROM of 100,000 attributes",
       kHead + "<game><rom" + attributes(100000) + " name=\"r.sms\" size=\"16384\" crc=\"1\"/>" +
           "</game></datafile>",
       1},
      {"a root just inside 64 KiB",
       std::string(kSniff - 12, ' ') + "<datafile>" + "<game>" + rom + "</game></datafile>", 1},
      {"elements 256 deep", kHead + deep + "</datafile>", 1},
      {"text nobody keeps, longer than 16 MiB",
       kHead + "<game>" + std::string(kPiece + 10, 'x') + rom + "</game></datafile>", 1},
      {"blanks between ClrMamePro tokens",
       kCmp + "game (" + std::string(200 * 1024, ' ') + "rom ( name r.sms size 1 crc 1 ) )", 1},
  };
  for (const Case& c : cases) {
    for (const size_t read_size : {size_t{0}, size_t{4096}}) {
      const std::string where = std::string(c.label) + ", read " + std::to_string(read_size);
      const Loaded r = load(c.input, read_size);
      EXPECT_TRUE(r.ok) << where << ": " << r.err.what << " at " << r.err.offset;
      EXPECT_EQ(r.entries.size(), c.entries) << where;
    }
  }

  // Attributes given twice in a long list: the first repeat in document order is named.
  const std::string twice = kHead + "<game" + attributes(1000) + " a7=\"\" a3=\"\"/>";
  const Loaded r = load(twice, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err.what, "attribute a7 given twice");
  EXPECT_EQ(r.err.offset, 33 + 5 + attributes(1000).size() + 1);
}

TEST(DatBounds, CrcsAndSizesBuiltToCollideAreEachAnEntry) {
  // CRC 0 and sizes whose fixed hash (before the table drew a seed of its own) put them all
  // in one slot; and as many games of one name, made unique.
  const auto inverse = [](uint64_t a) {
    uint64_t x = a;
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
  };
  const auto unmix = [&](uint64_t x) {
    x ^= x >> 33;
    x *= inverse(0xc4ceb9fe1a85ec53ull);
    x ^= x >> 33;
    x *= inverse(0xff51afd7ed558ccdull);
    x ^= x >> 33;
    return x;
  };
  std::string dat = kHead;
  std::vector<uint64_t> sizes;
  for (uint64_t i = 0; i < 3000; ++i) {
    sizes.push_back(unmix((i + 1) << 32) * inverse(0x9E3779B97F4A7C15ull));
    dat += "<game name=\"Same\"><rom name=\"Same.sms\" size=\"" + std::to_string(sizes.back()) +
           "\" crc=\"0\"/></game>\n";
  }
  dat += "</datafile>\n";
  const Loaded r = load(dat, 0);
  ASSERT_TRUE(r.ok) << r.err.what;
  ASSERT_EQ(r.entries.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(r.entries[i].size, sizes[i]);
    EXPECT_EQ(r.entries[i].name,
              i == 0 ? std::string("Same") : "Same (" + std::to_string(i + 1) + ")");
  }
}

#ifdef __GLIBC__
// A stream of `limit` bytes of one value, counting what was read.
struct Endless {
  char fill;
  uint64_t limit;
  uint64_t read = 0;
};

ssize_t endless_read(void* cookie, char* buf, size_t size) {
  auto* e = static_cast<Endless*>(cookie);
  const uint64_t n = std::min<uint64_t>(size, e->limit - e->read);
  std::memset(buf, e->fill, n);
  e->read += n;
  return static_cast<ssize_t>(n);
}

TEST(DatBounds, AHugeFileThatIsNoDatIsRefusedAfterItsFirstRead) {
  // 256 MiB of blanks, letters or zero bytes (a disc image, say): refused after one read of
  // 1 MiB, not read whole into memory before it is refused.
  for (const char fill : {' ', 'A', '\0', '\n'}) {
    Endless e{fill, uint64_t{256} << 20};
    cookie_io_functions_t io{};
    io.read = endless_read;
    std::FILE* f = fopencookie(&e, "rb", io);
    ASSERT_NE(f, nullptr);
    DatLoader l;
    DatError err;
    EXPECT_FALSE(l.add(f, "huge", err));
    std::fclose(f);
    EXPECT_EQ(err.what, kNotDat) << int{fill};
    EXPECT_LE(err.offset, kSniff) << int{fill};
    EXPECT_LE(e.read, uint64_t{2} << 20) << int{fill};
  }
}
#endif

}  // namespace
}  // namespace pelmora
