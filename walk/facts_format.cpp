// The facts the cache keeps, encoded and decoded (walk/facts_format.h).
#include "walk/facts_format.h"

#include "cache/cache.h"

namespace pelmora {
namespace {

/// The copier header an image's facts may say was cut (ident/pipeline.h, kCopierHeaderLength).
constexpr uint32_t kCopierHeader = 512;

// Flags of a plain image's facts.
constexpr uint8_t kAccepted = 1;
constexpr uint8_t kCut = 2;
constexpr uint8_t kCrcKnown = 4;
constexpr uint8_t kDigestsTaken = 8;
constexpr uint8_t kHasDigests = 16;
constexpr uint8_t kRegionByte = 32;  ///< the region byte follows the CRC
constexpr uint8_t kShortImage = 64;  ///< the image has no region byte
constexpr uint8_t kKnownFlags =
    kAccepted | kCut | kCrcKnown | kDigestsTaken | kHasDigests | kRegionByte | kShortImage;

}  // namespace

std::string encode_image_facts(const ImageFacts& facts) {
  cache::FactsWriter w;
  uint8_t flags = 0;
  if (facts.accepted) flags |= kAccepted;
  if (facts.cut != 0) flags |= kCut;
  if (facts.crc_known) flags |= kCrcKnown;
  if (facts.digests.taken) flags |= kDigestsTaken;
  if (facts.digests.has_digests) flags |= kHasDigests;
  if (facts.region == kNoRegionByte) flags |= kShortImage;
  if (facts.region >= 0 && facts.region < kNoRegionByte) flags |= kRegionByte;
  w.u8(flags);
  w.u64(static_cast<uint64_t>(facts.read_at));
  w.u32(facts.crc);
  if ((flags & kRegionByte) != 0) w.u8(static_cast<uint8_t>(facts.region));
  if (facts.digests.taken) {
    w.u32(facts.digests.crc);
    w.raw(facts.digests.sha1);
    w.raw(facts.digests.md5);
  }
  return w.bytes();
}

bool decode_image_facts(std::string_view bytes, ImageFacts& out) {
  cache::FactsReader r(bytes);
  const uint8_t flags = r.u8();
  out = ImageFacts{};
  out.accepted = (flags & kAccepted) != 0;
  out.cut = (flags & kCut) != 0 ? kCopierHeader : 0;
  out.crc_known = (flags & kCrcKnown) != 0;
  out.read_at = static_cast<int64_t>(r.u64());
  out.crc = r.u32();
  if ((flags & kRegionByte) != 0) out.region = r.u8();
  if ((flags & kShortImage) != 0) out.region = kNoRegionByte;
  if ((flags & kRegionByte) != 0 && (flags & kShortImage) != 0) return false;
  if ((flags & kHasDigests) != 0 && (flags & kDigestsTaken) == 0) return false;
  if ((flags & kDigestsTaken) != 0) {
    out.digests.taken = true;
    out.digests.has_digests = (flags & kHasDigests) != 0;
    out.digests.crc = r.u32();
    r.raw(out.digests.sha1);
    r.raw(out.digests.md5);
  }
  // A copier header is cut only from an image the check took.
  return r.done() && (flags & ~kKnownFlags) == 0 && (out.accepted || out.cut == 0) &&
         (out.accepted || out.crc_known || out.crc == 0);
}

// An archive's facts: u8 flags (1: the member taken was examined), u64 read time, u32 members,
// each a u16 name length (as recorded), u32 CRC, u32 size and its name (text); then, examined,
// the recorded CRC it was examined with and the image facts (text).
constexpr uint8_t kMemberExamined = 1;
/// The fewest bytes a member takes in an archive's facts.
constexpr size_t kMemberBytes = 2 + 4 + 4 + 4;

std::string encode_archive_facts(const ArchiveFacts& a) {
  cache::FactsWriter w;
  w.u8(a.examined ? kMemberExamined : 0);
  w.u64(static_cast<uint64_t>(a.read_at));
  w.u32(static_cast<uint32_t>(a.members.size()));
  for (const ZipMember& m : a.members) {
    w.u8(static_cast<uint8_t>(m.name_length));
    w.u8(static_cast<uint8_t>(m.name_length >> 8));
    w.u32(m.crc32);
    w.u32(m.uncompressed_size);
    w.text(m.name);
  }
  if (a.examined) {
    w.u32(a.examined_crc);
    w.text(encode_image_facts(a.member));
  }
  return w.bytes();
}

bool decode_archive_facts(std::string_view bytes, ArchiveFacts& out) {
  cache::FactsReader r(bytes);
  const uint8_t flags = r.u8();
  out = ArchiveFacts{};
  out.read_at = static_cast<int64_t>(r.u64());
  const uint32_t count = r.u32();
  // No more members than the bytes can hold.
  if (!r.ok() || count > bytes.size() / kMemberBytes) return false;
  out.members.resize(count);
  for (ZipMember& m : out.members) {
    const uint8_t low = r.u8();
    const uint8_t high = r.u8();
    m.name_length = static_cast<uint16_t>(low | high << 8);
    m.crc32 = r.u32();
    m.uncompressed_size = r.u32();
    m.name = std::string(r.text());
  }
  out.examined = (flags & kMemberExamined) != 0;
  if (out.examined) {
    out.examined_crc = r.u32();
    const std::string_view member = r.text();
    if (!r.ok() || !decode_image_facts(member, out.member)) return false;
  }
  return r.done() && (flags & ~kMemberExamined) == 0;
}

}  // namespace pelmora
