// Where output files lie: the database beside the program, text files in the start directory,
// and the user's home directory as the last resort for text files.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/output_files.h"
#include "platform/fs.h"
#include "tests/fixtures/harness.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "start");
    fs::create_directories(dir / "program");
    ctx.start_dir = (dir / "start").string();
    ctx.data_dir = (dir / "program").string() + "/";
  }

  // Opens the log `name` for appending, closes it, and tells what the helper printed on stderr.
  std::string open_and_close(const char* name, bool* opened = nullptr) {
    ::testing::internal::CaptureStderr();
    LogFile log{name};
    std::FILE* f = open_log(ctx, log);
    if (opened != nullptr) *opened = f != nullptr;
    close_log(ctx, log);
    return ::testing::internal::GetCapturedStderr();
  }

  test::ScratchDir scratch{"pelmora-out"};
  const fs::path& dir = scratch.path();
  RunContext ctx;
};

TEST_F(OutputFilesTest, NamesAndPlaces) {
  EXPECT_EQ(open_and_close("SMSLog.txt"), "");
  EXPECT_TRUE(fs::exists(dir / "start" / "SMSLog.txt"));
  EXPECT_EQ(text_file_path(ctx, "SMSHave.txt"), (dir / "start" / "SMSHave.txt").string());
  EXPECT_EQ(data_file_path(ctx, "Pelmora.db"), (dir / "program" / "Pelmora.db").string());
}

TEST_F(OutputFilesTest, UnknownStartDirectoryMeansTheCurrentOneNeverTheRoot) {
  ctx.start_dir.clear();
  const fs::path before = fs::current_path();
  fs::current_path(dir / "start");
  const std::string base = "pelmora-start-test-" + std::to_string(getpid());
  bool opened = false;
  EXPECT_EQ(open_and_close((base + ".txt").c_str(), &opened), "");
  fs::current_path(before);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(fs::is_regular_file(dir / "start" / (base + ".txt")));
  EXPECT_FALSE(fs::exists("/" + base + ".txt"));
}

TEST_F(OutputFilesTest, DatabaseHasNoFallback) {
  ctx.data_dir = (dir / "none").string() + "/";
  const std::string path = data_file_path(ctx, "Pelmora.db");
  ::testing::internal::CaptureStderr();
  ReplacedFile file;
  EXPECT_FALSE(file.open_at(ctx, path));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Cannot write " + path + "\n");
  EXPECT_EQ(ctx.failures, 1);
}

TEST_F(OutputFilesTest, TextFileFallsBackToTheHomeDirectoryAndSaysSo) {
  // A directory in the file's place refuses it even to root.
  const std::string base = "pelmora-fallback-test-" + std::to_string(getpid());
  fs::create_directory(dir / "start" / (base + ".txt"));
  const std::string fallback = platform::fallback_directory() + base + ".txt";
  ASSERT_FALSE(fs::exists(fallback));
  bool opened = false;
  EXPECT_EQ(open_and_close((base + ".txt").c_str(), &opened),
            "Using default log: " + fallback + "\n");
  EXPECT_TRUE(opened);
  EXPECT_TRUE(fs::is_regular_file(fallback));
  fs::remove(fallback);
}

TEST_F(OutputFilesTest, NoStreamAndOneMessageWhenBothPlacesRefuse) {
  // User 65534 can write neither in the root-owned start directory nor in its own home
  // (which does not exist), so the caller gets no stream and the failure is said.
  fs::permissions(dir, fs::perms::all);
  fs::permissions(dir / "start",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 2);
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      _exit(2);
    }
    if (!platform::fallback_directory().empty() &&
        access(platform::fallback_directory().c_str(), W_OK) == 0) {
      _exit(3);  // this machine gives user 65534 a writable home: the case cannot be shown
    }
    LogFile log{"SMSScan.txt"};
    std::FILE* f = open_log(ctx, log);
    std::FILE* again = open_log(ctx, log);  // not tried again, not said again
    _exit(f == nullptr && again == nullptr ? 0 : 1);
  }
  close(pipe_fds[1]);
  char buf[256];
  const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "user 65534 has a writable home here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
            "Cannot write " + (dir / "start" / "SMSScan.txt").string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "start" / "SMSScan.txt"));
}

}  // namespace
}  // namespace pelmora
