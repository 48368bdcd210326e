// Allocation accounting for the fuzz targets that hold a reader to a memory promise: operator
// new and delete replaced, every block carrying its size in a header, the bytes live at once
// counted while `g_accounting.on` (malloc and free themselves are not counted: zlib's fixed
// state is not). Include it in one source of a fuzz target only: it defines the replacements.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace pelmora::fuzz {

struct Accounting {
  bool on = false;
  size_t live = 0;
  size_t peak = 0;
};
inline Accounting g_accounting;
inline constexpr size_t kHeader = 16;

inline void* counted_alloc(size_t n) noexcept {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (p == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(p) = n;
  if (g_accounting.on) {
    g_accounting.live += n;
    if (g_accounting.live > g_accounting.peak) g_accounting.peak = g_accounting.live;
  }
  return p + kHeader;
}

inline void counted_free(void* q) noexcept {
  if (q == nullptr) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  const size_t n = *reinterpret_cast<size_t*>(p);
  if (g_accounting.on) g_accounting.live -= n <= g_accounting.live ? n : g_accounting.live;
  std::free(p);
}

}  // namespace pelmora::fuzz

void* operator new(size_t n) {
  if (void* p = pelmora::fuzz::counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return pelmora::fuzz::counted_alloc(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return pelmora::fuzz::counted_alloc(n);
}
void operator delete(void* p) noexcept {
  pelmora::fuzz::counted_free(p);
}
void operator delete[](void* p) noexcept {
  pelmora::fuzz::counted_free(p);
}
void operator delete(void* p, size_t) noexcept {
  pelmora::fuzz::counted_free(p);
}
void operator delete[](void* p, size_t) noexcept {
  pelmora::fuzz::counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  pelmora::fuzz::counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  pelmora::fuzz::counted_free(p);
}
