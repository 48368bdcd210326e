// The platform's read handle on a real disk: what it opens and refuses, positioned reads up to
// and past the end, offsets beyond 4 GiB in a sparse file, and moving a handle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.h"
#include "tests/fixtures/harness.h"

namespace pelmora::platform {
namespace {

namespace fs = std::filesystem;

class ReadHandleTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir / name).string(); }
  void spit(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
  }

  test::ScratchDir scratch{"pelmora-read-handle"};
  const fs::path& dir = scratch.path();
};

// Reads up to `n` bytes at `offset` as text; "<-1>" when the read fails.
std::string read_text(const ReadHandle& h, uint64_t offset, uint64_t n) {
  std::string out(n, '?');
  const int64_t got = h.read_at(offset, out.data(), n);
  if (got < 0) return "<" + std::to_string(got) + ">";
  out.resize(static_cast<size_t>(got));
  return out;
}

TEST_F(ReadHandleTest, OpensRegularFilesOnlyAndNeverWaitsForAPipe) {
  spit("file", "0123456789");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  fs::create_symlink(dir / "none", dir / "dangling");
  for (const char* name : {"file", "link"}) {
    ReadHandle h;
    int error = 0;
    ASSERT_TRUE(h.open(path(name), error)) << name;
    EXPECT_TRUE(h.is_open());
    EXPECT_EQ(h.size(), 10u) << name;
    EXPECT_EQ(read_text(h, 0, 10), "0123456789") << name;
  }
  const struct {
    const char* name;
    int error;
  } refused[] = {
      {"folder", kNotRegularFile},
      {"pipe", kNotRegularFile},
      {"dangling", ENOENT},
      {"none", ENOENT},
  };
  for (const auto& r : refused) {
    ReadHandle h;
    int error = 0;
    EXPECT_FALSE(h.open(path(r.name), error)) << r.name;
    EXPECT_EQ(error, r.error) << r.name;
    EXPECT_FALSE(h.is_open()) << r.name;
    EXPECT_EQ(h.size(), 0u) << r.name;
  }
}

TEST_F(ReadHandleTest, ReadsArePositionedAndShortOnlyAtTheEnd) {
  spit("file", "0123456789");
  ReadHandle h;
  int error = 0;
  ASSERT_TRUE(h.open(path("file"), error));
  // Out of order: no read depends on where the one before stopped.
  EXPECT_EQ(read_text(h, 7, 2), "78");
  EXPECT_EQ(read_text(h, 2, 3), "234");
  EXPECT_EQ(read_text(h, 6, 100), "6789");  // short: the file ends
  EXPECT_EQ(read_text(h, 10, 5), "");       // at the end
  EXPECT_EQ(read_text(h, 5000, 5), "");     // past it
  EXPECT_EQ(read_text(h, 3, 0), "");
  // Beyond what an off_t can address: refused, not wrapped round to a small offset.
  EXPECT_EQ(read_text(h, uint64_t{1} << 63, 4), "<-1>");
  EXPECT_EQ(read_text(h, ~uint64_t{0}, 4), "<-1>");

  // A closed handle reads nothing.
  h.close();
  EXPECT_FALSE(h.is_open());
  EXPECT_EQ(read_text(h, 0, 4), "<-1>");
}

TEST_F(ReadHandleTest, OffsetsPastFourGibibytesInASparseFile) {
  const uint64_t far = (uint64_t{5} << 30) + 3;  // 5 GiB and 3 bytes: past every 32-bit offset
  {
    std::ofstream f(dir / "sparse", std::ios::binary);
    f.seekp(static_cast<std::streamoff>(far));
    f << "tail";
  }
  ReadHandle h;
  int error = 0;
  ASSERT_TRUE(h.open(path("sparse"), error));
  EXPECT_EQ(h.size(), far + 4);
  EXPECT_EQ(read_text(h, far - 2, 6), std::string(2, '\0') + "tail");
  EXPECT_EQ(read_text(h, far + 2, 10), "il");
  // The same bytes at the offset's low 32 bits are zeros: the high half is not dropped.
  EXPECT_EQ(read_text(h, far & 0xFFFFFFFFu, 4), std::string(4, '\0'));
}

TEST_F(ReadHandleTest, MovedHandleKeepsTheFileAndTheSourceIsClosed) {
  spit("a", "first");
  spit("b", "second");
  int error = 0;
  ReadHandle a;
  ASSERT_TRUE(a.open(path("a"), error));
  ReadHandle moved(std::move(a));
  EXPECT_FALSE(a.is_open());  // a moved-from handle is closed, as the header says
  EXPECT_EQ(read_text(moved, 0, 5), "first");

  ReadHandle b;
  ASSERT_TRUE(b.open(path("b"), error));
  moved = std::move(b);  // the file "a" is closed, "b" taken over
  EXPECT_FALSE(b.is_open());
  EXPECT_EQ(moved.size(), 6u);
  EXPECT_EQ(read_text(moved, 0, 6), "second");

  // Opening again on an open handle closes the first file.
  ASSERT_TRUE(moved.open(path("a"), error));
  EXPECT_EQ(read_text(moved, 0, 5), "first");
}

}  // namespace
}  // namespace pelmora::platform
