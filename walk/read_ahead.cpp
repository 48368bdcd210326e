// Readers ahead of the walk: runs of jobs in listing order, in a ring of slots that each hold
// what was found in a file in flight; the readers take the next job by one shared atomic index
// and the walk takes the results back in the same order. Readers only read,
// inflate and compute; everything they find is handed to the walk's thread, which reports it
// (or does again what failed) in the file's turn, so every stream and file a run writes is the
// same with any number of readers.
#include "walk/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "walk/decisions.h"
#include "walk/facts_cache.h"

namespace pelmora {
namespace {

/// The most readers, whatever --jobs asks.
constexpr int kMostReaders = 64;
/// The files in flight: enough for the readers to work through the listing while the walk is
/// still listing it, and for the walk to find a long run of work done when it takes it. Such
/// a file holds only what was found in it (a few hundred bytes; an archive its directory): no
/// bytes stay for the walk, so each reader reads into one buffer of its own and the memory
/// held is bounded whatever the collection.
constexpr size_t kInFlight = 1024;
/// The archives in flight: each holds its directory and, where the intake reads it again (a
/// verify pass, a scan's dir2dat of an archive of several images), its open file. Per reader
/// enough to go on with the files behind one that takes long while the walk waits for it; and
/// a bound on the memory and the file handles held (a process gets some 1,024 handles: with an
/// archive open in each of the 1,024 slots the walk's own opens failed).
constexpr size_t kArchivesPerReader = 8;
constexpr size_t kMostArchives = 64;
/// The default number of readers on a machine with more cores (see bench/README.md).
constexpr unsigned kDefaultMostReaders = 8;
/// The jobs that must wait before a sleeping reader is woken for them (unless no more are
/// coming soon): a wake-up costs the waker about what reading a few small files does, and the
/// walk does itself a job no reader has begun when it gets there.
constexpr size_t kWakeRun = 32;
/// The default readers start only once the files met show this much work, each file counting
/// kOpenBytes for its opening and the bytes read in it: its length, but for an archive whose
/// member the mode does not extract unless unknown, none (a reader reads its directory). A
/// smaller collection is done sooner by the walk alone than by threads that must first start,
/// be woken and end: 500 ZIPs, which each cost one open and one read of their directory, took
/// longer with readers started at the 128th file than with none (bench/README.md). Readers asked
/// for by number start at the first file.
constexpr uint64_t kOpenBytes = 8u << 10;
constexpr uint64_t kStartBytes = 8u << 20;
/// An archive whose member is inflated counts this many times its length: inflating a member
/// and its CRC cost 15 to 35 times what reading and the CRC of a plain image of the archive's
/// length do (bench/README.md), so 8 MiB of archives would be far more work than 8 MiB of
/// images done by the walk alone before the readers start.
constexpr uint64_t kInflateWeight = 16;

}  // namespace

struct ReadAhead::Slot {
  size_t job = 0;           ///< the job it holds (the walk's thread alone uses it)
  bool taken_back = false;  ///< the walk took the job back before a reader began it (the walk's)
  std::atomic<size_t> done{0};  ///< 1 + the last job whose work in this slot is complete
  const platform::DirectoryHandle* dir = nullptr;
  platform::DirEntry entry;     ///< the file as the walk's listing shows it
  bool done_something = false;  ///< `work` holds what was done
  FileAhead work;
};

struct ReadAhead::Shared {
  /// The run's context: only read for a job, so never once the walk is over.
  const RunContext* ctx = nullptr;
  std::unique_ptr<Slot[]> slots;  ///< the ring: job n lies in slot n % slot_count
  size_t slot_count = 0;
  std::atomic<size_t> published{0};   ///< jobs the readers may take
  std::atomic<size_t> claimed{0};     ///< the next job to take: the readers' shared index
  std::atomic<int> sleepers{0};       ///< readers asleep (or about to be) for want of a job
  std::atomic<size_t> walk_waits{0};  ///< 1 + the job the walk sleeps for, 0 for none
  std::mutex mutex;                   ///< for sleeping and waking alone
  std::condition_variable work;       ///< jobs were published, or the readers are to stop
  std::condition_variable done;       ///< the job the walk sleeps for is done
  std::atomic<bool> stopping{false};
  /// The readers the first one started, where they are waited for at the end (under the mutex).
  std::vector<std::thread> more_threads;

