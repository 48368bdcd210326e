// The ZIP reader on archives written in code: the end record search, the refusals of the
// directory reader, member records, extraction of stored and deflated members, and the exact
// console lines and "Vexa_ZIP.txt" contents of every failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ident/table.h"
#include "tests/fixtures/harness.h"
#include "tests/fixtures/zip_writer.h"
#include "zip/zip.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::build_zip;
using test::Bytes;
using test::ZipEntry;
using test::ZipSpec;

const std::string kCorrupt = "The zipfile seems to be corrupt, please check it";
const std::string kUnsupported =
    "The format of this zipfile is not supported, please recompress it";
const std::string kFilesystem = "Your filesystem seems to be corrupt, please check it";

std::string console(const std::string& archive, const std::string& sentence) {
  return "Error in zipfile " + archive + "\n" + sentence + "\n";
}
std::string log_line(const std::string& archive, const std::string& step) {
  return "Error in zipfile " + archive + ": " + step + "\n";
}

Bytes text_bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Bytes that compress well, so deflated members are much shorter than their data.
Bytes pattern(size_t n, uint8_t seed = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i / 7 + seed) % 23);
  return b;
}

// A scratch directory that is the current directory and the run's start directory, so that
// archives are named by bare names, as the walk names them, and the log lands beside them.
class ZipReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.start_dir = dir_.string();
    ctx.config.extension_list = kDefaultExtensionList;
    fill_builtin_table(ctx.table);
  }
  void TearDown() override { close_logs(ctx); }

  void write(const std::string& name, const Bytes& data) {
    std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  // The archive error log as it stands on disk (the log is flushed first, left open).
  std::string log() {
    if (ctx.zip_log.stream != nullptr) std::fflush(ctx.zip_log.stream);
    std::ifstream f(dir_ / "Vexa_ZIP.txt", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool log_exists() const { return fs::exists(dir_ / "Vexa_ZIP.txt"); }

  // Opens `name`, expecting a refusal; returns what was printed.
  std::string open_refused(const std::string& name) {
    ::testing::internal::CaptureStdout();
    std::unique_ptr<ZipArchive> a = zip_open(ctx, name);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(a, nullptr) << name;
    return out;
  }

  // Opens `name`, expecting success.
  std::unique_ptr<ZipArchive> open_ok(const std::string& name) {
    ::testing::internal::CaptureStdout();
    std::unique_ptr<ZipArchive> a = zip_open(ctx, name);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << name;
    EXPECT_NE(a, nullptr) << name;
    return a;
  }

  RunContext ctx;

 private:
  test::ScratchDir scratch_{"pelmora-zip", test::ScratchDir::kEnter};
  const fs::path& dir_ = scratch_.path();
};

ZipSpec one_member(const std::string& name, const Bytes& data, uint16_t method = 0) {
  ZipSpec spec;
  ZipEntry e;
  e.name = name;
  e.data = data;
  e.method = method;
  spec.entries.push_back(e);
  return spec;
}

// ---------------------------------------------------------------------------------------------
// Opening: every refusal, with its console sentence and its log line.

struct OpenCase {
  const char* label;
  Bytes bytes;
  const char* step;
  const std::string* sentence;
};

ZipSpec with(ZipSpec spec, void (*tweak)(ZipSpec&)) {
  tweak(spec);
  return spec;
}

TEST_F(ZipReaderTest, RefusedArchivesReportTheirStep) {
  const ZipSpec good = one_member("a.sms", pattern(100));
  // A directory said to be the whole file, end record and comment included: with the end
  // record's copy it would take more than the file holds.
  Bytes overlap = build_zip(with(good, [](ZipSpec& s) { s.comment = std::string(200, 'c'); }));
  {
    // Point the directory at the whole file.
    const size_t end = overlap.size() - 22 - 200;
    const uint32_t size = static_cast<uint32_t>(overlap.size());
    for (int k = 0; k < 4; ++k) overlap[end + 12 + k] = static_cast<uint8_t>(size >> (8 * k));
    for (int k = 0; k < 4; ++k) overlap[end + 16 + k] = 0;
  }
  Bytes sig_in_21(21, 0);
  std::memcpy(sig_in_21.data(), "PK\5\6", 4);

  const std::vector<OpenCase> cases = {
      {"zero-bytes.zip", {}, "Empty file", &kCorrupt},
      {"ten-bytes.zip", text_bytes("0123456789"), "Reading ECD (end of central directory)",
       &kCorrupt},
      // A signature with no room for the 22 fixed bytes behind it is no end record.
      {"signature-no-room.zip", sig_in_21, "Reading ECD (end of central directory)", &kCorrupt},
      {"no-signature.zip", pattern(10000), "Reading ECD (end of central directory)", &kCorrupt},
      {"no-entries.zip", build_zip(ZipSpec{}), "Cannot span disks", &kUnsupported},
      {"other-disk.zip", build_zip(with(good, [](ZipSpec& s) { s.this_disk = 1; })),
       "Cannot span disks", &kUnsupported},
      {"directory-disk.zip", build_zip(with(good, [](ZipSpec& s) { s.directory_disk = 2; })),
       "Cannot span disks", &kUnsupported},
      {"counts-differ.zip", build_zip(with(good, [](ZipSpec& s) { s.entries_this_disk = 2; })),
       "Cannot span disks", &kUnsupported},
      {"directory-size-zero.zip", build_zip(with(good, [](ZipSpec& s) { s.directory_size = 0; })),
       "Reading central directory", &kCorrupt},
      {"directory-larger-than-file.zip",
       build_zip(with(good, [](ZipSpec& s) { s.directory_size = 100000; })),
       "Reading central directory", &kCorrupt},
      {"directory-size-4g.zip",
       build_zip(with(good, [](ZipSpec& s) { s.directory_size = 0xFFFFFFFF; })),
       "Reading central directory", &kCorrupt},
      {"directory-beyond-end.zip",
       build_zip(with(good, [](ZipSpec& s) { s.directory_offset = 5000; })),
       "Reading central directory", &kCorrupt},
      {"directory-offset-4g.zip",
       build_zip(with(good, [](ZipSpec& s) { s.directory_offset = 0xFFFFFFFF; })),
       "Reading central directory", &kCorrupt},
      {"directory-overlaps-end-record.zip", overlap, "Reading central directory", &kCorrupt},
      // One entry fills at most 46 bytes and three 65,535-byte fields: a directory claimed
      // larger is no directory of its entries, however much of the file it would cover.
      {"directory-larger-than-its-entries.zip",
       build_zip(with(one_member("big.sms", pattern(250000)),
                      [](ZipSpec& s) {
                        s.directory_size = 200000;
                        s.directory_offset = 0;
                      })),
       "Reading central directory", &kCorrupt},
  };
  std::string expected_log;
  for (const OpenCase& c : cases) {
    write(c.label, c.bytes);
    EXPECT_EQ(open_refused(c.label), console(c.label, *c.sentence)) << c.label;
    expected_log += log_line(c.label, c.step);
  }
  EXPECT_EQ(open_refused("missing.zip"), console("missing.zip", kFilesystem));
  expected_log += log_line("missing.zip", "Opening for reading");
  // One log for the run, opened at the first error and appended to by every later one.
  EXPECT_EQ(log(), expected_log);
}

TEST_F(ZipReaderTest, LogIsAppendedToAcrossRuns) {
  {
    std::ofstream f("Vexa_ZIP.txt");
    f << "from an earlier run\n";
  }
  write("empty.zip", {});
  open_refused("empty.zip");
  EXPECT_EQ(log(), "from an earlier run\n" + log_line("empty.zip", "Empty file"));
}

TEST_F(ZipReaderTest, EndRecordBehindLongCommentIsFoundInTheThirdWindow) {
  // 3000 comment bytes put the signature more than 2048 bytes before the end: the windows of
  // 1024 and 2048 bytes miss it and the one of 4096 bytes finds it.
  ZipSpec spec = one_member("game.sms", pattern(2000));
  spec.comment = std::string(3000, 'x');
  const Bytes bytes = build_zip(spec);
  ASSERT_GT(bytes.size(), 4096u);
  write("comment.zip", bytes);
  std::unique_ptr<ZipArchive> a = open_ok("comment.zip");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->comment_length, 3000);
  EXPECT_EQ(a->end_record.size(), 22u + 3000u);
  EXPECT_EQ(a->total_entries, 1);
  const ZipMember* m = zip_next(ctx, *a);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "game.sms");
}

