// Writes a synthetic Logiqx DAT for the loader benchmark: one ROM per game, names of the
// length and shape of No-Intro's ("Title Words - Subtitle (Region) (Languages) (Rev N)"),
// the ROM named after the game with an extension, size, CRC-32, MD5 and SHA-1 on every ROM.
// Seeded (splitmix64): the same seed and count give the same bytes.
//
//   bench_gen_dat OUT [--roms N] [--seed S]      (default 300000 ROMs, seed 1)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dat/dat.h"

namespace {

// The generator is written out here because the standard library's distributions may differ
// between implementations. Each call to next() moves the state on, so the order and number of
// draws decide the output: one draw added, dropped or moved changes everything written after it.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be 0, as it is the divisor.
  size_t pick(size_t n) { return static_cast<size_t>(next() % n); }
};

// The tables are indexed by a draw modulo their length, so adding, removing or reordering an entry
// changes the file a given seed produces.
const char* kWords[] = {
    "Super",   "Mega",     "Ultimate", "Adventure", "Legend",  "Quest",   "Dragon",   "Sonic",
    "Castle",  "Island",   "Warrior",  "Fantasy",   "Zone",    "Racing",  "Champion", "Soccer",
    "Tennis",  "Golf",     "Wonder",   "Boy",       "Master",  "Ninja",   "Shinobi",  "Space",
    "Harrier", "Galaxy",   "Force",    "Strike",    "Thunder", "Blade",   "Shadow",   "Dancer",
    "Phantom", "Star",     "Hero",     "Kingdom",   "Battle",  "Outrun",  "Rescue",   "Mission",
    "Mystic",  "Defender", "Cyber",    "Shooter",   "Pro",     "World",   "Cup",      "Grand",
    "Prix",    "Tower",    "Maze",     "Treasure",  "Hunter",  "Knight",  "Warlock",  "Magic",
    "Crystal", "Sword",    "Ghost",    "House",     "Street",  "Fighter", "Rally",    "Baseball"};
const char* kRegions[] = {"(USA)",   "(Europe)", "(Japan)",          "(USA, Europe)", "(Brazil)",
                          "(Korea)", "(World)",  "(Europe, Brazil)", "(Japan, USA)"};
const char* kLanguages[] = {"", " (En)", " (En,Fr,De)", " (En,Fr,De,Es,It)", " (Ja)", " (En,Ja)"};
// The repeated empty strings are weights: three of the ten entries add nothing, so about 30% of
// titles carry no flag. The other entries bring their own leading space, as in kLanguages.
const char* kFlags[] = {"",        "",         "",       " (Rev 1)",  " (Rev 2)",
                        " (Beta)", " (Proto)", " (Unl)", " (Sample)", " (v1.1)"};
const char* kExtensions[] = {".sms", ".gg", ".sg", ".sc"};
const uint64_t kSizes[] = {8192, 16384, 32768, 65536, 131072, 262144, 524288, 1048576};

std::string title(Rng& r) {
  std::string t;
  // pick(5) gives 0 to 4, hence three to seven words; the same word may come up twice.
  const size_t words = 3 + r.pick(5);
  for (size_t i = 0; i < words; ++i) {
    if (i > 0) t += ' ';
    t += kWords[r.pick(std::size(kWords))];
  }
  // Two titles in three get a subtitle, which takes three further draws.
  if (r.pick(3) != 0) {
    t += " - The ";
    t += kWords[r.pick(std::size(kWords))];
    t += ' ';
    t += kWords[r.pick(std::size(kWords))];
    t += " of ";
    t += kWords[r.pick(std::size(kWords))];
  }
  t += ' ';
  t += kRegions[r.pick(std::size(kRegions))];
  t += kLanguages[r.pick(std::size(kLanguages))];
  t += kFlags[r.pick(std::size(kFlags))];
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_gen_dat OUT [--roms N] [--seed S]\n");
    return 1;
  }
  uint64_t roms = 300000, seed = 1;
  // Options are read as name and value pairs after the output path, hence the step of two.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--roms") == 0) roms = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  Rng r{seed};
  pelmora::DatWriter w(f);
  w.begin(pelmora::DatHeaderOut{"Synthetic - Benchmark",
                                "Synthetic - Benchmark (" + std::to_string(roms) + " ROMs)", "",
                                "20260101-000000", "2026-01-01", "bench_gen_dat", ""});
  for (uint64_t i = 0; i < roms; ++i) {
    // Random titles can coincide; the running index keeps every game name distinct, for example
    // "... (USA) [0]" and "... (USA) [1]".
    const std::string name = title(r) + " [" + std::to_string(i) + "]";
    const std::string rom = name + kExtensions[r.pick(std::size(kExtensions))];
    std::array<uint8_t, 16> md5;
    std::array<uint8_t, 20> sha1;
    // The digests are random bytes, one draw each, not hashes of any data.
    for (uint8_t& b : md5) b = static_cast<uint8_t>(r.next());
    for (uint8_t& b : sha1) b = static_cast<uint8_t>(r.next());
    // A braced list is evaluated left to right, so the size is always drawn before the CRC. The
    // entry points at md5 and sha1, which must live until game() returns.
    const pelmora::DatRomOut out{rom, kSizes[r.pick(std::size(kSizes))],
                                 static_cast<uint32_t>(r.next()), &md5, &sha1};
    w.game(name, name, std::span<const pelmora::DatRomOut>(&out, 1));
  }
  // finish() has to come before fclose(), whose result counts too: buffered data may fail to reach
  // the disk only then.
  if (!w.finish() || std::fclose(f) != 0) {
    std::fprintf(stderr, "bench_gen_dat: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
