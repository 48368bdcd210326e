// The platform layer: the only code that calls the operating system's file services.
// Results follow the Win32 conventions the engine relies on; the POSIX implementation maps
// errno values onto them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pelmora::platform {

/// Path separator of this platform, used in every path the program builds or prints.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

/// Result codes of moves and directory creation.
inline constexpr int kOk = 0;
inline constexpr int kAlreadyExists = 183;  ///< the target exists (ERROR_ALREADY_EXISTS)
inline constexpr int kAccessDenied = 5;     ///< refused by permissions (ERROR_ACCESS_DENIED)
/// Any other failure gives a code that is neither of the two above (for example a move to
/// another file system).
inline constexpr int kOtherError = 1;

/// Reads the current directory into `out`. Returns false (out unchanged) when it cannot be read.
bool current_directory(std::string& out);

/// Makes `path` the current directory. Returns false when it cannot be entered; the current
/// directory is then unchanged.
bool set_current_directory(const std::string& path);

/// The full path of the running executable, or an empty text when it cannot be read.
std::string program_path();

/// The directory to fall back on for text files when the start directory is not writable,
/// ending in a separator: the user's home directory (never a world-writable directory).
/// Empty when there is none.
std::string fallback_directory();

/// The directory the gather option moves every file to, ending in a separator.
std::string gather_directory();

/// Rewrites the separators of a configured directory into this platform's form.
void to_native_separators(std::string& path);

/// One entry of a directory listing.
struct DirEntry {
  std::string name;     ///< the name without any directory part
  uint32_t length = 0;  ///< file length; 0xFFFFFFFF for 4 GiB or more; 0 for directories
  bool is_directory = false;
  bool is_hidden = false;  ///< on POSIX: the name begins with "."
  bool is_link = false;    ///< a link (or junction) to a directory, which is never entered
};

/// Lists every file and directory of `dir` except "." and "..", in the order the system
/// delivers them. A symbolic link to a file is listed as that file. Pipes, sockets and devices
/// are left out (reading one could block the walk). Returns false with `out` empty when the
/// directory cannot be read.
bool list_directory(const std::string& dir, std::vector<DirEntry>& out);

/// Looks up one entry of the current directory the way a listing would see it. Returns false
/// when the listing would not show it (no such name, or a pipe, socket or device).
bool find_entry(const std::string& name, DirEntry& out);

/// Moves `from` to `to` without ever replacing an existing file (atomically). Returns kOk,
/// kAlreadyExists, kAccessDenied or another nonzero code; on any failure nothing has moved.
int move_file(const std::string& from, const std::string& to);

/// Creates the directory `path` (mode 0777 less the umask on POSIX). Returns kOk,
/// kAlreadyExists when anything of that name exists already (callers count that as success,
/// and a file in the way shows later when moves into it fail), kAccessDenied or another code.
int create_directory(const std::string& path);

/// Renames `from` to `to`, replacing `to` if it exists, atomically: readers see the old file or
/// the new one, never a mix. Only for the program's own files (the database). Returns kOk or a
/// code as move_file does; on failure both files are as they were.
int replace_file(const std::string& from, const std::string& to);

/// Removes the file `path`. Only for files the program itself has just made (a temporary
/// database, a joined image it could not write whole). Returns kOk or a code.
int remove_file(const std::string& path);

/// Opens the existing file `path` for reading, as fopen does with `mode` ("r" or "rb"), but
/// never a directory, pipe, socket or device (a link to a file is that file). Returns the
/// stream (the caller closes it), or nullptr.
std::FILE* open_file_for_reading(const std::string& path, const char* mode);

/// Creates the file `path` afresh and opens it for binary writing ("wb"). Fails when anything
/// of that name exists already, so no file is ever replaced and nothing is written through a
/// link or into a pipe. Returns the stream (the caller closes it), or nullptr with nothing
/// created.
std::FILE* create_new_file(const std::string& path);

}  // namespace pelmora::platform
