// POSIX implementation of the platform layer: directories, listings, no-replace moves.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define PELMORA_HAVE_OPENAT2 1
#endif

#include "platform/fs.h"

namespace pelmora::platform {
namespace {

// Maps an errno value onto the codes the engine tells apart.
int code_of(int err) {
  switch (err) {
    case 0:
      return kOk;
    case EEXIST:
    case ENOTEMPTY:
      return kAlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS:
      return kAccessDenied;
    default:
      return kOtherError;
  }
}

/// Entries a thread looks up at a time in a listing looked up side by side, and the least a
/// directory has for each thread that looks them up (see bench/README.md).
constexpr size_t kLookupRun = 64;
constexpr size_t kLookupsPerThread = 512;
/// A look-up that takes this long (10 us) waited for the disk (one served by the system's caches
/// takes about a microsecond).
constexpr int64_t kSlowLookupNs = 10000;

// The monotonic clock in nanoseconds.
int64_t now_ns() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint32_t length_of(const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return 0;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  return size > 0xFFFFFFFEull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

// The identity of the file `st` describes.
FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  id.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  id.known = true;
  return id;
}

// Fills `out` for the entry `name` of the directory open as `dir_fd`. A symbolic link is
// marked as one: to a file it is described as that file; to a directory, so that the walker
// never enters it; a dangling one is a file that cannot be opened. Returns false for anything that
// is neither a file nor a directory, and for a name that cannot be looked up.
bool describe(int dir_fd, const std::string& name, DirEntry& out) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  out = DirEntry{};
  out.name = name;
  out.is_hidden = !name.empty() && name[0] == '.';
  if (S_ISLNK(st.st_mode)) {
    out.is_link = true;
    struct stat target {};
    if (fstatat(dir_fd, name.c_str(), &target, 0) != 0) {
      // A dangling link: a file that cannot be opened, which the pipeline reports.
      return true;
    }
    if (S_ISDIR(target.st_mode)) {
      out.is_directory = true;
      return true;
    }
    if (!S_ISREG(target.st_mode)) return false;
    out.length = length_of(target);
    out.links = static_cast<uint32_t>(target.st_nlink);
    out.device = static_cast<uint64_t>(target.st_dev);
    out.inode = static_cast<uint64_t>(target.st_ino);
    out.identity = identity_of(target);
    return true;
  }
  // Pipes, sockets and devices are not files of a collection: opening a pipe would wait for
  // a writer forever.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  out.is_directory = S_ISDIR(st.st_mode);
  out.length = length_of(st);
  out.links = static_cast<uint32_t>(st.st_nlink);
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  if (!out.is_directory) out.identity = identity_of(st);
  return true;
}

// The look-ups of a listing's entries by several threads while the listing is still being
// read: the names are put in blocks as the listing gives them, and each block is looked up by
// the next thread free (the listing's own thread too once it has read every name). A thread is
// started at the first block and for every kLookupsPerThread names more, up to the number
// asked for.
class LookupsSideBySide {
 public:
  LookupsSideBySide(int dir_fd, int threads)
      : fd_(dir_fd), most_helpers_(threads > 1 ? static_cast<size_t>(threads) - 1 : 0) {}
  ~LookupsSideBySide() { finish(); }
  LookupsSideBySide(const LookupsSideBySide&) = delete;
  LookupsSideBySide& operator=(const LookupsSideBySide&) = delete;

  /// The next name of the listing.
  void add(const char* name) {
    if (filling_ == nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      filling_ = &blocks_.emplace_back();  // a deque's elements stay where they are
    }
    filling_->entries[filling_->count++].name = name;
    ++names_;
    if (filling_->count == kLookupRun) publish();
  }

  /// Every name was added: looks up what no helper has taken, then waits for the helpers.
  void finish() {
    if (filling_ != nullptr) publish();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (listed_) return;
      listed_ = true;
    }
    more_.notify_all();
    look_up();
    for (std::thread& t : helpers_) t.join();
    helpers_.clear();
  }

