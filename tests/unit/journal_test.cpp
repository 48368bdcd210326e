// The move journal: names of every byte through the writer and the reader, the escapes, the
// malformed lines the reader names and skips, the writer's refusals and ids, and the undo plan
// over histories of runs, undos, killed runs and redos, checked on a model of the collection.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "tests/fixtures/harness.h"

namespace pelmora {
namespace {

using namespace std::string_literals;

constexpr int64_t kChristmas = 1798222232;  // 2026-12-25T18:10:32Z
constexpr const char* kHeader = "run A 2026-12-25T18:10:32Z \"pelmora 0.999.4 BETA\" \"rename\"\n";

// A temporary file for the writer and the file reader.
class TempFile {
 public:
  TempFile() : file_(std::tmpfile()) {}
  ~TempFile() { std::fclose(file_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // The stream at its end, for writing (as "ab" would have it).
  std::FILE* get() {
    std::fseek(file_, 0, SEEK_END);
    return file_;
  }
  // The stream at its start, for reading.
  std::FILE* rewound() {
    std::fflush(file_);
    std::rewind(file_);
    return file_;
  }
  std::string bytes() {
    std::FILE* f = rewound();
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    return out;
  }
  void put(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), get()); }

 private:
  std::FILE* file_;
};

// Reads `text` in memory and, in chunks of `chunk` bytes, from a file: both must agree.
Journal read(const std::string& text, JournalDetail detail = JournalDetail::kRecords,
             uint64_t chunk = 7) {
  Journal in_memory;
  EXPECT_EQ(read_journal(text, detail, in_memory), JournalRead::kOk);
  TempFile file;
  file.put(text);
  Journal from_file;
  EXPECT_EQ(read_journal(file.rewound(), detail, from_file, chunk), JournalRead::kOk);
  EXPECT_TRUE(in_memory == from_file) << "the file reader and the memory reader disagree";
  return in_memory;
}

std::string describe(const JournalRecord& r) {
  switch (r.kind) {
    case RecordKind::kMkdir:
      return "mkdir " + std::string(r.path);
    case RecordKind::kMove:
      return "move " + std::string(r.path) + " -> " + std::string(r.to);
    case RecordKind::kGather:
      return "gather " + std::string(r.path) + " -> " + std::string(r.to);
    case RecordKind::kUngather:
      return "ungather " + std::string(r.to) + " <- " + std::string(r.path);
    case RecordKind::kZip:
      return "zip " + std::string(r.path) + " -> " + std::string(r.to);
    case RecordKind::kUnzip:
      return "unzip " + std::string(r.path) + " -> " + std::string(r.to);
    case RecordKind::kRmdir:
      break;
  }
  return "rmdir " + std::string(r.path);
}

// One line a run: "run A: mkdir d, move a -> d/a", "undo B of A (killed): ...".
std::string describe(const Journal& j) {
  std::string out;
  for (const JournalRun& run : j.runs) {
    const char* kind = run.kind == RunKind::kRedo ? "redo " : "undo ";
    out += (run.undoes() ? kind + run.id + " of " + j.runs[run.target].id : "run " + run.id);
    if (!run.closed) out += " (killed)";
    out += ":";
    const char* separator = " ";
    for (const JournalRecord& r : run.records) {
      out += separator + describe(r);
      separator = ", ";
    }
    out += "\n";
  }
  return out;
}

std::string describe(const std::vector<JournalError>& errors) {
  std::string out;
  for (const JournalError& e : errors) out += std::to_string(e.line) + ": " + e.what + "\n";
  return out;
}

std::string describe(const UndoPlan& plan, const Journal& j, const char* what = "undo") {
  if (plan.status != UndoStatus::kPlanned) return "nothing";
  std::string out =
      what + (" " + j.runs[plan.run].id) + (plan.cut_short ? " (cut short)" : "") + ":";
  for (const UndoOp& op : plan.ops) {
    if (op.conditional) out += " if done:";
    switch (op.step) {
      case UndoStep::kMoveBack:
        out += " move " + std::string(op.path) + " -> " + std::string(op.to) + ";";
        break;
      case UndoStep::kGatherBack:
        out += " from gather " + std::string(op.path) + " -> " + std::string(op.to) + ";";
        break;
      case UndoStep::kGatherAgain:
        out += " to gather " + std::string(op.path) + " -> " + std::string(op.to) + ";";
        break;
      case UndoStep::kRemoveDir:
        out += " rmdir " + std::string(op.path) + ";";
        break;
      case UndoStep::kMakeDir:
        out += " mkdir " + std::string(op.path) + ";";
        break;
      case UndoStep::kUnzipBack:
        out += " unzip " + std::string(op.path) + " -> " + std::string(op.to) + ";";
        break;
      case UndoStep::kZipAgain:
        out += " zip " + std::string(op.path) + " -> " + std::string(op.to) + ";";
        break;
    }
  }
  return out;
}

RunStart start(std::vector<std::string> arguments = {"rename"}, std::string undoes = "",
               int64_t time = kChristmas, uint64_t pid = 4711, bool redo = false) {
  return RunStart{time, pid, std::move(undoes), "pelmora 0.999.4 BETA", std::move(arguments), redo};
}

// ---- Names ----

// Names the OS can hold (no NUL) with every byte value, at the end of a name and as a pair
// inside one, are written as a move and read back; every byte also stands in an argument (NUL
// included).
TEST(JournalFormat, EveryByteValueRoundTrips) {
  TempFile file;
  JournalWriter w(file.get());
  std::vector<std::string> arguments;
  for (int b = 0; b < 256; ++b) arguments.push_back("-"s + static_cast<char>(b) + "-");
  ASSERT_TRUE(w.begin(Journal{}, start(arguments)));
  std::vector<std::pair<std::string, std::string>> moves;
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    moves.push_back({"x"s + c, "d/"s + c + c + "z"});
  }
  for (const auto& [from, to] : moves) ASSERT_TRUE(w.move(from, to)) << from;
  ASSERT_TRUE(w.end());
  const std::string text = file.bytes();

