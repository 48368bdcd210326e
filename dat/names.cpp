// Safe file names from the names a DAT gives (see dat_safe_name in dat.h); the Windows
// program's conversion to its ANSI code page.
#include <algorithm>
#include <string>

#include "dat/dat.h"
#include "dat/reader.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace pelmora {
namespace {

/// Names are cut to this many bytes, leaving room for a uniqueness suffix, an extension and
/// the duplicates folder's temporary names within the 255 bytes a file name may have.
constexpr size_t kMaxNameBytes = 200;

bool is_device_name(const std::string& name) {
  // The part before the first dot, blanks at its end aside, decides.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$") {
    return true;
  }
  if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  const std::string digit = stem.substr(3);
  // Windows also takes the superscript digits one to three as port numbers.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

#ifdef _WIN32
// The name in the ANSI code page, each character it cannot hold as '_'. No best-fit mapping:
// a character that is not in the code page never turns into a look-alike such as '/'.
std::string to_ansi(const std::string& utf8) {
  if (utf8.empty()) return utf8;
  const int wide_len = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
  if (wide_len <= 0) return std::string(utf8.size(), '_');
  std::wstring wide(static_cast<size_t>(wide_len), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), wide_len);
  const UINT page = GetACP();
  if (page == CP_UTF8) return utf8;
  std::string out;
  for (size_t i = 0; i < wide.size();) {
    // One character: a surrogate pair or a single unit.
    const size_t units = (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size()) ? 2 : 1;
    char buf[8];
    BOOL lost = FALSE;
    const int n = WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide.data() + i,
                                      static_cast<int>(units), buf, sizeof buf, "_", &lost);
    if (n <= 0 || lost) {
      out += '_';
    } else {
      out.append(buf, static_cast<size_t>(n));
    }
    i += units;
  }
  return out;
}
#endif

}  // namespace

std::string dat_safe_name(std::string_view name) {
  std::string out;
  out.reserve(std::min(name.size(), kMaxNameBytes));
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const size_t n = name.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    size_t len = 1;
    bool keep = true;
    if (c >= 0x80) {
      const int length = dat::utf8_length(p + i, n - i);
      len = length > 0 ? static_cast<size_t>(length) : 0;
      // Not UTF-8, or a C1 control character (U+0080 to U+009F).
      if (len == 0 || (c == 0xC2 && p[i + 1] < 0xA0)) {
        keep = false;
        len = len == 0 ? 1 : len;
      }
    } else if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
               c == '"' || c == '<' || c == '>' || c == '|') {
      keep = false;
    }
    const size_t add = keep ? len : 1;
    if (out.size() + add > kMaxNameBytes) break;
    if (keep) {
      out.append(name.data() + i, len);
    } else {
      out += '_';
    }
    i += len;
  }
  for (size_t k = out.size(); k-- > 0 && (out[k] == '.' || out[k] == ' ');) out[k] = '_';
  if (!out.empty() && out[0] == '.') out[0] = '_';
  if (out.empty()) out = "_";
  if (is_device_name(out)) out.insert(out.begin(), '_');
#ifdef _WIN32
  out = to_ansi(out);
#endif
  return out;
}

}  // namespace pelmora
