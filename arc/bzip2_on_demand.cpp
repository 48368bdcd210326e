// The three bzip2 functions libarchive's 7z reader calls (bzip2-compressed members), with the
// system's libbz2 loaded on their first call instead of at every start: linked as a shared
// library it was mapped, relocated and its code paged in by every run, 68 KiB of a list run's
// peak memory that only a 7z member compressed with bzip2 needs (bench/README.md, "The function
// order, and the list run's peak memory again"). Debian wants no embedded copy of bzip2, so the
// static library is no choice; the package depends on libbz2 by name (cmake/Packaging.cmake).
// Without the library a bzip2 member is unreadable (BZ_CONFIG_ERROR, which libarchive reports
// as a failed member), nothing else.
#include <bzlib.h>
#include <dlfcn.h>

namespace {

struct Bzip2 {
  decltype(&BZ2_bzDecompressInit) init = nullptr;
  decltype(&BZ2_bzDecompress) decompress = nullptr;
  decltype(&BZ2_bzDecompressEnd) end = nullptr;
};

// The library's functions, looked up once (C++ makes the first call's initialisation safe
// between threads); all null when it or any of them is missing. The library stays loaded.
const Bzip2& bzip2() {
  static const Bzip2 functions = [] {
    Bzip2 f;
    void* library = dlopen("libbz2.so.1.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return f;
    f.init = reinterpret_cast<decltype(f.init)>(dlsym(library, "BZ2_bzDecompressInit"));
    f.decompress = reinterpret_cast<decltype(f.decompress)>(dlsym(library, "BZ2_bzDecompress"));
    f.end = reinterpret_cast<decltype(f.end)>(dlsym(library, "BZ2_bzDecompressEnd"));
    if (f.init == nullptr || f.decompress == nullptr || f.end == nullptr) return Bzip2{};
    return f;
  }();
  return functions;
}

}  // namespace

extern "C" {

int BZ2_bzDecompressInit(bz_stream* strm, int verbosity, int small) {
  const Bzip2& f = bzip2();
  return f.init != nullptr ? f.init(strm, verbosity, small) : BZ_CONFIG_ERROR;
}

int BZ2_bzDecompress(bz_stream* strm) {
  const Bzip2& f = bzip2();
  return f.decompress != nullptr ? f.decompress(strm) : BZ_CONFIG_ERROR;
}

int BZ2_bzDecompressEnd(bz_stream* strm) {
  const Bzip2& f = bzip2();
  return f.end != nullptr ? f.end(strm) : BZ_CONFIG_ERROR;
}

}  // extern "C"
