// Archives through the binary: damaged and unusual archives with their exact console lines and
// "Vexa_ZIP.txt" contents, archives made by real producers identified like plain files, and
// the intake's refusals, list counting and archive names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "forge/zip_writer.h"
#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

constexpr uint32_t kUnknownCrc = 0x0BADC0DE;

const std::string kCorrupt = "The zipfile seems to be corrupt, please check it\n";
const std::string kUnsupported =
    "The format of this zipfile is not supported, please recompress it\n";
const std::string kTopScan = native("Scanning ./*.sms.sg.sc.mv.sf7.gg") + "\n";

std::string error(const std::string& archive, const std::string& sentence) {
  return "Error in zipfile " + archive + "\n" + sentence;
}
std::string log_line(const std::string& archive, const std::string& step) {
  return "Error in zipfile " + archive + ": " + step + "\n";
}

// The scan listing's long line for an image the table does not know.
std::string long_line(uint32_t crc, const std::string& name, uint32_t length,
                      const std::string& suffix) {
  char tag[32];
  std::snprintf(tag, sizeof tag, " (L-%07u)", length);
  return "\"" + crc_text(crc) + " " + name + tag + suffix + "\",\n";
}

Bytes archive_of(std::vector<ZipEntry> entries, const std::string& comment = "") {
  ZipSpec spec;
  spec.entries = std::move(entries);
  spec.comment = comment;
  return build_zip(spec);
}

// An entry behind the others whose name runs one byte past the directory: the counting pass
// reports it, which opens the archive error log before the taking pass extracts anything.
ZipEntry log_opener() {
  ZipEntry e = zip_member("z.txt", Bytes(10, 1), 0);
  e.name_length = 6;
  return e;
}

// ---------------------------------------------------------------------------------------------
// Damaged and unusual archives in a scan run: console, log and listing.

struct ArchiveCase {
  const char* label;
  Bytes archive;
  std::string console;  // after the top "Scanning" line; "%s" stands for the archive's name
  std::string log;      // "Vexa_ZIP.txt", same placeholder
  std::string listing;  // "SMSScan.txt"
};

std::string fill(std::string text, const std::string& name) {
  for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, name);
  return text;
}

