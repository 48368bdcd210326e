// The archive path of the file intake: opens an archive for the ZIP reader, counts its
// members, refuses multi-image archives and emulator distributions, and takes at most one
// member, identified by its recorded CRC or extracted into the image buffer; and the one
// reporter of the reader's errors.
#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/output_files.h"
#include "ident/pipeline.h"
#include "ident/table.h"
#include "platform/fs.h"
#include "text/text.h"
#include "walk/arc_intake.h"
#include "walk/archive_intake.h"
#include "walk/decisions.h"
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
  ctx.findings.damaged(ctx.relative_dir, name, std::string(), sentence_of(error.kind));
  if (ctx.zip_log.stream != nullptr) std::fputs(error.details.c_str(), ctx.zip_log.stream);
  const std::string shown = text::printable(name);
  std::fprintf(ctx.console.out(), kZipConsoleFormat, shown.c_str(), sentence_of(error.kind));
  std::FILE* log = open_log(ctx, ctx.zip_log);
  if (log == nullptr) return;
  std::fprintf(log, kZipLogFormat, shown.c_str(), error.step);
}

// Opens the archive `name` and reads its directory.
// Returns the archive, or nullptr when it cannot be opened or read (reported).
std::unique_ptr<ZipArchive> open_archive(RunContext& ctx, const std::string& name,
                                         platform::FileIdentity& identity) {
  ZipError error;
  platform::ReadHandle handle;
  int open_error = 0;
  if (!handle.open(name, open_error)) {
    error.kind = ZipErrorKind::kFilesystem;
    error.step = kStepOpen;
    report_archive_error(ctx, name, error);
    return nullptr;
  }
  identity = handle.identity();
  std::unique_ptr<ZipInput> input(new (std::nothrow) FileInput(std::move(handle)));
  if (input == nullptr) return nullptr;
  std::unique_ptr<ZipArchive> archive = zip_open(std::move(input), error);
  if (archive == nullptr) report_archive_error(ctx, name, error);
  return archive;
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
  report_damaged(ctx, name, reason, member.name.c_str(), member.crc32, member.uncompressed_size);
  return false;
}

// In list runs: one more copy of the known image whose recorded CRC `member` holds (none for
// 0). A verify pass counts it only when `member` inflates to that CRC and has the digest of
// its entry.
void count_recorded(RunContext& ctx, ZipArchive& archive, const std::string& name,
                    const ZipMember& member) {
  const uint32_t crc = member.crc32;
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
      report_damaged(ctx, name, reason, member.name.c_str(), crc, member.uncompressed_size);
      return;
    }
  }
  ctx.table.count_copy(index);
  ctx.findings.image(ctx.relative_dir, name, member.name.c_str(), index);
}

// The members of the archive's directory, in order, up to its end or a damaged entry
// (`error` then says which).
void read_members(ZipArchive& archive, std::vector<ZipMember>& members, ZipError& error) {
  members.clear();
  while (const ZipMember* m = zip_next(archive, error)) members.push_back(*m);
}

// The plan of the archive whose directory lists `members`, under the run's rules.
ArchivePlan plan_for(const RunContext& ctx, const std::vector<ZipMember>& members) {
  ArchiveRules rules;
  rules.image_extensions = ctx.config.extension_list;
  rules.refuses_program_archives = ctx.rules.refuses_program_archives;
  rules.extracts_recorded = ctx.rules.extracts_recorded;
  return plan_archive(members, rules, [&ctx](const ZipMember& m) {
    return find_by_crc_value(ctx.table, ctx.config.lookup_mask, m.crc32, m.uncompressed_size) >= 0;
  });
}

// Whether the intake reads the archive's bytes again after a reader ahead of the walk read and
// planned it (and extracted the member taken, when `extracted_ahead`): a verify pass checks
// members, and a member the reader could not extract is extracted (and its error said) again.
bool intake_reads_archive(const RunContext& ctx, const ArchivePlan& plan, bool extracted_ahead) {
  return ctx.rules.verifies || records_every_image(ctx, plan) ||
         (!plan.refused && plan.taken && plan.extracted && !extracted_ahead);
}

