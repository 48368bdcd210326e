// The database file "Pelmora.db" beside the program: "VEXA", the system code 00 00 00 02, then
// one big-endian CRC record per known image present, in table order. Loading falls back on the
// have list "SMSHave.txt"; writing goes through a temporary file renamed over the old one, so
// an interrupted or failed write never leaves a damaged database. The database of a DAT table
// ("Pelmora-XXXXXXXX.db") also keeps, unchanged and after the table's own, the records of CRCs
// its table does not list: two DATs of one header name share it, and neither's run drops the
// records of the images only the other lists.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/output_files.h"
#include "db/db.h"
#include "ident/pipeline.h"
#include "ident/table.h"
#include "platform/fs.h"

namespace pelmora {
namespace {

constexpr unsigned char kMagic[4] = {'V', 'E', 'X', 'A'};
constexpr unsigned char kSystemCode[4] = {0, 0, 0, 2};

constexpr const char* kNodbIgnoring = "NODB specified, ignoring %s\n";
constexpr const char* kUnableToOpen = "Unable to open %s\n";
constexpr const char* kFoundDatabase = "Found %s, Ignoring %s\n";

// The most records of CRCs a DAT table does not list that its database keeps (16 MiB of them,
// far more than all the DATs of one header name list): a huge file in its place costs no more.
constexpr size_t kMostOtherRecords = size_t{1} << 22;

// A have-list line this long (its line end counted) or longer is passed over whole.
constexpr size_t kMaxHaveLine = 200;

// Reads the records of an open database file into the present marks. Returns true when the
// file is usable (magic and system byte right), false otherwise; records are only read from a
// usable file. A final record shorter than four bytes is passed over; so are CRCs the table
// does not know, except that a DAT table keeps them (up to kMostOtherRecords) to write back.
// The built-in table's database holds one record per entry at most, so no more than that is
// read: a huge file in its place costs no more than a real one.
bool read_records(RunContext& ctx, std::FILE* in) {
  unsigned char head[4];
  if (std::fread(head, 1, 4, in) != 4 || std::memcmp(head, kMagic, 4) != 0) return false;
  // Only the last byte of the system code is checked; the three before it are not.
  if (std::fread(head, 1, 4, in) != 4 || head[3] != kSystemCode[3]) return false;
  const bool keeps_others = ctx.table.from_dats();
  const size_t most = ctx.table.size() + (keeps_others ? kMostOtherRecords : 0);
  unsigned char record[4];
  for (size_t read = 0; read < most && std::fread(record, 1, 4, in) == 4; ++read) {
    const uint32_t crc = uint32_t{record[0]} << 24 | uint32_t{record[1]} << 16 |
                         uint32_t{record[2]} << 8 | uint32_t{record[3]};
    const int index = find_by_crc_value(ctx.table, ctx.config.lookup_mask, crc, 0);
    if (index >= 0) {
      ctx.table.mark_present(index);
    } else if (keeps_others && ctx.other_records.size() < kMostOtherRecords) {
      ctx.other_records.push_back(crc);
    }
  }
  return true;
}

// Reads "Pelmora.db" into the present marks. Returns true when it was loaded; false (marks
// untouched, with the message the case calls for) when NODB was given or the file is missing
// or damaged.
bool read_database_file(RunContext& ctx) {
  if (ctx.opts.nodb) {
    if (!ctx.opts.quiet) {
      std::fprintf(ctx.console.out(), kNodbIgnoring, database_file_name(ctx.table).c_str());
    }
    return false;
  }
  std::FILE* in = platform::open_file_for_reading(database_path(ctx), "rb");
  if (in == nullptr) {
    std::fprintf(ctx.console.out(), kUnableToOpen, database_file_name(ctx.table).c_str());
    return false;
  }
  const bool loaded = read_records(ctx, in);
  std::fclose(in);
  return loaded;
}

// Reads one line whole into `line`, its line end included, keeping at most kMaxHaveLine
// characters of it; `length` receives the line's full length. Returns false at the end of
// the file.
bool read_have_line(std::FILE* in, std::string& line, size_t& length) {
  line.clear();
  length = 0;
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (length < kMaxHaveLine) line.push_back(static_cast<char>(c));
    ++length;
    if (c == '\n') break;
  }
  return length > 0;
}

// Marks the images named by the have list, in one forward sweep through the table: each line
// is looked for from the entry the previous found line named on. A list that cannot be opened
// marks nothing and says nothing.
void read_have_list(RunContext& ctx) {
  std::FILE* in = open_text_for_reading(ctx, kHaveListFile);
  if (in == nullptr) return;
  size_t resume = 0;
  std::string line;
  size_t length = 0;
  while (read_have_line(in, line, length)) {
    if (length >= kMaxHaveLine) continue;
    const unsigned char first = static_cast<unsigned char>(line[0]);
    if (first <= 0x20 || first >= 0x80) continue;  // summary line, empty line, control, non-ASCII
    if (length <= 2) continue;
    if (line.back() == '\n') line.pop_back();
    for (size_t i = resume; i < ctx.table.size(); ++i) {
      if (line == ctx.table.name(i)) {
        ctx.table.mark_present(i);
        resume = i;
        break;
      }
    }
  }
  std::fclose(in);
}

// Writes the header and the records of every present entry to `out`. Returns false when a
// write fails.
bool write_records(const RunContext& ctx, std::FILE* out) {
  bool ok = std::fwrite(kMagic, 1, 4, out) == 4 && std::fwrite(kSystemCode, 1, 4, out) == 4;
  for (size_t i = 0; ok && i < ctx.table.size(); ++i) {
    if (ctx.table.present(i) == 0) continue;
    const uint32_t crc = ctx.table.crc(i);
    const unsigned char record[4] = {
        static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    ok = std::fwrite(record, 1, 4, out) == 4;
  }
  for (size_t i = 0; ok && i < ctx.other_records.size(); ++i) {
    const uint32_t crc = ctx.other_records[i];
    const unsigned char record[4] = {
        static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    ok = std::fwrite(record, 1, 4, out) == 4;
  }
  return ok;
}

}  // namespace

void load_database(RunContext& ctx) {
  // A fresh run starts from an empty record.
  if (ctx.opts.fresh) return;
  if (read_database_file(ctx)) {
    if (!ctx.opts.quiet && ctx.mode != Mode::kMessExport) {
      std::fprintf(ctx.console.out(), kFoundDatabase, database_file_name(ctx.table).c_str(),
                   kHaveListBase);
    }
    return;
  }
  read_have_list(ctx);
}

int write_database_file(RunContext& ctx) {
  // The bytes go to a temporary file of this process, created afresh and exclusively (so
  // whatever else stands in its place, a link or a pipe, is never written to), and renamed
  // over the old database only when complete.
  ReplacedFile out;
  if (!out.open_at(ctx, database_path(ctx))) return 0;
  write_records(ctx, out.stream());
  return out.commit(ctx) ? 1 : 0;
}

std::string database_file_name(const KnownTable& table) {
  if (!table.from_dats()) return kDatabaseFile;
  std::string names;
  for (const TableSource& source : table.sources()) {
    if (!names.empty()) names += '\n';
    names += source.name;
  }
  char file[32];
  std::snprintf(file, sizeof file, "%s-%08lx.db", kProgramName,
                static_cast<unsigned long>(
                    image_crc32(reinterpret_cast<const uint8_t*>(names.data()), names.size())));
  return file;
}

std::string database_path(const RunContext& ctx) {
  return data_file_path(ctx, database_file_name(ctx.table));
}

}  // namespace pelmora
