// Collection walk: the directory walker and the file intake.
#pragma once

#include <cstdint>
#include <string>

#include "run/context.h"

namespace pelmora {

/// Walks the current directory (and its sub-directories when the run asks for it), handing
/// each file to intake_file. The current directory is the same on return as on entry.
void walk_directory(RunContext& ctx);

/// Decides whether the file `name` (a bare name in the current directory, `length` bytes)
/// becomes a candidate image: a ".zip" is looked into and at most one member is handed on,
/// any other file only when its name matches the extension list. Always returns 1.
int intake_file(RunContext& ctx, const std::string& name, uint32_t length);

}  // namespace pelmora
