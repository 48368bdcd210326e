// The ZIP reader on archives written in code and read from memory: the end record search, the
// refusals of the directory reader, member records, extraction of stored and deflated members,
// and the error record (kind, step, inflate detail lines) of every failure, inputs that fail
// included. How the records are reported is the archive intake's (zip_intake_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <type_traits>

#include "forge/zip_writer.h"
#include "zip/zip.h"

namespace pelmora {
namespace {

using test::build_zip;
using test::Bytes;
using test::one_member;
using test::ZipEntry;
using test::ZipSpec;

static_assert(!std::is_copy_constructible_v<ZipArchive> && !std::is_copy_assignable_v<ZipArchive>,
              "an archive owns its input and is never copied");

constexpr ZipErrorKind kCorrupt = ZipErrorKind::kCorrupt;
constexpr ZipErrorKind kUnsupported = ZipErrorKind::kUnsupported;
constexpr ZipErrorKind kFilesystem = ZipErrorKind::kFilesystem;
constexpr ZipErrorKind kNone = ZipErrorKind::kNone;

const char* kind_name(ZipErrorKind kind) {
  switch (kind) {
    case ZipErrorKind::kNone:
      return "none";
    case ZipErrorKind::kFilesystem:
      return "filesystem";
    case ZipErrorKind::kCorrupt:
      return "corrupt";
    case ZipErrorKind::kUnsupported:
      return "unsupported";
  }
  return "?";
}

// An error record as one comparable text: "kind: step", and the detail lines behind it.
std::string said(const ZipError& e) {
  if (!e) return "";
  return std::string(kind_name(e.kind)) + ": " + e.step + "\n" + e.details;
}
std::string said(ZipErrorKind kind, const std::string& step, const std::string& details = "") {
  return std::string(kind_name(kind)) + ": " + step + "\n" + details;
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

// A large input that is zeros but for a block of bytes at its end, so that a test can give the
// reader a file of gigabytes without holding it. It notes the lowest offset read in
// `*lowest_read`, which outlives it (the archive, or a refusal, releases the input).
class SparseInput final : public ZipInput {
 public:
  SparseInput(uint64_t length, Bytes tail, uint64_t* lowest_read)
      : length_(length), tail_(std::move(tail)), lowest_read_(lowest_read) {}
  int64_t length() override { return static_cast<int64_t>(length_); }
  int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) override {
    *lowest_read_ = std::min(*lowest_read_, offset);
    if (offset >= length_) return 0;
    n = std::min(n, length_ - offset);
    const uint64_t tail_at = length_ - tail_.size();
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t at = offset + i;
      out[i] = at < tail_at ? 0 : tail_[at - tail_at];
    }
    return static_cast<int64_t>(n);
  }

 private:
  uint64_t length_;
  Bytes tail_;
  uint64_t* lowest_read_;
};

// Bytes in memory that fail where a test says: the length query gives `length_result` when it
// is set, and every read starting in [fault_from, fault_to) gives `fault`.
class FaultyInput final : public ZipInput {
 public:
  explicit FaultyInput(Bytes bytes)
      : bytes_(std::move(bytes)), memory_(bytes_.data(), bytes_.size()) {}
  int64_t length() override { return length_result != 0 ? length_result : memory_.length(); }
  int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) override {
    if (offset >= fault_from && offset < fault_to) return fault;
    return memory_.read_at(offset, out, n);
  }
  int64_t length_result = 0;
  uint64_t fault_from = 0;
  uint64_t fault_to = 0;
  int64_t fault = kInputFailed;

 private:
  Bytes bytes_;
  ZipMemoryInput memory_;
};

// Archives are opened from bytes that the fixture keeps for as long as the test runs.
class ZipReaderTest : public ::testing::Test {
 protected:
  std::unique_ptr<ZipArchive> open(const Bytes& bytes, ZipError& error) {
    const Bytes& kept = kept_.emplace_back(bytes);
    return zip_open(std::make_unique<ZipMemoryInput>(kept.data(), kept.size()), error);
  }

