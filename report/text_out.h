// The output side of both renderers (internal to report/): a buffered writer into the caller's
// stream that remembers a failed write, and the UTF-8 walk the escapes are built on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "text/text.h"

namespace pelmora::report_detail {

/// Collects text and hands it to the stream in large blocks. After a failed write every later
/// call does nothing, and finish() says false.
class TextOut {
 public:
  explicit TextOut(std::FILE* out);
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  /// Appends `text` as it is: markup and separators of the renderer, never model text.
  void raw(std::string_view text);
  /// Appends `value` in decimal.
  void number(uint64_t value);
  /// Appends `crc` as eight lowercase hexadecimal digits.
  void crc(uint32_t crc);
  /// The block being collected, for the escapes that append to it directly.
  std::string& buffer() { return buffer_; }
  /// Hands the block over once it has grown past the block size.
  void maybe_flush();
  /// Writes what is left and flushes the stream. Returns true when every write succeeded and
  /// the stream shows no error.
  bool finish();

 private:
  void flush();

  std::FILE* out_;      ///< the caller's stream
  std::string buffer_;  ///< text not yet written
  bool ok_ = true;      ///< false from the first failed write on
};

/// The UTF-8 sequence at the start of `text` (not empty).
inline text::Utf8Step utf8_step(std::string_view s) {
  return text::utf8_step(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

/// The UTF-8 bytes of U+FFFD, which stand for every invalid sequence.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace pelmora::report_detail
