// The cache file's records: reading them into the index of those in force, and writing new ones
// (cache/cache.h, "Format notes").
#include "cache/cache.h"

#include <zlib.h>
#ifdef PELMORA_CACHE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <cstring>
#include <functional>
#include <utility>

namespace pelmora::cache {
namespace {

// The fixed part of a payload: kind, path length, five identity fields.
constexpr size_t kFixedPayload = 1 + 2 + 5 * 8;
// The length and check words ahead of each payload. The CRC covers neither of them, so a record's
// length has to be bounded on its own before it is used.
constexpr size_t kRecordHead = 8;

// Reads little-endian whatever the host's byte order: going from the last byte down leaves the
// first one lowest, so 34 12 gives 0x1234. It checks no bounds; the caller must know that `bytes`
// bytes are there.
uint64_t get(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}

uint32_t checksum(const char* data, size_t size) {
#ifdef PELMORA_CACHE_LIBDEFLATE
  // The same CRC-32 as zlib's, in about a third of its time (a second run checks every record).
  return libdeflate_crc32(0, data, size);
#else
  // zlib's crc32 takes 32-bit lengths; a payload is at most kMaxPayload.
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
#endif
}

}  // namespace

// Folds the upper half into the lower so that both count in the 32 bits a slot keeps. The value
// never reaches the file, so it may differ between builds.
uint32_t Index::hash_of(std::string_view path) {
  const uint64_t h = std::hash<std::string_view>{}(path);
  return static_cast<uint32_t>(h ^ h >> 32);
}

// Linear probing, comparing paths only where the stored hashes agree. The loop ends because grow()
// keeps at least half the slots empty; `slots_` must not be empty, or the mask would wrap.
size_t Index::slot_of(std::string_view path, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.at == 0 || (slot.hash == hash && records_[slot.at - 1].path == path)) return i;
  }
}