  // Opens `bytes`, expecting a refusal; returns what the reader said.
  std::string open_refused(const Bytes& bytes, const std::string& label) {
    ZipError error;
    std::unique_ptr<ZipArchive> a = open(bytes, error);
    EXPECT_EQ(a, nullptr) << label;
    return said(error);
  }

  // Opens `bytes`, expecting success.
  std::unique_ptr<ZipArchive> open_ok(const Bytes& bytes, const std::string& label) {
    ZipError error;
    std::unique_ptr<ZipArchive> a = open(bytes, error);
    EXPECT_EQ(said(error), "") << label;
    EXPECT_NE(a, nullptr) << label;
    return a;
  }

 private:
  std::deque<Bytes> kept_;
};

// ---------------------------------------------------------------------------------------------
// Opening: every refusal, with its kind (the console sentence) and its step (the log line).

struct OpenCase {
  const char* label;
  Bytes bytes;
  const char* step;
  ZipErrorKind kind;
};

ZipSpec with(ZipSpec spec, void (*tweak)(ZipSpec&)) {
  tweak(spec);
  return spec;
}

TEST_F(ZipReaderTest, RefusedArchivesReportTheirStep) {
  const ZipSpec good = one_member("a.sms", pattern(100), 0);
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
      {"zero-bytes.zip", {}, "Empty file", kCorrupt},
      {"ten-bytes.zip", text_bytes("0123456789"), "Reading ECD (end of central directory)",
       kCorrupt},
      // A signature with no room for the 22 fixed bytes behind it is no end record.
      {"signature-no-room.zip", sig_in_21, "Reading ECD (end of central directory)", kCorrupt},
      {"no-signature.zip", pattern(10000), "Reading ECD (end of central directory)", kCorrupt},
      {"no-entries.zip", build_zip(ZipSpec{}), "Cannot span disks", kUnsupported},
      {"other-disk.zip", build_zip(with(good, [](ZipSpec& s) { s.this_disk = 1; })),
       "Cannot span disks", kUnsupported},
      {"directory-disk.zip", build_zip(with(good, [](ZipSpec& s) { s.directory_disk = 2; })),
       "Cannot span disks", kUnsupported},
      {"counts-differ.zip", build_zip(with(good, [](ZipSpec& s) { s.entries_this_disk = 2; })),
       "Cannot span disks", kUnsupported},
      {"directory-size-zero.zip", build_zip(with(good, [](ZipSpec& s) { s.directory_size = 0; })),
       "Reading central directory", kCorrupt},
      {"directory-larger-than-file.zip",
       build_zip(with(good, [](ZipSpec& s) { s.directory_size = 100000; })),
       "Reading central directory", kCorrupt},
      {"directory-size-4g.zip",
       build_zip(with(good, [](ZipSpec& s) { s.directory_size = 0xFFFFFFFF; })),
       "Reading central directory", kCorrupt},
      {"directory-beyond-end.zip",
       build_zip(with(good, [](ZipSpec& s) { s.directory_offset = 5000; })),
       "Reading central directory", kCorrupt},
      {"directory-offset-4g.zip",
       build_zip(with(good, [](ZipSpec& s) { s.directory_offset = 0xFFFFFFFF; })),
       "Reading central directory", kCorrupt},
      {"directory-overlaps-end-record.zip", overlap, "Reading central directory", kCorrupt},
      // One entry fills at most 46 bytes and three 65,535-byte fields: a directory claimed
      // larger is no directory of its entries, however much of the file it would cover.
      {"directory-larger-than-its-entries.zip",
       build_zip(with(one_member("big.sms", pattern(250000), 0),
                      [](ZipSpec& s) {
                        s.directory_size = 200000;
                        s.directory_offset = 0;
                      })),
       "Reading central directory", kCorrupt},
  };
  for (const OpenCase& c : cases) {
    EXPECT_EQ(open_refused(c.bytes, c.label), said(c.kind, c.step)) << c.label;
  }
}

