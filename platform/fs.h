// The platform layer: the only code that calls the operating system's file services.
// Results follow the Win32 conventions the engine relies on; the POSIX implementation maps
// errno values onto them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace pelmora::platform {

/// Path separator of this platform, used in every path the program builds or prints.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

/// Whether this platform's file names ignore letter case (ASCII letters at least): two names
/// that differ only in case name one file.
#ifdef _WIN32
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr bool kNamesIgnoreCase = false;
#endif

/// Whether a thread still waiting when the program ends is ended with it, so that the program
/// need not wait for it: so on POSIX (the kernel ends every thread of the process). The Windows
/// program waits for its threads instead: under Wine a thread still ending as the process ends
/// may print a client error.
#ifdef _WIN32
inline constexpr bool kThreadsEndWithProcess = false;
#else
inline constexpr bool kThreadsEndWithProcess = true;
#endif

/// Result codes of moves and directory creation.
inline constexpr int kOk = 0;
inline constexpr int kAlreadyExists = 183;  ///< the target exists (ERROR_ALREADY_EXISTS)
inline constexpr int kAccessDenied = 5;     ///< refused by permissions (ERROR_ACCESS_DENIED)
/// Any other failure gives a code that is neither of the two above (for example a move to
/// another file system).
inline constexpr int kOtherError = 1;
/// Something other than a real directory has the name (a file, a link, a link to a directory).
inline constexpr int kNotDirectory = 267;  ///< ERROR_DIRECTORY

/// The system's own error value behind a failure (errno on POSIX, GetLastError on Windows), for
/// messages; kNotRegularFile when the platform itself refused a name that is no regular file.
inline constexpr int kNotRegularFile = -1;
/// The system's text for the error value `error` ("No such file or directory").
std::string error_text(int error);

/// A file name or path as the system gave it, as UTF-8: unchanged on POSIX (names are bytes,
/// taken as UTF-8), converted from the ANSI code page on Windows.
std::string to_utf8(const std::string& native);

/// Reads the current directory into `out`. Returns false (out unchanged) when it cannot be read.
bool current_directory(std::string& out);

/// Makes `path` the current directory. Returns false when it cannot be entered; the current
/// directory is then unchanged.
bool set_current_directory(const std::string& path);

/// The full path of the running executable, or an empty text when it cannot be read.
std::string program_path();

/// The directory to fall back on for text files when the start directory is not writable,
/// ending in a separator: the user's home directory, $HOME when it names a directory of the
/// user's own that not everybody may write to, else the password database's (never a
/// world-writable directory).
/// Empty when there is none.
std::string fallback_directory();

/// The directory the gather option moves every file to, ending in a separator.
std::string gather_directory();

/// Rewrites the separators of a configured directory into this platform's form.
void to_native_separators(std::string& path);

/// What tells one state of a file from another: a file rewritten, grown, replaced or put back
/// under the same name has another identity. Times are nanoseconds since 1970 as the system
/// keeps them (Windows: its 100-nanosecond ticks, counted from 1601).
struct FileIdentity {
  uint64_t device = 0;  ///< the device (Windows: the volume's serial number)
  uint64_t inode = 0;   ///< the inode (Windows: the file index)
  uint64_t size = 0;
  int64_t modified = 0;  ///< last modification of the contents
  int64_t changed = 0;   ///< last change of the contents or the file's own record (ctime)
  bool known = false;    ///< the system gave it (false: nothing can be told from it)
  bool operator==(const FileIdentity& other) const = default;
};

/// The ticks of FileIdentity's times in one second.
#ifdef _WIN32
inline constexpr int64_t kIdentityTicksPerSecond = 10000000;
#else
inline constexpr int64_t kIdentityTicksPerSecond = 1000000000;
#endif

/// The time now, on the clock and in the units of FileIdentity's times.
int64_t identity_time_now();

