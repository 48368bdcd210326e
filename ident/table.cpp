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

void KnownTable::add(const TableEntry& entry) {
  std::vector<EntryRom> roms;
  roms.reserve(entry.roms.size());
  for (const TableRom& r : entry.roms) roms.push_back(EntryRom{r.name, r.size, r.crc});
  EntryFields f;
  f.name = entry.name;
  f.rom = entry.rom;
  f.game = entry.game;
  f.description = entry.description;
  f.cloneof = entry.cloneof;
  f.crc = entry.crc;
  f.size = entry.size;
  f.md5 = entry.has_md5 ? entry.md5.data() : nullptr;
  f.sha1 = entry.has_sha1 ? entry.sha1.data() : nullptr;
  f.roms = roms.data();
  f.rom_count = roms.size();
  entries_.add(f);
}

std::string_view KnownTable::description(size_t index) const {
  const std::string_view d = entries_.description(index);
  return d == entries_.game(index) ? std::string_view() : d;
}

void KnownTable::prepare() {
  const size_t count = entries_.size();
  present_.assign(count, 0);
  copies_.assign(count, 0);
  failed_.assign(count, 0);
  size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  slots_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t crc = entries_.crc(i);
    for (size_t s = slot_hash(crc) & mask;; s = (s + 1) & mask) {
      if (slots_[s] == 0) {
        slots_[s] = static_cast<uint32_t>(i + 1);
        break;
      }
      // An earlier entry with the same CRC (and, in a DAT table, the same size) keeps the
      // slot: lookups give the first.
      const size_t earlier = slots_[s] - 1;
      if (entries_.crc(earlier) == crc &&
          (!from_dats() || entries_.image_size(earlier) == entries_.image_size(i))) {
        break;
      }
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
    if (entries_.crc(index) == crc && (any_size || entries_.image_size(index) == size)) {
      return static_cast<int>(index);
    }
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

size_t KnownTable::bytes_held() const {
  return entries_.bytes_held() + present_.capacity() + copies_.capacity() + failed_.capacity() +
         slots_.capacity() * sizeof(slots_[0]);
}

void fill_builtin_table(KnownTable& table) {
  EntryTable entries;
  for (size_t i = 0; i < kBuiltinEntryCount; ++i) {
    const BuiltinEntry& b = kBuiltinEntries[i];
    EntryFields f;
    f.crc = b.crc;
    f.name = b.name();
    f.size = b.size;
    if (b.has_sha1) f.sha1 = b.sha1;
    entries.add(f);
  }
  table.set_entries(std::move(entries));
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
