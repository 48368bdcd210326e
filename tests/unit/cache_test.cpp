// The cache file's records: what a run appends is found again by a later run for the same
// file only, a later record wins, and damaged or torn bytes are never trusted.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "cache/cache.h"

namespace pelmora::cache {
namespace {

const FileIdentity kA{2049, 131, 8192, 1767225600123456789, 1767225600987654321};

std::string facts_of(uint32_t crc, std::string_view name) {
  FactsWriter w;
  w.u8(1);
  w.u32(crc);
  w.text(name);
  return w.bytes();
}

TEST(CacheRecords, FoundAgainOnlyForTheSameIdentityAndKind) {
  std::string file(kMagic);
  ASSERT_TRUE(append_record(file, 1, "Europe/sonic.sms", kA, facts_of(0xb519e833, "x")));
  Index index;
  ASSERT_TRUE(index.read(file));
  const Record* r = index.find("Europe/sonic.sms", 1, kA);
  ASSERT_NE(r, nullptr);
  FactsReader facts(r->facts);
  EXPECT_EQ(facts.u8(), 1);
  EXPECT_EQ(facts.u32(), 0xb519e833u);
  EXPECT_EQ(facts.text(), "x");
  EXPECT_TRUE(facts.done());
  // Any field of the identity that differs, another kind or another path: not found.
  for (int field = 0; field < 5; ++field) {
    FileIdentity other = kA;
    if (field == 0) other.device++;
    if (field == 1) other.inode++;
    if (field == 2) other.size--;
    if (field == 3) other.mtime_ns++;
    if (field == 4) other.ctime_ns++;
    EXPECT_EQ(index.find("Europe/sonic.sms", 1, other), nullptr) << field;
  }
  EXPECT_EQ(index.find("Europe/sonic.sms", 2, kA), nullptr);
  EXPECT_EQ(index.find("europe/sonic.sms", 1, kA), nullptr);
  EXPECT_EQ(index.live(), 1u);
  EXPECT_EQ(index.dead(), 0u);
  EXPECT_EQ(index.sound_end(), file.size());
}

TEST(CacheRecords, ALaterRecordOfThePathWins) {
  std::string file(kMagic);
  FileIdentity changed = kA;
  changed.mtime_ns += 1000;
  ASSERT_TRUE(append_record(file, 1, "a.sms", kA, facts_of(1, "old")));
  ASSERT_TRUE(append_record(file, 1, "b.sms", kA, facts_of(2, "b")));
  ASSERT_TRUE(append_record(file, 1, "a.sms", changed, facts_of(3, "new")));
  Index index;
  ASSERT_TRUE(index.read(file));
  EXPECT_EQ(index.find("a.sms", 1, kA), nullptr);
  ASSERT_NE(index.find("a.sms", 1, changed), nullptr);
  EXPECT_EQ(FactsReader(index.find("a.sms", 1, changed)->facts).u8(), 1);
  EXPECT_EQ(index.live(), 2u);
  EXPECT_EQ(index.dead(), 1u);
  EXPECT_FALSE(wants_rewrite(index));
}

TEST(CacheRecords, DamagedAndTornBytesAreNeverTrusted) {
  std::string file(kMagic);
  ASSERT_TRUE(append_record(file, 1, "a.sms", kA, facts_of(1, "a")));
  const size_t second = file.size();
  ASSERT_TRUE(append_record(file, 1, "b.sms", kA, facts_of(2, "b")));
  const size_t third = file.size();
  ASSERT_TRUE(append_record(file, 1, "c.sms", kA, facts_of(3, "c")));

  // A flipped byte in the second record's payload: it is skipped, the third still read.
  std::string flipped = file;
  flipped[second + 20] ^= 0x40;
  Index index;
  ASSERT_TRUE(index.read(flipped));
  EXPECT_NE(index.find("a.sms", 1, kA), nullptr);
  EXPECT_EQ(index.find("b.sms", 1, kA), nullptr);
  EXPECT_NE(index.find("c.sms", 1, kA), nullptr);
  EXPECT_EQ(index.damaged(), 1u);

  // Cut anywhere inside the last record (a killed run): the records before it hold, and an
  // append starts where they end.
  for (size_t cut = third + 1; cut < file.size(); ++cut) {
    Index torn;
    ASSERT_TRUE(torn.read(std::string_view(file).substr(0, cut)));
    EXPECT_NE(torn.find("b.sms", 1, kA), nullptr);
    EXPECT_EQ(torn.find("c.sms", 1, kA), nullptr);
    EXPECT_EQ(torn.sound_end(), third);
  }

  // A length that passes the end ends the reading there.
  std::string long_length = file;
  long_length[second + 3] = '\x7f';
  ASSERT_TRUE(index.read(long_length));
  EXPECT_EQ(index.live(), 1u);
  EXPECT_EQ(index.sound_end(), second);

  // Another format, or no cache: nothing read.
  EXPECT_FALSE(index.read("PELMORA-CACHE 2\n"));
  EXPECT_FALSE(index.read(""));
  EXPECT_EQ(index.live(), 0u);
}

TEST(CacheRecords, FactsReadPastTheirEndGiveZerosAndFail) {
  FactsWriter w;
  w.u32(7);
  w.text("abc");
  FactsReader r(w.bytes());
  EXPECT_EQ(r.u32(), 7u);
  EXPECT_EQ(r.text(), "abc");
  EXPECT_TRUE(r.done());
  EXPECT_EQ(r.u64(), 0u);
  EXPECT_FALSE(r.ok());
  // A text whose length passes the end.
  FactsWriter lying;
  lying.u32(1000);
  FactsReader l(lying.bytes());
  EXPECT_EQ(l.text(), "");
  EXPECT_FALSE(l.ok());
  std::array<uint8_t, 4> out{1, 2, 3, 4};
  l.raw(out);
  EXPECT_EQ(out, (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

TEST(CacheRecords, OversizedRecordsAreNotWritten) {
  std::string file(kMagic);
  EXPECT_FALSE(append_record(file, 1, std::string(70000, 'a'), kA, ""));
  EXPECT_FALSE(append_record(file, 1, "a", kA, std::string(kMaxPayload, 'x')));
  EXPECT_EQ(file, kMagic);
}

}  // namespace
}  // namespace pelmora::cache