// Extracts `member` into the image buffer, enlarging it first when the member does not fit.
// Returns false when the buffer cannot be had or the read fails (reported; in a verify pass a
// failed file of the image its recorded CRC names).
bool extract(RunContext& ctx, ZipArchive& archive, const std::string& name,
             const ZipMember& member) {
  const uint64_t size = member.uncompressed_size;
  if (size > ctx.buffer.capacity() && !ctx.buffer.allocate(size)) return false;
  ZipError error;
  if (zip_read_member(archive, member, ctx.buffer.data(), ctx.buffer.size(), error)) return true;
  report_archive_error(ctx, name, error);
  if (ctx.rules.verifies) count_failed_image(ctx, member.crc32, member.uncompressed_size);
  return false;
}

// Takes the member `m` the plan chose: identified by its recorded CRC, or extracted into the
// image buffer (or taken from `ahead`, where a reader ahead of the walk extracted it). A member
// whose read fails (reported) leaves nothing taken; one a verify pass finds damaged is reported.
ArchiveTake take_member(RunContext& ctx, ZipArchive& archive, const std::string& name,
                        const ArchivePlan& plan, const ZipMember& m, const ArchiveAhead* ahead) {
  ArchiveTake take;
  take.outcome = ArchiveOutcome::kTaken;
  take.length = m.uncompressed_size;
  take.name = m.name.c_str();
  if (plan.taken_known) take.recorded_crc = m.crc32;
  if (!plan.extracted) return take;
  take.member_read = true;
  uint32_t crc = 0;
  if (ahead != nullptr && ahead->extracted) {
    take.ahead = &ahead->member;
    crc = ahead->member_crc;
  } else if (!extract(ctx, archive, name, m)) {
    std::fprintf(ctx.console.out(), kReadErrorFormat, text::printable(name).c_str());
    ArchiveTake nothing;
    nothing.outcome = ArchiveOutcome::kNothingTaken;
    return nothing;
  } else if (ctx.rules.verifies) {
    crc = image_crc32(ctx.buffer.data(), take.length);
  }
  if (ctx.rules.verifies && !member_crc_sound(ctx, name, m, crc)) {
    take.outcome = ArchiveOutcome::kDamaged;
  }
  return take;
}

// A reader's part of the taking pass: the member the plan takes and extracts, extracted into
// `buffer` (with its CRC in verify runs) and examined; whatever fails is left to the intake.
void extract_ahead(const RunContext& ctx, ImageBuffer& buffer, ArchiveAhead& out) {
  if (out.plan.refused || !out.plan.taken || !out.plan.extracted) return;
  const ZipMember& m = out.members[*out.plan.taken];
  const uint32_t size = m.uncompressed_size;
  if (buffer.capacity() < kMaxImageLength && !buffer.allocate(kMaxImageLength)) return;
  ZipError error;
  if (!zip_read_member(*out.archive, m, buffer.data(), buffer.size(), error)) return;
  out.extracted = true;
  out.member = ImageAhead{};
  if (ctx.rules.verifies) out.member_crc = image_crc32(buffer.data(), size);
  // The pipeline examines only what lies inside its size window.
  if (in_size_window(size)) {
    out.member.examined_crc = out.plan.taken_known ? m.crc32 : 0;
    out.member.findings = examine_image(ctx, buffer.data(), size, out.member.examined_crc);
    out.member.examined = true;
  }
}

}  // namespace

