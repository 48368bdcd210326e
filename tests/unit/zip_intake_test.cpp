// The archive path of the file intake, called directly: the counting pass and its refusals,
// list counting, the gather option, the taking pass (by recorded CRC without extraction, or
// extracted into the image buffer), and the report of every archive error, with the exact
// console lines (read from the run's console sink) and "Vexa_ZIP.txt" contents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "forge/zip_writer.h"
#include "ident/pipeline.h"
#include "ident/table.h"
#include "tests/fixtures/context.h"
#include "tests/fixtures/harness.h"
#include "walk/archive_intake.h"
#include "walk/walk.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::build_zip;
using test::Bytes;
using test::make_image;
using test::table_crc;
using test::zip_member;
using test::ZipEntry;
using test::ZipSpec;

using test::kAce;
using test::kBond;
const char* const kBrazil = "20-em-1 (Brazil) [!]";
constexpr uint32_t kUnknownCrc = 0x0BADC0DE;
const std::string kNoRoms =
    "NO Sega Master System/SG-1000/SC-3000/SF-7000/Microvision ROMS found in ";

// What one intake of an archive hands on, and what it printed.
struct Taken : ArchiveTake {
  std::string out;
  bool taken() const { return outcome == ArchiveOutcome::kTaken; }
};

class ZipIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::prepare_context(ctx, {"rename"}, dir_.string());
    ASSERT_TRUE(ctx.buffer.allocate(ImageBuffer::kInitialCapacity));
  }
  void TearDown() override { close_logs(ctx); }

  // What the intake has printed on the console since the last call.
  std::string printed() { return console.out(); }

  // The archive error log as it stands on disk (the log is flushed first, left open).
  std::string log() {
    if (ctx.zip_log.stream != nullptr) std::fflush(ctx.zip_log.stream);
    std::ifstream f(dir_ / "Vexa_ZIP.txt", std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
  }

  void write(const std::string& name, const Bytes& data) {
    std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  // Writes the archive and runs its intake.
  Taken intake(const std::string& name, const std::vector<ZipEntry>& entries) {
    ZipSpec spec;
    spec.entries = entries;
    const Bytes bytes = build_zip(spec);
    write(name, bytes);
    return intake_existing(name);
  }
  Taken intake_existing(const std::string& name) {
    Taken t;
    static_cast<ArchiveTake&>(t) = intake_archive(ctx, name);
    t.out = printed();
    return t;
  }

  int copies(const char* name) const {
    return ctx.table.copies(
        static_cast<size_t>(find_by_crc_value(ctx.table, 0, table_crc(name), 0)));
  }
  bool buffer_holds(const Bytes& data) const {
    return std::memcmp(ctx.buffer.data(), data.data(), data.size()) == 0;
  }
  // Marks the image buffer, so that a test can tell whether anything was extracted into it.
  void mark_buffer() { std::memset(ctx.buffer.data(), 0x5A, 70000); }
  bool buffer_untouched() const {
    for (size_t i = 0; i < 70000; ++i) {
      if (ctx.buffer.data()[i] != 0x5A) return false;
    }
    return true;
  }

  RunContext ctx;
  test::ConsoleCapture console{ctx};

 private:
  test::ScratchDir scratch_{"pelmora-intake", test::ScratchDir::kEnter};
  const fs::path& dir_ = scratch_.path();
};

// ---------------------------------------------------------------------------------------------
// The counting pass and the decision.

struct RefusalCase {
  const char* label;
  std::vector<ZipEntry> entries;
  std::string out;  // with %s standing for the archive's name
};

std::string fill(std::string text, const std::string& name) {
  for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, name);
  return text;
}

TEST_F(ZipIntakeTest, MultiImageArchivesAndEmulatorDistributionsAreRefused) {
  const Bytes a = make_image(16384, table_crc(kAce));
  const Bytes b = make_image(16384, table_crc(kBond));
  const std::string multiple = "Multiple ROMS found in %s ... skipping\n";
  const std::string emulator = "I don't rename ROMS inside EMU distros ... skipping %s\n";
  const std::vector<RefusalCase> cases = {
      {"two-images.zip", {zip_member("a.sms", a), zip_member("b.gg", b)}, multiple},
      {"image-and-exe.zip",
       {zip_member("a.sms", a), zip_member("emu.exe", Bytes(600, 1))},
       emulator},
      {"two-and-exe.zip",
       {zip_member("EMU.EXE", Bytes(600, 1)), zip_member("a.sms", a), zip_member("b.sms", b)},
       emulator + multiple},
      // A program and no image: refused without a message.
      {"exe-only.zip",
       {zip_member("emu.exe", Bytes(600, 1)), zip_member("readme.txt", Bytes(10, 2))},
       ""},
      // Names are tested as stored, directory part included.
      {"in-folders.zip", {zip_member("roms/a.sms", a), zip_member("roms/b.sg", b)}, multiple},
  };
  for (bool quiet : {false, true}) {
    ctx.opts.quiet = quiet;  // the refusal lines are printed under quiet too
    for (const RefusalCase& c : cases) {
      const Taken t = intake(c.label, c.entries);
      EXPECT_EQ(t.out, fill(c.out, c.label)) << c.label;
      EXPECT_EQ(t.outcome, ArchiveOutcome::kAsPlainFile) << c.label;  // goes on as a plain file
    }
  }
  EXPECT_EQ(copies(kAce), 0);
}