  /// The entries found, in the listing's order, each followed by `listed`.
  void take(std::vector<DirEntry>& out, const std::function<void()>& listed) {
    for (Block& block : blocks_) {
      for (size_t i = 0; i < block.count; ++i) {
        if (!block.found[i]) continue;
        out.push_back(std::move(block.entries[i]));
        if (listed) listed();
      }
    }
  }

 private:
  struct Block {
    DirEntry entries[kLookupRun];
    bool found[kLookupRun] = {};
    size_t count = 0;
  };

  void publish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++published_;
    }
    filling_ = nullptr;
    // A thread pays for itself only with many look-ups to share.
    if (helpers_.size() < most_helpers_ && names_ > helpers_.size() * kLookupsPerThread) {
      try {
        helpers_.emplace_back([this] { look_up(); });
      } catch (const std::system_error&) {
        most_helpers_ = helpers_.size();  // the system gives no more threads: fewer look up
      }
    }
    more_.notify_one();
  }

  // Looks up one block after another until every name is listed and taken.
  void look_up() {
    for (;;) {
      Block* block = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        more_.wait(lock, [&] { return taken_ < published_ || listed_; });
        if (taken_ == published_) return;
        block = &blocks_[taken_++];
      }
      for (size_t i = 0; i < block->count; ++i) {
        DirEntry& entry = block->entries[i];
        const std::string name = std::move(entry.name);
        block->found[i] = describe(fd_, name, entry);
      }
    }
  }

  const int fd_;
  size_t most_helpers_;
  std::vector<std::thread> helpers_;  ///< the listing's thread alone uses it
  Block* filling_ = nullptr;          ///< the block names are added to (the listing's thread)
  size_t names_ = 0;                  ///< names added (the listing's thread)
  std::mutex mutex_;
  std::condition_variable more_;  ///< a block was published, or the listing is complete
  std::deque<Block> blocks_;      ///< added to under the mutex
  size_t published_ = 0;          ///< blocks complete (under the mutex)
  size_t taken_ = 0;              ///< blocks a thread has taken (under the mutex)
  bool listed_ = false;           ///< every name was added (under the mutex)
};

// Opens `path` with `flags` without blocking (a pipe of that name never waits for its other
// end) and keeps the descriptor only when it is a regular file, made blocking again. Returns
// the descriptor, or -1 with `error` set.
int open_regular_at(int dir_fd, const char* path, int flags, mode_t mode, int& error,
                    struct stat* seen = nullptr) {
  const int fd = openat(dir_fd, path, flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    // A symbolic link refused by O_NOFOLLOW, and a pipe with no reader refused by O_NONBLOCK,
    // are names that are no regular file.
    error = errno == ELOOP || errno == ENXIO ? kNotRegularFile : errno;
    return -1;
  }
  // A regular file is made blocking again in one call: F_SETFL sets the status flags (those
  // asked for, without O_NONBLOCK) and ignores the access mode and the creation flags.
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = kNotRegularFile;
  } else if (fcntl(fd, F_SETFL, flags) != 0) {
    error = errno;
  } else {
    if (seen != nullptr) *seen = st;
    return fd;
  }
  close(fd);
  return -1;
}

int open_regular(const char* path, int flags, mode_t mode, int& error) {
  return open_regular_at(AT_FDCWD, path, flags, mode, error);
}

void sleep_ms(int ms) {
  struct timespec ts {};
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

constexpr const char* kTemporarySuffix = ".tmp";

}  // namespace

std::string error_text(int error) {
  if (error == kNotRegularFile) return "not a regular file";
  return std::strerror(error);
}

std::string to_utf8(const std::string& native) {
  return native;
}

bool current_directory(std::string& out) {
  std::string buffer(4096, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      out = buffer;
      return true;
    }
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
}

bool set_current_directory(const std::string& path) {
  return chdir(path.c_str()) == 0;
}

