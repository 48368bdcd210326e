// Readers ahead of the walk: a fixed set of slots, each a file in flight with a buffer of its
// own, given to the reader threads in listing order and taken back by the walk in the same
// order. Readers only read, inflate and compute; everything they find is handed to the walk's
// thread, which reports it (or does again what failed) in the file's turn, so every stream and
// file a run writes is the same with any number of readers.
#include "walk/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <utility>

#include "walk/decisions.h"

namespace pelmora {
namespace {

/// The most readers and files in flight, whatever --jobs asks: the memory held stays bounded
/// (a buffer of about 1 MiB a slot).
constexpr int kMostReaders = 64;
constexpr size_t kMostInFlight = 64;
/// Files in flight per reader: enough for the readers to go on with the files behind one that
/// takes long (a 1 MiB image beside 8 KiB ones) while the walk waits for it.
constexpr size_t kInFlightPerReader = 4;
/// The default number of readers on a machine with more cores (see bench/README.md).
constexpr unsigned kDefaultMostReaders = 8;
/// How often the walk looks again (yielding in between) for a slot's work before it sleeps
/// until a reader wakes it: most files are done within that, and each sleep and wake-up costs
/// more than the file.
constexpr int kLooksBeforeSleeping = 64;

}  // namespace

struct ReadAhead::Slot {
  enum class State { kFree, kQueued, kBusy, kDone };
  /// Written under the mutex; the walk may look at it without (kDone: `work` is complete).
  std::atomic<State> state{State::kFree};
  const platform::DirectoryHandle* dir = nullptr;
  platform::DirEntry entry;     ///< the file as the walk's listing shows it
  bool done_something = false;  ///< `work` holds what was done
  FileAhead work;
  ImageBuffer buffer;  ///< allocated at the slot's first file, kept for the walk
};

int reader_count(const RunOptions& opts) {
  if (opts.jobs > 0) return opts.jobs;
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, kDefaultMostReaders));
}

bool walk_enters(const RunContext& ctx, const platform::DirEntry& entry) {
  // A symbolic link to a directory is passed over like a hidden directory: no loops.
  return entry.is_directory && ctx.rules.enters_subdirectories && !entry.is_hidden &&
         !entry.is_link;
}

ReadAhead::ReadAhead(const RunContext& ctx, int threads) : ctx_(ctx) {
  if (threads < 2) return;
  const int readers = std::min(threads, kMostReaders);
  const size_t in_flight = std::min(kMostInFlight, kInFlightPerReader * readers);
  for (size_t i = 0; i < in_flight; ++i) {
    slots_.push_back(std::make_unique<Slot>());
    free_.push_back(slots_.back().get());
  }
  // The first reader starts the others, so the walk's thread does not wait for each start.
  try {
    threads_.emplace_back([this, readers] {
      start_readers(readers - 1);
      read_files();
    });
  } catch (const std::system_error&) {
    // The system gives no thread at all: the walk reads every file itself.
    slots_.clear();
    free_.clear();
  }
}

void ReadAhead::start_readers(int count) {
  for (int i = 0; i < count; ++i) {
    try {
      std::thread reader([this] { read_files(); });
      std::lock_guard<std::mutex> lock(mutex_);
      more_threads_.push_back(std::move(reader));
    } catch (const std::system_error&) {
      return;  // the system gives no more threads: fewer readers
    }
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  // The first reader has started every other one before it ends.
  for (std::thread& t : threads_) t.join();
  for (std::thread& t : more_threads_) t.join();
}

ReadAhead::Slot* ReadAhead::give(const platform::DirectoryHandle& dir,
                                 const platform::DirEntry& entry, bool archive) {
  if (free_.empty() || threads_.empty()) return nullptr;
  Slot* slot = free_.back();
  free_.pop_back();
  slot->dir = &dir;
  slot->entry = entry;
  slot->work.archive = archive;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot->state.store(Slot::State::kQueued, std::memory_order_relaxed);
    queue_.push_back(slot);
    queued_.store(queue_.size(), std::memory_order_relaxed);
    wake = idle_readers_ > 0;
  }
  if (wake) work_.notify_one();
  return slot;
}

FileAhead* ReadAhead::wait(Slot* slot) {
  for (int i = 0; i < kLooksBeforeSleeping; ++i) {
    if (slot->state.load(std::memory_order_acquire) == Slot::State::kDone) break;
    std::this_thread::yield();
  }
  if (slot->state.load(std::memory_order_acquire) != Slot::State::kDone) {
    std::unique_lock<std::mutex> lock(mutex_);
    walk_waiting_ = true;
    done_.wait(lock, [slot] { return slot->state.load() == Slot::State::kDone; });
    walk_waiting_ = false;
  }
  return slot->done_something ? &slot->work : nullptr;
}

