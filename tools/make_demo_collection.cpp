// Writes a small demo collection that a new user can try every mode on without owning any
// image: images made in code whose CRC-32 is forced to real table entries, an unknown image,
// one behind a copier header, one too small, one that is no image at all, a sub-directory, a
// no-scan sub-directory and two ZIP archives.
//
// Usage: make-demo-collection DIR
// DIR must not exist yet or be empty; nothing is ever written over an existing file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/fixtures/image_builder.h"
#include "tests/fixtures/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using pelmora::test::Bytes;

constexpr const char* kUsage = "Usage: make-demo-collection DIR\n";
constexpr const char* kNotEmpty = "make-demo-collection: %s is not empty; give a new directory\n";
constexpr const char* kNotDirectory = "make-demo-collection: %s is not a directory\n";
constexpr const char* kCannotCreate = "make-demo-collection: cannot create %s: %s\n";
constexpr const char* kCannotWrite = "make-demo-collection: cannot write %s: %s\n";

// Region bytes at 0x7FFF: high nibble 3 shows as (J), 4 as (UE).
constexpr uint8_t kJapan = 0x3C;
constexpr uint8_t kExport = 0x4C;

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
      return "known: " + f.entry;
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
             f.entry;
  }
  return "";
}

// A distinct seed per file, so no two images share their noise.
uint32_t seed_of(const std::string& path) {
  uint32_t h = 2166136261u;
  for (unsigned char c : path) h = (h ^ c) * 16777619u;
  return h;
}

Bytes contents_of(const DemoFile& f) {
  using namespace pelmora::test;
  const uint32_t seed = seed_of(f.path);
  switch (f.kind) {
    case Kind::kKnown:
      return make_image(f.length, table_crc(f.entry), f.region, seed);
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
      entry.data = make_image(f.length, table_crc(f.entry), f.region, seed);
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
  if (argc != 2 || argv[1][0] == '\0') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const fs::path dir = argv[1];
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

  std::printf("Writing a demo collection to %s:\n", dir.c_str());
  for (const DemoFile& f : demo_files()) {
    const fs::path path = dir / f.path;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      std::fprintf(stderr, kCannotCreate, path.parent_path().c_str(), ec.message().c_str());
      return 1;
    }
    if (!write_new_file(path, contents_of(f))) return 1;
    std::printf("  %-40s %s\n", f.path.c_str(), describe(f).c_str());
  }
  std::printf("%zu files.\n", demo_files().size());
  return 0;
}