/// One entry of a directory listing.
struct DirEntry {
  std::string name;     ///< the name without any directory part
  uint32_t length = 0;  ///< file length; 0xFFFFFFFF for 4 GiB or more; 0 for directories
  bool is_directory = false;
  bool is_hidden = false;  ///< on POSIX: the name begins with "."
  /// A symbolic link (or a junction): to a directory, which is never entered; to a file,
  /// which is described as that file (its length, links, device and inode); or dangling.
  bool is_link = false;
  uint32_t links = 1;   ///< names the file has (hard links); 1 where the system does not say
  uint64_t device = 0;  ///< with `inode`, tells one file from another when `links` is above 1
  uint64_t inode = 0;
  /// The file's identity as the listing's look-up gave it (a link's target's); not `known`
  /// where a listing does not give it all (Windows: current_identity tells it).
  FileIdentity identity;
};

/// Lists every file and directory of `dir` except "." and "..", in the order the system
/// delivers them. A symbolic link to a file is listed as that file. Pipes, sockets and devices
/// are left out (reading one could block the walk). Returns false with `out` empty when the
/// directory cannot be read.
bool list_directory(const std::string& dir, std::vector<DirEntry>& out);
/// As list_directory, calling `listed` after each entry has been added to `out`, so that work
/// on the first entries can start while the rest are looked up. With `lookups` given, the
/// entries of a directory past its first 512 (past its first 64 when their look-ups waited for
/// the disk) are looked up by several threads at once (on a cold disk the look-ups then wait
/// for it side by side), as many as `lookups` says when asked
/// (at a large directory; 1 or fewer: one thread), and `listed` is called for each of them once
/// all are; the entries and their order are the same.
bool list_directory(const std::string& dir, std::vector<DirEntry>& out,
                    const std::function<void()>& listed, const std::function<int()>& lookups);

/// A directory the walk has entered and can come back to: held open (a handle, never a path that
/// a rename elsewhere could change) or, where no handle is held, known by its identity.
class DirectoryMark {
 public:
  DirectoryMark() = default;
  ~DirectoryMark();
  DirectoryMark(const DirectoryMark&) = delete;
  DirectoryMark& operator=(const DirectoryMark&) = delete;

  /// Marks the current directory. With `hold` a handle is kept open for the way back; without
  /// it only the identity is kept (deep walks hold handles for their upper levels only).
  /// Returns false when the current directory cannot be looked up.
  bool mark_current(bool hold);

 private:
  friend bool return_to_directory(const DirectoryMark& mark, bool child_lost);
#ifdef _WIN32
  std::string path_;
#else
  int fd_ = -1;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
#endif
};

/// Makes the sub-directory `name` of the current directory the current directory, never
/// following a link. Returns false (current directory unchanged) when it cannot be entered.
bool enter_subdirectory(const std::string& name);

/// Makes the marked directory current again after a walk below it. A held handle is used when
/// there is one; otherwise, unless `child_lost` says the walk below has lost its own way back,
/// the parent of the current directory is taken and checked to be the marked one. Returns false
/// when the way back is lost (the marked directory was renamed, moved or made unsearchable).
bool return_to_directory(const DirectoryMark& mark, bool child_lost);

/// The identifier of the running process.
long current_process_id();

/// Whether the stream `f` is a terminal (a console on Windows).
bool is_terminal(std::FILE* f);

/// The value of the environment variable `name`; empty when it is not set.
std::string environment(const char* name);

/// Makes the directory `path` and every missing directory above it (like mkdir -p). Returns
/// true when it is a directory afterwards.
bool make_directories(const std::string& path);

/// Whether anything has the name `path` (a file, a directory, a link, even a dangling one).
bool path_exists(const std::string& path);

/// Looks up the file `path` (a path, not only a bare name) the way a listing would see it.
/// Returns false when a listing would not show it.
bool describe_path(const std::string& path, DirEntry& out);

/// Removes the directory `path` when it is empty (never a file, never a directory with
/// anything in it). Returns kOk or a code; on failure nothing is removed.
int remove_directory(const std::string& path);

/// Looks up one entry of the current directory the way a listing would see it. Returns false
/// when the listing would not show it (no such name, or a pipe, socket or device).
bool find_entry(const std::string& name, DirEntry& out);

/// Moves `from` to `to` without ever replacing an existing file (atomically). Returns kOk,
/// kAlreadyExists, kAccessDenied or another nonzero code; on any failure nothing has moved, and
/// `error` (when given) receives the system's error value.
int move_file(const std::string& from, const std::string& to, int* error = nullptr);