// The input's own failures, each with the step it stands for: the length query (the stream's
// end, then its size), and a read that fails or cannot be positioned, at the end record, the
// central directory, a local header and a member's data.
struct InputFaultCase {
  const char* label;
  int64_t length_result;  // 0: the real length
  uint64_t fault_from;    // reads starting in [from, to) fail as `fault`
  uint64_t fault_to;
  int64_t fault;
  const char* open_step;  // nullptr: the archive opens, and its first member is read
  const char* read_step;
  std::string details;
};

TEST_F(ZipReaderTest, InputFailuresReportTheirStep) {
  // A stored and a deflated member of 3000 bytes: the archive is longer than the first window
  // of the end record search, so that window's read never starts at a member. The local header
  // lies at 0, the data at 35. With a comment of 2000 bytes the end record lies outside the
  // first window, and the directory (at 3035 and 3086) is read from the input.
  const Bytes data = pattern(3000, 5);
  const Bytes stored = test::zip_of("a.sms", data, 0);
  ZipSpec with_comment = one_member("a.sms", data, 0);
  with_comment.comment = std::string(2000, 'c');
  const Bytes commented = build_zip(with_comment);
  ZipSpec deflated_spec = one_member("a.sms", data, 8);
  deflated_spec.entries[0].compressed = test::deflate_stored_blocks(data);
  const Bytes deflated = build_zip(deflated_spec);
  const uint64_t tail = stored.size() - 1024;
  constexpr int64_t kFail = kInputFailed;
  constexpr int64_t kNoPosition = kInputCannotPosition;

  struct Input {
    const Bytes* bytes;
    InputFaultCase c;
  };
  const std::vector<Input> cases = {
      {&stored, {"end cannot be reached", kNoPosition, 0, 0, 0, "Seeking to end", nullptr, ""}},
      {&stored, {"size cannot be had", kFail, 0, 0, 0, "Get file size", nullptr, ""}},
      {&stored,
       {"end record unreadable", 0, tail, tail + 1, kFail, "Reading ECD (end of central directory)",
        nullptr, ""}},
      {&commented,
       {"directory cannot be reached", 0, 3035, 3036, kNoPosition, "Seeking to central directory",
        nullptr, ""}},
      {&commented,
       {"directory unreadable", 0, 3035, 3036, kFail, "Reading central directory", nullptr, ""}},
      {&stored,
       {"header cannot be reached", 0, 0, 1, kNoPosition, nullptr, "Seeking to header", ""}},
      {&stored, {"header unreadable", 0, 0, 1, kFail, nullptr, "Reading header", ""}},
      {&stored,
       {"stored data cannot be reached", 0, 35, 36, kNoPosition, nullptr,
        "Seeking to compressed data", ""}},
      {&stored,
       {"stored data unreadable", 0, 35, 36, kFail, nullptr, "Reading compressed data", ""}},
      {&deflated,
       {"deflated data cannot be reached", 0, 35, 36, kNoPosition, nullptr,
        "Seeking to compressed data", ""}},
      // A failed read gives inflate nothing, which it tells as any stream that stops.
      {&deflated,
       {"deflated data unreadable", 0, 35, 36, kFail, nullptr, "Inflating compressed data",
        "inflate error: -5\n"}},
  };
  for (const Input& input : cases) {
    const InputFaultCase& c = input.c;
    auto faulty = std::make_unique<FaultyInput>(*input.bytes);
    faulty->length_result = c.length_result;
    faulty->fault_from = c.fault_from;
    faulty->fault_to = c.fault_to;
    faulty->fault = c.fault;
    ZipError error;
    std::unique_ptr<ZipArchive> archive = zip_open(std::move(faulty), error);
    if (c.open_step != nullptr) {
      EXPECT_EQ(archive, nullptr) << c.label;
      const ZipErrorKind kind = c.length_result != 0 ? kFilesystem : kCorrupt;
      EXPECT_EQ(said(error), said(kind, c.open_step)) << c.label;
      continue;
    }
    ASSERT_NE(archive, nullptr) << c.label << ": " << said(error);
    const ZipMember* m = zip_next(*archive, error);
    ASSERT_NE(m, nullptr) << c.label;
    Bytes dest(4000);
    EXPECT_FALSE(zip_read_member(*archive, *m, dest.data(), dest.size(), error)) << c.label;
    EXPECT_EQ(said(error), said(kCorrupt, c.read_step, c.details)) << c.label;
  }
}

