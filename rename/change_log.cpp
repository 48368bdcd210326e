// The change log: one line per known image the engine handles, old and canonical name, on the
// console and appended to "SMSLog.txt". The file's line is flushed before the file is moved, so
// the log is never behind the moves, whatever ends the run.
#include <cstdio>
#include <string>

#include "core/names.h"
#include "core/output_files.h"
#include "rename/rename.h"
#include "text/text.h"

namespace pelmora {
namespace {

constexpr const char* kNewFirstLine = "N: \"%s\"  O: \"%s\"\n";
constexpr const char* kOldFirstLine = "O: \"%s\"  N: \"%s\"\n";
constexpr const char* kMovesStopped =
    "The change log cannot be written: no further file is moved\n";

// The log could not take the line: from now on nothing is moved, so that no move goes
// unrecorded.
void stop_moves(RunContext& ctx) {
  if (ctx.rename.moves_stopped) return;
  ctx.rename.moves_stopped = true;
  std::fputs(kMovesStopped, ctx.console.err());
}

}  // namespace

void log_change(RunContext& ctx, const std::string& name, const std::string& new_name) {
  const RunOptions& o = ctx.opts;
  if (!o.changes) return;
  const std::string fresh = apply_separator_rule(o, new_name);
  const std::string old = strip_extension(name);
  if (o.changesnew && old == fresh) return;

  const char* format = o.reversed_log ? kOldFirstLine : kNewFirstLine;
  // A name's control characters would forge lines of their own: they are shown escaped.
  const std::string first = text::printable(o.reversed_log ? old : fresh);
  const std::string second = text::printable(o.reversed_log ? fresh : old);
  std::FILE* log = open_log(ctx, ctx.change_log);
  if (o.dry_run) {
    // A preview shows the line and writes no file.
  } else if (log == nullptr || std::fprintf(log, format, first.c_str(), second.c_str()) < 0 ||
             std::fflush(log) != 0) {
    if (log != nullptr && !ctx.rename.moves_stopped) report_unwritable(ctx, ctx.change_log.path, 0);
    if (ctx.rules.moves_files) stop_moves(ctx);
  }
  if (!o.quiet) std::fprintf(ctx.console.out(), format, first.c_str(), second.c_str());
}

}  // namespace pelmora