TEST_F(ZipIntakeTest, ListRunCountsTheImagesOfARefusedArchiveWithoutAMessage) {
  test::use_mode(ctx, Mode::kList);
  const Bytes a = make_image(16384, table_crc(kAce));
  const Bytes b = make_image(16384, table_crc(kBond));
  const Bytes c = make_image(16384, table_crc(kBrazil));
  const Bytes unknown = make_image(16384, kUnknownCrc);

  Taken t = intake("two.zip", {zip_member("a.sms", a), zip_member("b.sms", b)});
  EXPECT_EQ(t.out, "");
  EXPECT_FALSE(t.taken());
  EXPECT_EQ(copies(kAce), 1);
  EXPECT_EQ(copies(kBond), 1);

  // Every listed member counts once, in any position, and unknown ones are passed over.
  t = intake("three.zip",
             {zip_member("a.sms", a), zip_member("x.sms", unknown), zip_member("readme.txt", b),
              zip_member("c.gg", c), zip_member("b.sms", b)});
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(copies(kAce), 2);
  EXPECT_EQ(copies(kBond), 2);  // the .txt member is no image
  EXPECT_EQ(copies(kBrazil), 1);

  // An emulator distribution with one image: the image counts.
  t = intake("emu.zip", {zip_member("emu.exe", Bytes(600, 1)), zip_member("c.sms", c)});
  EXPECT_EQ(t.out, "");
  EXPECT_FALSE(t.taken());
  EXPECT_EQ(copies(kBrazil), 2);
}

TEST_F(ZipIntakeTest, GatherOptionTakesTheFirstCandidateDespiteBothRefusals) {
  ctx.opts.gather = true;
  test::use_mode(ctx, Mode::kGather);
  const Bytes a = make_image(16384, table_crc(kAce));
  const Bytes b = make_image(16384, table_crc(kBond));
  Taken t = intake("two.zip", {zip_member("readme.txt", Bytes(50, 1)), zip_member("a.sms", a),
                               zip_member("b.sms", b), zip_member("emu.exe", Bytes(600, 1))});
  EXPECT_EQ(t.out, "");
  EXPECT_TRUE(t.taken());
  EXPECT_EQ(t.recorded_crc, table_crc(kAce));
  EXPECT_EQ(t.length, 16384u);

  // A program member is no refusal with the gather option, and the first listed member is
  // taken (and extracted) when no recorded CRC is known.
  const Bytes u = make_image(20000, kUnknownCrc);
  mark_buffer();
  t = intake("emu.zip", {zip_member("emu.exe", Bytes(600, 1)), zip_member("u.sms", u)});
  EXPECT_EQ(t.out, "");
  EXPECT_TRUE(t.taken());
  EXPECT_EQ(t.recorded_crc, 0u);
  EXPECT_EQ(t.length, 20000u);
  EXPECT_TRUE(buffer_holds(u));
}

// ---------------------------------------------------------------------------------------------
// The taking pass.

TEST_F(ZipIntakeTest, KnownMemberIsIdentifiedByItsRecordedCrcWithoutExtraction) {
  // Method 12 cannot be read: any attempt would report an error.
  const Bytes a = make_image(32768, table_crc(kAce));
  mark_buffer();
  const Taken t =
      intake("game.zip", {zip_member("readme.txt", Bytes(80, 3)), zip_member("a.sms", a, 12)});
  EXPECT_EQ(t.out, "");
  EXPECT_TRUE(t.taken());
  EXPECT_EQ(t.recorded_crc, table_crc(kAce));
  EXPECT_EQ(t.length, 32768u);
  EXPECT_TRUE(buffer_untouched());
  EXPECT_FALSE(fs::exists("Vexa_ZIP.txt"));
}

