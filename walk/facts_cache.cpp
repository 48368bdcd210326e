// The facts a run takes from its start folder's cache and those it keeps for the next run
// (walk/facts_cache.h), and the cache file's reading and writing.
#include "walk/facts_cache.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "text/text.h"

namespace pelmora {
namespace {

// Flags of a plain image's facts.
constexpr uint8_t kAccepted = 1;
constexpr uint8_t kCut = 2;
constexpr uint8_t kCrcKnown = 4;
constexpr uint8_t kDigestsTaken = 8;
constexpr uint8_t kHasDigests = 16;
constexpr uint8_t kKnownFlags = kAccepted | kCut | kCrcKnown | kDigestsTaken | kHasDigests;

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

std::string encode_image_facts(const ImageFacts& facts) {
  cache::FactsWriter w;
  uint8_t flags = 0;
  if (facts.accepted) flags |= kAccepted;
  if (facts.cut != 0) flags |= kCut;
  if (facts.crc_known) flags |= kCrcKnown;
  if (facts.digests.taken) flags |= kDigestsTaken;
  if (facts.digests.has_digests) flags |= kHasDigests;
  w.u8(flags);
  w.u64(static_cast<uint64_t>(facts.read_at));
  w.u32(facts.crc);
  if (facts.digests.taken) {
    w.u32(facts.digests.crc);
    w.raw(facts.digests.sha1);
    w.raw(facts.digests.md5);
  }
  return w.bytes();
}

bool decode_image_facts(std::string_view bytes, ImageFacts& out) {
  cache::FactsReader r(bytes);
  const uint8_t flags = r.u8();
  out = ImageFacts{};
  out.accepted = (flags & kAccepted) != 0;
  out.cut = (flags & kCut) != 0 ? kCopierHeaderLength : 0;
  out.crc_known = (flags & kCrcKnown) != 0;
  out.read_at = static_cast<int64_t>(r.u64());
  out.crc = r.u32();
  if ((flags & kDigestsTaken) != 0) {
    out.digests.taken = true;
    out.digests.has_digests = (flags & kHasDigests) != 0;
    out.digests.crc = r.u32();
    r.raw(out.digests.sha1);
    r.raw(out.digests.md5);
  }
  // A copier header is cut only from an image the check took.
  return r.done() && (flags & ~kKnownFlags) == 0 && (out.accepted || out.cut == 0) &&
         (out.accepted || out.crc_known || out.crc == 0);
}

void FactsCache::load(std::string bytes) {
  bytes_ = std::move(bytes);
  loaded_ = index_.read(bytes_);
}

bool FactsCache::serves(const RunContext& ctx) {
  return ctx.facts_cache != nullptr && !ctx.rules.verifies && !ctx.rules.handoff_reads_bytes;
}

const cache::Record* FactsCache::usable(const RunContext& ctx, const std::string& path,
                                        const platform::FileIdentity& identity,
                                        ImageFacts& facts) const {
  if (!identity.known || !serves(ctx)) return nullptr;
  const cache::Record* record = index_.find(path, kImageFactsKind, cache_identity(identity));
  if (record == nullptr || !decode_image_facts(record->facts, facts)) return nullptr;
  if (!settled(identity, facts.read_at)) return nullptr;
  // What the run needs of the bytes must be among the facts.
  if (!facts.accepted && ctx.findings.on() && !facts.crc_known) return nullptr;
  if (facts.accepted && ctx.scanned.on && !facts.digests.taken) return nullptr;
  return record;
}

bool FactsCache::has_image(const RunContext& ctx, const std::string& path,
                           const platform::FileIdentity& identity) const {
  ImageFacts facts;
  return usable(ctx, path, identity, facts) != nullptr;
}

bool FactsCache::take_image(const RunContext& ctx, const std::string& path,
                            const platform::FileIdentity& identity, ImageAhead& out) {
  if (!identity.known) return false;
  if (const cache::Record* seen = index_.find(path)) {
    seen_[seen->path] = cache_identity(identity);
  }
  ImageFacts facts;
  const cache::Record* record = usable(ctx, path, identity, facts);
  if (record == nullptr) return false;
  out = ImageAhead{};
  out.file.length = identity.size;
  out.file.device = identity.device;
  out.file.inode = identity.inode;
  out.file.identity = identity;
  out.examined = true;
  out.examined_crc = 0;
  ImageFindings& found = out.findings;
  found.accepted = facts.accepted;
  found.cut = facts.cut;
  // As examine_image: a refused file's CRC only where the findings are kept.
  found.crc = facts.accepted || ctx.findings.on() ? facts.crc : 0;
  if (facts.accepted && ctx.scanned.on) found.digests = facts.digests;
  return true;
}

void FactsCache::keep_image(const RunContext& ctx, const std::string& path, uint32_t length,
                            const ImageIdentity& identity, int64_t read_at) {
  if (!identity.file.known || identity.file.size != length || !identity.joined_part.empty()) {
    return;
  }
  ImageFacts facts;
  facts.read_at = read_at;
  switch (identity.outcome) {
    case ImageOutcome::kIdentified:
      if (length - identity.length != 0 && length - identity.length != kCopierHeaderLength) return;
      facts.accepted = true;
      facts.cut = length - identity.length;
      facts.crc_known = true;
      facts.crc = identity.crc;
      facts.digests = identity.digests;
      break;
    case ImageOutcome::kNotImage:
      if (identity.length != length) return;
      facts.crc_known = ctx.findings.on();
      facts.crc = facts.crc_known ? identity.crc : 0;
      break;
    default:
      return;  // not read, or not read whole: nothing is known of the bytes
  }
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
    // The same facts, trusted already: nothing new to keep.
    if (settled(identity.file, before.read_at) &&
        encode_image_facts(facts).substr(9) == old->facts.substr(9)) {
      return;
    }
  }
  if (cache::append_record(pending_, kImageFactsKind, path, id, encode_image_facts(facts))) {
    ++added_;
  }
}

bool FactsCache::has_unmet(bool deep) const {
  if (seen_.size() == index_.live()) return false;
  for (const cache::Record* r : index_.records()) {
    if (seen_.count(r->path) == 0 &&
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
