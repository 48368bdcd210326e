// What differs between the POSIX and the Windows program, and what must not: one configuration
// file serves both, the hidden attribute of a Windows directory, and the fixed Windows places
// (the last-resort directory "C:\" and the gather directory "h:\e-book\t\"). The Windows cases
// run when the suite runs against the Windows program under Wine (tools/test-windows.sh).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

// The console output of the walk: after the start directory's "Scanning" line, before the
// The "Creating" display of one group directory, as the binary prints it.
std::string creating(const std::string& dir, bool line_end) {
  return "Creating " + native(dir) + std::string(dir.size() < 25 ? 25 - dir.size() : 0, ' ') +
         "  " + (line_end ? "\n" : "");
}

// The Wine prefix's drive C, or an empty path when the suite does not run under Wine.
fs::path wine_drive_c() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!windows_target() || prefix == nullptr || *prefix == '\0') return {};
  return fs::path(prefix) / "drive_c";
}

TEST(Portability, GroupDirectoriesWrittenWithEitherSeparatorSortAlike) {
  Sandbox box;
  // "/" and "\" mixed freely; the last two lines name one directory and it is made once.
  box.write_config(
      "[SMS]\n"
      "Aces:Shooters/Air\n"
      "Fighter:Action\\Japan/\n"
      "Kidd:Action/Japan\\\n");
  const Bytes ace = known_image(kAce), fighter = known_image(kFighter), kidd = known_image(kKidd);
  box.write("ace.sms", ace);
  box.write("fighter.sms", fighter);
  box.write("kidd.sms", kidd);
  const RunResult r = box.run({"rename", "dirs"});
  EXPECT_EQ(box.files(),
            (std::map<std::string, std::string>{
                {"SMSRen/Shooters/Air/Ace of Aces (UE) [!].sms", as_text(ace)},
                {"SMSRen/Action/Japan/Action Fighter (UE) [!].sms", as_text(fighter)},
                {"SMSRen/Action/Japan/Alex Kidd in Miracle World (UE) (v1) [!].sms", as_text(kidd)},
                {"SMSMiss.txt", box.read("SMSMiss.txt")},
                {"SMSHave.txt", box.read("SMSHave.txt")},
                {"SMSMoves.txt", box.read("SMSMoves.txt")}}));
  EXPECT_EQ(engine_output(r), creating("Shooters/Air/", false) + creating("Action/Japan/", true));
}

TEST(Portability, InPlaceRenameThatChangesOnlyTheLetterCase) {
  PELMORA_SKIP_WINE_DIFFERENCE(
      "a rename that changes only the letter case reports success but keeps the old case");
  Sandbox box;
  box.write_config("");
  const Bytes ace = known_image(kAce);
  box.write("ace of aces (ue) [!].sms", ace);
  const RunResult r = box.run({"inplace"});
  EXPECT_EQ(box.files(),
            (std::map<std::string, std::string>{{"Ace of Aces (UE) [!].sms", as_text(ace)},
                                                {"SMSMiss.txt", box.read("SMSMiss.txt")},
                                                {"SMSHave.txt", box.read("SMSHave.txt")},
                                                {"SMSMoves.txt", box.read("SMSMoves.txt")}}));
  EXPECT_EQ(engine_output(r), "");
}

// Makes a directory immutable for as long as it lives: even root (and so Wine, run as root)
// is then refused every change inside it.
class Immutable {
 public:
  explicit Immutable(const fs::path& dir) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
    if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
    const int set = flags_ | FS_IMMUTABLE_FL;
    made_ = ioctl(fd_, FS_IOC_SETFLAGS, &set) == 0;
  }
  ~Immutable() {
    if (made_) ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    if (fd_ >= 0) close(fd_);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool made() const { return made_; }

 private:
  int fd_;
  int flags_ = 0;
  bool made_ = false;
};

TEST(Portability, RefusedTargetFolderSendsTheFileToDuplicates) {
  Sandbox box;
  box.write_config("");
  box.mkdir("SMSRen");
  const Bytes ace = known_image(kAce);
  box.write("ace.sms", ace);
  RunResult r;
  {
    const Immutable refused(box.collection() / "SMSRen");
    if (!refused.made()) GTEST_SKIP() << "cannot make a directory immutable here";
    r = box.run({"rename"});
  }
  // Refused access ends like a taken name, the file in the duplicates folder, and is said for
  // what it is.
  EXPECT_EQ(box.read("SMSDupes/Ace of Aces (UE) [!].sms"), as_text(ace));
  EXPECT_FALSE(box.exists("ace.sms"));
  EXPECT_EQ(engine_output(r), native("File SMSRen/Ace of Aces (UE) [!].sms cannot be written, "
                                     "access denied (Original: ace.sms)\n"));
}

TEST(Portability, HiddenAttributeKeepsADirectoryOutOnWindowsOnly) {
  Sandbox box;
  box.write_config("");
  box.write("Secret/ace.sms", known_image(kAce));
  // The attribute Wine reads as FILE_ATTRIBUTE_HIDDEN; POSIX goes by the leading "." alone.
  const fs::path secret = box.collection() / "Secret";
  if (setxattr(secret.c_str(), "user.DOSATTRIB", "0x2", 3, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user extended attributes";
  }
  const RunResult r = box.run({"scand"});
  if (windows_target()) {
    EXPECT_EQ(engine_output(r), "");
    EXPECT_FALSE(box.exists("SMSScan.txt"));
  } else {
    EXPECT_EQ(engine_output(r), "Scanning ./Secret/*.sms.sg.sc.mv.sf7.gg\n");  // POSIX text
    EXPECT_EQ(box.read("SMSScan.txt"), "\"887d9f6b ace\",\n");
  }
}

TEST(Portability, TextFilesFallBackOnTheRootOfDriveC) {
  const fs::path drive_c = wine_drive_c();
  if (drive_c.empty()) {
    GTEST_SKIP() << "Windows only: on POSIX the last resort is the user's home directory, "
                    "which a test must not write to";
  }
  const fs::path fallback = drive_c / "SMSScan.txt";
  fs::remove(fallback);
  Sandbox box;
  box.write_config("");
  box.mkdir("SMSScan.txt");  // the listing cannot be opened in the start directory
  box.write("ace.sms", known_image(kAce));
  const RunResult r = box.run({"scan"});
  const std::string listing = box.read(fallback.string());
  fs::remove(fallback);
  EXPECT_NE(r.err.find("Using default log: C:\\SMSScan.txt\n"), std::string::npos) << r.err;
  EXPECT_EQ(listing, "\"887d9f6b ace\",\n");
}

TEST(Portability, GatherMovesToTheFixedDrivePathOnWindows) {
  const fs::path drive_c = wine_drive_c();
  if (drive_c.empty()) {
    GTEST_SKIP() << "Windows only: on POSIX the gather folder lies in the user's home "
                    "directory, which a test must not write to";
  }
  if (fs::exists(drive_c.parent_path() / "dosdevices" / "h:")) {
    GTEST_SKIP() << "this Wine prefix has a drive H:";
  }
  Sandbox box;
  box.write_config("");
  const Bytes ace = known_image(kAce);
  box.write("ace.sms", ace);
  // Drive H: does not exist here: both moves fail and the file stays where it is.
  const RunResult r = box.run({"movei"});
  EXPECT_NE(r.out.find("Moving ace.sms to h:\\e-book\\t\\ace.sms\n"), std::string::npos) << r.out;
  EXPECT_EQ(box.read("ace.sms"), as_text(ace));
  EXPECT_FALSE(box.exists("SMSRen"));
}

}  // namespace
}  // namespace pelmora::test