  // Raw bytes in the file are printable ASCII, and each line ends in its own line end.
  for (unsigned char c : text) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "raw byte " << int(c) << " written";
  }
  const Journal j = read(text);
  EXPECT_EQ(describe(j.errors), "");
  ASSERT_EQ(j.runs.size(), 1u);
  EXPECT_TRUE(j.runs[0].closed);
  std::vector<std::string> words(j.runs[0].words.begin(), j.runs[0].words.end());
  ASSERT_EQ(words.size(), 257u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(words[b + 1], arguments[b]) << b;
  ASSERT_EQ(j.runs[0].records.size(), moves.size());
  size_t i = 0;
  for (const JournalRecord& r : j.runs[0].records) {
    EXPECT_EQ(r.kind, RecordKind::kMove);
    EXPECT_EQ(r.path, moves[i].first) << i;
    EXPECT_EQ(r.to, moves[i].second) << i;
    ++i;
  }
}

// How a name is written: escapes where needed, valid UTF-8 as it is. Each is read back too.
TEST(JournalFormat, NamesAreEscapedOnlyWhereTheyMustBe) {
  const struct {
    std::string name, written;
  } cases[] = {
      {"Sonic the Hedgehog (UE) [!].sms", R"("Sonic the Hedgehog (UE) [!].sms")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {R"(SMSRen\Europe\x.sms)", R"("SMSRen\\Europe\\x.sms")"},  // a Windows path
      {R"(say "hi".sms)", R"("say \"hi\".sms")"},
      {"\x01\x1B\x1F\x7F", R"("\x01\x1B\x1F\x7F")"},
      {"Pok\xC3\xA9mon \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       "\"Pok\xC3\xA9mon \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\""},
      {"\xC3", R"("\xC3")"},                          // a lead byte at the end
      {"\xC3(", R"("\xC3(")"},                        // a lead byte without its follower
      {"\xA9", R"("\xA9")"},                          // a follower alone
      {"\xC0\xAF", R"("\xC0\xAF")"},                  // overlong '/'
      {"\xE0\x80\xAF", R"("\xE0\x80\xAF")"},          // overlong, three bytes
      {"\xED\xA0\x80", R"("\xED\xA0\x80")"},          // a surrogate
      {"\xF4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},  // above U+10FFFF
      {"\xFF\xFE", R"("\xFF\xFE")"},
      {"\xC2\x85", R"("\xC2\x85")"},                        // C1 control NEL, a line break to some
      {"a\xE2\x80\xA8z", R"("a\xE2\x80\xA8z")"},            // U+2028 LINE SEPARATOR
      {"\xE2\x80\xAEsms.exe", R"("\xE2\x80\xAEsms.exe")"},  // U+202E turns the line around
      {"\xC2\xA0", "\"\xC2\xA0\""},  // U+00A0, the first after the C1 controls
  };
  for (const auto& c : cases) {
    TempFile file;
    JournalWriter w(file.get());
    ASSERT_TRUE(w.begin(Journal{}, start()));
    ASSERT_TRUE(w.mkdir(c.name)) << c.written;
    const std::string text = file.bytes();
    const std::vector<std::string> lines = test::lines_of(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "mkdir " + c.written);
    const Journal j = read(text + "end " + w.id() + "\n");
    ASSERT_EQ(j.runs.size(), 1u) << c.written;
    ASSERT_EQ(j.runs[0].records.size(), 1u) << c.written;
    EXPECT_EQ((*j.runs[0].records.begin()).path, c.name) << c.written;
  }
}

// The escapes the writer does not use still mean their byte; lower-case hex too.
TEST(JournalFormat, ReaderTakesEveryEscapeForItsByte) {
  const Journal j = read(std::string(kHeader) + R"(mkdir "\x41\x2f\x62\x5C")" + "\nend A\n");
  EXPECT_EQ(describe(j), "run A: mkdir A/b\\\n");
}

TEST(JournalFormat, TimesAreUtcIso8601) {
  const struct {
    int64_t time;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {kChristmas, "2026-12-25T18:10:32Z"},
      {4107542399, "2100-02-28T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    std::string text;
    ASSERT_TRUE(format_journal_time(c.time, text)) << c.text;
    EXPECT_EQ(text, c.text);
    // And back through a header.
    const Journal j = read("run A "s + c.text + " \"v\"\n");
    ASSERT_EQ(j.runs.size(), 1u) << c.text;
    EXPECT_EQ(j.runs[0].time, c.time) << c.text;
  }
  std::string untouched = "x";
  EXPECT_FALSE(format_journal_time(253402300800, untouched));
  EXPECT_FALSE(format_journal_time(-62167219201, untouched));
  EXPECT_FALSE(format_journal_time(INT64_MIN, untouched));
  EXPECT_EQ(untouched, "x");
}

// ---- The reader ----

// One bad line inside a run: it is named with its number and skipped, the rest is read.
TEST(JournalReader, NamesAMalformedLineAndReadsTheRest) {
  const struct {
    std::string line;
    const char* what;
  } cases[] = {
      {"", kJournalEmptyLine},
      {"copy \"a\" \"b\"", kJournalUnknownKind},
      {"Move \"a\" \"b\"", kJournalUnknownKind},
      {"# a comment", kJournalUnknownKind},
      {"move \"a\" \"b", kJournalMissingQuote},
      {"move \"a\\", kJournalMissingQuote},
      {"move \"a\\q\" \"b\"", kJournalBadEscape},
      {"move \"a\\x4\" \"b\"", kJournalBadEscape},
      {"move \"a\\x4g\" \"b\"", kJournalBadEscape},
      {"move \"a\\u00e9\" \"b\"", kJournalBadEscape},
      {"move \"a\"", kJournalBadFields},
      {"move \"a\" \"b\" \"c\"", kJournalBadFields},
      {"move  \"a\" \"b\"", kJournalBadFields},
      {"move \"a\" \"b\" ", kJournalBadFields},
      {"move \"a\"\"b\"", kJournalBadFields},
      {"mkdir d", kJournalBadFields},
      {"mkdir", kJournalBadFields},
      {"mkdir \"a\tb\"", kJournalControlByte},
      {"mkdir \"a\x18z\"", kJournalControlByte},
      {"mkdir \"a\rz\"", kJournalControlByte},
      {"mkdir \"a\0b\""s, kJournalNulByte},
      {"\0"s, kJournalNulByte},
      {"mkdir \"x\"\x18", kJournalCutLine},  // closed by a later writer: stays malformed
      {"mkdir \"/etc\"", kJournalUnsafePath},
      {"move \"a\" \"../b\"", kJournalUnsafePath},
      {"move \"..\" \"b\"", kJournalUnsafePath},
      {"mkdir \"d/../../x\"", kJournalUnsafePath},
      {"mkdir \"d/..\"", kJournalUnsafePath},
      {"mkdir \"\"", kJournalUnsafePath},
      {"mkdir \"a\\x00b\"", kJournalUnsafePath},
      {"end B", kJournalOtherEnd},
      {"end A/B", kJournalBadId},
      {"end", kJournalBadFields},
      {"end A extra", kJournalBadFields},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(kHeader) + "mkdir \"d\"\n" + c.line +
                             "\nmove \"a\" \"d/a\"\nmkdir \"..x\"\nend A\n";
    const Journal j = read(text);
    EXPECT_EQ(describe(j.errors), "3: "s + c.what + "\n") << c.line;
    EXPECT_EQ(describe(j), "run A: mkdir d, move a -> d/a, mkdir ..x\n") << c.line;
    EXPECT_EQ(j.lines, 6u);
  }
}

// Lines that are wrong where they stand, and headers that are wrong: each named, and the
// records after a bad header belong to no run.
TEST(JournalReader, NamesLinesOutOfPlaceAndBadHeaders) {
  const std::string end_a = "end A\n";
  const struct {
    const char* name;
    std::string text, errors, runs;
  } cases[] = {
      {"record before any run", "mkdir \"d\"\n"s + kHeader + end_a, "1: record outside a run\n",
       "run A:\n"},
      {"record after the closing line", kHeader + end_a + "move \"a\" \"b\"\nend A\n",
       "3: record after the run's closing line\n4: record after the run's closing line\n",
       "run A:\n"},
      {"a bad header ends the run before it",
       kHeader + "mkdir \"d\"\nrun B 2026-13-01T00:00:00Z \"v\"\nmove \"x\" \"d/x\"\nend B\n"s,
       "3: malformed time\n4: record outside a run\n5: record outside a run\n",
       "run A (killed): mkdir d\n"},
      {"a duplicate id", kHeader + end_a + kHeader + "mkdir \"d\"\n" + end_a,
       "3: run id used before\n4: record outside a run\n5: record outside a run\n", "run A:\n"},
      {"an undo of a run not before it",
       "undo B 2026-12-25T18:10:32Z of C \"v\"\nend B\nrun C 2026-12-25T18:10:32Z \"v\"\nend C\n",
       "1: undo of a run not in the journal before it\n2: record outside a run\n", "run C:\n"},
      {"an undo", kHeader + end_a + "undo B 2026-12-25T18:10:32Z of A \"v\" \"--undo\"\nend B\n",
       "", "run A:\nundo B of A:\n"},
      {"header fields",
       "run A 2026-12-25T18:10:32Z\nrun A/1 2026-12-25T18:10:32Z \"v\"\n"
       "run  A 2026-12-25T18:10:32Z \"v\"\nrun A 2026-12-25 18:10:32Z \"v\"\n"
       "run A 2026-02-29T18:10:32Z \"v\"\nrun A 2026-12-25T24:00:00Z \"v\"\n"
       "run A 2026-12-25T18:10:32Z v\nundo B 2026-12-25T18:10:32Z A \"v\"\n"
       "undo B 2026-12-25T18:10:32Z of \"v\"\n",
       "1: fields not as the kind of line wants them\n2: malformed run id\n3: malformed run id\n"
       "4: malformed time\n5: malformed time\n6: malformed time\n"
       "7: fields not as the kind of line wants them\n"
       "8: fields not as the kind of line wants them\n9: malformed run id\n",
       ""},
      {"CRLF line ends", "run A 2026-12-25T18:10:32Z \"v\"\r\nmkdir \"d\"\r\nend A\r\n", "",
       "run A: mkdir d\n"},
      {"a run cut short", kHeader + "mkdir \"d\"\nmove \"a\" \"d/a\""s,
       "3: line cut short by a killed run\n", "run A (killed): mkdir d\n"},
  };
  for (const auto& c : cases) {
    const Journal j = read(c.text);
    EXPECT_EQ(describe(j.errors), c.errors) << c.name;
    EXPECT_EQ(describe(j), c.runs) << c.name;
    EXPECT_EQ(j.cut_last_line, c.text.back() != '\n') << c.name;
  }
}

// A flood of bad lines costs a bounded list: the first ones are kept, all are counted.
TEST(JournalReader, KeepsTheFirstErrorsAndCountsAll) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "x\n";
  const Journal j = read(text);
  EXPECT_EQ(j.errors.size(), kJournalErrorsKept);
  EXPECT_EQ(j.error_count, 1000u);
  EXPECT_EQ(j.errors.back().line, kJournalErrorsKept);
}

// Lines far longer than a chunk, read in chunks of many sizes, and headers only.
TEST(JournalReader, ReadsLongLinesInChunksAndHeadersOnly) {
  const std::string long_name(300000, 'n');
  std::string text = kHeader;
  text += "move \"" + long_name + "\" \"d/" + long_name + "\"\n";
  for (int i = 0; i < 100; ++i) text += "mkdir \"d" + std::to_string(i) + "\"\n";
  text += "end A\nrun B 2026-12-25T18:10:33Z \"v\"\nrmdir \"" + long_name + "\"\nbad\n";
  for (uint64_t chunk : {1, 2, 4096, 65536, 1 << 20}) {
    const Journal j = read(text, JournalDetail::kRecords, chunk);
    ASSERT_EQ(j.runs.size(), 2u);
    EXPECT_EQ((*j.runs[0].records.begin()).to, "d/" + long_name);
    EXPECT_EQ(j.runs[0].records.size(), 101u);
    EXPECT_EQ(describe(j.errors), "106: unknown kind of line\n");
  }
  const Journal all = read(text);
  const Journal headers = read(text, JournalDetail::kHeaders, 4096);
  EXPECT_EQ(describe(headers), "run A:\nrun B (killed):\n");
  EXPECT_EQ(headers.errors, all.errors);
  EXPECT_EQ(headers.runs[1].words, all.runs[1].words);
}

TEST(JournalReader, AStreamThatCannotBeReadLeavesNothing) {
  test::ScratchDir dir("journal-read");
  std::FILE* f = std::fopen(dir.path().c_str(), "rb");  // a directory: every read fails
  ASSERT_NE(f, nullptr);
  Journal j;
  j.lines = 7;
  EXPECT_EQ(read_journal(f, JournalDetail::kRecords, j), JournalRead::kReadError);
  EXPECT_TRUE(j == Journal{});
  std::fclose(f);
}

// ---- The writer ----

TEST(JournalWriter, RefusesWhatItCannotWriteAndWritesNothing) {
  TempFile file;
  JournalWriter w(file.get());
  EXPECT_FALSE(w.mkdir("d")) << "a record before the header";
  EXPECT_FALSE(w.end()) << "a closing line before the header";
  EXPECT_FALSE(w.begin(Journal{}, start({}, "", 253402300800)));
  EXPECT_FALSE(w.begin(Journal{}, start({}, "20261225T181032Z-1")))
      << "an undo of a run the journal does not hold";
  EXPECT_EQ(file.bytes(), "");
  ASSERT_TRUE(w.begin(Journal{}, start()));
  const std::string header = file.bytes();
  for (const std::string& path : {""s, "/etc/passwd"s, ".."s, "../x"s, "a/../../x"s, "a\0b"s}) {
    EXPECT_FALSE(w.mkdir(path)) << path;
    EXPECT_FALSE(w.move("a", path)) << path;
    EXPECT_FALSE(w.rmdir(path)) << path;
  }
  EXPECT_EQ(file.bytes(), header);
}

// /dev/full takes the bytes into the stream's buffer and fails the flush: every line reports it.
TEST(JournalWriter, AFailedFlushIsReported) {
  std::FILE* full = std::fopen("/dev/full", "ab");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  JournalWriter w(full);
  EXPECT_FALSE(w.begin(Journal{}, start()));
  EXPECT_FALSE(w.mkdir("d"));
  EXPECT_FALSE(w.move("a", "d/a"));
  EXPECT_FALSE(w.end());
  std::fclose(full);
}

// Two runs in the same second by the same process id get different ids; so does a third.
TEST(JournalWriter, RunIdsAreUniqueInTheFile) {
  TempFile file;
  std::vector<std::string> ids;
  for (uint64_t pid : {4711, 4711, 4711, 4712}) {
    Journal existing;
    ASSERT_EQ(read_journal(file.bytes(), JournalDetail::kHeaders, existing), JournalRead::kOk);
    JournalWriter w(file.get());
    ASSERT_TRUE(w.begin(existing, start({"rename"}, "", kChristmas, pid)));
    ASSERT_TRUE(w.end());
    ids.push_back(w.id());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"20261225T181032Z-4711", "20261225T181032Z-4711-2",
                                           "20261225T181032Z-4711-3", "20261225T181032Z-4712"}));
  const Journal j = read(file.bytes());
  EXPECT_EQ(j.runs.size(), 4u);
  EXPECT_EQ(j.error_count, 0u);
}

// A run killed inside a line, even one cut just before its line end: the next run's header
// starts a line of its own, and the cut line stays malformed.
TEST(JournalWriter, ANewRunAfterACutLineStartsALineOfItsOwn) {
  for (const std::string cut :
       {"move \"a\" \"d/a\"", "move \"a\" \"d/", "end 20261225T181032Z-4"}) {
    TempFile file;
    file.put("run 20261225T181032Z-4 2026-12-25T18:10:32Z \"v\"\nmkdir \"d\"\n" + cut);
    Journal existing;
    ASSERT_EQ(read_journal(file.bytes(), JournalDetail::kHeaders, existing), JournalRead::kOk);
    EXPECT_TRUE(existing.cut_last_line);
    JournalWriter w(file.get());
    ASSERT_TRUE(w.begin(existing, start()));
    ASSERT_TRUE(w.mkdir("e"));
    ASSERT_TRUE(w.end());
    const Journal j = read(file.bytes());
    EXPECT_EQ(describe(j.errors), "3: line cut short by a killed run\n") << cut;
    EXPECT_EQ(describe(j),
              "run 20261225T181032Z-4 (killed): mkdir d\nrun 20261225T181032Z-4711: "
              "mkdir e\n")
        << cut;
  }
}

// ---- The undo plan ----

// Each --undo takes the last run of its own still in effect, so undos walk back run by run;
// --redo takes the run the last undo still standing undid, while no run of its own came since.
// Older journals, where an undo of an undo run was a redo, keep their meaning.
TEST(UndoPlan, ChoosesTheRunAndReversesIt) {
  const std::string h = "2026-12-25T18:10:32Z \"v\"\n";
  const std::string rename_a = "run A " + h +
                               "mkdir \"R\"\nmkdir \"R/E\"\nmove \"a\" \"R/E/A\"\n"
                               "move \"b\" \"R/E/B\"\nend A\n";
  const std::string undo_a =
      "undo U 2026-12-25T18:10:33Z of A \"v\"\nmove \"R/E/B\" \"b\"\n"
      "move \"R/E/A\" \"a\"\nrmdir \"R/E\"\nrmdir \"R\"\nend U\n";
  const std::string run_b = "run B " + h + "move \"c\" \"R2/C\"\nend B\n";
  const std::string undo_b =
      "undo UB 2026-12-25T18:10:34Z of B \"v\"\nmove \"R2/C\" \"c\"\nend UB\n";
  const std::string whole_a = "undo A: move R/E/B -> b; move R/E/A -> a; rmdir R/E; rmdir R;";
  const std::string redo_a = "redo A: mkdir R; mkdir R/E; move a -> R/E/A; move b -> R/E/B;";
  const struct {
    const char* name;
    std::string text, undo, redo;
  } cases[] = {
      {"an empty journal", "", "nothing", "nothing"},
      {"a run that moved nothing", "run A " + h + "end A\n", "nothing", "nothing"},
      {"a run", rename_a, whole_a, "nothing"},
      {"the last run", rename_a + run_b, "undo B: move R2/C -> c;", "nothing"},
      {"a run that moved nothing is passed over", rename_a + "run B " + h + "end B\n", whole_a,
       "nothing"},
      {"a killed run, as far as its journal goes",
       "run A " + h + "mkdir \"R\"\nmove \"a\" \"R/A\"\nmove \"b\" \"R/B\"\n",
       "undo A (cut short): move R/B -> b; move R/A -> a; rmdir R;", "nothing"},
      {"an undone run is no run to undo again, and is redone, directories first", rename_a + undo_a,
       "nothing", redo_a},
      {"the second undo takes the run before", rename_a + run_b + undo_b, whole_a,
       "redo B: move c -> R2/C;"},
      {"after two undos the last undone is redone first", rename_a + run_b + undo_b + undo_a,
       "nothing", redo_a},
      {"then the one undone before it",
       rename_a + run_b + undo_b + undo_a +
           "redo R 2026-12-25T18:10:35Z of A \"v\"\nmkdir \"R\"\nmkdir \"R/E\"\n"
           "move \"a\" \"R/E/A\"\nmove \"b\" \"R/E/B\"\nend R\n",
       whole_a, "redo B: move c -> R2/C;"},
      {"a run that moved something since the undo: nothing to redo", rename_a + undo_a + run_b,
       "undo B: move R2/C -> c;", "nothing"},
      {"a run that moved nothing since the undo does not stand in the way",
       rename_a + undo_a + "run B " + h + "end B\n", "nothing", redo_a},
      {"an older journal: an undo of the undo redid the run, so it is in effect",
       rename_a +
           "undo U 2026-12-25T18:10:33Z of A \"v\"\nmove \"R/E/B\" \"b\"\nrmdir \"R/E\"\n"
           "end U\nundo V 2026-12-25T18:10:34Z of U \"v\"\nmkdir \"R/E\"\nmove \"b\" \"R/E/B\"\n"
           "end V\n",
       whole_a, "nothing"},
      {"an older journal: the undo of that redo undid the run again",
       rename_a + undo_a +
           "undo V 2026-12-25T18:10:34Z of U \"v\"\nmkdir \"R\"\nmkdir \"R/E\"\n"
           "move \"a\" \"R/E/A\"\nmove \"b\" \"R/E/B\"\nend V\n"
           "undo W 2026-12-25T18:10:35Z of V \"v\"\nmove \"R/E/B\" \"b\"\n"
           "move \"R/E/A\" \"a\"\nrmdir \"R/E\"\nrmdir \"R\"\nend W\n",
       "nothing", redo_a},
      {"a killed undo leaves its target to undo, without what it did",
       rename_a + "undo K 2026-12-25T18:10:33Z of A \"v\"\nmove \"R/E/B\" \"b\"\n",
       "undo A: move R/E/A -> a; rmdir R/E; rmdir R;", "nothing"},
      {"two killed undos",
       rename_a + "undo K 2026-12-25T18:10:33Z of A \"v\"\nmove \"R/E/B\" \"b\"\n"
                  "undo L 2026-12-25T18:10:34Z of A \"v\"\nmove \"R/E/A\" \"a\"\n",
       "undo A: rmdir R/E; rmdir R;", "nothing"},
      {"a redo after a killed undo redoes both parts",
       rename_a + "undo K 2026-12-25T18:10:33Z of A \"v\"\nmove \"R/E/B\" \"b\"\n"
                  "undo U 2026-12-25T18:10:34Z of A \"v\"\nmove \"R/E/A\" \"a\"\nrmdir \"R/E\"\n"
                  "rmdir \"R\"\nend U\n",
       "nothing", redo_a},
      {"a killed redo: undone as far as it went, or finished",
       rename_a + undo_a + "redo K 2026-12-25T18:10:34Z of A \"v\"\nmkdir \"R\"\nmkdir \"R/E\"\n",
       "undo A: rmdir R/E; rmdir R;", "redo A: move a -> R/E/A; move b -> R/E/B;"},
      {"a killed redo in an older journal",
       rename_a + undo_a + "undo K 2026-12-25T18:10:34Z of U \"v\"\nmkdir \"R\"\nmkdir \"R/E\"\n",
       "undo A: rmdir R/E; rmdir R;", "redo A: move a -> R/E/A; move b -> R/E/B;"},
      {"an undo that did everything but its closing line",
       rename_a + "undo K 2026-12-25T18:10:33Z of A \"v\"\nmove \"R/E/B\" \"b\"\n"
                  "move \"R/E/A\" \"a\"\nrmdir \"R/E\"\nrmdir \"R\"\n",
       "undo A:", "nothing"},
      {"a file moved there and back: only the last of the same moves is left out",
       "run A " + h +
           "move \"a\" \"b\"\nmove \"b\" \"a\"\nmove \"a\" \"b\"\nend A\n"
           "undo K 2026-12-25T18:10:33Z of A \"v\"\nmove \"b\" \"a\"\n",
       "undo A: move a -> b; move b -> a;", "nothing"},
      {"only killed undos after an empty run",
       "run A " + h + "end A\n" + "undo K 2026-12-25T18:10:33Z of A \"v\"\n", "nothing", "nothing"},
  };
  for (const auto& c : cases) {
    const Journal j = read(c.text);
    EXPECT_EQ(j.error_count, 0u) << c.name << "\n" << describe(j.errors);
    EXPECT_EQ(describe(plan_undo(j), j), c.undo) << c.name;
    EXPECT_EQ(describe(plan_redo(j), j, "redo"), c.redo) << c.name;
  }
  // A redo names a run of its own, never an undo run.
  const Journal bad = read(rename_a + undo_a + "redo R 2026-12-25T18:10:35Z of U \"v\"\nend R\n");
  ASSERT_EQ(bad.errors.size(), 2u) << describe(bad.errors);
  EXPECT_EQ(bad.errors[0].what, std::string(kJournalRedoOfUndo));
}

TEST(UndoPlan, HistoryStates) {
  const std::string h = "2026-12-25T18:10:32Z \"v\"\n";
  const Journal j =
      read("run A " + h + "move \"a\" \"b\"\nend A\n" +  // undone
           "run B " + h + "move \"c\" \"d\"\nend B\n" +  // partly
           "run C " + h + "move \"e\" \"f\"\n" +         // cut short
           "undo U " + h.substr(0, 21) + "of A \"v\"\nmove \"b\" \"a\"\nend U\n" + "undo K " +
           h.substr(0, 21) + "of B \"v\"\n" + "run D " + h + "move \"g\" \"h\"\nend D\n");
  ASSERT_EQ(j.error_count, 0u) << describe(j.errors);
  const std::vector<RunState> states = run_states(j);
  EXPECT_EQ(states,
            (std::vector<RunState>{RunState::kUndone, RunState::kPartUndone, RunState::kCutShort,
                                   RunState::kInEffect, RunState::kCutShort, RunState::kInEffect}));
  EXPECT_EQ(moves_of(j.runs[0]), 1u);
}

// A model of the collection: which files and directories exist. Steps go as the caller is to
// carry them out, each journalled when done.
struct Model {
  std::set<std::string> files, dirs;
  bool operator==(const Model&) const = default;

  bool move(const std::string& from, const std::string& to) {
    if (!files.count(from) || files.count(to) || dirs.count(to)) return false;
    files.erase(from);
    files.insert(to);
    return true;
  }
  bool remove_dir(const std::string& d) {
    const std::string prefix = d + "/";
    for (const auto* set : {&files, &dirs}) {
      auto it = set->lower_bound(prefix);
      if (it != set->end() && it->compare(0, prefix.size(), prefix) == 0) return false;
    }
    return dirs.erase(d) == 1;
  }
  bool make_dir(const std::string& d) { return !files.count(d) && dirs.insert(d).second; }
};

// One --undo: reads the journal, plans, and carries out the first `limit` steps of the plan,
// journalling each that was done; the run is killed there, or ends when all are done. With
// nothing to undo, nothing is written.
void undo(TempFile& file, Model& m, size_t limit = SIZE_MAX, bool redo = false) {
  Journal j;
  ASSERT_EQ(read_journal(file.bytes(), JournalDetail::kRecords, j), JournalRead::kOk);
  ASSERT_EQ(j.error_count, 0u) << describe(j.errors);
  const UndoPlan plan = redo ? plan_redo(j) : plan_undo(j);
  if (plan.status == UndoStatus::kNothingToUndo) return;
  ASSERT_EQ(plan.status, UndoStatus::kPlanned);
  JournalWriter w(file.get());
  ASSERT_TRUE(
      w.begin(j, start({redo ? "--redo" : "--undo"}, j.runs[plan.run].id, kChristmas, 4711, redo)));
  for (size_t i = 0; i < plan.ops.size(); ++i) {
    if (i == limit) return;  // killed
    const UndoOp& op = plan.ops[i];
    const std::string path(op.path), to(op.to);
    switch (op.step) {
      case UndoStep::kMoveBack:
        if (m.move(path, to)) {
          ASSERT_TRUE(w.move(path, to));
        }
        break;
      case UndoStep::kRemoveDir:
        if (m.remove_dir(path)) {
          ASSERT_TRUE(w.rmdir(path));
        }
        break;
      case UndoStep::kMakeDir:
        if (m.make_dir(path)) {
          ASSERT_TRUE(w.mkdir(path));
        }
        break;
      case UndoStep::kGatherBack:
      case UndoStep::kGatherAgain:
      case UndoStep::kUnzipBack:
      case UndoStep::kZipAgain:
        FAIL() << "no gather or zip in this history";
    }
  }
  ASSERT_TRUE(w.end());
}

// One --redo, as undo() does it.
void redo(TempFile& file, Model& m, size_t limit = SIZE_MAX) {
  undo(file, m, limit, true);
}

// Undo, redo and undo again with a run killed at every step on the way: each time the next
// whole run brings the collection to the state an uninterrupted history gives.
TEST(UndoPlan, KilledUndosAndRedosAreFinishedByTheNextOne) {
  const Model before{{"a", "b", "c", "keep"}, {}};
  // The run: its moves include one onto a file parked and moved on, as in place runs do.
  auto rename = [&](TempFile& file, Model& m, size_t limit) {
    JournalWriter w(file.get());
    ASSERT_TRUE(w.begin(Journal{}, start()));
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"", "R"}, {"", "R/E"}, {"a", "R/E/A"}, {"b", "{V}b"}, {"c", "R/C"}, {"{V}b", "R/E/B"}};
    for (size_t i = 0; i < steps.size() && i < limit; ++i) {
      const auto& [from, to] = steps[i];
      if (from.empty()) {
        ASSERT_TRUE(m.make_dir(to));
        ASSERT_TRUE(w.mkdir(to));
      } else {
        ASSERT_TRUE(m.move(from, to));
        ASSERT_TRUE(w.move(from, to));
      }
    }
    if (limit >= steps.size()) {
      ASSERT_TRUE(w.end());
    }
  };
  const Model after{{"R/E/A", "R/E/B", "R/C", "keep"}, {"R", "R/E"}};

