// The scan listing: one line per accepted image in "SMSScan.txt", in the form of a known-image
// table entry, short or long (with length tag and region suffix) as the run's options say.
#include <cstdio>
#include <string>
#include <utility>

#include "core/names.h"
#include "core/output_files.h"
#include "hash/hash.h"
#include "ident/pipeline.h"
#include "ident/table.h"
#include "text/text.h"

namespace pelmora {
namespace {

constexpr const char* kShortLineFormat = "\"%08lx %s\",\n";
constexpr const char* kLongLineFormat = "\"%08lx %s (L-%07ld)%s\",\n";

/// Suffix of an image too short to carry a header.
constexpr const char* kNoRegion = "()";
/// Suffixes by the high nibble of the region byte; codes 8 to 15 are not assigned.
constexpr const char* kRegionSuffixes[16] = {"(Unk)", "(Unk)", "(Unk)", "(J)",   "(UE)",  "(J)",
                                             "(JUE)", "(UE)",  "(Unk)", "(Unk)", "(Unk)", "(Unk)",
                                             "(Unk)", "(Unk)", "(Unk)", "(Unk)"};

const char* region_suffix(const IdentifiedImage& image) {
  if (image.length <= kRegionByteOffset) return kNoRegion;
  // Without the bytes, the byte the cache kept of them.
  const int byte = image.bytes != nullptr ? image.bytes[kRegionByteOffset] : image.region;
  return byte >= 0 ? kRegionSuffixes[(byte & 0xff) >> 4] : kRegionSuffixes[0];
}

// For a dir2dat: the image's file and size, and the digests of its bytes. The CRC is taken
// from the bytes too, so that all three describe the same image even where an archive's
// recorded CRC was handed on.
void record_scanned(RunContext& ctx, const IdentifiedImage& image) {
  ScannedImage s;
  s.path = ctx.relative_dir + image.name;
  s.name = image.name;
  s.member = image.member;
  s.size = image.length;
  s.crc = image.crc;
  if (image.digests != nullptr) {
    // Taken where the bytes were examined (or kept in the cache from there).
    s.crc = image.digests->crc;
    s.has_digests = image.digests->has_digests;
    s.sha1 = image.digests->sha1;
    s.md5 = image.digests->md5;
  } else if (image.bytes != nullptr) {
    s.crc = image_crc32(image.bytes, image.length);
    s.has_digests =
        sha1_of(image.bytes, image.length, s.sha1) && md5_of(image.bytes, image.length, s.md5);
  }
  ctx.scanned.images.push_back(std::move(s));
}

}  // namespace

bool scanned_member(const RunContext& ctx, const std::string& name, const std::string& member,
                    const uint8_t* bytes, uint64_t length, ScannedImage& out) {
  if (!ctx.scanned.on) return false;
  ScannedImage s;
  s.path = ctx.relative_dir + name;
  s.name = name;
  s.member = member;
  s.size = length;
  s.crc = image_crc32(bytes, length);
  // A dir2dat of a scannew run holds the unknown images.
  if (ctx.opts.scannew &&
      find_by_crc_value(ctx.table, ctx.config.lookup_mask, s.crc, length) != -1) {
    return false;
  }
  s.has_digests = sha1_of(bytes, length, s.sha1) && md5_of(bytes, length, s.md5);
  out = std::move(s);
  return true;
}

void scan_record_member(RunContext& ctx, const std::string& name, const std::string& member,
                        const uint8_t* bytes, uint64_t length) {
  ScannedImage s;
  if (scanned_member(ctx, name, member, bytes, length, s)) {
    ctx.scanned.images.push_back(std::move(s));
  }
}

void scan_list_image(RunContext& ctx, const IdentifiedImage& image) {
  const RunOptions& o = ctx.opts;
  const bool known =
      find_by_crc_text(ctx.table, ctx.config.lookup_mask, image.crc_text, image.length) != -1;
  // A dir2dat of a scannew run holds the unknown images, deep or not.
  if (ctx.scanned.on && !(o.scannew && known)) record_scanned(ctx, image);
  if (o.scannew && !o.deep && known) return;

  // Opened at the first line of the run; a log that cannot be opened is said once.
  std::FILE* out = open_log(ctx, ctx.scan_list);
  if (out == nullptr) return;

  const std::string listing_name = text::printable(strip_extension(image.name));
  const unsigned long crc = image.crc;
  if (o.quiet || (!o.scannew && !o.deep && known)) {
    std::fprintf(out, kShortLineFormat, crc, listing_name.c_str());
    return;
  }
  const char* suffix = region_suffix(image);
  // A name that already tells its region keeps it once.
  if (listing_name.find(suffix) != std::string::npos) suffix = "";
  std::fprintf(out, kLongLineFormat, crc, listing_name.c_str(), static_cast<long>(image.length),
               suffix);
}

}  // namespace pelmora
