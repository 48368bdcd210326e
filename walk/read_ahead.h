// Readers ahead of the walk (internal to walk/): threads that open, read and examine the
// candidate files of the directory the walk is in, in the order the walk takes them, while the
// walk's own thread keeps every decision, message, move and report line, in listing order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "core/context.h"
#include "ident/pipeline.h"
#include "platform/fs.h"
#include "walk/archive_intake.h"
#include "walk/decisions.h"

namespace pelmora {

/// What a reader did for one file of a listing.
struct FileAhead {
  bool archive = false;  ///< an archive: `zip` holds the work; otherwise `image` does
  ImageAhead image;
  ArchiveAhead zip;
};

/// The readers wanted for a walk with the options `opts`: --jobs N as given, otherwise the
/// machine's cores up to the number past which more stopped paying when measured.
int reader_count(const RunOptions& opts);

/// Whether the walk enters the directory `entry` of a listing (the readers' work stops there:
/// what the walk takes after it is not known before it has come back).
bool walk_enters(const RunContext& ctx, const platform::DirEntry& entry);

/// The readers of one walk. The walk hands out the candidate files of a listing as runs of
/// jobs, numbered in listing order, into a ring of a fixed number of slots; each reader takes
/// the next job by one shared atomic index and works through the run without a lock or a
/// wake-up per file; the walk takes the results back in the same order. A reader that finds
/// no job sleeps until a run of them waits (the walk wakes one, and no other before a further
/// run has been given; a reader woken that takes a job with a run still waiting wakes the
/// next), and a job no reader has begun when the walk reaches it is taken back and done by the
/// walk itself (a walk that waits for a job a reader is at does the next one no reader has
/// begun, as a reader would). At most a fixed number of files are in flight, and of them at most
/// a fixed number of archives (each may hold its file open for the intake); each reader reads
/// into one buffer of its own that holds the largest image the pipeline examines, and only what
/// was found in a file (its findings, an archive's directory) stays in flight, so the memory
/// the readers hold is bounded whatever the collection. A reader hands on its work only for
/// the very file the listing shows
/// (the same length, and on POSIX the same device and inode).
class ReadAhead {
 public:
  /// One file given to a reader: where it lies, and what was done for it.
  struct Slot;

  /// The readers for the walk of `ctx`: `jobs` of them (--jobs N; none for fewer than 2: the
  /// walk then reads every file itself), started at the first file met; or for `jobs` 0 the
  /// default ones (reader_count), started once the files met show enough work to pay for their
  /// start (the walk reads those itself). Readers that cannot be started are done without.
  ReadAhead(const RunContext& ctx, int jobs);
  /// Tells the readers to stop (every slot must have been released, so none is at work) and,
  /// where threads end with the process (platform::kThreadsEndWithProcess), does not wait for
  /// them: each ends when it next runs, and the last one lets go of the ring and the buffers.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /// Whether files are given to readers (they start once enough work waits).
  bool active() const { return readers_ > 0; }

  /// Whether the readers take the candidate file `entry` (an archive or not): false while they
  /// wait for enough work to start (the file counts towards it, and the walk reads it itself)
  /// or when none could be started. Every candidate the walk meets is shown once, in order.
  bool take_on(const platform::DirEntry& entry, bool archive);
  /// Gives the file `entry` of the held directory `dir` to the readers as the next job.
  /// Returns its slot, or nullptr when every slot (or, for an archive, every archive's place) is
  /// in flight already. The job is not seen
  /// by the readers before publish(). `dir` must stay held until the slot has been released.
  Slot* give(const platform::DirectoryHandle& dir, const platform::DirEntry& entry, bool archive);
  /// Lets the readers see the jobs given since the last call. A sleeping reader is woken when
  /// a run of them waits, or with `all_given` (no more are coming soon) when any waits.
  void publish(bool all_given);
  /// Waits for the slot's work. Returns what was done, or nullptr when nothing could be
  /// (the walk then does it itself, as for a job no reader had begun); valid until the slot
  /// is released.
  FileAhead* wait(Slot* slot);
  /// Takes back the oldest slot in flight (the walk releases them in the order given; work not
  /// begun is dropped, work under way is waited for) and lets go what it held.
  void release(Slot* slot);