  for (size_t killed_at = 0; killed_at <= 6; ++killed_at) {
    // The run killed after `killed_at` steps, then undone: the collection is as before.
    TempFile file;
    Model m = before;
    rename(file, m, killed_at);
    undo(file, m);
    EXPECT_EQ(m, before) << "run killed at " << killed_at;
  }
  for (size_t killed_at = 0; killed_at < 6; ++killed_at) {
    TempFile file;
    Model m = before;
    rename(file, m, SIZE_MAX);
    ASSERT_EQ(m, after);
    undo(file, m, killed_at);  // a killed undo
    undo(file, m);
    EXPECT_EQ(m, before) << "undo killed at " << killed_at;
    undo(file, m);
    EXPECT_EQ(m, before) << "nothing more to undo, undo killed at " << killed_at;
    redo(file, m, killed_at);  // a killed redo
    redo(file, m);
    EXPECT_EQ(m, after) << "redo killed at " << killed_at;
    redo(file, m);
    EXPECT_EQ(m, after) << "nothing more to redo, redo killed at " << killed_at;
    undo(file, m);
    EXPECT_EQ(m, before) << "undo after the redo killed at " << killed_at;
    redo(file, m, killed_at);  // a killed redo, then undone
    undo(file, m);
    EXPECT_EQ(m, before) << "undo of a redo killed at " << killed_at;
    redo(file, m);
    EXPECT_EQ(m, after) << "second redo, first killed at " << killed_at;
  }
}

