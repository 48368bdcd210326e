// Reading "VexaInfo.cfg": the "[SMS]" section's KEY=, EXT= and pattern lines.
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "platform/fs.h"
#include "text/text.h"

namespace pelmora {
namespace {

constexpr const char* kConfigName = kConfigFileName;
constexpr size_t kMaxLineChars = 199;  // a longer physical line is read as several lines
constexpr size_t kMaxPatternChars = 99;
constexpr size_t kMaxDirectoryChars = 98;
constexpr size_t kMaxExtensionChars = 5;

// Reads one line of at most 199 characters, its line end included, into `line`. A carriage
// return right before a line feed is dropped, so files edited on Windows read the same. As a
// C string reader would, the line ends at a NUL byte. Returns false at the end of the file.
bool read_line(std::FILE* in, std::string& line) {
  line.clear();
  int c = 0;
  while (line.size() < kMaxLineChars && (c = std::fgetc(in)) != EOF) {
    if (c == '\r') {
      const int next = std::fgetc(in);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, in);
      }
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (line.empty()) return false;
  line.resize(std::strlen(line.c_str()));
  return true;
}

// Cuts `text` at its first character whose code is below 32 or above 127.
std::string cut_at_control(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c > 127) break;
    ++i;
  }
  return text.substr(0, i);
}

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// A hexadecimal number read as a 32-bit strtoul with base 16 reads it: leading blanks, an
// optional sign and "0x" prefix, digits up to the first non-digit; an overflow gives the
// largest value, a minus sign negates.
uint32_t parse_mask(const char* s) {
  while (is_space(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    ++s;
  }
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && text::hex_digit_value(s[2]) >= 0) s += 2;
  uint64_t value = 0;
  bool overflow = false;
  for (; text::hex_digit_value(*s) >= 0; ++s) {
    value = value << 4 | static_cast<uint64_t>(text::hex_digit_value(*s));
    if (value > 0xFFFFFFFFull) overflow = true, value &= 0xFFFFFFFFull;
  }
  if (overflow) return 0xFFFFFFFFu;
  const uint32_t result = static_cast<uint32_t>(value);
  return negative ? 0u - result : result;
}

// Normalises a group's directory: native separators, and one at the end.
std::string group_directory(std::string dir) {
  platform::to_native_separators(dir);
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += platform::kSeparator;
  return dir;
}

// Whether `dir` climbs out of the folder it is put under: a level that is "..". Group folders
// lie below the rename target; a configuration (often one passed around between collectors)
// must not send images elsewhere.
bool climbs_out(const std::string& dir) {
  size_t start = 0;
  while (start <= dir.size()) {
    size_t end = dir.find_first_of("/\\", start);
    if (end == std::string::npos) end = dir.size();
    if (dir.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Parses a pattern line into `group`. Returns false when a field is too long to hold, or when
// the directory would lead out of the rename target.
bool parse_pattern_line(const std::string& line, GroupPattern& group) {
  const size_t colon = line.find(':');
  group.pattern = line.substr(0, colon);
  const std::string rest = cut_at_control(line.substr(colon + 1));
  const size_t semi = rest.find(';');
  std::string directory = rest.substr(0, semi);
  if (semi != std::string::npos) {
    const size_t semi2 = rest.find(';', semi + 1);
    const std::string ext =
        rest.substr(semi + 1, semi2 == std::string::npos ? std::string::npos : semi2 - semi - 1);
    if (ext.size() <= kMaxExtensionChars) group.extension = ext;
    if (semi2 != std::string::npos && semi2 + 1 < rest.size() &&
        (rest[semi2 + 1] == 'N' || rest[semi2 + 1] == 'n')) {
      group.wanted = 0;
    }
  }
  if (group.pattern.size() > kMaxPatternChars || directory.size() > kMaxDirectoryChars ||
      climbs_out(directory)) {
    return false;
  }
  group.directory = group_directory(directory);
  return true;
}

// The file a DAT= line names: its value without the line end and the blanks around it, taken
// from the configuration's folder `config_dir` when it is relative. Empty for an empty value.
std::string dat_path(const std::string& config_dir, std::string value) {
  while (!value.empty() && (is_space(value.back()) || value.back() == '\0')) value.pop_back();
  size_t start = 0;
  while (start < value.size() && is_space(value[start])) ++start;
  value.erase(0, start);
  if (value.empty()) return value;
  const bool absolute =
      value[0] == '/' || value[0] == '\\' || (value.size() > 1 && value[1] == ':');
  return absolute ? value : config_dir + value;
}

// Echoes a line that is no rule. Its line end stays as read; control characters inside it are
// shown escaped, so a configuration passed around cannot drive the terminal.
void report_uninterpretable(const std::string& line, std::FILE* out) {
  const bool has_end = !line.empty() && line.back() == '\n';
  const std::string body = text::printable(std::string_view(line).substr(0, line.size() - has_end));
  std::fprintf(out, "Cannot interpret \"%s%s\"\n", body.c_str(), has_end ? "\n" : "");
}

}  // namespace

void read_configuration_lines(Configuration& config, std::FILE* in, std::FILE* out,
                              const std::string& config_dir) {
  bool in_section = false;
  int stored = 0;
  std::string line;
  while (read_line(in, line)) {
    if (line.size() <= 2 || line[0] == '#') continue;
    if (!in_section) {
      in_section = line.compare(0, 5, "[SMS]") == 0;
      continue;
    }
    if (line[0] == '[' && line.find(']', 1) != std::string::npos &&
        line.find(':', 1) == std::string::npos) {
      in_section = line.compare(0, 5, "[SMS]") == 0;
      continue;
    }
    if (line.compare(0, 4, "KEY=") == 0) {
      config.lookup_mask = parse_mask(line.c_str() + 4);
    } else if (line.compare(0, 4, "DAT=") == 0) {
      // Before the pattern rule: a Windows path's drive colon is no pattern.
      const std::string path = dat_path(config_dir, line.substr(4));
      if (!path.empty()) config.dat_files.push_back(path);
    } else if (line.compare(0, 4, "EXT=") == 0) {
      const std::string value = cut_at_control(line.substr(4));
      config.extension_list = (!value.empty() && value[0] == '.') ? value : "." + value;
    } else if (line.find(':') != std::string::npos) {
      GroupPattern group;
      if (!parse_pattern_line(line, group)) {
        report_uninterpretable(line, out);
        continue;
      }
      config.groups[stored++] = group;
      if (stored == kGroupCount) {
        std::fprintf(out, "Only %d patterns allowed!\n", kGroupCount);
        break;
      }
    } else {
      report_uninterpretable(line, out);
    }
  }
}

void read_configuration(const std::string& config_dir, Configuration& config, std::FILE* out) {
  if (config.read) return;
  const std::string path = config_dir + kConfigName;
  config = Configuration{};
  if (std::FILE* in = platform::open_file_for_reading(path, "r")) {
    read_configuration_lines(config, in, out, config_dir);
    std::fclose(in);
    config.read = true;
  } else {
    std::fprintf(out, "Cannot open %s Using Defaults\n", text::printable(path).c_str());
  }
  if (config.extension_list.empty()) config.extension_list = kDefaultExtensionList;
}

}  // namespace pelmora
