// The known-image table: the compiled-in entries, their run-time values and the two lookups.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/context.h"

namespace pelmora {

/// Offset of the canonical name inside an entry's text ("887d9f6b Ace of Aces (UE) [!]").
inline constexpr int kNameOffset = 9;

/// The whole text of entry `index` (0 to 671): CRC text, a blank, the name.
const char* entry_text(int index);
/// The canonical name of entry `index`.
const char* entry_name(int index);
/// The CRC text of entry `index`: its first eight characters.
std::string_view entry_crc_text(int index);

/// Clears every present mark and copy count and parses each entry's CRC value.
void prepare_table(TableState& table);

/// Finds the entry whose CRC text equals the first eight characters of `text` (case
/// significant), retried once with the configured lookup mask. Returns the index, or -1 for an
/// absent text or an unknown CRC.
int find_by_crc_text(const RunContext& ctx, const char* text);

/// Finds the entry with CRC `value`, retried once with `value` XOR the lookup mask. Returns the
/// index or -1. Needs a prepared table.
int find_by_crc_value(const RunContext& ctx, uint32_t value);

/// One more copy of entry `index` met in this run: present mark and copy count grow by one,
/// each holding at 255.
void count_copy(TableState& table, int index);

/// Entry `index` was recorded by an earlier run: present mark becomes 1.
void mark_present(TableState& table, int index);

/// Writes `crc` as eight lowercase hexadecimal digits and a NUL into `out`.
void format_crc_text(uint32_t crc, char out[9]);

}  // namespace pelmora
