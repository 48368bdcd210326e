// The HTML rendering of a report model: one self-contained page (styles and the one small
// script inline, nothing loaded from beside it), complete and readable with scripts off. Every
// model text is escaped and made valid UTF-8; the missing list is capped per group so that a
// table of hundreds of thousands of entries still gives a page of a few megabytes.
#include <cinttypes>
#include <cstdio>

#include "report/report.h"
#include "report/text_out.h"
#include "text/text.h"

namespace pelmora {
namespace {

using report_detail::TextOut;

constexpr std::string_view kPageStart =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Pelmora collection report</title>\n<style>\n"
    ":root{color-scheme:light dark;font-family:system-ui,sans-serif}\n"
    "body{margin:1.5em auto;max-width:72em;padding:0 1em;line-height:1.4}\n"
    "table{border-collapse:collapse}\n"
    "th,td{text-align:left;padding:.15em .6em;vertical-align:top}\n"
    ".list td{border-top:1px solid #8884;overflow-wrap:anywhere}\n"
    ".c td:nth-child(2),code{font-family:ui-monospace,monospace}\n"
    ".c td:nth-child(2){white-space:nowrap;overflow-wrap:normal}\n"
    ".n{text-align:right;font-variant-numeric:tabular-nums}\n"
    ".bar{display:flex;width:14em;height:.9em;background:#8883;overflow:hidden}\n"
    ".bar i{display:block;height:100%}\n"
    ".h{background:#2e7d32}.m{background:#c62828}.x{background:#9e9e9e}\n"
    ".key i{display:inline-block;width:.8em;height:.8em;margin:0 .3em 0 1em}\n"
    "summary{cursor:pointer;margin:.3em 0}nav{margin-top:1em}nav a{margin-right:1em}\n"
    "#filter{width:22em;max-width:100%;padding:.3em;margin:.5em 0}\n"
    "</style>\n</head>\n<body>\n<h1>Collection report</h1>\n";

constexpr std::string_view kNavStart =
    "<nav><a href=\"#totals\">Totals</a><a href=\"#groups\">Groups</a>"
    "<a href=\"#systems\">Systems</a><a href=\"#missing\">Missing</a>"
    "<a href=\"#present\">Present</a><a href=\"#duplicates\">Duplicates</a>";
constexpr std::string_view kNavOther = "<a href=\"#other\">Other</a>";  // a page of games
constexpr std::string_view kNavEnd =
    "<a href=\"#unknown\">Unknown</a><a href=\"#damaged\">Damaged</a></nav>\n"
    "<div id=\"tools\"></div>\n";

// The filter: a text box (put in by the script itself, so a page without scripts shows none)
// that hides the rows of every list whose text does not hold what is typed, and opens the
// collapsed lists while it filters. It reads text only (textContent), never markup.
constexpr std::string_view kScript =
    "<script>\n"
    "(function(){var b=document.createElement('input');b.type='search';b.id='filter';\n"
    "b.placeholder='Filter the lists';b.setAttribute('aria-label','Filter the lists');\n"
    "document.getElementById('tools').appendChild(b);\n"
    "var rows=document.querySelectorAll('.f tbody tr'),ds=document.querySelectorAll('details'),"
    "t;\n"
    "b.addEventListener('input',function(){clearTimeout(t);t=setTimeout(function(){\n"
    "var q=b.value.toLowerCase();for(var i=0;i<rows.length;i++){var r=rows[i];\n"
    "r.hidden=q!==''&&r.textContent.toLowerCase().indexOf(q)<0}\n"
    "if(q)for(var j=0;j<ds.length;j++)ds[j].open=true},150)})})();\n"
    "</script>\n";

constexpr std::string_view kPageEnd = "</body>\n</html>\n";

constexpr std::string_view kNoGroup = "no group";
constexpr std::string_view kOtherSystem = "other";
constexpr std::string_view kGroupArrow = " \u2192 ";  // between a group's pattern and folder
constexpr std::string_view kMemberMark = " \u203a ";  // between an archive and its member
constexpr std::string_view kUnwanted = " (unwanted)";
constexpr std::string_view kNone = "<p>None.</p>\n";
constexpr std::string_view kRecorded = "<em>recorded by the database, no file seen</em>";
constexpr std::string_view kMissingListFile = "SMSMiss.txt";
/// A list of up to this many rows is shown open; a longer one folded (see section_start).
constexpr uint64_t kOpenRows = 200;

// Escapes for the five characters that are markup; the control characters are shown as their
// control pictures (U+2400 ...), which keeps a name with a line feed on one line.
void put_char(std::string& b, char c) {
  switch (c) {
    case '&':
      b.append("&amp;");
      return;
    case '<':
      b.append("&lt;");
      return;
    case '>':
      b.append("&gt;");
      return;
    case '"':
      b.append("&quot;");
      return;
    case '\'':
      b.append("&#39;");
      return;
    default:
      break;
  }
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20) {
    b.append("\xE2\x90");
    b.push_back(static_cast<char>(0x80 + u));
  } else if (u == 0x7F) {
    b.append("\xE2\x90\xA1");
  } else {
    b.push_back(c);
  }
}

// Appends a model text: escaped, valid UTF-8.
void text(TextOut& out, std::string_view s) {
  std::string& b = out.buffer();
  while (!s.empty()) {
    const text::Utf8Step step = report_detail::utf8_step(s);
    if (!step.valid) {
      b.append(report_detail::kReplacement);
    } else if (step.length == 1) {
      put_char(b, s[0]);
    } else {
      b.append(s.substr(0, step.length));
    }
    s.remove_prefix(step.length);
  }
  out.maybe_flush();
}

void file_text(TextOut& out, const ReportFile& f) {
  text(out, f.path);
  if (!f.member.empty()) {
    out.raw(kMemberMark);
    text(out, f.member);
  }
}

// "YYYY-MM-DD hh:mm:ss UTC" of `seconds` since 1970 (the proleptic Gregorian calendar).
std::string utc_text(int64_t seconds) {
  const text::CivilTime c = text::civil_of(seconds);
  char out[64];
  std::snprintf(out, sizeof out,
                "%04" PRId64 "-%02" PRId64 "-%02" PRId64 " %02" PRId64 ":%02" PRId64 ":%02" PRId64
                " UTC",
                c.year, c.month, c.day, c.hour, c.minute, c.second);
  return out;
}

// The command line as a shell would take it back: arguments with a blank or a quote, and
// empty ones, in double quotes.
std::string command_text(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& a : arguments) {
    if (!line.empty()) line.push_back(' ');
    if (!a.empty() && a.find_first_of(" \t\"'") == std::string::npos) {
      line.append(a);
      continue;
    }
    line.push_back('"');
    for (char c : a) {
      if (c == '"' || c == '\\') line.push_back('\\');
      line.push_back(c);
    }
    line.push_back('"');
  }
  return line;
}

