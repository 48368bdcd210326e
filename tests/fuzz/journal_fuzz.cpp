// libFuzzer target for the journal reader and the undo planner: each input is read in memory
// and, in small chunks, from a stream (both must give the same journal), read again with headers
// only, and planned. Besides the sanitizers' findings it checks what the reader promises: every
// error names a line that exists, every record and every step of the plan holds only paths that
// stay inside the start folder, and the bytes allocated at any one time stay within a fixed
// multiple of the input's size plus a small constant.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "journal/journal.h"
#include "tests/fixtures/counted_new.h"

namespace {

/// The reader keeps a run's record bytes packed, at most twice their size while the block
/// grows (three times while it moves); a run costs about 200 bytes beside them (the JournalRun,
/// its index entry), and a header line is 30 bytes at least, so the runs vector, three times a
/// run while it moves, is the largest part. The plan takes 40 bytes a step, a record line being
/// 10 bytes at least. All of that stays below this many bytes per input byte.
constexpr size_t kBytesPerInputByte = 24;
/// Beside that: the line parser's state, the error list, the first buckets of the id index.
constexpr size_t kAllowance = 16 * 1024;

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelmora;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  pelmora::test::g_accounting = pelmora::test::Accounting{true, 0, 0};
  {
    Journal journal;
    if (read_journal(bytes, JournalDetail::kRecords, journal) != JournalRead::kOk) {
      fail("the reader failed on bytes in memory");
    }
    if (journal.errors.size() > kJournalErrorsKept || journal.errors.size() > journal.error_count) {
      fail("more errors kept than allowed or counted");
    }
    for (const JournalError& e : journal.errors) {
      if (e.line == 0 || e.line > journal.lines) fail("an error names a line that is not there");
    }
    for (const JournalRun& run : journal.runs) {
      for (const JournalRecord& r : run.records) {
        if (!journal_path_ok(r.path) || (r.kind == RecordKind::kMove && !journal_path_ok(r.to))) {
          fail("a record holds a path outside the start folder");
        }
      }
    }
    for (const UndoPlan& plan : {plan_undo(journal), plan_redo(journal)}) {
      if (plan.status == UndoStatus::kPlanned) {
        if (plan.run >= journal.runs.size()) fail("the plan names a run that is not there");
        if (journal.runs[plan.run].kind != RunKind::kOwn) fail("the plan acts on an undo or redo");
        for (const UndoOp& op : plan.ops) {
          if (!journal_path_ok(op.path) ||
              (op.step == UndoStep::kMoveBack && !journal_path_ok(op.to))) {
            fail("the plan holds a path outside the start folder");
          }
        }
      } else if (plan.status != UndoStatus::kNothingToUndo) {
        fail("the planner failed");
      }
    }
    if (run_states(journal).size() != journal.runs.size()) fail("a run without its state");
  }
  const size_t peak = pelmora::test::g_accounting.peak;
  pelmora::test::g_accounting.on = false;
  if (peak > kBytesPerInputByte * size + kAllowance) {
    std::fprintf(stderr, "the reader and planner allocated %zu bytes at once for an input of %zu\n",
                 peak, size);
    std::abort();
  }

  // The stream reader, in chunks of 1 to 64 bytes so that lines are cut anywhere, and the
  // headers-only read: the same runs and errors.
  Journal in_memory, from_stream, headers;
  read_journal(bytes, JournalDetail::kRecords, in_memory);
  std::FILE* f = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : nullptr;
  if (f != nullptr) {
    const uint64_t chunk = 1 + data[size / 2] % 64;
    if (read_journal(f, JournalDetail::kRecords, from_stream, chunk) != JournalRead::kOk) {
      fail("the stream reader failed");
    }
    std::fclose(f);
    if (!(from_stream == in_memory)) fail("the stream reader and the memory reader disagree");
  }
  read_journal(bytes, JournalDetail::kHeaders, headers);
  if (headers.errors != in_memory.errors || headers.runs.size() != in_memory.runs.size()) {
    fail("the headers-only read disagrees");
  }
  return 0;
}
