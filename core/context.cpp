// The run context's image buffer and log handling.
#include "core/context.h"

#include <chrono>

#include "core/output_files.h"
#include "text/text.h"

namespace pelmora {
namespace {

constexpr int64_t kRedrawMs = 100;  // ten times a second at most

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::FILE* Console::out() const {
  if (progress_ != nullptr) progress_->erase();
  return out_;
}

std::FILE* Console::err() const {
  if (progress_ != nullptr) progress_->erase();
  return err_;
}

void ProgressLine::start(bool on) {
  on_ = on;
}

void ProgressLine::file(uint64_t bytes, const std::string& folder) {
  if (!on_) return;
  ++files_;
  bytes_ += bytes;
  const int64_t now = now_ms();
  if (now - last_draw_ms_ < kRedrawMs) return;
  last_draw_ms_ = now;
  // The line is cut to a width every terminal has, so it never wraps.
  std::string line = std::to_string(files_) + " files, " + std::to_string(bytes_ >> 20) + " MB, " +
                     text::printable(folder);
  if (line.size() > 78) line = line.substr(0, 75) + "...";
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressLine::erase() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
  // Drawn again with the next file only after a full interval, so that lines printed between
  // files are not chased by redraws.
  last_draw_ms_ = now_ms();
}

void ProgressLine::finish() {
  erase();
  on_ = false;
}

void close_logs(RunContext& ctx) {
  for (LogFile* log : {&ctx.change_log, &ctx.scan_list, &ctx.zip_log, &ctx.bad_log}) {
    close_log(ctx, *log);
  }
}

RunContext::~RunContext() {
  for (LogFile* log : {&change_log, &scan_list, &zip_log, &bad_log}) {
    if (log->stream != nullptr) std::fclose(log->stream);
  }
}

}  // namespace pelmora
