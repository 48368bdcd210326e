// libFuzzer target for the 7z and RAR reader (arc/, libarchive beneath it): each input is
// opened as a 7z archive and as a RAR archive from memory, walked member by member, and every
// member's data read in blocks (64 KiB of it at most, 1 MiB per input, so that a small input
// that unpacks to gigabytes costs no more than that). Besides the sanitizers' findings it
// checks the reader's memory promise as the ZIP target does (the bytes this layer allocates at
// any one time never exceed the input's size plus a small constant: nothing is kept of the
// archive) and its error contract (a failure says its kind, success says none). libarchive's
// own decoder windows, which an archive's header declares, are held by the run's RSS limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "arc/arc.h"
#include "tests/fixtures/counted_new.h"

namespace {

constexpr uint64_t kMaxMemberRead = 64 * 1024;
constexpr uint64_t kMaxInputRead = 1024 * 1024;
constexpr int kMaxMembers = 64;
/// What this layer may allocate beyond the input's size: its input block (64 KiB), the
/// checksum block (64 KiB), a member name, the error texts.
constexpr size_t kAllowance = 256 * 1024;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "the reader's error contract is broken: %s\n", what);
  std::abort();
}

void walk(const uint8_t* data, size_t size, pelmora::ArcFormat format) {
  pelmora::ArcError error;
  auto archive = pelmora::ArcArchive::open(std::make_unique<pelmora::ArcMemoryInput>(data, size),
                                           format, error);
  check(archive != nullptr ? !error : static_cast<bool>(error), "open");
  uint64_t budget = kMaxInputRead;
  std::vector<uint8_t> block(4096);
  for (int members = 0; archive != nullptr && members < kMaxMembers; ++members) {
    const pelmora::ArcMember* m = archive->next(error);
    if (m == nullptr) break;
    check(!error, "next gave a member and an error");
    if (members % 3 == 2) {
      uint32_t crc = 0;
      uint64_t got = 0;
      // The whole member, when it says it is small enough.
      if (m->size_known && m->size <= kMaxMemberRead && m->size <= budget) {
        const bool ok = archive->checksum(crc, got, error);
        check(ok ? !error : static_cast<bool>(error), "checksum");
        if (!ok) break;
        budget -= got < budget ? got : budget;
      }
      continue;
    }
    uint64_t taken = 0;
    while (taken < kMaxMemberRead && budget > 0) {
      const int64_t got = archive->read(block.data(), block.size(), error);
      check(got >= 0 ? !error : static_cast<bool>(error), "read");
      if (got <= 0) break;
      check(static_cast<uint64_t>(got) <= block.size(), "read past the block");
      taken += static_cast<uint64_t>(got);
      budget -= static_cast<uint64_t>(got) < budget ? static_cast<uint64_t>(got) : budget;
    }
    if (error) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pelmora::test::g_accounting = pelmora::test::Accounting{true, 0, 0};
  walk(data, size, pelmora::ArcFormat::k7z);
  walk(data, size, pelmora::ArcFormat::kRar);
  const size_t peak = pelmora::test::g_accounting.peak;
  pelmora::test::g_accounting.on = false;
  if (peak > size + kAllowance) {
    std::fprintf(stderr, "the reader allocated %zu bytes at once for an input of %zu bytes\n", peak,
                 size);
    std::abort();
  }
  return 0;
}
