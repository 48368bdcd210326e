// Win32 implementation of the platform layer: the ANSI file services of the console program,
// with the error codes the engine tells apart taken straight from GetLastError.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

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
  // A junction or a symbolic link to a directory may lead back up the tree: never entered.
  out.is_link = out.is_directory && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!out.is_directory) {
    out.length = data.nFileSizeHigh != 0 ? 0xFFFFFFFFu : data.nFileSizeLow;
  }
}

bool is_dots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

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
  } while (FindNextFileA(find, &data) != 0);
  FindClose(find);
  return true;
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

int move_file(const std::string& from, const std::string& to) {
  // MoveFileA never replaces an existing target.
  return MoveFileA(from.c_str(), to.c_str()) != 0 ? kOk : last_error_code();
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
  // The runtime's open already refuses a directory.
  return std::fopen(path.c_str(), mode);
}

std::FILE* create_new_file(const std::string& path) {
  const int fd =
      _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) _close(fd);
  return f;
}

}  // namespace pelmora::platform
