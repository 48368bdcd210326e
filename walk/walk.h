// Collection walk: the directory walker and the file intake.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "ident/pipeline.h"

namespace pelmora {

/// Walks the current directory (and its sub-directories when the run asks for it), handing
/// each file to intake_file. A further name of a file met already (a hard link) is passed
/// over, and so are the run's own files in the start folder (is_own_file).
///
/// A symbolic link to a file is never a copy of its own. When its target lies where the walk
/// takes it in (below the start folder, in a folder the walk enters, under a candidate's name)
/// the link is passed by: the target counts where the walk meets it. Any other target is taken
/// in once, through the first link met to it. In a run that moves files a link is never moved
/// (moved, it could dangle): `"<path>" is a symbolic link; left in place` is said on standard
/// error for each, and a target taken through one is identified and counted where the link
/// lies. A dangling link is passed by in such a run (its target, if this run moved it, was met
/// already); other runs take it in as any file, and it cannot be read. The current directory is the
/// same on return as on entry, unless the way back from a sub-directory was lost (a directory
/// renamed, moved or made unsearchable meanwhile): that is said on standard error, the rest of the
/// tree is not walked, and the caller must make a known directory current again.
void walk_directory(RunContext& ctx);

/// Whether the file `name` of the start folder is one of the run's own files `own`: one of
/// `own.names`, or a temporary "<replaced>.<process id>.tmp" of one of `own.replaced` (any
/// process's: a killed run's, or a run's writing its reports at the same time). Letter case
/// counts where the system's names are case-sensitive.
bool is_own_file(const OwnFiles& own, std::string_view name);

/// What a reader ahead of the walk did for one file (walk/read_ahead.h).
struct FileAhead;
/// What the intake makes of a file by its name and length (walk/decisions.h).
enum class CandidateKind;

/// Decides whether the file `name` (a bare name in the current directory, `length` bytes)
/// becomes a candidate image: a ".zip" is looked into and at most one member is handed on,
/// any other file only when its name matches the extension list. `ahead` (may be null) is
/// what a reader ahead of the walk did for the file: its work is taken instead of being done
/// again, and the outcome is the same. `listed` (may be null) is the file's identity as the
/// listing gave it: a plain image whose identity is that of facts in the run's cache
/// (RunContext::facts_cache) is not read, and what is read is kept there. `kind` (may be null)
/// is candidate_kind of `name` and `length`, where the walk has it already.
void intake_file(RunContext& ctx, const std::string& name, uint32_t length,
                 FileAhead* ahead = nullptr, const platform::FileIdentity* listed = nullptr,
                 const CandidateKind* kind = nullptr);

/// Identifies the file `name` (a name in the current directory, or a path from it; `length`
/// bytes) as intake_file would, without reporting anything or handing it on: an archive by
/// the member it takes (identify_archive), another candidate by identify_image. What holds no
/// image (no candidate, an archive refused or giving no member) is kNotImage.
ImageIdentity identify_file(RunContext& ctx, const std::string& name, uint32_t length);

}  // namespace pelmora
