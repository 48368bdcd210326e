// SHA-1 and MD5 digests of images, and their hex text: incremental and one-shot, computed by a
// library made for them (nettle on Linux, the system's BCrypt on Windows; bench/README.md says
// why). Takes bytes in memory and nothing else; knows nothing of images or files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora {

/// A SHA-1 digest, its 20 bytes in the order the hex text shows them.
using Sha1Digest = std::array<uint8_t, 20>;
/// An MD5 digest, its 16 bytes in the order the hex text shows them.
using Md5Digest = std::array<uint8_t, 16>;

/// Room for one digest library's running state inside a hasher, so that a hasher allocates
/// nothing on Linux (each implementation checks at compile time that its state fits).
inline constexpr size_t kHashStateBytes = 128;

/// A SHA-1 over a message given in any number of pieces. Not copyable: on Windows it owns
/// system handles.
class Sha1 {
 public:
  /// Starts an empty message.
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  /// Appends `length` bytes to the message (any length, in as many calls as wanted; a piece
  /// of 0 bytes changes nothing). Can't fail: a failure of the system's service is kept for
  /// finish to report.
  void update(const uint8_t* bytes, uint64_t length);

  /// Ends the message: writes its digest to `out` and returns true, and the hasher starts a
  /// new empty message. Returns false, `out` unchanged, when the system's hash service failed
  /// at any step of this message (only BCrypt can; the hasher then starts a new message too).
  bool finish(Sha1Digest& out);

 private:
  alignas(16) unsigned char state_[kHashStateBytes];
};

/// An MD5 over a message given in any number of pieces; the same contract as Sha1.
class Md5 {
 public:
  /// Starts an empty message.
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  /// Appends `length` bytes to the message, as Sha1::update.
  void update(const uint8_t* bytes, uint64_t length);

  /// Ends the message, as Sha1::finish: true with the digest in `out`, or false with `out`
  /// unchanged when the system's hash service failed.
  bool finish(Md5Digest& out);

 private:
  alignas(16) unsigned char state_[kHashStateBytes];
};

/// The SHA-1 of `length` bytes into `out`. Returns false, `out` unchanged, when the system's
/// hash service failed.
bool sha1_of(const uint8_t* bytes, uint64_t length, Sha1Digest& out);

/// The MD5 of `length` bytes into `out`. Returns false, `out` unchanged, when the system's
/// hash service failed.
bool md5_of(const uint8_t* bytes, uint64_t length, Md5Digest& out);

/// Two lower-case hex digits per byte, in order: 40 characters for a SHA-1, 32 for an MD5.
/// Can't fail.
std::string to_hex(const uint8_t* bytes, size_t length);
inline std::string to_hex(const Sha1Digest& d) {
  return to_hex(d.data(), d.size());
}
inline std::string to_hex(const Md5Digest& d) {
  return to_hex(d.data(), d.size());
}

/// Reads hex text of exactly 2 * `length` digits (0-9, a-f, A-F; nothing else, no space, no
/// prefix) into `length` bytes at `out`. Returns false, nothing written, on a wrong length or
/// any other character.
bool parse_hex(std::string_view text, uint8_t* out, size_t length);
inline bool parse_hex(std::string_view text, Sha1Digest& out) {
  return parse_hex(text, out.data(), out.size());
}
inline bool parse_hex(std::string_view text, Md5Digest& out) {
  return parse_hex(text, out.data(), out.size());
}

}  // namespace pelmora
