// The buffered writer of the renderers and the UTF-8 check every model text goes through.
#include <charconv>

#include "report/report.h"
#include "report/text_out.h"

namespace pelmora {
namespace report_detail {
namespace {

/// The block handed to the stream at a time.
constexpr size_t kBlockSize = 64 * 1024;

}  // namespace

TextOut::TextOut(std::FILE* out) : out_(out) {
  buffer_.reserve(kBlockSize + 4096);
}

void TextOut::raw(std::string_view text) {
  buffer_.append(text);
  maybe_flush();
}

void TextOut::number(uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  buffer_.append(digits, end);
}

void TextOut::crc(uint32_t crc) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) buffer_.push_back(kHex[(crc >> shift) & 0xF]);
}

void TextOut::maybe_flush() {
  if (buffer_.size() >= kBlockSize) flush();
}

void TextOut::flush() {
  if (ok_ && !buffer_.empty() &&
      std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) {
    ok_ = false;
  }
  buffer_.clear();
}

bool TextOut::finish() {
  flush();
  if (ok_ && std::fflush(out_) != 0) ok_ = false;
  return ok_ && std::ferror(out_) == 0;
}

size_t utf8_step(std::string_view text, bool* valid) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  *valid = true;
  if (lead < 0x80) return 1;
  // The length of the sequence and the range its second byte must lie in (the well-formed
  // sequences of the Unicode standard: no overlong form, no surrogate, nothing past U+10FFFF).
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *valid = false;
    return 1;
  }
  for (size_t i = 1; i < length; ++i) {
    const bool fits = i < text.size() && byte(i) >= low && byte(i) <= high;
    if (!fits) {
      *valid = false;
      return i;
    }
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

}  // namespace report_detail

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    bool valid = false;
    const size_t n = report_detail::utf8_step(text, &valid);
    if (valid) {
      out.append(text.substr(0, n));
    } else {
      out.append(report_detail::kReplacement);
    }
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace pelmora
