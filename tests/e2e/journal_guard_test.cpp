// The guards of a run that moves files: a journal line that cannot be written stops every
// further move (on a real file system that fills up, and under a shim that fills it exactly),
// one moving run at a time in a folder, and a file that changed after its read is not moved.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "forge/zip_writer.h"
#include "journal/journal.h"
#include "tests/fixtures/expat_dat.h"
#include "tests/fixtures/harness.h"

#ifndef PELMORA_GUARD_SHIM_PATH
#error "PELMORA_GUARD_SHIM_PATH must name the shim of the journal guard's tests"
#endif

namespace pelmora::test {
namespace {

constexpr const char* kJournalStops =
    "Cannot write SMSMoves.txt: No space left on device; no further file is moved\n";

// Preloads the shim into the runs of `box` (or none, for `on` false).
void preload_shim(Sandbox& box, bool on = true) {
  box.set_environment("LD_PRELOAD", on ? PELMORA_GUARD_SHIM_PATH : "");
  // A preloaded library comes before a sanitizer's runtime in the list; the sanitizers accept
  // that when told to.
  box.set_environment("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1");
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// `count` images of 8 KiB, each a different known image, as "f000.sms" and on.
void write_images(const Sandbox& box, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = table_texts()[i] + 9;
    char file[16];
    std::snprintf(file, sizeof file, "f%03d.sms", i);
    box.write(file, make_image(8192, table_crc(name), 0x4C, static_cast<uint32_t>(i + 1)));
  }
}

// After a rename run whose journal may have failed: every file that left its name has its move
// in the journal (its record, or the intend line of the act in flight), nothing was moved after
// the failure, the run reads as cut short, and the failure was said once. Returns the files
// moved.
size_t check_every_move_journalled(const Sandbox& box, const Tree& before, const RunResult& r) {
  Journal j;
  EXPECT_EQ(read_journal(box.read("SMSMoves.txt"), JournalDetail::kRecords, j), JournalRead::kOk);
  EXPECT_EQ(j.error_count, 0u) << "no line is left cut short";
  std::map<std::string, std::string> moved_to;  // from -> to, as the journal has them
  bool pending = false;
  if (!j.runs.empty()) {
    const JournalRun& run = j.runs.back();
    for (const JournalRecord& rec : run.records) {
      if (rec.kind == RecordKind::kMove) moved_to[std::string(rec.path)] = std::string(rec.to);
    }
    if (run.has_pending && run.pending_kind == RecordKind::kMove) {
      moved_to[run.pending_path] = run.pending_to;
      pending = true;
    }
  }
  const Tree after = tree_of(box);
  size_t moved = 0;
  for (const auto& [name, bytes] : before.files) {
    if (after.files.count(name) != 0) continue;
    ++moved;
    const auto it = moved_to.find(name);
    if (it == moved_to.end()) {
      ADD_FAILURE() << name << " moved without its journal line";
      continue;
    }
    const auto now = after.files.find(it->second);
    if (now == after.files.end()) {
      ADD_FAILURE() << name << " is not where its journal line says: " << it->second;
      continue;
    }
    EXPECT_EQ(now->second, bytes) << name;
  }
  // No further move after the failure: the moves made are the ones journalled (the act in
  // flight aside, done or not).
  EXPECT_GE(moved + (pending ? 1 : 0), moved_to.size());
  const bool stopped = r.err.find(kJournalStops) != std::string::npos;
  EXPECT_LE(count_of(r.err, "no further file is moved"), 1u) << r.err;
  EXPECT_EQ(r.err.find("Cannot move"), std::string::npos) << r.err;
  if (stopped) {
    EXPECT_EQ(r.status, 1);
    // Its journal has no closing line: the run reads as one cut short.
    if (!j.runs.empty()) {
      EXPECT_FALSE(j.runs.back().closed);
    }
  }
  return moved;
}

// A tmpfs mounted on a folder in a mount namespace of the test's own (which the runs inherit),
// unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const fs::path& where, const char* size) : where_(where) {
    if (geteuid() != 0) {
      why_ = "mounting a tmpfs needs root";
      return;
    }
    if (unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("no mount namespace: ") + std::strerror(errno);
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", where.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      why_ = std::string("mount refused: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Fills the disk with the file `filler` until `kib` KiB are left.
  void leave(const fs::path& filler, uint64_t kib) const {
    struct statvfs st {};
    ASSERT_EQ(statvfs(where_.c_str(), &st), 0);
    const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    ASSERT_GE(free, kib * 1024);
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    for (uint64_t left = free - kib * 1024; left > 0;) {
      const uint64_t n = std::min<uint64_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    out.close();
    ASSERT_EQ(statvfs(where_.c_str(), &st), 0);
    ASSERT_EQ(static_cast<uint64_t>(st.f_bavail) * st.f_frsize, kib * 1024);
  }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string why_;
};

TEST(JournalGuard, AFullDiskStopsTheMovesAndUndoRestoresTheTree) {
  PELMORA_SKIP_POSIX_ONLY("mounts a tmpfs in a mount namespace that the Wine server is not in");
  // 100 images of 8 KiB on a 2 MiB tmpfs, with 0 to 32 KiB left when the rename starts: the
  // journal (about 110 bytes a move) runs out of room after 0 to all of the moves.
  for (const uint64_t kib : {0, 4, 8, 12, 16, 24, 32}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB free");
    Sandbox box;
    SmallDisk disk(box.collection(), "2m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why() << " (the shim's test covers it)";
    write_images(box, 100);
    const Tree before = tree_of(box);
    disk.leave(box.collection() / "filler.bin", kib);
    const RunResult r = box.run({"rename", "NODB"});
    fs::remove(box.collection() / "filler.bin");
    const size_t moved = check_every_move_journalled(box, before, r);
    if (kib <= 8) {
      EXPECT_NE(r.err.find(kJournalStops), std::string::npos) << r.err;
      EXPECT_LT(moved, 100u);
    }
    box.run({"--undo"});
    EXPECT_EQ(tree_of(box), before) << box.tree();
  }
}

TEST(JournalGuard, AJournalWriteThatFailsStopsTheMovesAtEveryPoint) {
  PELMORA_SKIP_POSIX_ONLY("preloads a shim");
  // The shim gives the journal a fixed room: the header, a line, or half of one fits, and the
  // next write fails. 30 images: about 3,300 bytes of journal in all.
  for (const int room : {0, 60, 150, 151, 400, 777, 1500, 3000, 100000}) {
    SCOPED_TRACE("room " + std::to_string(room));
    Sandbox box;
    write_images(box, 30);
    const Tree before = tree_of(box);
    preload_shim(box);
    box.set_environment("PELMORA_SHIM_JOURNAL_ROOM", std::to_string(room));
    const RunResult r = box.run({"rename", "NODB"});
    const uintmax_t size = fs::file_size(box.collection() / "SMSMoves.txt");
    EXPECT_LE(size, static_cast<uintmax_t>(room));
    const size_t moved = check_every_move_journalled(box, before, r);
    if (room < 3000) {
      EXPECT_NE(r.err.find(kJournalStops), std::string::npos) << r.err;
      EXPECT_EQ(r.status, 1);
      EXPECT_LT(moved, 30u);
    } else if (room == 100000) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(moved, 30u);
    }
    box.set_environment("PELMORA_SHIM_JOURNAL_ROOM", "");
    box.run({"--undo"});
    EXPECT_EQ(tree_of(box), before) << box.tree();
  }
}

// --- One moving run at a time in a folder -------------------------------------------------------

// Runs `first` (slowed by the shim's pause before each move) in the collection of `a` and,
// once it has begun moving, `second` from the program folder of `b` in the same collection.
std::pair<RunResult, RunResult> run_side_by_side(Sandbox& a, Sandbox& b,
                                                 const std::vector<std::string>& first,
                                                 const std::vector<std::string>& second,
                                                 int pause_ms) {
  preload_shim(a);
  a.set_environment("PELMORA_SHIM_MOVE_PAUSE_MS", std::to_string(pause_ms));
  RunResult r1;
  std::thread one([&] { r1 = a.run(first); });
  // The first run has its lock once its journal has a line.
  for (int i = 0; i < 500 && !a.exists("SMSMoves.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const RunResult r2 = b.run(second, "\n", a.collection());
  one.join();
  preload_shim(a, false);
  a.set_environment("PELMORA_SHIM_MOVE_PAUSE_MS", "");
  return {r1, r2};
}

TEST(JournalGuard, ASecondRunInTheFolderWaitsThenStopsTouchingNothing) {
  PELMORA_SKIP_POSIX_ONLY("preloads a shim");
  // The first run moves 25 files at 200 ms each, longer than the second waits.
  for (const char* mode : {"rename", "inplace"}) {
    SCOPED_TRACE(mode);
    Sandbox a, b;
    write_images(a, 25);
    const Tree before = tree_of(a);
    const auto start = std::chrono::steady_clock::now();
    const auto [r1, r2] = run_side_by_side(a, b, {mode}, {mode}, 200);
    EXPECT_EQ(r1.status, 0) << r1.err;
    EXPECT_EQ(r2.status, 1) << r2.err;
    EXPECT_NE(r2.err.find("Another run is using this folder\n"), std::string::npos) << r2.err;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The second run touched nothing: one run in the journal, no database of its own, and
    // one --undo restores the start.
    Journal j;
    ASSERT_EQ(read_journal(a.read("SMSMoves.txt"), JournalDetail::kRecords, j), JournalRead::kOk);
    EXPECT_EQ(j.runs.size(), 1u);
    EXPECT_EQ(j.error_count, 0u);
    EXPECT_FALSE(fs::exists(b.program_dir() / "Pelmora.db"));
    a.run({"--undo"});
    EXPECT_EQ(tree_of(a), before) << a.tree();
  }
}

TEST(JournalGuard, ASecondRunInTheFolderTakesItsTurn) {
  PELMORA_SKIP_POSIX_ONLY("preloads a shim");
  // The first run ends within the second's wait: the second runs after it, and the journal
  // holds the two runs one after the other, each closed.
  Sandbox a, b;
  write_images(a, 10);
  const auto [r1, r2] = run_side_by_side(a, b, {"inplace"}, {"rename"}, 100);
  EXPECT_EQ(r1.status, 0) << r1.err;
  EXPECT_EQ(r2.status, 0) << r2.err;
  Journal j;
  ASSERT_EQ(read_journal(a.read("SMSMoves.txt"), JournalDetail::kRecords, j), JournalRead::kOk);
  EXPECT_EQ(j.error_count, 0u) << a.read("SMSMoves.txt");
  ASSERT_EQ(j.runs.size(), 2u);
  EXPECT_TRUE(j.runs[0].closed);
  EXPECT_TRUE(j.runs[1].closed);
  EXPECT_EQ(j.runs[0].records.size(), 10u);
  EXPECT_EQ(j.runs[1].records.size(), 11u);  // SMSRen made, ten files moved into it
}

TEST(JournalGuard, AFolderHeldByAnotherProcessIsNotTouched) {
  PELMORA_SKIP_POSIX_ONLY("locks the folder with flock");
  // Every kind of run that writes into its folder, against a lock held here for 5 s.
  Sandbox box;
  write_images(box, 3);
  const Tree before = tree_of(box);
  const int fd = open(box.collection().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"rename"}, {"list"}, {"scan"}, {"--undo"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = box.run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Another run is using this folder\n"), std::string::npos) << r.err;
    EXPECT_EQ(box.files(), before.files) << box.tree();
  }
  // A preview writes nothing: it does not wait.
  EXPECT_EQ(box.run({"rename", "--dry-run"}).status, 0);
  close(fd);
  EXPECT_EQ(box.run({"rename"}).status, 0);
}

// --- A file that changed after its read ---------------------------------------------------------

TEST(JournalGuard, AFileRewrittenAfterItsReadIsNotMoved) {
  PELMORA_SKIP_POSIX_ONLY("preloads a shim");
  // The shim changes "rewrite*" files (their first byte, the modification time put back: only
  // the contents and the change time tell) and "grow*" files (one byte more) as their reader
  // closes them; the others stay as they were read. With one reader the walk reads each file
  // itself (an archive too); with eight, readers ahead of it do.
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    Sandbox box;
    std::vector<std::string> changed;
    for (int i = 0; i < 12; ++i) {
      const std::string name = table_texts()[i] + 9;
      const std::string file = (i % 3 == 0   ? "steady"
                                : i % 3 == 1 ? "rewrite"
                                             : "grow") +
                               std::to_string(i) + ".sms";
      box.write(file, make_image(8192, table_crc(name), 0x4C, static_cast<uint32_t>(i + 1)));
      if (i % 3 != 0) changed.push_back(file);
    }
    if (std::string(jobs) == "1") {
      box.write("rewritez.zip", zip_of("z.sms", known_image(table_texts()[20] + 9)));
      changed.push_back("rewritez.zip");
      // A 7z file is read through its own intake (the readers leave it to the walk).
      box.write("rewritey.7z", seven_zip(box, {{"y.sms", known_image(table_texts()[21] + 9)}}));
      changed.push_back("rewritey.7z");
    }
    preload_shim(box);
    box.set_environment("PELMORA_SHIM_REWRITE", "1");
    const RunResult r = box.run({"rename", "--jobs", jobs});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::map<std::string, std::string> after = box.images();
    for (const std::string& file : changed) {
      EXPECT_EQ(after.count(file), 1u) << file << " was moved:\n" << box.tree();
      EXPECT_NE(r.err.find("\"" + file + "\" changed while it was read; not moved\n"),
                std::string::npos)
          << r.err;
    }
    EXPECT_EQ(count_of(r.err, "changed while it was read"), changed.size()) << r.err;
    // The files that stayed as they were read are renamed as ever.
    for (const auto& [path, bytes] : after) {
      EXPECT_TRUE(path.rfind("steady", 0) != 0) << path << " was not moved";
    }
    EXPECT_EQ(box.read("SMSMoves.txt").find("rewrite"), std::string::npos);
  }
}

TEST(JournalGuard, AnImageHeldForItsGameIsCheckedAgainBeforeItsMove) {
  PELMORA_SKIP_POSIX_ONLY("preloads a shim");
  // --1g1r holds the image of a game whose preferred entry has not been met until the walk
  // ends: "Bank Panic (Taiwan)" (the game's preferred Japan dump is missing). The shim rewrites
  // it when a file the walk takes after it is closed, so it changes after its own read and
  // hand-off: at the walk's end it stays where it is.
  const std::string dat =
      std::string(PELMORA_DAT_SOURCES) + "/no-intro-parent-clone/Sega - SG-1000 (Parent-Clone).dat";
  const std::vector<uint8_t> bytes = file_bytes(dat);
  const DatRead read = expat_read_dat(bytes.data(), bytes.size());
  ASSERT_TRUE(read.ok);
  Bytes bank;
  for (const DatRecord& r : read.records) {
    if (r.game == "Bank Panic (Taiwan)") bank = make_image(static_cast<uint32_t>(r.size), r.crc);
  }
  ASSERT_FALSE(bank.empty());
  Sandbox box;
  box.write_config("");
  for (int i = 0; i < 3; ++i) {
    box.write("t" + std::to_string(i) + ".sg", make_image(8192, 0x1234560 + i));
  }
  // The walk takes the files in the order the folder lists them, as a listing here shows it:
  // the bank image gets a name that is not listed last, and the file listed after it is the
  // trigger.
  std::string name, trigger;
  for (int attempt = 0; attempt < 20 && trigger.empty(); ++attempt) {
    if (!name.empty()) fs::remove(box.collection() / name);
    name = "bank" + std::to_string(attempt) + ".sg";
    box.write(name, bank);
    bool after = false;
    for (const auto& e : fs::directory_iterator(box.collection())) {
      const std::string listed = e.path().filename().string();
      if (after && listed.rfind("t", 0) == 0) {
        trigger = listed;
        break;
      }
      after = after || listed == name;
    }
  }
  ASSERT_FALSE(trigger.empty());
  preload_shim(box);
  box.set_environment("PELMORA_SHIM_REWRITE_ON", trigger + ":" + name);
  const RunResult r = box.run({"rename", "--1g1r", "--dat", dat, "--jobs", "1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(count_of(r.err, "\"" + name + "\" changed while it was read; not moved\n"), 1u)
      << r.err;
  EXPECT_TRUE(box.exists(name)) << box.tree();
  EXPECT_FALSE(box.exists("SMSRen/Bank Panic (Taiwan).sg")) << box.tree();
}

}  // namespace
}  // namespace pelmora::test