  Slot& slot(size_t job) { return slots[job % slot_count]; }
  /// The first reader: starts `more` others, then reads as they do.
  static void first_reader(const std::shared_ptr<Shared>& self, int more);
  /// A reader: takes jobs until the readers are stopped.
  void read_files();
  bool claim(size_t& job);
  void work_on(Slot& slot, ImageBuffer& own);
  void wake_reader();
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

ReadAhead::ReadAhead(const RunContext& ctx, int jobs) : ctx_(ctx), wait_for_work_(jobs <= 0) {
  if (!wait_for_work_ && jobs < 2) return;
  // The default readers are counted when they start (the count reads the system's list of
  // cores), and until then the walk only counts the files it meets.
  readers_ = wait_for_work_ ? static_cast<int>(kDefaultMostReaders) : std::min(jobs, kMostReaders);
}

void ReadAhead::start() {
  started_ = true;
  if (wait_for_work_) readers_ = std::min(reader_count(ctx_.opts), kMostReaders);
  if (readers_ < 2) {
    readers_ = 0;
    return;
  }
  shared_ = std::make_shared<Shared>();
  shared_->ctx = &ctx_;
  most_archives_ = std::min(kMostArchives, kArchivesPerReader * readers_);
  archive_wake_run_ = std::max<size_t>(1, most_archives_ / 4);
  // The first reader starts the others, so the walk's thread does not wait for each start.
  // Where threads end with the process no reader is joined: each keeps what the readers use,
  // and the walk goes on (and the run ends) without waiting for the readers to be scheduled
  // once more and end (under load that took up to 8 ms, more than a walk of 500 ZIPs).
  try {
    std::thread first(
        [shared = shared_, more = readers_ - 1] { Shared::first_reader(shared, more); });
    if (platform::kThreadsEndWithProcess) {
      first.detach();
    } else {
      first_ = std::move(first);
    }
  } catch (const std::system_error&) {
    // The system gives no thread at all: the walk takes back what it gave and reads every
    // file itself.
    readers_ = 0;
  }
}

void ReadAhead::Shared::first_reader(const std::shared_ptr<Shared>& self, int more) {
  for (int i = 0; i < more && !self->stopping.load(); ++i) {
    try {
      std::thread reader([shared = self] { shared->read_files(); });
      if (platform::kThreadsEndWithProcess) {
        reader.detach();
      } else {
        std::lock_guard<std::mutex> lock(self->mutex);
        self->more_threads.push_back(std::move(reader));
      }
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: fewer readers
    }
  }
  self->read_files();
}

ReadAhead::~ReadAhead() {
  if (shared_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping.store(true);
  }
  shared_->work.notify_all();
  if (!first_.joinable()) return;
  // The first reader has started every other one before it ends.
  first_.join();
  for (std::thread& t : shared_->more_threads) t.join();
}

bool ReadAhead::take_on(const platform::DirEntry& entry, bool archive) {
  if (started_) return readers_ > 0;
  // An archive's member is inflated (the mode extracts even a known one), or only its directory
  // read.
  const uint64_t weight = !archive ? 1 : ctx_.rules.extracts_recorded ? kInflateWeight : 0;
  unstarted_bytes_ += kOpenBytes + weight * entry.length;
  if (wait_for_work_ && unstarted_bytes_ < kStartBytes) return false;
  start();
  return readers_ > 0;
}

ReadAhead::Slot* ReadAhead::give(const platform::DirectoryHandle& dir,
                                 const platform::DirEntry& entry, bool archive) {
  if (readers_ == 0) return nullptr;
  Shared& shared = *shared_;
  // The ring is made at the first file given: a walk that meets none pays nothing for it.
  if (shared.slot_count == 0) {
    shared.slots.reset(new (std::nothrow) Slot[kInFlight]);
    if (shared.slots == nullptr) {
      readers_ = 0;
      return nullptr;
    }
    shared.slot_count = kInFlight;
  }
  if (given_ - released_ == shared.slot_count) return nullptr;
  if (archive && archives_in_flight_ == most_archives_) {
    short_of_archives_ = true;
    return nullptr;
  }
  archives_in_flight_ += archive ? 1 : 0;
  Slot* slot = &shared.slot(given_);
  slot->job = given_++;
  slot->dir = &dir;
  slot->entry = entry;
  slot->work.archive = archive;
  return slot;
}

void ReadAhead::publish(bool all_given) {
  Shared& shared = *shared_;
  // The jobs' slots are written before they are published; a reader reads them after.
  shared.published.store(given_);
  const size_t claimed = shared.claimed.load();
  const size_t waiting = given_ > claimed ? given_ - claimed : 0;
  // Where the archives bound what is in flight, a run as long as kWakeRun may never wait.
  const size_t run = all_given ? 1 : short_of_archives_ ? archive_wake_run_ : kWakeRun;
  short_of_archives_ = false;
  if (waiting == 0 || waiting < run) return;
  // A reader woken is not asleep at once: until it runs, and it wakes the next, the walk wakes
  // no other for the same run.
  if (given_ - woken_at_ < run) return;
  if (shared.sleepers.load() > 0) {
    woken_at_ = given_;
    shared.wake_reader();
  }
}

void ReadAhead::Shared::wake_reader() {
  // Taking the mutex orders this after a reader's last look for a job or before it.
  { std::lock_guard<std::mutex> lock(mutex); }
  work.notify_one();
}

bool ReadAhead::Shared::claim(size_t& job) {
  size_t next = claimed.load();
  while (next < published.load()) {
    if (claimed.compare_exchange_weak(next, next + 1)) {
      job = next;
      return true;
    }
  }
  return false;
}

bool ReadAhead::take_back(size_t job) {
  // The jobs before it are released: no reader has begun it while the index still names it.
  size_t expected = job;
  return shared_->claimed.compare_exchange_strong(expected, job + 1);
}

FileAhead* ReadAhead::wait(Slot* slot) {
  const size_t job = slot->job;
  if (slot->taken_back) return nullptr;
  Shared& shared = *shared_;
  while (slot->done.load(std::memory_order_acquire) != job + 1) {
    // No reader has begun it: the walk does it itself, sooner than any reader would.
    if (take_back(job)) {
      slot->taken_back = true;
      return nullptr;
    }
    // A reader is at it: rather than sleep, the walk does a job no reader has begun yet.
    size_t other = 0;
    if (shared.claim(other)) {
      Slot& next = shared.slot(other);
      shared.work_on(next, walk_buffer_);
      next.done.store(other + 1);
      continue;
    }
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.walk_waits.store(job + 1);
    while (slot->done.load() != job + 1) shared.done.wait(lock);
    shared.walk_waits.store(0);
  }
  return slot->done_something ? &slot->work : nullptr;
}

void ReadAhead::release(Slot* slot) {
  // Work under way is finished first: the reader still uses the slot.
  wait(slot);
  ++released_;
  archives_in_flight_ -= slot->work.archive ? 1 : 0;
  slot->taken_back = false;
  // The archive a reader opened is closed here, on the walk's thread.
  slot->work.zip.archive.reset();
  slot->work.zip.extracted = false;
  slot->done_something = false;
  slot->dir = nullptr;
}

void ReadAhead::Shared::work_on(Slot& slot, ImageBuffer& own) {
  const platform::DirEntry& entry = slot.entry;
  // Every file is read into the reader's own buffer, which stays in its cache from one file to
  // the next: only what was found in it stays for the walk.
  slot.done_something = slot.work.archive
                            ? read_archive_ahead(*ctx, *slot.dir, entry.name, own, slot.work.zip)
                            : read_image_ahead(*ctx, *slot.dir, entry.name, own, slot.work.image);
  if (!slot.done_something) return;
  // The file read must be the one the listing shows (not one put in its place since).
  const FileAhead& work = slot.work;
  const ReadFile& read = work.archive ? work.zip.file : work.image.file;
  if (read.length != entry.length || read.device != entry.device || read.inode != entry.inode) {
    slot.done_something = false;
  }
}

void ReadAhead::Shared::read_files() {
  ImageBuffer own;
  // Whether this reader may wake another: once after each time it was woken, so that one
  // run waiting wakes the readers one after another, not all at every job taken.
  bool may_wake = true;
  for (;;) {
    size_t job = 0;
    if (!claim(job)) {
      std::unique_lock<std::mutex> lock(mutex);
      sleepers.fetch_add(1);
      while (!stopping.load() && claimed.load() >= published.load()) work.wait(lock);
      sleepers.fetch_sub(1);
      if (stopping.load()) return;
      may_wake = true;
      continue;
    }
    // With a run still waiting, the next sleeper is woken here rather than by the walk.
    if (may_wake) {
      const size_t now_published = published.load();
      const size_t now_claimed = claimed.load();
      if (now_published > now_claimed && now_published - now_claimed >= kWakeRun &&
          sleepers.load() > 0) {
        may_wake = false;
        wake_reader();
      }
    }
    Slot& slot = this->slot(job);
    work_on(slot, own);
    slot.done.store(job + 1);
    // Only the walk's thread waits for a job's work, and only once it sleeps is it woken.
    if (walk_waits.load() == job + 1) {
      std::lock_guard<std::mutex> lock(mutex);
      done.notify_one();
    }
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

void AheadListing::give_more(bool listing_complete) {
  if (!readers_.active() || dir_refused_) return;
  bool gave = false;
  // Whether no more files are given soon: the listing's end, or a sub-directory the walk
  // enters, was reached (not every slot in flight, nor the end of a listing still growing).
  bool all_given = listing_complete;
  for (; next_ < entries_.size(); ++next_) {
    const platform::DirEntry& entry = entries_[next_];
    if (entry.is_directory) {
      // The files after a sub-directory the walk enters are given out when it is back.
      if (walk_enters(ctx_, entry)) {
        all_given = true;
        break;
      }
      continue;
    }
    // The walk decides on a symbolic link itself (walk/walk.h) and reads what it takes in.
    if (entry.is_link) continue;
    // What the pipeline would refuse by its size without reading it is left to the walk.
    const CandidateKind kind = candidate_kind(ctx_.config.extension_list, entry.name, entry.length);
    // The listing grows an entry at a time: the kinds grow by more.
    if (kinds_.size() <= next_) kinds_.resize(std::max(entries_.size(), 2 * kinds_.size() + 64));
    kinds_[next_] = static_cast<uint8_t>(1 + static_cast<int>(kind));
    if (!read_ahead_kind(kind)) continue;
    // A file whose facts the walk takes from the cache is not read at all.
    if (ctx_.facts_cache != nullptr) {
      const std::string path = ctx_.relative_dir + entry.name;
      if (kind == CandidateKind::kImage
              ? ctx_.facts_cache->has_image(ctx_, path, entry.identity)
              : ctx_.facts_cache->has_archive(ctx_, path, entry.identity)) {
        continue;
      }
    }
    // Until the readers have started, the walk reads the file itself.
    if (!readers_.take_on(entry, kind == CandidateKind::kArchive)) continue;
    if (!dir_.is_open() && !dir_.hold_current()) {
      dir_refused_ = true;
      all_given = true;
      break;
    }
    ReadAhead::Slot* slot = readers_.give(dir_, entry, kind == CandidateKind::kArchive);
    if (slot == nullptr) {
      all_given = false;  // every slot in flight: more when the walk takes one
      break;
    }
    given_.emplace_back(next_, slot);
    gave = true;
  }
  if (gave) readers_.publish(all_given);
}

FileAhead* AheadListing::take(size_t index) {
  release_taken();
  // Work for files before this one that the walk passed by is dropped.
  while (!given_.empty() && given_.front().first < index) {
    readers_.release(given_.front().second);
    given_.pop_front();
  }
  // Entries not looked at yet: behind a sub-directory the walk entered, or every slot was in
  // flight.
  if (next_ < entries_.size()) give_more(true);
  if (given_.empty() || given_.front().first != index) return nullptr;
  taken_ = given_.front().second;
  given_.pop_front();
  return readers_.wait(taken_);
}

CandidateKind AheadListing::kind(size_t index, uint64_t length) const {
  const platform::DirEntry& entry = entries_[index];
  if (index < kinds_.size() && kinds_[index] != 0 && length == entry.length) {
    return static_cast<CandidateKind>(kinds_[index] - 1);
  }
  return candidate_kind(ctx_.config.extension_list, entry.name, length);
}

void AheadListing::enter(size_t index) {
  release_taken();
  release_given();
  dir_.close();
  next_ = std::max(next_, index + 1);
}

}  // namespace pelmora
