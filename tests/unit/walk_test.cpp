// The walker's way back up a tree that changes under it, and files swapped for pipes after the
// listing: the walk never goes on in a folder other than the one it believes it is in, and
// never waits on a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ident/pipeline.h"
#include "ident/table.h"
#include "tests/fixtures/context.h"
#include "tests/fixtures/harness.h"
#include "walk/linked_files.h"
#include "walk/walk.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// What the hand-off saw, and what it does to the tree at a chosen image.
struct Recorder {
  std::vector<std::string> seen;  // the images handed on, by name
  std::string trigger;            // when this image is met...
  fs::path move_from, move_to;    // ...this directory is moved
};
Recorder g_recorder;

void record(RunContext&, const IdentifiedImage& image) {
  g_recorder.seen.push_back(image.name);
  if (image.name == g_recorder.trigger) fs::rename(g_recorder.move_from, g_recorder.move_to);
}

void put_image(const fs::path& path, const std::string& table_name) {
  const test::Bytes image = test::known_image(table_name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_recorder = Recorder{};
    ASSERT_TRUE(ctx.buffer.allocate(ImageBuffer::kInitialCapacity));
    test::prepare_context(ctx, {"listd", "quiet"});
    ctx.handoff = record;
  }
  test::ScratchDir scratch{"pelmora-walk", test::ScratchDir::kEnter};
  RunContext ctx;
  test::ConsoleCapture console{ctx};
};

TEST_F(WalkTest, WayBackLostDeepDownStopsTheWalkOfEveryFolderItCannotReach) {
  // 70 levels "d": the upper 64 hold handles for their way back, the deeper ones find it
  // through their parent. At the image of level 68, level 66 is moved out from under level 65.
  fs::path level = scratch.path();
  std::vector<fs::path> levels = {level};
  for (int i = 1; i <= 70; ++i) {
    level /= "d";
    levels.push_back(level);
  }
  fs::create_directories(level);
  put_image(levels[68] / "deep.sms", "Ace of Aces (UE) [!]");
  put_image(levels[63] / "held.sms", "Action Fighter (UE) [!]");
  put_image(scratch.path() / "top.sms", "Alex Kidd in Miracle World (UE) (v1) [!]");
  g_recorder.trigger = "deep.sms";
  g_recorder.move_from = levels[66];
  g_recorder.move_to = scratch.path() / "moved";

  walk_directory(ctx);
  const std::string err = console.err();
  // Said once; nothing was looked for in a wrong folder; the levels that hold a handle go on.
  EXPECT_EQ(err, "Cannot return to ./d: the rest of it is not walked\n");
  EXPECT_NE(std::find(g_recorder.seen.begin(), g_recorder.seen.end(), "held.sms"),
            g_recorder.seen.end());
  EXPECT_NE(std::find(g_recorder.seen.begin(), g_recorder.seen.end(), "top.sms"),
            g_recorder.seen.end());
  EXPECT_EQ(g_recorder.seen.size(), 3u);
  fs::current_path(scratch.path());
}

TEST_F(WalkTest, FileSwappedForAPipeAfterTheListingIsRefusedWithoutWaiting) {
  // The intake meets names the listing gave as files; by now they are pipes with no writer.
  ASSERT_EQ(mkfifo("swapped.sms", 0644), 0);
  ASSERT_EQ(mkfifo("swapped.zip", 0644), 0);
  intake_file(ctx, "swapped.sms", 32768);
  intake_file(ctx, "swapped.zip", 32768);
  const std::string out = console.out();
  const std::string err = console.err();
  EXPECT_EQ(err, "Cannot open swapped.sms\n");
  EXPECT_EQ(out,
            "Error in zipfile swapped.zip\nYour filesystem seems to be corrupt, please check it\n");
  EXPECT_TRUE(g_recorder.seen.empty());
  close_logs(ctx);
}

// The set that keeps a linked file from being taken twice: every file is found again however
// large the set has grown, on every device, inode 0 and the largest inode included.
TEST(OwnFilesTest, TheJournalLocksAndTemporariesOfTheRunsFilesAreOwnAndNothingElse) {
  OwnFiles own;
  own.names = {"SMSMoves.txt", "Pelmora.lock"};
  own.replaced = {"SMSHave.txt", "page.html"};
  struct Case {
    const char* name;
    bool own;
  };
  const Case cases[] = {
      {"SMSMoves.txt", true},
      {"Pelmora.lock", true},
      {"SMSHave.txt.1.tmp", true},
      {"SMSHave.txt.4194304.tmp", true},
      {"SMSHave.txt.1234567890.tmp", true},
      {"page.html.77.tmp", true},
      // The reports themselves are the collector's files as before.
      {"SMSHave.txt", false},
      {"page.html", false},
      {"SMSMoves.txt.bak", false},
      {"SMSMoves.txt.1.tmp", false},
      {"SMSHave.txt.tmp", false},
      {"SMSHave.txt..tmp", false},
      {"SMSHave.txt.12a.tmp", false},
      {"SMSHave.txt.12345678901.tmp", false},
      {"SMSHave.txt.1.tmp.sms", false},
      {"xSMSHave.txt.1.tmp", false},
      {"SMSHave.txt1.tmp", false},
      {"Sonic.sms", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_own_file(own, c.name), c.own) << c.name;
  // Letter case counts where the system's names do.
  EXPECT_EQ(is_own_file(own, "smsmoves.txt"), platform::kNamesIgnoreCase);
  EXPECT_EQ(is_own_file(own, "SMSHAVE.TXT.12.TMP"), platform::kNamesIgnoreCase);
}

TEST(LinkedFilesTest, FindsEveryFileAgainAcrossGrowthAndDevices) {
  LinkedFiles linked;
  const std::vector<uint64_t> devices = {1, 0, UINT64_MAX};
  std::vector<uint64_t> inodes = {0, 1, 2, UINT64_MAX, 0x9E3779B97F4A7C15ull};
  for (uint64_t i = 0; i < 5000; ++i) inodes.push_back(1000 + i * 4096);  // one table slot apart
  for (uint64_t device : devices) {
    for (uint64_t inode : inodes)
      EXPECT_TRUE(linked.insert(device, inode)) << device << ":" << inode;
  }
  for (uint64_t device : devices) {
    for (uint64_t inode : inodes)
      EXPECT_FALSE(linked.insert(device, inode)) << device << ":" << inode;
  }
  EXPECT_TRUE(linked.insert(2, 0));  // a device not met before
  EXPECT_EQ(linked.size(), devices.size() * inodes.size() + 1);
}

}  // namespace
}  // namespace pelmora