TEST_F(ZipReaderTest, LongestCommentAndSignatureInsideIt) {
  // A 65,535-byte comment, the most there can be.
  ZipSpec spec = one_member("game.sms", pattern(300));
  spec.comment = std::string(65535, 'y');
  write("longest.zip", build_zip(spec));
  std::unique_ptr<ZipArchive> a = open_ok("longest.zip");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->end_record.size(), 22u + 65535u);

  // The comment holds the signature 22 bytes before the end: that occurrence, nearest to the
  // end, is taken as the end record, and it says 0 entries.
  spec.comment = std::string(100, 'z') + std::string("PK\5\6") + std::string(18, '\0');
  write("fake-record.zip", build_zip(spec));
  EXPECT_EQ(open_refused("fake-record.zip"), console("fake-record.zip", kUnsupported));
  // One byte nearer to the end leaves no room, so the true record is found.
  spec.comment = std::string(100, 'z') + std::string("PK\5\6") + std::string(17, '\0');
  write("no-room.zip", build_zip(spec));
  EXPECT_NE(open_ok("no-room.zip"), nullptr);
  EXPECT_EQ(log(), log_line("fake-record.zip", "Cannot span disks"));
}

TEST_F(ZipReaderTest, DirectoryAboveTheCeilingIsRefusedBeforeItIsRead) {
  // A sparse 40 MiB file whose end record claims a 33 MiB directory of 65,535 entries: the
  // entries could fill it, the file holds it, but no archive of images needs it. Refused
  // before a byte of it is allocated or read.
  ZipSpec spec = one_member("a.sms", pattern(100));
  spec.total_entries = 0xFFFF;
  spec.entries_this_disk = 0xFFFF;
  spec.directory_size = 33u << 20;
  spec.directory_offset = 0;
  const Bytes tail = build_zip(spec);
  const Bytes end_record(tail.end() - 22, tail.end());
  write("ceiling.zip", Bytes{});
  fs::resize_file("ceiling.zip", (40u << 20) - 22);
  {
    std::ofstream f("ceiling.zip", std::ios::binary | std::ios::app);
    f.write(reinterpret_cast<const char*>(end_record.data()), 22);
  }
  EXPECT_EQ(open_refused("ceiling.zip"), console("ceiling.zip", kCorrupt));
  EXPECT_EQ(log(), log_line("ceiling.zip", "Reading central directory"));
}

