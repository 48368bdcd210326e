// Group configuration: the file "VexaInfo.cfg", group matching and the name audit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/types.h"
#include "core/options.h"

namespace pelmora {

/// The configuration file's name, in the configuration folder.
inline constexpr const char* kConfigFileName = "VexaInfo.cfg";

/// Reads "VexaInfo.cfg" from `config_dir` (which ends in a separator) into `config` (group
/// table, extension list, lookup mask). Does nothing when it has been read already; without the
/// file the defaults apply and "Cannot open %s Using Defaults" is printed on `out`, like the
/// notes on lines that are no rule.
void read_configuration(const std::string& config_dir, Configuration& config, std::FILE* out);

/// Reads configuration lines from an open stream into `config` (which must be reset first),
/// with the notes on lines that are no rule on `out`. A relative DAT= path is taken from
/// `config_dir` (the configuration file's folder, ending in a separator).
void read_configuration_lines(Configuration& config, std::FILE* in, std::FILE* out,
                              const std::string& config_dir = std::string());

/// The first group whose pattern fragments all occur in `name`, or -1.
int match_group(const Configuration& config, std::string_view name);

/// What the audit reads of one known image.
struct AuditEntry {
  uint32_t crc;           ///< its CRC-32
  std::string_view name;  ///< its canonical name
};

/// The audit run over the known images `entries`, on `out`: unbalanced names, long names, tag
/// echoes and the names no group matches (the configuration of `config_dir` is read again
/// first when it could not be read before); with audit5 the comma-separated dump of the name
/// table instead.
void audit_names(const std::vector<AuditEntry>& entries, const std::string& config_dir,
                 Configuration& config, const RunOptions& opts, std::FILE* out);

/// The audit5 dump line of one entry, line end included: 60 quoted, comma-separated fields
/// ("[SMS]", the CRC text, an empty field, the base name, the first listed and the first
/// unlisted parenthesised tag, then 54 bracket-flag slots). The "Unknown Flag" and
/// "Multiple flags of same type" lines the name gives are appended to `notes`, to be printed
/// before it. A "(" or "[" without its closing character runs to the end of the name.
std::string name_dump_line(std::string_view crc_text, std::string_view name, std::string& notes);

}  // namespace pelmora
