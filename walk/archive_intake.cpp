// The archive path of the file intake: opens an archive for the ZIP reader, counts its
// members, refuses multi-image archives and emulator distributions, and takes at most one
// member, identified by its recorded CRC or extracted into the image buffer; and the one
// reporter of the reader's errors.
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "ident/pipeline.h"
#include "ident/table.h"
#include "platform/fs.h"
#include "run/names.h"
#include "run/output_files.h"
#include "walk/archive_intake.h"
#include "zip/zip.h"

namespace pelmora {
namespace {

constexpr const char* kEmulatorFormat = "I don't rename ROMS inside EMU distros ... skipping %s\n";
constexpr const char* kMultipleFormat = "Multiple ROMS found in %s ... skipping\n";
constexpr const char* kReadErrorFormat = "Error reading %s ... skipping\n";
constexpr const char* kNothingFormat = "NO %s ROMS found in %s\n";
constexpr const char* kMemberCrcFormat = "member CRC %08lx, recorded %08lx";

// Archive errors: two console lines, and one line in "Vexa_ZIP.txt".
constexpr const char* kZipConsoleFormat = "Error in zipfile %s\n%s\n";
constexpr const char* kZipLogFormat = "Error in zipfile %s: %s\n";
constexpr const char* kFilesystemSentence = "Your filesystem seems to be corrupt, please check it";
constexpr const char* kCorruptSentence = "The zipfile seems to be corrupt, please check it";
constexpr const char* kUnsupportedSentence =
    "The format of this zipfile is not supported, please recompress it";
/// The step of an archive that cannot be opened at all.
constexpr const char* kStepOpen = "Opening for reading";

constexpr const char* kProgramExtensions = ".exe";
/// The length handed on for an archive nothing was taken from: the size window refuses it.
constexpr uint32_t kNothingTakenLength = 100000000;

// The reader's input: the archive file, read at 64-bit offsets through the platform.
class FileInput final : public ZipInput {
 public:
  explicit FileInput(platform::ReadHandle handle) : handle_(std::move(handle)) {}
  int64_t length() override { return static_cast<int64_t>(handle_.size()); }
  int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) override {
    const int64_t got = handle_.read_at(offset, out, n);
    return got >= 0 ? got : kInputFailed;
  }