// Doubles from 64 until the slots are at least twice the records: 33 records need 66, so 64
// becomes 128. It never shrinks the table.
void Index::grow(size_t records) {
  size_t size = slots_.empty() ? 64 : slots_.size();
  while (size < records * 2) size *= 2;
  if (size == slots_.size()) return;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  // Each slot keeps its path's hash: no path is hashed again.
  const size_t mask = size - 1;
  for (const Slot& slot : old) {
    if (slot.at == 0) continue;
    // The paths already in the table are distinct, so the first free slot will do and no paths are
    // compared.
    size_t i = slot.hash & mask;
    while (slots_[i].at != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

bool Index::read(std::string_view bytes) {
  records_.clear();
  slots_.clear();
  dead_ = damaged_ = 0;
  sound_end_ = 0;
  if (bytes.substr(0, kMagic.size()) != kMagic) return false;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Room for the records a file of this size usually holds (about 90 bytes each), and slots
  // for them all.
  records_.reserve(bytes.size() / 96);
  grow(bytes.size() / 80);
  uint64_t pos = kMagic.size();
  sound_end_ = pos;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < kRecordHead) {
      ++damaged_;  // torn head
      break;
    }
    const uint32_t length = static_cast<uint32_t>(get(data + pos, 4));
    const uint32_t check = static_cast<uint32_t>(get(data + pos + 4, 4));
    // The head test above leaves at least 8 bytes, so the subtraction cannot wrap, and no sum with
    // an untrusted length is formed.
    if (length > kMaxPayload || length > bytes.size() - pos - kRecordHead) {
      ++damaged_;  // torn, or a length nothing can trust: the rest cannot be framed
      break;
    }
    const char* payload = bytes.data() + pos + kRecordHead;
    // Advancing before the check lets every `continue` below land on the next record. A damaged
    // record that is framed whole therefore still counts towards `sound_end_`.
    pos += kRecordHead + length;
    sound_end_ = pos;
    // A payload can pass its check and still be shorter than the 43 fixed bytes; rejecting it here
    // keeps the field reads below in bounds and the next subtraction from wrapping.
    if (checksum(payload, length) != check || length < kFixedPayload) {
      ++damaged_;
      ++dead_;
      continue;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(payload);
    const size_t path_length = static_cast<size_t>(get(p + 1, 2));
    if (path_length > length - kFixedPayload) {
      ++damaged_;
      ++dead_;
      continue;
    }
    Record r;
    r.kind = p[0];
    r.path = std::string_view(payload + 3, path_length);
    const uint8_t* id = p + 3 + path_length;
    r.identity.device = get(id, 8);
    r.identity.inode = get(id + 8, 8);
    r.identity.size = get(id + 16, 8);
    r.identity.mtime_ns = static_cast<int64_t>(get(id + 24, 8));
    r.identity.ctime_ns = static_cast<int64_t>(get(id + 32, 8));
    // With a 5-byte path the identity starts at 8 and the facts at 48; a payload of exactly 48
    // bytes has empty facts.
    const size_t facts_at = 3 + path_length + 40;
    r.facts = std::string_view(payload + facts_at, length - facts_at);
    // Must come before the slot is looked up: growing replaces `slots_` and would leave the
    // reference below dangling.
    grow(records_.size() + 1);
    const uint32_t hash = hash_of(r.path);
    Slot& slot = slots_[slot_of(r.path, hash)];
    if (slot.at != 0) {
      // Overwriting in place keeps the slot's number valid. The kind is not compared, so a path
      // has one record in force even if its kind changes.
      records_[slot.at - 1] = r;
      ++dead_;
    } else {
      records_.push_back(r);
      slot = Slot{static_cast<uint32_t>(records_.size()), hash};
    }
  }
  return true;
}

const Record* Index::find(std::string_view path, uint8_t kind, const FileIdentity& identity) const {
  const Record* r = find(path);
  if (r == nullptr || r->kind != kind || !(r->identity == identity)) return nullptr;
  return r;
}

const Record* Index::find(std::string_view path) const {
  // Before a successful read there are no slots to probe.
  if (slots_.empty()) return nullptr;
  const uint32_t at = slots_[slot_of(path, hash_of(path))].at;
  return at == 0 ? nullptr : &records_[at - 1];
}

std::vector<const Record*> Index::records() const {
  std::vector<const Record*> out;
  out.reserve(records_.size());
  // These pointers go into `records_`, so the next read() invalidates them.
  for (const Record& record : records_) out.push_back(&record);
  return out;
}

bool append_record(std::string& out, uint8_t kind, std::string_view path,
                   const FileIdentity& identity, std::string_view facts) {
  // The path length is stored in two bytes.
  if (path.size() > 0xffff) return false;
  const uint64_t length = kFixedPayload + path.size() + facts.size();
  if (length > kMaxPayload) return false;
  const size_t start = out.size();
  put(out, length, 4);
  put(out, 0, 4);  // the check, once the payload is there
  out.push_back(static_cast<char>(kind));
  put(out, path.size(), 2);
  out.append(path);
  put(out, identity.device, 8);
  put(out, identity.inode, 8);
  put(out, identity.size, 8);
  put(out, static_cast<uint64_t>(identity.mtime_ns), 8);
  put(out, static_cast<uint64_t>(identity.ctime_ns), 8);
  out.append(facts);
  // The payload is located by offset because the appends above may have moved the string's
  // storage.
  const uint32_t check = checksum(out.data() + start + kRecordHead, length);
  for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<char>(check >> (8 * i) & 0xff);
  return true;
}

void FactsWriter::u32(uint32_t v) {
  put(bytes_, v, 4);
}
void FactsWriter::u64(uint64_t v) {
  put(bytes_, v, 8);
}
void FactsWriter::text(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  bytes_.append(s);
}
void FactsWriter::raw(std::span<const uint8_t> bytes) {
  bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Only tests for room; the caller advances `pos_`. A failure is sticky, so even a later read of
// zero bytes fails.
bool FactsReader::take(size_t n) {
  if (!ok_ || n > facts_.size() - pos_) {
    ok_ = false;
    pos_ = facts_.size();
    return false;
  }
  return true;
}

uint8_t FactsReader::u8() {
  if (!take(1)) return 0;
  return static_cast<uint8_t>(facts_[pos_++]);
}

uint32_t FactsReader::u32() {
  if (!take(4)) return 0;
  const uint32_t v =
      static_cast<uint32_t>(get(reinterpret_cast<const uint8_t*>(facts_.data()) + pos_, 4));
  pos_ += 4;
  return v;
}

uint64_t FactsReader::u64() {
  if (!take(8)) return 0;
  const uint64_t v = get(reinterpret_cast<const uint8_t*>(facts_.data()) + pos_, 8);
  pos_ += 8;
  return v;
}

std::string_view FactsReader::text() {
  const uint32_t n = u32();
  // If the length itself could not be read, `n` is 0 but take() still fails, giving an empty view.
  if (!take(n)) return {};
  std::string_view s = facts_.substr(pos_, n);
  pos_ += n;
  return s;
}

void FactsReader::raw(std::span<uint8_t> out) {
  if (!take(out.size())) {
    // Clears the whole output, so a failed read leaves no stale bytes and no partial copy.
    std::memset(out.data(), 0, out.size());
    return;
  }
  std::memcpy(out.data(), facts_.data() + pos_, out.size());
  pos_ += out.size();
}

}  // namespace pelmora::cache
