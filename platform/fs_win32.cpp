// Win32 implementation of the platform layer: the ANSI file services of the console program,
// with the error codes the engine tells apart taken straight from GetLastError.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"

namespace pelmora::platform {
namespace {

/// The last-resort directory for text files: the root of drive C.
constexpr const char* kFallbackDirectory = "C:\\";
/// The directory the gather option moves every file to.
constexpr const char* kGatherDirectory = "h:\\e-book\\t\\";
/// The listing pattern that matches every name of a directory.
constexpr const char* kEverything = "\\*.*";

// Maps a GetLastError value onto the codes the engine tells apart. A failure that left no
// code is still a failure: it never reads as success.
int code_of(DWORD err) {
  switch (err) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return kAlreadyExists;
    case ERROR_ACCESS_DENIED:
      return kAccessDenied;
    default:
      return kOtherError;
  }
}

int last_error_code() {
  return code_of(GetLastError());
}

// Fills `out` from one record of a directory search. Directories have length 0; a file of
// 4 GiB or more gets 0xFFFFFFFF, so the size window rejects it.
void describe(const WIN32_FIND_DATAA& data, DirEntry& out) {
  out = DirEntry{};
  out.name = data.cFileName;
  out.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.is_hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  // A junction or a symbolic link to a directory may lead back up the tree: never entered. A
  // file's reparse point is a link only when it is a symbolic link (others, such as a cloud
  // placeholder, are the file itself); the search record holds its tag.
  const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  out.is_link = reparse && (out.is_directory || data.dwReserved0 == IO_REPARSE_TAG_SYMLINK);
  if (!out.is_directory) {
    out.length = data.nFileSizeHigh != 0 ? 0xFFFFFFFFu : data.nFileSizeLow;
  }
}

bool is_dots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

constexpr const char* kTemporarySuffix = ".tmp";

// Keeps the stream only when it is open on a file of the disk: a console, pipe or device name
// (CON, NUL, COM1, a named pipe) is refused. Returns the stream, or nullptr (closed) with
// `error` set.
std::FILE* keep_disk_file(std::FILE* f, int& error) {
  if (f == nullptr) return nullptr;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) {
    std::fclose(f);
    error = kNotRegularFile;
    return nullptr;
  }
  return f;
}

// Whether `path` is a reparse point (a symbolic link or junction), which is never written
// through or entered.
bool is_reparse_point(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The identity of the file `path` leads to or, with `itself`, of the name `path` itself (a
// symbolic link's own, not its target's).
bool file_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info, bool itself) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const HANDLE h =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

std::string error_text(int error) {
  if (error == kNotRegularFile) return "not a regular file";
  char text[512] = "";
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  std::string out(text, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  if (out.empty()) out = "error " + std::to_string(error);
  return out;
}

std::string to_utf8(const std::string& native) {
  if (native.empty()) return native;
  const int size = static_cast<int>(native.size());
  const int wide_length = MultiByteToWideChar(CP_ACP, 0, native.data(), size, nullptr, 0);
  if (wide_length <= 0) return native;
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, native.data(), size, wide.data(), wide_length);
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return native;
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, out.data(), length, nullptr, nullptr);
  return out;
}

bool current_directory(std::string& out) {
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return false;
    // Too small a buffer: the result is the size needed, terminator included.
    if (n < buffer.size()) {
      buffer.resize(n);
      out = buffer;
      return true;
    }
    buffer.resize(n);
  }
}

bool set_current_directory(const std::string& path) {
  return SetCurrentDirectoryA(path.c_str()) != 0;
}

std::string program_path() {
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    // A path that fills the whole buffer may have been cut: try again with more room.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string fallback_directory() {
  return kFallbackDirectory;
}

std::string gather_directory() {
  return kGatherDirectory;
}

void to_native_separators(std::string& path) {
  // Directories configured with "/" (a file shared with a POSIX system) work here too.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
}

bool list_directory(const std::string& dir, std::vector<DirEntry>& out) {
  return list_directory(dir, out, {}, {});
}