std::string program_path() {
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string fallback_directory() {
  // $HOME, when it names a directory of the user's own that not everybody may write to (a
  // HOME passed on to another user names none of theirs); the password database only without
  // one: its lookup loads the name services (and on a networked account may wait on the
  // network), which a run that merely looks for a have list there should not need.
  const char* home = std::getenv("HOME");
  struct stat st {};
  if (home != nullptr && home[0] == '/' && stat(home, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == getuid() && (st.st_mode & S_IWOTH) == 0) {
    std::string dir = home;
    if (dir.back() != '/') dir += '/';
    return dir;
  }
  const struct passwd* pw = getpwuid(getuid());
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] == '\0') return std::string();
  std::string dir = pw->pw_dir;
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string gather_directory() {
  return fallback_directory() + "e-book/t/";
}

void to_native_separators(std::string& path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
}

bool list_directory(const std::string& dir, std::vector<DirEntry>& out) {
  return list_directory(dir, out, {}, {});
}

bool list_directory(const std::string& dir, std::vector<DirEntry>& out,
                    const std::function<void()>& listed, const std::function<int()>& lookups) {
  out.clear();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  const int fd = dirfd(d);
  // The first names are looked up one by one as they are listed, as every name of a small
  // directory is; past them, side by side when more than one thread may. Look-ups that wait
  // for the disk (a cold one) are shared from the first run of them on.
  std::optional<LookupsSideBySide> side;
  size_t names = 0;
  size_t alone_up_to = kLookupsPerThread;
  bool alone = !lookups;
  const int64_t began = alone ? 0 : now_ns();
  while (const struct dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!alone && ++names == kLookupRun + 1 &&
        now_ns() - began > static_cast<int64_t>(kLookupRun) * kSlowLookupNs) {
      alone_up_to = kLookupRun;
    }
    if (!alone && names > alone_up_to) {
      if (!side) {
        const int threads = lookups();
        if (threads < 2) {
          alone = true;
        } else {
          side.emplace(fd, threads);
        }
      }
      if (side) {
        side->add(name);
        continue;
      }
    }
    DirEntry entry;
    if (!describe(fd, name, entry)) continue;
    out.push_back(std::move(entry));
    if (listed) listed();
  }
  if (side) side->finish();
  closedir(d);
  if (side) side->take(out, listed);
  return true;
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool describe_path(const std::string& path, DirEntry& out) {
  if (path.empty()) return false;
  if (!describe(AT_FDCWD, path, out)) return false;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) out.name = path.substr(slash + 1);
  return true;
}

int remove_directory(const std::string& path) {
  return rmdir(path.c_str()) == 0 ? kOk : code_of(errno);
}

bool find_entry(const std::string& name, DirEntry& out) {
  if (name.empty() || name.find('/') != std::string::npos) return false;
  return describe(AT_FDCWD, name, out);
}

int move_file(const std::string& from, const std::string& to, int* error) {
  int ignored = 0;
  int& err = error != nullptr ? *error : ignored;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kOk;
  err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return code_of(err);
  // The file system cannot rename without replacing: a hard link fails on an existing target,
  // so link then unlink never replaces either. A run killed between the two leaves one file
  // under two names, which the next run recognises (same_file).
  if (link(from.c_str(), to.c_str()) != 0) {
    err = errno;
    return code_of(err);
  }
  if (unlink(from.c_str()) != 0) {
    err = errno;
    unlink(to.c_str());
    return code_of(err);
  }
  return kOk;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool hard_linked(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // The names themselves, not what a link at either leads to.
  if (lstat(a.c_str(), &sa) != 0 || lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool real_path(const std::string& path, std::string& out) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  out = resolved;
  std::free(resolved);
  return true;
}

bool has_one_name(const std::string& path) {
  struct stat st {};
  // The name itself, as hard_linked looks at it.
  return lstat(path.c_str(), &st) == 0 && st.st_nlink == 1;
}

int prepare_directory(const std::string& path) {
  struct stat st {};
  // A directory that is there already (the duplicates folder at every further copy) costs one
  // look-up; a missing one is made and looked at again.
  if (lstat(path.c_str(), &st) != 0) {
    const int made = mkdir(path.c_str(), 0777) == 0 ? kOk : code_of(errno);
    if (made != kOk && made != kAlreadyExists) return made;
    if (lstat(path.c_str(), &st) != 0) return code_of(errno);
  }
  return S_ISDIR(st.st_mode) ? kOk : kNotDirectory;
}

int create_directory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return kOk;
  return code_of(errno);
}

int replace_file(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? kOk : code_of(errno);
}

int remove_file(const std::string& path) {
  return unlink(path.c_str()) == 0 ? kOk : code_of(errno);
}

std::FILE* open_file_for_reading(const std::string& path, const char* mode) {
  int error = 0;
  return open_file_for_reading(path, mode, error);
}

std::FILE* open_file_for_reading(const std::string& path, const char* mode, int& error) {
  const int fd = open_regular(path.c_str(), O_RDONLY, 0, error);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, mode);
  if (f == nullptr) {
    error = errno;
    close(fd);
  }
  return f;
}

