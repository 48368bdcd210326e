// Kill-test harness: trial trees, runs under the slow shim killed at seeded moments, the checks
// of an interrupted run, and the trial loop that gathers their faults.
#include "tests/kill/kill_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "core/names.h"

#ifndef PELMORA_SLOW_SHIM_PATH
#error "PELMORA_SLOW_SHIM_PATH must name the built shim"
#endif

// POSIX leaves this declaration to the program. child_environment copies the list it points to and
// never changes it.
extern char** environ;

namespace pelmora::test::kill {
namespace {

constexpr const char* kBinaryName = "pelmora";
constexpr const char* kDatabaseName = "Pelmora.db";
constexpr const char* kHaveListName = "SMSHave.txt";
constexpr const char* kLogName = "SMSLog.txt";
// The closing slash makes the prefix match the folder only: a sibling whose name merely starts
// with the same letters is not taken for it.
constexpr const char* kDupesPrefix = "SMSDupes/";
constexpr const char* kParkingMark = "{Vexa}";
constexpr const char* kTempSuffix = ".tmp";
constexpr uint64_t kDefaultSeed = 0x6b696c6c;  // the same kill moments on every plain run
// A trial's runs take milliseconds: one that takes this long hangs, and so would the rest.
constexpr double kTrialLimitMs = 10000;

// The rule names serve twice: as the bracketed label of a fault in failure_text, and, joined with
// the stage, as the key under which record counts trials. Two rules with one text would be counted
// together.
constexpr const char* kRuleCompletes = "0 completes";
constexpr const char* kRuleContents = "1 contents";
constexpr const char* kRuleTemporaries = "2 temporaries";
constexpr const char* kRuleDatabase = "3 database";
constexpr const char* kRuleHaveList = "4 have list";
constexpr const char* kRuleDuplicates = "5 duplicates";
constexpr const char* kRuleReference = "6 reference";
constexpr const char* kRuleChangeLog = "change log";
constexpr const char* kRuleHarness = "harness";
// An odd number, so that the middle of the sorted spans is a run that really took place: index 3 /
// 2 = 1 of 0, 1, 2.
constexpr int kReferenceRuns = 3;

// splitmix64: each scenario's and trial's seed and draws derive from the master seed.
uint64_t mix(uint64_t x) {
  // Each step can be undone modulo 2^64 (an addition, a shifted xor, a product with an odd
  // number), so different inputs never give the same result. Neighbouring trial numbers therefore
  // get different seeds that look unrelated.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The result depends on the bytes of the name alone, unlike std::hash, whose values may differ
// between libraries. A seed printed by one build thus names the same kill moments in another. The
// loop reads unsigned chars, since a negative char would be sign-extended and set all the upper
// bits.
uint64_t name_hash(const std::string& name) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Gives nullopt for an unset, empty, malformed or too large value, and the caller's value_or then
// falls back to its default without a message. Base 0 lets strtoull read prefixes: "0x10" is 16,
// "010" is octal 8, and "12ms" is refused because the parse stops before the end of the text.
std::optional<uint64_t> env_number(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<uint64_t>(v);
}

// A file that cannot be opened reads as an empty string, so callers that must tell missing from
// empty ask the tree's map through lookup instead.
std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Keeps a missing file (nullopt) apart from an empty one (an empty string). The checks of the
// database and the have list compare these optionals directly, and two missing files compare
// equal.
std::optional<std::string> lookup(const std::map<std::string, std::string>& files,
                                  const std::string& name) {
  const auto it = files.find(name);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

std::string describe_file(const std::optional<std::string>& bytes) {
  return bytes ? std::to_string(bytes->size()) + " bytes" : std::string("missing");
}

const char* stage_text(Stage stage) {
  return stage == Stage::kAfterKill ? "after the kill" : "after the rerun";
}

// The name a temporary stands for and the process id it carries: "SMSHave.txt.123.tmp" gives
// {"SMSHave.txt", 123}; "Pelmora.db.tmp" gives {"Pelmora.db", nullopt}. Nullopt for a name that
// does not end in ".tmp".
struct TempName {
  std::string final_name;
  std::optional<long> pid;
};
std::optional<TempName> parse_temporary(const std::string& name) {
  const size_t suffix = std::strlen(kTempSuffix);
  // With "<=" the bare name ".tmp" is no temporary, so the stem below holds at least one
  // character.
  if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kTempSuffix) != 0) {
    return std::nullopt;
  }
  const std::string stem = name.substr(0, name.size() - suffix);
  const size_t dot = stem.rfind('.');
  // The test that something follows the dot is needed because all_of is true for an empty range:
  // "a..tmp" would otherwise count as carrying a process id. A dot at the very start does not
  // count either, so ".123.tmp" gives {".123", nullopt}.
  if (dot != std::string::npos && dot > 0 && dot + 1 < stem.size() &&
      std::all_of(stem.begin() + static_cast<long>(dot) + 1, stem.end(),
                  [](unsigned char c) { return std::isdigit(c) != 0; })) {
    // strtol, not stol: a number too long for a long clamps, and never throws.
    return TempName{stem.substr(0, dot), std::strtol(stem.c_str() + dot + 1, nullptr, 10)};
  }
  return TempName{stem, std::nullopt};
}

// A report or log the program writes at the collection's top.
bool is_report_name(const std::string& name) {
  // The size test asks for at least one character between "SMS" and ".txt": "SMS.txt" has seven
  // and is no report, "SMSLog.txt" is one.
  const bool sms_text =
      name.rfind("SMS", 0) == 0 && name.size() > 7 && name.compare(name.size() - 4, 4, ".txt") == 0;
  return sms_text || name == "Vexa_ZIP.txt";
}

bool is_top_level(const std::string& path) {
  return path.find('/') == std::string::npos;
}

// Decides what images_of leaves out, and so what the content rules never see. A wrong yes here
// would hide a lost image, so the test stays narrow: below the top only a temporary with a process
// id counts, and at the top only a report or a report's temporary. "Sub/photo.tmp" stays an image.
bool is_program_file(const std::string& path) {
  // A temporary with a process id anywhere: an archive --zip writes beside its target.
  const std::optional<TempName> temp = parse_temporary(path);
  if (temp && temp->pid) return true;
  if (!is_top_level(path)) return false;
  if (is_report_name(path)) return true;
  return temp && is_report_name(temp->final_name);
}

// The caller must have checked that at + 1 lies inside the string. The casts through uint8_t
// matter because char may be signed: the bytes 0x34 0xF2 must give 0xF234, with no sign bits
// spilling over. le32 builds on this and needs four bytes.
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

// The bytes of the one member of a ZIP archive of one deflated or stored member; nullopt for
// any other file.
std::optional<std::string> only_member(const std::string& zip) {
  // A local file header takes 30 bytes before its name and the end record 22, so nothing shorter
  // can be an archive. This also covers the fixed header offsets read below.
  if (zip.size() < 30 + 22 || zip.compare(0, 4, "PK\x03\x04", 4) != 0) return std::nullopt;
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  // The end record is searched from the back, since the same four bytes may occur inside packed
  // data. Its offset 10 holds the number of entries, and an archive with more or fewer than one is
  // refused.
  if (end == std::string::npos || end + 22 > zip.size() || le16(zip, end + 10) != 1) {
    return std::nullopt;
  }
  const uint16_t method = le16(zip, 8);
  const uint32_t packed = le32(zip, 18), size = le32(zip, 22);
  // The data follows the fixed header, the name (length at offset 26) and the extra field (length
  // at 28). With a name of 8 bytes and no extra field it starts at 30 + 8 + 0 = 38.
  const size_t data = 30 + static_cast<size_t>(le16(zip, 26)) + le16(zip, 28);
  // Both sizes come from the file itself. The first test keeps the input inside the string, the
  // second bounds the buffer allocated below to 64 MiB.
  if (data + packed > zip.size() || size > (64u << 20)) return std::nullopt;
  if (method == 0) return zip.substr(data, packed);
  if (method != 8) return std::nullopt;
  std::string out(size, '\0');
  z_stream z{};
  // Negative window bits make zlib expect a raw deflate stream, as ZIP holds it, without the zlib
  // header and checksum.
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
  z.avail_in = packed;
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = size;
  // One call with Z_FINISH is enough because the output buffer has the full stated size. A stream
  // that is cut short or unpacks to another length does not give both Z_STREAM_END and that size,
  // and is refused.
  const int result = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (result != Z_STREAM_END || z.total_out != size) return std::nullopt;
  return out;
}

// The files of a tree as a scenario's rules compare them: in a zipped scenario an archive of one
// member counts as that member's bytes.
std::map<std::string, std::string> as_images(const Scenario& scenario,
                                             std::map<std::string, std::string> files) {
  // Works on its own copy and keeps the paths, so an archive stays under its own name with its
  // member's bytes. An archive that only_member refuses keeps its raw bytes, and a half-written
  // one therefore shows up in check_contents as content never there before.
  if (!scenario.zipped) return files;
  for (auto& [path, bytes] : files) {
    if (std::optional<std::string> member = only_member(bytes)) bytes = std::move(*member);
  }
  return files;
}

// The names ending in ".tmp" in the program folder and at the collection's top that the
// original tree did not have, as "program/<name>" or "collection/<name>".
std::vector<std::pair<std::string, TempName>> new_temporaries(const TreeState& original,
                                                              const TreeState& now) {
  std::vector<std::pair<std::string, TempName>> out;
  for (const auto& [name, bytes] : now.program) {
    const auto temp = parse_temporary(name);
    if (temp && original.program.count(name) == 0) out.push_back({"program/" + name, *temp});
  }
  for (const auto& [path, bytes] : now.collection) {
    const auto temp = parse_temporary(path);
    // Below the collection's top a name ending in ".tmp" counts only with a process id. The others
    // there are images to is_program_file and fall under the content rules.
    if (!is_top_level(path) && !(temp && temp->pid)) continue;
    if (temp && original.collection.count(path) == 0) out.push_back({path, *temp});
  }
  return out;
}

// Where each content lay in a tree, for naming a lost or extra content by a file.
std::map<std::string, std::string> first_path_of(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  // The map is keyed by content, and emplace keeps the first entry. Each distinct content thus
  // appears once, with the path that sorts first among its holders, and the fault texts do not
  // change from run to run.
  for (const auto& [path, bytes] : files) out.emplace(bytes, path);
  return out;
}

// Looks only at the size and at two marks in the header: the first four bytes and the eighth,
// which must be 2. check_have_list uses it to decide whether the have list is needed at all.
bool usable_database(const std::optional<std::string>& db) {
  return db && db->size() >= 8 && db->compare(0, 4, "VEXA") == 0 && (*db)[7] == '\x02';
}

// Compares the two trees as multisets of contents, so a file may have moved or been renamed freely
// but its bytes must be there as often as before. Hard links are reduced to one file first: a
// second name neither hides a loss nor counts as an extra copy. All findings go into one fault,
// whose text is built up in detail.
void check_contents(const CheckInput& in, std::vector<Fault>& faults) {
  const auto before = as_images(in.scenario, distinct_images_of(in.original));
  const auto now = as_images(in.scenario, distinct_images_of(in.now));
  const std::multiset<std::string> want = contents_of(before), have = contents_of(now);
  std::string detail;
  for (const auto& [bytes, path] : first_path_of(before)) {
    // Counts are compared, not mere presence: if two files held the same picture and one does now,
    // 1 < 2 reports a loss although the picture itself survives.
    if (have.count(bytes) < want.count(bytes)) {
      detail += "lost: " + std::to_string(want.count(bytes)) + " file(s) held the bytes of " +
                path + ", " + std::to_string(have.count(bytes)) + " do now; ";
    }
  }
  const auto where_before = first_path_of(before);
  // A zip in flight when the kill came, its archive renamed into place and its plain file not
  // yet removed: one image once as a file and once as an archive (as a link+unlink move leaves
  // one file under two names).
  size_t zips_in_flight = 0;
  const auto raw_now = distinct_images_of(in.now);
  for (const auto& [bytes, first] : first_path_of(now)) {
    if (have.count(bytes) <= want.count(bytes)) continue;
    // Exactly one copy too many can be a zip cut off halfway. Two too many cannot, and neither can
    // any surplus after the rerun, which has to finish the job.
    if (in.scenario.zipped && in.stage == Stage::kAfterKill &&
        have.count(bytes) == want.count(bytes) + 1) {
      // A file whose raw bytes equal the image is the plain one; a file whose raw bytes differ was
      // unpacked by as_images and is the archive. Only one of each kind together makes a zip in
      // flight. Two plain copies fall through and are reported as extra.
      bool plain = false, archive = false;
      for (const auto& [path, other] : now) {
        if (other != bytes) continue;
        (raw_now.at(path) == bytes ? plain : archive) = true;
      }
      if (plain && archive) {
        ++zips_in_flight;
        continue;
      }
    }
    const auto from = where_before.find(bytes);
    detail += "extra: " +
              (from != where_before.end() ? "the bytes of " + from->second
                                          : std::string("bytes never there before")) +
              " at";
    for (const auto& [path, other] : now) {
      if (other == bytes) detail += " " + path;
    }
    detail += "; ";
  }
  // One file under several names.
  std::map<std::pair<uint64_t, uint64_t>, std::vector<std::string>> names;
  // Takes images_of rather than distinct_images_of, which would have dropped the very second names
  // sought here. The at() finds each path because snapshot fills collection and file_of together.
  for (const auto& [path, bytes] : images_of(in.now))
    names[in.now.file_of.at(path)].push_back(path);
  size_t shared = 0;
  std::string shared_names;
  for (const auto& [file, paths] : names) {
    if (paths.size() < 2) continue;
    ++shared;
    shared_names += " (";
    for (const std::string& p : paths) shared_names += (p == paths.front() ? "" : ", ") + p;
    shared_names += ")";
  }
  // The program runs with one job, so a kill may interrupt one move or one zip, not both. One zip
  // in flight beside one image under two names makes 2 > 1, a fault, though either alone is
  // accepted. After the rerun nothing may be left over.
  const size_t allowed = in.stage == Stage::kAfterKill ? 1 : 0;
  if (zips_in_flight + shared > allowed && zips_in_flight > 0) {
    detail += std::to_string(zips_in_flight) + " zip(s) in flight beside " +
              std::to_string(shared) + " image(s) under two names; ";
  } else if (shared > allowed) {
    detail += std::to_string(shared) + " image(s) under two names" + shared_names + "; ";
  }
  if (!detail.empty()) faults.push_back({kRuleContents, detail});
}

// After a kill a new temporary is accepted only if its name carries the id of the process just
// killed. If that run ended before the kill came, it had time to clean up, and any temporary is a
// fault. After the rerun each new one is a fault, whoever wrote it.
void check_temporaries(const CheckInput& in, std::vector<Fault>& faults) {
  for (const auto& [path, temp] : new_temporaries(in.original, in.now)) {
    if (in.stage == Stage::kAfterRerun) {
      faults.push_back({kRuleTemporaries, path + " is left after the rerun"});
    } else if (!temp.pid) {
      faults.push_back({kRuleTemporaries, path + " carries no process id"});
    } else if (!in.run.killed || *temp.pid != static_cast<long>(in.run.pid)) {
      faults.push_back(
          {kRuleTemporaries, path + " is not of the killed process " + std::to_string(in.run.pid)});
    }
  }
  if (in.stage != Stage::kAfterRerun) return;
  for (const auto& [path, bytes] : in.now.collection) {
    // Checked after the rerun only: a kill may leave a file under a parking name, and the rerun
    // has to give it a proper one. The mark is searched in the whole path, folders included.
    if (path.find(kParkingMark) != std::string::npos) {
      faults.push_back({kRuleTemporaries, "parking name " + path + " is left after the rerun"});
    }
  }
}

// Holds the database to being replaced whole: after a kill it must equal, byte for byte, either
// the file before the run or the reference run's. After the rerun only the latter will do. A
// missing file equals a missing one, so a scenario that starts without a database may still lack
// it after the kill.
void check_database(const CheckInput& in, std::vector<Fault>& faults) {
  const auto before = lookup(in.original.program, kDatabaseName);
  const auto reference = lookup(in.reference.program, kDatabaseName);
  const auto now = lookup(in.now.program, kDatabaseName);
  if (now == reference) return;
  if (in.stage == Stage::kAfterKill && now == before) return;
  std::string detail = std::string(kDatabaseName) + " is " + describe_file(now);
  detail += in.stage == Stage::kAfterRerun ? ", not the reference run's"
                                           : ", neither the file before the run nor the "
                                             "reference run's";
  detail += " (before: " + describe_file(before) + ", reference: " + describe_file(reference) + ")";
  faults.push_back({kRuleDatabase, detail});
}

// Applies only while the database cannot be used. The have list must then be absent or a whole
// file, that is, the original one or the reference run's.
void check_have_list(const CheckInput& in, std::vector<Fault>& faults) {
  if (usable_database(lookup(in.now.program, kDatabaseName))) return;
  const auto now = lookup(in.now.collection, kHaveListName);
  if (!now) return;
  // Comes before the comparisons, so an empty list is a fault even where the original tree or the
  // reference run has an empty one too.
  if (now->empty()) {
    faults.push_back({kRuleHaveList, std::string(kHaveListName) +
                                         " is empty while the database is missing or unusable"});
    return;
  }
  if (now == lookup(in.original.collection, kHaveListName) ||
      now == lookup(in.reference.collection, kHaveListName)) {
    return;
  }
  faults.push_back({kRuleHaveList, std::string(kHaveListName) + " (" + describe_file(now) +
                                       ") is cut short or altered while the database is "
                                       "missing or unusable"});
}

// A file in the duplicates folder must have its content in a second file somewhere, or the
// reference run must have put the same content there as well. Otherwise an image's only copy was
// filed away as a duplicate.
void check_duplicates(const CheckInput& in, std::vector<Fault>& faults) {
  const auto now = as_images(in.scenario, images_of(in.now));
  // Counted over distinct files, so that two names of one file do not pass for two copies.
  const std::multiset<std::string> all =
      contents_of(as_images(in.scenario, distinct_images_of(in.now)));
  std::set<std::string> reference_dupes;
  for (const auto& [path, bytes] : as_images(in.scenario, images_of(in.reference))) {
    if (path.rfind(kDupesPrefix, 0) == 0) reference_dupes.insert(bytes);
  }
  const auto where_before = first_path_of(as_images(in.scenario, images_of(in.original)));
  for (const auto& [path, bytes] : now) {
    if (path.rfind(kDupesPrefix, 0) != 0) continue;
    if (all.count(bytes) >= 2 || reference_dupes.count(bytes) != 0) continue;
    const auto from = where_before.find(bytes);
    faults.push_back({kRuleDuplicates,
                      path + " holds the only copy of " +
                          (from != where_before.end() ? from->second : std::string("its bytes"))});
  }
}

// Compares paths and raw bytes, without as_images: in a zipped scenario the archives themselves
// must match the reference run's byte for byte. Scenarios whose end state may rightly differ after
// a kill leave same_as_reference unset and are held to the other rules only.
void check_reference(const CheckInput& in, std::vector<Fault>& faults) {
  if (in.stage != Stage::kAfterRerun || !in.scenario.same_as_reference) return;
  const auto want = images_of(in.reference), have = images_of(in.now);
  if (want == have) return;
  std::string detail;
  for (const auto& [path, bytes] : want) {
    const auto it = have.find(path);
    if (it == have.end()) {
      detail += "no " + path + "; ";
    } else if (it->second != bytes) {
      detail += path + " holds other bytes; ";
    }
  }
  for (const auto& [path, bytes] : have) {
    if (want.count(path) == 0) detail += "unexpected " + path + "; ";
  }
  faults.push_back({kRuleReference, detail});
}

// The old names the change log gives, from each line's O: "..." field.
std::set<std::string> logged_old_names(const std::string& log) {
  std::set<std::string> out;
  const std::string marker = "O: \"";
  for (const std::string& line : lines_of(log)) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    const size_t from = at + marker.size();
    // The field ends at the quote before the line's end or before the two blanks of the
    // other field.
    size_t to = line.find("\"  ", from);
    // The field is the last one in its line, so the last quote closes it. If the line was cut
    // right after the opening quote, that quote is itself the last one, "to" falls before "from",
    // and the line is skipped.
    if (to == std::string::npos) to = line.rfind('"');
    if (to == std::string::npos || to < from) continue;
    out.insert(line.substr(from, to - from));
  }
  return out;
}

// Sets the pause-free settings of a rerun: the same file system, so the same fallback.
ShimSettings rerun_settings(const Scenario& scenario, uint64_t seed) {
  ShimSettings s;
  s.seed = seed;
  s.noreplace_einval = scenario.noreplace_fallback;
  return s;
}

// The environment of a run: ours, less any earlier shim settings, plus the shim's; HOME is the
// trial's own folder (beside program/ and collection/), so the program's last-resort folder is
// never the tester's home, whose files (a journal another run left there) no trial may read.
std::vector<std::string> child_environment(const ShimSettings& shim, const fs::path& trace) {
  std::vector<std::string> env;
  // The trace lies directly in the trial's root, so its parent folder is that root.
  env.push_back("HOME=" + trace.parent_path().string());
  // AddressSanitizer refuses to start when another library is loaded ahead of its runtime, as the
  // preloaded shim can be. The setting goes behind any inherited options, because the later of two
  // values for one option counts.
  std::string asan = "verify_asan_link_order=0";
  std::string preload = PELMORA_SLOW_SHIM_PATH;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Both are dropped from the inherited list so that the child does not see two entries of one
    // name. A kill setting left in the tester's shell would otherwise also reach the reference
    // runs.
    if (entry.rfind("PELMORA_SHIM_", 0) == 0 || entry.rfind("HOME=", 0) == 0) continue;
    if (entry.rfind("LD_PRELOAD=", 0) == 0) {
      // A sanitizer runtime or the like already preloaded stays in front.
      preload = entry.substr(11) + ":" + preload;
      continue;
    }
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan = entry.substr(13) + ":" + asan;
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("LD_PRELOAD=" + preload);
  env.push_back("ASAN_OPTIONS=" + asan);
  env.push_back("PELMORA_SHIM_SEED=" + std::to_string(shim.seed));
  env.push_back("PELMORA_SHIM_MIN_US=" + std::to_string(shim.min_us));
  env.push_back("PELMORA_SHIM_MAX_US=" + std::to_string(shim.max_us));
  if (shim.noreplace_einval) env.push_back("PELMORA_SHIM_NOREPLACE=einval");
  if (shim.kill_after_call) {
    env.push_back("PELMORA_SHIM_KILL_AFTER=" + std::to_string(*shim.kill_after_call));
  }
  env.push_back("PELMORA_SHIM_TRACE=" + trace.string());
  return env;
}

void sleep_us(long us) {
  // Splits the time into seconds and nanoseconds, as tv_nsec must stay below one second: 1500000
  // gives 1 s and 500000000 ns. nanosleep writes the rest back into ts, so a nap broken by a
  // signal goes on instead of starting again.
  timespec ts{us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The trace lines of a run started at `start_ns` (monotonic): "<n> <start ns> <text>". A line
// that does not read so is left out.
std::vector<TracedCall> parse_trace(const std::string& trace, long long start_ns) {
  std::vector<TracedCall> calls;
  for (const std::string& line : lines_of(trace)) {
    std::istringstream in(line);
    TracedCall call;
    long long at_ns = 0;
    if (!(in >> call.number >> at_ns)) continue;
    // Skips the one blank after the time, so the text starts with the call's name. call_name cuts
    // at the first blank and would give an empty name if the text began with one.
    in.get();
    std::getline(in, call.text);
    // Needs both times on the same clock. With start_ns 5000000000, a call traced at 5003000000
    // started 3 ms into the run.
    call.start_ms = static_cast<double>(at_ns - start_ns) / 1e6;
    calls.push_back(std::move(call));
  }
  return calls;
}

// CLOCK_MONOTONIC is shared by all processes of the system, so the harness can subtract its own
// start from times the child traced, and setting the wall clock does not disturb it.
long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The name of a traced call ("renameat2"), with "(failed)" when it returned -1.
std::string call_name(const TracedCall& call) {
  // A text without a blank gives npos, and substr then returns it whole.
  const std::string name = call.text.substr(0, call.text.find(' '));
  const std::string& t = call.text;
  const bool failed = t.size() >= 5 && t.compare(t.size() - 5, 5, " = -1") == 0;
  return failed ? name + " (failed)" : name;
}

std::string landed_text(const RunOutcome& run) {
  if (!run.killed) return "the run had ended";
  if (run.calls.empty()) return "before any file-system call";
  return "after call " + std::to_string(run.calls.back().number) + " " + run.calls.back().text;
}

// The command that reruns one trial of the current test, killed after the same call.
std::string rerun_command(const KillReport& report, const TrialFailure& f) {
  std::string filter = report.scenario;
  // Without a running test the scenario's name stands in as the filter.
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    filter = std::string(info->test_suite_name()) + "." + info->name();
  }
  std::string command = "PELMORA_KILL_SEED=" + std::to_string(report.seed) +
                        " PELMORA_KILL_TRIAL=" + std::to_string(f.trial);
  // A run that ended by itself has no call to be killed after, so its command repeats the trial
  // with the kill moment drawn from the seed.
  if (f.killed) command += " PELMORA_KILL_AT_CALL=" + std::to_string(f.last_call_number);
  return command + " ./test.sh -R '^" + filter + "$'";
}

void run_checks(const CheckInput& in, const TrialPlan& plan, std::vector<Fault>& faults) {
  check_invariants(in, faults);
  for (const Check& extra : plan.extra_checks) extra(in, faults);
}

// Drops a failure without faults, so callers hand over each stage unconditionally. The set makes a
// rule count once per stage: five temporaries left after one kill add 1 to that rule, not 5.
void record(KillReport& report, TrialFailure failure) {
  if (failure.faults.empty()) return;
  std::set<std::string> rules;
  for (const Fault& f : failure.faults) rules.insert(f.rule);
  for (const std::string& rule : rules) {
    ++report.trials_by_rule[rule + " " + stage_text(failure.stage)];
  }
  report.failures.push_back(std::move(failure));
}

}  // namespace

// Runs the program once in `root` and waits for its end. The root must be absolute, since the
// child changes into collection/ before it uses the paths. The files named after `tag` lie beside
// program/ and collection/, where snapshot does not look. A run without a kill time still gets
// SIGKILL at the limit, marked as timed out rather than as killed.
RunOutcome run_binary(const fs::path& root, const std::vector<std::string>& args,
                      const ShimSettings& shim, std::optional<double> kill_after_ms,
                      const std::string& tag, double limit_ms) {
  const fs::path exe = root / "program" / kBinaryName;
  const fs::path trace = root / (tag + ".trace");
  const fs::path out_path = root / (tag + ".out"), err_path = root / (tag + ".err");
  std::error_code ec;
  // Removes the trace of an earlier run under the same tag, whose calls could otherwise be read as
  // this run's.
  fs::remove(trace, ec);
  const std::string cwd = (root / "collection").string();

  // Everything the child needs is made before the fork.
  const std::vector<std::string> env = child_environment(shim, trace);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // One thread: the moves and the journal are the walk's thread's anyway, and without readers
  // the shim's call numbers follow the program's own order, so a kill after call n is made
  // again exactly.
  static const std::string kJobs = "--jobs", kOne = "1";
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(kJobs.c_str()),
                          const_cast<char*>(kOne.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Standard input is empty, so a program that asks a question reads end of file instead of
  // waiting for the tester.
  const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot open run files");

  const auto start = std::chrono::steady_clock::now();
  const long long start_ns = monotonic_ns();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // After fork the child makes only plain system calls and allocates nothing, as another thread
    // may have held the allocator's lock at that moment. The dup2 copies lose the close-on-exec
    // flag and survive execve, while the originals are closed by it. The statuses follow the
    // shell: 126 for a failed preparation, 127 when the program could not be started.
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in_fd);
  close(out_fd);
  close(err_fd);

  RunOutcome outcome;
  outcome.pid = pid;
  // Without a kill time this equals the limit, so the min below holds in both cases.
  const auto kill_at =
      kill_after_ms ? start + std::chrono::microseconds(static_cast<long>(*kill_after_ms * 1000))
                    : start + std::chrono::microseconds(static_cast<long>(limit_ms * 1000));
  const auto limit = start + std::chrono::microseconds(static_cast<long>(limit_ms * 1000));
  bool kill_sent = false, limit_hit = false;
  int status = 0;
  for (;;) {
    // The child's id stays taken until this call reaps it, so the kills below cannot hit another
    // process. If the program has just ended, the signal changes nothing and the status still
    // shows a normal exit.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    const auto now = std::chrono::steady_clock::now();
    if (!kill_sent && kill_after_ms && now >= kill_at) {
      ::kill(pid, SIGKILL);
      kill_sent = true;
    } else if (!kill_sent && now >= limit) {
      ::kill(pid, SIGKILL);
      kill_sent = limit_hit = true;
    }
    // Short naps near the kill moment, longer ones while waiting for the end.
    const auto next = kill_sent ? now + std::chrono::milliseconds(1) : std::min(kill_at, limit);
    // The nap is held between 20 and 200 microseconds: with 5 ms left it sleeps 200 and looks
    // again, with 3 left it sleeps 20. The lower bound avoids a busy loop, the upper one lets a
    // run's end be noticed soon, which keeps elapsed_ms close to the real span.
    const long us = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
    sleep_us(std::clamp(us, 20L, 200L));
  }
  outcome.elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
    // SIGKILL alone is not enough: it must have been sent at the chosen moment or asked of the
    // shim. One from elsewhere, such as the system running out of memory, leaves this false, and
    // check_invariants then reports a run that ended by itself.
    outcome.killed =
        outcome.signal == SIGKILL && ((kill_sent && !limit_hit) || shim.kill_after_call);
    outcome.timed_out = limit_hit;
  }
  outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  outcome.calls = parse_trace(read_file(trace), start_ns);
  return outcome;
}

