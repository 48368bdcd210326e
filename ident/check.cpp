// The Master System family image check: does a block of bytes look like a Z80 image of the
// family? A pure function of the bytes; it reads at most the first 512 bytes, 12 bytes at 202
// and 8 bytes at 0x7FF0.
#include <cstring>

#include "ident/pipeline.h"

namespace pelmora {
namespace {

constexpr uint64_t kSignatureOffset = 0x7FF0;
constexpr uint64_t kSignatureMinLength = 0x8000;
constexpr const char* kSignatures[] = {"TMR SEGA", "TMR SMSC"};
constexpr uint8_t kStartBytes[][3] = {{0x37, 0x91, 0x37}, {0xA8, 0x80, 0xF0}};
constexpr uint64_t kTextMarkOffset = 202;
constexpr const char* kTextMark = "POSEIDON.HEX";
/// The code heuristic looks at this many bytes from the start.
constexpr uint64_t kCodeWindow = 512;
constexpr int kMostZeros = 480;
constexpr int kLeastScore = 2;

constexpr uint8_t kJump = 0xC3;                      // JP nn
constexpr uint8_t kOnceEach[] = {0xF3, 0xD3, 0x3E};  // DI, OUT (n),A, LD A,n

bool bytes_equal(const uint8_t* at, const char* text) {
  return std::memcmp(at, text, std::strlen(text)) == 0;
}

}  // namespace

bool is_master_system_image(const uint8_t* bytes, uint64_t length) {
  // Every test below reads within the first 512 bytes or checks the length first; a shorter
  // block cannot be examined and is rejected.
  if (length < kCodeWindow) return false;

  if (length >= kSignatureMinLength) {
    for (const char* signature : kSignatures) {
      if (bytes_equal(bytes + kSignatureOffset, signature)) return true;
    }
  }
  for (const auto& start : kStartBytes) {
    if (std::memcmp(bytes, start, sizeof start) == 0) return true;
  }
  if (bytes_equal(bytes + kTextMarkOffset, kTextMark)) return true;

  int zeros = 0;
  int jumps = 0;
  bool seen[sizeof kOnceEach] = {};
  for (uint64_t i = 0; i < kCodeWindow; ++i) {
    const uint8_t b = bytes[i];
    if (b == 0x00) ++zeros;
    if (b == kJump) ++jumps;
    for (size_t k = 0; k < sizeof kOnceEach; ++k) {
      if (b == kOnceEach[k]) seen[k] = true;
    }
  }
  if (zeros > kMostZeros) return false;
  int score = jumps;
  for (bool s : seen) score += s ? 1 : 0;
  return score >= kLeastScore;
}

}  // namespace pelmora
