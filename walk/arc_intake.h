// The 7z and RAR path of the archive intake (internal to walk/): the same rules as a ZIP's,
// through arc/ (libarchive) in one pass over the archive.
#pragma once

#include <cstdint>
#include <string>

#include "core/context.h"
#include "ident/pipeline.h"
#include "walk/archive_intake.h"

namespace pelmora {

/// Whether `name` ends in ".7z" or ".rar" (letter case aside): an archive read through arc/.
bool is_arc_archive(const std::string& name);

/// intake_archive for a 7z or RAR file, with its contract. The directory is planned by
/// plan_archive as a ZIP's is; these archives record no CRC the library hands out, so a member
/// is never known by a recorded CRC: the member taken is read (in the one pass that lists the
/// members, a solid archive decompressed once, in order) and identified by its bytes.
ArchiveTake intake_arc_archive(RunContext& ctx, const std::string& name);

/// identify_archive for a 7z or RAR file, with its contract: reports nothing.
ImageIdentity identify_arc_archive(RunContext& ctx, const std::string& name);

}  // namespace pelmora