// Reads every regular file into memory, keyed by its path relative to the collection. Symbolic
// links are skipped, since symlink_status looks at the link and not at its target. The program
// folder is read at its top level only and without the binary. Call it only while no run is at
// work in the tree.
TreeState snapshot(const fs::path& root) {
  TreeState tree;
  const fs::path collection = root / "collection";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(collection, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!fs::is_regular_file(it->symlink_status())) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    const std::string path = fs::relative(it->path(), collection).generic_string();
    tree.collection[path] = read_file(it->path());
    // Device and inode together identify the file behind a name: two paths with the same pair are
    // hard links to one file.
    tree.file_of[path] = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  for (const auto& e : fs::directory_iterator(root / "program", ec)) {
    const std::string name = e.path().filename().string();
    if (name == kBinaryName || !fs::is_regular_file(e.symlink_status())) continue;
    tree.program[name] = read_file(e.path());
  }
  return tree;
}

std::map<std::string, std::string> images_of(const TreeState& tree) {
  std::map<std::string, std::string> out;
  for (const auto& [path, bytes] : tree.collection) {
    if (!is_program_file(path)) out.emplace(path, bytes);
  }
  return out;
}

std::map<std::string, std::string> distinct_images_of(const TreeState& tree) {
  std::map<std::string, std::string> out;
  std::set<std::pair<uint64_t, uint64_t>> seen;
  for (const auto& [path, bytes] : images_of(tree)) {
    const auto file = tree.file_of.find(path);
    // The first path in sorted order stands for the file and its later names are dropped. A path
    // without a recorded identity counts as a file of its own.
    if (file == tree.file_of.end() || seen.insert(file->second).second) out.emplace(path, bytes);
  }
  return out;
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  // The binary has a branch of its own ahead of the one for regular files: it is linked to the
  // source tree's file and copied only where linking fails, as across file systems. Everything
  // else is a real copy, so a run cannot change the tree it was made from.
  const fs::path binary = from / "program" / kBinaryName;
  // One file under several names stays one file in the copy (a kill between a move's link and
  // its unlink leaves one, and what comes next must see it as it is).
  std::map<std::pair<uint64_t, uint64_t>, fs::path> copied;
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(e.path(), from);
    const fs::file_status st = e.symlink_status();
    if (fs::is_directory(st)) {
      fs::create_directories(target);
    } else if (fs::is_symlink(st)) {
      fs::copy_symlink(e.path(), target);
    } else if (e.path() == binary) {
      std::error_code ec;
      fs::create_hard_link(e.path(), target, ec);
      if (ec) fs::copy_file(e.path(), target);
    } else if (fs::is_regular_file(st)) {
      struct stat info {};
      // Only a file with more than one name can turn up again, so the others skip the table. The
      // first name met is copied and remembered, and later ones are linked to that copy.
      if (lstat(e.path().c_str(), &info) == 0 && info.st_nlink > 1) {
        const auto key =
            std::make_pair(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
        const auto it = copied.find(key);
        if (it != copied.end()) {
          fs::create_hard_link(it->second, target);
          continue;
        }
        copied.emplace(key, target);
      }
      fs::copy_file(e.path(), target);
    }
  }
}

