// libFuzzer target for the collection report's renderers: each input is cut at its NUL bytes
// into the texts of a model (table, command line, start folder, groups, systems, entry
// names, paths and members, reasons), which both renderers then write. Besides the
// sanitizers' findings it checks what no name may change: the page is valid UTF-8, needs
// nothing from outside, holds exactly the markup of the same model with harmless texts (no
// "<" of its own), and the CSV file parses as RFC 4180 into rows of seven fields, one per
// file or missing entry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/report.h"
#include "tests/fixtures/report_fixture.h"

namespace {

using pelmora::EntryState;
using pelmora::ReportModel;

/// Texts of an input: the pieces between its NUL bytes, handed out in turn, then empty.
struct Texts {
  std::vector<std::string> pieces;
  size_t next = 0;
  std::string take() { return next < pieces.size() ? pieces[next++] : std::string(); }
  uint8_t byte() {
    const std::string t = take();
    return t.empty() ? 0 : static_cast<uint8_t>(t[0]);
  }
};

ReportModel model_of(Texts& in) {
  ReportModel m;
  m.tables.push_back({in.take(), in.take(), in.byte()});
  m.program_version = in.take();
  m.run_time = static_cast<int64_t>(static_cast<int8_t>(in.byte())) * 86400 * 365 * 1000;
  m.arguments = {in.take(), in.take()};
  m.start_folder = in.take();
  const int groups = in.byte() % 4;
  for (int g = 0; g < groups; ++g) m.groups.push_back({in.take(), in.take(), g % 2 == 0});
  m.systems = {in.take(), in.take()};
  while (in.next < in.pieces.size()) {
    const uint8_t kind = in.byte();
    if (kind % 4 == 0) {
      m.unknown.push_back({{in.take(), in.take()}, kind * 0x01010101u, kind});
    } else if (kind % 4 == 1) {
      m.damaged.push_back({{in.take(), in.take()}, in.take()});
    } else {
      pelmora::ReportEntry e;
      e.name = in.take();
      e.crc = kind * 0x9e3779b9u;
      e.group = static_cast<int>(kind % 7) - 2;
      e.system = static_cast<int>(kind % 5) - 1;
      e.state = static_cast<EntryState>(kind % 3);
      if (e.state == EntryState::kPresent) {
        for (int f = 0; f < kind % 4; ++f) e.files.push_back({in.take(), in.take()});
      }
      m.entries.push_back(std::move(e));
    }
  }
  return m;
}

// Every text of the model replaced by "x": the markup the page must have.
ReportModel harmless(ReportModel m) {
  const auto x = [](std::string& s) { s = "x"; };
  for (auto& t : m.tables) x(t.name), x(t.version);
  x(m.program_version);
  for (auto& a : m.arguments) x(a);
  x(m.start_folder);
  for (auto& g : m.groups) x(g.pattern), x(g.directory);
  for (auto& s : m.systems) x(s);
  for (auto& e : m.entries) {
    x(e.name);
    for (auto& f : e.files) x(f.path), f.member = f.member.empty() ? "" : "x";
  }
  for (auto& u : m.unknown) x(u.file.path), u.file.member = u.file.member.empty() ? "" : "x";
  for (auto& d : m.damaged) {
    x(d.file.path), x(d.reason);
    d.file.member = d.file.member.empty() ? "" : "x";
  }
  return m;
}

template <typename Render>
std::string rendered(Render render) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  if (f == nullptr) std::abort();
  if (!render(f)) std::abort();
  std::fclose(f);
  std::string out(data, size);
  std::free(data);
  return out;
}

size_t count_of(const std::string& text, char c) {
  size_t n = 0;
  for (char t : text) n += t == c;
  return n;
}

// Parses `csv` as RFC 4180 with CR LF row ends; aborts on a malformed file or a row that is
// not seven fields. Returns the number of rows.
size_t csv_rows(const std::string& csv) {
  size_t rows = 0, fields = 1, i = 0;
  while (i < csv.size()) {
    if (csv[i] == '"') {
      for (++i;; ++i) {
        if (i >= csv.size()) std::abort();  // an open quote at the end
        if (csv[i] == '"') {
          if (i + 1 < csv.size() && csv[i + 1] == '"') {
            ++i;
          } else {
            break;
          }
        }
      }
      ++i;
      if (i < csv.size() && csv[i] != ',' && csv[i] != '\r') std::abort();  // text after it
    }
    if (i >= csv.size()) std::abort();  // no row end
    if (csv[i] == ',') {
      ++fields, ++i;
    } else if (csv[i] == '\r') {
      if (i + 1 >= csv.size() || csv[i + 1] != '\n' || fields != 7) std::abort();
      ++rows, fields = 1, i += 2;
    } else if (csv[i] == '"' || csv[i] == '\n') {
      std::abort();  // a quote or line feed inside an unquoted field
    } else {
      ++i;
    }
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Texts in;
  in.pieces.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      in.pieces.emplace_back();
    } else {
      in.pieces.back().push_back(static_cast<char>(data[i]));
    }
  }
  const ReportModel model = model_of(in);
  const std::string page =
      rendered([&](std::FILE* f) { return pelmora::write_html_report(model, f, 3); });
  const std::string plain =
      rendered([&](std::FILE* f) { return pelmora::write_html_report(harmless(model), f, 3); });
  if (pelmora::valid_utf8(page) != page) std::abort();
  if (!pelmora::test::outside_references(page).empty()) std::abort();
  if (count_of(page, '<') != count_of(plain, '<')) std::abort();

  const std::string csv =
      rendered([&](std::FILE* f) { return pelmora::write_csv_report(model, f); });
  if (pelmora::valid_utf8(csv) != csv) std::abort();
  size_t want = 1 + model.unknown.size() + model.damaged.size();
  for (const auto& e : model.entries) {
    if (e.state == EntryState::kPresent) want += e.files.empty() ? 1 : e.files.size();
    if (e.state == EntryState::kMissing) ++want;
  }
  if (csv_rows(csv) != want) std::abort();
  return 0;
}
