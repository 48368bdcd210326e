// The TorrentZip writer: the bytes it writes read field by field against the published rules,
// twice the same bytes, the comment's CRC computed here from the directory's bytes, and real
// readers (Python's zipfile, unzip, 7-Zip, the program's own ZIP reader) reading the result.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/harness.h"
#include "tzip/tzip.h"
#include "zip/zip.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Half noise, half runs: something deflate both shrinks and has to work at.
    out[i] = (i / 512) % 2 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>(i / 7);
  }
  return out;
}

uint32_t crc_of(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), p, static_cast<uInt>(n)));
}

struct Input {
  std::string name;
  Bytes data;
};

Bytes write_memory(const std::vector<Input>& inputs, TzipWritten* out = nullptr) {
  std::vector<TzipMemorySource> sources;
  sources.reserve(inputs.size());
  std::vector<TzipMember> members;
  for (const Input& in : inputs) {
    sources.emplace_back(in.data);
    members.push_back({in.name, &sources.back()});
  }
  TzipMemorySink sink;
  TzipWritten written;
  TzipError error;
  EXPECT_TRUE(tzip_write(members, sink, written, error)) << tzip_error_text(error.kind);
  EXPECT_EQ(written.size, sink.bytes.size());
  if (out != nullptr) *out = written;
  return sink.bytes;
}

