// Writes the benchmark collection: seeded and reproducible, the same bytes for the same seed.
//
//   bench_gen_collection --out DIR [--seed N] [--images 2000] [--archives 500] [--small 0]
//
// DIR/images/<folder>/...   plain images with a realistic size mix (8 KiB to 1 MiB, about
//                           640 MB for 2,000); a quarter carry the CRC of a known-image table
//                           entry, a few sit behind a 512-byte copier header
// DIR/archives/<folder>/... ZIP archives, each one deflated image whose CRC is a table entry
// DIR/mixed/<folder>/...    hard links to both, the two mixed in the same folders
// DIR/small/<folder>/...    --small N: N distinct plain images of 8 KiB each, none known (the
//                           shape where what a run spends per file, not per byte, decides)
// DIR/stamp                 written last: the parameters, so a complete collection is reused
//
// The image bytes compress about as well as real cartridge dumps do (fill runs, repeated
// blocks, code-like bytes), so that inflating a member costs what it costs in real life.
// Exit status 1 on a usage error or when a file cannot be written.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/builtin_table.h"
#include "forge/image_builder.h"
#include "forge/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using pelmora::test::Bytes;

constexpr int kFormatVersion = 1;
/// The size of every image of the small-image collection.
constexpr uint32_t kSmallImageLength = 8192;

const char* const kFolders[] = {"Europe", "USA",      "Japan",     "Brazil",
                                "Korea",  "Homebrew", "Game Gear", "SG-1000"};
constexpr int kFolderCount = sizeof kFolders / sizeof kFolders[0];

// Image sizes and how many of every 2,000 images have them (about 638 MB in all).
struct SizeShare {
  uint32_t bytes;
  int per_2000;
};
const SizeShare kSizeMix[] = {{8192, 60},    {16384, 100},  {32768, 300},  {49152, 40},
                              {131072, 400}, {262144, 460}, {524288, 420}, {1048576, 220}};

