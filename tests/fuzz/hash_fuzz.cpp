// libFuzzer target for the hex reader and the hashers: every input is parsed as a SHA-1 and as
// an MD5 text (a parse that succeeds must give back the same text in lower case; one that
// fails must write nothing), and hashed once whole and once in pieces whose lengths the input's
// own bytes choose; both digests must agree.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hash/hash.h"

namespace {

std::string lower(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

template <typename Digest>
void check_parse(std::string_view text) {
  Digest d;
  d.fill(0x5a);
  const Digest before = d;
  if (pelmora::parse_hex(text, d)) {
    if (pelmora::to_hex(d) != lower(text)) std::abort();
  } else if (d != before) {
    std::abort();
  }
}

template <typename Hasher, typename Digest>
void check_pieces(const uint8_t* data, size_t size) {
  Digest whole{}, pieces{};
  if (!Hasher().finish(whole)) std::abort();  // a fresh hasher ends the empty message
  Hasher h;
  h.update(data, size);
  if (!h.finish(whole)) std::abort();
  for (size_t at = 0, k = 0; at < size; ++k) {
    size_t n = data[k % size] % 131;  // up to 130: across the 56-byte and 64-byte boundaries
    if (n == 0) {
      h.update(data + at, 0);  // an empty piece, then one byte, so the loop moves on
      n = 1;
    }
    if (n > size - at) n = size - at;
    h.update(data + at, n);
    at += n;
  }
  if (!h.finish(pieces) || pieces != whole) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_parse<pelmora::Sha1Digest>(text);
  check_parse<pelmora::Md5Digest>(text);
  check_pieces<pelmora::Sha1, pelmora::Sha1Digest>(data, size);
  check_pieces<pelmora::Md5, pelmora::Md5Digest>(data, size);
  return 0;
}
