// The move journal's costs on a large file: writing it line by line (one fwrite and fflush a
// line, as a run does), reading it back with headers only and with every record, and planning
// the undo. Prints the time and the most bytes held at once (counted through operator new) of
// each step, against the file's size.
//
//   bench_journal [MOVES] [DIR]      (default 1000000 moves, in /dev/shm or /tmp)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "journal/journal.h"
#include "tests/fixtures/counted_new.h"

namespace {

using pelmora::test::g_accounting;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Starts counting the peak from what is held now.
void reset_peak() {
  g_accounting.peak = g_accounting.live;
}

void report(const char* step, double seconds, uint64_t file_size, size_t held_before,
            bool rate = true) {
  const size_t peak = g_accounting.peak - held_before;
  std::printf("%-22s %8.3f s", step, seconds);
  if (rate) std::printf(" %6.1f MB/s", static_cast<double>(file_size) / seconds / 1e6);
  std::printf("  peak %10zu bytes (%.2fx the file)\n", peak,
              static_cast<double>(peak) / static_cast<double>(file_size));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelmora;
  g_accounting.on = true;
  const uint64_t moves = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::string dir = argc > 2 ? argv[2] : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  const std::string path = dir + "/pelmora-bench-journal-" + std::to_string(getpid()) + ".txt";
  constexpr uint64_t kRuns = 10;

  // Ten rename runs of names as long as real ones.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    return 1;
  }
  auto t0 = std::chrono::steady_clock::now();
  const Journal existing;  // each run starts a second later: no id is taken
  for (uint64_t run = 0; run < kRuns; ++run) {
    JournalWriter w(f);
    if (!w.begin(existing, RunStart{1798222232 + static_cast<int64_t>(run),
                                    4711,
                                    "",
                                    "pelmora 0.999.4 BETA",
                                    {"rename", "dirs", "changes"}})) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    w.mkdir("SMSRen");
    w.mkdir("SMSRen/Europe");
    for (uint64_t i = 0; i < moves / kRuns; ++i) {
      const std::string n = std::to_string(run * moves + i);
      w.move("images/folder-" + std::to_string(i % 8) + "/game " + n + ".sms",
             "SMSRen/Europe/Some Game Name " + n + " (Europe) [!].sms");
    }
    w.end();
  }
  std::fclose(f);
  const double write_seconds = seconds_since(t0);

  f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  const auto size = static_cast<uint64_t>(std::ftell(f));
  std::printf("journal of %llu moves in %llu runs: %llu bytes\n",
              static_cast<unsigned long long>(moves), static_cast<unsigned long long>(kRuns),
              static_cast<unsigned long long>(size));
  std::printf("%-22s %8.3f s %6.1f MB/s\n", "write (fflush a line)", write_seconds,
              static_cast<double>(size) / write_seconds / 1e6);

  for (JournalDetail detail : {JournalDetail::kHeaders, JournalDetail::kRecords}) {
    std::rewind(f);
    Journal j;
    const size_t before = g_accounting.live;
    reset_peak();
    t0 = std::chrono::steady_clock::now();
    if (read_journal(f, detail, j) != JournalRead::kOk || j.runs.size() != kRuns) {
      std::fprintf(stderr, "the journal did not read back\n");
      return 1;
    }
    report(detail == JournalDetail::kHeaders ? "read, headers only" : "read, every record",
           seconds_since(t0), size, before);
    if (detail == JournalDetail::kRecords) {
      const size_t held = g_accounting.live;
      reset_peak();
      t0 = std::chrono::steady_clock::now();
      const UndoPlan plan = plan_undo(j);
      const double s = seconds_since(t0);
      if (plan.status != UndoStatus::kPlanned || plan.ops.size() != moves / kRuns + 2) {
        std::fprintf(stderr, "the plan is not the last run's\n");
        return 1;
      }
      report("plan the undo", s, size, held, false);
    }
  }
  std::fclose(f);
  std::remove(path.c_str());
  return 0;
}
