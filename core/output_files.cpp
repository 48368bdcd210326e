// Where every output file lies and how it is written: appended logs opened safely, whole
// reports through a temporary file renamed over the old one.
#include "core/output_files.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "text/text.h"

namespace pelmora {
namespace {

constexpr const char* kUsingDefault = "Using default log: %s\n";
constexpr const char* kCannotWrite = "Cannot write %s\n";
constexpr const char* kCannotWriteWhy = "Cannot write %s: %s\n";

// The last-resort place of a text file, or an empty text when there is none.
std::string fallback_path(const std::string& file_name) {
  const std::string dir = platform::fallback_directory();
  return dir.empty() ? std::string() : dir + file_name;
}

// A name that is no regular file (a planted link or pipe) is refused where it stands: the
// file is not quietly written elsewhere instead.
bool worth_falling_back(int error) {
  return error != platform::kNotRegularFile;
}

// The folder part of `path` ("." for a bare name) and its last part.
void split_path(const std::string& path, std::string& folder, std::string& name) {
  const size_t cut = path.find_last_of(std::string("/") + platform::kSeparator);
  if (cut == std::string::npos) {
    const bool drive = path.size() > 1 && path[1] == ':';  // "C:name" lies in C:'s folder
    folder = drive ? path.substr(0, 2) : std::string(".");
    name = drive ? path.substr(2) : path;
    return;
  }
  folder = cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
  if (folder.size() == 2 && folder[1] == ':') folder += platform::kSeparator;
  name = path.substr(cut + 1);
}

bool same_name(const std::string& a, const std::string& b) {
#ifdef _WIN32
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
#else
  return a == b;
#endif
}

// Whether the paths `a` and `b` name one file: one that exists under both (links followed), or
// one not made yet that both would make.
bool same_place(const std::string& a, const std::string& b) {
  if (platform::same_file(a, b)) return true;
  if (platform::same_file(a, a) || platform::same_file(b, b)) return false;
  std::string folder_a, name_a, folder_b, name_b;
  split_path(a, folder_a, name_a);
  split_path(b, folder_b, name_b);
  return !name_a.empty() && same_name(name_a, name_b) && platform::same_file(folder_a, folder_b);
}

}  // namespace

std::string files_in_two_roles(const RunOptions& opts,
                               const std::vector<std::string>& config_dats) {
  struct Role {
    std::string path;
    std::string shown;  // the file as the user gave it
    std::string role;
    bool output;
  };
  std::string start;
  platform::current_directory(start);
  std::vector<Role> roles;
  const std::pair<const std::string*, const char*> outputs[] = {
      {&opts.html_file, "--html"},
      {&opts.csv_file, "--csv"},
      {&opts.fixdat_file, "--fixdat"},
      {&opts.dir2dat_file, "--dir2dat"},
      {&opts.export_dat_file, "--export-dat"}};
  for (const auto& [file, option] : outputs) {
    if (!file->empty()) roles.push_back({command_line_path(start, *file), *file, option, true});
  }
  if (roles.empty()) return std::string();
  for (const std::string& dat : opts.dat_files) roles.push_back({dat, dat, "--dat", false});
  for (const std::string& dat : config_dats) {
    roles.push_back({dat, dat, "a DAT= line of the configuration", false});
  }
  for (size_t i = 0; i < roles.size(); ++i) {
    if (!roles[i].output) continue;
    for (size_t j = 0; j < roles.size(); ++j) {
      if (j == i || (roles[j].output && j < i)) continue;
      if (same_place(roles[i].path, roles[j].path)) {
        return text::printable(roles[i].shown) + " is both " + roles[i].role + " and " +
               roles[j].role +
               (roles[j].shown == roles[i].shown ? std::string()
                                                 : " (" + text::printable(roles[j].shown) + ")");
      }
    }
  }
  return std::string();
}

std::string named_file_of_the_run(const RunOptions& opts, const std::vector<OwnFile>& own) {
  std::string start;
  platform::current_directory(start);
  const std::pair<const std::string*, const char*> outputs[] = {
      {&opts.html_file, "--html"},
      {&opts.csv_file, "--csv"},
      {&opts.fixdat_file, "--fixdat"},
      {&opts.dir2dat_file, "--dir2dat"},
      {&opts.export_dat_file, "--export-dat"}};
  for (const auto& [file, option] : outputs) {
    if (file->empty()) continue;
    const std::string path = command_line_path(start, *file);
    for (const OwnFile& o : own) {
      if (same_place(path, o.path)) {
        return text::printable(*file) + " is both " + option + " and " + o.what;
      }
    }
  }
  return std::string();
}

std::string text_file_path(const RunContext& ctx, const std::string& file_name) {
  // A start directory that could not be read leaves the bare name, which opens in the current
  // directory: the walk enters no sub-directory when it cannot record its way back, so that is
  // still the start directory (never the root, as a lone separator would make it).
  std::string path = ctx.start_dir;
  if (!path.empty() && path.back() != platform::kSeparator) path += platform::kSeparator;
  return path + file_name;
}

std::string command_line_path(const std::string& start, const std::string& file) {
  const bool absolute = !file.empty() && (file[0] == '/' || file[0] == platform::kSeparator ||
                                          (file.size() > 1 && file[1] == ':'));
  if (absolute || start.empty()) return file;
  std::string path = start;
  if (path.back() != '/' && path.back() != platform::kSeparator) path += platform::kSeparator;
  return path + file;
}

namespace {

// A file the command line names, and how a file of its option's kind begins.
struct Named {
  const std::string& file;
  std::string_view signature;
  const char* kind;
};

std::vector<Named> named_outputs(const RunOptions& opts) {
  return {{opts.html_file, "<!DOCTYPE html>", "HTML page"},
          {opts.csv_file, "status,name,path,member,crc32,size,note", "CSV file of pelmora's"},
          {opts.fixdat_file, "<?xml", "XML file"},
          {opts.dir2dat_file, "<?xml", "XML file"},
          {opts.export_dat_file, "<?xml", "XML file"}};
}

// Whether the file at `path` is there and begins otherwise than `n.signature`.
bool of_another_kind(const std::string& path, const Named& n) {
  std::FILE* old = platform::open_file_for_reading(path, "rb");
  if (old == nullptr) return false;
  char head[64] = {};
  const size_t got = std::fread(head, 1, n.signature.size(), old);
  std::fclose(old);
  return std::string_view(head, got) != n.signature;
}

}  // namespace

bool named_file_replaceable(RunContext& ctx, const std::string& file) {
  for (const Named& n : named_outputs(ctx.opts)) {
    if (n.file.empty() || n.file != file) continue;
    const std::string path = command_line_path(ctx.start_dir, file);
    if (!of_another_kind(path, n)) return true;
    std::fprintf(ctx.console.err(), "Cannot write %s: it exists and is no %s; it is not replaced\n",
                 text::printable(file).c_str(), n.kind);
    ++ctx.failures;
    return false;
  }
  return true;
}

std::string named_files_refused(const RunOptions& opts) {
  std::string start;
  platform::current_directory(start);
  for (const Named& n : named_outputs(opts)) {
    if (n.file.empty()) continue;
    const std::string path = command_line_path(start, n.file);
    if (of_another_kind(path, n)) {
      return text::printable(n.file) + " exists and is no " + n.kind + ": it is not replaced";
    }
    std::string temporary;
    int error = 0;
    std::FILE* f = platform::create_temporary_file(path, false, temporary, error);
    if (f == nullptr)
      return "cannot write " + text::printable(n.file) + ": " + platform::error_text(error);
    std::fclose(f);
    platform::remove_file(temporary);
  }
  return std::string();
}

std::string data_file_path(const RunContext& ctx, const std::string& file_name) {
  return ctx.data_dir + file_name;
}

void report_unwritable(RunContext& ctx, const std::string& path, int error) {
  if (error == platform::kNotRegularFile) {
    std::fprintf(ctx.console.err(), kCannotWriteWhy, text::printable(path).c_str(),
                 platform::error_text(error).c_str());
  } else {
    std::fprintf(ctx.console.err(), kCannotWrite, text::printable(path).c_str());
  }
  ++ctx.failures;
}

std::FILE* open_text_for_reading(const RunContext& ctx, const std::string& file_name) {
  if (std::FILE* f = platform::open_file_for_reading(text_file_path(ctx, file_name), "r")) {
    return f;
  }
  const std::string fallback = fallback_path(file_name);
  if (fallback.empty()) return nullptr;
  std::FILE* f = platform::open_file_for_reading(fallback, "r");
  if (f != nullptr)
    std::fprintf(ctx.console.err(), kUsingDefault, text::printable(fallback).c_str());
  return f;
}

std::FILE* open_log(RunContext& ctx, LogFile& log) {
  if (log.stream != nullptr || log.refused) return log.stream;
  // A preview writes no file at all.
  if (ctx.opts.dry_run) return nullptr;
  int error = 0;
  log.path = text_file_path(ctx, log.file_name);
  log.stream = platform::open_file_for_appending(log.path, error);
  if (log.stream == nullptr && worth_falling_back(error)) {
    const std::string fallback = fallback_path(log.file_name);
    int fallback_error = 0;
    if (!fallback.empty()) log.stream = platform::open_file_for_appending(fallback, fallback_error);
    if (log.stream != nullptr) {
      log.path = fallback;
      std::fprintf(ctx.console.err(), kUsingDefault, text::printable(fallback).c_str());
    }
  }
  if (log.stream == nullptr) {
    log.refused = true;
    report_unwritable(ctx, log.path, error);
  }
  return log.stream;
}

void close_log(RunContext& ctx, LogFile& log) {
  if (log.stream == nullptr) return;
  const bool written = std::ferror(log.stream) == 0;
  const bool closed = std::fclose(log.stream) == 0;
  log.stream = nullptr;
  if (!written || !closed) report_unwritable(ctx, log.path, 0);
}

ReplacedFile::~ReplacedFile() {
  abandon();
}

void ReplacedFile::abandon() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) platform::remove_file(temporary_);
  temporary_.clear();
}