bool list_directory(const std::string& dir, std::vector<DirEntry>& out,
                    const std::function<void()>& listed, const std::function<int()>& /*lookups*/) {
  // The listing itself gives each entry's length and attributes: nothing to look up.
  out.clear();
  const std::string pattern = dir + kEverything;
  WIN32_FIND_DATAA data;
  const HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    // A directory without a single entry (the root of an empty drive) is readable.
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  do {
    if (is_dots(data.cFileName)) continue;
    DirEntry entry;
    describe(data, entry);
    out.push_back(std::move(entry));
    if (listed) listed();
  } while (FindNextFileA(find, &data) != 0);
  FindClose(find);
  return true;
}

bool path_exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool describe_path(const std::string& path, DirEntry& out) {
  if (path.empty() || path.find_first_of("*?") != std::string::npos) return false;
  WIN32_FIND_DATAA data;
  const HANDLE find = FindFirstFileA(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  describe(data, out);
  return true;
}

int remove_directory(const std::string& path) {
  return RemoveDirectoryA(path.c_str()) != 0 ? kOk : last_error_code();
}

bool find_entry(const std::string& name, DirEntry& out) {
  // A bare name only; wildcards would make the search match other entries.
  if (name.empty() || name.find_first_of("\\/*?:") != std::string::npos) return false;
  WIN32_FIND_DATAA data;
  const HANDLE find = FindFirstFileA(name.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  describe(data, out);
  return true;
}

int move_file(const std::string& from, const std::string& to, int* error) {
  // MoveFileA never replaces an existing target.
  if (MoveFileA(from.c_str(), to.c_str()) != 0) return kOk;
  const DWORD err = GetLastError();
  if (error != nullptr) *error = static_cast<int>(err);
  return code_of(err);
}

bool same_identity(const std::string& a, const std::string& b, bool themselves) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!file_identity(a, ia, themselves) || !file_identity(b, ib, themselves)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool same_file(const std::string& a, const std::string& b) {
  return same_identity(a, b, false);
}

bool hard_linked(const std::string& a, const std::string& b) {
  return same_identity(a, b, true);
}

bool real_path(const std::string& path, std::string& out) {
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT: the handle is on what the links lead to.
  const HANDLE h =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[MAX_PATH * 4];
  const DWORD n = GetFinalPathNameByHandleA(h, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= sizeof buffer) return false;
  out.assign(buffer, n);
  // "\\?\C:\..." and "\\?\UNC\server\..." in the forms the rest of the program uses.
  if (out.compare(0, 8, "\\\\?\\UNC\\") == 0) {
    out.replace(0, 8, "\\\\");
  } else if (out.compare(0, 4, "\\\\?\\") == 0) {
    out.erase(0, 4);
  }
  return true;
}

bool has_one_name(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  // The name itself, as hard_linked looks at it.
  return file_identity(path, info, true) && info.nNumberOfLinks == 1;
}

int prepare_directory(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr) == 0) {
    const int code = last_error_code();
    if (code != kAlreadyExists) return code;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error_code();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return kNotDirectory;
  }
  return kOk;
}

int create_directory(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) != 0 ? kOk : last_error_code();
}

int replace_file(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0 ? kOk
                                                                               : last_error_code();
}

int remove_file(const std::string& path) {
  return DeleteFileA(path.c_str()) != 0 ? kOk : last_error_code();
}

std::FILE* open_file_for_reading(const std::string& path, const char* mode) {
  int error = 0;
  return open_file_for_reading(path, mode, error);
}

std::FILE* open_file_for_reading(const std::string& path, const char* mode, int& error) {
  // The runtime's open already refuses a directory.
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (f == nullptr) {
    error = static_cast<int>(GetLastError());
    return nullptr;
  }
  return keep_disk_file(f, error);
}

std::FILE* open_file_for_appending(const std::string& path, int& error, bool binary) {
  if (is_reparse_point(path)) {
    error = kNotRegularFile;
    return nullptr;
  }
  std::FILE* f = std::fopen(path.c_str(), binary ? "ab" : "a");
  if (f == nullptr) {
    error = static_cast<int>(GetLastError());
    return nullptr;
  }
  return keep_disk_file(f, error);
}

