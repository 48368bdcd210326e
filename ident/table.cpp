// The known-image table's run-time values and its two lookups: a linear walk in table order,
// retried once with the configured lookup mask.
#include "ident/table.h"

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

// Compares an entry's CRC text with the first eight characters of `text`, case significant.
bool crc_text_equal(const char* entry, const char* text) {
  for (int i = 0; i < 8; ++i) {
    if (entry[i] != text[i]) return false;
    if (text[i] == '\0') return false;
  }
  return true;
}

int walk_by_text(const char* text) {
  for (int i = 0; i < kKnownImageCount; ++i) {
    if (crc_text_equal(kKnownImages[i], text)) return i;
  }
  return -1;
}

int walk_by_value(const TableState& table, uint32_t value) {
  for (int i = 0; i < kKnownImageCount; ++i) {
    if (table.crc[i] == value) return i;
  }
  return -1;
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
  for (int i = 0; i < kKnownImageCount; ++i) {
    table.present[i] = 0;
    table.copies[i] = 0;
    table.crc[i] = parse_crc_text(kKnownImages[i]);
  }
}

int find_by_crc_text(const RunContext& ctx, const char* text) {
  if (text == nullptr) return -1;
  const int index = walk_by_text(text);
  if (index >= 0 || ctx.config.lookup_mask == 0) return index;
  char masked[9];
  format_crc_text(parse_crc_text(text) ^ ctx.config.lookup_mask, masked);
  return walk_by_text(masked);
}

int find_by_crc_value(const RunContext& ctx, uint32_t value) {
  const int index = walk_by_value(ctx.table, value);
  if (index >= 0 || ctx.config.lookup_mask == 0) return index;
  return walk_by_value(ctx.table, value ^ ctx.config.lookup_mask);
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
