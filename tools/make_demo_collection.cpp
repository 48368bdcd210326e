// Writes a small demo collection that a new user can try every mode on without owning any
// image: images made in code whose CRC-32 is forced to real table entries, an unknown image,
// one behind a copier header, one too small, one that is no image at all, a sub-directory, a
// no-scan sub-directory and two ZIP archives. With --game-gear, a Game Gear collection instead:
// the built-in table holds no Game Gear image, so its images are made with the CRC-32 and size of
// entries of No-Intro's Game Gear DAT (data/no-intro/), and one of them lies in a ZIP archive.
//
// Usage: make-demo-collection [--game-gear] DIR
// DIR must not exist yet or be empty; nothing is ever written over an existing file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "forge/image_builder.h"
#include "forge/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using pelmora::test::Bytes;

constexpr const char* kUsage = "Usage: make-demo-collection [--game-gear] DIR\n";
constexpr const char* kNotEmpty = "make-demo-collection: %s is not empty; give a new directory\n";
constexpr const char* kNotDirectory = "make-demo-collection: %s is not a directory\n";
constexpr const char* kCannotCreate = "make-demo-collection: cannot create %s: %s\n";
constexpr const char* kCannotWrite = "make-demo-collection: cannot write %s: %s\n";

// Region bytes at 0x7FFF: high nibble 3 shows as (J), 4 as (UE); 6 is a Game Gear's export.
constexpr uint8_t kJapan = 0x3C;
constexpr uint8_t kExport = 0x4C;
constexpr uint8_t kGameGear = 0x6C;

enum class Kind { kKnown, kUnknown, kHeader, kTooSmall, kNoImage, kMarker, kArchive };

// One file of the collection: where it goes, what it holds and what a run makes of it.
struct DemoFile {
  std::string path;  ///< relative to DIR
  Kind kind;
  std::string entry;  ///< the table entry it is made as (known images and archive members)
  uint32_t length = 0;
  uint8_t region = kExport;
  std::string member;   ///< archive member name
  uint16_t method = 0;  ///< archive member method: 0 stored, 8 deflated
  uint32_t crc = 0;     ///< the CRC-32 of a DAT's entry (Game Gear), else the table entry's
};

DemoFile known(std::string path, std::string entry, uint32_t length, uint8_t region = kExport) {
  return DemoFile{std::move(path), Kind::kKnown, std::move(entry), length, region, "", 0};
}

DemoFile other(std::string path, Kind kind, uint32_t length, std::string entry = "") {
  return DemoFile{std::move(path), kind, std::move(entry), length, kExport, "", 0};
}

DemoFile archive(std::string path, std::string member, uint16_t method, std::string entry,
                 uint32_t length, uint8_t region = kExport) {
  return DemoFile{std::move(path),   Kind::kArchive, std::move(entry), length, region,
                  std::move(member), method};
}

// A Game Gear image (or, with `member`, a ZIP archive of one) made as the No-Intro Game Gear
// DAT's entry `entry`, of that CRC-32 and size.
DemoFile game_gear(std::string path, std::string entry, uint32_t crc, uint32_t length,
                   std::string member = "") {
  const Kind kind = member.empty() ? Kind::kKnown : Kind::kArchive;
  return DemoFile{
      std::move(path), kind, std::move(entry), length, kGameGear, std::move(member), 8, crc};
}

const std::vector<DemoFile>& game_gear_files() {
  static const std::vector<DemoFile> files = {
      game_gear("sonic.gg", "Sonic The Hedgehog (World) (Rev A)", 0xd163356e, 262144),
      game_gear("COLUMNS.GG", "Columns (USA, Europe, Brazil) (En)", 0x83fa26d9, 32768),
      game_gear("shinobi.gg", "Shinobi (World) (Rev A)", 0x30f1c984, 262144),
      game_gear("Halley Wars (USA, Europe, Brazil) (En).gg",
                "Halley Wars (USA, Europe, Brazil) (En)", 0x7e9dea46, 131072),
      game_gear("ristar.zip", "Ristar (World)", 0xefe65b3b, 524288, "ristar.gg"),
  };
  return files;
}

const std::vector<DemoFile>& demo_files() {
  static const std::vector<DemoFile> files = {
      // Known images, some under their canonical names, most under names a rename corrects.
      known("Ace of Aces (UE) [!].sms", "Ace of Aces (UE) [!]", 262144),
      known("alexkidd.sms", "Alex Kidd in Miracle World (UE) (v1) [!]", 131072),
      known("FANTZONE.SMS", "Fantasy Zone (UE) (v2) [!]", 131072),
      known("zillion (j).sms", "Akai Koudan Zillion (J) [!]", 131072, kJapan),
      known("Hang-On.sms", "Hang-On (UE) [!]", 32768),
      known("fzmaze.gg", "Fantasy Zone - The Maze (UE) [!]", 131072),
      known("Action Fighter.gg", "Action Fighter (UE) [!]", 131072),
      known("girlsgarden.sg", "Girl's Garden (SG-1000) [!]", 32768, kJapan),
      known("Bank Panic.sg", "Bank Panic (SG-1000) [!]", 32768, kJapan),
      known("astroflash.sc", "Astro Flash (SC-3000) [!]", 32768, kJapan),
      known("basic3.sc", "BASIC Level III (SC-3000) [!]", 32768, kJapan),
      known("bond.mv", "007 James Bond (MV) (v2.7) [!]", 32768),
      // The rest of the top level: what the pipeline sets apart.
      other("lost stars (copier header).sms", Kind::kHeader, 262144,
            "Alex Kidd - The Lost Stars (UE) [!]"),
      other("Mystery.sms", Kind::kUnknown, 262144),
      other("tiny.sms", Kind::kTooSmall, 4096),
      other("blank.sg", Kind::kNoImage, 32768),
      // A sub-directory, walked by the "d" forms (scand, scannewd, listd).
      known("Europe/After Burner.sms", "After Burner (UE) [!]", 262144),
      known("Europe/airrescue.sms", "Air Rescue (UE) [!]", 262144),
      known("Europe/Wonder Boy (UE) (v1) [!].sms", "Wonder Boy (UE) (v1) [!]", 131072),
      // A sub-directory fenced off by a no-scan marker: never walked.
      other("Private/_noscan.Pelmora", Kind::kMarker, 0),
      known("Private/Shanghai.sms", "Shanghai (UE) [!]", 131072),
      // Archives, each holding one image known by the CRC its directory records.
      archive("choplift.zip", "choplift.sg", 8, "Choplifter (SG-1000) [!]", 32768, kJapan),
      archive("Aerial Assault.zip", "aerial.sms", 0, "Aerial Assault (UE) [!]", 262144),
  };
  return files;
}