void ReadAhead::release(Slot* slot) {
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued = slot->state.load() == Slot::State::kQueued;
    if (queued) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), slot));
      queued_.store(queue_.size(), std::memory_order_relaxed);
    }
  }
  // Work under way is finished first: the reader still uses the slot.
  if (!queued && slot->state.load(std::memory_order_acquire) != Slot::State::kDone) wait(slot);
  slot->state.store(Slot::State::kFree, std::memory_order_relaxed);
  // The archive a reader opened is closed here, on the walk's thread.
  slot->work.zip.archive.reset();
  slot->work.zip.extracted = false;
  slot->done_something = false;
  slot->dir = nullptr;
  free_.push_back(slot);
}

void ReadAhead::work_on(Slot* slot, ImageBuffer& own) {
  const platform::DirEntry& entry = slot->entry;
  // An image whose bytes the walk will not read is read into the reader's own buffer, which
  // stays in its cache from one file to the next.
  ImageBuffer& buffer = ctx_.rules.handoff_reads_bytes ? slot->buffer : own;
  slot->done_something =
      slot->work.archive
          ? read_archive_ahead(ctx_, *slot->dir, entry.name, slot->buffer, slot->work.zip)
          : read_image_ahead(ctx_, *slot->dir, entry.name, buffer, slot->work.image);
  if (!slot->done_something) return;
  // The file read must be the one the listing shows (not one put in its place since).
  const FileAhead& work = slot->work;
  const bool archive = work.archive;
  const uint64_t length = archive ? work.zip.file_length : work.image.file_length;
  const uint64_t device = archive ? work.zip.file_device : work.image.file_device;
  const uint64_t inode = archive ? work.zip.file_inode : work.image.file_inode;
  if (length != entry.length || device != entry.device || inode != entry.inode) {
    slot->done_something = false;
  }
}

void ReadAhead::read_files() {
  ImageBuffer own;
  for (;;) {
    Slot* slot = nullptr;
    // Files come one by one as the walk takes them: a reader looks again a few times before
    // it sleeps, since a sleep and a wake-up cost more than a small file.
    for (int i = 0; i < kLooksBeforeSleeping && queued_.load(std::memory_order_relaxed) == 0; ++i) {
      std::this_thread::yield();
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (queue_.empty() && !stopping_) {
        ++idle_readers_;
        work_.wait(lock);
        --idle_readers_;
      }
      if (queue_.empty()) return;
      slot = queue_.front();
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_relaxed);
      slot->state.store(Slot::State::kBusy, std::memory_order_relaxed);
    }
    work_on(slot, own);
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot->state.store(Slot::State::kDone, std::memory_order_release);
      wake = walk_waiting_;
    }
    // Only the walk's thread waits for a slot's work.
    if (wake) done_.notify_one();
  }
}

AheadListing::AheadListing(ReadAhead& readers, const RunContext& ctx,
                           const std::vector<platform::DirEntry>& entries)
    : readers_(readers), ctx_(ctx), entries_(entries) {}

AheadListing::~AheadListing() {
  release_taken();
  release_given();
}

void AheadListing::release_given() {
  for (const auto& [index, slot] : given_) readers_.release(slot);
  given_.clear();
}

void AheadListing::release_taken() {
  if (taken_ != nullptr) readers_.release(taken_);
  taken_ = nullptr;
}

void AheadListing::give_more() {
  if (!readers_.active() || dir_refused_) return;
  for (; next_ < entries_.size(); ++next_) {
    const platform::DirEntry& entry = entries_[next_];
    if (entry.is_directory) {
      // The files after a sub-directory the walk enters are given out when it is back.
      if (walk_enters(ctx_, entry)) return;
      continue;
    }
    // What the pipeline would refuse by its size without reading it is left to the walk.
    const CandidateKind kind = candidate_kind(ctx_.config.extension_list, entry.name, entry.length);
    if (!read_ahead_kind(kind)) continue;
    const bool archive = kind == CandidateKind::kArchive;
    if (!dir_.is_open() && !dir_.hold_current()) {
      dir_refused_ = true;
      return;
    }
    ReadAhead::Slot* slot = readers_.give(dir_, entry, archive);
    if (slot == nullptr) return;  // every slot in flight: more when the walk takes one
    given_.emplace_back(next_, slot);
  }
}

FileAhead* AheadListing::take(size_t index) {
  release_taken();
  // Work for files before this one that the walk passed by is dropped.
  while (!given_.empty() && given_.front().first < index) {
    readers_.release(given_.front().second);
    given_.pop_front();
  }
  give_more();
  if (given_.empty() || given_.front().first != index) return nullptr;
  taken_ = given_.front().second;
  given_.pop_front();
  return readers_.wait(taken_);
}

void AheadListing::enter(size_t index) {
  release_taken();
  release_given();
  dir_.close();
  next_ = std::max(next_, index + 1);
}

}  // namespace pelmora
