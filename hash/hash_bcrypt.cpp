// SHA-1 and MD5 through Windows' own cryptography service, BCrypt (bcrypt.dll; hash objects
// whose memory the system keeps, as here, since Windows 7): Debian has no MinGW build of a
// digest library. A hasher opens the algorithm at its first step and keeps it, with one hash
// object per message; a step that fails is remembered and reported by finish, so update never
// fails visibly.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cstring>
#include <new>

#include "hash/hash.h"

namespace pelmora {

namespace {

/// One hasher's handles.
struct BcryptState {
  LPCWSTR algorithm_id = nullptr;         ///< BCRYPT_SHA1_ALGORITHM or BCRYPT_MD5_ALGORITHM
  BCRYPT_ALG_HANDLE algorithm = nullptr;  ///< open for the hasher's life once opened
  BCRYPT_HASH_HANDLE hash = nullptr;      ///< the current message; made at its first step
  bool failed = false;                    ///< a step of the current message failed
};
static_assert(sizeof(BcryptState) <= kHashStateBytes && alignof(BcryptState) <= 16);

/// BCrypt takes a ULONG length: one call per 1 GiB keeps it in range.
constexpr uint64_t kChunk = uint64_t{1} << 30;

BcryptState& state_in(unsigned char* state) {
  return *std::launder(reinterpret_cast<BcryptState*>(state));
}

/// True when the current message has a hash object: opens the algorithm when it is not open
/// yet and makes the object (the system keeps its memory). A failed step sets `failed`.
bool ready(BcryptState& s) {
  if (s.failed) return false;
  if (s.hash != nullptr) return true;
  if (s.algorithm == nullptr &&
      !BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&s.algorithm, s.algorithm_id, nullptr, 0))) {
    s.algorithm = nullptr;
  } else if (!BCRYPT_SUCCESS(BCryptCreateHash(s.algorithm, &s.hash, nullptr, 0, nullptr, 0, 0))) {
    s.hash = nullptr;
  }
  s.failed = s.hash == nullptr;
  return !s.failed;
}

void add(BcryptState& s, const uint8_t* bytes, uint64_t length) {
  while (length > 0 && ready(s)) {
    const uint64_t n = length < kChunk ? length : kChunk;
    // BCryptHashData only reads the input; its parameter lacks the const.
    if (!BCRYPT_SUCCESS(
            BCryptHashData(s.hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(n), 0))) {
      s.failed = true;
    }
    bytes += n;
    length -= n;
  }
}

/// Ends the message into `out` (`size` bytes, written only on success); the next step starts
/// a new one.
bool end(BcryptState& s, uint8_t* out, ULONG size) {
  UCHAR digest[32];
  const bool ok = ready(s) && BCRYPT_SUCCESS(BCryptFinishHash(s.hash, digest, size, 0));
  if (s.hash != nullptr) BCryptDestroyHash(s.hash);
  s.hash = nullptr;
  s.failed = false;
  if (ok) std::memcpy(out, digest, size);
  return ok;
}

void release(BcryptState& s) {
  if (s.hash != nullptr) BCryptDestroyHash(s.hash);
  if (s.algorithm != nullptr) BCryptCloseAlgorithmProvider(s.algorithm, 0);
}

}  // namespace

Sha1::Sha1() {
  new (state_) BcryptState{BCRYPT_SHA1_ALGORITHM};
}

Sha1::~Sha1() {
  release(state_in(state_));
}

void Sha1::update(const uint8_t* bytes, uint64_t length) {
  add(state_in(state_), bytes, length);
}

bool Sha1::finish(Sha1Digest& out) {
  return end(state_in(state_), out.data(), out.size());
}

Md5::Md5() {
  new (state_) BcryptState{BCRYPT_MD5_ALGORITHM};
}

Md5::~Md5() {
  release(state_in(state_));
}

void Md5::update(const uint8_t* bytes, uint64_t length) {
  add(state_in(state_), bytes, length);
}

bool Md5::finish(Md5Digest& out) {
  return end(state_in(state_), out.data(), out.size());
}

}  // namespace pelmora
