// The readers ahead of the walk hold a bounded number of the process's file handles, however
// long the walk waits: a walk held up by its hand-off (a console read slowly through a pipe)
// must still be able to open what it opens itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "forge/image_builder.h"
#include "forge/zip_writer.h"
#include "ident/pipeline.h"
#include "tests/fixtures/context.h"
#include "tests/fixtures/harness.h"
#include "walk/walk.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

size_t open_handles() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The handles open when the hand-off met its first image and the readers had done all they
// could meanwhile.
struct Waiter {
  size_t before = 0;  // the handles open before the walk
  bool waited = false;
  size_t held = 0;
};
Waiter g_waiter;

// At the first image the walk hands on, waits until the readers have opened files and open no
// more (the count of handles above the walk's and the same for half a second; ten seconds at
// most, for a machine under load).
void wait_at_first_image(RunContext&, const IdentifiedImage&) {
  if (g_waiter.waited) return;
  g_waiter.waited = true;
  size_t last = open_handles();
  for (int unchanged = 0, round = 0; unchanged < 10 && round < 200; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t now = open_handles();
    unchanged = now == last && now > g_waiter.before + 8 ? unchanged + 1 : 0;
    last = now;
  }
  g_waiter.held = last;
}

TEST(ReadAhead, AWalkThatWaitsLeavesItsReadersAFewArchivesOpen) {
  PELMORA_SKIP_POSIX_ONLY("counts the process's handles in /proc/self/fd");
  test::ScratchDir scratch{"pelmora-read-ahead", test::ScratchDir::kEnter};
  // A verify pass reads each archive again in its turn, so a reader that read one ahead leaves
  // it open until the walk has taken it.
  constexpr int kArchives = 300;
  for (int i = 0; i < kArchives; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "game%03d.zip", i);
    const test::Bytes zip =
        test::zip_of("game.sms", test::make_image(8192, 0x56000000u + i, 0x4C, i));
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
  }
  RunContext ctx;
  ASSERT_TRUE(ctx.buffer.allocate(ImageBuffer::kInitialCapacity));
  test::prepare_context(ctx, {"list", "quiet"});
  ctx.opts.verify = true;
  ctx.opts.jobs = 8;
  test::use_mode(ctx, Mode::kList);
  ASSERT_TRUE(ctx.rules.verifies);
  test::ConsoleCapture console{ctx};
  ctx.handoff = wait_at_first_image;
  const size_t before = open_handles();
  g_waiter = Waiter{before};

  walk_directory(ctx);
  ASSERT_TRUE(g_waiter.waited);
  // Eight readers hold at most 64 archives in flight, and the folder they read in; they did
  // read ahead (or this proves nothing).
  EXPECT_LE(g_waiter.held, before + 64 + 1);
  EXPECT_GT(g_waiter.held, before + 8);
  // Every archive was taken, none refused for want of a handle.
  EXPECT_EQ(console.out(), "");
  EXPECT_EQ(console.err(), "");
}

}  // namespace
}  // namespace pelmora
