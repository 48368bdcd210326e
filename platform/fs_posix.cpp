// POSIX implementation of the platform layer: directories, listings, no-replace moves.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

uint32_t length_of(const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return 0;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  return size > 0xFFFFFFFEull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

// Fills `out` for the entry `name` of the directory open as `dir_fd`. A symbolic link to a
// file is described as that file; one to a directory is marked so the walker never enters it;
// a dangling one is a file that cannot be opened. Returns false for anything that is neither a
// file nor a directory, and for a name that cannot be looked up.
bool describe(int dir_fd, const std::string& name, DirEntry& out) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  out = DirEntry{};
  out.name = name;
  out.is_hidden = !name.empty() && name[0] == '.';
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    if (fstatat(dir_fd, name.c_str(), &target, 0) != 0) {
      // A dangling link: a file that cannot be opened, which the pipeline reports.
      return true;
    }
    if (S_ISDIR(target.st_mode)) {
      out.is_directory = true;
      out.is_link = true;
      return true;
    }
    if (!S_ISREG(target.st_mode)) return false;
    out.length = length_of(target);
    return true;
  }
  // Pipes, sockets and devices are not files of a collection: opening a pipe would wait for
  // a writer forever.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  out.is_directory = S_ISDIR(st.st_mode);
  out.length = length_of(st);
  return true;
}

}  // namespace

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
  out.clear();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  const int fd = dirfd(d);
  while (const struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    if (describe(fd, name, entry)) out.push_back(std::move(entry));
  }
  closedir(d);
  return true;
}

bool find_entry(const std::string& name, DirEntry& out) {
  if (name.empty() || name.find('/') != std::string::npos) return false;
  return describe(AT_FDCWD, name, out);
}

int move_file(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kOk;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return code_of(err);
  // The file system cannot rename without replacing: a hard link fails on an existing target,
  // so link then unlink never replaces either.
  if (link(from.c_str(), to.c_str()) != 0) return code_of(errno);
  if (unlink(from.c_str()) != 0) {
    const int unlink_err = errno;
    unlink(to.c_str());
    return code_of(unlink_err);
  }
  return kOk;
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
  // Non-blocking, so that a pipe of that name never waits for a writer before it is refused.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* f = fdopen(fd, mode);
  if (f == nullptr) close(fd);
  return f;
}

std::FILE* create_new_file(const std::string& path) {
  // glibc's "x": O_CREAT | O_EXCL, so an existing name (a link included) fails the open.
  return std::fopen(path.c_str(), "wbx");
}

}  // namespace pelmora::platform