 private:
  platform::ReadHandle handle_;
};

// The console sentence of an archive error of the kind `kind`.
const char* sentence_of(ZipErrorKind kind) {
  switch (kind) {
    case ZipErrorKind::kFilesystem:
      return kFilesystemSentence;
    case ZipErrorKind::kUnsupported:
      return kUnsupportedSentence;
    case ZipErrorKind::kCorrupt:
    case ZipErrorKind::kNone:
      break;
  }
  return kCorruptSentence;
}

// Reports one archive error, the one place that does: "Error in zipfile %s\n%s\n" (the
// kind's sentence) on the console; in "Vexa_ZIP.txt" the error's inflate detail lines, only
// when the log is open already (a detail never opens it), then "Error in zipfile %s: %s\n"
// (the step), the log being opened (appending) at the run's first archive error. An empty
// record (the memory for an archive could not be had) reports nothing.
void report_archive_error(RunContext& ctx, const std::string& name, const ZipError& error) {
  if (!error) return;
  find_damaged(ctx, name, std::string(), sentence_of(error.kind));
  if (ctx.zip_log.stream != nullptr) std::fputs(error.details.c_str(), ctx.zip_log.stream);
  const std::string shown = printable(name);
  std::fprintf(ctx.console.out(), kZipConsoleFormat, shown.c_str(), sentence_of(error.kind));
  std::FILE* log = open_log(ctx, ctx.zip_log);
  if (log == nullptr) return;
  std::fprintf(log, kZipLogFormat, shown.c_str(), error.step);
}

// Opens the archive `name` and reads its directory, unless a reader ahead of the walk did.
// Returns the archive, or nullptr when it cannot be opened or read (reported).
std::unique_ptr<ZipArchive> open_archive(RunContext& ctx, const std::string& name,
                                         ArchiveAhead* ahead) {
  if (ahead != nullptr && ahead->archive != nullptr) return std::move(ahead->archive);
  ZipError error;
  platform::ReadHandle handle;
  int open_error = 0;
  if (!handle.open(name, open_error)) {
    error.kind = ZipErrorKind::kFilesystem;
    error.step = kStepOpen;
    report_archive_error(ctx, name, error);
    return nullptr;
  }
  std::unique_ptr<ZipInput> input(new (std::nothrow) FileInput(std::move(handle)));
  if (input == nullptr) return nullptr;
  std::unique_ptr<ZipArchive> archive = zip_open(std::move(input), error);
  if (archive == nullptr) report_archive_error(ctx, name, error);
  return archive;
}

// What the counting pass learns about an archive.
struct MemberCount {
  int images = 0;            // members whose names match the extension list
  bool program = false;      // some member is a program (not looked for with the gather option)
  uint32_t pending = 0;      // in list runs: recorded CRC of the last image member, 0 for none
  ZipMember pending_member;  // that member (a verify pass checks it before it is counted)
};

// Member names are compared as the NUL-terminated texts they are stored as.
bool name_matches(const char* list, const ZipMember& member) {
  return match_extension_list(list, member.name.c_str());
}

bool extract(RunContext& ctx, ZipArchive& archive, const std::string& name,
             const ZipMember& member);

// Verify: whether `member`, just extracted, is sound: its bytes (whose CRC-32 is `crc`) have
// the CRC the archive records. A member that is not is reported damaged.
bool member_crc_sound(RunContext& ctx, const std::string& name, const ZipMember& member,
                      uint32_t crc) {
  if (crc == member.crc32) return true;
  char reason[64];
  std::snprintf(reason, sizeof reason, kMemberCrcFormat, static_cast<unsigned long>(crc),
                static_cast<unsigned long>(member.crc32));
  report_damaged(ctx, name, reason, member.name.c_str());
  return false;
}

// In list runs: one more copy of the known image whose recorded CRC is `crc`. A verify pass
// counts it only when `member` inflates to that CRC and has the digest of its entry.
void count_recorded(RunContext& ctx, ZipArchive& archive, const std::string& name, uint32_t crc,
                    const ZipMember& member) {
  if (crc == 0) return;
  const int index =
      find_by_crc_value(ctx.table, ctx.config.lookup_mask, crc, member.uncompressed_size);
  if (index < 0) return;
  if (ctx.rules.verifies) {
    if (member.uncompressed_size > kMaxImageLength) return;
    if (!extract(ctx, archive, name, member) ||
        !member_crc_sound(ctx, name, member,
                          image_crc32(ctx.buffer.data(), member.uncompressed_size))) {
      return;
    }
    std::string reason;
    if (!image_sound(ctx, crc, ctx.buffer.data(), member.uncompressed_size, reason)) {
      report_damaged(ctx, name, reason, member.name.c_str());
      return;
    }
  }
  ctx.table.count_copy(index);
  if (ctx.findings.on) {
    FoundFile file;
    file.path = ctx.relative_dir + name;
    file.member = member.name.c_str();
    file.entry = index;
    ctx.findings.images.push_back(std::move(file));
  }
}

// Opens the archive and walks its members once. Returns the open archive, for the taking
// pass, or nullptr when it cannot be opened (reported). A damaged entry ends the walk
// (reported). In list runs every image member but the last is counted here as it passes.
std::unique_ptr<ZipArchive> count_members(RunContext& ctx, const std::string& name,
                                          MemberCount& count, ArchiveAhead* ahead) {
  std::unique_ptr<ZipArchive> archive = open_archive(ctx, name, ahead);
  if (archive == nullptr) return nullptr;
  const char* images = ctx.config.extension_list.c_str();
  ZipError error;
  while (const ZipMember* m = zip_next(*archive, error)) {
    if (m->name_length == 0) continue;
    if (ctx.rules.refuses_program_archives && name_matches(kProgramExtensions, *m)) {
      count.program = true;
    }
    if (name_matches(images, *m)) {
      if (ctx.rules.counts_refused_archives) {
        count_recorded(ctx, *archive, name, count.pending, count.pending_member);
      }
      count.pending = m->crc32;
      count.pending_member = *m;
      ++count.images;
    }
  }
  report_archive_error(ctx, name, error);
  return archive;
}

// Extracts `member` into the image buffer, enlarging it first when the member does not fit.
// Returns false when the buffer cannot be had or the read fails (reported).
bool extract(RunContext& ctx, ZipArchive& archive, const std::string& name,
             const ZipMember& member) {
  const uint64_t size = member.uncompressed_size;
  if (size > ctx.buffer.capacity() && !ctx.buffer.allocate(size)) return false;
  ZipError error;
  if (zip_read_member(archive, member, ctx.buffer.data(), ctx.buffer.size(), error) == kZipOk) {
    return true;
  }
  report_archive_error(ctx, name, error);
  return false;
}

// Takes the first member that has a known recorded CRC or a listed name, walking the members
// of the archive the counting pass opened from the first one again: the directory in memory
// is the one a second open would read, and opening every archive once halves what a list run
// spends per archive. A member a reader ahead of the walk extracted is taken from `ahead`, and
// `member` then receives its bytes. Returns false when none is taken (a damaged entry,
// reported, ends the walk too).
bool take_member(RunContext& ctx, ZipArchive& archive, const std::string& name, uint32_t& length,
                 bool& data_in_buffer, uint32_t& archive_crc, std::string& member, bool& damaged,
                 const ArchiveAhead* ahead, ImageAhead* taken) {
  archive.cursor = 0;
  const char* images = ctx.config.extension_list.c_str();
  ZipError error;
  while (const ZipMember* m = zip_next(archive, error)) {
    const bool known =
        find_by_crc_value(ctx.table, ctx.config.lookup_mask, m->crc32, m->uncompressed_size) >= 0;
    if (!known && !name_matches(images, *m)) continue;

    data_in_buffer = true;
    length = m->uncompressed_size;
    member = m->name.c_str();
    if (known) archive_crc = m->crc32;
    // Outside scan runs the recorded CRC identifies the member: nothing is extracted. A scan
    // run extracts every member it takes, so its listing shows the member's own bytes.
    if (known && !ctx.rules.extracts_recorded) return true;
    // Larger than any image: the pipeline refuses it by its size, so it is neither read nor
    // given a buffer.
    if (length > kMaxImageLength) return true;
    if (ahead != nullptr && ahead->extracted && ahead->member_at == archive.cursor) {
      if (taken != nullptr) *taken = ahead->member;
      if (ctx.rules.verifies && !member_crc_sound(ctx, name, *m, ahead->member_crc)) {
        damaged = true;
      }
      return true;
    }
    if (!extract(ctx, archive, name, *m)) {
      std::fprintf(ctx.console.out(), kReadErrorFormat, printable(name).c_str());
      data_in_buffer = false;
      archive_crc = 0;
      length = 0;
    } else if (ctx.rules.verifies &&
               !member_crc_sound(ctx, name, *m, image_crc32(ctx.buffer.data(), length))) {
      damaged = true;
    }
    return true;
  }
  report_archive_error(ctx, name, error);
  return false;
}

}  // namespace