/// Whether `a` and `b` lead to one and the same file (same device and inode, or volume and
/// file index), symbolic links followed. False when either cannot be looked up.
bool same_file(const std::string& a, const std::string& b);

/// Whether the name `path` as it stands (a symbolic link is a file of its own) is known to be
/// the only name of its file (a link count of 1), so that no other name can be one of it (see
/// hard_linked). False when it has more, or cannot be looked up.
bool has_one_name(const std::string& path);

/// Whether `a` and `b` are two names of one file (hard links of it), each name as it stands: a
/// symbolic link is a file of its own, never a name of its target, so removing the "extra"
/// name never removes the only copy. False when either cannot be looked up.
bool hard_linked(const std::string& a, const std::string& b);

/// The absolute path that `path` leads to, with every symbolic link (and junction) on the way
/// and at its end resolved, in the system's own form for comparisons (so a file's real path
/// begins with its folder's real path). Returns false when it leads to nothing (a dangling
/// link, a folder that cannot be searched).
bool real_path(const std::string& path, std::string& out);

/// Creates the directory `path` (mode 0777 less the umask on POSIX). Returns kOk,
/// kAlreadyExists when anything of that name exists already (callers count that as success,
/// and a file in the way shows later when moves into it fail), kAccessDenied or another code.
int create_directory(const std::string& path);

/// Makes sure `path` is a real directory: creates it when nothing has the name. Returns kOk when
/// it is one afterwards (made now or before), kNotDirectory when anything else has the name (a
/// file, a symbolic link even to a directory, a junction: moving into it could lead out of the
/// collection), kAccessDenied or another code when it cannot be made.
int prepare_directory(const std::string& path);

/// Renames `from` to `to`, replacing `to` if it exists, atomically: readers see the old file or
/// the new one, never a mix. Only for the program's own files (the database). Returns kOk or a
/// code as move_file does; on failure both files are as they were.
int replace_file(const std::string& from, const std::string& to);

/// Removes the file `path`. Only for files the program itself has made (a temporary file, a
/// joined image it could not write whole) and for the extra name of a file that keeps another
/// name (see same_file). Returns kOk or a code.
int remove_file(const std::string& path);

/// Opens the existing file `path` for reading, as fopen does with `mode` ("r" or "rb"), but
/// never a directory, pipe, socket or device (a link to a file is that file). Returns the
/// stream (the caller closes it), or nullptr.
std::FILE* open_file_for_reading(const std::string& path, const char* mode);
/// As open_file_for_reading, with the system's error value behind a failure in `error`.
std::FILE* open_file_for_reading(const std::string& path, const char* mode, int& error);

/// Opens `path` for appending, as text ("a") or binary ("ab"), creating it when missing, but
/// never through a symbolic link and never anything but a regular file (a pipe or device of
/// that name is refused without waiting). Returns the stream (the caller closes it), or nullptr
/// with `error` set.
std::FILE* open_file_for_appending(const std::string& path, int& error, bool binary = false);

/// A file open for appending, each append one write of the system that is checked at once:
/// what the move journal is written through, so that a line is known to have reached the file
/// before the act it announces. Closed by its destructor; neither copied nor moved.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  /// Opens `path` for appending with the rules of open_file_for_appending (created when
  /// missing, never through a symbolic link, only a regular file). Returns false with `error`
  /// set; a file that was open is closed first either way.
  bool open(const std::string& path, int& error);
  bool is_open() const;
  /// Appends the `size` bytes at `data` with one write (a short one is followed by one more for
  /// the rest, whose failure gives the reason). Returns false with `error` set when they did
  /// not all reach the file; the part that did is cut off again where the system allows it, so
  /// the file ends where it ended before.
  bool append(const char* data, size_t size, int& error);
  /// Closes the file. Returns false with `error` set when the system reports a failure.
  bool close(int& error);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

