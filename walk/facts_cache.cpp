// The facts a run takes from its start folder's cache and those it keeps for the next run
// (walk/facts_cache.h), and the cache file's reading and writing.
#include "walk/facts_cache.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "text/text.h"

namespace pelmora {

static_assert(kCopierHeaderLength == 512, "walk/facts_format.cpp keeps the copier header's length");

namespace {

/// A cache file larger than this is not read (and is written anew): no collection's facts
/// come near it.
constexpr uint64_t kMostCacheBytes = uint64_t{512} << 20;
/// The pending records a walk keeps before it appends them to the file.
constexpr size_t kFlushBytes = size_t{4} << 20;

// Whether the facts were read long enough after the file's last change to be trusted.
bool settled(const platform::FileIdentity& identity, int64_t read_at) {
  const int64_t second = platform::kIdentityTicksPerSecond;
  const int64_t last = identity.modified > identity.changed ? identity.modified : identity.changed;
  const bool coarse = identity.modified % second == 0 && identity.changed % second == 0;
  const int64_t settle_ms = coarse ? kCoarseSettleMs : kFineSettleMs;
  return last <= read_at - settle_ms * (second / 1000);
}

// Reads the whole file `path` into `out`; false when there is none, it cannot be read or it is
// larger than kMostCacheBytes (`out` is then empty).
bool read_whole_file(const std::string& path, std::string& out) {
  out.clear();
  std::FILE* f = platform::open_file_for_reading(path, "rb");
  if (f == nullptr) return false;
  // The file's size, so that its bytes are read into one allocation.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0 && static_cast<uint64_t>(size) <= kMostCacheBytes) {
      out.reserve(static_cast<size_t>(size));
    }
    std::rewind(f);
  }
  char chunk[1 << 16];
  bool ok = true;
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
    if (out.size() + n > kMostCacheBytes) {
      ok = false;
      break;
    }
    out.append(chunk, n);
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  if (!ok) out.clear();
  return ok;
}

// The facts of `length` bytes (a plain file's, or an archive member's examined with the
// recorded CRC `recorded`) that identify_image found `id` in; false when it found nothing of
// the bytes themselves (not read, not read whole, a split series joined).
bool facts_of(const RunContext& ctx, const ImageIdentity& id, uint32_t length, uint32_t recorded,
              int64_t read_at, ImageFacts& facts) {
  facts = ImageFacts{};
  facts.read_at = read_at;
  if (!id.joined_part.empty()) return false;
  switch (id.outcome) {
    case ImageOutcome::kIdentified:
      if (length - id.length != 0 && length - id.length != kCopierHeaderLength) return false;
      facts.accepted = true;
      facts.cut = length - id.length;
      // A recorded CRC stands for the bytes' own, which were not computed.
      facts.crc_known = recorded == 0;
      facts.crc = recorded == 0 ? id.crc : 0;
      facts.digests = id.digests;
      // The region byte where the mode's hand-off reads it (a scan's readers take it as its
      // walk does), so that what is kept does not depend on who read the bytes.
      if (id.length <= kRegionByteOffset) {
        facts.region = kNoRegionByte;
      } else if (ctx.rules.handoff_reads_bytes) {
        facts.region = id.bytes != nullptr ? id.bytes[kRegionByteOffset] : id.region;
      }
      return true;
    case ImageOutcome::kNotImage:
      if (id.length != length || recorded != 0) return false;
      facts.crc_known = ctx.findings.on();
      facts.crc = facts.crc_known ? id.crc : 0;
      return true;
    default:
      return false;
  }
}

