// Renaming and moving: the rename and move engine, group directories and the change log.
#pragma once

#include <string>

#include "run/context.h"

namespace pelmora {

/// Gives the file `name` (a bare name in the current directory) the canonical name of the
/// image with CRC text `crc_text`, as the run's mode says, and counts a copy of it. Never
/// replaces an existing file. Returns 1 for a known image, 0 for an unknown one or when a
/// directory the engine needs could not be created.
int rename_image(RunContext& ctx, const char* crc_text, const std::string& name,
                 bool data_in_buffer);

/// The hand-off of rename-type runs: rename_image for an identified image.
void rename_handoff(RunContext& ctx, const IdentifiedImage& image);

/// Replaces `path` by the next temporary candidate: its last character counted up as a digit
/// (a non-digit becomes "0"), carrying into the one before it. Returns false after printing
/// "Out of temp filenames!" when the last two characters are both "9".
bool next_temporary_name(std::string& path);

/// Creates "SMSRen" and every configured group directory below it, each once, with the
/// "Creating" display. Returns 1 when all exist afterwards, 0 at the first that cannot be made.
int create_group_directories(RunContext& ctx);

/// Writes the change-log line for the file `name` given the canonical name `new_name`, when
/// the run asks for a change log.
void log_change(RunContext& ctx, const std::string& name, const char* new_name);

}  // namespace pelmora
