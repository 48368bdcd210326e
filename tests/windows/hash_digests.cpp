// Built for Windows only and run under Wine by tools/test-windows.sh: prints the SHA-1 and MD5
// that the system's BCrypt gives for the published test messages, whole and in awkward
// pieces, one "<digest> <message> <hex>" line each ("failed" in place of the hex when the
// system's service fails), for the script to compare with the published answers.
#include <cstdio>
#include <string>

#include "hash/hash.h"

namespace {

using pelmora::Md5;
using pelmora::Md5Digest;
using pelmora::Sha1;
using pelmora::Sha1Digest;

/// Pieces that end beside and on the 56-byte padding boundary and the 64-byte block.
constexpr size_t kPieces[] = {1, 0, 54, 1, 7, 63, 64, 65, 0, 119, 128, 4095, 3};

template <typename Hasher, typename Digest>
void print(const char* digest, const char* what, const std::string& message, bool in_pieces) {
  Hasher h;
  const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
  if (!in_pieces) {
    h.update(bytes, message.size());
  } else {
    size_t at = 0;
    for (size_t k = 0; at < message.size(); ++k) {
      const size_t piece = kPieces[k % (sizeof kPieces / sizeof kPieces[0])];
      const size_t n = piece < message.size() - at ? piece : message.size() - at;
      h.update(bytes + at, n);
      at += n;
    }
  }
  Digest d{};
  const bool ok = h.finish(d);
  std::printf("%s %s %s\n", digest, what, ok ? pelmora::to_hex(d).c_str() : "failed");
}

}  // namespace

int main() {
  const struct {
    const char* what;
    std::string message;
  } messages[] = {
      {"empty", ""},
      {"abc", "abc"},
      {"448-bit", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"},
      {"million-a", std::string(1000000, 'a')},
  };
  for (const auto& m : messages) {
    print<Sha1, Sha1Digest>("sha1", m.what, m.message, false);
    print<Md5, Md5Digest>("md5", m.what, m.message, false);
  }
  for (const auto& m : messages) {
    print<Sha1, Sha1Digest>("sha1-pieces", m.what, m.message, true);
    print<Md5, Md5Digest>("md5-pieces", m.what, m.message, true);
  }
  // The one-shot helper, and a hasher used again after finish.
  Sha1Digest s{};
  const bool ok = pelmora::sha1_of(reinterpret_cast<const uint8_t*>("abc"), 3, s);
  std::printf("sha1-of abc %s\n", ok ? pelmora::to_hex(s).c_str() : "failed");
  Md5 again;
  Md5Digest d{};
  again.update(reinterpret_cast<const uint8_t*>("xyz"), 3);
  const bool first = again.finish(d);
  again.update(reinterpret_cast<const uint8_t*>("abc"), 3);
  const bool second = again.finish(d);
  std::printf("md5-again abc %s\n", first && second ? pelmora::to_hex(d).c_str() : "failed");
  return 0;
}
