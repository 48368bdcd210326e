// The cost of one game, one image against the DAT load it follows (bench/run-dat-bench.sh):
//
//   bench_sets FILE [REPS]   loads the DAT (DatLoader::add, take_table), then groups its
//                            entries into games and chooses each game's preferred entry with the
//                            default preference, REPS times (default 5)
//
// Prints "LOAD_SECONDS GROUP_SECONDS ENTRIES GAMES": the load's time and the grouping's
// (minimum of the rounds), the entries and the games they make.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dat/dat.h"
#include "sets/sets.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_sets FILE [REPS]\n");
    return 1;
  }
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  pelmora::DatLoader loader;
  pelmora::DatError err;
  if (!loader.add(in, argv[1], err)) {
    std::fprintf(stderr, "%s:%llu: %s\n", argv[1], static_cast<unsigned long long>(err.line),
                 err.what.c_str());
    return 1;
  }
  std::fclose(in);
  const pelmora::EntryTable entries = loader.take_table();
  const double load = std::chrono::duration<double>(Clock::now() - start).count();

  double best = 1e9;
  size_t games = 0;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = Clock::now();
    std::vector<pelmora::sets::EntryName> names;
    names.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      names.push_back({entries.game(i), entries.game(i), {}, 0});
    }
    const auto t1 = Clock::now();
    pelmora::sets::Games g = pelmora::sets::group_games(names, pelmora::sets::Preference{});
    if (std::getenv("BENCH_SETS_SPLIT")) {
      std::fprintf(stderr, "names %.4f group %.4f\n",
                   std::chrono::duration<double>(t1 - t0).count(),
                   std::chrono::duration<double>(Clock::now() - t1).count());
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    games = g.count();
  }
  std::printf("%.4f %.4f %zu %zu\n", load, best, entries.size(), games);
  return 0;
}
