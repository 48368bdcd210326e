// libFuzzer target for the ZIP reader and extractor: each input is read from memory as an
// archive, walked member by member (and again after a rewind), and every member of 64 KiB or
// less is extracted. Besides the sanitizers' findings it checks the reader's memory promise
// (while one input is handled, the bytes allocated at any one time never exceed the input's
// size plus a small constant) and its error contract (every failure says its kind and step,
// and success says none).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "tests/fixtures/counted_new.h"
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pelmora::test::g_accounting = pelmora::test::Accounting{true, 0, 0};
  {
    pelmora::ZipError error;
    std::unique_ptr<pelmora::ZipArchive> archive =
        pelmora::zip_open(std::make_unique<pelmora::ZipMemoryInput>(data, size), error);
    check(archive != nullptr ? !error : is_failure(error), "open");
    int extractions = 0;
    int members = 0;
    while (archive != nullptr) {
      const uint64_t before = archive->position();
      const pelmora::ZipMember* m = pelmora::zip_next(*archive, error);
      if (m == nullptr) {
        check(!error || is_failure(error), "next");
        break;
      }
      check(!error, "next gave a member and an error");
      check(archive->position() > before && archive->position() <= archive->directory.size(),
            "next moved the position outside the directory, or not on");
      ++members;
      if (m->uncompressed_size > kMaxMember || extractions >= kMaxExtractions) continue;
      // Every other member gets a destination one third short of its size: nothing may be
      // written past it. The destination is exactly as large as said, so the address
      // sanitizer sees any byte written beyond it.
      const uint32_t room = extractions % 2 == 0 ? m->uncompressed_size
                                                 : m->uncompressed_size - m->uncompressed_size / 3;
      auto* dest = static_cast<uint8_t*>(std::malloc(room == 0 ? 1 : room));
      pelmora::ZipError read_error;
      const bool read = pelmora::zip_read_member(*archive, *m, dest, room, read_error);
      check(read ? !read_error : is_failure(read_error), "read");
      std::free(dest);
      ++extractions;
    }
    if (archive != nullptr) {
      // Rewound, the directory gives the same members again.
      archive->rewind();
      pelmora::ZipError again;
      int count = 0;
      while (pelmora::zip_next(*archive, again) != nullptr) ++count;
      check(count == members && static_cast<bool>(again) == static_cast<bool>(error),
            "the rewound directory gave other members");
    }
  }
  const size_t peak = pelmora::test::g_accounting.peak;
  pelmora::test::g_accounting.on = false;
  if (peak > size + kAllowance) {
    std::fprintf(stderr, "the reader allocated %zu bytes at once for an input of %zu bytes\n", peak,
                 size);
    std::abort();
  }
  return 0;
}