// A step that cannot be done (an old name taken, a directory not empty) is skipped and not
// journalled: the redo puts back only what the undo moved.
TEST(UndoPlan, AStepNotDoneIsNotJournalledAndNotRedone) {
  TempFile file;
  Model m{{"R/A", "R/B", "a"}, {"R"}};  // "a" was taken again after the run
  file.put(
      "run A 2026-12-25T18:10:32Z \"v\"\nmkdir \"R\"\nmove \"a\" \"R/A\"\n"
      "move \"b\" \"R/B\"\nend A\n");
  undo(file, m);
  EXPECT_EQ(m, (Model{{"R/A", "a", "b"}, {"R"}}));
  redo(file, m);  // only what the undo did
  EXPECT_EQ(m, (Model{{"R/A", "R/B", "a"}, {"R"}}));
}

// ---- Acts in flight and the gather folder ----

TEST(Journal, TheActInFlightOfAKilledRunIsUndoneOnlyIfTheDiskShowsItDone) {
  // Each act has its intend line before it and its own line after it. A killed run's last
  // intend line without its act is the one in flight: its undo comes first, as a conditional
  // step. In a run that ended, such a line is an act that failed: nothing to undo for it.
  const std::string head = "run 20261225T181032Z-1 2026-12-25T18:10:32Z \"v\" \"rename\"\n";
  const std::string done =
      "intend mkdir \"R\"\nmkdir \"R\"\nintend move \"a\" \"R/A\"\n"
      "move \"a\" \"R/A\"\n";
  const std::string in_flight = "intend move \"b\" \"R/B\"\n";
  Journal killed = read(head + done + in_flight);
  EXPECT_EQ(killed.error_count, 0u) << describe(killed.errors);
  EXPECT_EQ(describe(plan_undo(killed), killed),
            "undo 20261225T181032Z-1 (cut short): if done: move R/B -> b; move R/A -> a; rmdir R;");

  Journal ended = read(head + done + in_flight + "end 20261225T181032Z-1\n");
  EXPECT_EQ(describe(plan_undo(ended), ended), "undo 20261225T181032Z-1: move R/A -> a; rmdir R;");

  // Killed with only its first act in flight, the run is still one to undo.
  Journal first = read(head + "intend mkdir \"R\"\n");
  EXPECT_EQ(describe(plan_undo(first), first),
            "undo 20261225T181032Z-1 (cut short): if done: rmdir R;");

  // An undo killed with its step in flight: the next undo takes the run again, leaves out
  // what is done and carries out the step in flight only if it is still to do.
  Journal undo_killed = read(head + done + "end 20261225T181032Z-1\n" +
                             "undo 20261225T181033Z-2 2026-12-25T18:10:33Z of "
                             "20261225T181032Z-1 \"v\" \"--undo\"\n"
                             "intend move \"R/A\" \"a\"\n");
  EXPECT_EQ(describe(plan_undo(undo_killed), undo_killed),
            "undo 20261225T181032Z-1: if done: move R/A -> a; rmdir R;");
}

