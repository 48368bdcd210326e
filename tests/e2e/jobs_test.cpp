// The readers ahead of the walk (--jobs): a run with one thread, a run with eight readers and a
// run with the default readers (which start only once the walk has met enough work, in the
// middle of a folder's listing) over the same large generated collection print the same
// standard output and standard error, end with the same status and leave every file of the
// collection and the program folder the same, byte for byte, in every mode that walks. The
// collection has plain images of every size (known, unknown, behind copier headers, no images,
// outside the size window), archives of every kind the intake tells apart (damaged ones among
// them), split series, sub-folders (one hidden, one with a no-scan marker), hard links, links,
// unreadable files and files that vanish or shrink between the listing and their reading.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "forge/zip_writer.h"
#include "tests/fixtures/cache_view.h"
#include "tests/fixtures/harness.h"

#ifndef PELMORA_VANISH_SHIM_PATH
#error "PELMORA_VANISH_SHIM_PATH must name the shim that changes files after their listing"
#endif

namespace pelmora::test {
namespace {

// The extension list takes the first parts of split series besides the usual images.
constexpr const char* kConfig = "[SMS]\nEXT=.sms.gg.sg.sc.1.078\n";

struct Rng {
  uint64_t state;
  uint64_t next() {  // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

const uint32_t kSizes[] = {8192, 16384, 32768, 49152, 131072, 262144, 524288, 1048576};
const char* const kExtensions[] = {".sms", ".gg", ".sg", ".sc"};

// A CRC the image of file `n` gets: a table entry for one file in three (a few of them met
// more than once, so duplicates occur), else one no entry has.
uint32_t crc_for(Rng& rng) {
  const std::vector<const char*>& table = table_texts();
  if (rng.below(3) == 0) return table_crc(table[rng.below(40)] + 9);
  return 0x50000000u + rng.below(0x0FFFFFFF);
}

// The plain images of one folder.
void write_images(const Sandbox& box, const std::string& dir, int count, Rng& rng) {
  for (int i = 0; i < count; ++i) {
    const uint32_t size = kSizes[rng.below(8)];
    const std::string name = dir + "img" + std::to_string(i) + kExtensions[rng.below(4)];
    const uint32_t kind = rng.below(20);
    if (kind == 0) {
      box.write(name, make_non_image(size));  // "NOT in ... Format"
    } else if (kind == 1) {
      box.write(name, with_copier_header(make_image(size, crc_for(rng), 0x4C, i)));
    } else {
      box.write(name, make_image(size, crc_for(rng), static_cast<uint8_t>(rng.next()), i));
    }
  }
  box.write(dir + "tiny.sms", make_image(1024, 0x51000001));    // below the size window
  box.write(dir + "huge.gg", make_image(1050625, 0x51000002));  // above it
  box.write(dir + "readme.txt", std::string("no image\n"));     // not a candidate
}

// The archives of one folder: one of each kind the intake tells apart.
void write_archives(const Sandbox& box, const std::string& dir, Rng& rng) {
  const Bytes known = make_image(kSizes[rng.below(8)], crc_for(rng), 0x4C, 7);
  const Bytes other = make_image(32768, 0x52000000u + rng.below(1000), 0x4C, 8);
  box.write(dir + "known.zip", zip_of("game.sms", known));
  box.write(dir + "stored.zip", zip_of("game.gg", other, 0));
  box.write(dir + "unknown.zip", zip_of("game.sg", other));
  box.write(dir + "unlisted.zip", zip_of("readme.bin", known));  // taken by its recorded CRC
  box.write(dir + "small.zip", zip_of("small.sms", make_image(1024, 0x52100000)));
  ZipSpec multiple;
  multiple.entries = {zip_member("a.sms", known), zip_member("b.gg", other)};
  box.write(dir + "multiple.zip", build_zip(multiple));
  ZipSpec emulator;
  emulator.entries = {zip_member("emu.exe", make_non_image(9000)), zip_member("c.sms", other)};
  box.write(dir + "emulator.zip", build_zip(emulator));
  ZipSpec damaged = one_member("bad.sms", other);
  Bytes packed = deflate_raw(other);
  packed[packed.size() / 2] ^= 0xFF;
  damaged.entries[0].compressed = packed;
  box.write(dir + "damaged.zip", build_zip(damaged));
  box.write(dir + "notzip.zip", make_non_image(5000));
  box.write(dir + "empty.zip", build_zip(ZipSpec{}));
}

// The first plain image of the folder `dir` by name.
fs::path first_image(const fs::path& dir) {
  fs::path first;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("img", 0) == 0 && (first.empty() || e.path() < first)) first = e.path();
  }
  return first;
}

// Writes the whole collection (the same bytes for the same seed). On POSIX it gets the links,
// unreadable files and files the shim changes too, and is handed to user 65534 (the Windows
// program under Wine runs without them).
void write_collection(const Sandbox& box, uint64_t seed) {
  Rng rng{seed};
  box.write_config(kConfig);
  const std::vector<std::string> folders = {"", "Europe/", "USA/", "USA/Homebrew/",
                                            "Japan/deep/er/"};
  for (const std::string& dir : folders) {
    write_images(box, dir, dir.empty() ? 60 : 40, rng);
    write_archives(box, dir, rng);
  }
  write_images(box, ".hidden/", 5, rng);  // never entered
  write_images(box, "Skipped/", 5, rng);
  box.write("Skipped/_noscan.Vexa", std::string());
  box.mkdir("Empty");

  // Split series: numbered and lettered, the first part an image.
  box.write("Split.1", make_image(32768, 0x53000001));
  box.write("Split.2", make_image(16384, 0x53000002, 0, 2));
  box.write("Split.3", make_image(16384 + 512, 0x53000003, 0, 3));
  box.write("USA/SFgameA.078", make_image(32768, 0x53000004));
  box.write("USA/SFgameB.078", make_image(32768, 0x53000005, 0, 5));

  // Hard links within a folder and across folders, and symbolic links.
  const fs::path top = box.collection();
  const fs::path image = first_image(top);
  fs::create_hard_link(image, top / ("again-" + image.filename().string()));
  fs::create_hard_link(top / "Europe/known.zip", top / "USA/known-again.zip");
  const fs::path european = first_image(top / "Europe");
  fs::create_hard_link(european, top / "Japan" / european.filename());
  if (windows_target()) return;
  fs::create_symlink("Europe/known.zip", top / "linked.zip");
  fs::create_symlink("..", top / "USA/up");

  // Unreadable files, and files that vanish or shrink right after their listing.
  for (const char* name : {"locked.sms", "USA/locked.zip"}) {
    box.write(name, zip_of("x.sms", make_image(32768, 0x54000000)));
    fs::permissions(top / name, fs::perms::none);
  }
  for (const std::string& dir : {std::string(), std::string("Europe/")}) {
    box.write(dir + "vanish.sms", make_image(65536, 0x55000001));
    box.write(dir + "shrink.gg", make_image(65536, 0x55000002));
    box.write(dir + "vanish.zip", zip_of("v.sms", make_image(32768, 0x55000003)));
    box.write(dir + "shrink.zip", zip_of("s.sms", make_image(262144, 0x55000004)));
  }
  box.give_to_nobody();
}

// What a run printed and left: its streams and status, and every file of the collection and
// the program folder (the binary aside), with the times and run identities of the verify log,
// the move journal, the collection page and the DAT masked, and the --jobs option they record of
// the command line left out; of the cache, what its records say of each file.
struct Outcome {
  RunResult run;
  std::map<std::string, std::string> files;
};

std::string masked(const std::string& name, const std::string& text) {
  // The cache's records hold each file's device, inode and times, and when it was read.
  if (name.size() > 6 && name.compare(name.size() - 6, 6, ".cache") == 0) return cache_view(text);
  if (name.rfind("found.", 0) == 0) {
    // The collection page's run time and command line, the DAT's version (its date).
    static const std::regex kPageTime("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC");
    static const std::regex kDatVersion("<version>\\d{8}-\\d{6}</version>");
    static const std::regex kJobs(" --jobs \\d+");
    std::string out = std::regex_replace(text, kPageTime, "<time>");
    out = std::regex_replace(out, kDatVersion, "<version/>");
    return std::regex_replace(out, kJobs, "");
  }
  if (name != "SMSBad.txt" && name != "SMSMoves.txt") return text;
  static const std::regex kRunId("\\d{8}T\\d{6}Z-\\d+");
  static const std::regex kTime("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
  static const std::regex kJobs(" \"--jobs\" \"\\d+\"");
  std::string out = std::regex_replace(text, kRunId, "<run>");
  out = std::regex_replace(out, kTime, "<time>");
  return std::regex_replace(out, kJobs, "");
}

// The binary's copy in the program folder (the Windows program keeps its ".exe").
bool is_binary(const fs::path& path) {
  return path.filename() == "pelmora" || path.filename() == "pelmora.exe";
}

// One run over a fresh copy of the collection; `jobs` empty for the default readers.
Outcome run_once(Sandbox& box, const std::vector<std::string>& args, const std::string& jobs) {
  std::error_code ec;
  fs::remove_all(box.collection(), ec);
  for (const auto& e : fs::directory_iterator(box.program_dir())) {
    if (!is_binary(e.path())) fs::remove_all(e.path(), ec);
  }
  fs::create_directories(box.collection());
  write_collection(box, 20240607);
  std::vector<std::string> with_jobs = args;
  if (!jobs.empty()) {
    with_jobs.push_back("--jobs");
    with_jobs.push_back(jobs);
  }
  Outcome o;
  o.run = box.run(with_jobs, "\n", {}, windows_target() ? RunAs::kSelf : RunAs::kNobody);
  for (auto& [name, contents] : box.files()) o.files[name] = masked(name, contents);
  for (const auto& e : fs::directory_iterator(box.program_dir())) {
    const std::string name = e.path().filename().string();
    if (!is_binary(e.path()) && e.is_regular_file()) {
      o.files["program/" + name] = masked(name, box.read(e.path().string()));
    }
  }
  return o;
}

class JobsDifferential : public ::testing::TestWithParam<std::vector<std::string>> {};

// Whether the runs `one` and `other` printed, ended and left the same.
void expect_same(const Outcome& one, const Outcome& other) {
  EXPECT_EQ(one.run.out, other.run.out);
  EXPECT_EQ(one.run.err, other.run.err);
  EXPECT_EQ(one.run.status, other.run.status);
  for (const auto& [name, contents] : one.files) {
    const auto it = other.files.find(name);
    if (it == other.files.end()) {
      ADD_FAILURE() << name << " is left by the one-thread run only";
    } else {
      EXPECT_TRUE(contents == it->second) << name << " differs";
    }
  }
  for (const auto& [name, contents] : other.files) {
    EXPECT_TRUE(one.files.count(name)) << name << " is left by the run with readers only";
  }
}

TEST_P(JobsDifferential, OneThreadAndEightReadersLeaveTheSameEverything) {
  Sandbox box;
  if (!windows_target()) {
    // The run as user 65534 loads the shim from inside the sandbox: the build tree may lie in
    // a folder that user cannot enter.
    box.set_environment("LD_PRELOAD", box.copy_in(PELMORA_VANISH_SHIM_PATH).string());
    // A preloaded library comes before a sanitizer's runtime in the list; the sanitizers
    // accept that when told to.
    box.set_environment("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1");
  }
  const Outcome one = run_once(box, GetParam(), "1");
  const Outcome eight = run_once(box, GetParam(), "8");

  // The run met what the collection is made for (so the comparison is not of two empty runs),
  // the files the shim changes among them: a shim the loader dropped changes nothing.
  EXPECT_NE(one.run.out.find("Error in zipfile"), std::string::npos) << one.run.out;
  if (!windows_target()) {
    EXPECT_NE(one.run.err.find("Cannot open vanish.sms"), std::string::npos)
        << "the shim did not act (the loader dropped LD_PRELOAD?)\n"
        << one.run.err;
    EXPECT_NE(one.run.out.find("Error reading shrink.gg"), std::string::npos) << one.run.out;
  }

  {
    SCOPED_TRACE("eight readers");
    expect_same(one, eight);
  }
  {
    SCOPED_TRACE("the default readers");
    expect_same(one, run_once(box, GetParam(), ""));
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryWalkingMode, JobsDifferential,
    ::testing::Values(
        std::vector<std::string>{"scand"}, std::vector<std::string>{"scand", "deep"},
        std::vector<std::string>{"scannewd", "quiet"}, std::vector<std::string>{"listd"},
        std::vector<std::string>{"listd", "--verify"},
        std::vector<std::string>{"scand", "--verify"},
        std::vector<std::string>{"rename", "changes"}, std::vector<std::string>{"move"},
        std::vector<std::string>{"inplace"}, std::vector<std::string>{"version"},
        std::vector<std::string>{"listd", "--csv", "found.csv", "--html", "found.html"},
        std::vector<std::string>{"scand", "--dir2dat", "found.dat"}));

TEST(Jobs, AnyNumberOfReadersGivesTheOneThreadRun) {
  // From two readers (fewer files than slots) to the most --jobs takes, in both spellings.
  Sandbox box;
  Rng rng{7};
  write_images(box, "", 12, rng);
  write_archives(box, "", rng);
  write_images(box, "Sub/", 6, rng);
  const RunResult one = box.run({"scand", "--jobs", "1"});
  for (const char* jobs : {"--jobs=2", "--jobs=3", "--jobs=256"}) {
    SCOPED_TRACE(jobs);
    fs::remove(box.collection() / "SMSScan.txt");
    fs::remove(box.collection() / "Vexa_ZIP.txt");
    const RunResult r = box.run({"scand", jobs});
    EXPECT_EQ(r.out, one.out);
    EXPECT_EQ(r.err, one.err);
    EXPECT_EQ(r.status, one.status);
  }
}

}  // namespace
}  // namespace pelmora::test