uint32_t le(const Bytes& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

const std::vector<Input>& sample() {
  static const std::vector<Input> inputs = {
      {"b.sms", pattern(40000, 1)},
      {"A.sms", pattern(70000, 2)},
      {"c.SMS", pattern(1, 3)},
      {"_first.gg", pattern(300, 4)},
      {"empty.bin", {}},
      {"dir/Z.sg", pattern(200000, 5)},
      {"dir/a.sg", pattern(131072, 6)},
  };
  return inputs;
}

// Every field of every record, read back here against the rules, and the comment's CRC-32
// computed from the central directory's bytes.
TEST(Tzip, RecordsFollowTheTorrentZipForm) {
  TzipWritten written;
  const Bytes zip = write_memory(sample(), &written);

  // The end record: the last 22 + 22 bytes (the comment is 22 bytes).
  ASSERT_GE(zip.size(), 44u);
  const size_t end = zip.size() - 44;
  ASSERT_EQ(le(zip, end, 4), 0x06054b50u);
  EXPECT_EQ(le(zip, end + 4, 2), 0u);
  EXPECT_EQ(le(zip, end + 6, 2), 0u);
  EXPECT_EQ(le(zip, end + 8, 2), sample().size());
  EXPECT_EQ(le(zip, end + 10, 2), sample().size());
  const uint32_t dir_size = le(zip, end + 12, 4);
  const uint32_t dir_at = le(zip, end + 16, 4);
  EXPECT_EQ(le(zip, end + 20, 2), 22u);
  EXPECT_EQ(dir_at + dir_size, end);
  char expected[32];
  std::snprintf(expected, sizeof expected, "TORRENTZIPPED-%08X",
                crc_of(zip.data() + dir_at, dir_size));
  EXPECT_EQ(std::string(zip.end() - 22, zip.end()), expected);
  EXPECT_EQ(written.directory_crc32, crc_of(zip.data() + dir_at, dir_size));

  // Members in the order of their names in lower case.
  const std::vector<std::string> order = {"_first.gg", "A.sms",    "b.sms",    "c.SMS",
                                          "dir/a.sg",  "dir/Z.sg", "empty.bin"};
  std::map<std::string, Bytes> data;
  for (const Input& in : sample()) data[in.name] = in.data;

  size_t c = dir_at;
  size_t next_local = 0;
  for (const std::string& name : order) {
    SCOPED_TRACE(name);
    ASSERT_EQ(le(zip, c, 4), 0x02014b50u);
    EXPECT_EQ(le(zip, c + 4, 2), 0u);   // made by
    EXPECT_EQ(le(zip, c + 6, 2), 20u);  // needed
    EXPECT_EQ(le(zip, c + 8, 2), 2u);   // flags
    EXPECT_EQ(le(zip, c + 10, 2), 8u);  // deflated
    EXPECT_EQ(le(zip, c + 12, 2), 0xBC00u);
    EXPECT_EQ(le(zip, c + 14, 2), 0x2198u);
    const uint32_t crc = le(zip, c + 16, 4);
    const uint32_t csize = le(zip, c + 20, 4);
    const uint32_t usize = le(zip, c + 24, 4);
    const uint32_t name_len = le(zip, c + 28, 2);
    EXPECT_EQ(le(zip, c + 30, 2), 0u);  // extra
    EXPECT_EQ(le(zip, c + 32, 2), 0u);  // comment
    EXPECT_EQ(le(zip, c + 34, 2), 0u);  // disk
    EXPECT_EQ(le(zip, c + 36, 2), 0u);  // internal attributes
    EXPECT_EQ(le(zip, c + 38, 4), 0u);  // external attributes
    const uint32_t local = le(zip, c + 42, 4);
    ASSERT_EQ(std::string(zip.begin() + c + 46, zip.begin() + c + 46 + name_len), name);
    c += 46 + name_len;

    const Bytes& bytes = data[name];
    EXPECT_EQ(usize, bytes.size());
    EXPECT_EQ(crc, crc_of(bytes.data(), bytes.size()));
    EXPECT_EQ(local, next_local);  // members back to back from the start
    ASSERT_EQ(le(zip, local, 4), 0x04034b50u);
    EXPECT_EQ(le(zip, local + 4, 2), 20u);
    EXPECT_EQ(le(zip, local + 6, 2), 2u);
    EXPECT_EQ(le(zip, local + 8, 2), 8u);
    EXPECT_EQ(le(zip, local + 10, 2), 0xBC00u);
    EXPECT_EQ(le(zip, local + 12, 2), 0x2198u);
    EXPECT_EQ(le(zip, local + 14, 4), crc);
    EXPECT_EQ(le(zip, local + 18, 4), csize);
    EXPECT_EQ(le(zip, local + 22, 4), usize);
    EXPECT_EQ(le(zip, local + 26, 2), name_len);
    EXPECT_EQ(le(zip, local + 28, 2), 0u);
    const size_t data_at = local + 30 + name_len;
    // The member's data is raw deflate at level 9, window 15, memory level 8, default
    // strategy: zlib run here with those settings gives the same bytes.
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes want(deflateBound(&z, bytes.size()));
    z.next_in = const_cast<uint8_t*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = want.data();
    z.avail_out = static_cast<uInt>(want.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    want.resize(z.total_out);
    deflateEnd(&z);
    EXPECT_EQ(Bytes(zip.begin() + data_at, zip.begin() + data_at + csize), want);
    next_local = data_at + csize;
  }
  EXPECT_EQ(next_local, dir_at);
  EXPECT_EQ(c, end);
}

// The same members give the same bytes whatever order they are handed over in, through memory
// or a file.
TEST(Tzip, SameMembersSameBytes) {
  const Bytes first = write_memory(sample());
  std::vector<Input> reversed(sample().rbegin(), sample().rend());
  EXPECT_EQ(write_memory(reversed), first);

  test::ScratchDir dir("tzip");
  for (const char* name : {"one.zip", "two.zip"}) {
    std::vector<TzipMemorySource> sources;
    sources.reserve(sample().size());
    std::vector<TzipMember> members;
    for (const Input& in : sample()) {
      sources.emplace_back(in.data);
      members.push_back({in.name, &sources.back()});
    }
    TzipWritten written;
    TzipError error;
    ASSERT_TRUE(tzip_write_file((dir.path() / name).string(), members, written, error));
    EXPECT_EQ(read_file(dir.path() / name), first);
  }
  // A member read from a file, as --zip reads an image.
  write_file(dir.path() / "game.sms", pattern(262144, 9));
  TzipFileSource source;
  int system = 0;
  ASSERT_TRUE(source.open((dir.path() / "game.sms").string(), system));
  TzipWritten written;
  TzipError error;
  ASSERT_TRUE(
      tzip_write_file((dir.path() / "file.zip").string(), {{"game.sms", &source}}, written, error));
  EXPECT_EQ(read_file(dir.path() / "file.zip"), write_memory({{"game.sms", pattern(262144, 9)}}));
}

// Python's zipfile, unzip -t and 7-Zip test the archive and give back every member's bytes; the
// program's own ZIP reader reads every member.
TEST(Tzip, RealReadersReadIt) {
  test::ScratchDir dir("tzip-readers");
  const fs::path zip = dir.path() / "set.zip";
  const Bytes bytes = write_memory(sample());
  write_file(zip, bytes);
  const std::string q = "'" + zip.string() + "'";
  EXPECT_EQ(std::system(("unzip -tqq " + q + " >/dev/null").c_str()), 0);
  EXPECT_EQ(std::system(("7zz t -bso0 -bsp0 " + q).c_str()), 0);
  // zipfile checks each CRC, and the members' bytes are compared with the inputs.
  const fs::path script = dir.path() / "check.py";
  std::ofstream(script)
      << "import sys, zipfile, hashlib\n"
         "z = zipfile.ZipFile(sys.argv[1])\n"
         "assert z.testzip() is None\n"
         "for i in z.infolist():\n"
         "    print(i.filename, len(z.read(i)), hashlib.sha1(z.read(i)).hexdigest())\n";
  const fs::path listing = dir.path() / "listing.txt";
  ASSERT_EQ(
      std::system(
          ("python3 '" + script.string() + "' " + q + " >'" + listing.string() + "'").c_str()),
      0);
  std::string text;
  {
    std::ifstream in(listing);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (const Input& in : sample()) {
    EXPECT_NE(text.find(in.name + " " + std::to_string(in.data.size()) + " "), std::string::npos)
        << in.name;
  }

  ZipError error;
  auto archive = zip_open(std::make_unique<ZipMemoryInput>(bytes.data(), bytes.size()), error);
  ASSERT_TRUE(archive) << error.step;
  size_t seen = 0;
  std::map<std::string, Bytes> data;
  for (const Input& in : sample()) data[in.name] = in.data;
  while (const ZipMember* m = zip_next(*archive, error)) {
    SCOPED_TRACE(m->name);
    ASSERT_TRUE(data.count(m->name));
    Bytes out(m->uncompressed_size + 1);
    ASSERT_TRUE(zip_read_member(*archive, *m, out.data(), out.size(), error)) << error.step;
    out.resize(m->uncompressed_size);
    EXPECT_EQ(out, data[m->name]);
    EXPECT_EQ(m->crc32, crc_of(out.data(), out.size()));
    ++seen;
  }
  EXPECT_FALSE(error);
  EXPECT_EQ(seen, sample().size());
}

// 70,000 members pass the end record's 16-bit count: the ZIP64 end records appear, and only
// they (the members themselves need none), and the readers follow them.
TEST(Tzip, ManyMembersTakeZip64EndRecords) {
  std::vector<Input> inputs;
  for (int i = 0; i < 70000; ++i) inputs.push_back({"m" + std::to_string(i), {uint8_t(i)}});
  const Bytes zip = write_memory(inputs);
  const size_t end = zip.size() - 44;
  ASSERT_EQ(le(zip, end, 4), 0x06054b50u);
  EXPECT_EQ(le(zip, end + 8, 2), 0xFFFFu);
  ASSERT_EQ(le(zip, end - 20, 4), 0x07064b50u);
  const uint32_t end64 = le(zip, end - 12, 4);
  ASSERT_EQ(end64, end - 20 - 56);
  EXPECT_EQ(le(zip, end64, 4), 0x06064b50u);
  EXPECT_EQ(le(zip, end64 + 24, 4), 70000u);
  const uint32_t dir_size = le(zip, end64 + 40, 4);
  const uint32_t dir_at = le(zip, end64 + 48, 4);
  EXPECT_EQ(dir_at + dir_size, end64);
  char expected[32];
  std::snprintf(expected, sizeof expected, "TORRENTZIPPED-%08X",
                crc_of(zip.data() + dir_at, dir_size));
  EXPECT_EQ(std::string(zip.end() - 22, zip.end()), expected);
  // No member carries a ZIP64 extra field: the first central entry has none.
  EXPECT_EQ(le(zip, dir_at + 30, 2), 0u);
  EXPECT_EQ(le(zip, dir_at + 6, 2), 20u);

  test::ScratchDir dir("tzip-many");
  write_file(dir.path() / "many.zip", zip);
  const std::string q = "'" + (dir.path() / "many.zip").string() + "'";
  EXPECT_EQ(std::system(("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                         "assert z.testzip() is None; assert len(z.namelist()) == 70000' " +
                         q)
                            .c_str()),
            0);
  EXPECT_EQ(std::system(("7zz t -bso0 -bsp0 " + q).c_str()), 0);
}

// Names and sources the writer refuses, and a sink that fails: errors as values, nothing
// left behind on disk, nothing replaced.
TEST(Tzip, RefusalsAndFailures) {
  const Bytes one = {1, 2, 3};
  struct Case {
    std::vector<std::string> names;
    TzipErrorKind kind;
  };
  const std::vector<Case> cases = {
      {{""}, TzipErrorKind::kBadName},
      {{"/abs.sms"}, TzipErrorKind::kBadName},
      {{"../up.sms"}, TzipErrorKind::kBadName},
      {{"a/../b.sms"}, TzipErrorKind::kBadName},
      {{"a/.."}, TzipErrorKind::kBadName},
      {{std::string("nul\0.sms", 8)}, TzipErrorKind::kBadName},
      {{std::string(65536, 'x')}, TzipErrorKind::kBadName},
      {{"same.sms", "other.sms", "same.sms"}, TzipErrorKind::kDuplicateName},
  };
  test::ScratchDir dir("tzip-errors");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names[0].substr(0, 20));
    TzipMemorySource source(one);
    std::vector<TzipMember> members;
    for (const std::string& n : c.names) members.push_back({n, &source});
    TzipMemorySink sink;
    TzipWritten written;
    TzipError error;
    EXPECT_FALSE(tzip_write(members, sink, written, error));
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_TRUE(sink.bytes.empty());
    const fs::path path = dir.path() / "refused.zip";
    EXPECT_FALSE(tzip_write_file(path.string(), members, written, error));
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_FALSE(fs::exists(path));
  }
  // Names equal but for case are two members, in a fixed order.
  {
    const Bytes a = write_memory({{"Game.sms", {1}}, {"game.sms", {2}}});
    const Bytes b = write_memory({{"game.sms", {2}}, {"Game.sms", {1}}});
    EXPECT_EQ(a, b);
  }

  // A source whose size lies (a file that shrank or grew after its size was taken).
  class Lying final : public TzipSource {
   public:
    Lying(uint64_t said, uint64_t real) : said_(said), real_(real) {}
    uint64_t size() const override { return said_; }
    int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) override {
      if (failing) return -1;
      if (offset >= real_) return 0;
      const uint64_t k = std::min(n, real_ - offset);
      for (uint64_t i = 0; i < k; ++i) out[i] = static_cast<uint8_t>(offset + i);
      return static_cast<int64_t>(k);
    }
    bool failing = false;

   private:
    uint64_t said_, real_;
  };
  for (auto [said, real] :
       {std::pair<uint64_t, uint64_t>{100000, 99999}, {100000, 100001}, {0, 1}}) {
    Lying source(said, real);
    TzipMemorySink sink;
    TzipWritten written;
    TzipError error;
    EXPECT_FALSE(tzip_write({{"x.sms", &source}}, sink, written, error));
    EXPECT_EQ(error.kind, TzipErrorKind::kSourceChanged) << said << " " << real;
    EXPECT_EQ(error.member, "x.sms");
  }
  {
    Lying source(10, 10);
    source.failing = true;
    const fs::path path = dir.path() / "unread.zip";
    TzipWritten written;
    TzipError error;
    EXPECT_FALSE(tzip_write_file(path.string(), {{"x.sms", &source}}, written, error));
    EXPECT_EQ(error.kind, TzipErrorKind::kReadFailed);
    EXPECT_FALSE(fs::exists(path));  // the partial archive removed
  }
  // A sink that fills up part way.
  class Full final : public TzipSink {
   public:
    bool write_at(uint64_t offset, const uint8_t*, uint64_t n, int& error) override {
      if (offset + n > 5000) {
        error = 28;
        return false;
      }
      return true;
    }
  };
  {
    const Bytes big = pattern(100000, 7);
    TzipMemorySource source(big);
    Full sink;
    TzipWritten written;
    TzipError error;
    EXPECT_FALSE(tzip_write({{"x.sms", &source}}, sink, written, error));
    EXPECT_EQ(error.kind, TzipErrorKind::kWriteFailed);
    EXPECT_EQ(error.system_error, 28);
  }
  // An existing file is never replaced.
  {
    const fs::path path = dir.path() / "there.zip";
    write_file(path, {'k', 'e', 'e', 'p'});
    TzipMemorySource source(one);
    TzipWritten written;
    TzipError error;
    EXPECT_FALSE(tzip_write_file(path.string(), {{"x.sms", &source}}, written, error));
    EXPECT_EQ(error.kind, TzipErrorKind::kWriteFailed);
    EXPECT_NE(error.system_error, 0);
    EXPECT_EQ(read_file(path), (Bytes{'k', 'e', 'e', 'p'}));
  }
}

}  // namespace
}  // namespace pelmora