TEST_F(ZipIntakeTest, ScanRunExtractsEveryMemberItTakes) {
  test::use_mode(ctx, Mode::kScan);
  // Known, under a listed name: extracted.
  const Bytes a = make_image(32768, table_crc(kAce));
  Taken t = intake("listed.zip", {zip_member("a.sms", a)});
  EXPECT_EQ(t.out, "");
  EXPECT_TRUE(t.taken());
  EXPECT_EQ(t.recorded_crc, table_crc(kAce));
  EXPECT_TRUE(buffer_holds(a));

  // Known, under a name outside the list (counted 0, taken by its CRC): extracted too, so the
  // listing shows its own length and region.
  const Bytes b = make_image(49152, table_crc(kBond), 0x6C);
  t = intake("bin.zip", {zip_member("game.bin", b, 0)});
  EXPECT_EQ(t.out, "");
  EXPECT_TRUE(t.taken());
  EXPECT_EQ(t.recorded_crc, table_crc(kBond));
  EXPECT_EQ(t.length, 49152u);
  EXPECT_TRUE(buffer_holds(b));

  // And a failed read of such a member is reported like any other.
  t = intake("bad.zip", {zip_member("game.bin", b, 12)});
  EXPECT_EQ(t.out,
            "Error in zipfile bad.zip\n"
            "The format of this zipfile is not supported, please recompress it\n"
            "Error reading bad.zip ... skipping\n");
  EXPECT_EQ(t.outcome, ArchiveOutcome::kNothingTaken);
}

TEST_F(ZipIntakeTest, OutsideScanRunsAKnownMemberUnderAnyNameIsTakenUnread) {
  const Bytes b = make_image(49152, table_crc(kBond));
  mark_buffer();
  const Taken t = intake("bin.zip", {zip_member("game.bin", b, 12)});
  EXPECT_EQ(t.out, "");
  EXPECT_TRUE(t.taken());
  EXPECT_EQ(t.recorded_crc, table_crc(kBond));
  EXPECT_EQ(t.length, 49152u);
  EXPECT_TRUE(buffer_untouched());
}

TEST_F(ZipIntakeTest, UnknownListedMemberIsExtracted) {
  const Bytes u = make_image(40000, kUnknownCrc);
  for (uint16_t method : {0, 8}) {
    mark_buffer();
    const Taken t = intake("unknown.zip", {zip_member("notes.txt", Bytes(10, 1)),
                                           zip_member("roms/game.SMS", u, method)});
    EXPECT_EQ(t.out, "");
    EXPECT_TRUE(t.taken());
    EXPECT_EQ(t.recorded_crc, 0u);
    EXPECT_EQ(t.length, 40000u);
    EXPECT_TRUE(buffer_holds(u));
  }
}

TEST_F(ZipIntakeTest, EmptyNamedMemberNeverCountsButIsTakenByItsCrc) {
  const Bytes a = make_image(16384, table_crc(kAce));
  const Bytes u = make_image(16384, kUnknownCrc);
  // The empty-named known member and one listed image: counted 1, so not refused; the empty
  // name comes first and is taken by its CRC.
  Taken t = intake("empty-name.zip", {zip_member("", a), zip_member("u.sms", u)});
  EXPECT_EQ(t.out, "");
  EXPECT_TRUE(t.taken());
  EXPECT_EQ(t.recorded_crc, table_crc(kAce));
  EXPECT_EQ(t.length, 16384u);

  // With a lone "." in the list an empty name matches too: it still does not count.
  ctx.config.extension_list = ".";
  t = intake("dot.zip", {zip_member("", a), zip_member("", u), zip_member("u.sms", u)});
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.recorded_crc, table_crc(kAce));
}

TEST_F(ZipIntakeTest, NothingTaken) {
  const std::vector<ZipEntry> entries = {zip_member("readme.txt", Bytes(100, 1)),
                                         zip_member("game.bin", make_image(16384, kUnknownCrc))};
  Taken t = intake("nothing.zip", entries);
  EXPECT_EQ(t.out, kNoRoms + "nothing.zip\n");
  // The size window refuses the archive if it goes on.
  EXPECT_EQ(t.outcome, ArchiveOutcome::kNothingTaken);

  ctx.opts.quiet = true;
  t = intake("nothing.zip", entries);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.outcome, ArchiveOutcome::kNothingTaken);
}

TEST_F(ZipIntakeTest, FailedReadLeavesNothingInTheBuffer) {
  ZipEntry e = zip_member("game.sms", make_image(16384, kUnknownCrc));
  e.uncompressed_size = 16385;  // one byte more than the stream gives
  Taken t = intake("bad.zip", {e});
  EXPECT_EQ(t.out,
            "Error in zipfile bad.zip\n"
            "The zipfile seems to be corrupt, please check it\n"
            "Error reading bad.zip ... skipping\n");
  EXPECT_EQ(t.outcome, ArchiveOutcome::kNothingTaken);
}