TEST_F(ZipReaderTest, EndRecordFoundInLargeFileWithoutOne) {
  // The search doubles its window up to the whole file: a 300 KiB file with its only
  // signature near the start is still searched to it.
  Bytes bytes = pattern(300 * 1024);
  std::memcpy(&bytes[1000], "PK\5\6", 4);
  std::memset(&bytes[1004], 0, 18);  // 0 entries
  write("deep.zip", bytes);
  EXPECT_EQ(open_refused("deep.zip"), console("deep.zip", kUnsupported));
  EXPECT_EQ(log(), log_line("deep.zip", "Cannot span disks"));
}

// ---------------------------------------------------------------------------------------------
// Member records.

TEST_F(ZipReaderTest, MemberRecordsAreDecodedFieldByField) {
  ZipSpec spec;
  ZipEntry a;
  a.name = "roms/first.sms";
  a.data = pattern(1234);
  a.method = 8;
  a.version_needed = 20;
  a.flags = 0x0002;
  a.central_extra = text_bytes("EXTRA");
  a.central_comment = text_bytes("comment");
  ZipEntry b;
  b.name = "second.gg";
  b.data = pattern(77, 3);
  b.version_needed = 45;
  b.system_needed = 3;
  b.disk_start = 0;
  b.crc = 0x12345678;
  spec.entries = {a, b};
  const Bytes bytes = build_zip(spec);
  write("fields.zip", bytes);
  std::unique_ptr<ZipArchive> archive = open_ok("fields.zip");
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->total_entries, 2);
  EXPECT_EQ(archive->file_length, static_cast<int64_t>(bytes.size()));

  const ZipMember* m = zip_next(ctx, *archive);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->signature, 0x02014b50u);
  EXPECT_EQ(m->version_made_by, 20);
  EXPECT_EQ(m->host_system, 3);
  EXPECT_EQ(m->version_needed, 20);
  EXPECT_EQ(m->system_needed, 0);
  EXPECT_EQ(m->flags, 2);
  EXPECT_EQ(m->method, 8);
  EXPECT_EQ(m->mod_date, 0x21);
  EXPECT_EQ(m->crc32, test::crc_of(a.data));
  EXPECT_EQ(m->compressed_size, test::deflate_raw(a.data).size());
  EXPECT_EQ(m->uncompressed_size, 1234u);
  EXPECT_EQ(m->name_length, 14);
  EXPECT_EQ(m->extra_length, 5);
  EXPECT_EQ(m->comment_length, 7);
  EXPECT_EQ(m->local_header_offset, 0u);
  EXPECT_EQ(m->name, "roms/first.sms");

  m = zip_next(ctx, *archive);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "second.gg");
  EXPECT_EQ(m->version_needed, 45);
  EXPECT_EQ(m->system_needed, 3);
  EXPECT_EQ(m->crc32, 0x12345678u);
  EXPECT_EQ(m->compressed_size, 77u);
  EXPECT_GT(m->local_header_offset, 0u);

  // The end of the directory, silently, and for good.
  EXPECT_EQ(zip_next(ctx, *archive), nullptr);
  EXPECT_EQ(zip_next(ctx, *archive), nullptr);
  EXPECT_FALSE(log_exists());
}