void group_label(TextOut& out, const ReportModel& m, size_t row) {
  if (row >= m.groups.size()) {
    out.raw(kNoGroup);
    return;
  }
  const ReportGroup& g = m.groups[row];
  text(out, g.pattern);
  out.raw(kGroupArrow);
  text(out, g.directory);
  if (!g.wanted) out.raw(kUnwanted);
}

void system_label(TextOut& out, const ReportModel& m, size_t row) {
  if (row < m.systems.size()) {
    text(out, m.systems[row]);
  } else {
    out.raw(kOtherSystem);
  }
}

// One segment of a bar: its share of the row in percent with two decimals, computed in
// integers (rounded half up), so no locale can put a decimal comma into the style.
void segment(TextOut& out, std::string_view kind, uint64_t count, uint64_t total) {
  const uint64_t hundredths = total == 0 ? 0 : (count * 20000 + total) / (2 * total);
  out.raw("<i class=\"");
  out.raw(kind);
  out.raw("\" style=\"width:");
  out.number(hundredths / 100);
  out.raw(hundredths % 100 < 10 ? ".0" : ".");
  out.number(hundredths % 100);
  out.raw("%\"></i>");
}

// A table of have / missing / excluded counts with a bar per row. `always` rows are shown
// even when empty; the rows behind them only when they count something.
void bar_table(TextOut& out, const ReportModel& m, const std::vector<ReportCounts>& rows,
               size_t always, std::string_view id, std::string_view heading,
               std::string_view first_column, void (*label)(TextOut&, const ReportModel&, size_t)) {
  out.raw("<h2 id=\"");
  out.raw(id);
  out.raw("\">");
  out.raw(heading);
  out.raw("</h2>\n<table id=\"by-");
  out.raw(id);
  out.raw("\">\n<thead><tr><th>");
  out.raw(first_column);
  out.raw("<th class=\"n\">Have<th class=\"n\">Missing<th class=\"n\">Excluded<th></thead>\n");
  for (size_t r = 0; r < rows.size(); ++r) {
    const ReportCounts& c = rows[r];
    const uint64_t total = c.have + c.missing + c.excluded;
    if (r >= always && total == 0) continue;
    out.raw("<tr><td>");
    label(out, m, r);
    out.raw("<td class=\"n\">");
    out.number(c.have);
    out.raw("<td class=\"n\">");
    out.number(c.missing);
    out.raw("<td class=\"n\">");
    out.number(c.excluded);
    out.raw("<td><div class=\"bar\">");
    segment(out, "h", c.have, total);
    segment(out, "m", c.missing, total);
    segment(out, "x", c.excluded, total);
    out.raw("</div>\n");
  }
  out.raw("</table>\n");
}