TEST(ZipArchives, DamagedAndUnusualArchivesInAScanRun) {
  const Bytes image = make_image(16384, kUnknownCrc);
  const std::string listed = long_line(kUnknownCrc, "game", 16384, "()");
  const std::string err = "Error in zipfile %s\n" + kCorrupt;
  const std::string err_unsupported = "Error in zipfile %s\n" + kUnsupported;
  const std::string skipping = "Error reading %s ... skipping\n";

  auto with = [&](void (*tweak)(ZipEntry&), std::vector<ZipEntry> more = {}) {
    ZipEntry e = zip_member("game.sms", image);
    tweak(e);
    more.insert(more.begin(), e);
    return archive_of(more);
  };
  Bytes sixteen_k;  // a stream of exactly 16,384 bytes: one stored block of 16,379
  const Bytes odd_image = make_image(16379, kUnknownCrc);
  {
    ZipEntry e = zip_member("game.sms", odd_image);
    e.compressed = deflate_stored_blocks(odd_image);
    sixteen_k = archive_of({e});
  }
  Bytes zero_dir = archive_of({zip_member("game.sms", image)});
  Bytes big_dir = zero_dir;
  {
    // The end record's directory size, at 12 bytes into the record at the end.
    const size_t end = zero_dir.size() - 22;
    std::memset(&zero_dir[end + 12], 0, 4);
    const uint32_t huge = 0x00100000;
    for (int k = 0; k < 4; ++k) big_dir[end + 12 + k] = static_cast<uint8_t>(huge >> (8 * k));
  }

  const std::vector<ArchiveCase> cases = {
      {"zero-bytes", {}, err, log_line("%s", "Empty file"), ""},
      {"ten-bytes", Bytes(10, 'x'), err, log_line("%s", "Reading ECD (end of central directory)"),
       ""},
      {"comment-3000", archive_of({zip_member("game.sms", image)}, std::string(3000, 'c')), "", "",
       listed},
      {"no-entries", archive_of({}), err_unsupported, log_line("%s", "Cannot span disks"), ""},
      {"directory-size-zero", zero_dir, err, log_line("%s", "Reading central directory"), ""},
      {"directory-larger-than-file", big_dir, err, log_line("%s", "Reading central directory"), ""},
      // Reported by the counting pass; the member before it is taken all the same.
      {"name-one-past", archive_of({zip_member("game.sms", image), log_opener()}), err,
       log_line("%s", "Invalid filename length in directory"), listed},
      {"stored-size-zero", archive_of({zip_member("game.sms", {}, 0)}), err + skipping,
       log_line("%s", "Reading compressed data"), ""},
      // The first error of the run: no detail line, as the log was not open yet.
      {"compressed-size-zero", with([](ZipEntry& e) { e.compressed_size = 0; }), err + skipping,
       log_line("%s", "Inflating compressed data"), ""},
      // Behind an earlier error the detail line comes first.
      {"compressed-size-zero-log-open",
       with([](ZipEntry& e) { e.compressed_size = 0; }, {log_opener()}), err + err + skipping,
       log_line("%s", "Invalid filename length in directory") +
           "inflate error: compressed size too small\n" +
           log_line("%s", "Inflating compressed data"),
       ""},
      {"uncompressed-one-short",
       with([](ZipEntry& e) { e.uncompressed_size = 16383; }, {log_opener()}), err + err + skipping,
       log_line("%s", "Invalid filename length in directory") +
           "inflate error: compressed size too small\n" +
           log_line("%s", "Inflating compressed data"),
       ""},
      {"uncompressed-one-over",
       with([](ZipEntry& e) { e.uncompressed_size = 16385; }, {log_opener()}), err + err + skipping,
       log_line("%s", "Invalid filename length in directory") + "zip size mismatch. 0\n" +
           log_line("%s", "Inflating compressed data"),
       ""},
      {"exactly-16384-compressed", sixteen_k, "", "", long_line(kUnknownCrc, "game", 16379, "()")},
      {"method-12", with([](ZipEntry& e) { e.method = 12; }), err_unsupported + skipping,
       log_line("%s", "Compression method unsupported"), ""},
      {"version-45-stored", with([](ZipEntry& e) {
         e.method = 0;
         e.version_needed = 45;
       }),
       "", "", listed},
      {"version-45-deflated", with([](ZipEntry& e) { e.version_needed = 45; }),
       err_unsupported + skipping, log_line("%s", "Version too new"), ""},
      {"local-extra-longer", with([](ZipEntry& e) { e.local_extra = Bytes(500, 0x11); }), "", "",
       listed},
  };
  for (const ArchiveCase& c : cases) {
    Sandbox box;
    box.write_config("");
    const std::string name = "game.zip";  // listed as "game"
    box.write(name, c.archive);
    const RunResult r = box.run({"scan"});
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(after_stats(r), kTopScan + fill(c.console, name)) << c.label;
    EXPECT_EQ(box.read("Vexa_ZIP.txt"), fill(c.log, name)) << c.label;
    EXPECT_EQ(box.exists("Vexa_ZIP.txt"), !c.log.empty()) << c.label;
    EXPECT_EQ(box.read("SMSScan.txt"), c.listing) << c.label;
  }
}

TEST(ZipArchives, LogIsAppendedToAndHoldsEveryArchiveOfTheRun) {
  Sandbox box;
  box.write_config("");
  box.write("Vexa_ZIP.txt", std::string("Error in zipfile old.zip: Empty file\n"));
  box.write("a.zip", Bytes{});
  box.write("b.zip", Bytes(10, 'x'));
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(sorted_lines(after_stats(r)),
            sorted_lines(kTopScan + error("a.zip", kCorrupt) + error("b.zip", kCorrupt)));
  const std::string log = box.read("Vexa_ZIP.txt");
  EXPECT_EQ(log.rfind("Error in zipfile old.zip: Empty file\n", 0), 0u) << log;
  EXPECT_EQ(
      sorted_lines(log),
      sorted_lines("Error in zipfile old.zip: Empty file\n" + log_line("a.zip", "Empty file") +
                   log_line("b.zip", "Reading ECD (end of central directory)")));
}

