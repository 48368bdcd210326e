// Builds the report model of a large run and renders it: the page and the CSV file, with their
// sizes and the time each rendering takes.
//
//   bench_report --html FILE [--csv FILE] [--entries 300000] [--files 20000] [--groups 8]
//                [--cap N] [--seed 1]
//
// The model: a table of --entries entries from five DATs (one system per DAT) with names like
// the real ones, --groups configured groups (the last unwanted) and the rest in no group;
// --files files: 85 % hold a table entry (one in eighteen of those entries twice, so that
// there are duplicates; one file in five is an archive member), 8 % are unknown, 2 % damaged.
// --cap is the missing-list cap per group (default: the renderer's). Prints one line per file
// written: "html BYTES bytes SECONDS s". Exit status 1 on a usage or write error.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report/report.h"

namespace {

using pelmora::EntryState;
using pelmora::ReportModel;

constexpr const char* kWords[] = {"Astro",   "Bomber", "Castle", "Dragon", "Empire", "Fantasy",
                                  "Galaxy",  "Hero",   "Island", "Jungle", "Knight", "Legend",
                                  "Monster", "Ninja",  "Ocean",  "Power",  "Quest",  "Racer",
                                  "Shadow",  "Turbo",  "Ultra",  "Volley", "Wonder", "Zone"};
constexpr const char* kRegions[] = {"Europe", "USA", "Japan", "Brazil", "Korea", "World"};
constexpr const char* kFlags[] = {" [!]", "", " (Rev 1)", " [b1]", " (Proto)", " [h1]"};
constexpr const char* kFolders[] = {"Europe", "USA", "Japan", "Brazil", "Korea", "Homebrew"};

/// splitmix64: the same seed gives the same model everywhere.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[next() % N];
  }
};

ReportModel build_model(uint64_t entries, uint64_t files, int groups, uint64_t seed) {
  Random rng{seed};
  ReportModel m;
  m.program_version = "0.999.4 BETA";
  m.run_time = 1766683824;
  m.arguments = {"pelmora", "rename", "--html", "collection.html"};
  m.start_folder = "/home/collector/roms";
  for (int d = 0; d < 5; ++d) {
    m.systems.push_back("Bench DAT " + std::to_string(d + 1));
    m.tables.push_back({m.systems.back(), "2025.01.0" + std::to_string(d + 1), entries / 5});
  }
  for (int g = 0; g < groups; ++g) {
    const std::string n = std::to_string(g + 1);
    m.groups.push_back(
        {"*(" + std::string(kRegions[g % 6]) + ")*" + n, "Group " + n + "/", g + 1 < groups});
  }
  m.entries.reserve(entries);
  for (uint64_t i = 0; i < entries; ++i) {
    pelmora::ReportEntry e;
    e.name = std::string(rng.pick(kWords)) + " " + rng.pick(kWords) + " " + std::to_string(i) +
             " (" + rng.pick(kRegions) + ")" + rng.pick(kFlags);
    e.crc = static_cast<uint32_t>(rng.next());
    e.size = uint64_t{8192} << (rng.next() % 8);
    e.system = static_cast<int>(i * 5 / entries);
    e.group = static_cast<int>(rng.next() % (groups + 3)) - 1;
    if (e.group >= groups) e.group = -1;
    m.entries.push_back(std::move(e));
  }
  const uint64_t present = files * 85 / 100 * 18 / 19;  // each 18th of them held twice
  const uint64_t step = entries / (present == 0 ? 1 : present);
  uint64_t held = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    pelmora::ReportEntry& e = m.entries[i];
    const bool is_present = held < present && step != 0 && i % step == 0;
    if (!is_present) {
      e.state = e.group == groups - 1 ? EntryState::kExcluded : EntryState::kMissing;
      continue;
    }
    e.state = EntryState::kPresent;
    const int copies = held % 18 == 17 ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      const std::string dir = std::string(rng.pick(kFolders)) + "/" + rng.pick(kWords) + "/";
      if (rng.next() % 5 == 0) {
        e.files.push_back({dir + e.name + ".zip", e.name + ".sms"});
      } else {
        e.files.push_back({dir + e.name + ".sms", ""});
      }
    }
    ++held;
  }
  for (uint64_t i = 0; i < files * 8 / 100; ++i) {
    m.unknown.push_back({{std::string(rng.pick(kFolders)) + "/Unsorted/" + rng.pick(kWords) + " " +
                              std::to_string(i) + " (hack).sms",
                          ""},
                         static_cast<uint32_t>(rng.next()),
                         uint64_t{16384} << (rng.next() % 6)});
  }
  for (uint64_t i = 0; i < files * 2 / 100; ++i) {
    m.damaged.push_back(
        {{std::string(rng.pick(kFolders)) + "/Broken " + std::to_string(i) + ".zip", "game.sms"},
         "The zipfile seems to be corrupt, please check it"});
  }
  return m;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Renders into `path` and prints the line; false on a write error.