TEST_F(ZipIntakeTest, UnreadableArchiveGoesOnAsAPlainFile) {
  write("fake.zip", Bytes(5000, 7));
  const Taken t = intake_existing("fake.zip");
  EXPECT_EQ(t.out,
            "Error in zipfile fake.zip\n"
            "The zipfile seems to be corrupt, please check it\n");
  EXPECT_EQ(t.outcome, ArchiveOutcome::kAsPlainFile);
}

// A member above the size window is handed on by its length, never extracted and never given
// a buffer: the pipeline refuses it by its size.
TEST_F(ZipIntakeTest, MemberAboveTheSizeWindowIsNeverExtracted) {
  ASSERT_TRUE(ctx.buffer.allocate(16384));  // a small buffer that such a member would outgrow
  ZipEntry big = zip_member("big.sms", Bytes(100, 1), 0);
  big.compressed_size = kMaxImageLength + 1;  // claims, with nothing behind them
  big.uncompressed_size = kMaxImageLength + 1;
  big.crc = kUnknownCrc;
  const Taken t = intake("big.zip", {big});
  EXPECT_EQ(t.out, "");
  EXPECT_TRUE(t.taken());
  EXPECT_EQ(t.length, kMaxImageLength + 1);
  EXPECT_EQ(ctx.buffer.capacity(), 16384u);

  // Up to the window's top the member is read, the buffer growing for it.
  const Bytes top = make_image(kMaxImageLength, kUnknownCrc);
  const Taken u = intake("top.zip", {zip_member("top.sms", top)});
  EXPECT_EQ(u.out, "");
  EXPECT_TRUE(u.taken());
  EXPECT_EQ(u.length, kMaxImageLength);
  EXPECT_EQ(ctx.buffer.capacity(), kMaxImageLength);
  EXPECT_EQ(ctx.buffer.size(), kMaxImageLength + ImageBuffer::kSlack);
  EXPECT_TRUE(buffer_holds(top));
}

TEST_F(ZipIntakeTest, ArchiveNamesByTheirEnding) {
  // Only names ending in ".zip", in any letter case, are looked into.
  ZipSpec spec;
  spec.entries = {zip_member("a.sms", make_image(16384, table_crc(kAce))),
                  zip_member("b.sms", make_image(16384, table_crc(kBond)))};
  const Bytes bytes = build_zip(spec);
  for (const char* name : {"GAME.ZIP", "game.Zip", "game.zip.bak", "gamezip"}) {
    write(name, bytes);
    intake_file(ctx, name, static_cast<uint32_t>(bytes.size()));
    const std::string out = printed();
    const bool archive =
        std::string(name).find(".bak") == std::string::npos && std::string(name) != "gamezip";
    EXPECT_EQ(out, archive ? "Multiple ROMS found in " + std::string(name) + " ... skipping\n" : "")
        << name;
  }
}

// ---------------------------------------------------------------------------------------------
// The report of archive errors: two lines on the console, the kind's sentence under the
// archive's name, and one line in "Vexa_ZIP.txt" naming the step, the log opened at the run's
// first archive error and appended to by every later one.

const std::string kCorrupt = "The zipfile seems to be corrupt, please check it";
const std::string kUnsupported =
    "The format of this zipfile is not supported, please recompress it";
const std::string kFilesystem = "Your filesystem seems to be corrupt, please check it";

std::string console_lines(const std::string& archive, const std::string& sentence) {
  return "Error in zipfile " + archive + "\n" + sentence + "\n";
}
std::string log_line(const std::string& archive, const std::string& step) {
  return "Error in zipfile " + archive + ": " + step + "\n";
}

struct ReportCase {
  const char* label;              // the archive's name; "missing.zip" and "pipe.zip" are no files
  std::vector<ZipEntry> entries;  // empty: the bytes below
  Bytes bytes;
  std::string out;              // with %s standing for the archive's name as printed
  std::string log;              // likewise
  const char* shown = nullptr;  // the name as printed, when it differs
};