bool read_archive_ahead(const RunContext& ctx, const platform::DirectoryHandle& dir,
                        const std::string& name, ImageBuffer& buffer, ArchiveAhead& out) {
  out.extracted = false;
  // 7z and RAR files are read by the intake itself, in one pass.
  if (is_arc_archive(name)) return false;
  platform::ReadHandle handle;
  int open_error = 0;
  out.file.read_at = platform::identity_time_now();
  if (!handle.open_at(dir, name, open_error)) return false;
  out.file.length = handle.size();
  out.file.device = handle.device();
  out.file.inode = handle.inode();
  out.file.identity = handle.identity();
  std::unique_ptr<ZipInput> input(new (std::nothrow) FileInput(std::move(handle)));
  if (input == nullptr) return false;
  ZipError error;
  out.archive = zip_open(std::move(input), error);
  if (out.archive == nullptr) return false;
  out.members_error = ZipError{};
  read_members(*out.archive, out.members, out.members_error);
  out.plan = plan_for(ctx, out.members);
  extract_ahead(ctx, buffer, out);
  // An archive the intake reads no more is closed here, on the reader's thread.
  if (!intake_reads_archive(ctx, out.plan, out.extracted)) out.archive->input.reset();
  return true;
}

namespace {

// For a scan's --dir2dat: every image member of the refused archive of several images, each
// extracted in turn into the image buffer (a verify pass checks its CRC), a ROM of its game.
void record_images(RunContext& ctx, ZipArchive& archive, const std::string& name,
                   const std::vector<ZipMember>& members, const std::vector<size_t>& images) {
  for (const size_t i : images) {
    const ZipMember& m = members[i];
    if (m.uncompressed_size > kMaxImageLength || !extract(ctx, archive, name, m)) continue;
    const uint32_t crc = image_crc32(ctx.buffer.data(), m.uncompressed_size);
    if (ctx.rules.verifies && !member_crc_sound(ctx, name, m, crc)) continue;
    scan_record_member(ctx, name, m.name, ctx.buffer.data(), m.uncompressed_size);
  }
}

}  // namespace

bool records_every_image(const RunContext& ctx, const ArchivePlan& plan) {
  return ctx.scanned.on && ctx.rules.scan_listing && plan.refused && !plan.program &&
         plan.images >= 2;
}

bool archive_from_facts(const RunContext& ctx, std::vector<ZipMember> members,
                        const platform::FileIdentity& identity, bool member_known,
                        const ImageAhead& member, ArchiveAhead& out) {
  out.plan = plan_for(ctx, members);
  out.members = std::move(members);
  out.members_error = ZipError{};
  out.file.length = identity.size;
  out.file.device = identity.device;
  out.file.inode = identity.inode;
  out.file.identity = identity;
  out.extracted = false;
  out.member_crc = 0;
  const ArchivePlan& plan = out.plan;
  // A dir2dat of a scan reads every image of a refused archive itself.
  if (records_every_image(ctx, plan)) return false;
  if (!plan.refused && plan.taken && plan.extracted) {
    // The findings must be those of the member the plan takes, with the CRC it hands on.
    const ZipMember& m = out.members[*plan.taken];
    const uint32_t recorded = plan.taken_known ? m.crc32 : 0;
    if (in_size_window(m.uncompressed_size) &&
        (!member_known || !member.examined || member.examined_crc != recorded)) {
      return false;
    }
    out.extracted = true;
    out.member = member;
    out.member.examined = member_known && member.examined;
  }
  // An archive with no input: the intake reads nothing of it.
  out.archive = std::make_unique<ZipArchive>();
  return true;
}

