// What the digests share on every system: the one-shot helpers over the incremental hashers,
// and the hex text of a digest.
#include "hash/hash.h"
#include "text/text.h"

namespace pelmora {

bool sha1_of(const uint8_t* bytes, uint64_t length, Sha1Digest& out) {
  Sha1 h;
  h.update(bytes, length);
  return h.finish(out);
}

bool md5_of(const uint8_t* bytes, uint64_t length, Md5Digest& out) {
  Md5 h;
  h.update(bytes, length);
  return h.finish(out);
}

std::string to_hex(const uint8_t* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(2 * length, '0');
  for (size_t i = 0; i < length; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

bool parse_hex(std::string_view digits, uint8_t* out, size_t length) {
  if (digits.size() / 2 != length || digits.size() % 2 != 0) return false;
  for (char c : digits) {
    if (text::hex_digit_value(c) < 0) return false;
  }
  for (size_t i = 0; i < length; ++i) {
    out[i] = static_cast<uint8_t>(text::hex_digit_value(digits[2 * i]) << 4 |
                                  text::hex_digit_value(digits[2 * i + 1]));
  }
  return true;
}

}  // namespace pelmora
