// Where a run's configuration and database lie. This file is compiled into each program rather
// than into the core library, so that one build can make both kinds of program: the one that
// keeps its files beside itself, and the one for installation (PELMORA_USER_FOLDERS).
#include <string>

#include "core/context.h"
#include "platform/fs.h"
#include "run/run.h"

namespace pelmora {
namespace {

// The program file's directory with a separator appended. The path is cut at its last
// separator unless that is its first character (or there is none).
std::string program_directory() {
  std::string path = platform::program_path();
  for (size_t i = path.size(); i-- > 1;) {
    if (path[i] == platform::kSeparator) {
      path.resize(i);
      break;
    }
  }
  return path + platform::kSeparator;
}

std::string with_separator(std::string dir) {
  if (!dir.empty() && dir.back() != '/' && dir.back() != platform::kSeparator) {
    dir += platform::kSeparator;
  }
  return dir;
}

}  // namespace

// Where the configuration and the database lie: the folder PELMORA_HOME names when it is set;
// in a build for installation the user's own folders ($XDG_CONFIG_HOME/pelmora/ and
// $XDG_DATA_HOME/pelmora/, by default ~/.config/pelmora/ and ~/.local/share/pelmora/), so that
// nothing is ever written beside an installed binary; otherwise the program folder.
// The cache of the folders' file facts lies in $XDG_CACHE_HOME/pelmora/ (~/.cache/pelmora/) in a
// build for installation, else beside the database.
void choose_folders(RunContext& ctx) {
  const std::string home = platform::environment("PELMORA_HOME");
  if (!home.empty()) {
    ctx.config_dir = ctx.data_dir = ctx.cache_dir = with_separator(home);
    return;
  }
#if defined(PELMORA_USER_FOLDERS) && !defined(_WIN32)
  // The user's home: $HOME as the XDG rules say, else the password database's.
  std::string user = platform::environment("HOME");
  user = !user.empty() && user[0] == '/' ? with_separator(user) : platform::fallback_directory();
  if (!user.empty()) {
    // A relative XDG folder is invalid and ignored, as the XDG base directory rules say.
    auto xdg = [&](const char* variable, const char* fallback) {
      std::string dir = platform::environment(variable);
      if (dir.empty() || dir[0] != '/') dir = user + fallback;
      return with_separator(dir) + "pelmora/";
    };
    ctx.config_dir = xdg("XDG_CONFIG_HOME", ".config");
    ctx.data_dir = xdg("XDG_DATA_HOME", ".local/share");
    ctx.cache_dir = xdg("XDG_CACHE_HOME", ".cache");
    return;
  }
#endif
  ctx.config_dir = ctx.data_dir = ctx.cache_dir = program_directory();
}

}  // namespace pelmora
