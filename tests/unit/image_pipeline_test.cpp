// The pipeline's contract for archive members, which the intake puts into the image buffer:
// what is checked, what is hashed and what reaches the hand-off, independent of any archive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "forge/image_builder.h"
#include "ident/pipeline.h"
#include "ident/table.h"
#include "tests/fixtures/context.h"

namespace pelmora {
namespace {

struct Seen {
  uint32_t crc;
  std::string crc_text;
  std::string name;
  uint32_t length;
  bool from_archive;
  bool has_bytes;  ///< bytes were handed on
  int start;       ///< offset of the handed bytes in the image buffer
};

// The test's run: what the hand-off (a plain function of the run) saw is kept beside it.
struct SeenRun : RunContext {
  std::vector<Seen> seen;
};

void record(RunContext& run, const IdentifiedImage& image) {
  SeenRun& ctx = static_cast<SeenRun&>(run);
  const uint8_t* start = ctx.buffer.data();
  ctx.seen.push_back({image.crc, image.crc_text, image.name, image.length, image.from_archive,
                      image.bytes != nullptr,
                      image.bytes != nullptr ? static_cast<int>(image.bytes - start) : -1});
}

class MemberPipeline : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx.buffer.allocate(ImageBuffer::kInitialCapacity));
    test::prepare_context(ctx);
    ctx.handoff = record;
  }
  void place(const test::Bytes& bytes) {
    std::memcpy(ctx.buffer.data(), bytes.data(), bytes.size());
  }
  // Runs the pipeline on the member now in the buffer; returns what it printed.
  std::string process(uint32_t length, uint32_t archive_crc) {
    process_image(ctx, "Game.zip", length, true, archive_crc);
    return console.out();
  }
  SeenRun ctx;
  test::ConsoleCapture console{ctx};
};

TEST_F(MemberPipeline, RecordedCrcOutsideScanRunsIsTakenWithoutLookingAtTheBuffer) {
  // The buffer still holds zeros (an earlier, non-image content): no check may reject it.
  const uint32_t ace = test::table_crc("Ace of Aces (UE) [!]");
  place(test::make_non_image(32768));
  test::use_mode(ctx, Mode::kList);
  EXPECT_EQ(process(32768, ace), "");
  ASSERT_EQ(ctx.seen.size(), 1u);
  EXPECT_EQ(ctx.seen[0].crc, ace);
  EXPECT_EQ(ctx.seen[0].crc_text, "887d9f6b");
  EXPECT_EQ(ctx.seen[0].name, "Game.zip");
  EXPECT_TRUE(ctx.seen[0].from_archive);
  EXPECT_FALSE(ctx.seen[0].has_bytes)
      << "the buffer holds an earlier image: no bytes are handed on";
}

TEST_F(MemberPipeline, RecordedCrcInScanRunsWinsOverARejectingCheck) {
  const uint32_t ace = test::table_crc("Ace of Aces (UE) [!]");
  place(test::make_non_image(32768));
  test::use_mode(ctx, Mode::kScan);
  EXPECT_EQ(process(32768, ace), "");
  ASSERT_EQ(ctx.seen.size(), 1u);
  EXPECT_EQ(ctx.seen[0].crc, ace);
  EXPECT_EQ(ctx.seen[0].length, 32768u);
  EXPECT_EQ(ctx.seen[0].start, 0);
}

TEST_F(MemberPipeline, MemberWithoutRecordedCrcIsCheckedAndHashed) {
  test::use_mode(ctx, Mode::kScan);
  place(test::make_non_image(32768));
  EXPECT_EQ(process(32768, 0),
            "NOT in Sega Master System/SG-1000/SC-3000/SF-7000/Microvision Format --> "
            "Game.zip\n");
  EXPECT_TRUE(ctx.seen.empty());

  const test::Bytes image = test::make_image(32768, 0x12345678);
  place(test::with_copier_header(image));
  EXPECT_EQ(process(32768 + 512, 0), "");
  ASSERT_EQ(ctx.seen.size(), 1u);
  EXPECT_EQ(ctx.seen[0].crc, 0x12345678u);
  EXPECT_EQ(ctx.seen[0].crc_text, "12345678");
  EXPECT_EQ(ctx.seen[0].length, 32768u);
  EXPECT_EQ(ctx.seen[0].start, 512);
}

TEST_F(MemberPipeline, MemberOutsideTheSizeWindowIsRejectedBeforeAnyCheck) {
  test::use_mode(ctx, Mode::kScan);
  EXPECT_EQ(process(8191, 0), "Unrecognized image size in Game.zip\n");
  EXPECT_EQ(process(0, 0), "Unrecognized image size in Game.zip\n");
  EXPECT_EQ(process(kMaxImageLength + 1, test::table_crc("Ace of Aces (UE) [!]")),
            "Unrecognized image size in Game.zip\n");
  EXPECT_TRUE(ctx.seen.empty());
}

TEST_F(MemberPipeline, IdentificationAloneSaysRecordsCountsAndHandsOnNothing) {
  // Each outcome of a member, identified only: the identity says it, and nothing else of the
  // run changes until the delivery reports it.
  ctx.opts.verify = true;
  test::use_mode(ctx, Mode::kList);
  ctx.findings.keep();
  const uint32_t ace = test::table_crc("Ace of Aces (UE) [!]");
  const test::Bytes forged = test::known_image("Ace of Aces (UE) [!]");  // not its SHA-1
  const test::Bytes other = test::make_image(32768, 0x12345678);
  struct Case {
    const char* what;
    test::Bytes bytes;
    uint32_t length, archive_crc;
    ImageOutcome outcome;
    uint32_t crc;
  };
  const std::vector<Case> cases = {
      {"no image", test::make_non_image(32768), 32768, 0, ImageOutcome::kNotImage, 0},
      {"outside the window", test::make_non_image(8191), 8191, 0, ImageOutcome::kBadSize, 0},
      {"damaged", forged, 32768, ace, ImageOutcome::kDamaged, ace},
      {"identified", other, 32768, 0, ImageOutcome::kIdentified, 0x12345678},
  };
  const std::string name = "Game.zip", member = "game.sms";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    place(c.bytes);
    const ImageCandidate candidate{name, c.length, true, c.archive_crc, member, nullptr};
    const ImageIdentity id = identify_image(ctx, candidate);
    EXPECT_EQ(id.outcome, c.outcome);
    if (c.outcome != ImageOutcome::kNotImage) {
      EXPECT_EQ(id.crc, c.crc);
    }
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(console.err(), "");
    EXPECT_TRUE(ctx.findings.unknown_files().empty() && ctx.findings.damaged_files().empty());
    EXPECT_EQ(ctx.failures, 0);
    EXPECT_EQ(ctx.bad_log.stream, nullptr);
    EXPECT_TRUE(ctx.seen.empty());
  }
  // The delivery of an identified one hands it on.
  place(other);
  const ImageCandidate candidate{name, 32768, true, 0, member, nullptr};
  EXPECT_EQ(deliver_image(ctx, candidate, identify_image(ctx, candidate)),
            ImageOutcome::kIdentified);
  ASSERT_EQ(ctx.seen.size(), 1u);
  EXPECT_EQ(ctx.seen[0].crc, 0x12345678u);
}

}  // namespace
}  // namespace pelmora