std::FILE* create_temporary_file(const std::string& path, bool text, std::string& temporary,
                                 int& error) {
  temporary = path + "." + std::to_string(current_process_id()) + kTemporarySuffix;
  // A directory in the final file's place could never be replaced by the finished file.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = ERROR_DIRECTORY;
    return nullptr;
  }
  // No other process can own this name: whatever has it is an earlier process's leftover.
  DeleteFileA(temporary.c_str());
  const int fd =
      _open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | (text ? _O_TEXT : _O_BINARY),
            _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    error = static_cast<int>(GetLastError());
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, text ? "w" : "wb");
  if (f == nullptr) {
    error = static_cast<int>(GetLastError());
    _close(fd);
    DeleteFileA(temporary.c_str());
  }
  return f;
}

void remove_stale_temporaries(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  WIN32_FIND_DATAA data;
  const HANDLE find = FindFirstFileA((path + ".*" + kTemporarySuffix).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  const size_t suffix = std::strlen(kTemporarySuffix);
  do {
    const std::string name = data.cFileName;
    if (name.size() <= prefix.size() + suffix || name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid == current_process_id()) continue;
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process != nullptr) {
      DWORD exit_code = 0;
      const bool running =
          GetExitCodeProcess(process, &exit_code) != 0 && exit_code == STILL_ACTIVE;
      CloseHandle(process);
      if (running) continue;
    } else if (GetLastError() == ERROR_ACCESS_DENIED) {
      continue;  // a process of another user
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) DeleteFileA((dir + name).c_str());
  } while (FindNextFileA(find, &data) != 0);
  FindClose(find);
}

void remove_stale_temporaries(const std::vector<std::string>& paths) {
  // Each path's own search finds only its temporaries.
  for (const std::string& path : paths) remove_stale_temporaries(path);
}

AppendFile::~AppendFile() {
  int ignored = 0;
  close(ignored);
}

bool AppendFile::open(const std::string& path, int& error) {
  int ignored = 0;
  close(ignored);
  if (is_reparse_point(path)) {
    error = kNotRegularFile;
    return false;
  }
  // Appending only: every write goes to the end of the file, whoever else writes it.
  const HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    error = kNotRegularFile;
    return false;
  }
  handle_ = h;
  return true;
}

bool AppendFile::is_open() const {
  return handle_ != nullptr;
}

bool AppendFile::append(const char* data, size_t size, int& error) {
  if (handle_ == nullptr) {
    error = ERROR_INVALID_HANDLE;
    return false;
  }
  size_t written = 0;
  for (int attempt = 0; written < size && attempt < 2; ++attempt) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(size - written);
    if (WriteFile(static_cast<HANDLE>(handle_), data + written, want, &n, nullptr) == 0) {
      error = static_cast<int>(GetLastError());
      break;
    }
    error = n == 0 ? ERROR_DISK_FULL : 0;
    written += n;
  }
  if (written == size) return true;
  // A part of the line that reached the file stays (a handle that only appends cannot cut
  // it off): the reader takes a line cut short as a malformed one.
  if (error == 0) error = ERROR_DISK_FULL;
  return false;
}

bool AppendFile::close(int& error) {
  if (handle_ == nullptr) return true;
  const bool closed = CloseHandle(static_cast<HANDLE>(handle_)) != 0;
  if (!closed) error = static_cast<int>(GetLastError());
  handle_ = nullptr;
  return closed;
}

FolderLock::~FolderLock() {
  release();
}

FolderLock::Result FolderLock::acquire_current(int wait_ms) {
  release();
  if (is_reparse_point(kFolderLockName)) return kUnavailable;
  constexpr int kStepMs = 50;
  for (int waited = 0;; waited += kStepMs) {
    // No sharing at all: while one run holds it, every other open fails. Deleted when closed,
    // so a run that is killed leaves no lock behind.
    const HANDLE h =
        CreateFileA(kFolderLockName, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return kUnavailable;
      }
      handle_ = h;
      return kLocked;
    }
    // Held by another run, or deleted by its run's end and not yet gone.
    const DWORD err = GetLastError();
    // Access denied with no lock file there: a folder that cannot be written, not a lock.
    const bool pending = err == ERROR_ACCESS_DENIED && path_exists(kFolderLockName);
    if (err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION && !pending) {
      return kUnavailable;
    }
    if (waited >= wait_ms) return err == ERROR_SHARING_VIOLATION ? kBusy : kUnavailable;
    Sleep(kStepMs);
  }
}

