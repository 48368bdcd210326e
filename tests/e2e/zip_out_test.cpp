// --zip: plain images written as TorrentZip archives of their own by rename, move and inplace;
// the archive checked against its inputs (the image's bytes, TorrentZip's fixed fields, the
// comment's CRC of the central directory) and read by other tools; journalled as zip lines that
// --undo extracts back byte for byte and --redo zips again; previewed as "Would zip"; and a
// zip that a kill cut between its rename and its removal finished or undone without doubling
// the image.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "forge/zip_writer.h"
#include "journal/journal.h"
#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

std::string as_text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

uint16_t u16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

uint32_t u32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(u16(b, at)) | (static_cast<uint32_t>(u16(b, at + 2)) << 16);
}

// What a one-member archive holds, read from its bytes by the published layout alone.
struct OneMember {
  std::string name;
  std::string data;  // inflated
  uint32_t crc = 0;
  std::string comment;
  uint32_t directory_crc = 0;  // CRC-32 of the central directory's bytes
  std::vector<std::string> faults;
};

OneMember read_one_member(const std::string& zip) {
  OneMember m;
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > zip.size()) {
    m.faults.push_back("no end record");
    return m;
  }
  if (u16(zip, end + 10) != 1) m.faults.push_back("not one member");
  const uint32_t dir_size = u32(zip, end + 12), dir_offset = u32(zip, end + 16);
  m.comment = zip.substr(end + 22, u16(zip, end + 20));
  m.directory_crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(zip.data() + dir_offset), dir_size));
  const size_t c = dir_offset;
  if (u32(zip, c) != 0x02014b50) m.faults.push_back("no central header");
  if (u16(zip, c + 4) != 0) m.faults.push_back("version made by not 0");
  // Central and local headers: version needed 20, flag 2, deflated, 23:32:00 1996-12-24.
  for (const auto& [at, what] : {std::pair<size_t, const char*>{c + 6, "central"},
                                 std::pair<size_t, const char*>{4, "local"}}) {
    if (u16(zip, at) != 20) m.faults.push_back(std::string(what) + " version needed not 20");
    if (u16(zip, at + 2) != 2) m.faults.push_back(std::string(what) + " flag not 2");
    if (u16(zip, at + 4) != 8) m.faults.push_back(std::string(what) + " not deflated");
    if (u16(zip, at + 6) != 0xBC00) m.faults.push_back(std::string(what) + " time");
    if (u16(zip, at + 8) != 0x2198) m.faults.push_back(std::string(what) + " date");
  }
  if (u16(zip, c + 30) != 0 || u16(zip, c + 32) != 0 || u16(zip, 28) != 0) {
    m.faults.push_back("extra field or comment");
  }
  if (u16(zip, c + 36) != 0 || u32(zip, c + 38) != 0) m.faults.push_back("attributes not 0");
  m.crc = u32(zip, c + 16);
  const uint32_t packed = u32(zip, c + 20), size = u32(zip, c + 24);
  m.name = zip.substr(c + 46, u16(zip, c + 28));
  const size_t data = 30 + u16(zip, 26) + u16(zip, 28);
  std::string out(size, '\0');
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
  z.avail_in = packed;
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = size;
  if (inflate(&z, Z_FINISH) != Z_STREAM_END) m.faults.push_back("does not inflate");
  inflateEnd(&z);
  m.data = out;
  return m;
}

std::string hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// The acts of the journal's last run, as "zip a -> b" and "move a -> b", in order.
std::vector<std::string> journalled_acts(const Sandbox& box) {
  Journal j;
  EXPECT_EQ(read_journal(box.read("SMSMoves.txt"), JournalDetail::kRecords, j), JournalRead::kOk);
  std::vector<std::string> acts;
  if (j.runs.empty()) return acts;
  for (const JournalRecord& r : j.runs.back().records) {
    if (r.kind == RecordKind::kMove || r.kind == RecordKind::kZip) {
      acts.push_back(std::string(r.kind == RecordKind::kZip ? "zip " : "move ") +
                     std::string(r.path) + " -> " + std::string(r.to));
    }
  }
  return acts;
}

std::vector<std::string> previewed_acts(const RunResult& r) {
  std::vector<std::string> acts;
  for (const std::string& line : lines_of(r.out)) {
    for (const char* head : {"Would zip \"", "Would move \""}) {
      const std::string h = head;
      if (line.rfind(h, 0) != 0) continue;
      const size_t middle = line.find("\" to \"");
      acts.push_back((h[6] == 'z' ? "zip " : "move ") + line.substr(h.size(), middle - h.size()) +
                     " -> " + line.substr(middle + 6, line.size() - middle - 7));
    }
  }
  return acts;
}

void mixed(Sandbox& box) {
  box.write("ace.SMS", known_image(kAce));
  box.write("ace copy.sms", known_image(kAce, 2));
  box.write("fighter.sms", known_image(kFighter));
  box.write("kidd.zip", build_zip(one_member("kidd.sms", known_image(kKidd))));
  box.write("unknown.sms", make_image(32768, 0x0badf00d));
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  // Where the run puts each plain image: the archive's path -> its member's name.
  std::map<std::string, std::string> archives;
};