std::FILE* open_file_for_appending(const std::string& path, int& error, bool binary) {
  const int fd =
      open_regular(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666, error);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, binary ? "ab" : "a");
  if (f == nullptr) {
    error = errno;
    close(fd);
  }
  return f;
}

std::FILE* create_temporary_file(const std::string& path, bool text, std::string& temporary,
                                 int& error) {
  temporary = path + "." + std::to_string(current_process_id()) + kTemporarySuffix;
  struct stat st {};
  // A directory in the final file's place could never be replaced by the finished file.
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = EISDIR;
    return nullptr;
  }
  // No other process can own this name: whatever has it is an earlier process's leftover.
  if (lstat(temporary.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(temporary.c_str());
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  std::FILE* f = fdopen(fd, text ? "w" : "wb");
  if (f == nullptr) {
    error = errno;
    close(fd);
    unlink(temporary.c_str());
  }
  return f;
}

void remove_stale_temporaries(const std::string& path) {
  remove_stale_temporaries(std::vector<std::string>{path});
}

void remove_stale_temporaries(const std::vector<std::string>& paths) {
  const size_t suffix = std::strlen(kTemporarySuffix);
  std::vector<bool> done(paths.size(), false);
  for (size_t first = 0; first < paths.size(); ++first) {
    if (done[first]) continue;
    // Every path in the folder of this one, with one listing of it.
    const size_t first_slash = paths[first].rfind('/');
    const std::string dir =
        first_slash == std::string::npos ? "." : paths[first].substr(0, first_slash + 1);
    std::vector<std::string> prefixes;
    for (size_t i = first; i < paths.size(); ++i) {
      const size_t slash = paths[i].rfind('/');
      const std::string its_dir = slash == std::string::npos ? "." : paths[i].substr(0, slash + 1);
      if (done[i] || its_dir != dir) continue;
      done[i] = true;
      prefixes.push_back((slash == std::string::npos ? paths[i] : paths[i].substr(slash + 1)) +
                         ".");
    }
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) continue;
    while (const struct dirent* e = readdir(d)) {
      const std::string_view name = e->d_name;
      if (name.size() <= suffix ||
          name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0) {
        continue;
      }
      for (const std::string& prefix : prefixes) {
        if (name.size() <= prefix.size() + suffix || name.compare(0, prefix.size(), prefix) != 0) {
          continue;
        }
        const std::string digits(name.substr(prefix.size(), name.size() - prefix.size() - suffix));
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
          continue;
        }
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        if (pid == current_process_id()) continue;
        if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
        struct stat st {};
        const std::string full = (first_slash == std::string::npos ? "" : dir) + std::string(name);
        // Whatever has the name goes (a link itself, never what it points at), but a directory.
        if (lstat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(full.c_str());
        break;
      }
    }
    closedir(d);
  }
}

AppendFile::~AppendFile() {
  int ignored = 0;
  close(ignored);
}

bool AppendFile::open(const std::string& path, int& error) {
  int ignored = 0;
  close(ignored);
  fd_ = open_regular(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666, error);
  return fd_ >= 0;
}

bool AppendFile::is_open() const {
  return fd_ >= 0;
}