 private:
  /// What the readers use: kept alive by each of them until it ends, so the walk never waits
  /// for them to end.
  struct Shared;

  void start();
  bool take_back(size_t job);

  const RunContext& ctx_;
  int readers_ = 0;               ///< the readers wanted (0: none, or none could be started)
  const bool wait_for_work_;      ///< the default readers: they wait for enough work to start
  bool started_ = false;          ///< they were started (the walk's thread alone uses it)
  uint64_t unstarted_bytes_ = 0;  ///< the work of the files met before that (the walk's)
  std::shared_ptr<Shared> shared_;
  std::thread first_;         ///< the first reader, where the readers are waited for at the end
  size_t most_archives_ = 0;  ///< the archives that may be in flight at once
  size_t archives_in_flight_ = 0;   ///< those given and not released (the walk's thread alone)
  bool short_of_archives_ = false;  ///< an archive waits for one to be released (the walk's)
  size_t archive_wake_run_ = 1;     ///< the run that wakes a reader then: a quarter of them
  ImageBuffer walk_buffer_;         ///< where the walk reads a job it does while it waits for one
  size_t given_ = 0;                ///< jobs given (the walk's thread alone uses it)
  size_t released_ = 0;  ///< jobs released, all those before the oldest in flight (the walk's)
  size_t woken_at_ = 0;  ///< the jobs given when the walk last woke a reader (the walk's)
};

/// The readers' work on one directory listing, taken by the walk in listing order: files are
/// given to the readers from the walk's place on, up to the next sub-directory it enters.
class AheadListing {
 public:
  /// For the listing `entries` of the current directory, which may still grow (entries are
  /// only added behind) and must outlive the object.
  AheadListing(ReadAhead& readers, const RunContext& ctx,
               const std::vector<platform::DirEntry>& entries);

  /// More entries were listed: files among them may be given out.
  void listed() { give_more(false); }
  /// Takes back every slot still in flight.
  ~AheadListing();
  AheadListing(const AheadListing&) = delete;
  AheadListing& operator=(const AheadListing&) = delete;

  /// The work done for the file entry `index` (the walk takes file entries in increasing
  /// order), waiting for it; nullptr when there is none. Valid until the next call.
  FileAhead* take(size_t index);
  /// The kind of the file entry `index` taken with `length` bytes (candidate_kind): the one
  /// found when its listing was looked through for the readers, else found now, so that the
  /// default readers, which look at every file while they wait to start, cost the walk no
  /// second look.
  CandidateKind kind(size_t index, uint64_t length) const;
  /// The walk is about to enter the sub-directory entry `index` (the current directory changes
  /// until it comes back): what was given out is taken back first.
  void enter(size_t index);

 private:
  void give_more(bool listing_complete);
  void release_taken();
  void release_given();

  ReadAhead& readers_;
  const RunContext& ctx_;
  const std::vector<platform::DirEntry>& entries_;
  platform::DirectoryHandle dir_;  ///< the listed directory, held while files are given out
  bool dir_refused_ = false;       ///< it could not be held: nothing more is given out
  size_t next_ = 0;                ///< the next entry to consider giving out
  /// Per entry looked at: 1 + its CandidateKind, 0 where none was found (a directory, a link,
  /// or an entry not looked at yet).
  std::vector<uint8_t> kinds_;
  std::deque<std::pair<size_t, ReadAhead::Slot*>> given_;  ///< in flight, in entry order
  ReadAhead::Slot* taken_ = nullptr;                       ///< handed to the walk last
};

}  // namespace pelmora