void FolderLock::release() {
  // Closing the handle drops the lock and deletes the file.
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

FileLock::~FileLock() {
  release();
}

FileLock::Result FileLock::acquire(const std::string& path, int wait_ms) {
  release();
  if (is_reparse_point(path)) return kUnavailable;
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kUnavailable;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return kUnavailable;
  }
  handle_ = h;
  constexpr int kStepMs = 50;
  for (int waited = 0;; waited += kStepMs) {
    OVERLAPPED at{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0) {
      return kLocked;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) break;
    if (waited >= wait_ms) {
      release();
      return kBusy;
    }
    Sleep(kStepMs);
  }
  release();
  return kUnavailable;
}

void FileLock::release() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));  // closing drops the lock
  handle_ = nullptr;
}

DirectoryMark::~DirectoryMark() = default;

bool DirectoryMark::mark_current(bool) {
  return current_directory(path_);
}

bool enter_subdirectory(const std::string& name) {
  // Junctions and linked directories are never entered.
  if (is_reparse_point(name)) return false;
  return SetCurrentDirectoryA(name.c_str()) != 0;
}

bool return_to_directory(const DirectoryMark& mark, bool) {
  return SetCurrentDirectoryA(mark.path_.c_str()) != 0;
}

long current_process_id() {
  return static_cast<long>(GetCurrentProcessId());
}

bool is_terminal(std::FILE* f) {
  return _isatty(_fileno(f)) != 0;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool make_directories(const std::string& path) {
  for (size_t sep = path.find_first_of("\\/", 3); sep != std::string::npos;
       sep = path.find_first_of("\\/", sep + 1)) {
    CreateDirectoryA(path.substr(0, sep).c_str(), nullptr);
  }
  CreateDirectoryA(path.c_str(), nullptr);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::FILE* create_new_file(const std::string& path) {
  const int fd =
      _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) _close(fd);
  return f;
}

DirectoryHandle::~DirectoryHandle() = default;

bool DirectoryHandle::hold_current() {
  close();
  if (!current_directory(path_) || path_.empty()) {
    path_.clear();
    return false;
  }
  // A drive's root ("C:\\") ends in its separator already.
  if (path_.back() != '\\' && path_.back() != '/') path_ += '\\';
  return true;
}

bool DirectoryHandle::is_open() const {
  return !path_.empty();
}

void DirectoryHandle::close() {
  path_.clear();
}

namespace {

int64_t ticks_of(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// The identity of the open file `h`: volume, file index, size, the last write and the last
// change (the change time of FILE_BASIC_INFO; the last write where the system gives none).
bool identity_of(HANDLE h, FileIdentity& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) == 0) return false;
  out = FileIdentity{};
  out.device = info.dwVolumeSerialNumber;
  out.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.modified = ticks_of(info.ftLastWriteTime);
  FILE_BASIC_INFO basic{};
  out.changed = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0
                    ? static_cast<int64_t>(basic.ChangeTime.QuadPart)
                    : out.modified;
  out.known = true;
  return true;
}

}  // namespace

int64_t identity_time_now() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return ticks_of(now);
}

bool current_identity(const std::string& path, FileIdentity& out, uint32_t* links) {
  // The handle follows a reparse point, so its link count may be another name's: not told.
  if (links != nullptr) *links = 0;
  const HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileType(h) == FILE_TYPE_DISK && identity_of(h, out);
  CloseHandle(h);
  return ok;
}

ReadHandle::~ReadHandle() {
  close();
}

ReadHandle::ReadHandle(ReadHandle&& other) noexcept
    : size_(other.size_), identity_(other.identity_), handle_(other.handle_) {
  other.handle_ = nullptr;
  other.size_ = 0;
}