bool AppendFile::append(const char* data, size_t size, int& error) {
  if (fd_ < 0) {
    error = EBADF;
    return false;
  }
  size_t written = 0;
  for (int attempt = 0; written < size && attempt < 2;) {
    const ssize_t n = write(fd_, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // A write that took nothing without an error would never end: the disk is full.
    error = n == 0 ? ENOSPC : 0;
    written += static_cast<size_t>(n);
    ++attempt;
  }
  if (written == size) return true;
  if (error == 0) error = ENOSPC;
  // The part of the line that did reach the file goes again: the file ends on a whole line.
  if (written > 0) {
    const off_t end = lseek(fd_, 0, SEEK_END);
    const off_t start = end - static_cast<off_t>(written);
    if (end >= 0 && start >= 0 && ftruncate(fd_, start) != 0) {
      // Left as it is: the reader takes a line cut short as a malformed one.
    }
  }
  return false;
}

bool AppendFile::close(int& error) {
  if (fd_ < 0) return true;
  const bool closed = ::close(fd_) == 0;
  if (!closed) error = errno;
  fd_ = -1;
  return closed;
}

namespace {

// Takes the exclusive lock on the open file `fd`, trying again every 50 ms while another
// holder keeps it, for at most `wait_ms`.
enum class LockWait { kLocked, kBusy, kFailed };
LockWait lock_waiting(int fd, int wait_ms) {
  constexpr int kStepMs = 50;
  for (int waited = 0;; waited += kStepMs) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockWait::kLocked;
    if (errno != EWOULDBLOCK && errno != EINTR) return LockWait::kFailed;
    if (waited >= wait_ms) return LockWait::kBusy;
    sleep_ms(kStepMs);
  }
}

}  // namespace

FolderLock::~FolderLock() {
  release();
}

FolderLock::Result FolderLock::acquire_current(int wait_ms) {
  release();
  fd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return kUnavailable;
  const LockWait got = lock_waiting(fd_, wait_ms);
  if (got == LockWait::kLocked) return kLocked;
  release();
  return got == LockWait::kBusy ? kBusy : kUnavailable;
}

void FolderLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor drops the lock
  fd_ = -1;
}

FileLock::~FileLock() {
  release();
}

FileLock::Result FileLock::acquire(const std::string& path, int wait_ms) {
  release();
  int error = 0;
  fd_ = open_regular(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0666, error);
  if (fd_ < 0) return kUnavailable;
  const LockWait got = lock_waiting(fd_, wait_ms);
  if (got == LockWait::kLocked) return kLocked;
  release();
  return got == LockWait::kBusy ? kBusy : kUnavailable;
}

void FileLock::release() {
  if (fd_ >= 0) close(fd_);  // closing the descriptor drops the lock
  fd_ = -1;
}

DirectoryMark::~DirectoryMark() {
  if (fd_ >= 0) close(fd_);
}

bool DirectoryMark::mark_current(bool hold) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  struct stat st {};
  if (hold) {
    fd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  } else if (stat(".", &st) != 0) {
    return false;
  }
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool enter_subdirectory(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool entered = fchdir(fd) == 0;
  close(fd);
  return entered;
}

bool return_to_directory(const DirectoryMark& mark, bool child_lost) {
  if (mark.fd_ >= 0) {
    if (fchdir(mark.fd_) != 0) return false;
  } else if (child_lost || chdir("..") != 0) {
    return false;
  }
  // A held handle is the directory itself; the parent of where the walk stands is the marked
  // directory only if nothing was renamed or moved in between.
  struct stat st {};
  return stat(".", &st) == 0 && static_cast<uint64_t>(st.st_dev) == mark.device_ &&
         static_cast<uint64_t>(st.st_ino) == mark.inode_;
}

long current_process_id() {
  return static_cast<long>(getpid());
}