std::vector<Case> cases() {
  return {
      {"rename",
       {"rename", "--zip"},
       {{"SMSRen/Ace of Aces (UE) [!].zip", "Ace of Aces (UE) [!].sms"},
        {"SMSDupes/Ace of Aces (UE) [!].zip", "Ace of Aces (UE) [!].sms"},
        {"SMSRen/Action Fighter (UE) [!].zip", "Action Fighter (UE) [!].sms"}}},
      {"move",
       {"move", "--zip"},
       {{"SMSRen/ace.zip", "ace.sms"},
        {"SMSRen/ace copy.zip", "ace copy.sms"},
        {"SMSRen/fighter.zip", "fighter.sms"}}},
      {"inplace",
       {"inplace", "--zip"},
       {{"Ace of Aces (UE) [!].zip", "Ace of Aces (UE) [!].sms"},
        {"SMSDupes/Ace of Aces (UE) [!].zip", "Ace of Aces (UE) [!].sms"},
        {"Action Fighter (UE) [!].zip", "Action Fighter (UE) [!].sms"}}},
  };
}

TEST(ZipOut, PlainImagesBecomeTorrentZipArchivesAndArchivesMoveAsTheyAre) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write_config("");
    mixed(box);
    const RunResult r = box.run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Tree after = tree_of(box);
    std::multiset<std::string> members;
    for (const auto& [path, member] : c.archives) {
      SCOPED_TRACE(path);
      ASSERT_EQ(after.files.count(path), 1u) << describe(after);
      const OneMember m = read_one_member(after.files.at(path));
      EXPECT_TRUE(m.faults.empty()) << testing::PrintToString(m.faults);
      EXPECT_EQ(m.name, member);
      members.insert(m.data);
      EXPECT_EQ(m.crc, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                                                   static_cast<uInt>(m.data.size()))));
      EXPECT_EQ(m.comment, "TORRENTZIPPED-" + hex8(m.directory_crc));
    }
    EXPECT_TRUE(members == (std::multiset<std::string>{as_text(known_image(kAce)),
                                                       as_text(known_image(kAce, 2)),
                                                       as_text(known_image(kFighter))}))
        << "each member is one of the images, byte for byte";
    // No plain image is left beside its archive; the ZIP moved as it was; the unknown stays.
    size_t plain = 0;
    for (const auto& [path, bytes] : after.files) {
      plain +=
          path.size() > 4 && path.compare(path.size() - 4, 4, ".sms") == 0 && path != "unknown.sms";
    }
    EXPECT_EQ(plain, 0u) << describe(after);
    EXPECT_EQ(after.files.count("unknown.sms"), 1u);
    bool archive_moved = false;
    for (const auto& [path, bytes] : after.files) {
      archive_moved |= bytes == as_text(build_zip(one_member("kidd.sms", known_image(kKidd)))) &&
                       path != "kidd.zip";
    }
    EXPECT_TRUE(archive_moved) << "a ZIP is moved as it is:\n" << describe(after);
    EXPECT_EQ(
        std::count_if(after.files.begin(), after.files.end(),
                      [](const auto& f) { return f.first.find(".tmp") != std::string::npos; }),
        0)
        << "no temporary is left";
  }
}

TEST(ZipOut, TheSameImageZippedTwiceGivesTheSameBytesAndOtherToolsReadThem) {
  std::string first;
  for (int round = 0; round < 2; ++round) {
    Sandbox box;
    box.write_config("");
    box.write(round == 0 ? "a.sms" : "other name.SMS", known_image(kAce));
    ASSERT_EQ(box.run({"rename", "--zip"}).status, 0);
    const std::string bytes = box.read("SMSRen/Ace of Aces (UE) [!].zip");
    if (round == 0) {
      first = bytes;
      const std::string path = (box.collection() / "SMSRen" / "Ace of Aces (UE) [!].zip").string();
      const std::string quoted = "'" + path + "'";
      EXPECT_EQ(std::system(("unzip -tqq " + quoted + " >/dev/null").c_str()), 0) << "unzip -t";
      EXPECT_EQ(std::system(("7zz t " + quoted + " >/dev/null").c_str()), 0) << "7zz t";
      const std::string python =
          "python3 -c 'import sys, zipfile, zlib; z = zipfile.ZipFile(sys.argv[1]); "
          "assert z.testzip() is None; (i,) = z.infolist(); "
          "assert i.filename == \"Ace of Aces (UE) [!].sms\"; "
          "assert zlib.crc32(z.read(i)) == i.CRC' " +
          quoted;
      EXPECT_EQ(std::system(python.c_str()), 0) << "Python's zipfile";
    } else {
      EXPECT_TRUE(bytes == first) << "two zips of one image differ";
    }
  }
}