ArchiveTake intake_archive(RunContext& ctx, const std::string& name, ArchiveAhead* ahead) {
  if (is_arc_archive(name)) return intake_arc_archive(ctx, name);
  ArchiveTake as_plain_file;
  std::unique_ptr<ZipArchive> archive;
  std::vector<ZipMember> own_members;
  ZipError own_error;
  ArchivePlan own_plan;
  const std::vector<ZipMember>* listed = &own_members;
  const ZipError* listed_error = &own_error;
  const ArchivePlan* planned = &own_plan;
  platform::FileIdentity opened;
  if (ahead != nullptr && ahead->archive != nullptr &&
      (ahead->archive->input != nullptr ||
       !intake_reads_archive(ctx, ahead->plan, ahead->extracted))) {
    // The directory a reader read and planned is the one this would read and plan.
    archive = std::move(ahead->archive);
    opened = ahead->file.identity;
    listed = &ahead->members;
    listed_error = &ahead->members_error;
    planned = &ahead->plan;
  } else {
    archive = open_archive(ctx, name, opened);
    if (archive == nullptr) return as_plain_file;
    read_members(*archive, own_members, own_error);
    own_plan = plan_for(ctx, own_members);
  }
  const std::vector<ZipMember>& members = *listed;
  const ZipError& error = *listed_error;
  const ArchivePlan& plan = *planned;

  // In list runs every image member but the last counts as it passes; a damaged entry that
  // ended the directory is said after them.
  const std::vector<size_t>& images = plan.image_members;
  if (ctx.rules.counts_refused_archives) {
    for (size_t i = 0; i + 1 < images.size(); ++i) {
      count_recorded(ctx, *archive, name, members[images[i]]);
    }
  }
  report_archive_error(ctx, name, error);

  // With a cache, what decided the outcome is kept for it: a directory read whole.
  const bool keeps = ctx.facts_cache != nullptr && !error && !ctx.rules.verifies;
  if (keeps) {
    as_plain_file.cacheable = true;
    as_plain_file.members = members;
    as_plain_file.opened = opened;
  }
  if (plan.refused) {
    if (ctx.rules.counts_refused_archives) {
      // The images of a refused archive still count as present, without a message.
      count_recorded(ctx, *archive, name, members[images.back()]);
      return as_plain_file;
    }
    if (plan.program && plan.images >= 1) {
      std::fprintf(ctx.console.out(), kEmulatorFormat, text::printable(name).c_str());
    }
    if (plan.images >= 2)
      std::fprintf(ctx.console.out(), kMultipleFormat, text::printable(name).c_str());
    if (records_every_image(ctx, plan)) record_images(ctx, *archive, name, members, images);
    return as_plain_file;
  }

  if (!plan.taken) {
    // The taking pass met the damaged entry too, and says so again.
    report_archive_error(ctx, name, error);
    if (!ctx.opts.quiet) {
      std::fprintf(ctx.console.out(), kNothingFormat, kFamilyName, text::printable(name).c_str());
    }
    as_plain_file.outcome = ArchiveOutcome::kNothingTaken;
    return as_plain_file;
  }
  ArchiveTake take = take_member(ctx, *archive, name, plan, members[*plan.taken], ahead);
  take.identity = opened;
  if (keeps && take.outcome == ArchiveOutcome::kTaken) {
    take.cacheable = true;
    take.members = members;
    take.opened = opened;
  }
  return take;
}

ImageIdentity identify_archive(RunContext& ctx, const std::string& name) {
  if (is_arc_archive(name)) return identify_arc_archive(ctx, name);
  ImageIdentity none;
  platform::ReadHandle handle;
  int open_error = 0;
  if (!handle.open(name, open_error)) return none;
  none.outcome = ImageOutcome::kReadError;
  std::unique_ptr<ZipInput> input(new (std::nothrow) FileInput(std::move(handle)));
  if (input == nullptr) return none;
  ZipError error;
  const std::unique_ptr<ZipArchive> archive = zip_open(std::move(input), error);
  if (archive == nullptr) return none;
  std::vector<ZipMember> members;
  read_members(*archive, members, error);
  const ArchivePlan plan = plan_for(ctx, members);
  none.outcome = ImageOutcome::kNotImage;
  if (plan.refused || !plan.taken) return none;
  const ZipMember& m = members[*plan.taken];
  if (plan.extracted) {
    none.outcome = ImageOutcome::kReadError;
    if (m.uncompressed_size > ctx.buffer.capacity() && !ctx.buffer.allocate(m.uncompressed_size)) {
      return none;
    }
    if (!zip_read_member(*archive, m, ctx.buffer.data(), ctx.buffer.size(), error)) {
      return none;
    }
    if (ctx.rules.verifies && image_crc32(ctx.buffer.data(), m.uncompressed_size) != m.crc32) {
      none.outcome = ImageOutcome::kDamaged;
      return none;
    }
  }
  const std::string member = m.name.c_str();
  const ImageCandidate candidate{
      name, m.uncompressed_size, true, plan.taken_known ? m.crc32 : 0, member, nullptr};
  return identify_image(ctx, candidate);
}

}  // namespace pelmora