/// A lock on a folder that the runs writing into it hold for their whole run, so that only one
/// of them works in it at a time. POSIX: an advisory lock (flock) on the folder itself, so no
/// file is added to it. Windows: the file "Pelmora.lock" (kFolderLockName) in the folder, open
/// with no sharing and deleted when it is closed, also when the process is killed.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  enum Result { kLocked, kBusy, kUnavailable };
  /// Takes the lock on the current directory, waiting up to `wait_ms` milliseconds while
  /// another process holds it: kBusy when it is still held then; kUnavailable when the folder
  /// cannot be locked at all (it cannot be opened, or the lock file cannot be made).
  Result acquire_current(int wait_ms);
  /// Lets the lock go (and on Windows removes the lock file).
  void release();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

/// The lock file of FolderLock on Windows, a name the walk never takes as a candidate.
inline constexpr const char* kFolderLockName = "Pelmora.lock";

/// Creates a temporary file for a new version of `path` beside it, named
/// "<path>.<process id>.tmp", and opens it for writing, as text ("w": line ends as the system
/// writes them) or binary ("wb"); `temporary` receives its name.
/// A file of that name is the leftover of an earlier process with the same id and is replaced.
/// Returns the stream, or nullptr with `error` set and nothing created (also when a directory
/// has the final name, which the finished file could never replace). The caller finishes
/// with replace_file(temporary, path) or remove_file(temporary).
std::FILE* create_temporary_file(const std::string& path, bool text, std::string& temporary,
                                 int& error);

/// Removes the temporaries of `path` (see create_temporary_file) whose processes have ended:
/// what a killed run left behind. Those of running processes are left alone.
void remove_stale_temporaries(const std::string& path);
/// remove_stale_temporaries of each of `paths`, with one listing of each folder they lie in.
void remove_stale_temporaries(const std::vector<std::string>& paths);

/// An advisory lock held on a lock file until the object is destroyed (or released), so that
/// runs sharing a database take turns at it.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  enum Result { kLocked, kBusy, kUnavailable };
  /// Takes the lock on `path` (created when missing, never through a link), waiting up to
  /// `wait_ms` milliseconds while another process holds it. kBusy when it is still held then;
  /// kUnavailable when the lock file cannot be made or locked at all.
  Result acquire(const std::string& path, int wait_ms);
  void release();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

/// A path that would pass a symbolic link (Windows: a reparse point) to reach its last name.
inline constexpr int kLinkInPath = 1921;  ///< ERROR_CANT_RESOLVE_FILENAME
/// A path that is empty, absolute, or has a ".." level: it would not stay beneath its folder.
inline constexpr int kNotBeneath = 161;  ///< ERROR_BAD_PATHNAME

/// A folder held open, beneath which relative paths are resolved one level at a time without
/// ever following a symbolic link or leaving it (Linux: openat2 with RESOLVE_BENEATH and
/// RESOLVE_NO_SYMLINKS where the kernel has it, else each level opened O_NOFOLLOW |
/// O_DIRECTORY, then the *at calls on the last folder's descriptor; Windows: every level is
/// looked at and one that is a reparse point refused). The last name of a path is never
/// followed either: a link there is acted on as the link itself. Every function that takes a
/// path gives kLinkInPath (or false) when a level on the way is a link, kNotBeneath when the path
/// could leave the folder, and otherwise the contract of the platform function of its name.
/// Neither copied nor moved.
class Beneath {
 public:
  Beneath() = default;
  ~Beneath();
  Beneath(const Beneath&) = delete;
  Beneath& operator=(const Beneath&) = delete;

  /// How the levels of a path are resolved: kBest with openat2 where the kernel has it,
  /// kLevelByLevel each level on its own as an older kernel needs (the tests take both ways;
  /// Windows has one way).
  enum class Way { kBest, kLevelByLevel };
  /// Holds the folder `folder` (links on the way to it are followed: it is the caller's own).
  /// Returns false, nothing held, when it cannot be opened.
  bool open(const std::string& folder, Way way = Way::kBest);
  bool is_open() const;
  /// kOk when no level on the way to `path` is a link (a level that is missing or no folder is
  /// no link: what acts on it fails on its own), kLinkInPath with `link` set to the levels up to
  /// the link, or kNotBeneath.
  int check(const std::string& path, std::string& link) const;
  /// Whether anything has the name (a link too, even a dangling one).
  bool exists(const std::string& path) const;
  bool same_file(const std::string& a, const std::string& b) const;
  int remove_file(const std::string& path) const;
  int remove_directory(const std::string& path) const;
  int prepare_directory(const std::string& path) const;
  /// Moves `from` beneath `from_folder` to `to` beneath `to_folder` (the same object, or two),
  /// never replacing anything, as move_file does.
  friend int move_beneath(const Beneath& from_folder, const std::string& from,
                          const Beneath& to_folder, const std::string& to, int* error);