TEST(ZipOut, UndoExtractsByteForByteRedoZipsAgainAndThePreviewIsTheRealRun) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write_config("");
    mixed(box);
    const Tree before = tree_of(box);
    std::vector<std::string> preview_args = c.args;
    preview_args.push_back("--dry-run");
    const RunResult preview = box.run(preview_args);
    ASSERT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(tree_of(box), before) << "a preview changes nothing";
    EXPECT_FALSE(box.exists("SMSMoves.txt"));

    ASSERT_EQ(box.run(c.args).status, 0);
    const std::vector<std::string> acts = journalled_acts(box);
    EXPECT_EQ(previewed_acts(preview), acts) << preview.out;
    EXPECT_EQ(std::count_if(acts.begin(), acts.end(),
                            [](const std::string& a) { return a.rfind("zip ", 0) == 0; }),
              3);
    const Tree after = tree_of(box);

    const RunResult undo = box.run({"--undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(tree_of(box), before) << describe(tree_of(box));
    EXPECT_NE(undo.out.find("Unzipping \""), std::string::npos) << undo.out;

    const RunResult redo = box.run({"--redo"});
    EXPECT_EQ(redo.status, 0) << redo.err;
    EXPECT_EQ(tree_of(box), after) << "the redo writes the same archives:\n"
                                   << describe(tree_of(box));
    ASSERT_EQ(box.run({"--undo"}).status, 0);
    EXPECT_EQ(tree_of(box), before);
  }
}

// The CSV file names each zipped image as its archive's member, a file parked for the second
// pass of an in-place run too.
TEST(ZipOut, TheCsvNamesTheArchiveAndItsMember) {
  Sandbox box;
  box.write_config("");
  // The plain image's archive name is taken by an archive whose own target is the plain file's
  // archive name: the plain file is parked, then zipped in the second pass.
  const std::string ace = kAce, fighter = kFighter;
  box.write(ace + ".sms", known_image(kFighter));
  box.write(fighter + ".zip", build_zip(one_member("a.sms", known_image(kAce))));
  const RunResult r = box.run({"inplace", "--zip", "--csv", "c.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.read(ace + ".zip"), as_text(build_zip(one_member("a.sms", known_image(kAce)))));
  const std::string csv = box.read("c.csv");
  EXPECT_NE(csv.find("have," + fighter + "," + fighter + ".zip," + fighter + ".sms,"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("have," + ace + "," + ace + ".zip,a.sms,"), std::string::npos) << csv;
}

TEST(ZipOut, OnlyWithRenameMoveOrInplace) {
  Sandbox box;
  box.write("a.sms", known_image(kAce));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", "--zip"}, {"scan", "--zip"}, {"--zip", "--dry-run"}, {"--undo", "--zip"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult r = box.run(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("--zip"), std::string::npos) << r.err;
  }
  EXPECT_EQ(box.tree(), "a.sms\n");
}

// A kill between the archive's rename into place and the plain file's removal leaves both: the
// rerun finishes the zip (the image once), and --undo of the killed run gives the plain file
// back alone.
TEST(ZipOut, AZipCutBetweenItsRenameAndItsRemovalIsFinishedOrUndoneNeverDoubled) {
  // The zip cut short is the run's last: into "SMSRen", or of a second copy into "SMSDupes".
  for (const bool copy : {false, true}) {
    for (const bool rerun : {true, false}) {
      SCOPED_TRACE(std::string(copy ? "copy, " : "") + (rerun ? "rerun" : "undo"));
      Sandbox box;
      box.write_config("");
      if (copy) box.write("SMSRen/Ace of Aces (UE) [!].zip", "an archive already there");
      box.write("ace.sms", known_image(kAce));
      const Tree before = tree_of(box);
      ASSERT_EQ(box.run({"rename", "--zip"}).status, 0);
      // What the killed run left: the plain file still there, its zip line and closing line
      // not written.
      box.write("ace.sms", known_image(kAce));
      std::string journal;
      for (const std::string& line : lines_of(box.read("SMSMoves.txt"))) {
        if (line.rfind("zip ", 0) == 0 || line.rfind("end ", 0) == 0) continue;
        journal += line + "\n";
      }
      ASSERT_NE(journal.find("intend zip \"ace.sms\""), std::string::npos) << journal;
      box.write("SMSMoves.txt", journal);
      const std::string archive =
          copy ? "SMSDupes/Ace of Aces (UE) [!].zip" : "SMSRen/Ace of Aces (UE) [!].zip";
      if (rerun) {
        const RunResult r = box.run({"rename", "--zip"});
        EXPECT_EQ(r.status, 0) << r.err;
        const Tree t = tree_of(box);
        EXPECT_EQ(t.files.size(), copy ? 2u : 1u) << describe(t);
        EXPECT_EQ(t.files.count(archive), 1u) << describe(t);
        EXPECT_EQ(t.files.count("ace.sms"), 0u) << describe(t);
      }
      const RunResult undo = box.run({"--undo"});
      EXPECT_EQ(undo.status, 1) << "the undo of a run cut short says so";
      EXPECT_EQ(tree_of(box), before) << describe(tree_of(box));
    }
  }
}

}  // namespace
}  // namespace pelmora::test
