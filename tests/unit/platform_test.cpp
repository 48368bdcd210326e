// The platform layer on a real disk: no-replace moves and their codes, directory creation and
// listings. Refused access is tested as user 65534, since root ignores permissions.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/fixtures/harness.h"

namespace pelmora::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary, so line ends come back as they lie on disk. A file that cannot
// be opened gives an empty string rather than an error, so where a file must be gone the tests ask
// fs::exists instead.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Truncates what was there. The stream is a temporary, flushed and closed at the end of the
// statement, so the text is on disk before the next call under test runs.
void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Runs `body` in a child process as user 65534 and returns its exit status.
int as_nobody(const std::function<int()>& body) {
  // The child works on a copy of the parent's memory: the body can use paths captured by
  // reference, but what it assigns to them is lost, and its result comes back through the exit
  // status alone.
  const pid_t pid = fork();
  if (pid == 0) {
    // The order matters: groups go first and the user last, since once the user is 65534 the
    // process may no longer change its groups. Setting the real, effective and saved ids together
    // leaves no way back to root.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      // Status 200 tells that the identity could not be changed, so the body did not run.
      _exit(200);
    }
    // _exit skips the destructors and exit handlers the child inherited, which belong to the
    // parent's test run. An exit status keeps 8 bits, so the body's result must lie in 0 to 255.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives the tests built on it a scratch directory of their own. `dir` is initialised from
// `scratch`, and members are initialised in the order they are declared, so `scratch` has to stay
// above it.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::permissions(dir, fs::perms::all); }  // reachable by user 65534
  test::ScratchDir scratch{"pelmora-platform"};
  const fs::path& dir = scratch.path();
};

// A plain POSIX rename would silently replace the target. The two files differ in content, so the
// test sees whether both survived, and under their own names.
TEST_F(PlatformTest, MoveOntoAnExistingFileFailsAndKeepsBoth) {
  spit(dir / "a", "first");
  spit(dir / "b", "second");
  EXPECT_EQ(move_file((dir / "a").string(), (dir / "b").string()), kAlreadyExists);
  EXPECT_EQ(slurp(dir / "a"), "first");
  EXPECT_EQ(slurp(dir / "b"), "second");
  // Onto an existing directory too.
  fs::create_directory(dir / "d");
  EXPECT_EQ(move_file((dir / "a").string(), (dir / "d").string()), kAlreadyExists);
  EXPECT_EQ(slurp(dir / "a"), "first");
}

// The target lies in another directory of the same file system, so the move changes the directory
// as well as the name.
TEST_F(PlatformTest, MoveToAFreeNameMovesTheFile) {
  spit(dir / "a", "first");
  fs::create_directory(dir / "sub");
  EXPECT_EQ(move_file((dir / "a").string(), (dir / "sub" / "c").string()), kOk);
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(slurp(dir / "sub" / "c"), "first");
  // A missing source or target directory is another code, and nothing moves.
  const int code = move_file((dir / "sub" / "c").string(), (dir / "none" / "c").string());
  // The exact code is left open. What counts is that a missing target directory is not mistaken
  // for a name already taken or for refused access.
  EXPECT_NE(code, kOk);
  EXPECT_NE(code, kAlreadyExists);
  EXPECT_NE(code, kAccessDenied);
  EXPECT_EQ(slurp(dir / "sub" / "c"), "first");
}

TEST_F(PlatformTest, MoveIntoAReadOnlyDirectoryIsAccessDenied) {
  fs::create_directory(dir / "ro");
  spit(dir / "a", "first");
  // User 65534 owns the file and the directory it leaves, so taking it out is allowed. "ro" keeps
  // its owner and has no write bit, so a refusal can come from the target side alone.
  chown(dir.c_str(), 65534, 65534);
  chown((dir / "a").c_str(), 65534, 65534);
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string from = (dir / "a").string(), to = (dir / "ro" / "a").string();
  // The code travels through the child's exit status, then the parent checks as itself that the
  // file stayed where it was.
  EXPECT_EQ(as_nobody([&] { return move_file(from, to); }), kAccessDenied);
  EXPECT_EQ(slurp(dir / "a"), "first");
  EXPECT_FALSE(fs::exists(dir / "ro" / "a"));
}

