// libFuzzer target for the ZIP reader and extractor: each input is written to a file, opened as
// an archive, walked member by member, and every member of 64 KiB or less is extracted. Besides
// the sanitizers' findings it checks the reader's memory promise: while one input is handled,
// the bytes allocated at any one time never exceed the input's size plus a small constant.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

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

struct Setup {
  pelmora::RunContext ctx;
  std::string path;
  Setup() {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path = std::string(dir) + "/pelmora-zip-fuzz-" + std::to_string(getpid()) + ".zip";
    // Errors are printed and logged as in a run; the log is open from the start, so detail
    // lines are written too, and it goes nowhere.
    ctx.zip_log = std::fopen("/dev/null", "w");
    ctx.start_dir = "/nonexistent";
  }
  ~Setup() { std::remove(path.c_str()); }
};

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
  static Setup setup;
  std::FILE* f = std::fopen(setup.path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  g_accounting = Accounting{true, 0, 0};
  {
    std::unique_ptr<pelmora::ZipArchive> archive = pelmora::zip_open(setup.ctx, setup.path);
    int extractions = 0;
    while (archive != nullptr) {
      const pelmora::ZipMember* m = pelmora::zip_next(setup.ctx, *archive);
      if (m == nullptr) break;
      if (m->uncompressed_size > kMaxMember || extractions >= kMaxExtractions) continue;
      // Every other member gets a destination one third short of its size: nothing may be
      // written past it. The destination is exactly as large as said, so the address
      // sanitizer sees any byte written beyond it.
      const uint32_t room = extractions % 2 == 0 ? m->uncompressed_size
                                                 : m->uncompressed_size - m->uncompressed_size / 3;
      auto* dest = static_cast<uint8_t*>(std::malloc(room == 0 ? 1 : room));
      pelmora::zip_read_member(setup.ctx, *archive, *m, dest, room);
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
