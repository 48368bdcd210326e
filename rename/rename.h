// Renaming and moving: the rename and move engine, group directories and the change log.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/context.h"

namespace pelmora {

/// Gives the file `name` (a bare name in the current directory) the canonical name of the
/// image with CRC text `crc_text`, as the run's mode says, and counts a copy of it (not in the
/// second pass). Every move is a no-replace move: a move that fails leaves the file where it
/// was. Returns 1 for a known image, 0 for an unknown one (nothing moved, logged or counted)
/// or when "SMSRen" or "SMSDupes" could not be created (the file stays, uncounted). Under the
/// gather option every file is moved to the gather directory and nothing is counted; the
/// result then only tells whether the image is known.
int rename_image(RunContext& ctx, const char* crc_text, const std::string& name, bool from_archive);

/// The second pass of an in-place run: rename_image for a file the first pass parked (not
/// counted again; its record among the findings follows it to its name).
int rename_parked(RunContext& ctx, const ParkedFile& parked);

/// The hand-off of rename-type runs: rename_image for an identified image, which the run's
/// findings record (when kept) where it lies after the move, or as unknown.
void rename_handoff(RunContext& ctx, const IdentifiedImage& image);

/// The end of a --1g1r walk: each image held because its game's preferred image had not been met
/// yet goes, in the order met, to its canonical name when its entry is the game's best present
/// one (by the game's order, present as the reports count it: this run's images and what the
/// database records; a second copy then to "SMSDupes"), and into "SMSOther" otherwise
/// (rename/rename.cpp, OneGameStep). Moves only what the run would move.
void place_held_images(RunContext& ctx);

/// Replaces `path` by the next temporary candidate: its last character counted up as a digit
/// (a non-digit becomes "0"), carrying into the one before it (a non-digit counting as 0).
/// Returns false, `path` unchanged, after printing "Out of temp filenames!" on `out` when the
/// last two characters are both "9" (or the path is shorter than two characters).
bool next_temporary_name(std::string& path, std::FILE* out);

/// next_temporary_name without the message: false, `path` unchanged, past the last name.
bool following_temporary_name(std::string& path);

/// The file name (without extension) that the engine gives an image of table name `name`:
/// with force63 a name over 60 characters loses its blanks and, if still too long, becomes its
/// first 21 characters, "..." and its last 36; then the separator rule applies.
std::string target_name(const RunOptions& opts, std::string_view name);

/// The separator rule of sepX and nosep: with nosep every blank removed, with sepX every
/// blank replaced by X; `name` unchanged when neither was given.
std::string apply_separator_rule(const RunOptions& opts, std::string_view name);

/// Creates "SMSRen" and every configured group directory below it, level by level, each
/// distinct directory once, with the "Creating" display. Returns 1 when all exist afterwards,
/// 0 at the first that cannot be made ("Error creating dir" on standard error; the ones made
/// before it remain).
int create_group_directories(RunContext& ctx);

/// Writes the change-log line for the file `name` given the canonical name `new_name`, when
/// the run asks for a change log: on the console (unless quiet) and appended to "SMSLog.txt",
/// which is opened at the first line. A log file that cannot be opened costs only the file
/// copy of the line; the next call tries again.
void log_change(RunContext& ctx, const std::string& name, const std::string& new_name);

}  // namespace pelmora