// What a run makes of the file, for the summary.
std::string describe(const DemoFile& f) {
  switch (f.kind) {
    case Kind::kKnown:
      return (f.crc != 0 ? "Game Gear DAT: " : "known: ") + f.entry;
    case Kind::kUnknown:
      return "unknown image, " + std::to_string(f.length) + " bytes";
    case Kind::kHeader:
      return "known behind a 512-byte copier header: " + f.entry;
    case Kind::kTooSmall:
      return "too small (" + std::to_string(f.length) + " bytes): Unrecognized image size";
    case Kind::kNoImage:
      return "zeros, no image: NOT in ... Format";
    case Kind::kMarker:
      return "no-scan marker: Private/ is skipped";
    case Kind::kArchive:
      return std::string(f.method == 8 ? "deflated" : "stored") + " member " + f.member + ": " +
             (f.crc != 0 ? "Game Gear DAT: " : "") + f.entry;
  }
  return "";
}

// A distinct seed per file, so no two images share their noise.
uint32_t seed_of(const std::string& path) {
  uint32_t h = 2166136261u;
  for (unsigned char c : path) h = (h ^ c) * 16777619u;
  return h;
}

// The CRC-32 a known image or an archive member is made with.
uint32_t crc_of(const DemoFile& f) {
  return f.crc != 0 ? f.crc : pelmora::test::table_crc(f.entry);
}

Bytes contents_of(const DemoFile& f) {
  using namespace pelmora::test;
  const uint32_t seed = seed_of(f.path);
  switch (f.kind) {
    case Kind::kKnown:
      return make_image(f.length, crc_of(f), f.region, seed);
    case Kind::kUnknown:
      // 0x0badf00d names no table entry.
      return make_image(f.length, 0x0badf00du, f.region, seed);
    case Kind::kHeader:
      return with_copier_header(make_image(f.length, table_crc(f.entry), f.region, seed));
    case Kind::kTooSmall:
      return make_image(f.length, 0x0badcafeu, f.region, seed);
    case Kind::kNoImage:
      return make_non_image(f.length);
    case Kind::kMarker:
      return Bytes();
    case Kind::kArchive: {
      ZipSpec spec;
      ZipEntry entry;
      entry.name = f.member;
      entry.data = make_image(f.length, crc_of(f), f.region, seed);
      entry.method = f.method;
      spec.entries.push_back(entry);
      return build_zip(spec);
    }
  }
  return Bytes();
}

// Creates `path` and writes `data`; fails rather than replace an existing file.
bool write_new_file(const fs::path& path, const Bytes& data) {
  std::FILE* out = std::fopen(path.c_str(), "wbx");
  if (out == nullptr) {
    std::fprintf(stderr, kCannotWrite, path.c_str(), std::strerror(errno));
    return false;
  }
  // An empty file (the no-scan marker) writes nothing: fwrite must not get a null buffer.
  const bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, kCannotWrite, path.c_str(), "short write");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool game_gear = argc == 3 && std::strcmp(argv[1], "--game-gear") == 0;
  if ((argc != 2 && !game_gear) || argv[argc - 1][0] == '\0' || argv[argc - 1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const fs::path dir = argv[argc - 1];
  const std::vector<DemoFile>& files = game_gear ? game_gear_files() : demo_files();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir, ec))) {
    if (!fs::is_directory(dir, ec)) {
      std::fprintf(stderr, kNotDirectory, dir.c_str());
      return 1;
    }
    if (!fs::is_empty(dir, ec) || ec) {
      std::fprintf(stderr, kNotEmpty, dir.c_str());
      return 1;
    }
  }

  std::printf("Writing a %sdemo collection to %s:\n", game_gear ? "Game Gear " : "", dir.c_str());
  for (const DemoFile& f : files) {
    const fs::path path = dir / f.path;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      std::fprintf(stderr, kCannotCreate, path.parent_path().c_str(), ec.message().c_str());
      return 1;
    }
    if (!write_new_file(path, contents_of(f))) return 1;
    std::printf("  %-40s %s\n", f.path.c_str(), describe(f).c_str());
  }
  std::printf("%zu files.\n", files.size());
  return 0;
}
