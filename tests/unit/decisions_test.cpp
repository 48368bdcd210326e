// The intake's decisions, shared by the walk and the readers ahead of it: which files are
// candidates, and what the intake does with an archive's directory.
#include "walk/decisions.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/types.h"

namespace pelmora {
namespace {

// The end of the name decides first, in any letter case, and then, for images only, the length.
// The window runs from 8192 to 1050624 bytes with both ends included, so 1050624 is kImage and
// 1050625 is kImageOutside. An unlisted name stays kNone even at a length that fits.
TEST(CandidateKind, NameAndLengthDecide) {
  const std::string all = kDefaultExtensionList;
  struct Case {
    std::string list;
    std::string name;
    uint64_t length;
    CandidateKind kind;
  } cases[] = {
      {all, "game.zip", 0, CandidateKind::kArchive},
      {all, "GAME.ZIP", 5000000, CandidateKind::kArchive},  // any size: its members decide
      {".zip", "game.zip", 8192, CandidateKind::kArchive},  // an archive before an image
      {all, "game.sms", 8192, CandidateKind::kImage},       // both bounds of the window
      {all, "game.SMS", 1050624, CandidateKind::kImage},
      {all, "game.sms", 8191, CandidateKind::kImageOutside},
      {all, "game.gg", 1050625, CandidateKind::kImageOutside},
      {all, "game.gg", 0xFFFFFFFFu, CandidateKind::kImageOutside},  // 4 GiB or more
      {all, "game.sms", 0, CandidateKind::kImageOutside},
      {all, "game.txt", 8192, CandidateKind::kNone},
      {all, "game.sms.txt", 8192, CandidateKind::kNone},
      {all, "sms", 8192, CandidateKind::kNone},
      {all, "game.zip.bak", 8192, CandidateKind::kNone},
      {".gg", "game.sms", 8192, CandidateKind::kNone},  // the run's list, not the default
      {".", "readme", 16384, CandidateKind::kImage},    // "." takes every name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(candidate_kind(c.list, c.name, c.length), c.kind)
        << c.list << " " << c.name << " " << c.length;
  }
}

// An image outside the window has a kind apart from kNone, yet neither is read ahead: the
// extension is not enough, the length must fit too.
TEST(CandidateKind, ReadersTakeWhatThePipelineReads) {
  EXPECT_TRUE(read_ahead_kind(CandidateKind::kArchive));
  EXPECT_TRUE(read_ahead_kind(CandidateKind::kImage));
  EXPECT_FALSE(read_ahead_kind(CandidateKind::kImageOutside));
  EXPECT_FALSE(read_ahead_kind(CandidateKind::kNone));
}

// Builds a directory entry by hand, with no archive behind it. The default size, 32768, lies
// inside the image window, so a row that leaves it out is not kept from extraction by size.
ZipMember member(const std::string& name, uint32_t crc, uint32_t size = 32768) {
  ZipMember m;
  m.name = name;
  // Bytes behind a NUL count too: a.sms, a NUL and .txt give 10, though the name is then read as
  // a.sms.
  m.name_length = static_cast<uint16_t>(name.size());
  m.crc32 = crc;
  m.uncompressed_size = size;
  return m;
}

constexpr uint32_t kKnown = 0x11111111;
constexpr uint32_t kOther = 0x22222222;

// The expected values hang together: a refused archive has nothing taken, and with nothing taken
// both known and extracted are false.
TEST(ArchivePlan, RefusalsCountsAndTheMemberTaken) {
  struct Case {
    const char* what;
    std::vector<ZipMember> members;
    // With this on, a program or a second image refuses the archive. With it off both pass, and
    // program stays false even beside emu.exe.
    bool refuses = true;    // refuses_program_archives
    // Lets a known member be extracted as well; an unknown one of fitting size is extracted even
    // with this off.
    bool extracts = false;  // extracts_recorded
    // Counted by name alone: a member of 1050625 bytes, too large to extract, still counts, and
    // one without a name does not.
    int images;
    bool program;
    bool refused;
    // Indexes into members of the images counted, in directory order. They are filled for a
    // refused archive too, as {0, 1} for two images.
    std::vector<size_t> image_members;
    // Index of the first member with an image name or a known CRC. In the gathering row that is 1,
    // the unknown a.sms, although b.sms behind it is known. Empty when the archive is refused or
    // no member qualifies.
    std::optional<size_t> taken;
    bool known;
    // Needs a taken member of at most 1050624 bytes that is either unknown, or known with
    // extracts_recorded on.
    bool extracted;
  } cases[] = {
      {"one unknown image",
       {member("a.sms", kOther)},
       true,
       false,
       1,
       false,
       false,
       {0},
       0,
       false,
       true},
      {"one known image, not extracted",
       {member("a.sms", kKnown)},
       true,
       false,
       1,
       false,
       false,
       {0},
       0,
       true,
       false},
      {"one known image, the mode extracts it",
       {member("a.sms", kKnown)},
       true,
       true,
       1,
       false,
       false,
       {0},
       0,
       true,
       true},
      {"known by its CRC whatever its name",
       {member("readme.txt", kOther), member("data.bin", kKnown)},
       true,
       false,
       0,
       false,
       false,
       {},
       1,
       true,
       false},
      {"two images refused",
       {member("a.sms", kOther), member("b.gg", kKnown)},
       true,
       false,
       2,
       false,
       true,
       {0, 1},
       std::nullopt,
       false,
       false},
      {"an emulator distribution refused",
       {member("emu.EXE", 0), member("a.sms", kKnown)},
       true,
       false,
       1,
       true,
       true,
       {1},
       std::nullopt,
       false,
       false},
      {"a program alone refused",
       {member("emu.exe", 0)},
       true,
       false,
       0,
       true,
       true,
       {},
       std::nullopt,
       false,
       false},
      {"gathering: programs and more images pass",
       {member("emu.exe", 0), member("a.sms", kOther), member("b.sms", kKnown)},
       false,
       false,
       2,
       false,
       false,
       {1, 2},
       1,
       false,
       true},
      {"an unnamed member does not count, but its CRC is taken",
       {member("", kKnown), member("b.gg", kOther)},
       true,
       false,
       1,
       false,
       false,
       {1},
       0,
       true,
       false},
      {"larger than any image: taken, never extracted",
       {member("a.sms", kOther, 1050625)},
       true,
       true,
       1,
       false,
       false,
       {0},
       0,
       false,
       false},
      {"the largest image is extracted",
       {member("a.sms", kOther, 1050624)},
       true,
       false,
       1,
       false,
       false,
       {0},
       0,
       false,
       true},
      {"nothing to take",
       {member("readme.txt", kOther), member("a/", 0)},
       true,
       false,
       0,
       false,
       false,
       {},
       std::nullopt,
       false,
       false},
      {"an empty directory", {}, true, false, 0, false, false, {}, std::nullopt, false, false},
      {"a name is read up to its first NUL",
       {member(std::string("a.sms\0.txt", 10), kOther)},
       true,
       false,
       1,
       false,
       false,
       {0},
       0,
       false,
       true},
  };
  const std::set<uint32_t> known{kKnown};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveRules rules;
    rules.image_extensions = kDefaultExtensionList;
    rules.refuses_program_archives = c.refuses;
    rules.extracts_recorded = c.extracts;
    // The plan asks through a callback whether a member is known, so a set holding one CRC is
    // enough here.
    const ArchivePlan plan = plan_archive(
        c.members, rules, [&known](const ZipMember& m) { return known.count(m.crc32) > 0; });
    EXPECT_EQ(plan.images, c.images);
    EXPECT_EQ(plan.program, c.program);
    EXPECT_EQ(plan.refused, c.refused);
    EXPECT_EQ(plan.image_members, c.image_members);
    EXPECT_EQ(plan.taken, c.taken);
    EXPECT_EQ(plan.taken_known, c.known);
    EXPECT_EQ(plan.extracted, c.extracted);
  }
}

TEST(ArchivePlan, LooksUpNoMemberPastTheOneTaken) {
  // A lookup costs a table search: the taking pass stops at the member it takes.
  int lookups = 0;
  ArchiveRules rules;
  rules.image_extensions = kDefaultExtensionList;
  // The image sits in the middle: the member before it has to be looked up, since its CRC could be
  // known, and the one behind it must not be.
  const std::vector<ZipMember> members{member("a.txt", kOther), member("b.sms", kOther),
                                       member("c.txt", kKnown)};
  const ArchivePlan plan = plan_archive(members, rules, [&lookups](const ZipMember&) {
    ++lookups;
    return false;
  });
  EXPECT_EQ(plan.taken, std::optional<size_t>(1));
  // One lookup for a.txt and one for b.sms, the member taken. A third would mean the pass went on
  // to c.txt.
  EXPECT_EQ(lookups, 2);
}

}  // namespace
}  // namespace pelmora
