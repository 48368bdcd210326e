// One load of a DAT, for the loader benchmark (bench/run-dat-bench.sh):
//
//   bench_dat_load loader FILE   the DAT loader as the program uses it: DatLoader::add on the
//                                open file, then take_table() (the flat table it keeps)
//   bench_dat_load expat FILE    expat merely parsing the same file (no handlers), fed in
//                                reads of 1 MiB as the loader reads it
//
// Prints "SECONDS ENTRIES NAMES_KIB TEXTS_KIB HELD_KIB HEAP_PEAK_KIB": the time of the load
// (the file open and read included, the process start and end not), the entries made, the
// bytes of their names (each entry's own name), the bytes of every text the table keeps (names,
// ROM names, games, descriptions, parents, each shared text once), what the table holds on the
// heap once loaded (EntryTable::bytes_held), and the most the program held on its heap through
// operator new at any one time (malloc_usable_size of each block).
#include <expat.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dat/dat.h"

namespace {

size_t g_live = 0;
size_t g_peak = 0;

void* counted(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
  return p;
}
void release(void* p) {
  if (p == nullptr) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) {
  return counted(n);
}
void* operator new[](size_t n) {
  return counted(n);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, size_t) noexcept {
  release(p);
}
void operator delete[](void* p, size_t) noexcept {
  release(p);
}

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "loader") != 0 && std::strcmp(argv[1], "expat") != 0)) {
    std::fprintf(stderr, "usage: bench_dat_load loader|expat FILE\n");
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::FILE* f = std::fopen(argv[2], "rb");
  if (f == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  size_t entries = 0, names = 0, texts = 0, held = 0;
  const auto seconds = [&t0] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  double secs = 0;
  if (argv[1][0] == 'l') {
    pelmora::DatLoader loader;
    pelmora::DatError err;
    if (!loader.add(f, argv[2], err)) {
      std::fprintf(stderr, "%s:%llu: %s\n", argv[2], static_cast<unsigned long long>(err.line),
                   err.what.c_str());
      return 1;
    }
    const pelmora::EntryTable table = loader.take_table();
    secs = seconds();
    entries = table.size();
    for (size_t i = 0; i < entries; ++i) names += table.name(i).size();
    texts = table.text_bytes();
    held = table.bytes_held();
  } else {
    XML_Parser p = XML_ParserCreate(nullptr);
    for (;;) {
      void* buf = XML_GetBuffer(p, 1 << 20);
      const size_t n = std::fread(buf, 1, 1 << 20, f);
      if (XML_ParseBuffer(p, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[2], XML_ErrorString(XML_GetErrorCode(p)));
        return 1;
      }
      if (n == 0) break;
    }
    XML_ParserFree(p);
    secs = seconds();
  }
  std::fclose(f);
  std::printf("%.4f %zu %zu %zu %zu %zu\n", secs, entries, names / 1024, texts / 1024, held / 1024,
              g_peak / 1024);
  std::fflush(stdout);
  std::_Exit(0);  // the benchmark measures the load, not the table's release
}
