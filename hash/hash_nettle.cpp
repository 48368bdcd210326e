// SHA-1 and MD5 through nettle (Debian's libnettle, a "fat" build: it picks the CPU's SHA
// instructions at start-up where there are any). nettle's functions cannot fail, so neither
// can these; the hashers' state lives inside them and nothing is allocated.
#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <new>

#include "hash/hash.h"

namespace pelmora {

namespace {

static_assert(sizeof(sha1_ctx) <= kHashStateBytes && alignof(sha1_ctx) <= 16);
static_assert(sizeof(md5_ctx) <= kHashStateBytes && alignof(md5_ctx) <= 16);
static_assert(SHA1_DIGEST_SIZE == sizeof(Sha1Digest) && MD5_DIGEST_SIZE == sizeof(Md5Digest));

/// nettle takes a size_t length: one call per 1 GiB keeps it in range on 32-bit targets too.
constexpr uint64_t kChunk = uint64_t{1} << 30;

template <typename Ctx>
Ctx* ctx_in(unsigned char* state) {
  return std::launder(reinterpret_cast<Ctx*>(state));
}

}  // namespace

Sha1::Sha1() {
  sha1_init(new (state_) sha1_ctx);
}

Sha1::~Sha1() = default;

void Sha1::update(const uint8_t* bytes, uint64_t length) {
  while (length > 0) {
    const uint64_t n = length < kChunk ? length : kChunk;
    sha1_update(ctx_in<sha1_ctx>(state_), static_cast<size_t>(n), bytes);
    bytes += n;
    length -= n;
  }
}

bool Sha1::finish(Sha1Digest& out) {
  sha1_digest(ctx_in<sha1_ctx>(state_), out.size(), out.data());  // and starts over
  return true;
}

Md5::Md5() {
  md5_init(new (state_) md5_ctx);
}

Md5::~Md5() = default;

void Md5::update(const uint8_t* bytes, uint64_t length) {
  while (length > 0) {
    const uint64_t n = length < kChunk ? length : kChunk;
    md5_update(ctx_in<md5_ctx>(state_), static_cast<size_t>(n), bytes);
    bytes += n;
    length -= n;
  }
}

bool Md5::finish(Md5Digest& out) {
  md5_digest(ctx_in<md5_ctx>(state_), out.size(), out.data());  // and starts over
  return true;
}

}  // namespace pelmora