TEST_F(ZipReaderTest, EndRecordBehindLongCommentIsFoundInTheThirdWindow) {
  // 3000 comment bytes put the signature more than 2048 bytes before the end: the windows of
  // 1024 and 2048 bytes miss it and the one of 4096 bytes finds it.
  ZipSpec spec = one_member("game.sms", pattern(2000), 0);
  spec.comment = std::string(3000, 'x');
  const Bytes bytes = build_zip(spec);
  ASSERT_GT(bytes.size(), 4096u);
  std::unique_ptr<ZipArchive> a = open_ok(bytes, "comment.zip");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->comment_length, 3000);
  EXPECT_EQ(a->end_record.size(), 22u + 3000u);
  EXPECT_EQ(a->total_entries, 1);
  ZipError error;
  const ZipMember* m = zip_next(*a, error);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "game.sms");
}

TEST_F(ZipReaderTest, LongestCommentAndSignatureInsideIt) {
  // A 65,535-byte comment, the most there can be.
  ZipSpec spec = one_member("game.sms", pattern(300), 0);
  spec.comment = std::string(65535, 'y');
  std::unique_ptr<ZipArchive> a = open_ok(build_zip(spec), "longest.zip");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->end_record.size(), 22u + 65535u);

  // The comment holds the signature 22 bytes before the end: that occurrence, nearest to the
  // end, is taken as the end record, and it says 0 entries.
  spec.comment = std::string(100, 'z') + std::string("PK\5\6") + std::string(18, '\0');
  EXPECT_EQ(open_refused(build_zip(spec), "fake-record.zip"),
            said(kUnsupported, "Cannot span disks"));
  // One byte nearer to the end leaves no room, so the true record is found.
  spec.comment = std::string(100, 'z') + std::string("PK\5\6") + std::string(17, '\0');
  EXPECT_NE(open_ok(build_zip(spec), "no-room.zip"), nullptr);
}

TEST_F(ZipReaderTest, DirectoryAboveTheCeilingIsRefusedBeforeItIsRead) {
  // A 40 MiB input whose end record claims a 33 MiB directory of 65,535 entries: the entries
  // could fill it, the input holds it, but no archive of images needs it. Refused before a
  // byte of it is allocated or read: nothing below the first window is read.
  ZipSpec spec = one_member("a.sms", pattern(100), 0);
  spec.total_entries = 0xFFFF;
  spec.entries_this_disk = 0xFFFF;
  spec.directory_size = 33u << 20;
  spec.directory_offset = 0;
  const Bytes tail = build_zip(spec);
  const uint64_t length = 40u << 20;
  uint64_t lowest_read = UINT64_MAX;
  ZipError error;
  EXPECT_EQ(zip_open(std::make_unique<SparseInput>(length, Bytes(tail.end() - 22, tail.end()),
                                                   &lowest_read),
                     error),
            nullptr);
  EXPECT_EQ(said(error), said(kCorrupt, "Reading central directory"));
  EXPECT_EQ(lowest_read, length - 1024);
}

