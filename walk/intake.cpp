// The file intake: which files become candidate images, and with what length.
#include "core/names.h"
#include "ident/pipeline.h"
#include "walk/arc_intake.h"
#include "walk/archive_intake.h"
#include "walk/decisions.h"
#include "walk/facts_cache.h"
#include "walk/read_ahead.h"
#include "walk/walk.h"

namespace pelmora {

namespace {

// A plain candidate image: its facts taken from the cache where its identity is the one they
// were kept under, else identified (its bytes read, or taken from its reader), and what was
// found kept in the cache for the next run.
void intake_plain_image(RunContext& ctx, const std::string& name, uint32_t length,
                        const ImageAhead* image, const platform::FileIdentity* listed) {
  const std::string no_member;
  FactsCache* cache = ctx.facts_cache;
  if (cache == nullptr) {
    process_image(ctx, name, length, false, 0, no_member, image);
    return;
  }
  const std::string path = ctx.relative_dir + name;
  ImageAhead cached;
  if (FactsCache::serves(ctx) && image == nullptr) {
    platform::FileIdentity now;
    if (listed == nullptr || !listed->known) {
      if (!platform::current_identity(name, now)) now = platform::FileIdentity{};
      listed = &now;
    }
    if (cache->take_image(ctx, path, *listed, cached)) {
      const ImageCandidate candidate{name, length, false, 0, no_member, &cached};
      deliver_image(ctx, candidate, identify_image(ctx, candidate));
      return;
    }
  }
  // The read begins now, or began when its reader opened the file.
  int64_t read_at = platform::identity_time_now();
  if (image != nullptr && image->file.read_at < read_at) read_at = image->file.read_at;
  const ImageCandidate candidate{name, length, false, 0, no_member, image};
  const ImageIdentity identity = identify_image(ctx, candidate);
  ctx.rename.left_its_name = false;
  deliver_image(ctx, candidate, identity);
  // A file the run moved keeps no facts: under the name it had they serve no run again (and the
  // move changed its change time).
  if (!ctx.rename.left_its_name) cache->keep_image(ctx, path, length, identity, read_at);
  flush_facts_cache(ctx, false);
}

}  // namespace

void intake_file(RunContext& ctx, const std::string& name, uint32_t length, FileAhead* ahead,
                 const platform::FileIdentity* listed, const CandidateKind* known_kind) {
  const CandidateKind kind =
      known_kind != nullptr ? *known_kind : candidate_kind(ctx.config.extension_list, name, length);
  if (kind == CandidateKind::kNone) return;
  // A plain file's bytes lie where its reader put them.
  const ImageAhead* image = ahead != nullptr && !ahead->archive ? &ahead->image : nullptr;
  if (kind != CandidateKind::kArchive) {
    intake_plain_image(ctx, name, length, image, listed);
    return;
  }
  ArchiveAhead* zip = ahead != nullptr && ahead->archive ? &ahead->zip : nullptr;
  // A ZIP whose facts the cache holds is not read; what is read is kept there.
  FactsCache* cache = ctx.facts_cache;
  const std::string path = cache != nullptr ? ctx.relative_dir + name : std::string();
  ArchiveAhead cached;
  bool from_cache = false;
  int64_t read_at = 0;
  if (cache != nullptr && !is_arc_archive(name)) {
    platform::FileIdentity now;
    if (listed == nullptr || !listed->known) {
      if (!platform::current_identity(name, now)) now = platform::FileIdentity{};
      listed = &now;
    }
    if (zip == nullptr && FactsCache::serves(ctx) &&
        cache->take_archive(ctx, path, *listed, cached)) {
      zip = &cached;
      from_cache = true;
    }
    read_at = platform::identity_time_now();
    if (zip != nullptr && !from_cache && zip->file.read_at < read_at) read_at = zip->file.read_at;
  }
  const ArchiveTake take = intake_archive(ctx, name, zip);
  const bool keeps = cache != nullptr && !from_cache && take.cacheable;
  switch (take.outcome) {
    case ArchiveOutcome::kTaken: {
      const ImageCandidate candidate{name,      take.length, true,          take.recorded_crc,
                                     take.name, take.ahead,  &take.identity};
      const ImageIdentity identity = identify_image(ctx, candidate);
      ctx.rename.left_its_name = false;
      deliver_image(ctx, candidate, identity);
      // As a plain image's: none for an archive the run moved.
      if (keeps && !ctx.rename.left_its_name) {
        cache->keep_archive(path, take, &identity, ctx, read_at);
      }
      flush_facts_cache(ctx, false);
      return;
    }
    case ArchiveOutcome::kDamaged:
      return;
    case ArchiveOutcome::kAsPlainFile:
    case ArchiveOutcome::kNothingTaken:
      if (keeps) cache->keep_archive(path, take, nullptr, ctx, read_at);
      break;
  }
  // An archive nothing was taken from goes on as a plain file when its name is an image's.
  const bool goes_on = match_extension_list(ctx.config.extension_list, name);
  if (take.outcome == ArchiveOutcome::kAsPlainFile) {
    if (goes_on) intake_plain_image(ctx, name, length, image, listed);
    return;
  }
  // Looked into, it holds no image (one whose member could not be read is damaged already).
  const std::string no_member;
  if (!goes_on) {
    ctx.findings.unknown(ctx.relative_dir, name, no_member, std::nullopt, length);
    return;
  }
  // Going on, it is refused by the size window without being read.
  ImageIdentity refused;
  refused.outcome = ImageOutcome::kBadSize;
  refused.length = length;
  deliver_image(ctx, ImageCandidate{name, length, false, 0, no_member, nullptr}, refused);
}

ImageIdentity identify_file(RunContext& ctx, const std::string& name, uint32_t length) {
  const CandidateKind kind = candidate_kind(ctx.config.extension_list, name, length);
  if (kind == CandidateKind::kArchive) return identify_archive(ctx, name);
  ImageIdentity none;
  none.outcome = ImageOutcome::kNotImage;
  if (kind == CandidateKind::kNone) return none;
  const std::string member;
  return identify_image(ctx, ImageCandidate{name, length, false, 0, member, nullptr});
}

}  // namespace pelmora
