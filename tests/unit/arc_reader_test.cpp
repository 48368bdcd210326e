// The 7z and RAR reader (arc/) on real archives: 7z files made here by 7-Zip (plain, solid,
// LZMA, LZMA2, PPMd, BZip2, Deflate, encrypted data, encrypted names, damaged, truncated) and
// the RAR test archives of libarchive's source package (tests/data/rar). What is read back is
// compared with the inputs: the files given to 7-Zip, and for RAR the sizes and CRC-32s the
// RAR 4 headers record (parsed here) or the data libarchive's own tests describe.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "arc/arc.h"
#include "tests/fixtures/harness.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kRarData = fs::path(PELMORA_TEST_DATA) / "rar";

Bytes pattern(size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = (i / 300) % 3 == 0 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>(i % 251);
  }
  return out;
}

uint32_t crc_of(const Bytes& b) {
  return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), b.data(), static_cast<uInt>(b.size())));
}

void write_file(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<ArcArchive> open_file(const fs::path& path, ArcFormat format, ArcError& error) {
  auto input = std::make_unique<ArcFileInput>();
  int system = 0;
  if (!input->open(path.string(), system)) {
    error = {ArcErrorKind::kFilesystem, "open"};
    return nullptr;
  }
  return ArcArchive::open(std::move(input), format, error);
}

struct Read {
  std::string name;
  bool is_file = false;
  uint64_t size = 0;
  Bytes data;
};

/// Every member, its data read in blocks of `block` bytes. Fails the test on any error.
std::vector<Read> read_all(const fs::path& path, ArcFormat format, size_t block = 4096) {
  ArcError error;
  auto archive = open_file(path, format, error);
  EXPECT_TRUE(archive) << error.detail;
  std::vector<Read> out;
  if (!archive) return out;
  while (const ArcMember* m = archive->next(error)) {
    Read r{m->name, m->is_file, m->size, {}};
    Bytes buffer(block);
    for (;;) {
      const int64_t got = archive->read(buffer.data(), buffer.size(), error);
      EXPECT_GE(got, 0) << m->name << ": " << error.detail;
      if (got <= 0) break;
      r.data.insert(r.data.end(), buffer.begin(), buffer.begin() + got);
    }
    out.push_back(std::move(r));
  }
  EXPECT_FALSE(error) << error.detail;
  return out;
}

class SevenZip : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = {{"Alpha.sms", pattern(300000, 1)},
              {"beta.gg", pattern(65536, 2)},
              {"sub/gamma.sg", pattern(1, 3)},
              {"empty.bin", {}}};
    for (const auto& [name, data] : files_) write_file(dir_.path() / "in" / name, data);
  }
  /// Makes `name` from the input files with 7-Zip's `switches`.
  fs::path make(const std::string& name, const std::string& switches) {
    const fs::path out = dir_.path() / name;
    const std::string command = "cd '" + (dir_.path() / "in").string() +
                                "' && 7zz a -t7z -bso0 -bsp0 " + switches + " '" + out.string() +
                                "' Alpha.sms beta.gg sub empty.bin";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }
  test::ScratchDir dir_{"arc"};
  std::map<std::string, Bytes> files_;
};

// Each method and layout gives back every member's bytes, in blocks of any size; CRC-32s
// computed by checksum() are those of the inputs.
TEST_F(SevenZip, EveryMethodAndLayoutReadsBackTheInputs) {
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"plain.7z", "-ms=off"},
      {"solid.7z", "-ms=on -m0=LZMA"},
      {"lzma2.7z", "-ms=on -m0=LZMA2 -mx=9"},
      {"ppmd.7z", "-ms=off -m0=PPMd"},
      {"bzip2.7z", "-ms=off -m0=BZip2"},
      {"deflate.7z", "-ms=off -m0=Deflate"},
      {"stored.7z", "-mx=0"},
      {"bcj.7z", "-ms=on -mf=BCJ -m0=LZMA"},
  };
  for (const auto& [name, switches] : kinds) {
    SCOPED_TRACE(name);
    const fs::path archive = make(name, switches);
    for (size_t block : {size_t{1000}, size_t{65536}, size_t{1} << 20}) {
      std::map<std::string, Bytes> seen;
      for (const Read& r : read_all(archive, ArcFormat::k7z, block)) {
        if (!r.is_file) continue;
        EXPECT_EQ(r.size, r.data.size()) << r.name;
        seen[r.name] = r.data;
      }
      EXPECT_EQ(seen, files_);
    }
    ArcError error;
    auto a = open_file(archive, ArcFormat::k7z, error);
    ASSERT_TRUE(a);
    size_t files = 0;
    while (const ArcMember* m = a->next(error)) {
      if (!m->is_file) continue;
      // Every other member is passed over unread: the next one still reads right.
      if (files++ % 2 == 1) continue;
      uint32_t crc = 0;
      uint64_t size = 0;
      ASSERT_TRUE(a->checksum(crc, size, error)) << error.detail;
      EXPECT_EQ(crc, crc_of(files_[m->name])) << m->name;
      EXPECT_EQ(size, files_[m->name].size());
    }
    EXPECT_FALSE(error);
    EXPECT_EQ(files, files_.size());
  }
}

