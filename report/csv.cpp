// The CSV rendering of a report model: one row per file or missing entry, RFC 4180 quoting and
// CR LF row ends, so that spreadsheets and CSV libraries read it without options.
#include "report/report.h"
#include "report/text_out.h"

namespace pelmora {
namespace {

using report_detail::TextOut;

constexpr std::string_view kHeader = "status,name,path,member,crc32,size,note\r\n";
constexpr std::string_view kHave = "have";
constexpr std::string_view kDuplicate = "duplicate";
constexpr std::string_view kOther = "other";
constexpr std::string_view kMissing = "missing";
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kDamaged = "damaged";
constexpr std::string_view kRecordedNote = "recorded by the database";
constexpr std::string_view kRowEnd = "\r\n";

// Appends `text` as one field: valid UTF-8, control bytes other than tab, LF and CR written
// as `\xHH`, a leading `'` when it begins with `=`, `+`, `-`, `@`, tab or CR (so that no
// spreadsheet takes it for a formula), and in double quotes (inner ones doubled) when it holds
// a comma, a quote, CR or LF.
void field(TextOut& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string valid = valid_utf8(text);
  std::string clean;
  clean.reserve(valid.size() + 1);
  if (!valid.empty() && std::string_view("=+-@\t\r").find(valid[0]) != std::string_view::npos) {
    clean.push_back('\'');
  }
  for (const char ch : valid) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      clean += "\\x";
      clean.push_back(kHex[c >> 4]);
      clean.push_back(kHex[c & 15]);
    } else {
      clean.push_back(ch);
    }
  }
  std::string& b = out.buffer();
  if (clean.find_first_of(",\"\r\n") == std::string::npos) {
    b.append(clean);
    return;
  }
  b.push_back('"');
  for (char c : clean) {
    if (c == '"') b.push_back('"');
    b.push_back(c);
  }
  b.push_back('"');
}

// Appends one row; `crc` and `size` are left empty when absent.
void row(TextOut& out, std::string_view status, std::string_view name, const ReportFile* file,
         const uint32_t* crc, std::optional<uint64_t> size, std::string_view note) {
  out.raw(status);
  out.raw(",");
  field(out, name);
  out.raw(",");
  if (file != nullptr) {
    field(out, file->path);
    out.raw(",");
    field(out, file->member);
  } else {
    out.raw(",");
  }
  out.raw(",");
  if (crc != nullptr) out.crc(*crc);
  out.raw(",");
  if (size) out.number(*size);
  out.raw(",");
  field(out, note);
  out.raw(kRowEnd);
}

}  // namespace

bool write_csv_report(const ReportModel& model, std::FILE* out) {
  TextOut csv(out);
  csv.raw(kHeader);
  for (const ReportEntry& e : model.entries) {
    if (e.state == EntryState::kPresent && e.other) {
      if (e.files.empty()) row(csv, kOther, e.name, nullptr, &e.crc, e.size, kRecordedNote);
      for (const ReportFile& file : e.files) row(csv, kOther, e.name, &file, &e.crc, e.size, {});
    } else if (e.state == EntryState::kPresent) {
      if (e.files.empty()) row(csv, kHave, e.name, nullptr, &e.crc, e.size, kRecordedNote);
      for (size_t i = 0; i < e.files.size(); ++i) {
        row(csv, i == 0 ? kHave : kDuplicate, e.name, &e.files[i], &e.crc, e.size, {});
      }
    } else if (e.state == EntryState::kMissing) {
      row(csv, kMissing, e.name, nullptr, &e.crc, e.size, {});
    }
  }
  for (const ReportUnknown& u : model.unknown) {
    row(csv, kUnknown, {}, &u.file, u.crc ? &*u.crc : nullptr, u.size, {});
  }
  for (const ReportDamaged& d : model.damaged) {
    row(csv, kDamaged, {}, &d.file, nullptr, std::nullopt, d.reason);
  }
  return csv.finish();
}

}  // namespace pelmora
