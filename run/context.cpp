// The run context's image buffer and log handling.
#include "run/context.h"

#include "run/output_files.h"

namespace pelmora {
void close_logs(RunContext& ctx) {
  for (LogFile* log : {&ctx.change_log, &ctx.scan_list, &ctx.zip_log}) close_log(ctx, *log);
}

RunContext::~RunContext() {
  for (LogFile* log : {&change_log, &scan_list, &zip_log}) {
    if (log->stream != nullptr) std::fclose(log->stream);
  }
}

}  // namespace pelmora
