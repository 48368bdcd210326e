// Writes the collection of the journal benchmark: seeded and reproducible, the same bytes for
// the same seed.
//
//   bench_gen_rename --out DIR [--files 20000] [--seed N]
//
// DIR/files/f00000.sms ...  plain 8 KiB images, each with a CRC of its own
// DIR/rename.dat            a Logiqx DAT naming each of them (size and CRC), so that a rename
//                           over it moves every file to a name of its own
// DIR/stamp                 written last: the parameters, so a complete collection is reused
// Exit status 1 on a usage error or when a file cannot be written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "forge/image_builder.h"

namespace {

namespace fs = std::filesystem;

uint64_t next(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  long files = 20000;
  uint64_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--out") {
      out = argv[i + 1];
    } else if (opt == "--files") {
      files = std::strtol(argv[i + 1], nullptr, 10);
    } else if (opt == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
  }
  if (out.empty() || files <= 0 || files > 999999) {
    std::fprintf(stderr, "usage: bench_gen_rename --out DIR [--files N] [--seed N]\n");
    return 1;
  }
  const fs::path dir(out);
  fs::create_directories(dir / "files");
  std::string dat =
      "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Rename bench</name>\n"
      "\t\t<description>Rename bench</description>\n\t</header>\n";
  std::set<uint32_t> taken;
  uint64_t state = seed;
  for (long i = 0; i < files; ++i) {
    uint32_t crc = 0;
    do {
      crc = static_cast<uint32_t>(next(state));
    } while (crc == 0 || !taken.insert(crc).second);
    char file[32], game[64], crc_text[9];
    std::snprintf(file, sizeof file, "f%05ld.sms", i);
    std::snprintf(game, sizeof game, "Bench Game %05ld (World)", i);
    std::snprintf(crc_text, sizeof crc_text, "%08x", crc);
    const pelmora::test::Bytes image =
        pelmora::test::make_image(8192, crc, 0x4C, static_cast<uint32_t>(seed * 1000003 + i));
    if (!write_file(dir / "files" / file, pelmora::test::as_text(image))) return 1;
    dat += std::string("\t<game name=\"") + game + "\">\n\t\t<description>" + game +
           "</description>\n\t\t<rom name=\"" + game + ".sms\" size=\"8192\" crc=\"" + crc_text +
           "\"/>\n\t</game>\n";
  }
  dat += "</datafile>\n";
  if (!write_file(dir / "rename.dat", dat)) return 1;
  const std::string stamp = "files " + std::to_string(files) + " seed " + std::to_string(seed);
  return write_file(dir / "stamp", stamp + "\n") ? 0 : 1;
}