TEST_F(PlatformTest, MoveAcrossFileSystemsFailsAndLeavesTheFile) {
  // The keyword `struct` is needed here, because `stat` is also the name of the function called
  // below.
  struct stat shm {
  }, here{};
  if (stat("/dev/shm", &shm) != 0) GTEST_SKIP() << "no /dev/shm";
  const fs::path build_dir = fs::current_path();
  ASSERT_EQ(stat(build_dir.c_str(), &here), 0);
  // With one device number for both places the move would be an ordinary rename and succeed, so
  // the case could not be shown.
  if (shm.st_dev == here.st_dev) GTEST_SKIP() << "/dev/shm is on the build tree's file system";
  // Both names lie outside the scratch directory, so the process id keeps them apart from those of
  // another run going on at the same time.
  const fs::path src = fs::path("/dev/shm") / ("pelmora-xdev-" + std::to_string(getpid()));
  spit(src, "image");
  const fs::path dst = build_dir / ("pelmora-xdev-target-" + std::to_string(getpid()));
  const int code = move_file(src.string(), dst.string());
  EXPECT_NE(code, kOk);
  EXPECT_NE(code, kAlreadyExists);
  EXPECT_NE(code, kAccessDenied);
  EXPECT_EQ(slurp(src), "image");
  // Neither a whole nor a partial copy may appear: the move must not fall back to copying the file
  // over.
  EXPECT_FALSE(fs::exists(dst));
  // The fixture's scratch directory does not cover /dev/shm, so the source is removed by hand.
  fs::remove(src);
}

// A directory and a plain file in the way give the same code here. prepare_directory, tested
// further down, tells the two apart.
TEST_F(PlatformTest, CreateDirectoryReportsWhatIsInTheWay) {
  const std::string d = (dir / "new").string();
  EXPECT_EQ(create_directory(d), kOk);
  EXPECT_TRUE(fs::is_directory(d));
  EXPECT_EQ(create_directory(d), kAlreadyExists);
  spit(dir / "file", "x");
  EXPECT_EQ(create_directory((dir / "file").string()), kAlreadyExists);
  // Missing parents are not made along the way: "none" does not exist, so "none/deeper" fails.
  EXPECT_NE(create_directory((dir / "none" / "deeper").string()), kOk);
  chown(dir.c_str(), 65534, 65534);
  fs::create_directory(dir / "ro");
  // Others may list and enter "ro" but not write in it, so the refusal concerns making the new
  // entry, not reaching the place.
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string inside = (dir / "ro" / "x").string();
  EXPECT_EQ(as_nobody([&] { return create_directory(inside); }), kAccessDenied);
}

// Checks that making the file and claiming its name are one step: the call either makes the name
// itself or gives no stream.
TEST_F(PlatformTest, CreateNewFileNeverOpensWhatIsAlreadyThere) {
  const fs::path fresh = dir / "new.db";
  std::FILE* f = create_new_file(fresh.string());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite("a\nb", 1, 3, f), 3u);
  // The data may sit in the stream's buffer until the close, so the close is checked and comes
  // before the file is read back.
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(slurp(fresh), "a\nb");  // binary: the line end as written

  // A file, a directory, or a link (even a dangling one) of that name: no stream, nothing
  // changed.
  spit(dir / "old", "keep");
  fs::create_directory(dir / "folder");
  // A dangling link is the hard case: a check that follows links finds nothing there, and a plain
  // creating open would then make "target" through the link. The last line of the test shows that
  // it was not made.
  fs::create_symlink(dir / "target", dir / "dangling");
  for (const char* name : {"new.db", "old", "folder", "dangling"}) {
    EXPECT_EQ(create_new_file((dir / name).string()), nullptr) << name;
  }
  EXPECT_EQ(slurp(fresh), "a\nb");
  EXPECT_EQ(slurp(dir / "old"), "keep");
  EXPECT_FALSE(fs::exists(dir / "target"));
}

// Reading follows a link to a regular file, unlike appending in the next test. What counts is what
// the link leads to: a folder, a pipe or nothing gives no stream.
TEST_F(PlatformTest, OpenFileForReadingOpensFilesOnly) {
  spit(dir / "file", "data");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_directory(dir / "folder");
  // Opening a pipe for reading normally blocks until a writer comes, and none comes here, so a
  // wrong order of check and open would hang the test.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);  // must be refused without waiting
  fs::create_symlink(dir / "missing", dir / "dangling");
  for (const char* name : {"file", "link"}) {
    std::FILE* f = open_file_for_reading((dir / name).string(), "rb");
    ASSERT_NE(f, nullptr) << name;
    // Eight zeroed bytes for four bytes of data: fread has to stop at 4, and the zeros left over
    // end the string for the comparison below.
    char got[8] = {};
    EXPECT_EQ(std::fread(got, 1, sizeof got, f), 4u) << name;
    EXPECT_STREQ(got, "data");
    std::fclose(f);
  }
  for (const char* name : {"folder", "pipe", "dangling", "none"}) {
    EXPECT_EQ(open_file_for_reading((dir / name).string(), "r"), nullptr) << name;
  }
}