ReadHandle& ReadHandle::operator=(ReadHandle&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    size_ = other.size_;
    identity_ = other.identity_;
    other.handle_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

bool ReadHandle::open(const std::string& path, int& error) {
  close();
  // Shared as the runtime's fopen shares a file it reads, and for deleting too: a reader ahead
  // of the walk may hold a file (or another name of it) that the walk moves meanwhile. A
  // directory is refused by the open itself (it needs FILE_FLAG_BACKUP_SEMANTICS).
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  // As keep_disk_file: a console, pipe or device name (CON, NUL, COM1, a named pipe) is no file.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    error = kNotRegularFile;
    return false;
  }
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size) == 0 || size.QuadPart < 0) {
    error = static_cast<int>(GetLastError());
    CloseHandle(h);
    return false;
  }
  handle_ = h;
  size_ = static_cast<uint64_t>(size.QuadPart);
  if (!identity_of(h, identity_)) identity_ = FileIdentity{};
  return true;
}

bool ReadHandle::open_at(const DirectoryHandle& dir, const std::string& name, int& error) {
  if (dir.path_.empty()) {
    close();
    error = ERROR_INVALID_HANDLE;
    return false;
  }
  return open(dir.path_ + name, error);
}

bool ReadHandle::is_open() const {
  return handle_ != nullptr;
}

int64_t ReadHandle::read_at(uint64_t offset, void* out, uint64_t n) const {
  // The largest offset Windows takes (a signed 64-bit position), and the most one ReadFile
  // is asked for (its count is a DWORD).
  constexpr uint64_t kMaxOffset = (uint64_t{1} << 63) - 1;
  constexpr uint64_t kMaxRead = uint64_t{1} << 30;
  if (handle_ == nullptr || offset > kMaxOffset) return -1;
  if (n > kMaxOffset - offset) n = kMaxOffset - offset;
  auto* at = static_cast<uint8_t*>(out);
  uint64_t got = 0;
  while (got < n) {
    // The offset travels in the OVERLAPPED record, all 64 bits of it, whatever the width of
    // `long`.
    const uint64_t position = offset + got;
    OVERLAPPED at_offset{};
    at_offset.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at_offset.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD want = static_cast<DWORD>(n - got < kMaxRead ? n - got : kMaxRead);
    DWORD read = 0;
    if (ReadFile(static_cast<HANDLE>(handle_), at + got, want, &read, &at_offset) == 0) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;  // a read at or past the end
      return -1;
    }
    if (read == 0) break;  // the end of the file
    got += read;
  }
  return static_cast<int64_t>(got);
}

void ReadHandle::close() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  size_ = 0;
  identity_ = FileIdentity{};
}

WriteHandle::~WriteHandle() {
  close();
}

bool WriteHandle::create(const std::string& path, int& error) {
  close();
  // CREATE_NEW: an existing name fails the open (ERROR_FILE_EXISTS) and nothing is replaced.
  // Readers may look at the file meanwhile, nobody else may write it.
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  handle_ = h;
  return true;
}

bool WriteHandle::is_open() const {
  return handle_ != nullptr;
}

bool WriteHandle::write_at(uint64_t offset, const void* data, uint64_t n, int& error) {
  constexpr uint64_t kMaxOffset = (uint64_t{1} << 63) - 1;
  constexpr uint64_t kMaxWrite = uint64_t{1} << 30;
  if (handle_ == nullptr) {
    error = ERROR_INVALID_HANDLE;
    return false;
  }
  if (offset > kMaxOffset || n > kMaxOffset - offset) {
    error = ERROR_NEGATIVE_SEEK;
    return false;
  }
  const auto* from = static_cast<const uint8_t*>(data);
  uint64_t done = 0;
  while (done < n) {
    const uint64_t position = offset + done;
    OVERLAPPED at_offset{};
    at_offset.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at_offset.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD want = static_cast<DWORD>(n - done < kMaxWrite ? n - done : kMaxWrite);
    DWORD written = 0;
    if (WriteFile(static_cast<HANDLE>(handle_), from + done, want, &written, &at_offset) == 0) {
      error = static_cast<int>(GetLastError());
      return false;
    }
    if (written == 0) {
      error = ERROR_DISK_FULL;
      return false;
    }
    done += written;
  }
  return true;
}

bool WriteHandle::flush(int& error) {
  if (handle_ == nullptr) {
    error = ERROR_INVALID_HANDLE;
    return false;
  }
  if (FlushFileBuffers(static_cast<HANDLE>(handle_)) == 0) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  return true;
}