bool ReplacedFile::open_at(RunContext& ctx, const std::string& path) {
  abandon();
  path_ = path;
  int error = 0;
  stream_ = platform::create_temporary_file(path_, /*text=*/false, temporary_, error);
  if (stream_ != nullptr) return true;
  temporary_.clear();
  report_unwritable(ctx, path_, error);
  return false;
}

bool ReplacedFile::open_text(RunContext& ctx, const std::string& file_name) {
  abandon();
  path_ = text_file_path(ctx, file_name);
  int error = 0;
  stream_ = platform::create_temporary_file(path_, /*text=*/true, temporary_, error);
  if (stream_ != nullptr) return true;
  const std::string fallback = fallback_path(file_name);
  if (!fallback.empty()) {
    int fallback_error = 0;
    stream_ = platform::create_temporary_file(fallback, /*text=*/true, temporary_, fallback_error);
    if (stream_ != nullptr) {
      path_ = fallback;
      std::fprintf(ctx.console.err(), kUsingDefault, text::printable(fallback).c_str());
      return true;
    }
  }
  temporary_.clear();
  report_unwritable(ctx, path_, error);
  return false;
}

bool ReplacedFile::commit(RunContext& ctx) {
  if (stream_ == nullptr) return false;
  bool ok = std::ferror(stream_) == 0;
  ok = std::fflush(stream_) == 0 && ok;
  ok = std::fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  // The rename replaces whatever has the final name (a planted link included), never what a
  // link points at.
  if (ok && platform::replace_file(temporary_, path_) == platform::kOk) {
    temporary_.clear();
    return true;
  }
  abandon();
  report_unwritable(ctx, path_, 0);
  return false;
}

void remove_stale_report_temporaries(const RunContext& ctx) {
  // The start folder listed once for all of them (it may hold a whole collection).
  std::vector<std::string> paths;
  for (const char* report : kReplacedReports) paths.push_back(text_file_path(ctx, report));
  platform::remove_stale_temporaries(paths);
}

}  // namespace pelmora