TEST(ZipArchives, UnwritableLogStillPrintsTheConsoleLines) {
  PELMORA_SKIP_POSIX_ONLY(kRunsAsNobody);
  // A read-only collection, and no home directory to fall back on for user 65534.
  Sandbox box;
  box.write_config("");
  box.write("a.zip", Bytes{});
  box.give_to_nobody();
  fs::permissions(box.collection(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const RunResult r = box.run({"scan"}, "\n", {}, RunAs::kNobody);
  EXPECT_EQ(r.status, 1) << "a log that cannot be written is a failure of the run";
  EXPECT_EQ(after_stats(r), kTopScan + error("a.zip", kCorrupt));
  EXPECT_FALSE(box.exists("Vexa_ZIP.txt"));
}

TEST(ZipArchives, UnwritableLogFallsBackOnTheHomeFolder) {
  PELMORA_SKIP_POSIX_ONLY(kRunsAsNobody);
  // The same read-only collection, and $HOME a folder of user 65534's own: the log goes there.
  Sandbox box;
  box.write_config("");
  box.write("a.zip", Bytes{});
  const fs::path home = box.root() / "home";
  fs::create_directory(home);
  box.give_to_nobody();
  fs::permissions(box.collection(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ScopedEnv home_env("HOME", home.string());
  const RunResult r = box.run({"scan"}, "\n", {}, RunAs::kNobody);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Using default log: " + (home / "Vexa_ZIP.txt").string() + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(box.read((home / "Vexa_ZIP.txt").string()).find("a.zip"), std::string::npos);
  EXPECT_FALSE(box.exists("Vexa_ZIP.txt"));
}

// ---------------------------------------------------------------------------------------------
// Recorded CRCs and the size window.

TEST(ZipArchives, KnownMemberOutsideScanRunsIsNeverExtracted) {
  // Method 12 cannot be read; the recorded CRC identifies the member all the same.
  const Bytes archive = archive_of({zip_member("ace.sms", make_image(32768, table_crc(kAce)), 12)});
  {
    Sandbox box;
    box.write_config("");
    box.write("x.zip", archive);
    const RunResult r = box.run({"rename", "NODB"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(box.exists("Vexa_ZIP.txt"));
    EXPECT_TRUE(box.exists("SMSRen/Ace of Aces (UE) [!].zip")) << box.tree();
    EXPECT_FALSE(box.exists("x.zip"));
  }
  {
    // A scan run extracts it, and meets the unsupported method.
    Sandbox box;
    box.write_config("");
    box.write("x.zip", archive);
    const RunResult r = box.run({"scan"});
    EXPECT_EQ(after_stats(r),
              kTopScan + error("x.zip", kUnsupported) + "Error reading x.zip ... skipping\n");
    EXPECT_EQ(box.read("Vexa_ZIP.txt"), log_line("x.zip", "Compression method unsupported"));
  }
}

TEST(ZipArchives, MemberAboveTheSizeWindowIsRefusedByItsSizeUnread) {
  // The member claims 1,050,625 bytes with nothing behind the claim: reading it would fail.
  ZipEntry big = zip_member("big.sms", Bytes(100, 1), 0);
  big.compressed_size = 1050625;
  big.uncompressed_size = 1050625;
  big.crc = kUnknownCrc;
  Sandbox box;
  box.write_config("");
  box.write("big.zip", archive_of({big}));
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(after_stats(r), kTopScan + "Unrecognized image size in big.zip\n");
  EXPECT_FALSE(box.exists("Vexa_ZIP.txt"));
}

TEST(ZipArchives, NothingTakenAndTheLoneDotList) {
  const Bytes archive = archive_of({zip_member("readme.txt", Bytes(100, 'r'))});
  const std::string none =
      "NO Sega Master System/SG-1000/SC-3000/SF-7000/Microvision ROMS found in x.zip\n";
  {
    Sandbox box;
    box.write_config("");
    box.write("x.zip", archive);
    EXPECT_EQ(after_stats(box.run({"scan"})), kTopScan + none);
    EXPECT_EQ(after_stats(box.run({"scan", "quiet"})), kTopScan);
  }
  {
    // An empty EXT= lets every name through: the text member is taken (and refused by its
    // size). An archive whose only entry cannot be read has nothing to take, and then goes on
    // itself, with a length the size window refuses. Both passes meet the bad entry.
    Sandbox box;
    box.write_config("[SMS]\nEXT=\n");
    box.write("x.zip", archive);
    EXPECT_EQ(after_stats(box.run({"scan"})),
              native("Scanning ./*.") + "\nUnrecognized image size in x.zip\n");
    box.write("x.zip", archive_of({log_opener()}));
    EXPECT_EQ(after_stats(box.run({"scan"})),
              native("Scanning ./*.") + "\n" + error("x.zip", kCorrupt) + error("x.zip", kCorrupt) +
                  none + "Unrecognized image size in x.zip\n");
    EXPECT_EQ(box.read("Vexa_ZIP.txt"),
              log_line("x.zip", "Invalid filename length in directory") +
                  log_line("x.zip", "Invalid filename length in directory"));
  }
}

TEST(ZipArchives, ArchiveUnderAnImageNameThatHoldsNoneIsOneUnknownFile) {
  // The archive is looked into, gives nothing, and goes on under its own name: the size window
  // refuses it. The report lists it once, with its own size (it was listed a second time, as
  // 100,000,000 bytes).
  Sandbox box;
  box.write_config("[SMS]\nEXT=.sms.zip\n");
  const Bytes archive = archive_of({zip_member("readme.txt", Bytes(100, 'r'))});
  box.write("x.zip", archive);
  const RunResult r = box.run({"listd", "--csv", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("NO Sega Master System/SG-1000/SC-3000/SF-7000/Microvision ROMS found in "
                       "x.zip\nUnrecognized image size in x.zip\n"),
            std::string::npos)
      << r.out;
  const std::string text = box.read("out.csv");
  const std::string row = "\r\nunknown,,x.zip,,," + std::to_string(archive.size()) + ",\r\n";
  const size_t at = text.find(row);
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("x.zip", at + row.size()), std::string::npos) << text;
}

// ---------------------------------------------------------------------------------------------
// The intake's refusals, list counting and names.

TEST(ZipIntake, MultiImageArchivesAndEmulatorDistributionsAreRefused) {
  const Bytes ace = make_image(32768, table_crc(kAce));
  const Bytes bond = make_image(32768, table_crc(kBond));
  for (const char* mode : {"scan", "rename"}) {
    Sandbox box;
    box.write_config("");
    box.write("two.zip", archive_of({zip_member("ace.sms", ace), zip_member("bond.sms", bond)}));
    box.write("emu.zip",
              archive_of({zip_member("ace.sms", ace), zip_member("emu.exe", Bytes(900, 2))}));
    const auto before = box.files();
    const RunResult r = box.run({mode, "NODB"});
    const std::string walk = after_stats(r);
    EXPECT_EQ(sorted_lines(walk.substr(0, walk.find("You are missing"))),
              sorted_lines(kTopScan + "Multiple ROMS found in two.zip ... skipping\n" +
                           "I don't rename ROMS inside EMU distros ... skipping emu.zip\n"))
        << mode;
    for (const auto& [path, contents] : before) EXPECT_EQ(box.read(path), contents) << path;
    EXPECT_FALSE(box.exists("SMSScan.txt"));
  }
}

TEST(ZipIntake, ListRunCountsBothImagesOfARefusedArchiveWithoutAMessage) {
  Sandbox box;
  box.write_config("");
  box.write("two.zip", archive_of({zip_member("ace.sms", make_image(32768, table_crc(kAce))),
                                   zip_member("bond.sms", make_image(32768, table_crc(kBond)))}));
  const RunResult r = box.run({"list", "NODB"});
  const std::string walk = after_stats(r);
  EXPECT_EQ(walk.substr(0, walk.find("You are missing")), kTopScan);
  EXPECT_NE(walk.find("You have 2 of 672 known"), std::string::npos) << walk;
  const std::string have = box.read("SMSHave.txt");
  EXPECT_NE(have.find(std::string("\n") + kAce + "\n"), std::string::npos) << have;
  EXPECT_NE(have.find(std::string("\n") + kBond + "\n"), std::string::npos) << have;
  EXPECT_TRUE(box.exists("two.zip"));  // a list run moves nothing
}

TEST(ZipIntake, ArchiveNamesMemberNamesAndEmptyNames) {
  const Bytes image = make_image(16384, kUnknownCrc);
  Sandbox box;
  box.write_config("");
  box.write("GAME.ZIP", archive_of({zip_member("roms/game.sms", image)}));
  box.write("other.Zip", archive_of({zip_member("x/y/Z.GG", image, 0)}));
  box.write("game.zip.bak", archive_of({zip_member("game.sms", image)}));
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(after_stats(r), kTopScan);
  EXPECT_EQ(sorted_lines(box.read("SMSScan.txt")),
            sorted_lines(long_line(kUnknownCrc, "GAME", 16384, "()") +
                         long_line(kUnknownCrc, "other", 16384, "()")));

  // A member without a name never counts, but its recorded CRC still identifies it.
  Sandbox named;
  named.write_config("");
  named.write("x.zip", archive_of({zip_member("", make_image(32768, table_crc(kAce)))}));
  named.run({"rename", "NODB"});
  EXPECT_TRUE(named.exists("SMSRen/Ace of Aces (UE) [!].zip")) << named.tree();
}

// ---------------------------------------------------------------------------------------------
// Archives made by real producers.

// An image that compresses well (so producers deflate it), accepted by the image check.
Bytes compressible_image(uint32_t length, uint32_t crc) {
  Bytes data(length);
  for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>((i / 5) % 17);
  data[0] = 0xC3;
  data[1] = 0xC3;
  std::memcpy(&data[0x7FF0], "TMR SEGA", 8);
  data[0x7FFF] = 0x4C;
  force_crc(data, 512, crc);
  return data;
}

struct Producer {
  const char* label;
  const char* tool;     // the command that must exist
  const char* command;  // run in the folder holding "game.sms"; writes "out.zip"
};

const Producer kProducers[] = {
    {"infozip-deflated", "zip", "zip -q -X out.zip game.sms"},
    {"infozip-stored", "zip", "zip -q -X -0 out.zip game.sms"},
    {"7zip", "7zz", "7zz a -tzip -bso0 -bsp0 out.zip game.sms"},
    {"python-stored", "python3",
     "python3 -c \"import zipfile; z = zipfile.ZipFile('out.zip', 'w', zipfile.ZIP_STORED); "
     "z.write('game.sms'); z.close()\""},
    {"python-deflated", "python3",
     "python3 -c \"import zipfile; z = zipfile.ZipFile('out.zip', 'w', zipfile.ZIP_DEFLATED); "
     "z.write('game.sms'); z.close()\""},
    // Data descriptors: the local header's CRC and sizes are 0.
    {"jar", "jar", "jar cfM out.zip game.sms"},
};

bool have_tool(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the producer on `image` and gives the archive it wrote (empty when it failed).
Bytes produce(const Sandbox& box, const Producer& p, const Bytes& image) {
  const fs::path dir = box.root() / "producer" / p.label;
  fs::create_directories(dir);
  {
    std::FILE* f = std::fopen((dir / "game.sms").c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
  }
  const std::string command = "cd '" + dir.string() + "' && " + p.command + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::FILE* f = std::fopen((dir / "out.zip").c_str(), "rb");
  if (f == nullptr) return {};
  Bytes out;
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return out;
}

TEST(ZipProducers, ArchivesOfRealProducersAreIdentifiedLikePlainFiles) {
  const uint32_t crc = 0x0BADC0DF;
  int tried = 0;
  for (const Producer& p : kProducers) {
    if (!have_tool(p.tool)) {
      ADD_FAILURE() << p.tool << " is not installed (tools/deps.sh installs it)";
      continue;
    }
    ++tried;
    for (const Bytes& image : {compressible_image(65536, crc), make_image(49152, crc + 1)}) {
      const uint32_t image_crc = crc_of(image);
      // Unknown image, scan run: extracted, and its CRC computed from the extracted bytes is
      // the one the plain file gives.
      Sandbox box;
      box.write_config("");
      const Bytes archive = produce(box, p, image);
      ASSERT_FALSE(archive.empty()) << p.label;
      box.write("Mystery.zip", archive);
      box.write("Plain.sms", image);
      const RunResult r = box.run({"scan"});
      EXPECT_EQ(after_stats(r), kTopScan) << p.label;
      EXPECT_EQ(sorted_lines(box.read("SMSScan.txt")),
                sorted_lines(long_line(image_crc, "Mystery", image.size(), "(UE)") +
                             long_line(image_crc, "Plain", image.size(), "(UE)")))
          << p.label;
      EXPECT_FALSE(box.exists("Vexa_ZIP.txt")) << p.label;
    }
    {
      // Known image, rename run: identified by the recorded CRC and moved under its name.
      Sandbox box;
      box.write_config("");
      box.write("x.zip", produce(box, p, compressible_image(32768, table_crc(kAce))));
      const RunResult r = box.run({"rename", "NODB"});
      EXPECT_TRUE(box.exists("SMSRen/Ace of Aces (UE) [!].zip")) << p.label << "\n" << r.out;
      EXPECT_FALSE(box.exists("Vexa_ZIP.txt")) << p.label;
    }
  }
  EXPECT_EQ(tried, 6);
}

}  // namespace
}  // namespace pelmora::test