TEST_F(ZipReaderTest, ArchivePastTwoGibibytesIsReadLikeASmallOne) {
  // 2 GiB and 64 KiB of input, the archive at its end: its local header, data, directory and
  // end record all lie past 2 GiB, where a 32-bit `long` position cannot reach.
  // Its data is a stream of stored blocks, so that inflate reads it in several chunks.
  const Bytes data = pattern(40000, 4);
  ZipSpec spec = one_member("far.sms", data, 8);
  spec.entries[0].compressed = test::deflate_stored_blocks(data);
  const Bytes plain = build_zip(spec);
  const uint64_t length = (uint64_t{2} << 30) + 65536;
  const uint64_t base = length - plain.size();
  spec.entries[0].local_offset = static_cast<uint32_t>(base);
  const uint8_t* offset = plain.data() + plain.size() - 22 + 16;  // the end record's field
  spec.directory_offset = static_cast<uint32_t>(
      base + (offset[0] | offset[1] << 8 | offset[2] << 16 | uint32_t{offset[3]} << 24));
  uint64_t lowest_read = UINT64_MAX;
  ZipError error;
  std::unique_ptr<ZipArchive> archive =
      zip_open(std::make_unique<SparseInput>(length, build_zip(spec), &lowest_read), error);
  ASSERT_NE(archive, nullptr) << said(error);
  EXPECT_EQ(archive->file_length, static_cast<int64_t>(length));
  const ZipMember* m = zip_next(*archive, error);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->local_header_offset, base);
  Bytes dest(data.size());
  ASSERT_TRUE(zip_read_member(*archive, *m, dest.data(), dest.size(), error)) << said(error);
  EXPECT_EQ(dest, data);
  EXPECT_EQ(lowest_read, base);
}

TEST_F(ZipReaderTest, EndRecordFoundInLargeFileWithoutOne) {
  // The search doubles its window up to the whole file: a 300 KiB file with its only
  // signature near the start is still searched to it.
  Bytes bytes = pattern(300 * 1024);
  std::memcpy(&bytes[1000], "PK\5\6", 4);
  std::memset(&bytes[1004], 0, 18);  // 0 entries
  EXPECT_EQ(open_refused(bytes, "deep.zip"), said(kUnsupported, "Cannot span disks"));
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
  std::unique_ptr<ZipArchive> archive = open_ok(bytes, "fields.zip");
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->total_entries, 2);
  EXPECT_EQ(archive->file_length, static_cast<int64_t>(bytes.size()));

  ZipError error;
  const ZipMember* m = zip_next(*archive, error);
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

  m = zip_next(*archive, error);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "second.gg");
  EXPECT_EQ(m->version_needed, 45);
  EXPECT_EQ(m->system_needed, 3);
  EXPECT_EQ(m->crc32, 0x12345678u);
  EXPECT_EQ(m->compressed_size, 77u);
  EXPECT_GT(m->local_header_offset, 0u);

  // The end of the directory, silently, and for good.
  EXPECT_EQ(zip_next(*archive, error), nullptr);
  EXPECT_EQ(zip_next(*archive, error), nullptr);
  EXPECT_EQ(said(error), "");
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
  std::unique_ptr<ZipArchive> archive = open_ok(build_zip(spec), "long-name.zip");
  ASSERT_NE(archive, nullptr);
  ZipError error;
  const ZipMember* m = zip_next(*archive, error);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "first.sms");
  EXPECT_EQ(zip_next(*archive, error), nullptr);
  EXPECT_EQ(said(error), said(kCorrupt, "Invalid filename length in directory"));

  // Exactly fitting is fine.
  spec.entries[1].name_length = 10;
  archive = open_ok(build_zip(spec), "fits.zip");
  ASSERT_NE(archive, nullptr);
  error = ZipError{};
  ASSERT_NE(zip_next(*archive, error), nullptr);
  m = zip_next(*archive, error);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "second.sms");
  EXPECT_EQ(said(error), "");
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
  std::unique_ptr<ZipArchive> archive = open_ok(build_zip(spec), "short-entry.zip");
  ASSERT_NE(archive, nullptr);
  ZipError error;
  ASSERT_NE(zip_next(*archive, error), nullptr);
  EXPECT_EQ(archive->position(), archive->directory.size() - 20);
  EXPECT_EQ(zip_next(*archive, error), nullptr);
  EXPECT_EQ(said(error), said(kCorrupt, "Invalid filename length in directory"));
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
  std::unique_ptr<ZipArchive> archive = open_ok(build_zip(spec), "fields-past.zip");
  ASSERT_NE(archive, nullptr);
  ZipError error;
  const ZipMember* m = zip_next(*archive, error);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name_length, 0);
  EXPECT_EQ(m->name, "");
  m = zip_next(*archive, error);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "last.sms");
  EXPECT_EQ(m->extra_length, 40000);
  EXPECT_EQ(zip_next(*archive, error), nullptr);
  EXPECT_EQ(said(error), "");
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
  std::unique_ptr<ZipArchive> archive = open_ok(build_zip(spec), "counts.zip");
  ASSERT_NE(archive, nullptr);
  ZipError error;
  int n = 0;
  while (zip_next(*archive, error) != nullptr) ++n;
  EXPECT_EQ(n, 3);
  EXPECT_EQ(said(error), "");
  EXPECT_EQ(archive->position(), archive->directory.size());

  // Rewound, the walk begins again with the first entry.
  archive->rewind();
  EXPECT_EQ(archive->position(), 0u);
  const ZipMember* m = zip_next(*archive, error);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "a.sms");
  n = 1;
  while (zip_next(*archive, error) != nullptr) ++n;
  EXPECT_EQ(n, 3);
  EXPECT_EQ(said(error), "");
}

