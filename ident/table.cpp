// The known-image table: entries in table order, their marks, and the CRC index (open
// addressing over the CRC's bits, at most half full, so a lookup probes a slot or two).
#include "ident/table.h"

#include <cstdio>
#include <cstring>

#include "data/builtin_table.h"
#include "text/text.h"

namespace pelmora {
namespace {

// Whether the first eight characters of `text` are the CRC text of some value: eight lowercase
// hexadecimal digits, the form every entry's CRC text has. Only such a text can equal one.
bool is_crc_text(const char* text) {
  for (int i = 0; i < 8; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Spreads a CRC's bits over the slots (CRCs of real data are spread already; this guards
// against tables made of neighbouring values).
uint32_t slot_hash(uint32_t crc) {
  crc ^= crc >> 16;
  crc *= 0x45d9f3bu;
  crc ^= crc >> 16;
  return crc;
}

}  // namespace

void KnownTable::add(TableEntry entry) {
  entries_.push_back(std::move(entry));
}

void KnownTable::prepare() {
  present_.assign(entries_.size(), 0);
  copies_.assign(entries_.size(), 0);
  failed_.assign(entries_.size(), 0);
  size_t slots = 16;
  while (slots < 2 * entries_.size()) slots *= 2;
  slots_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const uint32_t crc = entries_[i].crc;
    for (size_t s = slot_hash(crc) & mask;; s = (s + 1) & mask) {
      if (slots_[s] == 0) {
        slots_[s] = static_cast<uint32_t>(i + 1);
        break;
      }
      // An earlier entry with the same CRC (and, in a DAT table, the same size) keeps the
      // slot: lookups give the first.
      const TableEntry& earlier = entries_[slots_[s] - 1];
      if (earlier.crc == crc && (!from_dats() || earlier.size == entries_[i].size)) break;
    }
  }
}

int KnownTable::find(uint32_t crc, uint64_t size) const {
  if (slots_.empty()) return -1;
  const size_t mask = slots_.size() - 1;
  const bool any_size = !from_dats() || size == 0;
  // The entries of one CRC lie in table order along the probe sequence; the first that has
  // the size is the first in table order.
  for (size_t s = slot_hash(crc) & mask; slots_[s] != 0; s = (s + 1) & mask) {
    const uint32_t index = slots_[s] - 1;
    const TableEntry& entry = entries_[index];
    if (entry.crc == crc && (any_size || entry.size == size)) return static_cast<int>(index);
  }
  return -1;
}

size_t KnownTable::source_of(size_t index) const {
  uint64_t end = 0;
  for (size_t s = 0; s < sources_.size(); ++s) {
    end += sources_[s].images;
    if (index < end) return s;
  }
  return sources_.empty() ? 0 : sources_.size() - 1;
}

void KnownTable::count_copy(size_t index) {
  if (present_[index] < 255) ++present_[index];
  if (copies_[index] < 255) ++copies_[index];
}

void KnownTable::clear_failed_marks() {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (failed_[i] != 0 && copies_[i] == 0) present_[i] = 0;
  }
}

void fill_builtin_table(KnownTable& table) {
  table.reserve(kBuiltinEntryCount);
  for (size_t i = 0; i < kBuiltinEntryCount; ++i) {
    const BuiltinEntry& b = kBuiltinEntries[i];
    TableEntry e;
    e.crc = b.crc;
    e.name = b.name();
    e.size = b.size;
    if (b.has_sha1) {
      e.has_sha1 = true;
      std::memcpy(e.sha1.data(), b.sha1, e.sha1.size());
    }
    table.add(std::move(e));
  }
  table.prepare();
}

int find_by_crc_text(const KnownTable& table, uint32_t mask, const char* crc_text, uint64_t size) {
  if (crc_text == nullptr) return -1;
  // A text that is no CRC text equals no entry's; the masked retry still reads what digits
  // it begins with.
  uint32_t crc = 0;
  text::parse_crc(crc_text, crc);
  const int index = is_crc_text(crc_text) ? table.find(crc, size) : -1;
  if (index >= 0 || mask == 0) return index;
  return table.find(crc ^ mask, size);
}

int find_by_crc_value(const KnownTable& table, uint32_t mask, uint32_t crc, uint64_t size) {
  const int index = table.find(crc, size);
  if (index >= 0 || mask == 0) return index;
  return table.find(crc ^ mask, size);
}

void format_crc_text(uint32_t crc, char out[9]) {
  std::snprintf(out, 9, "%08lx", static_cast<unsigned long>(crc));
}

}  // namespace pelmora