void facts(TextOut& out, const ReportModel& m) {
  out.raw("<table class=\"facts\">\n<tr><th>Table<td>");
  for (size_t i = 0; i < m.tables.size(); ++i) {
    const ReportTable& t = m.tables[i];
    if (i != 0) out.raw("<br>");
    text(out, t.name);
    if (!t.version.empty()) {
      out.raw(" (");
      text(out, t.version);
      out.raw(")");
    }
    out.raw(", ");
    out.number(t.images);
    out.raw(" images");
  }
  out.raw("\n<tr><th>Program<td>Pelmora ");
  text(out, m.program_version);
  out.raw("\n<tr><th>Run<td>");
  out.raw(utc_text(m.run_time));
  out.raw("\n<tr><th>Command line<td><code>");
  text(out, command_text(m.arguments));
  out.raw("</code>\n<tr><th>Start folder<td><code>");
  text(out, m.start_folder);
  out.raw("</code>\n</table>\n");
}

void total_row(TextOut& out, std::string_view label, std::string_view id, uint64_t n) {
  out.raw("<tr><th>");
  out.raw(label);
  out.raw("<td class=\"n\" id=\"n-");
  out.raw(id);
  out.raw("\">");
  out.number(n);
  out.raw("\n");
}

void totals(TextOut& out, const ReportModel& m, const ReportTotals& t) {
  out.raw("<h2 id=\"totals\">Totals</h2>\n<table>\n");
  total_row(out, m.games ? "Games in the table" : "Images in the table", "images", t.images);
  total_row(out, "Have", "have", t.have);
  total_row(out, "Missing", "missing", t.missing);
  total_row(out, "Excluded (unwanted groups)", "excluded", t.excluded);
  total_row(out, "Duplicates (images held by several files)", "duplicates", t.duplicates);
  if (m.games) total_row(out, "Other images of the games", "other", t.other);
  total_row(out, "Unknown files", "unknown", t.unknown);
  total_row(out, "Damaged files", "damaged", t.damaged);
  out.raw(
      "</table>\n<p class=\"key\"><i class=\"h\"></i>have<i class=\"m\"></i>missing"
      "<i class=\"x\"></i>excluded</p>\n");
}

// Starts a filterable list; `crc_second` when its second column is a CRC-32.
void list_start(TextOut& out, std::string_view columns, bool crc_second = true) {
  out.raw(crc_second ? "<table class=\"f list c\">\n<thead><tr>"
                     : "<table class=\"f list\">\n<thead><tr>");
  out.raw(columns);
  out.raw("</thead>\n");
}

// The missing entries, one collapsed list per group, each of at most `cap` names.
void missing(TextOut& out, const ReportModel& m, const ReportTotals& t, uint64_t cap) {
  out.raw(m.games ? "<h2 id=\"missing\">Missing games (" : "<h2 id=\"missing\">Missing images (");
  out.number(t.missing);
  out.raw(")</h2>\n");
  if (t.excluded != 0) {
    out.raw("<p>");
    out.number(t.excluded);
    out.raw(" more of unwanted groups are excluded from this list.</p>\n");
  }
  if (t.missing == 0) {
    out.raw(kNone);
    return;
  }
  const size_t rows = m.groups.size();
  std::vector<std::vector<const ReportEntry*>> listed(rows + 1);
  for (const ReportEntry& e : m.entries) {
    if (e.state != EntryState::kMissing) continue;
    auto& list = listed[e.group >= 0 && static_cast<size_t>(e.group) < rows ? e.group : rows];
    if (list.size() < cap) list.push_back(&e);
  }
  for (size_t r = 0; r <= rows; ++r) {
    const uint64_t count = t.groups[r].missing;
    if (count == 0) continue;
    out.raw("<details><summary>");
    group_label(out, m, r);
    out.raw(" (");
    out.number(count);
    out.raw(")</summary>\n");
    list_start(out, "<th>Image<th>CRC-32");
    for (const ReportEntry* e : listed[r]) {
      out.raw("<tr><td>");
      text(out, e->name);
      out.raw("<td>");
      out.crc(e->crc);
      out.raw("\n");
    }
    out.raw("</table>\n");
    if (count > listed[r].size()) {
      out.raw("<p>and ");
      out.number(count - listed[r].size());
      out.raw(" more, see ");
      out.raw(kMissingListFile);
      out.raw("</p>\n");
    }
    out.raw("</details>\n");
  }
}