TEST_F(ZipReaderTest, NameRunningOneBytePastTheDirectory) {
  ZipSpec spec;
  ZipEntry a;
  a.name = "first.sms";
  a.data = pattern(100);
  ZipEntry b;
  b.name = "second.sms";
  b.data = pattern(100);
  b.name_length = 11;  // one more than the bytes there, which end the directory
  spec.entries = {a, b};
  write("long-name.zip", build_zip(spec));
  std::unique_ptr<ZipArchive> archive = open_ok("long-name.zip");
  ASSERT_NE(archive, nullptr);
  const ZipMember* m = zip_next(ctx, *archive);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "first.sms");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(zip_next(ctx, *archive), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), console("long-name.zip", kCorrupt));
  EXPECT_EQ(log(), log_line("long-name.zip", "Invalid filename length in directory"));

  // Exactly fitting is fine.
  spec.entries[1].name_length = 10;
  write("fits.zip", build_zip(spec));
  archive = open_ok("fits.zip");
  ASSERT_NE(archive, nullptr);
  ASSERT_NE(zip_next(ctx, *archive), nullptr);
  m = zip_next(ctx, *archive);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "second.sms");
}

// The fixed 46 bytes of an entry are tested against the directory before any of them is read
// (the name length among them lies at offset 28): a directory ending 20 bytes into an entry
// is refused for that entry, and nothing past the directory's buffer is touched.
TEST_F(ZipReaderTest, FixedPartPastDirectoryEndIsRefusedBeforeItIsRead) {
  ZipSpec spec;
  ZipEntry a;
  a.name = "first.sms";
  a.data = pattern(100);
  // 20 bytes of extra field that the entry does not declare: the next entry starts there and
  // its fixed part runs past the directory.
  a.central_extra = Bytes(20, 0xAA);
  a.extra_length = 0;
  spec.entries = {a};
  write("short-entry.zip", build_zip(spec));
  std::unique_ptr<ZipArchive> archive = open_ok("short-entry.zip");
  ASSERT_NE(archive, nullptr);
  ASSERT_NE(zip_next(ctx, *archive), nullptr);
  EXPECT_EQ(archive->cursor, archive->directory.size() - 20);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(zip_next(ctx, *archive), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), console("short-entry.zip", kCorrupt));
  EXPECT_EQ(log(), log_line("short-entry.zip", "Invalid filename length in directory"));
}

TEST_F(ZipReaderTest, EmptyNameAndTrailingFieldsPastTheEnd) {
  ZipSpec spec;
  ZipEntry a;
  a.name = "";
  a.data = pattern(50);
  ZipEntry b;
  b.name = "last.sms";
  b.data = pattern(60);
  b.extra_length = 40000;  // runs far past the directory: still handed out, then the end
  b.comment_length = 40000;
  spec.entries = {a, b};
  write("fields-past.zip", build_zip(spec));
  std::unique_ptr<ZipArchive> archive = open_ok("fields-past.zip");
  ASSERT_NE(archive, nullptr);
  const ZipMember* m = zip_next(ctx, *archive);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name_length, 0);
  EXPECT_EQ(m->name, "");
  m = zip_next(ctx, *archive);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "last.sms");
  EXPECT_EQ(m->extra_length, 40000);
  EXPECT_EQ(zip_next(ctx, *archive), nullptr);
  EXPECT_FALSE(log_exists());
}