// What examine_image would find with the recorded CRC `recorded` in bytes of these facts, as
// `out`; false when the facts lack what the run needs.
bool findings_of(const RunContext& ctx, const ImageFacts& facts, uint32_t recorded,
                 ImageFindings& out) {
  if (recorded == 0 && !facts.crc_known && (facts.accepted || ctx.findings.on())) return false;
  if ((facts.accepted || recorded != 0) && ctx.scanned.on && !facts.digests.taken) return false;
  // The scan listing reads the region byte of what it lists.
  if ((facts.accepted || recorded != 0) && ctx.rules.handoff_reads_bytes && facts.region < 0) {
    return false;
  }
  out = ImageFindings{};
  out.accepted = facts.accepted;
  out.cut = facts.cut;
  // As examine_image: a refused file's CRC only where the findings are kept.
  if (recorded != 0) {
    out.crc = recorded;
  } else {
    out.crc = facts.accepted || ctx.findings.on() ? facts.crc : 0;
  }
  if ((facts.accepted || recorded != 0) && ctx.scanned.on) out.digests = facts.digests;
  if (facts.region >= 0 && facts.region < kNoRegionByte) out.region = facts.region;
  return true;
}

}  // namespace

cache::FileIdentity cache_identity(const platform::FileIdentity& identity) {
  cache::FileIdentity id;
  id.device = identity.device;
  id.inode = identity.inode;
  id.size = identity.size;
  id.mtime_ns = identity.modified;
  id.ctime_ns = identity.changed;
  return id;
}

void FactsCache::load(std::string bytes) {
  bytes_ = std::move(bytes);
  loaded_ = index_.read(bytes_);
  met_.assign(index_.live(), kUnmet);
  met_count_ = 0;
}

bool FactsCache::found_changed(std::string_view path, const cache::FileIdentity& identity) const {
  const cache::Record* r = index_.find(path);
  return r != nullptr && met_[index_.position(r)] == kMetChanged && r->identity == identity;
}

bool FactsCache::seen(std::string_view path) const {
  const cache::Record* r = index_.find(path);
  return r != nullptr && met_[index_.position(r)] != 0;
}

bool FactsCache::serves(const RunContext& ctx) {
  return ctx.facts_cache != nullptr && !ctx.rules.verifies;
}

const cache::Record* FactsCache::usable(const RunContext& ctx, const cache::Record* record,
                                        const platform::FileIdentity& identity,
                                        ImageFacts& facts) const {
  if (record == nullptr || !identity.known || !serves(ctx) || record->kind != kImageFactsKind ||
      !(record->identity == cache_identity(identity)) ||
      !decode_image_facts(record->facts, facts)) {
    return nullptr;
  }
  if (!settled(identity, facts.read_at)) return nullptr;
  // What the run needs of the bytes must be among the facts.
  ImageFindings found;
  if (!findings_of(ctx, facts, 0, found)) return nullptr;
  return record;
}

bool FactsCache::has_image(const RunContext& ctx, const std::string& path,
                           const platform::FileIdentity& identity) const {
  ImageFacts facts;
  return usable(ctx, index_.find(path), identity, facts) != nullptr;
}

const cache::Record* FactsCache::meet(const std::string& path,
                                      const platform::FileIdentity& identity) {
  const cache::Record* r = index_.find(path);
  if (r == nullptr) return nullptr;
  const size_t at = index_.position(r);
  if (met_[at] == kUnmet) ++met_count_;
  met_[at] = r->identity == cache_identity(identity) ? kMet : kMetChanged;
  return r;
}

bool FactsCache::take_image(const RunContext& ctx, const std::string& path,
                            const platform::FileIdentity& identity, ImageAhead& out) {
  if (!identity.known) return false;
  const cache::Record* record = meet(path, identity);
  ImageFacts facts;
  if (usable(ctx, record, identity, facts) == nullptr) return false;
  out = ImageAhead{};
  out.file.length = identity.size;
  out.file.device = identity.device;
  out.file.inode = identity.inode;
  out.file.identity = identity;
  out.examined = true;
  out.examined_crc = 0;
  return findings_of(ctx, facts, 0, out.findings);
}

void FactsCache::append(const std::string& path, uint8_t kind, const cache::FileIdentity& id,
                        const std::string& facts) {
  if (cache::append_record(pending_, kind, path, id, facts)) ++added_;
}