TEST(Journal, GatherRecordsNameTheFileInTheGatherFolderByABareName) {
  TempFile file;
  JournalWriter w(file.get());
  ASSERT_TRUE(w.begin(Journal{}, start({"movei"})));
  EXPECT_TRUE(w.gather("Sub/x.sms", "x.sms"));
  EXPECT_FALSE(w.gather("Sub/y.sms", "../y.sms"));  // never a path: the folder is the program's
  EXPECT_FALSE(w.gather("Sub/y.sms", "d/y.sms"));
  EXPECT_FALSE(w.ungather("..", "Sub/y.sms"));
  ASSERT_TRUE(w.end());
  Journal j = read(file.bytes());
  EXPECT_EQ(j.error_count, 0u) << describe(j.errors);
  EXPECT_EQ(describe(plan_undo(j), j),
            "undo " + j.runs[0].id + ": from gather x.sms -> Sub/x.sms;");
  // A gather record naming a path is refused by the reader too.
  Journal bad = read(
      "run 20261225T181032Z-1 2026-12-25T18:10:32Z \"v\" \"movei\"\n"
      "gather \"a\" \"../../etc/passwd\"\n");
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_EQ(bad.errors[0].what, std::string(kJournalUnsafePath));
}

}  // namespace
}  // namespace pelmora
