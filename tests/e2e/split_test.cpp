// Split-file joining end to end: numbered and lettered series, part headers and tails, the
// joined "<base>.smd" file (never written over an existing one), the bound of the image
// buffer, and the runs that join.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "forge/zip_writer.h"
#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

constexpr const char* kSplitConfig = "[SMS]\nEXT=.sms.1.078\n";

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Further parts: any bytes; the series is identified by the CRC of the whole.
Bytes part(uint32_t length, uint32_t seed) {
  return make_image(length, 0x60000000u + seed, 0, seed);
}

const std::string kTopScan = native("Scanning ./*.sms.1.078") + "\n";

TEST(SplitJoin, NumberedSeriesIsJoinedListedAndWritten) {
  Sandbox box;
  box.write_config(kSplitConfig);
  const Bytes first = make_image(32768, 0x61000000, 0x4C);
  const Bytes second = part(32768, 2), third = part(32768, 3);
  box.write("game.1", first);
  box.write("game.2", second);
  box.write("game.3", third);
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(after_stats(r), kTopScan + "Scanning Multipart file game.2\n");
  const Bytes joined = concat({first, second, third});
  EXPECT_EQ(box.read("game.smd"), as_text(joined));
  EXPECT_EQ(box.read("SMSScan.txt"),
            "\"" + crc_text(crc_of(joined)) + " game (L-0098304)(UE)\",\n");
}

TEST(SplitJoin, PartHeaderIsSkippedAndAnOddTailIsDropped) {
  Sandbox box;
  box.write_config(kSplitConfig);
  const Bytes first = make_image(32768, 0x61000001);
  const Bytes second = part(32768, 4), third = part(32768, 5);
  box.write("game.1", first);
  box.write("game.2", concat({Bytes(512, 0xEE), second}));  // 32768 + 512: a header
  box.write("game.3", concat({third, Bytes(232, 0xDD)}));   // 32768 + 232: a tail
  box.write("game.4", Bytes(512, 0xCC));                    // 512 bytes: nothing
  box.write("game.5", second);                              // still part of the series
  box.run({"scan", "quiet"});
  EXPECT_EQ(box.read("game.smd"), as_text(concat({first, second, third, second})));
}

TEST(SplitJoin, LoneFirstPartIsListedAsItIs) {
  Sandbox box;
  box.write_config(kSplitConfig);
  box.write("game.1", make_image(32768, 0x61000002));
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(after_stats(r), kTopScan);
  EXPECT_FALSE(box.exists("game.smd"));
  EXPECT_EQ(box.read("SMSScan.txt"), "\"61000002 game (L-0032768)(UE)\",\n");
}

TEST(SplitJoin, LetteredSeriesJoinsOnlyForNamesBeginningWithSF) {
  Sandbox box;
  box.write_config(kSplitConfig);
  const Bytes a = make_image(16384, 0x61000003), b = part(16384, 6);
  box.write("SFGameA.078", a);
  box.write("SFGameB.078", b);
  box.write("XXGameA.078", make_image(16384, 0x61000004));
  box.write("XXGameB.078", b);
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(after_stats(r), kTopScan + "Scanning Multipart file SFGameB.078\n");
  // The letter before ".078" is dropped from the joined file's name.
  EXPECT_EQ(box.read("SFGame.smd"), as_text(concat({a, b})));
  EXPECT_FALSE(box.exists("XXGame.smd"));
  EXPECT_FALSE(box.exists("XXGam.smd"));
}

TEST(SplitJoin, ExistingJoinedFileIsNeverOverwritten) {
  Sandbox box;
  box.write_config(kSplitConfig);
  const Bytes first = make_image(32768, 0x61000005), second = part(32768, 7);
  box.write("game.1", first);
  box.write("game.2", second);
  box.write("game.smd", std::string("the user's own file"));
  box.run({"scan"});
  EXPECT_EQ(box.read("game.smd"), "the user's own file");
  // The series is still joined and identified as a whole.
  EXPECT_EQ(box.read("SMSScan.txt"),
            "\"" + crc_text(crc_of(concat({first, second}))) + " game (L-0065536)(UE)\",\n");
}

TEST(SplitJoin, JoinStopsAtThePartThatWouldPassTheBufferCapacity) {
  // The buffer's capacity is 7,340,032 bytes (the slack behind it is never joined into). A
  // part that would pass it ends the series unread, as does all behind it; a part that opened
  // still counts, so the joined file holds what fitted before it.
  struct Case {
    const char* what;
    std::vector<uint32_t> fitting;  // the first part, then the further parts that fit
    uint32_t stopper;               // the part that does not fit
  };
  const std::vector<Case> cases = {
      {"the parts fill the capacity exactly; one more KiB does not fit",
       {1048576, 1048576, 1048576, 1048576, 1048576, 1048576, 1048576},
       1024},
      {"the first further part does not fit", {32768}, 7340032},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write_config(kSplitConfig);
    std::vector<Bytes> fitting = {make_image(c.fitting[0], 0x61000006)};
    box.write("big.1", fitting[0]);
    for (size_t i = 1; i < c.fitting.size(); ++i) {
      fitting.push_back(part(c.fitting[i], 10 + static_cast<uint32_t>(i)));
      box.write("big." + std::to_string(i + 1), fitting.back());
    }
    const size_t next = c.fitting.size() + 1;
    box.write("big." + std::to_string(next), part(c.stopper, 30));
    box.write("big." + std::to_string(next + 1), part(1024, 31));
    const RunResult r = box.run({"scan"});
    EXPECT_EQ(after_stats(r), kTopScan + "Scanning Multipart file big.2\n");
    const Bytes joined = concat(fitting);
    EXPECT_EQ(box.read("big.smd"), as_text(joined));
    char line[64];
    std::snprintf(line, sizeof line, "\"%08x big (L-%07zu)(UE)\",\n", crc_of(joined),
                  joined.size());
    EXPECT_EQ(box.read("SMSScan.txt"), line);
  }
}

TEST(SplitJoin, ListRunsJoinAndOtherRunsDoNot) {
  for (const char* mode : {"list", "vstdoun"}) {
    Sandbox box;
    box.write_config(kSplitConfig);
    const Bytes first = make_image(32768, 0x61000007), second = part(32768, 8);
    box.write("game.1", first);
    box.write("game.2", second);
    const RunResult r = box.run({mode, "NODB"});
    const bool joins = std::string(mode) == "list";
    EXPECT_EQ(box.exists("game.smd"), joins) << mode;
    EXPECT_EQ(after_stats(r).find("Scanning Multipart file game.2\n") != std::string::npos, joins)
        << mode << "\n"
        << r.out;
  }
}

TEST(SplitJoin, ArchiveMemberIsNeverJoined) {
  // A member that is a first part, with the further part lying beside the archive.
  Sandbox box;
  box.write_config(kSplitConfig);
  ZipSpec spec;
  ZipEntry entry;
  entry.name = "game.1";
  entry.data = make_image(32768, 0x61000008);
  spec.entries.push_back(entry);
  box.write("Game.zip", build_zip(spec));
  box.write("game.2", part(32768, 9));
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(after_stats(r), kTopScan);
  EXPECT_FALSE(box.exists("game.smd"));
  EXPECT_FALSE(box.exists("Game.smd"));
  EXPECT_EQ(box.read("SMSScan.txt"), "\"61000008 Game (L-0032768)(UE)\",\n");
}

}  // namespace
}  // namespace pelmora::test
