// Readers ahead of the walk (internal to walk/): threads that open, read and examine the
// candidate files of the directory the walk is in, in the order the walk takes them, while the
// walk's own thread keeps every decision, message, move and report line, in listing order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ident/pipeline.h"
#include "platform/fs.h"
#include "run/context.h"
#include "walk/archive_intake.h"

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

/// The readers of one walk. At most a fixed number of files are in flight, each in a buffer of
/// its own that holds the largest image the pipeline examines, so the memory the readers hold
/// is bounded whatever the collection; where the mode's hand-off reads no bytes, a plain image
/// is read into its reader's own buffer and only what was found in it stays in flight. A
/// reader hands on its work only for the very file the listing shows (the same length, and on
/// POSIX the same device and inode).
class ReadAhead {
 public:
  /// One file given to a reader: where it lies, and what was done for it.
  struct Slot;

  /// `threads` readers for the walk of `ctx` (none for fewer than 2: the walk then reads every
  /// file itself). Readers that cannot be started are done without.
  ReadAhead(const RunContext& ctx, int threads);
  /// Stops the readers once the work in hand is done.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /// Whether any reader runs.
  bool active() const { return !threads_.empty(); }

  /// Gives the file `entry` of the held directory `dir` to the readers. Returns its slot, or
  /// nullptr when every slot is in flight already. `dir` must stay held until the slot has
  /// been released.
  Slot* give(const platform::DirectoryHandle& dir, const platform::DirEntry& entry, bool archive);
  /// Waits for the slot's work. Returns what was done, or nullptr when nothing could be
  /// (the walk then does it itself); valid until the slot is released.
  FileAhead* wait(Slot* slot);
  /// Takes the slot back (work not started yet is dropped, work under way is waited for) and
  /// lets go what it held.
  void release(Slot* slot);

 private:
  void read_files();
  void start_readers(int count);
  void work_on(Slot* slot, ImageBuffer& own);

  const RunContext& ctx_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> free_;        ///< slots not in flight (the walk's thread alone uses it)
  std::deque<Slot*> queue_;        ///< given and not started, oldest first
  std::mutex mutex_;               ///< guards queue_, the counts and flags below, slot states
  std::condition_variable work_;   ///< a file was given, or the readers are to stop
  std::condition_variable done_;   ///< a reader finished a file the walk waits for
  int idle_readers_ = 0;           ///< readers waiting for work
  std::atomic<size_t> queued_{0};  ///< queue_'s length, for readers looking without the mutex
  bool walk_waiting_ = false;      ///< the walk's thread waits for a slot
  bool stopping_ = false;
  std::vector<std::thread> threads_;       ///< the first reader (the walk's thread starts it)
  std::vector<std::thread> more_threads_;  ///< the readers it starts (under the mutex)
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
  void listed() { give_more(); }
  /// Takes back every slot still in flight.
  ~AheadListing();
  AheadListing(const AheadListing&) = delete;
  AheadListing& operator=(const AheadListing&) = delete;

  /// The work done for the file entry `index` (the walk takes file entries in increasing
  /// order), waiting for it; nullptr when there is none. Valid until the next call.
  FileAhead* take(size_t index);
  /// The walk is about to enter the sub-directory entry `index` (the current directory changes
  /// until it comes back): what was given out is taken back first.
  void enter(size_t index);

 private:
  void give_more();
  void release_taken();
  void release_given();

  ReadAhead& readers_;
  const RunContext& ctx_;
  const std::vector<platform::DirEntry>& entries_;
  platform::DirectoryHandle dir_;  ///< the listed directory, held while files are given out
  bool dir_refused_ = false;       ///< it could not be held: nothing more is given out
  size_t next_ = 0;                ///< the next entry to consider giving out
  std::deque<std::pair<size_t, ReadAhead::Slot*>> given_;  ///< in flight, in entry order
  ReadAhead::Slot* taken_ = nullptr;                       ///< handed to the walk last
};

}  // namespace pelmora
