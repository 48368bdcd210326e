// The facts a run takes from the cache of its start folder instead of reading a file, and the
// facts it learns for the next run: what identification found in a plain image's bytes, kept
// under the file's identity (its path below the start folder, device, inode, size and times).
// The cache file's records are those of cache/cache.h; where the file lies and when it is read
// and written is the run sequence's (run/run.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/cache.h"
#include "core/context.h"
#include "ident/pipeline.h"
#include "platform/fs.h"
#include "walk/archive_intake.h"
#include "walk/facts_format.h"

namespace pelmora {

/// The record kind of a plain file's image facts.
inline constexpr uint8_t kImageFactsKind = 1;

/// The record kind of a ZIP archive's facts: its directory, and what was found in the member
/// the intake extracted.
inline constexpr uint8_t kArchiveFactsKind = 2;

/// A change this close before a read may have been followed, in the same tick of the file
/// system's clock, by another that left every time as it was: facts read so soon after a
/// change are not trusted (the file is read again, and its facts kept anew). The file systems
/// that keep times in whole seconds (FAT keeps two) get kCoarseSettleMs, the others (their
/// times tick with the kernel's clock, every few milliseconds) kFineSettleMs.
inline constexpr int64_t kCoarseSettleMs = 2000;
inline constexpr int64_t kFineSettleMs = 50;

/// The cache of one start folder during a run: the records read from its file, and those
/// this run adds. Used on the walk's thread alone (the readers never see it).
class FactsCache {
 public:
  /// The cache file's path (absolute), and whether the run may write it (not a dry run).
  void set_file(std::string path, bool writes) {
    path_ = std::move(path);
    writes_ = writes;
  }
  const std::string& path() const { return path_; }
  bool writes() const { return writes_; }
  /// The note of a cache that cannot be written was said (once a run).
  bool noted = false;

  /// Takes the cache file's bytes (empty: none, or one that cannot be read); the records of
  /// another format, torn or damaged, are never trusted.
  void load(std::string bytes);

  /// Whether runs of `ctx` take facts from the cache at all: not a verify run (it reads
  /// every file), nor one whose hand-off reads the image bytes (the scan listing).
  static bool serves(const RunContext& ctx);

  /// Whether the plain file `path` (below the start folder) of identity `identity` has facts
  /// a run of `ctx` can take instead of reading it; fills `out` as a reader ahead of the walk
  /// would (no bytes, the findings examined). Marks the record as met.
  bool take_image(const RunContext& ctx, const std::string& path,
                  const platform::FileIdentity& identity, ImageAhead& out);
  /// As take_image, without filling anything or marking the record met (for the readers'
  /// hand-out: a file the walk will take from the cache is not given to a reader).
  bool has_image(const RunContext& ctx, const std::string& path,
                 const platform::FileIdentity& identity) const;

  /// Whether the ZIP archive `path` of identity `identity` has facts a run of `ctx` can take
  /// instead of reading it; fills `out` as a reader ahead of the walk would (archive_from_facts).
  /// Marks the record as met.
  bool take_archive(const RunContext& ctx, const std::string& path,
                    const platform::FileIdentity& identity, ArchiveAhead& out);
  /// Whether the archive has facts (for the readers' hand-out; the intake may still find that
  /// they cannot stand in, and read it itself).
  bool has_archive(const RunContext& ctx, const std::string& path,
                   const platform::FileIdentity& identity) const;
  /// Keeps what the intake learned of the ZIP archive `path`, read by a read that began at
  /// `read_at`: its directory and, where the member taken was read, what identify_image found
  /// in it (`member`, of `take.length` bytes).
  void keep_archive(const std::string& path, const ArchiveTake& take, const ImageIdentity* member,
                    const RunContext& ctx, int64_t read_at);

  /// Keeps what identify_image found for the plain file `path` of `length` bytes, read by a
  /// read that began at `read_at`, when the findings describe the file's bytes alone (an
  /// identified image or a refused file, no split series joined) and its identity is known.
  void keep_image(const RunContext& ctx, const std::string& path, uint32_t length,
                  const ImageIdentity& identity, int64_t read_at);

  /// Records appended by this run, encoded, not yet written.
  const std::string& pending() const { return pending_; }
  /// Forgets the pending records (they were written).
  void clear_pending() { pending_.clear(); }
  /// Records added by this run.
  size_t added() const { return added_; }
  /// The index of the records read.
  const cache::Index& index() const { return index_; }
  /// Whether enough records are pending to be appended to the file now.
  bool wants_flush() const;
  /// Whether this run met the file `path` with a record read for it, with another identity
  /// than the record's (read in the index of the loaded file); `identity` is that of the record
  /// in force in the file now, which is dropped only when it is the one the run found changed.
  bool found_changed(std::string_view path, const cache::FileIdentity& identity) const;
  /// Whether a record read is of a file this run did not meet, where the walk looks
  /// (everywhere with `deep`, else in the start folder alone).
  bool has_unmet(bool deep) const;
  /// Whether this run met the file `path` with a record read for it.
  bool seen(std::string_view path) const;
  /// Whether the file's bytes the cache was loaded from began a cache (false: none, or
  /// another format, to be written anew).
  bool loaded() const { return loaded_; }

 private:
  /// Marks the file `path` met with `identity`; returns its record, if it has one.
  const cache::Record* meet(const std::string& path, const platform::FileIdentity& identity);
  void append(const std::string& path, uint8_t kind, const cache::FileIdentity& id,
              const std::string& facts);
  const cache::Record* usable(const RunContext& ctx, const cache::Record* record,
                              const platform::FileIdentity& identity, ImageFacts& facts) const;

  std::string path_;
  bool writes_ = false;
  std::string bytes_;
  cache::Index index_;
  bool loaded_ = false;
  std::string pending_;
  size_t added_ = 0;
  /// By the position of their records in the index: kUnmet, or the file was met (kMet) with
  /// another identity than its record's (kMetChanged).
  enum Met : uint8_t { kUnmet, kMet, kMetChanged };
  std::vector<uint8_t> met_;
  size_t met_count_ = 0;
};

/// The cache's identity of a file's platform identity.
cache::FileIdentity cache_identity(const platform::FileIdentity& identity);

/// The run's cache (ctx.facts_cache, when there is one and it is not a dry run's): writes its
/// pending records into its file (write_cache_file) at the walk's end (`final`) or when enough
/// are pending; one that cannot be written is said once on standard error and costs nothing
/// else.
void flush_facts_cache(RunContext& ctx, bool final);

/// Reads the cache file `path` into `cache` (none, or one that cannot be read or is too large:
/// an empty cache).
void read_cache_file(const std::string& path, FactsCache& cache);

/// Writes the records `cache` holds pending into the cache file `path`, holding its lock
/// ("<path>.lock"; a run holding it already writes instead, and this run's records are left
/// out): appended, or the whole file written anew (a temporary, then renamed) when it is
/// missing, of another format, ends in a torn record, or its dead records (superseded, or of
/// files this run found changed or, `final`, gone from the folders it walked) would pass half
/// of it. Returns false with `error` set when it cannot be written (the file is then as it was).
bool write_cache_file(const RunContext& ctx, const std::string& path, FactsCache& cache, bool final,
                      std::string& error);

}  // namespace pelmora