bool read_archive_ahead(const RunContext& ctx, const platform::DirectoryHandle& dir,
                        const std::string& name, ImageBuffer& buffer, ArchiveAhead& out) {
  out.extracted = false;
  platform::ReadHandle handle;
  int open_error = 0;
  if (!handle.open_at(dir, name, open_error)) return false;
  out.file_length = handle.size();
  out.file_device = handle.device();
  out.file_inode = handle.inode();
  std::unique_ptr<ZipInput> input(new (std::nothrow) FileInput(std::move(handle)));
  if (input == nullptr) return false;
  ZipError error;
  out.archive = zip_open(std::move(input), error);
  if (out.archive == nullptr) return false;
  ZipArchive& archive = *out.archive;

  // The counting pass, for its refusals alone (the intake counts again, and reports).
  const char* images = ctx.config.extension_list.c_str();
  int image_count = 0;
  bool program = false;
  while (const ZipMember* m = zip_next(archive, error)) {
    if (m->name_length == 0) continue;
    if (ctx.rules.refuses_program_archives && name_matches(kProgramExtensions, *m)) program = true;
    if (name_matches(images, *m)) ++image_count;
  }
  const bool refused = ctx.rules.refuses_program_archives && (image_count > 1 || program);

  // The taking pass, up to the member it takes: extracted here when the intake would.
  archive.cursor = 0;
  while (const ZipMember* m = refused ? nullptr : zip_next(archive, error)) {
    const bool known =
        find_by_crc_value(ctx.table, ctx.config.lookup_mask, m->crc32, m->uncompressed_size) >= 0;
    if (!known && !name_matches(images, *m)) continue;
    const uint32_t size = m->uncompressed_size;
    if ((known && !ctx.rules.extracts_recorded) || size > kMaxImageLength) break;
    if (buffer.capacity() < kMaxImageLength && !buffer.allocate(kMaxImageLength)) break;
    if (zip_read_member(archive, *m, buffer.data(), buffer.size(), error) != kZipOk) break;
    out.extracted = true;
    out.member_at = archive.cursor;
    out.member = ImageAhead{};
    out.member.bytes = buffer.data();
    if (ctx.rules.verifies) out.member_crc = image_crc32(buffer.data(), size);
    // The pipeline examines only what lies inside its size window.
    if (size >= kMinImageLength) {
      out.member.examined_crc = known ? m->crc32 : 0;
      out.member.findings = examine_image(ctx, buffer.data(), size, out.member.examined_crc);
      out.member.examined = true;
    }
    break;
  }
  archive.cursor = 0;
  return true;
}

bool intake_archive(RunContext& ctx, const std::string& name, uint32_t& length,
                    bool& data_in_buffer, uint32_t& archive_crc, std::string& member,
                    ArchiveAhead* ahead, ImageAhead* taken) {
  MemberCount count;
  const std::unique_ptr<ZipArchive> archive = count_members(ctx, name, count, ahead);
  if (archive == nullptr) return true;

  if (ctx.rules.refuses_program_archives && (count.images > 1 || count.program)) {
    if (ctx.rules.counts_refused_archives) {
      // The images of a refused archive still count as present, without a message.
      count_recorded(ctx, *archive, name, count.pending, count.pending_member);
      return true;
    }
    if (count.program && count.images >= 1) {
      std::fprintf(ctx.console.out(), kEmulatorFormat, printable(name).c_str());
    }
    if (count.images >= 2)
      std::fprintf(ctx.console.out(), kMultipleFormat, printable(name).c_str());
    return true;
  }

  bool damaged = false;
  if (!take_member(ctx, *archive, name, length, data_in_buffer, archive_crc, member, damaged, ahead,
                   taken)) {
    if (!ctx.opts.quiet) {
      std::fprintf(ctx.console.out(), kNothingFormat, kFamilyName, printable(name).c_str());
    }
    find_unknown(ctx, name, std::string(), std::nullopt,
                 static_cast<uint64_t>(archive->file_length));
    length = kNothingTakenLength;
  }
  return !damaged;
}

}  // namespace pelmora
