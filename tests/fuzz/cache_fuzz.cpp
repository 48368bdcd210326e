// libFuzzer target for the cache file's reader: each input, read as a cache file (and once
// more behind the format's magic, so most inputs reach the records), must give an index whose
// records all lie inside the input, whose counts add up, and whose reading allocates no more
// than a fixed multiple of the input's size plus a small constant; every record in force must
// be found again by its own path, kind and identity, and its facts must decode without
// reading past their end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cache/cache.h"
#include "tests/fixtures/counted_new.h"

namespace {

/// A record is 51 bytes at least; the index keeps a hash node (about 100 bytes) and a bucket
/// per record, and doubles its buckets as it grows.
constexpr size_t kBytesPerInputByte = 8;
constexpr size_t kAllowance = 4096;

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void check(std::string_view bytes) {
  using namespace pelmora::cache;
  pelmora::test::g_accounting = pelmora::test::Accounting{true, 0, 0};
  {
    Index index;
    const bool read = index.read(bytes);
    if (pelmora::test::g_accounting.peak > kBytesPerInputByte * bytes.size() + kAllowance) {
      fail("the reading allocated beyond its promise");
    }
    if (!read && (index.live() != 0 || index.sound_end() != 0)) fail("no cache, yet records");
    if (index.sound_end() > bytes.size()) fail("sound end past the input");
    for (const Record* r : index.records()) {
      const char* lo = bytes.data();
      const char* hi = bytes.data() + bytes.size();
      if (r->path.data() < lo || r->path.data() + r->path.size() > hi) fail("path outside");
      if (r->facts.data() < lo || r->facts.data() + r->facts.size() > hi) fail("facts outside");
      if (index.find(r->path, r->kind, r->identity) != r) fail("record not found again");
      FactsReader facts(r->facts);
      while (facts.ok() && !facts.done()) facts.text();
    }
  }
  pelmora::test::g_accounting.on = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  std::string framed(pelmora::cache::kMagic);
  framed.append(bytes);
  check(framed);
  return 0;
}
