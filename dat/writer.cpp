// The Logiqx XML writer and the version and date texts of a written DAT.
#include <string>

#include "dat/dat.h"
#include "dat/reader.h"
#include "text/text.h"

namespace pelmora {
namespace {

/// Buffered output is handed to the stream in pieces of about this size.
constexpr size_t kFlushAt = 64 * 1024;

// begin() writes this and finish() writes the matching end tag, so a document is begin(), the
// games, then finish(). The declared UTF-8 is why escape() lets no malformed byte through.
constexpr const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
    "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
    "<datafile>\n";

// Length of the UTF-8 character at `p` (`n` bytes left, p[0] >= 0x80) that XML can hold, or 0.
size_t xml_utf8_char(const unsigned char* p, size_t n) {
  // Zero means malformed and -1 means cut off at the end of the string. No further bytes can come
  // here, so both count as a character that cannot be written.
  const int len = dat::utf8_length(p, n);
  if (len <= 0) return 0;
  // U+FFFE and U+FFFF are no XML characters.
  if (len == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;
  return static_cast<size_t>(len);
}

// Appends `s` escaped for an attribute value or element text.
void escape(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // Each branch moves `i` itself: by a whole character for high bytes, by one for ASCII.
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const size_t len = xml_utf8_char(p + i, n - i);
      if (len == 0) {
        // U+FFFE and U+FFFF are one '_' each, like any other byte that is no XML character.
        const bool nonchar = n - i >= 3 && c == 0xEF && p[i + 1] == 0xBF && p[i + 2] >= 0xBE;
        out += '_';
        i += nonchar ? 3 : 1;
      } else {
        out.append(s.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // Tab, line feed and carriage return go out as character references because an XML reader
      // turns literal ones in an attribute value into blanks. XmlParser::value() does so too, but
      // keeps what a reference stands for.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        // The other control characters have no form in XML 1.0, not even as a reference, so they
        // become '_'.
        out += c < 0x20 ? '_' : static_cast<char>(c);
    }
    ++i;
  }
}

// Only `text` is escaped; `indent` and `tag` go out as they are and must already be valid markup.
void element(std::string& out, const char* indent, const char* tag, std::string_view text) {
  out += indent;
  out += '<';
  out += tag;
  out += '>';
  escape(out, text);
  out += "</";
  out += tag;
  out += ">\n";
}

// Two lowercase digits a byte, high half first, so 0x0A gives "0a".
void hex(std::string& out, const uint8_t* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
}

}  // namespace

// A failed write is remembered in ok_, and no later piece is written. The buffer is emptied even
// then, so it does not keep growing while the caller carries on.
bool DatWriter::flush_if_full() {
  if (buffer_.size() < kFlushAt) return ok_;
  if (ok_ && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) ok_ = false;
  buffer_.clear();
  return ok_;
}

// Name, description, version and author are written even when empty; category, date and comment
// are left out when they have no text.
bool DatWriter::begin(const DatHeaderOut& h) {
  buffer_ += kHead;
  buffer_ += "\t<header>\n";
  element(buffer_, "\t\t", "name", h.name);
  element(buffer_, "\t\t", "description", h.description);
  if (!h.category.empty()) element(buffer_, "\t\t", "category", h.category);
  element(buffer_, "\t\t", "version", h.version);
  if (!h.date.empty()) element(buffer_, "\t\t", "date", h.date);
  element(buffer_, "\t\t", "author", h.author);
  if (!h.comment.empty()) element(buffer_, "\t\t", "comment", h.comment);
  buffer_ += "\t</header>\n";
  return flush_if_full();
}

// The whole game is built in the buffer before its size is looked at, so the buffer can pass
// kFlushAt by the length of one game.
bool DatWriter::game(std::string_view name, std::string_view description,
                     std::span<const DatRomOut> roms, std::string_view cloneof) {
  buffer_ += "\t<game name=\"";
  escape(buffer_, name);
  if (!cloneof.empty()) {
    // Each attribute piece begins with the quote that closes the value before it. That lets
    // cloneof, md5 and sha1 be left out without upsetting the quoting.
    buffer_ += "\" cloneof=\"";
    escape(buffer_, cloneof);
  }
  buffer_ += "\">\n";
  element(buffer_, "\t\t", "description", description);
  for (const DatRomOut& r : roms) {
    buffer_ += "\t\t<rom name=\"";
    escape(buffer_, r.name);
    buffer_ += "\" size=\"";
    buffer_ += std::to_string(r.size);
    buffer_ += "\" crc=\"";
    // The bytes are taken high to low, whatever the machine's byte order, and leading zeros stay:
    // 0xBEEF is written as "0000beef".
    const uint8_t crc[4] = {static_cast<uint8_t>(r.crc >> 24), static_cast<uint8_t>(r.crc >> 16),
                            static_cast<uint8_t>(r.crc >> 8), static_cast<uint8_t>(r.crc)};
    hex(buffer_, crc, 4);
    if (r.md5 != nullptr) {
      buffer_ += "\" md5=\"";
      hex(buffer_, r.md5->data(), r.md5->size());
    }
    if (r.sha1 != nullptr) {
      buffer_ += "\" sha1=\"";
      hex(buffer_, r.sha1->data(), r.sha1->size());
    }
    buffer_ += "\"/>\n";
  }
  buffer_ += "\t</game>\n";
  return flush_if_full();
}

// Writes what is left, however little. The flush matters because stdio may hold data back and meet
// a full disk only now; the result therefore covers the earlier writes too. The stream stays open.
bool DatWriter::finish() {
  buffer_ += "</datafile>\n";
  if (ok_ && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) ok_ = false;
  buffer_.clear();
  if (std::fflush(out_) != 0 || std::ferror(out_)) ok_ = false;
  return ok_;
}

// For 5 March 2024, 07:08:09 this gives "20240305-070809". Fixed widths make the texts of
// four-digit years sort by time.
std::string dat_timestamp(int64_t seconds) {
  const text::CivilTime c = text::civil_of(seconds);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u-%02u%02u%02u", static_cast<long long>(c.year),
                static_cast<unsigned>(c.month), static_cast<unsigned>(c.day),
                static_cast<unsigned>(c.hour), static_cast<unsigned>(c.minute),
                static_cast<unsigned>(c.second));
  return buf;
}

// The same day as in the example above gives "2024-03-05".
std::string dat_date(int64_t seconds) {
  const text::CivilTime c = text::civil_of(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year),
                static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
  return buf;
}

}  // namespace pelmora
