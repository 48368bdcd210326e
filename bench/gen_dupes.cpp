// Writes the collection of the duplicates benchmark: seeded and reproducible, the same bytes for
// the same seed.
//
//   bench_gen_dupes --out DIR [--images 300] [--copies 60] [--size 32768] [--seed N]
//
// DIR/files/Copy NNN of image NNNN.sms   every image `copies` times, all in one folder: each
//                                        image carries the CRC of a known-image table entry of
//                                        its own, so a rename moves one copy to its name and
//                                        every further copy into the duplicates folder under
//                                        the same name, one temporary name after another
// DIR/stamp                              written last: the parameters, so a complete
//                                        collection is reused
// Exit status 1 on a usage error or when a file cannot be written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "data/builtin_table.h"
#include "forge/image_builder.h"

namespace {

namespace fs = std::filesystem;

bool write_file(const fs::path& path, const pelmora::test::Bytes& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  long images = 300, copies = 60, size = 32768;
  uint64_t seed = 1;
  bool usage = argc % 2 == 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--out") {
      out = argv[i + 1];
    } else if (key == "--images") {
      images = std::strtol(argv[i + 1], nullptr, 10);
    } else if (key == "--copies") {
      copies = std::strtol(argv[i + 1], nullptr, 10);
    } else if (key == "--size") {
      size = std::strtol(argv[i + 1], nullptr, 10);
    } else if (key == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else {
      usage = true;
    }
  }
  if (usage || out.empty() || images <= 0 || images > 9999 || copies <= 0 || copies > 999 ||
      size < 1024 || size > (1L << 22)) {
    std::fprintf(stderr,
                 "usage: bench_gen_dupes --out DIR [--images N] [--copies N] [--size BYTES] "
                 "[--seed N]\n");
    return 1;
  }
  const fs::path root(out);
  std::error_code ec;
  fs::remove(root / "stamp", ec);
  fs::remove_all(root / "files", ec);
  fs::create_directories(root / "files", ec);
  // Table entries spread over the whole table, each with a CRC and a name no other entry has,
  // so that every image has a target name of its own.
  std::map<uint32_t, int> crcs;
  std::map<std::string_view, int> names;
  for (size_t e = 0; e < pelmora::kBuiltinEntryCount; ++e) {
    ++crcs[pelmora::kBuiltinEntries[e].crc];
    ++names[pelmora::kBuiltinEntries[e].name()];
  }
  std::vector<uint32_t> chosen;
  for (size_t e = 0; e < pelmora::kBuiltinEntryCount; ++e) {
    const pelmora::BuiltinEntry& entry = pelmora::kBuiltinEntries[e];
    if (crcs[entry.crc] == 1 && names[entry.name()] == 1) chosen.push_back(entry.crc);
  }
  if (static_cast<long>(chosen.size()) < images) {
    std::fprintf(stderr, "the table has only %zu entries of their own\n", chosen.size());
    return 1;
  }
  const size_t stride = chosen.size() / static_cast<size_t>(images);
  for (long i = 0; i < images; ++i) {
    const uint32_t crc = chosen[static_cast<size_t>(i) * stride];
    const pelmora::test::Bytes image = pelmora::test::make_image(
        static_cast<uint32_t>(size), crc, 0x4C, static_cast<uint32_t>(seed * 1000003 + i));
    for (long c = 0; c < copies; ++c) {
      char name[64];
      std::snprintf(name, sizeof name, "Copy %03ld of image %04ld.sms", c, i);
      if (!write_file(root / "files" / name, image)) {
        std::fprintf(stderr, "cannot write %s\n", (root / "files" / name).c_str());
        return 1;
      }
    }
  }
  const std::string stamp = "images " + std::to_string(images) + " copies " +
                            std::to_string(copies) + " size " + std::to_string(size) + " seed " +
                            std::to_string(seed) + "\n";
  std::FILE* f = std::fopen((root / "stamp").c_str(), "w");
  if (f == nullptr) return 1;
  const bool ok = std::fputs(stamp.c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
