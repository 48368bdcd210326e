// The run context's image buffer and log handling.
#include "run/context.h"

#include <cstdlib>
#include <new>

namespace pelmora {
namespace {
constexpr uint64_t kPageSize = 4096;
}  // namespace

void ImageBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

bool ImageBuffer::allocate(uint64_t capacity) {
  release();
  // aligned_alloc wants a size that is a multiple of the alignment.
  const uint64_t bytes = (capacity + kSlack + kPageSize - 1) / kPageSize * kPageSize;
  if (bytes > SIZE_MAX) return false;
  void* p = std::aligned_alloc(kPageSize, static_cast<size_t>(bytes));
  if (p == nullptr) return false;
  data_.reset(static_cast<uint8_t*>(p));
  capacity_ = capacity;
  return true;
}

void ImageBuffer::release() {
  data_.reset();
  capacity_ = 0;
}

void close_logs(RunContext& ctx) {
  for (std::FILE** log : {&ctx.change_log, &ctx.scan_list, &ctx.zip_log}) {
    if (*log != nullptr) std::fclose(*log);
    *log = nullptr;
  }
}

RunContext::~RunContext() { close_logs(*this); }

}  // namespace pelmora