TEST_F(ZipReaderTest, EntryCountsDoNotBoundTheWalk) {
  // The end record says 1 entry on both counts; the directory holds 3. All three come out.
  ZipSpec spec;
  for (const char* n : {"a.sms", "b.sms", "c.sms"}) {
    ZipEntry e;
    e.name = n;
    e.data = pattern(10);
    spec.entries.push_back(e);
  }
  spec.entries_this_disk = 1;
  spec.total_entries = 1;
  write("counts.zip", build_zip(spec));
  std::unique_ptr<ZipArchive> archive = open_ok("counts.zip");
  ASSERT_NE(archive, nullptr);
  int n = 0;
  while (zip_next(ctx, *archive) != nullptr) ++n;
  EXPECT_EQ(n, 3);
}

// ---------------------------------------------------------------------------------------------
// Extraction.

struct ReadOutcome {
  int result = 1;
  std::string out;
  Bytes dest;
};

class ZipExtractTest : public ZipReaderTest {
 protected:
  // Writes the archive, opens it, reads its first member into a buffer of `room` bytes (the
  // member's uncompressed size when 0) and returns the result, the console and the buffer.
  ReadOutcome read_first(const std::string& name, const ZipSpec& spec, size_t room = 0) {
    write(name, build_zip(spec));
    ReadOutcome o;
    std::unique_ptr<ZipArchive> archive = open_ok(name);
    if (archive == nullptr) return o;
    const ZipMember* m = zip_next(ctx, *archive);
    if (m == nullptr) {
      ADD_FAILURE() << name << ": no member";
      return o;
    }
    // A canary block behind the room given proves that nothing is written past it.
    const size_t size = room != 0 ? room : m->uncompressed_size;
    o.dest.assign(size + 64, 0xEE);
    ::testing::internal::CaptureStdout();
    o.result = zip_read_member(ctx, *archive, *m, o.dest.data(), size);
    o.out = ::testing::internal::GetCapturedStdout();
    for (size_t i = size; i < o.dest.size(); ++i) {
      if (o.dest[i] != 0xEE) {
        ADD_FAILURE() << name << ": written past the destination at " << i;
        break;
      }
    }
    o.dest.resize(size);
    return o;
  }
};

TEST_F(ZipExtractTest, StoredAndDeflatedMembersComeOutWhole) {
  const Bytes data = pattern(40000);
  for (uint16_t method : {0, 8}) {
    const ReadOutcome o = read_first("whole.zip", one_member("a.sms", data, method));
    EXPECT_EQ(o.result, kZipOk) << method;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.dest, data) << method;
  }
  EXPECT_FALSE(log_exists());
}

TEST_F(ZipExtractTest, StoredMemberOfSizeZeroCountsAsUnreadable) {
  const ReadOutcome o = read_first("empty-member.zip", one_member("a.sms", {}), 16);
  EXPECT_EQ(o.result, kZipReadError);
  EXPECT_EQ(o.out, console("empty-member.zip", kCorrupt));
  EXPECT_EQ(log(), log_line("empty-member.zip", "Reading compressed data"));
}

// Deflated members that fail to inflate: the result, the detail line, and the rule that a
// detail line is written only when the log is already open. Each case is read twice: first
// with the log closed (the log then holds the report line alone), then again with the log
// open from that first report (detail line, then report line).
struct InflateCase {
  const char* label;
  ZipSpec spec;
  std::string detail;
};