void FactsCache::keep_image(const RunContext& ctx, const std::string& path, uint32_t length,
                            const ImageIdentity& identity, int64_t read_at) {
  if (!identity.file.known || identity.file.size != length) return;
  ImageFacts facts;
  if (!facts_of(ctx, identity, length, 0, read_at, facts)) return;
  const cache::FileIdentity id = cache_identity(identity.file);
  // What an earlier record of the same bytes holds that this run did not take is kept.
  ImageFacts before;
  const cache::Record* old = index_.find(path, kImageFactsKind, id);
  if (old != nullptr && decode_image_facts(old->facts, before) &&
      before.accepted == facts.accepted && before.cut == facts.cut) {
    if (!facts.crc_known && before.crc_known) {
      facts.crc_known = true;
      facts.crc = before.crc;
    }
    if (!facts.digests.taken && before.digests.taken) facts.digests = before.digests;
    if (facts.region < 0) facts.region = before.region;
    // The same facts, trusted already: nothing new to keep.
    if (settled(identity.file, before.read_at) &&
        encode_image_facts(facts).substr(9) == old->facts.substr(9)) {
      return;
    }
  }
  append(path, kImageFactsKind, id, encode_image_facts(facts));
}

bool FactsCache::has_archive(const RunContext& ctx, const std::string& path,
                             const platform::FileIdentity& identity) const {
  if (!identity.known || !serves(ctx)) return false;
  const cache::Record* record = index_.find(path, kArchiveFactsKind, cache_identity(identity));
  ArchiveFacts facts;
  return record != nullptr && decode_archive_facts(record->facts, facts) &&
         settled(identity, facts.read_at);
}

bool FactsCache::take_archive(const RunContext& ctx, const std::string& path,
                              const platform::FileIdentity& identity, ArchiveAhead& out) {
  if (!identity.known) return false;
  const cache::Record* record = meet(path, identity);
  if (!serves(ctx) || record == nullptr || record->kind != kArchiveFactsKind ||
      !(record->identity == cache_identity(identity))) {
    return false;
  }
  ArchiveFacts facts;
  if (!decode_archive_facts(record->facts, facts) || !settled(identity, facts.read_at)) {
    return false;
  }
  ImageAhead member;
  bool member_known = false;
  if (facts.examined) {
    member.examined = true;
    member.examined_crc = facts.examined_crc;
    member_known = findings_of(ctx, facts.member, facts.examined_crc, member.findings);
  }
  return archive_from_facts(ctx, std::move(facts.members), identity, member_known, member, out);
}

void FactsCache::keep_archive(const std::string& path, const ArchiveTake& take,
                              const ImageIdentity* member, const RunContext& ctx, int64_t read_at) {
  if (!take.cacheable || !take.opened.known) return;
  ArchiveFacts facts;
  facts.read_at = read_at;
  facts.members = take.members;
  if (member != nullptr && take.member_read) {
    facts.examined = facts_of(ctx, *member, take.length, take.recorded_crc, read_at, facts.member);
    facts.examined_crc = take.recorded_crc;
    facts.member.read_at = 0;  // the archive's own time stands for it
  }
  const cache::FileIdentity id = cache_identity(take.opened);
  const std::string encoded = encode_archive_facts(facts);
  // The same facts, trusted already: nothing new to keep.
  const cache::Record* old = index_.find(path, kArchiveFactsKind, id);
  ArchiveFacts before;
  if (old != nullptr && decode_archive_facts(old->facts, before) &&
      settled(take.opened, before.read_at) && old->facts.substr(9) == encoded.substr(9)) {
    return;
  }
  append(path, kArchiveFactsKind, id, encoded);
}

bool FactsCache::has_unmet(bool deep) const {
  if (met_count_ == index_.live()) return false;
  for (const cache::Record* r : index_.records()) {
    if (met_[index_.position(r)] == 0 &&
        (deep || r->path.find(platform::kSeparator) == std::string_view::npos)) {
      return true;
    }
  }
  return false;
}

bool FactsCache::wants_flush() const {
  return pending_.size() >= kFlushBytes;
}