void WriteHandle::close() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

// ---- Beneath ----

namespace {

bool separator(char c) {
  return c == '\\' || c == '/';
}

// The levels of `path`, "." and empty ones left out. False for a path that is absolute, names
// a drive or a stream (':'), has a level of dots and blanks alone that Windows takes for ".."
// or has no level at all.
bool levels_of(const std::string& path, std::vector<std::string>& out) {
  out.clear();
  if (path.empty() || separator(path[0]) || path.find(':') != std::string::npos) return false;
  size_t from = 0;
  while (from <= path.size()) {
    size_t to = from;
    while (to < path.size() && !separator(path[to])) ++to;
    const std::string level = path.substr(from, to - from);
    const bool dots_only = !level.empty() && level.find_first_not_of(". ") == std::string::npos;
    if (dots_only && level.find("..") != std::string::npos) return false;
    if (dots_only && std::count(level.begin(), level.end(), '.') >= 2) return false;
    if (!level.empty() && level != ".") out.push_back(level);
    from = to + 1;
  }
  return !out.empty() && !separator(path.back());
}

// The identity of the file `path` itself (a reparse point is not followed).
bool own_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE h = CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

Beneath::~Beneath() = default;

bool Beneath::open(const std::string& folder, Way) {
  path_.clear();
  char full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameA(folder.c_str(), sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) return false;
  const DWORD attributes = GetFileAttributesA(full);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  path_ = full;
  if (!separator(path_.back())) path_ += '\\';
  return true;
}

bool Beneath::is_open() const {
  return !path_.empty();
}

int Beneath::check(const std::string& path, std::string& link) const {
  std::vector<std::string> levels;
  if (path_.empty()) return kOk;  // nothing held: every act fails on its own
  if (!levels_of(path, levels)) return kNotBeneath;
  std::string walked;
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    walked += (i > 0 ? "\\" : "") + levels[i];
    const DWORD attributes = GetFileAttributesA((path_ + walked).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return kOk;  // missing: what acts on it fails
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      link = walked;
      return kLinkInPath;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return kOk;
  }
  return kOk;
}

namespace {

// The full path of `path` beneath `folder` when check() passes it; else empty with `code` set.
std::string full_path(const Beneath& folder, const std::string& root, const std::string& path,
                      int& code) {
  std::string link;
  code = root.empty() ? kOtherError : folder.check(path, link);
  if (code != kOk) return {};
  std::string out = root;
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace

bool Beneath::exists(const std::string& path) const {
  int code = kOk;
  const std::string full = full_path(*this, path_, path, code);
  return code == kOk && GetFileAttributesA(full.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Beneath::same_file(const std::string& a, const std::string& b) const {
  int ca = kOk, cb = kOk;
  const std::string fa = full_path(*this, path_, a, ca), fb = full_path(*this, path_, b, cb);
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (ca != kOk || cb != kOk || !own_identity(fa, ia) || !own_identity(fb, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

int Beneath::remove_file(const std::string& path) const {
  int code = kOk;
  const std::string full = full_path(*this, path_, path, code);
  return code != kOk ? code : platform::remove_file(full);
}

int Beneath::remove_directory(const std::string& path) const {
  int code = kOk;
  const std::string full = full_path(*this, path_, path, code);
  if (code != kOk) return code;
  // A reparse point to a folder would be removed as one: only a real folder goes.
  const DWORD attributes = GetFileAttributesA(full.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return kNotDirectory;
  }
  return platform::remove_directory(full);
}

int Beneath::prepare_directory(const std::string& path) const {
  int code = kOk;
  const std::string full = full_path(*this, path_, path, code);
  return code != kOk ? code : platform::prepare_directory(full);
}

int move_beneath(const Beneath& from_folder, const std::string& from, const Beneath& to_folder,
                 const std::string& to, int* error) {
  if (error != nullptr) *error = 0;
  int code = kOk;
  const std::string a = full_path(from_folder, from_folder.path_, from, code);
  if (code != kOk) return code;
  const std::string b = full_path(to_folder, to_folder.path_, to, code);
  if (code != kOk) return code;
  return platform::move_file(a, b, error);
}

}  // namespace pelmora::platform