TEST_F(ZipExtractTest, InflateFailuresAndTheirDetailLines) {
  const Bytes data = pattern(5000);
  const Bytes deflated = test::deflate_raw(data);
  auto deflated_member = [&](void (*tweak)(ZipEntry&)) {
    ZipSpec spec = one_member("a.sms", data, 8);
    tweak(spec.entries[0]);
    return spec;
  };
  ZipSpec truncated = one_member("a.sms", data, 8);
  truncated.entries[0].compressed = Bytes(deflated.begin(), deflated.end() - 10);
  ZipSpec garbage = one_member("a.sms", data, 8);
  garbage.entries[0].compressed = Bytes(200, 0xFF);
  // The stream ends inside the first 16,384-byte chunk, 100 compressed bytes before the end.
  ZipSpec early_end = one_member("a.sms", data, 8);
  {
    Bytes c = deflated;
    c.resize(16384 + 100, 0x55);
    early_end.entries[0].compressed = c;
  }

  const std::vector<InflateCase> cases = {
      {"compressed-size-zero.zip", deflated_member([](ZipEntry& e) { e.compressed_size = 0; }),
       "inflate error: compressed size too small\n"},
      // 1 byte too small: the output is full before the stream ends.
      {"uncompressed-one-short.zip",
       deflated_member([](ZipEntry& e) { e.uncompressed_size = 4999; }),
       "inflate error: compressed size too small\n"},
      // 1 byte too large: the stream ends with room left and every byte read.
      {"uncompressed-one-over.zip",
       deflated_member([](ZipEntry& e) { e.uncompressed_size = 5001; }), "zip size mismatch. 0\n"},
      {"truncated.zip", truncated, "inflate error: compressed size too small\n"},
      {"garbage.zip", garbage, "inflate error: -3\n"},
      {"early-end.zip", early_end, "zip size mismatch. 100\n"},
  };
  std::string expected_log;
  for (const InflateCase& c : cases) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool log_open = ctx.zip_log.stream != nullptr;
      const ReadOutcome o = read_first(c.label, c.spec, 6000);
      EXPECT_EQ(o.result, kZipCorrupt) << c.label;
      EXPECT_EQ(o.out, console(c.label, kCorrupt)) << c.label;
      if (log_open) expected_log += c.detail;
      expected_log += log_line(c.label, "Inflating compressed data");
      EXPECT_EQ(log(), expected_log) << c.label;
    }
    // Start the next case with the log closed again.
    close_logs(ctx);
    fs::remove("Vexa_ZIP.txt");
    expected_log.clear();
  }
}

TEST_F(ZipExtractTest, ExactlyOneFullInputChunk) {
  // A stream of exactly 16,384 bytes (one stored block of 16,379 bytes) is read in one chunk
  // and handed to inflate with the spare byte behind it; one byte more takes two chunks.
  for (size_t stream_length : {16384u, 16385u, 16383u, 32768u}) {
    const Bytes data = pattern(stream_length - 5, 9);
    ZipSpec spec = one_member("a.sms", data, 8);
    spec.entries[0].compressed = test::deflate_stored_blocks(data);
    ASSERT_EQ(spec.entries[0].compressed->size(), stream_length);
    const ReadOutcome o = read_first("chunk.zip", spec);
    EXPECT_EQ(o.result, kZipOk) << stream_length;
    EXPECT_EQ(o.dest, data) << stream_length;
  }
  EXPECT_FALSE(log_exists());
}

struct FormatCase {
  const char* label;
  uint16_t method;
  void (*tweak)(ZipEntry&);
  int result;
  const char* step;  // nullptr: read normally
};