struct Rng {
  uint64_t state;
  uint64_t next() {  // splitmix64: the same sequence on every platform and library
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// `count` sizes in the proportions of kSizeMix, in a seeded order.
std::vector<uint32_t> size_list(int count, Rng& rng) {
  std::vector<uint32_t> sizes;
  for (const SizeShare& s : kSizeMix) {
    const int n = static_cast<int>((static_cast<int64_t>(s.per_2000) * count + 1000) / 2000);
    sizes.insert(sizes.end(), n, s.bytes);
  }
  while (static_cast<int>(sizes.size()) < count) sizes.push_back(262144);
  sizes.resize(count);
  for (size_t i = sizes.size(); i > 1; --i) std::swap(sizes[i - 1], sizes[rng.below(i)]);
  return sizes;
}

// Cartridge-like bytes that the image check accepts: fill runs, blocks repeated from
// earlier in the image, and bytes skewed towards common Z80 opcodes.
Bytes rom_like(uint32_t length, Rng& rng) {
  static const uint8_t kCommon[] = {0x00, 0x3E, 0xC3, 0xCD, 0xC9, 0x21, 0x11, 0x01,
                                    0x7E, 0x77, 0x23, 0x2B, 0x18, 0x20, 0x28, 0xFE,
                                    0xE6, 0x06, 0x0E, 0x10, 0xD3, 0xDB, 0xF3, 0xFB,
                                    0x3A, 0x32, 0xED, 0xB0, 0xDD, 0xFD, 0xFF, 0x80};
  Bytes data(length);
  uint32_t pos = 0;
  while (pos < length) {
    const uint32_t n = std::min<uint32_t>(64 + rng.below(192), length - pos);
    const uint32_t kind = rng.below(100);
    if (kind < 12) {
      std::memset(&data[pos], rng.below(2) ? 0xFF : 0x00, n);
    } else if (kind < 45 && pos > n) {
      // A block seen up to 30,000 bytes earlier, inside the deflate window.
      const uint32_t src = pos - n - rng.below(std::min<uint32_t>(pos - n, 30000) + 1);
      std::memcpy(&data[pos], &data[src], n);
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        const uint64_t r = rng.next();
        data[pos + i] =
            (r & 3) ? kCommon[(r >> 8) % sizeof kCommon] : static_cast<uint8_t>(r >> 16);
      }
    }
    pos += n;
  }
  data[0] = 0xC3;  // two Z80 jumps score the code heuristic
  data[1] = 0xC3;
  if (length >= 0x8000) {
    std::memcpy(&data[0x7FF0], "TMR SEGA", 8);
    data[0x7FFF] = 0x4C;
  }
  return data;
}

uint32_t entry_crc(int index) {
  return pelmora::kBuiltinEntries[index].crc;
}

bool write_file(const fs::path& path, const Bytes& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

const char* extension_for(Rng& rng) {
  const uint32_t r = rng.below(100);
  return r < 70 ? ".sms" : r < 90 ? ".gg" : r < 97 ? ".sg" : ".sc";
}

int fail(const fs::path& path) {
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  uint64_t seed = 1;
  int images = 2000;
  int archives = 500;
  int small = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--out")
      out = argv[i + 1];
    else if (key == "--seed")
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (key == "--images")
      images = std::atoi(argv[i + 1]);
    else if (key == "--archives")
      archives = std::atoi(argv[i + 1]);
    else if (key == "--small")
      small = std::atoi(argv[i + 1]);
    else
      out.clear(), i = argc;
  }
  if (out.empty() || images < 0 || archives < 0 || small < 0 || argc % 2 == 0) {
    std::fprintf(stderr,
                 "usage: bench_gen_collection --out DIR [--seed N] [--images N] [--archives N]"
                 " [--small N]\n");
    return 1;
  }
  const fs::path root(out);
  std::error_code ec;
  fs::remove(root / "stamp", ec);
  for (const char* sub : {"images", "archives", "mixed", "small"}) {
    fs::remove_all(root / sub, ec);
    for (const char* folder : kFolders) fs::create_directories(root / sub / folder, ec);
  }

  Rng rng{seed};
  uint64_t total = 0;
  int known = 0;
  const std::vector<uint32_t> sizes = size_list(images, rng);
  for (int i = 0; i < images; ++i) {
    Bytes data = rom_like(sizes[i], rng);
    char name[96];
    const bool table_entry = rng.below(4) == 0;
    std::snprintf(name, sizeof name, "Image %04d%s%s", i, table_entry ? " (known)" : "",
                  extension_for(rng));
    if (table_entry) {
      pelmora::test::force_crc(data, 512, entry_crc(rng.below(pelmora::kBuiltinEntryCount)));
      ++known;
    }
    if (rng.below(50) == 0) data = pelmora::test::with_copier_header(data);
    const fs::path rel = fs::path(kFolders[i % kFolderCount]) / name;
    if (!write_file(root / "images" / rel, data)) return fail(root / "images" / rel);
    fs::create_hard_link(root / "images" / rel, root / "mixed" / rel, ec);
    if (ec) return fail(root / "mixed" / rel);
    total += data.size();
  }

  uint64_t archive_bytes = 0;
  const std::vector<uint32_t> member_sizes = size_list(archives, rng);
  for (int i = 0; i < archives; ++i) {
    Bytes data = rom_like(member_sizes[i], rng);
    pelmora::test::force_crc(data, 512, entry_crc(rng.below(pelmora::kBuiltinEntryCount)));
    char member[64], name[64];
    std::snprintf(member, sizeof member, "Packed %04d%s", i, extension_for(rng));
    std::snprintf(name, sizeof name, "Packed %04d.zip", i);
    pelmora::test::ZipSpec spec;
    pelmora::test::ZipEntry entry;
    entry.name = member;
    entry.data = std::move(data);
    entry.method = 8;
    spec.entries.push_back(std::move(entry));
    const Bytes zip = pelmora::test::build_zip(spec);
    const fs::path rel = fs::path(kFolders[i % kFolderCount]) / name;
    if (!write_file(root / "archives" / rel, zip)) return fail(root / "archives" / rel);
    fs::create_hard_link(root / "archives" / rel, root / "mixed" / rel, ec);
    if (ec) return fail(root / "mixed" / rel);
    archive_bytes += zip.size();
  }

  for (int i = 0; i < small; ++i) {
    const Bytes data = rom_like(kSmallImageLength, rng);
    char name[64];
    std::snprintf(name, sizeof name, "Small %05d%s", i, extension_for(rng));
    const fs::path rel = fs::path(kFolders[i % kFolderCount]) / name;
    if (!write_file(root / "small" / rel, data)) return fail(root / "small" / rel);
  }

  char stamp[160];
  std::snprintf(stamp, sizeof stamp, "format %d seed %llu images %d archives %d small %d\n",
                kFormatVersion, static_cast<unsigned long long>(seed), images, archives, small);
  if (!write_file(root / "stamp", Bytes(stamp, stamp + std::strlen(stamp))))
    return fail(root / "stamp");
  std::printf("%d images (%d known, %.1f MB), %d archives (%.1f MB), %d small images in %s\n",
              images, known, static_cast<double>(total) / 1e6, archives,
              static_cast<double>(archive_bytes) / 1e6, small, root.c_str());
  return 0;
}