// Encrypted data: members listed, their reading refused as encrypted. Encrypted names: the
// archive refused as encrypted at once. A RAR archive named .7z, or a ZIP, is no 7z.
TEST_F(SevenZip, EncryptedAndForeignArchivesAreRefusedByKind) {
  {
    const fs::path archive = make("data.7z", "-pSecret");
    ArcError error;
    auto a = open_file(archive, ArcFormat::k7z, error);
    ASSERT_TRUE(a) << error.detail;
    const ArcMember* m = a->next(error);
    while (m != nullptr && (!m->is_file || m->size == 0)) m = a->next(error);  // data to hide
    ASSERT_NE(m, nullptr) << error.detail;
    EXPECT_TRUE(m->encrypted);
    Bytes buffer(100);
    EXPECT_EQ(a->read(buffer.data(), buffer.size(), error), -1);
    EXPECT_EQ(error.kind, ArcErrorKind::kEncrypted);
  }
  {
    const fs::path archive = make("names.7z", "-pSecret -mhe=on");
    ArcError error;
    auto a = open_file(archive, ArcFormat::k7z, error);
    const ArcMember* m = a ? a->next(error) : nullptr;
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(error.kind, ArcErrorKind::kEncrypted) << error.detail;
  }
  for (const fs::path& foreign : {kRarData / "rar4-basic.rar", kRarData / "rar5-solid.rar"}) {
    ArcError error;
    EXPECT_FALSE(open_file(foreign, ArcFormat::k7z, error));
    EXPECT_EQ(error.kind, ArcErrorKind::kUnsupported) << error.detail;
  }
  const fs::path zip = dir_.path() / "real.zip";
  ASSERT_EQ(std::system(("cd '" + (dir_.path() / "in").string() + "' && 7zz a -tzip -bso0 -bsp0 '" +
                         zip.string() + "' beta.gg")
                            .c_str()),
            0);
  ArcError error;
  EXPECT_FALSE(open_file(zip, ArcFormat::k7z, error));
  EXPECT_EQ(error.kind, ArcErrorKind::kUnsupported);
  EXPECT_FALSE(open_file(zip, ArcFormat::kRar, error));
  EXPECT_EQ(error.kind, ArcErrorKind::kUnsupported);
}

// Damaged data is an error of its member (the stored CRC or the stream says so), never
// other bytes handed out as the member's; a cut archive is refused; nothing crashes.
TEST_F(SevenZip, DamagedAndTruncatedArchivesAreErrors) {
  for (const char* switches : {"-ms=off -m0=LZMA", "-ms=on -m0=LZMA2", "-ms=off -mx=0"}) {
    SCOPED_TRACE(switches);
    const fs::path archive = make("damaged.7z", switches);
    Bytes bytes = read_file(archive);
    fs::remove(archive);
    // The first member's data starts after the 32-byte signature header: a run of bytes in
    // it is changed.
    for (size_t i = 1000; i < 1016; ++i) bytes[i] ^= 0x5A;
    write_file(dir_.path() / "bad.7z", bytes);
    ArcError error;
    auto a = open_file(dir_.path() / "bad.7z", ArcFormat::k7z, error);
    ASSERT_TRUE(a) << error.detail;
    bool failed = false;
    while (const ArcMember* m = a->next(error)) {
      uint32_t crc = 0;
      uint64_t size = 0;
      if (!a->checksum(crc, size, error)) {
        failed = true;
        break;
      }
      if (m->is_file) {
        EXPECT_EQ(crc, crc_of(files_[m->name])) << "damage unnoticed in " << m->name;
      }
    }
    EXPECT_TRUE(failed || error);
    EXPECT_EQ(error.kind, ArcErrorKind::kCorrupt) << error.detail;

    // The same archive cut short: its header, at the end, is gone.
    bytes.resize(bytes.size() / 2);
    write_file(dir_.path() / "cut.7z", bytes);
    a = open_file(dir_.path() / "cut.7z", ArcFormat::k7z, error);
    if (a) a->next(error);
    EXPECT_EQ(error.kind, ArcErrorKind::kCorrupt) << error.detail;
  }
}

/// The members a RAR 4 archive's file headers record: name, unpacked size and CRC-32.
struct RarRecord {
  std::string name;
  uint64_t size;
  uint32_t crc;
  bool directory;
};
std::vector<RarRecord> rar4_records(const Bytes& b) {
  auto le = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
    return v;
  };
  std::vector<RarRecord> out;
  size_t at = 7;  // after the marker block
  while (at + 7 <= b.size()) {
    const auto type = b[at + 2];
    const auto flags = le(at + 3, 2);
    const auto head = le(at + 5, 2);
    uint64_t add = (flags & 0x8000) ? le(at + 7, 4) : 0;
    if (type == 0x74) {
      const auto name_size = le(at + 26, 2);
      const size_t name_at = at + 32 + ((flags & 0x100) ? 8 : 0);
      out.push_back({std::string(b.begin() + name_at, b.begin() + name_at + name_size),
                     le(at + 11, 4), static_cast<uint32_t>(le(at + 16, 4)),
                     (flags & 0xE0) == 0xE0});
      add = le(at + 7, 4);
    }
    if (type == 0x7b) break;  // the end block
    at += head + add;
  }
  return out;
}