template <typename Render>
bool render_into(const char* kind, const char* path, Render render) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "bench_report: cannot create %s\n", path);
    return false;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = render(f);
  const long size = std::ftell(f);
  const bool closed = std::fclose(f) == 0;
  const double secs = seconds_since(t0);
  if (!ok || !closed) {
    std::fprintf(stderr, "bench_report: writing %s failed\n", path);
    return false;
  }
  std::printf("%s %ld bytes %.4f s\n", kind, size, secs);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* html = nullptr;
  const char* csv = nullptr;
  uint64_t entries = 300000, files = 20000, seed = 1, cap = pelmora::kHtmlMissingCap;
  int groups = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    const char* v = argv[i + 1];
    if (std::strcmp(argv[i], "--html") == 0) {
      html = v;
    } else if (std::strcmp(argv[i], "--csv") == 0) {
      csv = v;
    } else if (std::strcmp(argv[i], "--entries") == 0) {
      entries = std::strtoull(v, nullptr, 10);
    } else if (std::strcmp(argv[i], "--files") == 0) {
      files = std::strtoull(v, nullptr, 10);
    } else if (std::strcmp(argv[i], "--groups") == 0) {
      groups = std::atoi(v);
    } else if (std::strcmp(argv[i], "--cap") == 0) {
      cap = std::strtoull(v, nullptr, 10);
    } else if (std::strcmp(argv[i], "--seed") == 0) {
      seed = std::strtoull(v, nullptr, 10);
    } else {
      html = nullptr;
      break;
    }
  }
  if (html == nullptr || argc % 2 == 0 || groups < 1 || entries == 0) {
    std::fprintf(stderr,
                 "usage: bench_report --html FILE [--csv FILE] [--entries N] [--files N] "
                 "[--groups N] [--cap N] [--seed N]\n");
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const ReportModel model = build_model(entries, files, groups, seed);
  const pelmora::ReportTotals t = pelmora::tally(model);
  std::printf(
      "model %zu entries: have %llu, missing %llu, excluded %llu, duplicates %llu, unknown "
      "%llu, damaged %llu; built in %.3f s\n",
      model.entries.size(), static_cast<unsigned long long>(t.have),
      static_cast<unsigned long long>(t.missing), static_cast<unsigned long long>(t.excluded),
      static_cast<unsigned long long>(t.duplicates), static_cast<unsigned long long>(t.unknown),
      static_cast<unsigned long long>(t.damaged), seconds_since(t0));
  if (!render_into("html", html,
                   [&](std::FILE* f) { return pelmora::write_html_report(model, f, cap); })) {
    return 1;
  }
  if (csv != nullptr &&
      !render_into("csv", csv, [&](std::FILE* f) { return pelmora::write_csv_report(model, f); })) {
    return 1;
  }
  return 0;
}
