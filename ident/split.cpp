// Split-file joining: the further parts of a numbered (.1, .2, ...) or lettered (SF...A.078,
// B.078, ...) series are appended behind the first part in the image buffer, and the joined
// image is written once to "<base>.smd".
#include <cctype>
#include <cstdio>
#include <string>

#include "core/names.h"
#include "ident/pipeline.h"
#include "platform/fs.h"

namespace pelmora {
namespace {

constexpr const char* kLetteredMarks[] = {"A.078", "a.078"};
constexpr const char* kNumberedMark = ".1";
constexpr const char* kLetteredPrefix = "SF";
constexpr const char* kJoinedExtension = ".smd";
/// A further part whose size leaves this remainder modulo 1024 starts with a header of it.
constexpr uint64_t kPartUnit = 1024;
constexpr uint64_t kPartHeader = 512;
/// The counted character of a lettered series is the letter before ".078".
constexpr size_t kLetterFromEnd = 5;

enum class Series { kNone, kNumbered, kLettered };

Series series_of(const std::string& name) {
  for (const char* mark : kLetteredMarks) {
    if (name.find(mark) == std::string::npos) continue;
    const bool sf = name.size() >= 2 &&
                    std::toupper(static_cast<unsigned char>(name[0])) == kLetteredPrefix[0] &&
                    std::toupper(static_cast<unsigned char>(name[1])) == kLetteredPrefix[1];
    return sf ? Series::kLettered : Series::kNone;
  }
  return name.find(kNumberedMark) != std::string::npos ? Series::kNumbered : Series::kNone;
}

// Counts the character `c` up to name the next part. Returns false when that would leave the
// characters a bare file name can hold (past 0xFF, or a path separator): the series ends.
bool count_up(char& c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u == 0xFF) return false;
  c = static_cast<char>(u + 1);
  return c != '/' && c != platform::kSeparator;
}

// Writes the joined image to `path`, never replacing an existing file. A file that cannot be
// written whole is removed again, so no truncated image is left behind. Silent either way.
void write_joined(const std::string& path, const uint8_t* bytes, uint64_t length) {
  platform::DirEntry existing;
  if (platform::find_entry(path, existing)) return;
  // Exclusive creation: an existing file of that name is never replaced.
  std::FILE* out = platform::create_new_file(path);
  if (out == nullptr) return;
  const bool written = std::fwrite(bytes, 1, length, out) == length;
  if (std::fclose(out) != 0 || !written) platform::remove_file(path);
}

}  // namespace

SplitJoin join_split_parts(RunContext& ctx, const std::string& name, uint64_t length) {
  SplitJoin result{length, std::string()};
  const Series series = series_of(name);
  if (series == Series::kNone) return result;

  std::string part = name;
  const size_t counted =
      series == Series::kNumbered ? part.size() - 1 : part.size() - kLetterFromEnd;
  uint8_t* buffer = ctx.buffer.data();
  // The join stays within the buffer's capacity; the slack behind it is never written.
  const uint64_t room = ctx.buffer.capacity();
  uint64_t joined = length;
  bool any_part = false;

  while (count_up(part[counted])) {
    // Only a part the listing shows is opened, and only a regular file: a pipe of that name
    // would block the open.
    platform::DirEntry entry;
    if (!platform::find_entry(part, entry)) break;
    std::FILE* f = platform::open_file_for_reading(part, "rb");
    if (f == nullptr) break;
    if (!any_part) result.first_part = part;
    any_part = true;
    const uint64_t size = entry.is_directory ? 0 : entry.length;
    const uint64_t remainder = size % kPartUnit;
    const uint64_t take = size > kPartHeader ? size - remainder : 0;
    // A part that would not fit ends the series unread; what was joined before it is kept.
    if (joined > room || take > room - joined) {
      std::fclose(f);
      break;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    bool complete = true;
    if (take > 0) {
      if (remainder == kPartHeader && std::fseek(f, static_cast<long>(kPartHeader), SEEK_SET)) {
        complete = false;
      } else {
        const size_t got = std::fread(buffer + joined, 1, take, f);
        joined += got;
        complete = got == take;
      }
    }
    std::fclose(f);
    // A part that could not be read whole ends the series with what it gave.
    if (!complete) break;
  }

  if (any_part) {
    std::string base = strip_extension(name);
    if (series == Series::kLettered && !base.empty()) base.pop_back();
    write_joined(base + kJoinedExtension, buffer, joined);
  }
  result.length = joined;
  return result;
}

}  // namespace pelmora