// RAR 4 archives (stored and best compression): every file's bytes have the size and CRC-32
// its header records; RAR 5 (one compressed member, a solid set): the data libarchive's own
// tests describe (little-endian words k*k - 3k + 1 + magic for k = 1, 2, ...).
TEST(RarReader, RealArchivesReadBackWhatTheyRecord) {
  for (const char* name : {"rar4-basic.rar", "rar4-best.rar"}) {
    SCOPED_TRACE(name);
    const std::vector<RarRecord> records = rar4_records(read_file(kRarData / name));
    ASSERT_FALSE(records.empty());
    const std::vector<Read> got = read_all(kRarData / name, ArcFormat::kRar);
    size_t checked = 0;
    for (const RarRecord& rec : records) {
      if (rec.directory) continue;
      std::string want = rec.name;
      for (char& c : want) c = c == '\\' ? '/' : c;
      for (const Read& r : got) {
        if (r.name != want || !r.is_file) continue;
        EXPECT_EQ(r.data.size(), rec.size) << want;
        EXPECT_EQ(crc_of(r.data), rec.crc) << want;
        ++checked;
      }
    }
    EXPECT_GE(checked, 1u);
  }
  auto words = [](int magic, size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size / 4; ++i) {
      const long k = static_cast<long>(i) + 1;
      long v = k * k - 3 * k + (1 + magic);
      if (v < 0) v = 0;
      for (int j = 0; j < 4; ++j)
        out[i * 4 + j] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * j));
    }
    return out;
  };
  {
    const std::vector<Read> got = read_all(kRarData / "rar5-compressed.rar", ArcFormat::kRar);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "test.bin");
    EXPECT_EQ(got[0].data, words(0, 1200));
  }
  {
    const std::vector<Read> got = read_all(kRarData / "rar5-solid.rar", ArcFormat::kRar, 1000);
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(got[i].name, "test" + std::to_string(i + 1) + ".bin");
      EXPECT_EQ(got[i].data, words(i + 1, 4096)) << got[i].name;
    }
  }
  // Encrypted data: listed, refused at the read; encrypted names: refused at once.
  {
    ArcError error;
    auto a = open_file(kRarData / "rar4-encrypted-data.rar", ArcFormat::kRar, error);
    ASSERT_TRUE(a) << error.detail;
    const ArcMember* m = a->next(error);
    ASSERT_NE(m, nullptr) << error.detail;
    EXPECT_EQ(m->name, "foo.txt");
    EXPECT_TRUE(m->encrypted);
    uint32_t crc = 0;
    uint64_t size = 0;
    EXPECT_FALSE(a->checksum(crc, size, error));
    EXPECT_EQ(error.kind, ArcErrorKind::kEncrypted);
  }
  {
    ArcError error;
    auto a = open_file(kRarData / "rar4-encrypted-names.rar", ArcFormat::kRar, error);
    if (a) {
      EXPECT_EQ(a->next(error), nullptr);
    }
    EXPECT_EQ(error.kind, ArcErrorKind::kEncrypted) << error.detail;
  }
  // A 7z file is no RAR.
  ArcError error;
  const Bytes tiny = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
  EXPECT_FALSE(ArcArchive::open(std::make_unique<ArcMemoryInput>(tiny.data(), tiny.size()),
                                ArcFormat::kRar, error));
  EXPECT_EQ(error.kind, ArcErrorKind::kUnsupported);
}

// A read failure of the input is a file-system error, not damage.
TEST(RarReader, InputFailureIsAFileSystemError) {
  class Failing final : public ArcInput {
   public:
    explicit Failing(Bytes b) : bytes_(std::move(b)) {}
    uint64_t length() const override { return bytes_.size(); }
    int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) override {
      if (offset + n > 200) return -1;
      std::copy(bytes_.begin() + offset, bytes_.begin() + offset + n, out);
      return static_cast<int64_t>(n);
    }

   private:
    Bytes bytes_;
  };
  ArcError error;
  auto a = ArcArchive::open(std::make_unique<Failing>(read_file(kRarData / "rar4-best.rar")),
                            ArcFormat::kRar, error);
  if (a) {
    while (a->next(error)) {
      uint32_t crc = 0;
      uint64_t size = 0;
      if (!a->checksum(crc, size, error)) break;
    }
  }
  EXPECT_EQ(error.kind, ArcErrorKind::kFilesystem) << error.detail;
}

}  // namespace
}  // namespace pelmora
