// The body of the three DAT fuzz targets (dat_logiqx, dat_softlist, dat_clrmamepro: one per
// reader, each with seeds of its kind). Each input is loaded by a DatLoader from memory and
// again through a stream read a few bytes at a time: both must give the same entries or the
// same error. For XML inputs that expat calls well-formed (and that use nothing the subset
// refuses by design), the readers' records must equal expat's. Besides the sanitizers'
// findings it checks the memory promise: while one input is loaded, the bytes allocated at
// any one time stay within a few times the input's size plus a small constant.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "dat/dat.h"
#include "tests/fixtures/counted_new.h"
#include "tests/fixtures/expat_dat.h"

namespace {

/// What the loader may allocate beyond kFactor times the input: the fixed tables (the name
/// and CRC lookups, an entry block of 4096 entries, the window of a stream) and the records.
constexpr size_t kAllowance = 2 * 1024 * 1024;
/// An input's bytes may stand in an entry up to four times over (name, game, description,
/// ROM name), once more in the parser's scratch buffers, and ISO-8859-1 doubles them.
constexpr size_t kFactor = 12;

struct Loaded {
  bool ok = false;
  pelmora::DatError err;
  std::vector<pelmora::DatEntry> entries;
  std::vector<pelmora::DatInfo> infos;
};

Loaded load(const uint8_t* data, size_t size, size_t read_size) {
  Loaded r;
  pelmora::DatLoader l;
  if (read_size == 0 || size == 0) {
    r.ok = l.add_bytes(data, size, "fuzz", r.err);
  } else {
    l.set_read_size(read_size);
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (f == nullptr) std::abort();
    r.ok = l.add(f, "fuzz", r.err);
    std::fclose(f);
  }
  r.infos = l.infos();
  r.entries = l.take_entries();
  return r;
}

void check(bool ok, const char* what, const std::string& detail = "") {
  if (ok) return;
  std::fprintf(stderr, "%s %s\n", what, detail.c_str());
  std::abort();
}

bool same(const Loaded& a, const Loaded& b) {
  if (a.ok != b.ok) return false;
  if (!a.ok)
    return a.err.offset == b.err.offset && a.err.line == b.err.line && a.err.what == b.err.what;
  if (a.entries.size() != b.entries.size() || a.infos.size() != b.infos.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const pelmora::DatEntry& x = a.entries[i];
    const pelmora::DatEntry& y = b.entries[i];
    if (x.name != y.name || x.game != y.game || x.description != y.description || x.rom != y.rom ||
        x.crc != y.crc || x.size != y.size || x.has_md5 != y.has_md5 || x.has_sha1 != y.has_sha1 ||
        x.md5 != y.md5 || x.sha1 != y.sha1) {
      return false;
    }
  }
  const pelmora::DatInfo& p = a.infos[0];
  const pelmora::DatInfo& q = b.infos[0];
  return p.format == q.format && p.name == q.name && p.description == q.description &&
         p.version == q.version && p.entries == q.entries && p.left_out == q.left_out &&
         p.skipped == q.skipped;
}

int fuzz_one(const uint8_t* data, size_t size) {
  pelmora::test::g_accounting = pelmora::test::Accounting{true, 0, 0};
  const Loaded whole = load(data, size, 0);
  const size_t peak = pelmora::test::g_accounting.peak;
  pelmora::test::g_accounting.on = false;
  if (peak > kFactor * size + kAllowance) {
    std::fprintf(stderr, "the loader allocated %zu bytes at once for an input of %zu bytes\n", peak,
                 size);
    std::abort();
  }
  // A read size from 1 to 64 bytes, picked by the input.
  size_t read_size = 1;
  for (size_t i = 0; i < size; i += 97) read_size = (read_size * 31 + data[i]) % 64;
  const Loaded streamed = load(data, size, read_size + 1);
  check(same(whole, streamed), "memory and stream reads differ; read size",
        std::to_string(read_size + 1) + (whole.ok ? "" : ": " + whole.err.what) +
            (streamed.ok ? "" : " / " + streamed.err.what));
  if (size > 0) {
    // The records against expat's (for XML; expat refuses ClrMamePro text).
    const pelmora::test::DatRead ours = pelmora::test::pelmora_read_dat(data, size);
    const pelmora::test::DatRead expat = pelmora::test::expat_read_dat(data, size);
    if (ours.ok && ours.format == pelmora::DatFormat::kClrMamePro) return 0;
    const std::string diff = pelmora::test::compare_reads(expat, ours);
    check(diff.empty(), "expat and the reader differ:", diff);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_one(data, size);
}
