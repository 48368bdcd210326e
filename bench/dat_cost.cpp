// One load of a DAT by the DAT loader, refused or not, for the hostile-input benchmark
// (bench/run-hostile-dat-bench.sh):
//
//   bench_dat_cost FILE
//
// Prints "SECONDS ENTRIES OUTCOME": the time of the load (the file open and read included, the
// process start and end not), the entries it made, and "read" or "refused@OFFSET:" with the
// loader's message. Exit status 0 either way; 1 when the file cannot be opened.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "dat/dat.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_dat_cost FILE\n");
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  pelmora::DatLoader loader;
  pelmora::DatError err;
  const bool ok = loader.add(f, argv[1], err);
  std::fclose(f);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (ok) {
    std::printf("%.4f %llu read\n", secs, static_cast<unsigned long long>(loader.size()));
  } else {
    std::printf("%.4f 0 refused@%llu: %s\n", secs, static_cast<unsigned long long>(err.offset),
                err.what.c_str());
  }
  std::fflush(stdout);
  std::_Exit(0);  // the entries are not freed one by one: the benchmark measures the load
}
