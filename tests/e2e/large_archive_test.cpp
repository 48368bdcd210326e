// Archives above 2 GiB: a sparse archive of 2 GiB and 64 KiB whose member, central directory
// and end record all lie past 2 GiB is identified like a small one, by the Linux and by the
// Windows program (whose 32-bit `long` positions once stopped at 2 GiB).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "forge/zip_writer.h"
#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

constexpr uint32_t kUnknownCrc = 0x0BADC0DE;
/// The archive's length: 2 GiB of hole, then 64 KiB that end with the archive.
constexpr uint64_t kLength = (uint64_t{2} << 30) + 65536;

// Writes the one-member archive of `spec` at the end of a sparse file of kLength bytes, its
// offsets moved by the hole in front of it. Returns where the archive starts.
uint64_t write_far(const Sandbox& box, const std::string& name, ZipSpec spec) {
  const Bytes plain = build_zip(spec);
  const uint64_t base = kLength - plain.size();
  const size_t end = plain.size() - 22;  // the end record; its directory offset at 16
  uint32_t directory = 0;
  for (int k = 0; k < 4; ++k) directory |= static_cast<uint32_t>(plain[end + 16 + k]) << (8 * k);
  spec.entries.at(0).local_offset = static_cast<uint32_t>(base);
  spec.directory_offset = static_cast<uint32_t>(base + directory);
  const Bytes far = build_zip(spec);
  std::ofstream f(box.collection() / name, std::ios::binary);
  f.seekp(static_cast<std::streamoff>(base));
  f.write(reinterpret_cast<const char*>(far.data()), static_cast<std::streamsize>(far.size()));
  return base;
}

TEST(LargeArchives, KnownMemberPastTwoGibibytesIsRenamedByItsRecordedCrc) {
  Sandbox box;
  box.write_config("");
  const uint64_t base = write_far(box, "big.zip", one_member("ace.sms", known_image(kAce)));
  ASSERT_GT(base, uint64_t{2} << 30);
  const RunResult r = box.run({"rename"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(engine_output(r), "");
  EXPECT_FALSE(box.exists("Vexa_ZIP.txt")) << box.read("Vexa_ZIP.txt");
  EXPECT_FALSE(box.exists("big.zip"));
  const fs::path renamed = box.collection() / "SMSRen" / "Ace of Aces (UE) [!].zip";
  ASSERT_TRUE(fs::exists(renamed));
  EXPECT_EQ(fs::file_size(renamed), kLength);
}

TEST(LargeArchives, MemberPastTwoGibibytesIsExtractedInAScanRun) {
  Sandbox box;
  box.write_config("");
  write_far(box, "big.zip", one_member("game.sms", make_image(16384, kUnknownCrc)));
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(after_stats(r), native("Scanning ./*.sms.sg.sc.mv.sf7.gg") + "\n");
  EXPECT_FALSE(box.exists("Vexa_ZIP.txt")) << box.read("Vexa_ZIP.txt");
  EXPECT_EQ(box.read("SMSScan.txt"), "\"" + crc_text(kUnknownCrc) + " big (L-0016384)()\",\n");
}

}  // namespace
}  // namespace pelmora::test