 private:
#ifdef _WIN32
  std::string path_;  ///< the folder's full path, ending in a separator; empty: none held
#else
  /// Opens the folder that holds the last level of `path`; `last` receives that level's name.
  /// Returns the descriptor (fd_ itself for a path of one level: not to be closed), or -1 with
  /// `code` set (and `link` for kLinkInPath).
  int parent_of(const std::string& path, std::string& last, int& code, std::string* link) const;
  int fd_ = -1;
  bool level_by_level_ = false;
#endif
};

int move_beneath(const Beneath& from_folder, const std::string& from, const Beneath& to_folder,
                 const std::string& to, int* error = nullptr);

/// Creates the file `path` afresh and opens it for binary writing ("wb"). Fails when anything
/// of that name exists already, so no file is ever replaced and nothing is written through a
/// link or into a pipe. Returns the stream (the caller closes it), or nullptr with nothing
/// created.
std::FILE* create_new_file(const std::string& path);

/// The file operations of the rename engine, behind an interface: abstract so that tests can
/// fake a disk whose faults are hard to make for real (a refused folder, another file system)
/// and a preview can answer from the moves it has planned. RealDisk is the platform's own;
/// each operation has the contract of the platform function of its name, but same_file, which
/// the engine and the undo ask before they remove a name as an extra one, has the contract of
/// hard_linked.
class Disk {
 public:
  /// The work of a zip or unzip act (tzip/file_zip.h), done by the caller's code: a disk journals
  /// it, previews it or lets it be. Returns kOk, kAlreadyExists (the target is taken) or another
  /// code, with `error` set as move_file sets it.
  using ArchiveWork = std::function<int(int* error)>;

  virtual ~Disk() = default;
  /// Zips the plain file `from` into the new archive `to` (one member), `from` removed after it
  /// is verified: `work` does it, with the contract of move_file (never replacing a file, on
  /// failure `from` where it was).
  virtual int zip_file(const std::string& from, const std::string& to, const ArchiveWork& work,
                       int* error) {
    (void)from;
    (void)to;
    return work(error);
  }
  /// The way back: the one member of the archive `from` extracted to the new file `to`, the
  /// archive removed after; `work` does it.
  virtual int unzip_file(const std::string& from, const std::string& to, const ArchiveWork& work,
                         int* error) {
    (void)from;
    (void)to;
    return work(error);
  }
  virtual int move_file(const std::string& from, const std::string& to, int* error) = 0;
  virtual int prepare_directory(const std::string& path) = 0;
  virtual bool same_file(const std::string& a, const std::string& b) = 0;
  virtual int remove_file(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual int remove_directory(const std::string& path) = 0;
  /// A disk that cannot tell says false: the file may have other names.
  virtual bool has_one_name(const std::string& /*path*/) { return false; }
};

/// The disk itself, through the functions above.
class RealDisk : public Disk {
 public:
  int move_file(const std::string& from, const std::string& to, int* error) override {
    return platform::move_file(from, to, error);
  }
  int prepare_directory(const std::string& path) override {
    return platform::prepare_directory(path);
  }
  bool same_file(const std::string& a, const std::string& b) override {
    return platform::hard_linked(a, b);
  }
  int remove_file(const std::string& path) override { return platform::remove_file(path); }
  bool exists(const std::string& path) override { return platform::path_exists(path); }
  int remove_directory(const std::string& path) override {
    return platform::remove_directory(path);
  }
  bool has_one_name(const std::string& path) override { return platform::has_one_name(path); }
};

/// A directory held open, so that its files can be opened by their bare names whatever the
/// current directory is then (the readers that work ahead of the walk on other threads): a
/// handle on POSIX, the directory's full path on Windows. Closed by its destructor; neither
/// copied nor moved.
class DirectoryHandle {
 public:
  DirectoryHandle() = default;
  ~DirectoryHandle();
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;