// Starts the section `id`, headed "<heading> (<count>)": "None." when it is empty (and false),
// else its list under a summary "<count> <what>", folded away when it is long: laying out
// some ten thousand rows costs a browser seconds, which a folded list costs only when opened.
bool section_start(TextOut& out, std::string_view id, std::string_view heading, uint64_t count,
                   std::string_view what, std::string_view columns, bool crc_second = true) {
  out.raw("<h2 id=\"");
  out.raw(id);
  out.raw("\">");
  out.raw(heading);
  out.raw(" (");
  out.number(count);
  out.raw(")</h2>\n");
  if (count == 0) {
    out.raw(kNone);
    return false;
  }
  out.raw(count <= kOpenRows ? "<details open><summary>" : "<details><summary>");
  out.number(count);
  out.raw(" ");
  out.raw(what);
  out.raw("</summary>\n");
  list_start(out, columns, crc_second);
  return true;
}

void section_end(TextOut& out) {
  out.raw("</table>\n</details>\n");
}

// Which present entries a list of present() shows.
enum class PresentList { kPresent, kDuplicates, kOther };

// The present entries (or those held by several files, or the other images of the games) with
// every file that holds them.
void present(TextOut& out, const ReportModel& m, uint64_t count, PresentList which) {
  const bool listed =
      which == PresentList::kDuplicates
          ? section_start(out, "duplicates", "Duplicates", count, "images held by several files",
                          "<th>Image<th>CRC-32<th>Files")
      : which == PresentList::kOther
          ? section_start(out, "other", "Other images", count,
                          "images of games that another image stands for",
                          "<th>Image<th>CRC-32<th>Files")
          : section_start(out, "present", "Present", count, "images and their files",
                          "<th>Image<th>CRC-32<th>Files");
  if (!listed) return;
  for (const ReportEntry& e : m.entries) {
    if (e.state != EntryState::kPresent || e.other != (which == PresentList::kOther) ||
        (which == PresentList::kDuplicates && e.files.size() < 2)) {
      continue;
    }
    out.raw("<tr><td>");
    text(out, e.name);
    out.raw("<td>");
    out.crc(e.crc);
    out.raw("<td>");
    if (e.files.empty()) out.raw(kRecorded);
    for (size_t i = 0; i < e.files.size(); ++i) {
      if (i != 0) out.raw("<br>");
      file_text(out, e.files[i]);
    }
    out.raw("\n");
  }
  section_end(out);
}

void unknown(TextOut& out, const ReportModel& m) {
  if (!section_start(out, "unknown", "Unknown files", m.unknown.size(), "files",
                     "<th>File<th>CRC-32<th class=\"n\">Size")) {
    return;
  }
  for (const ReportUnknown& u : m.unknown) {
    out.raw("<tr><td>");
    file_text(out, u.file);
    out.raw("<td>");
    if (u.crc) out.crc(*u.crc);
    out.raw("<td class=\"n\">");
    if (u.size) out.number(*u.size);
    out.raw("\n");
  }
  section_end(out);
}

void damaged(TextOut& out, const ReportModel& m) {
  if (!section_start(out, "damaged", "Damaged files", m.damaged.size(), "files",
                     "<th>File<th>Reason", false)) {
    return;
  }
  for (const ReportDamaged& d : m.damaged) {
    out.raw("<tr><td>");
    file_text(out, d.file);
    out.raw("<td>");
    text(out, d.reason);
    out.raw("\n");
  }
  section_end(out);
}

}  // namespace

bool write_html_report(const ReportModel& model, std::FILE* out, uint64_t missing_cap) {
  const ReportTotals t = tally(model);
  TextOut page(out);
  page.raw(kPageStart);
  facts(page, model);
  page.raw(kNavStart);
  if (model.games) page.raw(kNavOther);
  page.raw(kNavEnd);
  totals(page, model, t);
  bar_table(page, model, t.groups, model.groups.size() + 1, "groups", "By group", "Group",
            group_label);
  bar_table(page, model, t.systems, 0, "systems", "By system", "System", system_label);
  missing(page, model, t, missing_cap);
  present(page, model, t.have, PresentList::kPresent);
  present(page, model, t.duplicates, PresentList::kDuplicates);
  if (model.games) present(page, model, t.other, PresentList::kOther);
  unknown(page, model);
  damaged(page, model);
  page.raw(kScript);
  page.raw(kPageEnd);
  return page.finish();
}

}  // namespace pelmora
