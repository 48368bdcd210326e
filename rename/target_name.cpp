// The pure name rules of the engine: the target name (force63 and the separator rule) and
// the temporary names tried for duplicates.
#include <cstdio>
#include <string>

#include "rename/rename.h"

namespace pelmora {
namespace {

constexpr const char* kOutOfTempNames = "Out of temp filenames!\n";

// Joliet allows 64 characters; a name of more than 60 leaves no room for the extension.
constexpr size_t kForce63Limit = 60;
constexpr size_t kForce63Head = 21;
constexpr size_t kForce63Tail = 36;
constexpr const char* kForce63Ellipsis = "...";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string without_blanks(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string apply_separator_rule(const RunOptions& opts, std::string_view name) {
  if (!opts.sep_flag) return std::string(name);
  if (opts.nosep) return without_blanks(name);
  std::string out(name);
  for (char& c : out) {
    if (c == ' ') c = opts.sep_char;
  }
  return out;
}

std::string target_name(const RunOptions& opts, std::string_view name) {
  std::string out(name);
  if (opts.force63 && out.size() > kForce63Limit) {
    out = without_blanks(out);
    if (out.size() > kForce63Limit) {
      out = out.substr(0, kForce63Head) + kForce63Ellipsis + out.substr(out.size() - kForce63Tail);
    }
  }
  return apply_separator_rule(opts, out);
}

bool next_temporary_name(std::string& path, std::FILE* out) {
  if (following_temporary_name(path)) return true;
  std::fputs(kOutOfTempNames, out);
  return false;
}

bool following_temporary_name(std::string& path) {
  const size_t n = path.size();
  if (n < 2 || (path[n - 1] == '9' && path[n - 2] == '9')) return false;
  char& last = path[n - 1];
  char& before = path[n - 2];
  if (!is_digit(last)) {
    last = '0';
  } else if (last != '9') {
    ++last;
  } else {
    last = '0';
    // Both "9" was handled above, so the carry always fits in one digit.
    before = is_digit(before) ? static_cast<char>(before + 1) : '1';
  }
  return true;
}

}  // namespace pelmora