void flush_facts_cache(RunContext& ctx, bool final) {
  FactsCache* cache = ctx.facts_cache;
  if (cache == nullptr || !cache->writes() || cache->noted) return;
  if (!final && !cache->wants_flush()) return;
  // Nothing new, and every record in the walk's reach met: the file stays as it is.
  if (cache->pending().empty() && cache->loaded() &&
      !cache->has_unmet(ctx.rules.enters_subdirectories)) {
    return;
  }
  std::string error;
  if (write_cache_file(ctx, cache->path(), *cache, final, error)) return;
  cache->noted = true;
  cache->clear_pending();
  std::fprintf(ctx.console.err(),
               "pelmora: the cache %s cannot be written (%s): the next run reads every file\n",
               text::printable(cache->path()).c_str(), error.c_str());
}

void read_cache_file(const std::string& path, FactsCache& cache) {
  std::string bytes;
  read_whole_file(path, bytes);
  cache.load(std::move(bytes));
}

bool write_cache_file(const RunContext& ctx, const std::string& path, FactsCache& cache, bool final,
                      std::string& error) {
  const size_t slash = path.find_last_of(std::string("/") + platform::kSeparator);
  if (slash != std::string::npos && !platform::make_directories(path.substr(0, slash + 1))) {
    error = "its folder cannot be made";
    return false;
  }
  platform::FileLock lock;
  switch (lock.acquire(path + ".lock", 0)) {
    case platform::FileLock::kLocked:
      break;
    case platform::FileLock::kBusy:
      return true;  // another run writes it now: this run's facts are left out
    case platform::FileLock::kUnavailable:
      error = "its lock cannot be taken";
      return false;
  }
  // What runs killed while they wrote the file anew left.
  platform::remove_stale_temporaries(path);
  // The file as it is now (another run may have written it since it was read).
  std::string bytes;
  const bool read = read_whole_file(path, bytes);
  cache::Index current;
  const bool parsed = read && current.read(bytes);
  cache::Index added;
  const std::string added_bytes = std::string(cache::kMagic) + cache.pending();
  added.read(added_bytes);

  // The records in force that no longer describe a file: superseded by this run's, those of
  // files this run found changed, and (at the walk's end) those of files gone from where this
  // run looked.
  std::vector<const cache::Record*> kept;
  size_t dropped = 0;
  if (parsed) {
    for (const cache::Record* r : current.records()) {
      bool drop = added.find(r->path) != nullptr;
      if (!drop) drop = cache.found_changed(r->path, r->identity);
      if (!drop && final && !cache.seen(r->path) &&
          (ctx.rules.enters_subdirectories ||
           r->path.find(platform::kSeparator) == std::string_view::npos)) {
        platform::FileIdentity now;
        drop = !platform::current_identity(
                   ctx.start_dir + platform::kSeparator + std::string(r->path), now) ||
               !(cache_identity(now) == r->identity);
      }
      if (drop) {
        ++dropped;
      } else {
        kept.push_back(r);
      }
    }
  }
  if (cache.pending().empty() && dropped == 0 && (parsed || !read)) return true;
  const bool rewrite = !parsed || current.sound_end() != bytes.size() ||
                       current.dead() + dropped > kept.size() + added.live();
  int code = 0;
  if (!rewrite) {
    platform::AppendFile file;
    if (!file.open(path, code) ||
        !file.append(cache.pending().data(), cache.pending().size(), code) || !file.close(code)) {
      error = platform::error_text(code);
      return false;
    }
    cache.clear_pending();
    return true;
  }
  std::string out(cache::kMagic);
  for (const cache::Record* r : kept) {
    cache::append_record(out, r->kind, r->path, r->identity, r->facts);
  }
  out += cache.pending();
  std::string temporary;
  std::FILE* f = platform::create_temporary_file(path, /*text=*/false, temporary, code);
  if (f == nullptr) {
    error = platform::error_text(code);
    return false;
  }
  const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || platform::replace_file(temporary, path) != platform::kOk) {
    platform::remove_file(temporary);
    error = "it cannot be written whole";
    return false;
  }
  cache.clear_pending();
  return true;
}

}  // namespace pelmora
