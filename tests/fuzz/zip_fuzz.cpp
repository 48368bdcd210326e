// libFuzzer target for the ZIP reader and extractor: each input is read from memory as an
// archive, walked member by member, and every member of 64 KiB or less is extracted. Besides
// the sanitizers' findings it checks the reader's memory promise (while one input is handled,
// the bytes allocated at any one time never exceed the input's size plus a small constant) and
// its error contract (every failure says its kind and step, and success says none).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "zip/zip.h"

namespace {

/// Members above this size are not extracted (the program's own limit is 1 MiB + 2 KiB; this
/// keeps thousands of inputs a second).
constexpr uint32_t kMaxMember = 65536;
/// Members extracted per input at most, so one input cannot cost more than a few inflates.
constexpr int kMaxExtractions = 16;
/// What the reader may allocate beyond the input's size: a member name (64 KiB at most), the
/// inflate input buffer, the records themselves.
constexpr size_t kAllowance = 128 * 1024;

// Allocation accounting through operator new (zlib allocates its fixed-size state with malloc,
// which is not counted). Every block carries its size in a header.
struct Accounting {
  bool on = false;
  size_t live = 0;
  size_t peak = 0;
};
Accounting g_accounting;
constexpr size_t kHeader = 16;

void* counted_alloc(size_t n) noexcept {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (p == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(p) = n;
  if (g_accounting.on) {
    g_accounting.live += n;
    if (g_accounting.live > g_accounting.peak) g_accounting.peak = g_accounting.live;
  }
  return p + kHeader;
}

void counted_free(void* q) noexcept {
  if (q == nullptr) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  const size_t n = *reinterpret_cast<size_t*>(p);
  if (g_accounting.on) g_accounting.live -= n <= g_accounting.live ? n : g_accounting.live;
  std::free(p);
}

// Stops the run when the reader broke its error contract.
void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "the reader's error contract is broken: %s\n", what);
  std::abort();
}

// A failure names its kind and a step.
bool is_failure(const pelmora::ZipError& error) {
  return error && error.step != nullptr && error.step[0] != '\0';
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return counted_alloc(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return counted_alloc(n);
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, size_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  counted_free(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_accounting = Accounting{true, 0, 0};
  {
    pelmora::ZipError error;
    std::unique_ptr<pelmora::ZipArchive> archive =
        pelmora::zip_open(std::make_unique<pelmora::ZipMemoryInput>(data, size), error);
    check(archive != nullptr ? !error : is_failure(error), "open");
    int extractions = 0;
    while (archive != nullptr) {
      const pelmora::ZipMember* m = pelmora::zip_next(*archive, error);
      if (m == nullptr) {
        check(!error || is_failure(error), "next");
        break;
      }
      check(!error, "next gave a member and an error");
      if (m->uncompressed_size > kMaxMember || extractions >= kMaxExtractions) continue;
      // Every other member gets a destination one third short of its size: nothing may be
      // written past it. The destination is exactly as large as said, so the address
      // sanitizer sees any byte written beyond it.
      const uint32_t room = extractions % 2 == 0 ? m->uncompressed_size
                                                 : m->uncompressed_size - m->uncompressed_size / 3;
      auto* dest = static_cast<uint8_t*>(std::malloc(room == 0 ? 1 : room));
      pelmora::ZipError read_error;
      const int result = pelmora::zip_read_member(*archive, *m, dest, room, read_error);
      check(result == pelmora::kZipOk ? !read_error : is_failure(read_error), "read");
      std::free(dest);
      ++extractions;
    }
  }
  const size_t peak = g_accounting.peak;
  g_accounting.on = false;
  if (peak > size + kAllowance) {
    std::fprintf(stderr, "the reader allocated %zu bytes at once for an input of %zu bytes\n", peak,
                 size);
    std::abort();
  }
  return 0;
}