  /// Holds the current directory (one held before is let go first). Returns false, nothing
  /// held, when it cannot be opened.
  bool hold_current();
  /// Whether a directory is held.
  bool is_open() const;
  /// Lets the directory go (nothing when none is held).
  void close();

 private:
  friend class ReadHandle;
#ifdef _WIN32
  std::string path_;  ///< the directory's full path, ending in a separator; empty: none held
#else
  int fd_ = -1;
#endif
};

/// The identity of the file `path` now, a link to a file taken as that file (as a read opens
/// it). Returns false when it cannot be looked up or is no regular file. With `links`, also the
/// names of the file as the name itself stands (has_one_name's count, from the same look-up), or
/// 0 where that look-up cannot tell it (a symbolic link, Windows): has_one_name then tells.
bool current_identity(const std::string& path, FileIdentity& out, uint32_t* links = nullptr);

/// A regular file open for reading at any 64-bit offset (archives and images): reads
/// are positioned, so nothing depends on a stream position or on the width of `long`. Closed
/// by its destructor; it can be moved (the handle moved from is left closed), not copied.
class ReadHandle {
 public:
  ReadHandle() = default;
  ~ReadHandle();
  ReadHandle(ReadHandle&& other) noexcept;
  ReadHandle& operator=(ReadHandle&& other) noexcept;
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;

  /// Opens the existing file `path` for reading, but never a directory, pipe, socket or device
  /// (a link to a file is that file; the open never waits for a pipe's other end). Returns
  /// false with `error` set (kNotRegularFile for a name that is no regular file), the handle
  /// then closed; a handle that was open is closed first either way.
  bool open(const std::string& path, int& error);
  /// Opens the file `name` (a bare name) of the held directory `dir`, with the contract of
  /// open; safe to call on any thread while the directory stays held.
  bool open_at(const DirectoryHandle& dir, const std::string& name, int& error);
  /// Whether a file is open.
  bool is_open() const;
  /// The file's size in bytes when it was opened; 0 when no file is open.
  uint64_t size() const { return size_; }
  /// With inode(), tells the file apart from every other one (as DirEntry does); 0 where the
  /// system does not say (Windows).
  uint64_t device() const { return device_; }
  uint64_t inode() const { return inode_; }
  /// The identity of the file as the open handle gave it when it was opened (all of it, on
  /// Windows too); all zeros when no file is open.
  const FileIdentity& identity() const { return identity_; }
  /// Reads up to `n` bytes at `offset` into `out`, fewer only where the file ends (0 at or
  /// past its end). Returns the count, or -1 when the read fails or the offset lies beyond
  /// what the system can address; `out` then holds unspecified bytes, never more than `n`.
  int64_t read_at(uint64_t offset, void* out, uint64_t n) const;
  /// Closes the file (nothing when none is open).
  void close();

 private:
#ifndef _WIN32
  /// open and open_at: `path` relative to the directory `dir_fd` (AT_FDCWD: the current one).
  bool open_at_fd(int dir_fd, const std::string& path, int& error);
#endif
  uint64_t size_ = 0;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  FileIdentity identity_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

/// A file created afresh for binary writing at any 64-bit offset (an archive being written, whose
/// headers are completed once their member's data is written). Closed by its destructor; neither
/// copied nor moved.
class WriteHandle {
 public:
  WriteHandle() = default;
  ~WriteHandle();
  WriteHandle(const WriteHandle&) = delete;
  WriteHandle& operator=(const WriteHandle&) = delete;

  /// Creates the file `path`, which must not exist: no file is ever replaced, nothing is
  /// written through a link. Returns false with `error` set and nothing created; a handle
  /// that was open is closed first either way.
  bool create(const std::string& path, int& error);
  /// Whether a file is open.
  bool is_open() const;
  /// Writes the `n` bytes of `data` at `offset`. Returns false with `error` set when not all
  /// of them could be written (a full disk, an offset beyond what the system addresses).
  bool write_at(uint64_t offset, const void* data, uint64_t n, int& error);
  /// Makes what has been written durable (fsync, FlushFileBuffers). Returns false with
  /// `error` set when the system cannot.
  bool flush(int& error);
  /// Closes the file (nothing when none is open).
  void close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace pelmora::platform