// ---------------------------------------------------------------------------------------------
// Extraction.

struct ReadOutcome {
  bool read = false;
  std::string said;  // the error record, see said()
  Bytes dest;
};

class ZipExtractTest : public ZipReaderTest {
 protected:
  // Opens the archive, reads its first member into a buffer of `room` bytes (the member's
  // uncompressed size when 0) and returns whether it was read, the error record and the buffer.
  ReadOutcome read_first(const std::string& name, const ZipSpec& spec, size_t room = 0) {
    ReadOutcome o;
    std::unique_ptr<ZipArchive> archive = open_ok(build_zip(spec), name);
    if (archive == nullptr) return o;
    ZipError error;
    const ZipMember* m = zip_next(*archive, error);
    if (m == nullptr) {
      ADD_FAILURE() << name << ": no member";
      return o;
    }
    // A canary block behind the room given proves that nothing is written past it.
    const size_t size = room != 0 ? room : m->uncompressed_size;
    o.dest.assign(size + 64, 0xEE);
    o.read = zip_read_member(*archive, *m, o.dest.data(), size, error);
    o.said = said(error);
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
    EXPECT_TRUE(o.read) << method;
    EXPECT_EQ(o.said, "");
    EXPECT_EQ(o.dest, data) << method;
  }
}

TEST_F(ZipExtractTest, StoredMemberOfSizeZeroCountsAsUnreadable) {
  const ReadOutcome o = read_first("empty-member.zip", one_member("a.sms", {}, 0), 16);
  EXPECT_FALSE(o.read);
  EXPECT_EQ(o.said, said(kCorrupt, "Reading compressed data"));
}

// Deflated members that fail to inflate: the step and the detail line, which the
// record always carries (the intake decides whether the log gets it).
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
  for (const InflateCase& c : cases) {
    const ReadOutcome o = read_first(c.label, c.spec, 6000);
    EXPECT_FALSE(o.read) << c.label;
    EXPECT_EQ(o.said, said(kCorrupt, "Inflating compressed data", c.detail)) << c.label;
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
    EXPECT_TRUE(o.read) << stream_length;
    EXPECT_EQ(o.said, "") << stream_length;
    EXPECT_EQ(o.dest, data) << stream_length;
  }
}

struct FormatCase {
  const char* label;
  uint16_t method;
  void (*tweak)(ZipEntry&);
  ZipErrorKind kind;  // kNone: read normally
  const char* step;
};

