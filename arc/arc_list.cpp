// pelmora_arc_list: lists the members of 7z and RAR archives with the size and CRC-32 of each
// member's bytes, or the error that stopped the reading, one line each:
//   pelmora_arc_list ARCHIVE...       (the format from the extension: .7z, else RAR)
// The Windows build's copy is run under Wine by tools/test-windows.sh and its output compared
// with the Linux build's on the same archives: both programs read them alike.
#include <cstdio>
#include <memory>
#include <string>

#include "arc/arc.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    const std::string base = path.substr(path.find_last_of("/\\") + 1);
    const bool seven = path.size() > 3 && path.compare(path.size() - 3, 3, ".7z") == 0;
    auto input = std::make_unique<pelmora::ArcFileInput>();
    int system = 0;
    if (!input->open(path, system)) {
      std::printf("%s: cannot open\n", base.c_str());
      continue;
    }
    pelmora::ArcError error;
    auto archive = pelmora::ArcArchive::open(
        std::move(input), seven ? pelmora::ArcFormat::k7z : pelmora::ArcFormat::kRar, error);
    while (archive != nullptr) {
      const pelmora::ArcMember* m = archive->next(error);
      if (m == nullptr) break;
      uint32_t crc = 0;
      uint64_t size = 0;
      if (!m->is_file) {
        std::printf("%s: %s (not a file)\n", base.c_str(), m->name.c_str());
        continue;
      }
      if (!archive->checksum(crc, size, error)) break;
      std::printf("%s: %s %llu %08X\n", base.c_str(), m->name.c_str(),
                  static_cast<unsigned long long>(size), crc);
    }
    if (error) std::printf("%s: %s\n", base.c_str(), pelmora::arc_error_text(error.kind));
  }
  return 0;
}