// Unlike a reader, an appender refuses even a link to a regular file, since following it would
// change a file elsewhere.
TEST_F(PlatformTest, AppendingNeverWritesThroughALinkOrIntoAPipe) {
  spit(dir / "log", "one\n");
  spit(dir / "target", "keep\n");
  fs::create_symlink(dir / "target", dir / "link");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);  // refused without waiting for a reader
  int error = 0;
  std::FILE* f = open_file_for_appending((dir / "log").string(), error);
  ASSERT_NE(f, nullptr);
  std::fputs("two\n", f);
  std::fclose(f);
  EXPECT_EQ(slurp(dir / "log"), "one\ntwo\n");
  f = open_file_for_appending((dir / "fresh").string(), error);  // made when missing
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(fs::is_regular_file(dir / "fresh"));
  for (const char* name : {"link", "pipe"}) {
    // Reset in each round, so the code left by the link cannot pass for the one the pipe should
    // set.
    error = 0;
    EXPECT_EQ(open_file_for_appending((dir / name).string(), error), nullptr) << name;
    EXPECT_EQ(error, kNotRegularFile) << name;
    EXPECT_EQ(error_text(error), "not a regular file");
  }
  // The refusal has to come before anything is written, so the link's target still holds its one
  // line.
  EXPECT_EQ(slurp(dir / "target"), "keep\n");
}

