// The cost of one CRC lookup in the known-image table as the table grows: synthetic tables of
// 672 to 300,000 entries with random CRCs, each asked 4,000,000 times (half hits, half misses),
// the mean time per lookup printed per size. A flat column is the goal: the lookups go through
// the table's index, never a walk of the entries.
//
//   bench_lookup [lookups]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ident/table.h"

namespace {

// splitmix64: the same numbers on every platform.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const size_t lookups = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4000000;
  std::printf("%10s  %12s  %s\n", "entries", "ns/lookup", "found");
  for (const size_t size : {672u, 10000u, 100000u, 300000u}) {
    Random random{size};
    pelmora::KnownTable table;
    std::vector<uint32_t> crcs;
    for (size_t i = 0; i < size; ++i) {
      pelmora::TableEntry e;
      e.crc = static_cast<uint32_t>(random.next());
      e.name = "Entry " + std::to_string(i);
      crcs.push_back(e.crc);
      table.add(std::move(e));
    }
    table.prepare();
    // The queries are made first, so that only the lookups are timed.
    std::vector<uint32_t> queries(lookups);
    for (size_t i = 0; i < lookups; ++i) {
      queries[i] = i % 2 == 0 ? crcs[random.next() % size] : static_cast<uint32_t>(random.next());
    }
    size_t found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const uint32_t crc : queries) found += pelmora::find_by_crc_value(table, 0, crc, 0) >= 0;
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%10zu  %12.1f  %zu\n", size, ns / static_cast<double>(lookups), found);
  }
  return 0;
}