bool is_terminal(std::FILE* f) {
  return isatty(fileno(f)) != 0;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool make_directories(const std::string& path) {
  for (size_t sep = path.find('/', 1); sep != std::string::npos; sep = path.find('/', sep + 1)) {
    mkdir(path.substr(0, sep).c_str(), 0777);
  }
  mkdir(path.c_str(), 0777);
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* create_new_file(const std::string& path) {
  // glibc's "x": O_CREAT | O_EXCL, so an existing name (a link included) fails the open.
  return std::fopen(path.c_str(), "wbx");
}

DirectoryHandle::~DirectoryHandle() {
  close();
}

bool DirectoryHandle::hold_current() {
  close();
  fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd_ >= 0;
}

bool DirectoryHandle::is_open() const {
  return fd_ >= 0;
}

void DirectoryHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int64_t identity_time_now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool current_identity(const std::string& path, FileIdentity& out, uint32_t* links) {
  struct stat st {};
  // The name itself first: a file that is no link is what stat would give, and its link count
  // is has_one_name's. Only a link is looked up again, through it.
  if (lstat(path.c_str(), &st) != 0) return false;
  uint32_t names = 0;
  if (S_ISLNK(st.st_mode)) {
    if (stat(path.c_str(), &st) != 0) return false;
  } else {
    names = static_cast<uint32_t>(std::min<uint64_t>(st.st_nlink, UINT32_MAX));
  }
  if (!S_ISREG(st.st_mode)) return false;
  out = identity_of(st);
  if (links != nullptr) *links = names;
  return true;
}

ReadHandle::~ReadHandle() {
  close();
}

ReadHandle::ReadHandle(ReadHandle&& other) noexcept
    : size_(other.size_),
      device_(other.device_),
      inode_(other.inode_),
      identity_(other.identity_),
      fd_(other.fd_) {
  other.fd_ = -1;
  other.size_ = 0;
}

ReadHandle& ReadHandle::operator=(ReadHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    size_ = other.size_;
    device_ = other.device_;
    inode_ = other.inode_;
    identity_ = other.identity_;
    other.fd_ = -1;
    other.size_ = 0;
  }
  return *this;
}

bool ReadHandle::open(const std::string& path, int& error) {
  return open_at_fd(AT_FDCWD, path, error);
}

bool ReadHandle::open_at(const DirectoryHandle& dir, const std::string& name, int& error) {
  if (dir.fd_ < 0) {
    close();
    error = EBADF;
    return false;
  }
  return open_at_fd(dir.fd_, name, error);
}

bool ReadHandle::open_at_fd(int dir_fd, const std::string& path, int& error) {
  close();
  struct stat st {};
  const int fd = open_regular_at(dir_fd, path.c_str(), O_RDONLY, 0, error, &st);
  if (fd < 0) return false;
  if (st.st_size < 0) {
    error = EOVERFLOW;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  identity_ = identity_of(st);
  return true;
}

bool ReadHandle::is_open() const {
  return fd_ >= 0;
}

int64_t ReadHandle::read_at(uint64_t offset, void* out, uint64_t n) const {
  // The largest offset off_t can hold: what lies beyond it cannot be addressed.
  constexpr uint64_t kMaxOffset = (uint64_t{1} << (sizeof(off_t) * 8 - 1)) - 1;
  // One pread asks for at most this much, far below what its count can say.
  constexpr uint64_t kMaxRead = uint64_t{1} << 30;
  if (fd_ < 0 || offset > kMaxOffset) return -1;
  if (n > kMaxOffset - offset) n = kMaxOffset - offset;
  auto* at = static_cast<uint8_t*>(out);
  uint64_t got = 0;
  while (got < n) {
    const uint64_t want = n - got < kMaxRead ? n - got : kMaxRead;
    const ssize_t r =
        pread(fd_, at + got, static_cast<size_t>(want), static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;  // the end of the file
    got += static_cast<uint64_t>(r);
  }
  return static_cast<int64_t>(got);
}

void ReadHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  device_ = 0;
  inode_ = 0;
  identity_ = FileIdentity{};
}

WriteHandle::~WriteHandle() {
  close();
}

bool WriteHandle::create(const std::string& path, int& error) {
  close();
  // O_EXCL: an existing name, a link included, fails the open; nothing is replaced.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return false;
  }
  fd_ = fd;
  return true;
}

bool WriteHandle::is_open() const {
  return fd_ >= 0;
}

bool WriteHandle::write_at(uint64_t offset, const void* data, uint64_t n, int& error) {
  constexpr uint64_t kMaxOffset = (uint64_t{1} << (sizeof(off_t) * 8 - 1)) - 1;
  constexpr uint64_t kMaxWrite = uint64_t{1} << 30;
  if (fd_ < 0) {
    error = EBADF;
    return false;
  }
  if (offset > kMaxOffset || n > kMaxOffset - offset) {
    error = EFBIG;
    return false;
  }
  const auto* from = static_cast<const uint8_t*>(data);
  uint64_t done = 0;
  while (done < n) {
    const uint64_t want = n - done < kMaxWrite ? n - done : kMaxWrite;
    const ssize_t w =
        pwrite(fd_, from + done, static_cast<size_t>(want), static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (w == 0) {
      error = ENOSPC;
      return false;
    }
    done += static_cast<uint64_t>(w);
  }
  return true;
}

bool WriteHandle::flush(int& error) {
  if (fd_ < 0) {
    error = EBADF;
    return false;
  }
  while (fsync(fd_) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    return false;
  }
  return true;
}

void WriteHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- Beneath ----

namespace {

// Opens the level `name` of the folder `dir` as a folder, never through a link. Returns the
// descriptor or -1 with `code` set (kLinkInPath when the level is a link).
int open_level(int dir, const std::string& name, int& code) {
  const int fd = openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int err = errno;
  struct stat st {};
  code = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
             ? kLinkInPath
             : code_of(err);
  return -1;
}

// The levels of `path`, "." and empty ones left out. False for an absolute path, a ".." level
// or no level at all.
bool levels_of(const std::string& path, std::vector<std::string>& out) {
  out.clear();
  if (path.empty() || path[0] == '/') return false;
  size_t from = 0;
  while (from <= path.size()) {
    size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    const std::string level = path.substr(from, to - from);
    if (level == "..") return false;
    if (!level.empty() && level != ".") out.push_back(level);
    from = to + 1;
  }
  return !out.empty() && path.back() != '/';
}

}  // namespace

Beneath::~Beneath() {
  if (fd_ >= 0) close(fd_);
}

bool Beneath::open(const std::string& folder, Way way) {
  if (fd_ >= 0) close(fd_);
  level_by_level_ = way == Way::kLevelByLevel;
  fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd_ >= 0;
}

bool Beneath::is_open() const {
  return fd_ >= 0;
}

int Beneath::parent_of(const std::string& path, std::string& last, int& code,
                       std::string* link) const {
  std::vector<std::string> levels;
  if (fd_ < 0) {
    code = kOtherError;
    return -1;
  }
  if (!levels_of(path, levels)) {
    code = kNotBeneath;
    return -1;
  }
  last = levels.back();
  if (levels.size() == 1) return fd_;
#ifdef PELMORA_HAVE_OPENAT2
  if (!level_by_level_) {
    std::string folder;
    for (size_t i = 0; i + 1 < levels.size(); ++i) folder += (i > 0 ? "/" : "") + levels[i];
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, fd_, folder.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    const int err = errno;
    if (err == EXDEV) {
      code = kNotBeneath;
      return -1;
    }
    // ELOOP: a link on the way, named by the walk below; ENOSYS and the like: no openat2.
    if (err != ELOOP && err != ENOSYS && err != EINVAL && err != E2BIG && err != EPERM) {
      code = code_of(err);
      return -1;
    }
  }
#endif
  int dir = fd_;
  std::string walked;
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    walked += (i > 0 ? "/" : "") + levels[i];
    const int next = open_level(dir, levels[i], code);
    if (dir != fd_) close(dir);
    if (next < 0) {
      if (code == kLinkInPath && link != nullptr) *link = walked;
      return -1;
    }
    dir = next;
  }
  return dir;
}

namespace {

// A descriptor of parent_of, closed at the end of its scope unless it is the folder's own.
struct ParentFd {
  int fd;
  int own;
  ~ParentFd() {
    if (fd >= 0 && fd != own) close(fd);
  }
};

}  // namespace

int Beneath::check(const std::string& path, std::string& link) const {
  std::string last;
  int code = kOk;
  const ParentFd dir{parent_of(path, last, code, &link), fd_};
  if (dir.fd >= 0) return kOk;
  return code == kLinkInPath || code == kNotBeneath ? code : kOk;
}

bool Beneath::exists(const std::string& path) const {
  std::string last;
  int code = kOk;
  const ParentFd dir{parent_of(path, last, code, nullptr), fd_};
  struct stat st {};
  return dir.fd >= 0 && fstatat(dir.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Beneath::same_file(const std::string& a, const std::string& b) const {
  std::string la, lb;
  int code = kOk;
  const ParentFd da{parent_of(a, la, code, nullptr), fd_};
  const ParentFd db{parent_of(b, lb, code, nullptr), fd_};
  struct stat sa {
  }, sb{};
  if (da.fd < 0 || db.fd < 0 || fstatat(da.fd, la.c_str(), &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstatat(db.fd, lb.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int Beneath::remove_file(const std::string& path) const {
  std::string last;
  int code = kOk;
  const ParentFd dir{parent_of(path, last, code, nullptr), fd_};
  if (dir.fd < 0) return code;
  return unlinkat(dir.fd, last.c_str(), 0) == 0 ? kOk : code_of(errno);
}

int Beneath::remove_directory(const std::string& path) const {
  std::string last;
  int code = kOk;
  const ParentFd dir{parent_of(path, last, code, nullptr), fd_};
  if (dir.fd < 0) return code;
  return unlinkat(dir.fd, last.c_str(), AT_REMOVEDIR) == 0 ? kOk : code_of(errno);
}

int Beneath::prepare_directory(const std::string& path) const {
  std::string last;
  int code = kOk;
  const ParentFd dir{parent_of(path, last, code, nullptr), fd_};
  if (dir.fd < 0) return code;
  const int made = mkdirat(dir.fd, last.c_str(), 0777) == 0 ? kOk : code_of(errno);
  if (made != kOk && made != kAlreadyExists) return made;
  struct stat st {};
  if (fstatat(dir.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return code_of(errno);
  return S_ISDIR(st.st_mode) ? kOk : kNotDirectory;
}

int move_beneath(const Beneath& from_folder, const std::string& from, const Beneath& to_folder,
                 const std::string& to, int* error) {
  int ignored = 0;
  int& err = error != nullptr ? *error : ignored;
  err = 0;
  std::string lf, lt;
  int code = kOk;
  // A folder on the way that cannot be opened (gone, say) leaves its reason in errno: the
  // caller says it ("Cannot move back ...: No such file or directory", not "Success").
  errno = 0;
  const ParentFd df{from_folder.parent_of(from, lf, code, nullptr), from_folder.fd_};
  if (df.fd < 0) {
    err = errno != 0 ? errno : EINVAL;
    return code;
  }
  errno = 0;
  const ParentFd dt{to_folder.parent_of(to, lt, code, nullptr), to_folder.fd_};
  if (dt.fd < 0) {
    err = errno != 0 ? errno : EINVAL;
    return code;
  }
  if (renameat2(df.fd, lf.c_str(), dt.fd, lt.c_str(), RENAME_NOREPLACE) == 0) return kOk;
  err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return code_of(err);
  // As move_file: a hard link (of a link itself, never what it points at) and an unlink.
  if (linkat(df.fd, lf.c_str(), dt.fd, lt.c_str(), 0) != 0) {
    err = errno;
    return code_of(err);
  }
  if (unlinkat(df.fd, lf.c_str(), 0) != 0) {
    err = errno;
    unlinkat(dt.fd, lt.c_str(), 0);
    return code_of(err);
  }
  return kOk;
}

}  // namespace pelmora::platform
