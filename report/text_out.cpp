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
  // A block is flushed only after an append takes it to kBlockSize, so the extra 4096 bytes absorb
  // a small overshoot without reallocating.
  buffer_.reserve(kBlockSize + 4096);
}

void TextOut::raw(std::string_view text) {
  buffer_.append(text);
  maybe_flush();
}

// Leaves flushing to a later raw(), maybe_flush() or finish(), as crc() does. The largest value
// has 20 digits, so it fits.
void TextOut::number(uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  buffer_.append(digits, end);
}

void TextOut::crc(uint32_t crc) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Takes the highest four bits first and keeps leading zeros: 0x1A2B gives "00001a2b".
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
  // Cleared after a failure too, so the buffer can't pile up text that will never be written.
  buffer_.clear();
}

bool TextOut::finish() {
  flush();
  // fwrite may only fill the stream's own buffer, so a full disk can first show here.
  if (ok_ && std::fflush(out_) != 0) ok_ = false;
  return ok_ && std::ferror(out_) == 0;
}

}  // namespace report_detail

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const text::Utf8Step step = report_detail::utf8_step(text);
    if (step.valid) {
      out.append(text.substr(0, step.length));
    } else {
      out.append(report_detail::kReplacement);
    }
    // The loop ends only because each step has a length of at least 1, invalid ones included.
    text.remove_prefix(step.length);
  }
  return out;
}

}  // namespace pelmora
