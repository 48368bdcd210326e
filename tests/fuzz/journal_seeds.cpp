// Writes the journal fuzzer's seed corpus into the directory given: small journals made by the
// writer (runs, undos, redos, killed runs and undos, names of every byte, a cut line closed by a
// later run), the same with CRLF line ends and with a few lines broken, and the costliest shape
// for the reader's memory, a journal of nothing but short headers.
#include <cstdio>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace {

using pelmora::Journal;
using pelmora::JournalDetail;
using pelmora::JournalWriter;
using pelmora::RunStart;

// A journal being written: the bytes so far, with runs appended as a real run would.
class Seed {
 public:
  // Begins a run (an undo run when `undoes` names one), as a new process at `time` would.
  JournalWriter& begin(int64_t time, const std::string& undoes = "",
                       std::vector<std::string> arguments = {"rename", "dirs", "changes"}) {
    Journal existing;
    pelmora::read_journal(text, JournalDetail::kHeaders, existing);
    file_ = std::tmpfile();
    writer_ = JournalWriter(file_);
    writer_.begin(existing, RunStart{time, 4711, undoes, "pelmora 0.999.4 BETA", arguments});
    return writer_;
  }
  // Takes the run's lines into the text.
  std::string finish() {
    std::fflush(file_);
    std::rewind(file_);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    std::fclose(file_);
    return writer_.id();
  }
  std::string text;

 private:
  std::FILE* file_ = nullptr;
  JournalWriter writer_{static_cast<std::FILE*>(nullptr)};
};

// A rename run into SMSRen; returns its id.
std::string rename_run(Seed& s, int64_t time, bool close = true) {
  JournalWriter& w = s.begin(time);
  w.mkdir("SMSRen");
  w.mkdir("SMSRen/Europe");
  w.move("sonic.sms", "SMSRen/Europe/Sonic the Hedgehog (UE) [!].sms");
  w.move("alex kidd.sms", "SMSRen/Alex Kidd in Miracle World (UE) [!].sms");
  w.move("SMSRen/x.sms", "{Vexa}x.sms");
  w.move("{Vexa}x.sms", "SMSRen/Europe/X.sms");
  if (close) w.end();
  return s.finish();
}

// An undo of `target` that moves the given pairs back (and removes SMSRen/Europe).
std::string undo_run(Seed& s, int64_t time, const std::string& target, int moves, bool close) {
  JournalWriter& w = s.begin(time, target, {"--undo"});
  if (moves > 0) w.move("SMSRen/Europe/X.sms", "{Vexa}x.sms");
  if (moves > 1) w.move("{Vexa}x.sms", "SMSRen/x.sms");
  if (moves > 2) w.rmdir("SMSRen/Europe");
  if (close) w.end();
  return s.finish();
}

void save(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int64_t t = 1798222232;  // 2026-12-25T18:10:32Z

  Seed one;
  rename_run(one, t);
  save(dir, "one-run", one.text);

  Seed history;
  const std::string a = rename_run(history, t);
  const std::string b = rename_run(history, t);  // the same second: a counter in the id
  undo_run(history, t + 1, b, 1, false);         // killed
  const std::string u = undo_run(history, t + 2, b, 3, true);
  const std::string r = undo_run(history, t + 3, u, 2, true);  // a redo
  undo_run(history, t + 4, r, 0, false);
  save(dir, "history", history.text);
  save(dir, "history-crlf", with_crlf(history.text));

  Seed killed;
  rename_run(killed, t, false);
  save(dir, "killed-run", killed.text);
  killed.text.resize(killed.text.size() - 5);  // cut inside its last line
  save(dir, "cut-line", killed.text);
  rename_run(killed, t + 60);  // closes the cut line with CAN
  save(dir, "cut-line-closed", killed.text);

  Seed bytes;
  JournalWriter& w = bytes.begin(t, "", {std::string("\0\x01\x7F\xFF", 4), "\xC3\xA9"});
  for (int c = 1; c < 256; ++c) {
    w.move(std::string("x") + static_cast<char>(c), std::string("d/") + static_cast<char>(c) + "z");
  }
  w.mkdir("\xE2\x80\xAE\xC2\x85\xED\xA0\x80\xF0\x9F\x98\x80");
  w.end();
  bytes.finish();
  save(dir, "every-byte", bytes.text);

  std::string broken = history.text;
  broken.insert(broken.find("mkdir"),
                "mkdir \"/etc\"\nmove \"a\\q\" \"b\"\nend nobody\n\ncopy x\n");
  broken += "move \"after\" \"the end\"\nundo X 2026-12-25T18:10:32Z of Y \"v\"\n";
  save(dir, "broken-lines", broken);

  std::string headers;
  for (int i = 0; headers.size() < 16000; ++i) {
    headers += "run " + std::to_string(i) + " 2026-12-25T18:10:32Z \"\"\n";
  }
  save(dir, "many-headers", headers);

  std::string records = "run A 2026-12-25T18:10:32Z \"v\"\n";
  while (records.size() < 16000) records += "mkdir \"a\"\n";
  save(dir, "many-records", records);
  std::fprintf(stderr, "10 seeds in %s\n", dir.c_str());
  return 0;
}
