// The change log: one line per known image the engine handles, old and canonical name, on the
// console and appended to "SMSLog.txt".
#include <cstdio>
#include <string>

#include "rename/rename.h"
#include "run/names.h"
#include "run/output_files.h"

namespace pelmora {
namespace {

constexpr const char* kLogBase = "SMSLog";
constexpr const char* kLogMode = "a";
constexpr const char* kNewFirstLine = "N: \"%s\"  O: \"%s\"\n";
constexpr const char* kOldFirstLine = "O: \"%s\"  N: \"%s\"\n";

}  // namespace

void log_change(RunContext& ctx, const std::string& name, const char* new_name) {
  const RunOptions& o = ctx.opts;
  if (!o.changes) return;
  const std::string fresh = apply_separator_rule(o, new_name);
  const std::string old = strip_extension(name);
  if (o.changesnew && old == fresh) return;

  if (ctx.change_log == nullptr) ctx.change_log = open_output_file(ctx, kLogBase, kLogMode);
  const char* format = o.reversed_log ? kOldFirstLine : kNewFirstLine;
  const char* first = o.reversed_log ? old.c_str() : fresh.c_str();
  const char* second = o.reversed_log ? fresh.c_str() : old.c_str();
  if (!o.quiet) std::printf(format, first, second);
  if (ctx.change_log != nullptr) std::fprintf(ctx.change_log, format, first, second);
}

}  // namespace pelmora