// Follows the way a file is rewritten: create a temporary beside it, fill and close it, then put
// it in the final place with replace_file.
TEST_F(PlatformTest, TemporaryFileReplacesWhateverAnEndedProcessLeftUnderItsName) {
  const std::string final_path = (dir / "report.txt").string();
  // The name is the final path, a dot, the process id and ".tmp", so process 1234 gets
  // "report.txt.1234.tmp". Lying in the same directory, it can be renamed into place without
  // crossing file systems.
  const std::string own = final_path + "." + std::to_string(getpid()) + ".tmp";
  spit(dir / "target", "keep");
  // "nothing" comes first, when report.txt does not exist yet. From the second round on,
  // replace_file also has to overwrite the report of the round before. Each round ends with the
  // temporary moved away, so the next can plant its own leftover under that name.
  for (const char* kind : {"nothing", "file", "link", "pipe"}) {
    const std::string k = kind;
    if (k == "file") spit(own, "stale");
    if (k == "link") fs::create_symlink(dir / "target", own);
    if (k == "pipe") {
      ASSERT_EQ(mkfifo(own.c_str(), 0644), 0);
    }
    std::string temporary;
    int error = 0;
    std::FILE* f = create_temporary_file(final_path, false, temporary, error);
    ASSERT_NE(f, nullptr) << kind;
    EXPECT_EQ(temporary, own);
    std::fputs("new", f);
    std::fclose(f);
    // Here an existing target is replaced, where move_file would answer kAlreadyExists.
    EXPECT_EQ(replace_file(temporary, final_path), kOk);
    EXPECT_EQ(slurp(final_path), "new") << kind;
    // Had the leftover link been opened instead of removed, "new" would have landed in "target".
    EXPECT_EQ(slurp(dir / "target"), "keep") << kind;
  }
  // A directory in the final file's place could never be replaced: refused at once.
  fs::create_directory(dir / "folder");
  std::string temporary;
  int error = 0;
  EXPECT_EQ(create_temporary_file((dir / "folder").string(), false, temporary, error), nullptr);
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

// A leftover is removed when its name is the given path, a dot, a process id and ".tmp", it is a
// file, and no process of that id runs. Each entry kept here breaks one of these conditions.
TEST_F(PlatformTest, StaleTemporariesOfEndedProcessesAreRemovedOthersKept) {
  const std::string db = (dir / "Pelmora.db").string();
  spit(db, "database");
  // 999999999 lies above the highest process id Linux hands out (4194304), so no process can have
  // it.
  spit(db + ".999999999.tmp", "ended");                            // no such process
  // The parent process serves as a live one that is not the test itself.
  spit(db + "." + std::to_string(getppid()) + ".tmp", "running");  // a live process
  spit(db + ".1x.tmp", "not ours");
  spit(dir / "Other.db.999999999.tmp", "another file's");
  // Its name fits and its process is gone too, but it is a directory, so it stays.
  fs::create_directory(db + ".999999998.tmp");
  remove_stale_temporaries(db);
  EXPECT_FALSE(fs::exists(db + ".999999999.tmp"));
  EXPECT_TRUE(fs::exists(db + "." + std::to_string(getppid()) + ".tmp"));
  EXPECT_TRUE(fs::exists(db + ".1x.tmp"));
  EXPECT_TRUE(fs::exists(dir / "Other.db.999999999.tmp"));
  EXPECT_TRUE(fs::is_directory(db + ".999999998.tmp"));
  EXPECT_EQ(slurp(db), "database");

  // Several files at once, in one folder and in two: each one's own temporaries go, and only
  // those of ended processes.
  fs::create_directory(dir / "sub");
  // "A.txt" and "AB.txt" begin alike and share a folder, while "C.txt" lies in another, so the
  // names have to be matched whole and folder by folder.
  const std::string a = (dir / "A.txt").string(), b = (dir / "AB.txt").string();
  const std::string c = (dir / "sub" / "C.txt").string();
  const std::string running = "." + std::to_string(getppid()) + ".tmp";
  for (const std::string& path : {a, b, c}) {
    spit(path + ".999999999.tmp", "ended");
    spit(path + running, "running");
  }
  // Begins with "A.txt." and ends with an ended process's id and ".tmp", yet "x.999999999" between
  // them is no process id.
  spit(dir / "A.txt.x.999999999.tmp", "not A's");
  // The name fits A.txt, but in "sub" only C.txt was asked for. Matching all names against all
  // folders would remove it.
  spit(dir / "sub" / "A.txt.999999999.tmp", "not in A's folder");
  remove_stale_temporaries(std::vector<std::string>{a, b, c});
  for (const std::string& path : {a, b, c}) {
    EXPECT_FALSE(fs::exists(path + ".999999999.tmp")) << path;
    EXPECT_TRUE(fs::exists(path + running)) << path;
  }
  EXPECT_TRUE(fs::exists(dir / "A.txt.x.999999999.tmp"));
  EXPECT_TRUE(fs::exists(dir / "sub" / "A.txt.999999999.tmp"));
}

TEST_F(PlatformTest, LockIsHeldUntilReleasedAndASecondHolderWaitsThenGivesUp) {
  const std::string path = (dir / "Pelmora.db.lock").string();
  FileLock first;
  // A wait of 0 ms asks once and does not wait, which is enough for a free lock.
  ASSERT_EQ(first.acquire(path, 0), FileLock::kLocked);
  // Another process cannot have it while the first holds it, and can once it is released.
  auto other = [&](int wait_ms) {
    const pid_t pid = fork();
    if (pid == 0) {
      FileLock second;
      _exit(static_cast<int>(second.acquire(path, wait_ms)));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The first holder does not let go during these 100 ms, so the wait runs out and the answer is
  // kBusy.
  EXPECT_EQ(other(100), FileLock::kBusy);
  first.release();
  EXPECT_EQ(other(0), FileLock::kLocked);
  // A link in the lock file's place is never followed.
  fs::create_symlink(dir / "elsewhere", dir / "linked.lock");
  FileLock linked;
  EXPECT_EQ(linked.acquire((dir / "linked.lock").string(), 0), FileLock::kUnavailable);
  // An open that followed the link would have created "elsewhere".
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// Going back up cannot rely on the path, as directories may be renamed or moved meanwhile. The
// test changes the working directory of the whole process, so it notes the old one and sets it
// again at the end.
TEST_F(PlatformTest, WayBackUpIsTheMarkedDirectoryOrLost) {
  fs::create_directories(dir / "a" / "b");
  const fs::path before = fs::current_path();
  fs::current_path(dir / "a");
  // With a held handle the way back survives a rename of the marked directory.
  DirectoryMark held;
  ASSERT_TRUE(held.mark_current(true));
  ASSERT_TRUE(enter_subdirectory("b"));
  // The process stands in "a/b" while "a" gets a new name, so the path it came by no longer
  // exists.
  fs::rename(dir / "a", dir / "renamed");
  EXPECT_TRUE(return_to_directory(held, false));
  EXPECT_EQ(fs::current_path(), dir / "renamed");
  // Without one, the parent is checked: moved elsewhere, the way back is lost.
  DirectoryMark unheld;
  ASSERT_TRUE(unheld.mark_current(false));
  ASSERT_TRUE(enter_subdirectory("b"));
  fs::create_directory(dir / "other");
  // Now ".." from "b" leads to "other" and not to the marked "renamed". Following it unchecked
  // would leave the caller working in the wrong directory.
  fs::rename(dir / "renamed" / "b", dir / "other" / "b");
  EXPECT_FALSE(return_to_directory(unheld, false));
  // A link to a directory is never entered.
  fs::create_directory_symlink(dir / "other", dir / "renamed" / "link");
  // The failed return is no basis to go on from, so the place is set by path before the link is
  // tried.
  fs::current_path(dir / "renamed");
  EXPECT_FALSE(enter_subdirectory("link"));
  fs::current_path(before);
}

// Sets two questions apart: same_file asks whether both paths lead to one file, links followed,
// while hard_linked asks whether both names are themselves entries of one file.
TEST_F(PlatformTest, SameFileTellsHardLinksFromCopies) {
  spit(dir / "a", "x");
  fs::create_hard_link(dir / "a", dir / "b");
  // The same content as "a", so comparing bytes would wrongly call them one file.
  spit(dir / "c", "x");
  EXPECT_TRUE(same_file((dir / "a").string(), (dir / "b").string()));
  EXPECT_FALSE(same_file((dir / "a").string(), (dir / "c").string()));
  EXPECT_FALSE(same_file((dir / "a").string(), (dir / "none").string()));
  // A symbolic link leads to its target, but is no second name of it: taken for one,
  // removing the "extra" name would remove the only copy.
  fs::create_symlink("a", dir / "link");
  EXPECT_TRUE(same_file((dir / "a").string(), (dir / "link").string()));
  EXPECT_TRUE(hard_linked((dir / "a").string(), (dir / "b").string()));
  EXPECT_FALSE(hard_linked((dir / "a").string(), (dir / "c").string()));
  // same_file says yes to this pair just above. Both orders are tried, as the link may stand on
  // either side.
  EXPECT_FALSE(hard_linked((dir / "a").string(), (dir / "link").string()));
  EXPECT_FALSE(hard_linked((dir / "link").string(), (dir / "a").string()));
  // A link compared with itself is one entry, so the answer is yes without looking at its target.
  EXPECT_TRUE(hard_linked((dir / "link").string(), (dir / "link").string()));
  EXPECT_FALSE(hard_linked((dir / "a").string(), (dir / "none").string()));
}

TEST_F(PlatformTest, RealPathResolvesEveryLinkOnTheWay) {
  fs::create_directories(dir / "real" / "sub");
  spit(dir / "real" / "sub" / "a.sms", "x");
  fs::create_directory_symlink("real", dir / "folder-link");
  // A relative target counts from the link's own directory: "folder-link/file-link.sms" becomes
  // "real/file-link.sms" and then "real/sub/a.sms", whatever the current directory is.
  fs::create_symlink("sub/a.sms", dir / "real" / "file-link.sms");
  fs::create_symlink("missing.sms", dir / "dangling.sms");
  // The scratch directory's own path may contain links, so it is resolved before it goes into the
  // expected text.
  const std::string real = fs::canonical(dir).string() + "/real/sub/a.sms";
  for (const fs::path& p : {dir / "real" / "sub" / "a.sms", dir / "folder-link" / "sub" / "a.sms",
                            dir / "folder-link" / "file-link.sms"}) {
    std::string out;
    EXPECT_TRUE(real_path(p.string(), out)) << p;
    EXPECT_EQ(out, real) << p;
  }
  // On failure the output keeps its old value, so a caller must go by the return value and not by
  // whether the string is empty.
  std::string out = "unchanged";
  EXPECT_FALSE(real_path((dir / "dangling.sms").string(), out));
  EXPECT_FALSE(real_path((dir / "none").string(), out));
  EXPECT_EQ(out, "unchanged");
}

// Calling it twice gives kOk twice, where create_directory would report kAlreadyExists. A link is
// refused even though it leads to a real directory, and missing parents are not made.
TEST_F(PlatformTest, PrepareDirectoryTakesOnlyARealDirectory) {
  EXPECT_EQ(prepare_directory((dir / "new").string()), kOk);
  EXPECT_EQ(prepare_directory((dir / "new").string()), kOk);
  spit(dir / "file", "x");
  fs::create_directory_symlink(dir / "new", dir / "link");
  EXPECT_EQ(prepare_directory((dir / "file").string()), kNotDirectory);
  EXPECT_EQ(prepare_directory((dir / "link").string()), kNotDirectory);
  EXPECT_NE(prepare_directory((dir / "none" / "deeper").string()), kOk);
}

TEST_F(PlatformTest, ListingGivesNamesLengthsAndKinds) {
  spit(dir / "game.sms", std::string(1234, 'x'));
  spit(dir / ".hidden.sms", "abc");
  fs::create_directory(dir / "Europe");
  fs::create_directory(dir / ".git");
  fs::create_symlink(dir / "game.sms", dir / "link.sms");
  fs::create_directory_symlink(dir / "Europe", dir / "loop");
  fs::create_symlink(dir / "missing", dir / "dangling.sms");
  ASSERT_EQ(mkfifo((dir / "pipe.sms").c_str(), 0644), 0);
  fs::create_symlink(dir / "pipe.sms", dir / "pipelink.sms");

  std::vector<DirEntry> entries;
  ASSERT_TRUE(list_directory(dir.string(), entries));
  // The system gives directory entries in no fixed order. Sorted by bytes, "." comes before
  // capitals and capitals before small letters, hence "Europe" before "dangling.sms".
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  std::ostringstream got;
  for (const DirEntry& e : entries) {
    got << e.name << " " << e.length << (e.is_directory ? " dir" : "")
        << (e.is_hidden ? " hidden" : "") << (e.is_link ? " link" : "") << "\n";
  }
  // A link carries the length and the directory flag of its target: link.sms has 1234 like
  // game.sms, and "loop" is both dir and link. A dangling link stays listed with length 0, and
  // directories count as 0.
  EXPECT_EQ(got.str(),
            ".git 0 dir hidden\n"
            ".hidden.sms 3 hidden\n"
            "Europe 0 dir\n"
            "dangling.sms 0 link\n"
            "game.sms 1234\n"
            "link.sms 1234 link\n"
            "loop 0 dir link\n");
  // The pipe and the link to it are not listed.
  EXPECT_FALSE(list_directory((dir / "missing").string(), entries));
  // The vector still held the first listing, so this shows that a failed call empties it and
  // leaves no old entries behind.
  EXPECT_TRUE(entries.empty());
}

TEST_F(PlatformTest, ListingLookedUpSideBySideIsTheListingOfOneThread) {
  // Enough entries for several threads to look them up, among them every kind the listing
  // keeps or leaves out.
  for (int i = 0; i < 3000; ++i)
    spit(dir / ("image " + std::to_string(i) + ".sms"), std::string(i % 97, 'x'));
  fs::create_directory(dir / "Europe");
  fs::create_symlink(dir / "image 5.sms", dir / "link.sms");
  fs::create_symlink(dir / "missing", dir / "dangling.sms");
  fs::create_directory_symlink(dir / "Europe", dir / "loop");
  ASSERT_EQ(mkfifo((dir / "pipe.sms").c_str(), 0644), 0);
  // A second name raises the link count of "image 7.sms" to 2, so the compared `links` field is
  // not the same for all images.
  fs::create_hard_link(dir / "image 7.sms", dir / "second name.sms");

  // Lists the directory with the given number of lookups and returns the entries as text together
  // with their count. The first callback counts its calls and the second supplies the number of
  // lookups.
  const auto describe_all = [&](int lookups, size_t& calls) {
    std::vector<DirEntry> entries;
    calls = 0;
    EXPECT_TRUE(list_directory(
        dir.string(), entries, [&] { ++calls; }, [&] { return lookups; }));
    std::ostringstream out;
    // The entries are not sorted here, so comparing the texts compares the order as well. File
    // sizes of i % 97 (image 100 has 3 bytes) make swapped results show up.
    for (const DirEntry& e : entries) {
      out << e.name << "|" << e.length << "|" << e.is_directory << e.is_hidden << e.is_link << "|"
          << e.links << "|" << e.device << ":" << e.inode << "|" << e.identity.known
          << e.identity.size << ":" << e.identity.modified << ":" << e.identity.changed << "\n";
    }
    return std::make_pair(out.str(), entries.size());
  };
  size_t calls_one = 0;
  size_t calls_many = 0;
  const auto one = describe_all(1, calls_one);
  const auto many = describe_all(8, calls_many);
  // The five beyond the images are Europe, link.sms, dangling.sms, loop and "second name.sms".
  EXPECT_EQ(one.second, 3000u + 5u);  // the pipe left out
  EXPECT_EQ(many.first, one.first);   // the same entries, described alike, in the same order
  // The callback runs once for each entry kept, so the pipe is not counted, with one lookup or
  // with eight.
  EXPECT_EQ(calls_many, many.second);
  EXPECT_EQ(calls_one, one.second);
  std::vector<DirEntry> entries;
  EXPECT_FALSE(list_directory((dir / "missing").string(), entries, {}, [] { return 8; }));
}

TEST_F(PlatformTest, FindEntryLooksInTheCurrentDirectory) {
  spit(dir / "game.2", std::string(99, 'x'));
  const fs::path before = fs::current_path();
  // find_entry gets a bare name, so the directory has to be the current one first. The last line
  // sets the old one again for the tests that follow.
  ASSERT_TRUE(set_current_directory(dir.string()));
  DirEntry e;
  EXPECT_TRUE(find_entry("game.2", e));
  EXPECT_EQ(e.length, 99u);
  EXPECT_FALSE(find_entry("game.3", e));
  std::string cwd;
  EXPECT_TRUE(current_directory(cwd));
  // The current directory is reported with links resolved, so it is compared with the canonical
  // form of the scratch path.
  EXPECT_EQ(fs::path(cwd), fs::canonical(dir));
  EXPECT_FALSE(set_current_directory((dir / "none").string()));
  ASSERT_TRUE(set_current_directory(before.string()));
}

TEST(Platform, ProgramPathAndFallbackDirectory) {
  EXPECT_EQ(fs::path(program_path()), fs::canonical("/proc/self/exe"));
  const std::string home = fallback_directory();
  ASSERT_FALSE(home.empty());
  // Callers append a file name directly, so the slash at the end is part of the result.
  EXPECT_EQ(home.back(), '/');
  EXPECT_NE(home, "/tmp/");
  EXPECT_EQ(gather_directory(), home + "e-book/t/");
  std::string d = "Action\\Japan\\";
  to_native_separators(d);
  EXPECT_EQ(d, "Action/Japan/");
}

// The home folder of the fallback and the gather folder: $HOME when it is a folder of the
// user's own that not everybody may write to, the password database's otherwise.
TEST_F(PlatformTest, FallbackDirectoryTakesHomeOnlyWhenItIsTheUsersOwn) {
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  std::string account = pw->pw_dir;
  // Brings the account's home to the form fallback_directory returns: "/home/u" becomes
  // "/home/u/", while "/" stays as it is.
  if (account.back() != '/') account += '/';
  const fs::path own = dir / "own";
  const fs::path open_to_all = dir / "open";
  const fs::path others = dir / "others";
  fs::create_directory(own);
  fs::create_directory(open_to_all);
  fs::create_directory(others);
  // chmod is not subject to the umask, so the modes are exact: 0755 lets only the owner write,
  // while 01777 lets everybody write, as in /tmp, and so must be refused.
  ASSERT_EQ(chmod(own.c_str(), 0755), 0);
  ASSERT_EQ(chmod(open_to_all.c_str(), 01777), 0);
  // Giving a folder to another user takes root. Without it the case is left out further down, not
  // failed.
  const bool other_owner = getuid() == 0 && chown(others.c_str(), 65534, 65534) == 0;
  std::ofstream(dir / "file") << "x";
  struct Case {
    std::optional<std::string> home;
    std::string expected;
  };
  // The first two cases show that exactly one slash ends the result, whether or not $HOME has one.
  // An empty value and an unset variable are separate cases, and both lead to the account's home.
  std::vector<Case> cases = {
      {own.string(), own.string() + "/"},
      {own.string() + "/", own.string() + "/"},
      {open_to_all.string(), account},
      {(dir / "missing").string(), account},
      {(dir / "file").string(), account},
      {"relative/home", account},
      {"", account},
      {std::nullopt, account},
  };
  if (other_owner) cases.push_back({others.string(), account});
  for (const Case& c : cases) {
    test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(fallback_directory(), c.expected) << (c.home ? *c.home : "(unset)");
    EXPECT_EQ(gather_directory(), c.expected + "e-book/t/");
  }
}

// Paths beneath a folder, with openat2 and level by level: a link on the way is refused and
// named, ".." and absolute paths never resolve, a link as the last level is acted on as the
// link, and nothing outside the folder is reached.
TEST(Beneath, NeverPassesALinkNorLeavesTheFolder) {
  // Both ways must give the same answers. The round moves and removes files, so each one builds
  // its own tree.
  for (const Beneath::Way way : {Beneath::Way::kBest, Beneath::Way::kLevelByLevel}) {
    SCOPED_TRACE(way == Beneath::Way::kBest ? "best" : "level by level");
    test::ScratchDir scratch{"pelmora-beneath"};
    const fs::path root = scratch.path() / "root", outside = scratch.path() / "outside";
    fs::create_directories(root / "a" / "b");
    fs::create_directories(outside / "in");
    std::ofstream(root / "a" / "b" / "file") << "inside";
    std::ofstream(root / "plain") << "a file, no folder";
    std::ofstream(outside / "secret") << "outside";
    fs::create_directory_symlink(outside, root / "a" / "evil");
    // Its target lies within the folder, yet it is refused on the way too: the rule goes by being
    // a link, not by where the link leads.
    fs::create_directory_symlink(root / "a" / "b", root / "alias");  // a link, even inside
    fs::create_symlink(outside / "secret", root / "a" / "b" / "link");
    Beneath folder;
    ASSERT_TRUE(folder.open(root.string(), way));

    // kOk means that the path breaks no rule, not that something is there: "a/missing/x" and
    // "plain/x" both pass. On kLinkInPath the third column is the path up to the link, so
    // "a/evil/in/x" names "a/evil".
    const struct {
      const char* path;
      int code;
      const char* link;
    } checks[] = {
        {"a/b/file", kOk, ""},
        {"a/./b//file", kOk, ""},
        {"a/evil/secret", kLinkInPath, "a/evil"},
        {"a/evil/in/x", kLinkInPath, "a/evil"},
        {"alias/file", kLinkInPath, "alias"},
        {"a/evil", kOk, ""},  // the link itself, as the last level
        {"a/missing/x", kOk, ""},
        {"plain/x", kOk, ""},
        {"../outside/secret", kNotBeneath, ""},
        {"a/../../outside/secret", kNotBeneath, ""},
        {"/etc/passwd", kNotBeneath, ""},
        {"", kNotBeneath, ""},
        {"a/b/", kNotBeneath, ""},
    };
    for (const auto& c : checks) {
      // Empty at the start of each check, so a name left from an earlier refusal cannot show up
      // where none is expected.
      std::string link;
      EXPECT_EQ(folder.check(c.path, link), c.code) << c.path;
      EXPECT_EQ(link, c.link) << c.path;
    }
    EXPECT_TRUE(folder.exists("a/b/file"));
    EXPECT_TRUE(folder.exists("a/b/link"));  // a link to a file outside: the link is there
    EXPECT_FALSE(folder.exists("a/evil/secret"));
    EXPECT_FALSE(folder.exists("plain/x"));
    // Both names lead to the same outside file, but the second passes a link on the way, so it is
    // not looked at and the answer is no.
    EXPECT_FALSE(folder.same_file("a/b/link", "a/evil/secret"));

    // Nothing is moved out of, into or made in the folder outside.
    EXPECT_EQ(move_beneath(folder, "a/evil/secret", folder, "stolen"), kLinkInPath);
    // The target path is held to the same rule as the source path in the line before.
    EXPECT_EQ(move_beneath(folder, "a/b/file", folder, "a/evil/dropped"), kLinkInPath);
    EXPECT_EQ(folder.prepare_directory("a/evil/made"), kLinkInPath);
    EXPECT_EQ(folder.remove_file("a/evil/secret"), kLinkInPath);
    EXPECT_EQ(folder.remove_directory("a/evil/in"), kLinkInPath);
    EXPECT_TRUE(fs::exists(outside / "secret"));
    EXPECT_TRUE(fs::exists(outside / "in"));
    EXPECT_FALSE(fs::exists(outside / "dropped"));
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_FALSE(fs::exists(root / "stolen"));

    // A link as the last level moves as the link; a move never replaces; folders come and go.
    EXPECT_EQ(move_beneath(folder, "a/b/link", folder, "moved-link"), kOk);
    EXPECT_TRUE(fs::is_symlink(root / "moved-link"));
    // The stored target is unchanged: the link was renamed, not followed or made anew with another
    // target.
    EXPECT_EQ(fs::read_symlink(root / "moved-link"), outside / "secret");
    EXPECT_EQ(move_beneath(folder, "plain", folder, "a/b/file"), kAlreadyExists);
    EXPECT_EQ(folder.prepare_directory("a/new"), kOk);
    // As the last level a link is not kLinkInPath but something that is no directory, unlike
    // "a/evil/made" above, where it stood on the way.
    EXPECT_EQ(folder.prepare_directory("a/evil"), kNotDirectory);
    EXPECT_EQ(folder.remove_directory("a/new"), kOk);
    EXPECT_FALSE(fs::exists(root / "a" / "new"));
    EXPECT_EQ(move_beneath(folder, "a/b/file", folder, "a/file"), kOk);
    EXPECT_TRUE(folder.same_file("a/file", "a/file"));
    // The first byte of "inside" shows that the file that arrived is the folder's own, as
    // "outside" and "a file, no folder" begin with other letters.
    EXPECT_EQ(std::ifstream(root / "a" / "file").get(), 'i');
  }
}

}  // namespace
}  // namespace pelmora::platform
