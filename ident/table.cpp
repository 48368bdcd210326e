// The known-image table's run-time values and its two lookups through a sorted index, retried
// once with the configured lookup mask.
#include "ident/table.h"

#include <algorithm>
#include <cstdio>

#include "data/known_images.h"

namespace pelmora {
namespace {

static_assert(kKnownImageTableSize == kKnownImageCount);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first eight characters of `text` as a hexadecimal number; reading stops at the first
// character that is not a hexadecimal digit.
uint32_t parse_crc_text(const char* text) {
  uint32_t value = 0;
  for (int i = 0; i < 8 && hex_value(text[i]) >= 0; ++i) {
    value = value << 4 | static_cast<uint32_t>(hex_value(text[i]));
  }
  return value;
}

// Whether the first eight characters of `text` are the CRC text of some value: eight lowercase
// hexadecimal digits, the form every entry's CRC text has. Only such a text can equal one.
bool is_crc_text(const char* text) {
  for (int i = 0; i < 8; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The first entry in table order whose CRC is `value`, or -1.
int look_up(const TableState& table, uint32_t value) {
  const auto it = std::lower_bound(table.by_crc.begin(), table.by_crc.end(),
                                   std::pair<uint32_t, int>{value, -1});
  return it != table.by_crc.end() && it->first == value ? it->second : -1;
}

}  // namespace

const char* entry_text(int index) {
  return kKnownImages[index];
}

const char* entry_name(int index) {
  return kKnownImages[index] + kNameOffset;
}

std::string_view entry_crc_text(int index) {
  return std::string_view(kKnownImages[index], 8);
}

void prepare_table(TableState& table) {
  table.by_crc.clear();
  table.by_crc.reserve(kKnownImageCount);
  for (int i = 0; i < kKnownImageCount; ++i) {
    table.present[i] = 0;
    table.copies[i] = 0;
    table.crc[i] = parse_crc_text(kKnownImages[i]);
    table.by_crc.emplace_back(table.crc[i], i);
  }
  std::sort(table.by_crc.begin(), table.by_crc.end());
}

int find_by_crc_text(const RunContext& ctx, const char* text) {
  if (text == nullptr) return -1;
  // A text that is no CRC text equals no entry's; the masked retry still reads what digits
  // it begins with.
  const int index = is_crc_text(text) ? look_up(ctx.table, parse_crc_text(text)) : -1;
  if (index >= 0 || ctx.config.lookup_mask == 0) return index;
  return look_up(ctx.table, parse_crc_text(text) ^ ctx.config.lookup_mask);
}

int find_by_crc_value(const RunContext& ctx, uint32_t value) {
  const int index = look_up(ctx.table, value);
  if (index >= 0 || ctx.config.lookup_mask == 0) return index;
  return look_up(ctx.table, value ^ ctx.config.lookup_mask);
}

void count_copy(TableState& table, int index) {
  if (table.present[index] < 255) ++table.present[index];
  if (table.copies[index] < 255) ++table.copies[index];
}

void mark_present(TableState& table, int index) {
  table.present[index] = 1;
}

void format_crc_text(uint32_t crc, char out[9]) {
  std::snprintf(out, 9, "%08lx", static_cast<unsigned long>(crc));
}

}  // namespace pelmora