TEST_F(ZipExtractTest, MethodVersionSystemAndDiskTests) {
  const Bytes data = pattern(3000);
  const std::vector<FormatCase> cases = {
      {"method-12.zip", 12, [](ZipEntry&) {}, kZipUnsupported, "Compression method unsupported"},
      {"method-9.zip", 9, [](ZipEntry&) {}, kZipUnsupported, "Compression method unsupported"},
      // The version, system and disk tests concern deflated members only.
      {"stored-version-45.zip", 0, [](ZipEntry& e) { e.version_needed = 45; }, kZipOk, nullptr},
      {"deflated-version-45.zip", 8, [](ZipEntry& e) { e.version_needed = 45; }, kZipUnsupported,
       "Version too new"},
      {"deflated-version-21.zip", 8, [](ZipEntry& e) { e.version_needed = 21; }, kZipUnsupported,
       "Version too new"},
      {"deflated-version-20.zip", 8, [](ZipEntry& e) { e.version_needed = 20; }, kZipOk, nullptr},
      {"stored-system-3.zip", 0, [](ZipEntry& e) { e.system_needed = 3; }, kZipOk, nullptr},
      {"deflated-system-3.zip", 8, [](ZipEntry& e) { e.system_needed = 3; }, kZipUnsupported,
       "OS not supported"},
      {"stored-disk-1.zip", 0, [](ZipEntry& e) { e.disk_start = 1; }, kZipOk, nullptr},
      {"deflated-disk-1.zip", 8, [](ZipEntry& e) { e.disk_start = 1; }, kZipUnsupported,
       "Cannot span disks"},
      // The data start comes from the local header's own lengths.
      {"local-extra-longer.zip", 8, [](ZipEntry& e) { e.local_extra = Bytes(300, 7); }, kZipOk,
       nullptr},
      {"local-name-longer.zip", 0, [](ZipEntry& e) { e.local_name = "a-much-longer-name.sms"; },
       kZipOk, nullptr},
      {"stored-sizes-differ.zip", 0, [](ZipEntry& e) { e.compressed_size = 2999; }, kZipCorrupt,
       "Wrong uncompressed size in store compression"},
      {"stored-past-end.zip", 0,
       [](ZipEntry& e) {
         e.compressed_size = 900000;
         e.uncompressed_size = 900000;
       },
       kZipReadError, "Reading compressed data"},
      {"header-past-end.zip", 0, [](ZipEntry& e) { e.local_offset = 100000; }, kZipReadError,
       "Reading header"},
      {"header-at-4g.zip", 8, [](ZipEntry& e) { e.local_offset = 0xFFFFFFFF; }, kZipReadError,
       "Reading header"},
  };
  std::string expected_log;
  for (const FormatCase& c : cases) {
    ZipSpec spec = one_member("a.sms", data, c.method);
    c.tweak(spec.entries[0]);
    const ReadOutcome o = read_first(c.label, spec, 1000000);
    EXPECT_EQ(o.result, c.result) << c.label;
    if (c.step == nullptr) {
      EXPECT_EQ(o.out, "") << c.label;
      EXPECT_EQ(Bytes(o.dest.begin(), o.dest.begin() + 3000), data) << c.label;
    } else {
      const std::string& sentence = c.result == kZipUnsupported ? kUnsupported : kCorrupt;
      EXPECT_EQ(o.out, console(c.label, sentence)) << c.label;
      expected_log += log_line(c.label, c.step);
    }
  }
  EXPECT_EQ(log(), expected_log);
}

// The destination's size bounds every write, whatever the member claims.
TEST_F(ZipExtractTest, MemberLargerThanTheDestinationIsNeverWrittenPastIt) {
  const Bytes data = pattern(3000);
  ReadOutcome o = read_first("stored-too-big.zip", one_member("a.sms", data, 0), 2999);
  EXPECT_EQ(o.result, kZipReadError);
  EXPECT_EQ(o.out, console("stored-too-big.zip", kCorrupt));
  o = read_first("deflated-too-big.zip", one_member("a.sms", data, 8), 2999);
  EXPECT_EQ(o.result, kZipCorrupt);
  EXPECT_EQ(o.out, console("deflated-too-big.zip", kCorrupt));
  EXPECT_EQ(log(), log_line("stored-too-big.zip", "Reading compressed data") +
                       "inflate error: compressed size too small\n" +
                       log_line("deflated-too-big.zip", "Inflating compressed data"));
}

TEST_F(ZipExtractTest, EveryMemberOfAnArchiveInTurn) {
  ZipSpec spec;
  for (int i = 0; i < 5; ++i) {
    ZipEntry e;
    e.name = "m" + std::to_string(i) + ".sms";
    e.data = pattern(1000 + 517 * i, static_cast<uint8_t>(i));
    e.method = i % 2 == 0 ? 8 : 0;
    spec.entries.push_back(e);
  }
  write("many.zip", build_zip(spec));
  std::unique_ptr<ZipArchive> archive = open_ok("many.zip");
  ASSERT_NE(archive, nullptr);
  int i = 0;
  while (const ZipMember* m = zip_next(ctx, *archive)) {
    Bytes dest(m->uncompressed_size);
    ASSERT_EQ(zip_read_member(ctx, *archive, *m, dest.data(), dest.size()), kZipOk);
    EXPECT_EQ(dest, spec.entries[i].data) << i;
    ++i;
  }
  EXPECT_EQ(i, 5);
}

}  // namespace
}  // namespace pelmora
