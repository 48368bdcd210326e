// The rename engine's conflict paths on a disk in memory, where the faults that are hard to
// make for real are easy: a refused folder, another file system, one file under two names. A
// failed or refused move never loses the file; what the engine prints says what happened.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "forge/image_builder.h"
#include "rename/rename.h"
#include "tests/fixtures/context.h"
#include "tests/fixtures/fake_disk.h"

namespace pelmora {
namespace {

const std::string kAce = test::kAce;  // as a string, for the paths built from it
const std::string kAceSms = "SMSRen/" + std::string(kAce) + ".sms";

// The cases fill this by position, so the order of the fields matters. The result comes last so
// that its default can be left out.
struct Case {
  const char* what;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;  // besides "ace.sms"
  std::map<std::string, int> refused;
  bool linked = false;  // "ace.sms" and the target are one file
  // The complete disk afterwards, not just the changes: a lost file or a leftover copy fails the
  // comparison.
  std::map<std::string, std::string> after;
  std::string out;
  std::string err;
  // Stays 1 even when the move fails on another file system. The one case with 0 is the duplicates
  // folder that cannot be made.
  int result = 1;
};

TEST(EngineOnAFakeDisk, ConflictsEndWithTheFileMovedOrWhereItWas) {
  // Expected once per run, however many duplicates names are taken as well: with .sms and .sm0
  // occupied, the file lands on .sm1 and this is still the sole line.
  const std::string taken = "File " + kAceSms + " already exists (Original: ace.sms)\n";
  const std::vector<Case> cases = {
      {"a free target", {"rename"}, {}, {}, false, {{kAceSms, "new"}}, "", ""},
      {"a taken target sends the copy to the duplicates folder",
       {"rename"},
       {{kAceSms, "old"}},
       {},
       false,
       {{kAceSms, "old"}, {"SMSDupes/" + kAce + ".sms", "new"}},
       taken,
       ""},
      {"taken duplicates names lead to the temporary names",
       {"rename"},
       {{kAceSms, "old"}, {"SMSDupes/" + kAce + ".sms", "d"}, {"SMSDupes/" + kAce + ".sm0", "d0"}},
       {},
       false,
       {{kAceSms, "old"},
        {"SMSDupes/" + kAce + ".sms", "d"},
        {"SMSDupes/" + kAce + ".sm0", "d0"},
        {"SMSDupes/" + kAce + ".sm1", "new"}},
       taken,
       ""},
      {"a refused target folder is said for what it is",
       {"rename"},
       {},
       {{"SMSRen", platform::kAccessDenied}},
       false,
       {{"SMSDupes/" + kAce + ".sms", "new"}},
       "File " + kAceSms + " cannot be written, access denied (Original: ace.sms)\n",
       ""},
      {"another file system: the file stays, counted, and the failure is said",
       {"rename"},
       {},
       {{"SMSRen", platform::kOtherError}},
       false,
       {{"ace.sms", "new"}},
       "",
       "Cannot move \"ace.sms\" to \"" + kAceSms + "\": Invalid cross-device link\n"},
      {"the target is this very file under another name: the extra name goes",
       {"rename"},
       {{kAceSms, "new"}},
       {},
       true,
       {{kAceSms, "new"}},
       "",
       ""},
      {"a duplicates folder that cannot be made keeps the file",
       {"rename"},
       {{kAceSms, "old"}, {"SMSDupes", "a file"}},
       {},
       false,
       {{kAceSms, "old"}, {"SMSDupes", "a file"}, {"ace.sms", "new"}},
       taken,
       "Error creating dir: 'SMSDupes'\n",
       0},
      {"in place, a taken name parks the file",
       {"inplace"},
       {{kAce + ".sms", "old"}},
       {},
       false,
       {{kAce + ".sms", "old"}, {"{Vexa}" + kAce + ".sms", "new"}},
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Context, console and disk are made anew for each case, so no state carries over.
    RunContext ctx;
    test::prepare_context(ctx, c.args);
    test::ConsoleCapture console{ctx};
    test::FakeDisk disk;
    disk.files = c.files;
    // Set after the assignment above, which replaces the whole map. The content "new" tells this
    // file from an "old" one in its way.
    disk.files["ace.sms"] = "new";
    disk.refused_folders = c.refused;
    // The pair marks both names as one file, so the engine can drop the extra name without losing
    // the content.
    if (c.linked) disk.linked.insert({"ace.sms", kAceSms});
    ctx.disk = &disk;
    // Eight hexadecimal digits and the terminating zero.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", test::table_crc(kAce));
    // The CRC is given rather than computed, so the three bytes "new" can pass for the real image.
    EXPECT_EQ(rename_image(ctx, crc, "ace.sms", false), c.result);
    EXPECT_EQ(disk.files, c.after);
    EXPECT_EQ(console.out(), c.out);
    EXPECT_EQ(console.err(), c.err);
  }
}

}  // namespace
}  // namespace pelmora
