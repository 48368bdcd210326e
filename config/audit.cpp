// The name audit: checks the canonical names of the known-image table against themselves
// (balanced brackets, length) and against the group patterns of "VexaInfo.cfg"; audit5 prints
// the table as comma-separated lines instead.
#include <array>
#include <cstdio>
#include <string>

#include "config/config.h"

namespace pelmora {
namespace {

constexpr const char* kUnmatchedParens = "unmatched () %s\n";
constexpr const char* kUnmatchedBrackets = "unmatched [] %s\n";
constexpr const char* kLongName = "Long: [%02d] %s\n";
constexpr const char* kUnmatchedHeading = "Unmatched listings in VexaInfo.cfg\n";
constexpr const char* kNoPatterns = "VexaInfo.cfg not found\n";
constexpr const char* kNoneFound = "[None found]\n";
constexpr const char* kNameLine = "%s\n";
constexpr const char* kClosingLine = " \n";
constexpr const char* kUnknownFlag = "Unknown Flag\n";
constexpr const char* kMultipleFlags = "Multiple flags of same type\n";

constexpr size_t kLongestName = 61;

// Parenthesised tags that the dump files as the entry's listed tag (field 5).
constexpr std::string_view kTagVocabulary =
    "(1)(4)(5)(8)(B)(beta)(different beta)(C)(PD)(Chinese)(A)(F)(JEU)(JE)(JU)(pre-release)(J)"
    "(JEU)(U)(E)(EJU)(EU)(EUJ)(JUE)(UE)(UJE)(Unl)(UJ)(UEJ)";

// Slot 0 is "!", 1 to 26 "a" to "z", 27 to 52 "A" to "Z"; slot 53 has no character.
constexpr int kFlagSlots = 54;

int flag_slot(char c) {
  if (c == '!') return 0;
  if (c >= 'a' && c <= 'z') return 1 + (c - 'a');
  if (c >= 'A' && c <= 'Z') return 27 + (c - 'A');
  return -1;
}

// Checks that the parentheses and brackets of `name` balance, echoing the parenthesised parts
// (audit3) and the bracketed parts (audit4) each on a line of its own.
void check_balance(const RunOptions& opts, std::string_view name, std::FILE* out) {
  int parens = 0, brackets = 0;
  for (const char c : name) {
    if (c == '(') ++parens;
    if (parens != 0 && opts.audit3) std::fputc(c, out);
    if (c == ')') {
      --parens;
      if (opts.audit3) std::fputc('\n', out);
    } else if (c == '[') {
      ++brackets;
    }
    if (brackets != 0 && opts.audit4) std::fputc(c, out);
    if (c == ']') {
      --brackets;
      if (opts.audit4) std::fputc('\n', out);
    }
  }
  const std::string text(name);
  if (parens != 0) std::fprintf(out, kUnmatchedParens, text.c_str());
  if (brackets != 0) std::fprintf(out, kUnmatchedBrackets, text.c_str());
}

// A tag of the name: from its opening character through its closing one, or to the end of
// the name when it has none.
struct Tag {
  size_t open;          ///< index of the "(" or "["
  size_t end;           ///< index just past the tag
  std::string content;  ///< the text between the opening and the closing character
};

Tag find_tag(const std::string& name, size_t open, char closing) {
  const size_t close = name.find(closing, open + 1);
  if (close == std::string::npos) return {open, name.size(), name.substr(open + 1)};
  return {open, close + 1, name.substr(open + 1, close - open - 1)};
}

void add_field(std::string& line, std::string_view text) {
  if (!line.empty()) line += ',';
  line += '"';
  line += text;
  line += '"';
}

}  // namespace

std::string name_dump_line(std::string_view crc_text, std::string_view entry_name,
                           std::string& notes) {
  std::string name(entry_name);
  std::array<std::string, kFlagSlots> slots;
  std::string listed, unlisted;

  // Bracket tags, first to last, into the slot of their first character.
  for (size_t open; (open = name.find('[')) != std::string::npos;) {
    if (open > 0 && name[open - 1] == ' ') name.erase(--open, 1);
    const int slot = open + 1 < name.size() ? flag_slot(name[open + 1]) : -1;
    if (slot < 0) {
      notes += kUnknownFlag;
      break;
    }
    if (!slots[slot].empty()) notes += kMultipleFlags;
    const Tag tag = find_tag(name, open, ']');
    slots[slot] = tag.content;
    name.erase(open, tag.end - open);
  }

  // Parenthesised groups: the first listed one ends the base name; the first unlisted one
  // before it is taken out into its own field.
  for (size_t open = name.find('('); open != std::string::npos;) {
    const Tag tag = find_tag(name, open, ')');
    const std::string_view group = std::string_view(name).substr(open, tag.end - open);
    if (kTagVocabulary.find(group) != std::string_view::npos) {
      listed = tag.content;
      name.resize(open);
      break;
    }
    if (unlisted.empty()) {
      unlisted = tag.content;
      name.erase(open, tag.end - open);
      open = name.find('(', 1);
    } else {
      open = name.find('(', open + 1);
    }
  }

  for (size_t twin; (twin = name.find("  ")) != std::string::npos;) name.erase(twin, 1);

  std::string line;
  add_field(line, "[SMS]");
  add_field(line, crc_text);
  add_field(line, "");
  add_field(line, name);
  add_field(line, listed);
  add_field(line, unlisted);
  for (const std::string& slot : slots) add_field(line, slot);
  line += '\n';
  return line;
}

void audit_names(const std::vector<AuditEntry>& entries, const std::string& config_dir,
                 Configuration& config, const RunOptions& opts, std::FILE* out) {
  if (opts.audit5) {
    for (const AuditEntry& e : entries) {
      char crc_text[9];
      std::snprintf(crc_text, sizeof crc_text, "%08lx", static_cast<unsigned long>(e.crc));
      std::string notes;
      const std::string line = name_dump_line(crc_text, e.name, notes);
      std::fputs(notes.c_str(), out);
      std::fputs(line.c_str(), out);
    }
    return;
  }

  for (const AuditEntry& e : entries) check_balance(opts, e.name, out);
  if (opts.audit2) {
    for (const AuditEntry& e : entries) {
      if (e.name.size() > kLongestName) {
        std::fprintf(out, kLongName, static_cast<int>(e.name.size()), std::string(e.name).c_str());
      }
    }
  }

  std::fputs(kUnmatchedHeading, out);
  read_configuration(config_dir, config, out);
  if (config.groups[0].pattern.empty()) {
    std::fputs(kNoPatterns, out);
  } else {
    bool any = false;
    for (const AuditEntry& e : entries) {
      if (match_group(config, e.name) >= 0) continue;
      std::fprintf(out, kNameLine, std::string(e.name).c_str());
      any = true;
    }
    if (!any) std::fputs(kNoneFound, out);
  }
  std::fputs(kClosingLine, out);
}

}  // namespace pelmora
