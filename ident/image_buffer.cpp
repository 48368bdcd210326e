// The image buffer of a walk: one page-aligned block, reused for every image.
#include <cstdint>
#include <new>

#include "ident/types.h"

namespace pelmora {
namespace {
constexpr uint64_t kPageSize = 4096;
}  // namespace

void ImageBuffer::Free::operator()(uint8_t* p) const {
  ::operator delete (p, std::align_val_t{kPageSize});
}

bool ImageBuffer::allocate(uint64_t capacity) {
  release();
  // A whole number of pages, page-aligned. The aligned operator new is the C++ runtime's own
  // (std::aligned_alloc is missing from some C runtimes, msvcrt among them).
  const uint64_t bytes = (capacity + kSlack + kPageSize - 1) / kPageSize * kPageSize;
  if (bytes > SIZE_MAX) return false;
  void* p = ::operator new (static_cast<size_t>(bytes), std::align_val_t{kPageSize}, std::nothrow);
  if (p == nullptr) return false;
  data_.reset(static_cast<uint8_t*>(p));
  capacity_ = capacity;
  return true;
}

void ImageBuffer::release() {
  data_.reset();
  capacity_ = 0;
}

}  // namespace pelmora