TrialDir::TrialDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelmora-kill-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and templ
  // holds the real name afterwards.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // TMPDIR may be relative, but run_binary's child changes its folder before it starts the
  // program, so the path must not depend on the current one.
  dir_ = fs::absolute(templ);
}

TrialDir::~TrialDir() {
  // Setting the variable to anything, even to nothing, keeps the folders for a look at what a
  // trial left behind.
  if (std::getenv("PELMORA_KEEP_SANDBOX") != nullptr) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// First judges how the run ended, then hands the tree to the single rules, which append to the
// same list. None of them stops the others, so one broken trial may show several faults.
void check_invariants(const CheckInput& in, std::vector<Fault>& faults) {
  const char* which = in.stage == Stage::kAfterKill ? "the run" : "the rerun";
  if (in.run.timed_out) {
    faults.push_back({kRuleCompletes, std::string(which) + " did not end in time"});
  } else if (!in.run.killed && !in.run.exited) {
    faults.push_back({kRuleCompletes, std::string(which) + " ended by itself with signal " +
                                          std::to_string(in.run.signal)});
  }
  // Under the sanitizers a report is a fault of the program whatever the tree shows.
  if (in.run.err.find("Sanitizer") != std::string::npos ||
      in.run.err.find("runtime error:") != std::string::npos) {
    faults.push_back({kRuleCompletes, "sanitizer report:\n" + in.run.err});
  }
  check_contents(in, faults);
  check_temporaries(in, faults);
  check_database(in, faults);
  check_have_list(in, faults);
  check_duplicates(in, faults);
  check_reference(in, faults);
}

// An extra check that a scenario can add to its plan. An original image counts as moved when its
// path is missing or holds other bytes now, and the log must then name it. The comparison drops
// the folder and the extension, so "a/b/pic.jpg" is looked up as "pic".
void check_change_log_keeps_up(const CheckInput& in, std::vector<Fault>& faults) {
  const std::set<std::string> logged =
      logged_old_names(lookup(in.now.collection, kLogName).value_or(""));
  for (const auto& [path, bytes] : images_of(in.original)) {
    const auto now = lookup(in.now.collection, path);
    if (now == bytes) continue;  // still where it lay
    const std::string name = fs::path(path).filename().string();
    if (logged.count(strip_extension(name)) == 0) {
      faults.push_back(
          {kRuleChangeLog, path + " has moved but " + kLogName + " has no line for it"});
    }
  }
}

// Variables from the environment win over the caller's numbers, so one trial can be repeated
// without a new build. A value that env_number cannot read counts as unset.
TrialPlan plan_from_environment(int trials, std::vector<Check> extra_checks) {
  TrialPlan plan;
  plan.seed = env_number("PELMORA_KILL_SEED").value_or(kDefaultSeed);
  plan.trials = static_cast<int>(env_number("PELMORA_KILL_TRIALS").value_or(trials));
  if (const auto only = env_number("PELMORA_KILL_TRIAL")) plan.only_trial = static_cast<int>(*only);
  // A call number is taken only together with a trial number. Each trial has its own shim seed,
  // and one number applied to all of them would repeat no trial in particular.
  if (const auto call = env_number("PELMORA_KILL_AT_CALL"); call && plan.only_trial) {
    plan.at_call = static_cast<long>(*call);
  }
  plan.shown = static_cast<size_t>(env_number("PELMORA_KILL_SHOW").value_or(6));
  plan.min_us = static_cast<uint32_t>(env_number("PELMORA_KILL_MIN_US").value_or(100));
  plan.max_us = static_cast<uint32_t>(env_number("PELMORA_KILL_MAX_US").value_or(1500));
  plan.extra_checks = std::move(extra_checks);
  return plan;
}

// Builds the collection, takes the reference end state from uninterrupted runs, then for each
// trial runs a fresh copy, kills it, checks it, runs it again in the same folder and checks once
// more. Each number drawn comes from the plan's seed, the scenario's name and the trial's number,
// so a trial does not depend on the ones before it.
KillReport run_kill_trials(const Scenario& scenario, const TrialPlan& plan) {
  KillReport report;
  report.scenario = scenario.name;
  report.seed = plan.seed;
  report.replay = plan.at_call.has_value();
  // With the name mixed in, scenarios draw different moments from one master seed, and adding a
  // scenario leaves the others' draws as they are.
  const uint64_t scenario_seed = mix(plan.seed ^ name_hash(scenario.name));

  // The collection, built once; every run works on a copy of it.
  Sandbox model;
  if (scenario.config) model.write_config(*scenario.config);
  scenario.build(model);
  // Holds for each trial as its state before the run, because every copy is made from this same
  // tree and no run works in it.
  const TreeState original = snapshot(model.root());

  ShimSettings shim;
  shim.min_us = plan.min_us;
  shim.max_us = plan.max_us;
  shim.noreplace_einval = scenario.noreplace_fallback;

  // The reference: three uninterrupted runs, which must agree on the images (else the end state
  // depends on more than the collection, and no rerun can be compared with it). The kills are
  // spread over the median run's span.
  TreeState reference;
  TrialFailure failure;
  // A trial number of -1 marks the reference runs; failure_text prints them without a kill time or
  // a rerun command.
  failure.trial = -1;
  failure.stage = Stage::kAfterRerun;
  std::vector<std::pair<double, double>> spans;  // (first call, end)
  for (int i = 0; i < kReferenceRuns; ++i) {
    TrialDir dir;
    copy_tree(model.root(), dir.path());
    // The offset keeps these seeds apart from the trials', which add only the trial's number plus
    // one. Each reference run gets another seed, so an end state that depends on the shim's pauses
    // can show itself.
    shim.seed = mix(scenario_seed + 0x7265660000ull + static_cast<uint64_t>(i));
    const RunOutcome ref = run_binary(dir.path(), scenario.args, shim, std::nullopt, "reference");
    if (ref.calls.empty()) {
      // Without the shim there are no pauses and no call numbers, and the trials would prove
      // little. The fault makes that visible instead of letting the scenario pass.
      failure.faults.push_back({kRuleHarness, "the shim traced no call: it was not preloaded"});
    }
    if (ref.timed_out) {
      // Every trial would wait as long: nothing more to learn.
      failure.faults.push_back({kRuleCompletes, "the reference run did not end in time"});
      record(report, std::move(failure));
      return report;
    }
    spans.push_back(
        {ref.calls.empty() ? 0.0 : std::max(0.0, ref.calls.front().start_ms), ref.elapsed_ms});
    const TreeState end = snapshot(dir.path());
    if (i == 0) {
      reference = end;
      // The reference run must itself keep every rule; checked as a completed run against its
      // own end state.
      run_checks({scenario, Stage::kAfterRerun, dir.path(), original, reference, reference, ref},
                 plan, failure.faults);
    } else if (images_of(end) != images_of(reference)) {
      failure.faults.push_back({kRuleHarness,
                                "two uninterrupted runs left different images: the scenario's end "
                                "state depends on more than its collection"});
    }
  }
  std::sort(spans.begin(), spans.end(),
            [](const auto& x, const auto& y) { return x.second < y.second; });
  // After sorting by the end time the middle entry is the median run, so one unusually slow or
  // fast run does not shift the kill moments.
  report.first_call_ms = spans[spans.size() / 2].first;
  report.reference_ms = spans[spans.size() / 2].second;
  record(report, std::move(failure));

  for (int trial = 0; trial < plan.trials; ++trial) {
    // The other trials are passed over rather than renumbered, so a trial repeated alone draws the
    // same seeds as in the full run.
    if (plan.only_trial && *plan.only_trial != trial) continue;
    const uint64_t trial_seed = mix(scenario_seed + static_cast<uint64_t>(trial) + 1);
    shim.seed = mix(trial_seed);
    // The upper 53 bits divided by 2^53 give an even fraction from 0 up to but not including 1,
    // exact in a double. With a reference of 40 ms, a fraction of 0.25 sends the kill at 10 ms.
    const double kill_ms = static_cast<double>(mix(trial_seed ^ 0x6b) >> 11) / 9007199254740992.0 *
                           report.reference_ms;

    TrialDir dir;
    copy_tree(model.root(), dir.path());
    ShimSettings trial_shim = shim;
    trial_shim.kill_after_call = plan.at_call;
    // With a call number given, the shim does the killing and no time is passed, or a kill by the
    // clock could come first.
    const RunOutcome killed = run_binary(
        dir.path(), scenario.args, trial_shim,
        plan.at_call ? std::nullopt : std::optional<double>(kill_ms), "killed", kTrialLimitMs);
    ++report.trials;
    // A run that finished before its kill is still checked and run again, but it does not count as
    // killed, and its temporaries are judged more strictly.
    if (killed.killed) {
      ++report.killed;
      ++report.landed_after[killed.calls.empty() ? "(start)" : call_name(killed.calls.back())];
    }
    TrialFailure after_kill;
    after_kill.trial = trial;
    after_kill.kill_ms = kill_ms;
    after_kill.killed = killed.killed;
    after_kill.last_call = landed_text(killed);
    after_kill.last_call_number = killed.calls.empty() ? 0 : killed.calls.back().number;
    after_kill.stage = Stage::kAfterKill;
    // Copied before any check adds faults, so both stages carry the same trial, moment and last
    // call but separate fault lists. A fault found after the rerun thus still names the kill that
    // led to it.
    TrialFailure after_rerun = after_kill;
    after_rerun.stage = Stage::kAfterRerun;

    const TreeState at_kill = snapshot(dir.path());
    run_checks({scenario, Stage::kAfterKill, dir.path(), original, reference, at_kill, killed},
               plan, after_kill.faults);

    // Works in the folder as the kill left it, without a fresh copy: the program has to recover
    // from exactly that state.
    const RunOutcome rerun =
        run_binary(dir.path(), scenario.args, rerun_settings(scenario, mix(trial_seed ^ 0x72)),
                   std::nullopt, "rerun", kTrialLimitMs);
    const TreeState at_end = snapshot(dir.path());
    run_checks({scenario, Stage::kAfterRerun, dir.path(), original, reference, at_end, rerun}, plan,
               after_rerun.faults);
    record(report, std::move(after_kill));
    record(report, std::move(after_rerun));
    if (killed.timed_out || rerun.timed_out) break;  // the next trials would hang as well
  }
  return report;
}

// The counts after "landed after" add up to the number of kills, since both grow together. The
// fault counts are per rule and stage, so one trial can appear under several, and the reference
// runs' faults are counted among them.
std::string summary(const KillReport& r) {
  std::ostringstream s;
  s << r.scenario << ": " << r.trials << " trials, " << r.killed
    << " kills landed while the run ran (sent from " << static_cast<int>(r.first_call_ms) << " to "
    << static_cast<int>(r.reference_ms)
    << " ms, the reference run's first call and end under the shim); landed after:";
  for (const auto& [call, n] : r.landed_after) s << " " << call << " " << n << ",";
  s << (r.trials_by_rule.empty() ? " no faults" : " faults (trials):");
  for (const auto& [rule, n] : r.trials_by_rule) s << " [" << rule << "] " << n << ",";
  s << "\n";
  return s.str();
}

std::string failure_text(const KillReport& r, size_t max_shown) {
  std::ostringstream s;
  s << summary(r);
  size_t shown = 0;
  for (const TrialFailure& f : r.failures) {
    // Compares before it counts up: with 8 failures and a maximum of 6, six are printed and the
    // seventh pass writes "... and 2 more". A maximum of 0 prints no failure but still says how
    // many there are.
    if (shown++ == max_shown) {
      s << "... and " << (r.failures.size() - max_shown) << " more\n";
      break;
    }
    if (f.trial < 0) {
      s << "reference run (no kill):\n";
    } else {
      s << "trial " << f.trial << " " << stage_text(f.stage) << " (";
      // When a trial is repeated at a given call, the drawn moment was not used, so it is left
      // out.
      if (!r.replay) s << "kill sent at " << f.kill_ms << " ms, ";
      s << f.last_call << "; rerun it: " << rerun_command(r, f) << "):\n";
    }
    for (const Fault& fault : f.faults) s << "  [" << fault.rule << "] " << fault.detail << "\n";
  }
  return s.str();
}

}  // namespace pelmora::test::kill
