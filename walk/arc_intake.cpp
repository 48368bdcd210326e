// The 7z and RAR path of the archive intake: one pass over the archive lists its members and
// reads the image members it needs (the first into the image buffer, for the member taken; in
// list runs every one, for the counting of a refused archive), then plan_archive decides as for
// a ZIP; the messages are a ZIP's with "zipfile" spelled "7z file" or "RAR file".
#include "walk/arc_intake.h"
#include "text/text.h"

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "arc/arc.h"
#include "core/names.h"
#include "core/output_files.h"
#include "ident/table.h"
#include "walk/decisions.h"
#include "zip/zip.h"

namespace pelmora {
namespace {

constexpr const char* kEmulatorFormat = "I don't rename ROMS inside EMU distros ... skipping %s\n";
constexpr const char* kMultipleFormat = "Multiple ROMS found in %s ... skipping\n";
constexpr const char* kReadErrorFormat = "Error reading %s ... skipping\n";
constexpr const char* kNothingFormat = "NO %s ROMS found in %s\n";
constexpr const char* kConsoleFormat = "Error in %s %s\n%s\n";
constexpr const char* kLogFormat = "Error in %s %s: %s\n";
constexpr const char* kFilesystemSentence = "Your filesystem seems to be corrupt, please check it";
constexpr const char* kStepOpen = "Opening for reading";
constexpr const char* kStepHeaders = "Reading the member headers";
constexpr const char* kStepData = "Reading member data";

/// "7z file" or "RAR file".
const char* word_of(ArcFormat format) {
  return format == ArcFormat::k7z ? "7z file" : "RAR file";
}

ArcFormat format_of(const std::string& name) {
  return match_extension_list(".7z", name) ? ArcFormat::k7z : ArcFormat::kRar;
}

/// One error met in the pass, to be reported in its place.
struct Failure {
  ArcError error;
  const char* step = "";
  explicit operator bool() const { return static_cast<bool>(error); }
};

/// What one pass over the archive found.
struct Pass {
  bool file_opened = false;         ///< the file itself could be opened
  bool opened = false;              ///< and libarchive took it as an archive of its format
  platform::FileIdentity identity;  ///< the file as the handle that read it described it
  Failure open_failure;
  std::vector<ZipMember> members;  ///< the regular files, as plan_archive takes them
  Failure list_failure;            ///< a damaged header that ended the members
  /// Image members whose bytes were read: the CRC-32 and, in list runs, the table entry it
  /// names when it counts (verified in verify runs), by member index.
  std::vector<std::optional<uint32_t>> crcs;
  std::vector<int> counts;
  /// Why a verify run does not count an image member (empty when it counts or is unknown),
  /// by member index: said when the member is counted here, not when the pipeline takes it
  /// (which says it itself).
  std::vector<std::string> damage;
  std::optional<size_t> in_buffer;  ///< the member whose bytes the image buffer holds
  Failure data_failure;             ///< the member read that failed (ends the pass)
  std::optional<size_t> data_failure_member;
  /// For a scan's --dir2dat: every image member read, as its game's ROM (kept only when the
  /// archive is one of several images, which the scan refuses).
  std::vector<ScannedImage> scanned;
};

/// Reads the current member (of `size` bytes) whole into the image buffer. False with `error`.
bool read_whole(RunContext& ctx, ArcArchive& archive, uint64_t size, ArcError& error) {
  if (size > ctx.buffer.capacity() && !ctx.buffer.allocate(size)) {
    error = {ArcErrorKind::kNoMemory, ""};
    return false;
  }
  uint64_t got = 0;
  for (;;) {
    // One byte of room more than the size says: a member longer than its header is damaged.
    const uint64_t room = ctx.buffer.size() - got;
    if (room == 0) {
      uint8_t probe = 0;
      const int64_t more = archive.read(&probe, 1, error);
      if (more < 0) return false;
      if (more > 0) {
        error = {ArcErrorKind::kCorrupt, "the member is longer than its header says"};
        return false;
      }
      break;
    }
    const int64_t n = archive.read(ctx.buffer.data() + got, room, error);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  if (got != size) {
    error = {ArcErrorKind::kCorrupt, "the member is shorter than its header says"};
    return false;
  }
  return true;
}

Pass run_pass(RunContext& ctx, const std::string& name, bool counting) {
  // A scan's --dir2dat reads every image member: an archive of several is written as a game.
  const bool every = ctx.scanned.on && ctx.rules.scan_listing;
  Pass pass;
  const ArcFormat format = format_of(name);
  auto input = std::make_unique<ArcFileInput>();
  int open_error = 0;
  if (!input->open(name, open_error)) {
    pass.open_failure = {{ArcErrorKind::kFilesystem, ""}, kStepOpen};
    return pass;
  }
  pass.file_opened = true;
  pass.identity = input->identity();
  ArcError error;
  std::unique_ptr<ArcArchive> archive = ArcArchive::open(std::move(input), format, error);
  if (archive == nullptr) {
    pass.open_failure = {error, kStepOpen};
    return pass;
  }
  pass.opened = true;
  const bool refuses = ctx.rules.refuses_program_archives;
  int images = 0;
  while (const ArcMember* m = archive->next(error)) {
    if (!m->is_file) continue;
    ZipMember z;
    z.name = m->name;
    z.name_length = static_cast<uint16_t>(m->name.empty() ? 0 : 1);
    z.uncompressed_size = m->size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(m->size);
    const size_t index = pass.members.size();
    pass.members.push_back(z);
    pass.crcs.emplace_back();
    pass.counts.push_back(-1);
    pass.damage.emplace_back();
    if (z.name_length == 0 || !match_extension_list(ctx.config.extension_list, z.name.c_str())) {
      continue;
    }
    ++images;
    // The member taken is the first image member; a second one is read only for the
    // counting of a refused archive (list runs), never when nothing would count it.
    const bool first = images == 1;
    if (!first && !(counting && refuses) && !every) continue;
    if (m->size > kMaxImageLength) continue;
    if (!read_whole(ctx, *archive, m->size, error)) {
      // libarchive goes no further after a failed read: the members after it are unknown.
      pass.data_failure = {error, kStepData};
      pass.data_failure_member = index;
      return pass;
    }
    const uint32_t crc = image_crc32(ctx.buffer.data(), m->size);
    pass.crcs[index] = crc;
    pass.in_buffer = index;
    if (every) {
      ScannedImage s;
      if (scanned_member(ctx, name, z.name, ctx.buffer.data(), m->size, s)) {
        pass.scanned.push_back(std::move(s));
      }
    }
    if (counting) {
      const int entry = find_by_crc_value(ctx.table, ctx.config.lookup_mask, crc, m->size);
      std::string reason;
      if (entry >= 0 &&
          (!ctx.rules.verifies || image_sound(ctx, crc, ctx.buffer.data(), m->size, reason))) {
        pass.counts[index] = entry;
      } else if (entry >= 0) {
        pass.damage[index] = std::move(reason);
      }
    }
  }
  if (error && pass.members.empty()) {
    // The headers could not be read at all (7z reads them all at the first member): as a
    // ZIP whose directory cannot be read, the archive does not open.
    pass.opened = false;
    pass.open_failure = {error, kStepHeaders};
  } else if (error) {
    pass.list_failure = {error, kStepHeaders};
  }
  return pass;
}

const char* sentence(ArcErrorKind kind, ArcFormat format, std::string& text) {
  switch (kind) {
    case ArcErrorKind::kFilesystem:
      return kFilesystemSentence;
    case ArcErrorKind::kEncrypted:
    case ArcErrorKind::kUnsupported:
      text = std::string("The format of this ") + word_of(format) +
             " is not supported, please recompress it";
      return text.c_str();
    case ArcErrorKind::kCorrupt:
    case ArcErrorKind::kNoMemory:
    case ArcErrorKind::kNone:
      break;
  }
  text = std::string("The ") + word_of(format) + " seems to be corrupt, please check it";
  return text.c_str();
}

/// Reports one archive error as report_archive_error does a ZIP's. A failure to have memory
/// reports nothing.
void report(RunContext& ctx, const std::string& name, const Failure& failure) {
  if (!failure || failure.error.kind == ArcErrorKind::kNoMemory) return;
  const ArcFormat format = format_of(name);
  std::string text;
  const char* said = sentence(failure.error.kind, format, text);
  ctx.findings.damaged(ctx.relative_dir, name, std::string(), said);
  const std::string shown = text::printable(name);
  std::fprintf(ctx.console.out(), kConsoleFormat, word_of(format), shown.c_str(), said);
  std::FILE* log = open_log(ctx, ctx.zip_log);
  if (log == nullptr) return;
  std::string step = failure.step;
  if (!failure.error.detail.empty()) step += " (" + text::printable(failure.error.detail) + ")";
  std::fprintf(log, kLogFormat, word_of(format), shown.c_str(), step.c_str());
}

// A verify pass's line for a member that fails the archive's own check of its stored CRC as it
// decompresses: "member CRC <computed>, recorded <stored>" where the library's text gives both
// ("7-Zip bad CRC: 0x... should be 0x..."), else the library's text.
void report_verify_failure(RunContext& ctx, const std::string& name, const ZipMember& m,
                           const std::string& detail) {
  unsigned long got = 0, want = 0;
  const size_t at = detail.find("bad CRC: 0x");
  std::string reason;
  uint32_t recorded = 0;
  if (at != std::string::npos &&
      std::sscanf(detail.c_str() + at, "bad CRC: 0x%lx should be 0x%lx", &got, &want) == 2) {
    char text[64];
    std::snprintf(text, sizeof text, "member CRC %08lx, recorded %08lx", got & 0xFFFFFFFFul,
                  want & 0xFFFFFFFFul);
    reason = text;
    recorded = static_cast<uint32_t>(want);
  } else {
    reason = "member fails the archive's check" +
             (detail.empty() ? std::string() : " (" + text::printable(detail) + ")");
  }
  report_damaged(ctx, name, reason, m.name, recorded, m.uncompressed_size);
}

ArchivePlan plan_for(const RunContext& ctx, const std::vector<ZipMember>& members) {
  ArchiveRules rules;
  rules.image_extensions = ctx.config.extension_list;
  rules.refuses_program_archives = ctx.rules.refuses_program_archives;
  rules.extracts_recorded = ctx.rules.extracts_recorded;
  // No CRC is recorded for the library to hand out: no member is known by one.
  return plan_archive(members, rules, [](const ZipMember&) { return false; });
}

void count(RunContext& ctx, const std::string& name, const Pass& pass, size_t index) {
  const int entry = pass.counts[index];
  if (!pass.damage[index].empty() && pass.crcs[index]) {
    const ZipMember& m = pass.members[index];
    report_damaged(ctx, name, pass.damage[index], m.name, *pass.crcs[index], m.uncompressed_size);
  }
  if (entry < 0) return;
  ctx.table.count_copy(entry);
  ctx.findings.image(ctx.relative_dir, name, pass.members[index].name, entry);
}

}  // namespace

bool is_arc_archive(const std::string& name) {
  return match_extension_list(".7z.rar", name);
}

ArchiveTake intake_arc_archive(RunContext& ctx, const std::string& name) {
  ArchiveTake as_plain_file;
  ArchiveTake nothing;
  nothing.outcome = ArchiveOutcome::kNothingTaken;
  const Pass pass = run_pass(ctx, name, ctx.rules.counts_refused_archives);
  if (!pass.opened) {
    report(ctx, name, pass.open_failure);
    return as_plain_file;
  }
  const ArchivePlan plan = plan_for(ctx, pass.members);
  const std::vector<size_t>& images = plan.image_members;
  if (ctx.rules.counts_refused_archives) {
    for (size_t i = 0; i + 1 < images.size(); ++i) count(ctx, name, pass, images[i]);
  }
  report(ctx, name, pass.list_failure);
  if (plan.refused) {
    if (ctx.rules.counts_refused_archives) {
      report(ctx, name, pass.data_failure);
      count(ctx, name, pass, images.back());
      return as_plain_file;
    }
    if (plan.program && plan.images >= 1) {
      std::fprintf(ctx.console.out(), kEmulatorFormat, text::printable(name).c_str());
    }
    if (plan.images >= 2)
      std::fprintf(ctx.console.out(), kMultipleFormat, text::printable(name).c_str());
    if (records_every_image(ctx, plan)) {
      // A member whose read failed ended the pass (said): the ones read before it are the game's.
      report(ctx, name, pass.data_failure);
      for (const ScannedImage& s : pass.scanned) ctx.scanned.images.push_back(s);
    }
    return as_plain_file;
  }
  if (!plan.taken) {
    // The taking pass met the damaged header too, and says so again (as for a ZIP).
    report(ctx, name, pass.list_failure);
    if (!ctx.opts.quiet) {
      std::fprintf(ctx.console.out(), kNothingFormat, kFamilyName, text::printable(name).c_str());
    }
    return nothing;
  }
  const size_t taken = *plan.taken;
  const ZipMember& m = pass.members[taken];
  ArchiveTake take;
  take.outcome = ArchiveOutcome::kTaken;
  take.length = m.uncompressed_size;
  take.name = m.name;
  take.identity = pass.identity;
  if (!plan.extracted) return take;  // larger than any image: refused by its size
  if (pass.in_buffer != taken) {
    // Its read failed (the library checks the stored CRC as it decompresses).
    report(ctx, name, pass.data_failure);
    if (ctx.rules.verifies && pass.data_failure_member == taken &&
        pass.data_failure.error.kind == ArcErrorKind::kCorrupt) {
      // A verify pass names the member that fails the archive's own check as damaged.
      report_verify_failure(ctx, name, m, pass.data_failure.error.detail);
      ArchiveTake damaged;
      damaged.outcome = ArchiveOutcome::kDamaged;
      return damaged;
    }
    std::fprintf(ctx.console.out(), kReadErrorFormat, text::printable(name).c_str());
    return nothing;
  }
  return take;
}

ImageIdentity identify_arc_archive(RunContext& ctx, const std::string& name) {
  ImageIdentity none;
  const Pass pass = run_pass(ctx, name, false);
  if (!pass.opened) {
    if (pass.file_opened) none.outcome = ImageOutcome::kReadError;
    return none;
  }
  const ArchivePlan plan = plan_for(ctx, pass.members);
  none.outcome = ImageOutcome::kNotImage;
  if (plan.refused || !plan.taken) return none;
  const ZipMember& m = pass.members[*plan.taken];
  if (plan.extracted && pass.in_buffer != *plan.taken) {
    none.outcome = ImageOutcome::kReadError;
    return none;
  }
  const ImageCandidate candidate{name, m.uncompressed_size, true, 0, m.name, nullptr};
  return identify_image(ctx, candidate);
}

}  // namespace pelmora
