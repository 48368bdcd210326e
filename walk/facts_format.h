// The facts the cache keeps of a file, as the bytes of a record (walk/facts_cache.h): a plain
// image's findings and a ZIP archive's directory with its extracted member's findings. The
// decoders read outside input (a cache file anyone may have edited) with bounds checks, allocate
// no more than the bytes can back, and refuse any form the encoders do not write (fuzzed by
// tests/fuzz/cache_facts_fuzz.cpp). Needs nothing but cache/ and the types of ident/ and zip/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ident/types.h"
#include "zip/zip.h"

namespace pelmora {

/// What examine_image found in a plain file's bytes, as the cache keeps it.
struct ImageFacts {
  bool accepted = false;   ///< the image check took the bytes
  uint32_t cut = 0;        ///< 0, or 512 (a copier header)
  bool crc_known = false;  ///< `crc` holds the CRC (a refused file's is taken only for findings)
  uint32_t crc = 0;        ///< accepted: the image's CRC behind the cut; else the bytes' CRC
  ImageDigests digests;    ///< the digests of the image behind the cut, when taken
  int64_t read_at = 0;     ///< when the bytes were read (identity time), before the read began
  /// An accepted image's byte at 0x7FFF behind the cut (its region, for the scan listing), as
  /// a scan keeps it; kNoRegionByte for an image too short to have one; -1 when not known.
  int region = -1;
};

/// ImageFacts::region of an image too short to carry a region byte.
inline constexpr int kNoRegionByte = 256;

/// Encodes and decodes a record's facts.
std::string encode_image_facts(const ImageFacts& facts);
bool decode_image_facts(std::string_view bytes, ImageFacts& out);

/// What the cache keeps of a ZIP archive.
struct ArchiveFacts {
  int64_t read_at = 0;             ///< when it was read (identity time), before the read began
  std::vector<ZipMember> members;  ///< its directory: name, name length, CRC and size of each
  bool examined = false;           ///< the member taken was extracted and examined
  uint32_t examined_crc = 0;       ///< with this recorded CRC (0: none)
  ImageFacts member;               ///< what was found in it (its read time unused)
};

std::string encode_archive_facts(const ArchiveFacts& facts);
bool decode_archive_facts(std::string_view bytes, ArchiveFacts& out);

}  // namespace pelmora