TEST_F(ZipIntakeTest, ArchiveErrorsAreReportedOnTheConsoleAndInTheLog) {
  ASSERT_EQ(mkfifo("pipe.zip", 0644), 0);  // refused by the open, which never waits for a writer
  ZipEntry past = zip_member("z.txt", Bytes(10, 1), 0);
  past.name_length = 6;  // runs one byte past the directory
  ZipEntry beyond = zip_member("game.sms", make_image(16384, kUnknownCrc), 0);
  beyond.compressed_size = 900000;  // a stored member whose data runs past the file's end
  beyond.uncompressed_size = 900000;
  const std::string corrupt = "Error in zipfile %s\n" + kCorrupt + "\n";
  const std::vector<ReportCase> cases = {
      {"missing.zip",
       {},
       {},
       "Error in zipfile %s\n" + kFilesystem + "\n",
       "Error in zipfile %s: Opening for reading\n"},
      {"pipe.zip",
       {},
       {},
       "Error in zipfile %s\n" + kFilesystem + "\n",
       "Error in zipfile %s: Opening for reading\n"},
      {"empty.zip", {}, {}, corrupt, "Error in zipfile %s: Empty file\n"},
      {"no-entries.zip",
       {},
       test::build_zip(ZipSpec{}),
       "Error in zipfile %s\n" + kUnsupported + "\n",
       "Error in zipfile %s: Cannot span disks\n"},
      // Met by the counting pass and again by the taking pass, which then takes nothing.
      {"bad-entry.zip",
       {past},
       {},
       corrupt + corrupt + kNoRoms + "%s\n",
       "Error in zipfile %s: Invalid filename length in directory\n"
       "Error in zipfile %s: Invalid filename length in directory\n"},
      {"beyond.zip",
       {beyond},
       {},
       corrupt + "Error reading %s ... skipping\n",
       "Error in zipfile %s: Reading compressed data\n"},
      // Control characters in the name are escaped on the console and in the log alike.
      {"esc\x1b.zip", {}, {}, corrupt, "Error in zipfile %s: Empty file\n", "esc\\x1b.zip"},
  };
  std::string expected_log;
  for (const ReportCase& c : cases) {
    const std::string shown = c.shown != nullptr ? c.shown : c.label;
    if (!c.entries.empty()) {
      ZipSpec spec;
      spec.entries = c.entries;
      write(c.label, test::build_zip(spec));
    } else if (std::string(c.label) != "missing.zip" && std::string(c.label) != "pipe.zip") {
      write(c.label, c.bytes);
    }
    const Taken t = intake_existing(c.label);
    EXPECT_EQ(t.out, fill(c.out, shown)) << c.label;
    EXPECT_FALSE(t.taken()) << c.label;
    expected_log += fill(c.log, shown);
    EXPECT_EQ(log(), expected_log) << c.label;
  }
}

TEST_F(ZipIntakeTest, LogIsAppendedToAcrossRuns) {
  {
    std::ofstream f("Vexa_ZIP.txt");
    f << "from an earlier run\n";
  }
  write("empty.zip", {});
  const Taken t = intake_existing("empty.zip");
  EXPECT_EQ(t.out, console_lines("empty.zip", kCorrupt));
  EXPECT_EQ(log(), "from an earlier run\n" + log_line("empty.zip", "Empty file"));
}

// An inflate detail line goes into the log only when the log is open already, before the
// error's own line; it never opens the log. Each archive is taken twice: first with the log
// closed (the log then holds the error's line alone), then with the log open from that first
// report (detail line, then the error's line).
TEST_F(ZipIntakeTest, InflateDetailLineOnlyWhenTheLogIsOpen) {
  const Bytes image = make_image(16384, kUnknownCrc);
  ZipEntry garbage = zip_member("game.sms", image);
  garbage.compressed = Bytes(200, 0xFF);
  ZipEntry one_over = zip_member("game.sms", image);
  one_over.uncompressed_size = 16385;
  const struct {
    const char* label;
    ZipEntry entry;
    std::string detail;
  } cases[] = {
      {"garbage.zip", garbage, "inflate error: -3\n"},
      {"one-over.zip", one_over, "zip size mismatch. 0\n"},
  };
  for (const auto& c : cases) {
    ZipSpec spec;
    spec.entries = {c.entry};
    write(c.label, test::build_zip(spec));
    std::string expected_log;
    for (int pass = 0; pass < 2; ++pass) {
      const Taken t = intake_existing(c.label);
      EXPECT_EQ(t.out,
                console_lines(c.label, kCorrupt) + "Error reading " + c.label + " ... skipping\n")
          << c.label;
      if (pass == 1) expected_log += c.detail;
      expected_log += log_line(c.label, "Inflating compressed data");
      EXPECT_EQ(log(), expected_log) << c.label;
    }
    // The next archive starts with the log closed again.
    close_logs(ctx);
    fs::remove("Vexa_ZIP.txt");
  }
}

}  // namespace
}  // namespace pelmora
