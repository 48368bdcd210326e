// One plain file into an archive of its own and back (tzip/file_zip.h): nothing is replaced,
// nothing is lost when a step fails, and a damaged archive is never extracted.
#include "tzip/file_zip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.h"
#include "tests/fixtures/harness.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

TEST(FileZip, MemberNames) {
  const struct {
    const char* plain;
    const char* archive;
    const char* member;
  } cases[] = {
      {"ace.SMS", "SMSRen/Ace of Aces (UE) [!].zip", "Ace of Aces (UE) [!].sms"},
      {"sub/ace.gg", "ace.ZIP", "ace.gg"},
      {"noext", "SMSRen/Name.zip", "Name"},
      {".hidden", "a.zip", "a"},
      {"x.sms", "SMSDupes/Name.zi0", "Name.zi0.sms"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zip_member_name(c.plain, c.archive), c.member) << c.plain << " " << c.archive;
  }
  EXPECT_EQ(zip_temporary_name("SMSRen/a.zip", 4711), "SMSRen/a.zip.4711.tmp");
}

TEST(FileZip, ThereAndBackByteForByteNeverReplacingAndADamagedArchiveStays) {
  test::ScratchDir dir("file-zip");
  const fs::path plain = dir.path() / "a.sms", archive = dir.path() / "a.zip";
  std::string bytes(100000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  write_file(plain, bytes);

  // A target taken: nothing happens.
  write_file(archive, "taken");
  FileZipResult r = zip_plain_file(plain.string(), archive.string(), "a.sms");
  EXPECT_EQ(r.code, platform::kAlreadyExists);
  EXPECT_EQ(read_file(plain), bytes);
  EXPECT_EQ(read_file(archive), "taken");
  fs::remove(archive);

  r = zip_plain_file(plain.string(), archive.string(), "a.sms");
  ASSERT_EQ(r.code, platform::kOk) << r.reason();
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1)
      << "no temporary is left";
  const std::string zipped = read_file(archive);

  // The way back: the plain file's name taken refuses; then byte for byte.
  write_file(plain, "other");
  EXPECT_FALSE(archive_holds_file(archive.string(), plain.string()));
  EXPECT_EQ(unzip_archive(archive.string(), plain.string()).code, platform::kAlreadyExists);
  EXPECT_EQ(read_file(plain), "other");
  fs::remove(plain);
  r = unzip_archive(archive.string(), plain.string());
  ASSERT_EQ(r.code, platform::kOk) << r.reason();
  EXPECT_EQ(read_file(plain), bytes);
  EXPECT_FALSE(fs::exists(archive));

  // A damaged member is never extracted, and the archive stays.
  std::string damaged = zipped;
  damaged[200] = static_cast<char>(damaged[200] ^ 0x5a);
  write_file(archive, damaged);
  fs::remove(plain);
  r = unzip_archive(archive.string(), plain.string());
  EXPECT_NE(r.code, platform::kOk);
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_EQ(read_file(archive), damaged);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

}  // namespace
}  // namespace pelmora