TEST_F(ZipExtractTest, MethodVersionSystemAndDiskTests) {
  const Bytes data = pattern(3000);
  const std::vector<FormatCase> cases = {
      {"method-12.zip", 12, [](ZipEntry&) {}, kUnsupported, "Compression method unsupported"},
      {"method-9.zip", 9, [](ZipEntry&) {}, kUnsupported, "Compression method unsupported"},
      // The version, system and disk tests concern deflated members only.
      {"stored-version-45.zip", 0, [](ZipEntry& e) { e.version_needed = 45; }, kNone, nullptr},
      {"deflated-version-45.zip", 8, [](ZipEntry& e) { e.version_needed = 45; }, kUnsupported,
       "Version too new"},
      {"deflated-version-21.zip", 8, [](ZipEntry& e) { e.version_needed = 21; }, kUnsupported,
       "Version too new"},
      {"deflated-version-20.zip", 8, [](ZipEntry& e) { e.version_needed = 20; }, kNone, nullptr},
      {"stored-system-3.zip", 0, [](ZipEntry& e) { e.system_needed = 3; }, kNone, nullptr},
      {"deflated-system-3.zip", 8, [](ZipEntry& e) { e.system_needed = 3; }, kUnsupported,
       "OS not supported"},
      {"stored-disk-1.zip", 0, [](ZipEntry& e) { e.disk_start = 1; }, kNone, nullptr},
      {"deflated-disk-1.zip", 8, [](ZipEntry& e) { e.disk_start = 1; }, kUnsupported,
       "Cannot span disks"},
      // The data start comes from the local header's own lengths.
      {"local-extra-longer.zip", 8, [](ZipEntry& e) { e.local_extra = Bytes(300, 7); }, kNone,
       nullptr},
      {"local-name-longer.zip", 0, [](ZipEntry& e) { e.local_name = "a-much-longer-name.sms"; },
       kNone, nullptr},
      {"stored-sizes-differ.zip", 0, [](ZipEntry& e) { e.compressed_size = 2999; }, kCorrupt,
       "Wrong uncompressed size in store compression"},
      {"stored-past-end.zip", 0,
       [](ZipEntry& e) {
         e.compressed_size = 900000;
         e.uncompressed_size = 900000;
       },
       kCorrupt, "Reading compressed data"},
      {"header-past-end.zip", 0, [](ZipEntry& e) { e.local_offset = 100000; }, kCorrupt,
       "Reading header"},
      {"header-at-4g.zip", 8, [](ZipEntry& e) { e.local_offset = 0xFFFFFFFF; }, kCorrupt,
       "Reading header"},
  };
  for (const FormatCase& c : cases) {
    ZipSpec spec = one_member("a.sms", data, c.method);
    c.tweak(spec.entries[0]);
    const ReadOutcome o = read_first(c.label, spec, 1000000);
    EXPECT_EQ(o.read, c.kind == ZipErrorKind::kNone) << c.label;
    if (c.kind == ZipErrorKind::kNone) {
      EXPECT_EQ(o.said, "") << c.label;
      EXPECT_EQ(Bytes(o.dest.begin(), o.dest.begin() + 3000), data) << c.label;
    } else {
      EXPECT_EQ(o.said, said(c.kind, c.step)) << c.label;
    }
  }
}

// The destination's size bounds every write, whatever the member claims.
TEST_F(ZipExtractTest, MemberLargerThanTheDestinationIsNeverWrittenPastIt) {
  const Bytes data = pattern(3000);
  ReadOutcome o = read_first("stored-too-big.zip", one_member("a.sms", data, 0), 2999);
  EXPECT_FALSE(o.read);
  EXPECT_EQ(o.said, said(kCorrupt, "Reading compressed data"));
  o = read_first("deflated-too-big.zip", one_member("a.sms", data, 8), 2999);
  EXPECT_FALSE(o.read);
  EXPECT_EQ(o.said, said(kCorrupt, "Inflating compressed data",
                         "inflate error: compressed size too small\n"));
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
  std::unique_ptr<ZipArchive> archive = open_ok(build_zip(spec), "many.zip");
  ASSERT_NE(archive, nullptr);
  ZipError error;
  int i = 0;
  while (const ZipMember* m = zip_next(*archive, error)) {
    Bytes dest(m->uncompressed_size);
    ASSERT_TRUE(zip_read_member(*archive, *m, dest.data(), dest.size(), error));
    EXPECT_EQ(dest, spec.entries[i].data) << i;
    ++i;
  }
  EXPECT_EQ(i, 5);
  EXPECT_EQ(said(error), "");
}

}  // namespace
}  // namespace pelmora
