// The known-image table: the built-in entries, the lookups by CRC (with the configured lookup
// mask) and the CRC's text form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ident/types.h"

namespace pelmora {

/// Adds the built-in entries (names, CRCs, and the sizes and SHA-1s known for them) to `table`
/// and prepares it.
void fill_builtin_table(KnownTable& table);

/// Makes `table` (empty) of the DAT files `paths`, read in that order (see dat/dat.h: entries,
/// left-out copies, safe and unique names), and prepares it. Returns false, the table left
/// empty, when a file cannot be read or is no DAT it can take: `error` then says which file,
/// and for a malformed one the line and what is wrong ("sms.dat:12: ...").
bool fill_dat_table(KnownTable& table, const std::vector<std::string>& paths, std::string& error);

/// Finds the entry whose CRC text equals the first eight characters of `crc_text` (case
/// significant: eight lowercase hexadecimal digits), retried once with the value of the digits
/// `crc_text` begins with (text::parse_crc) XOR `mask` (0 = no retry). In a table made of DATs the
/// entry's size must also be `size` (the image's length, behind a copier header; 0 when it is not
/// known). Returns the index, or -1 for an absent text or an unknown CRC.
int find_by_crc_text(const KnownTable& table, uint32_t mask, const char* crc_text, uint64_t size);

/// Finds the first entry with CRC `crc` (and, in a table made of DATs, size `size`), retried
/// once with `crc` XOR `mask` (0 = no retry). Returns the index or -1.
int find_by_crc_value(const KnownTable& table, uint32_t mask, uint32_t crc, uint64_t size);

/// Writes `crc` as eight lowercase hexadecimal digits and a NUL into `out`.
void format_crc_text(uint32_t crc, char out[9]);

}  // namespace pelmora
