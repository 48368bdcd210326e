// Pipes, sockets and devices in a collection are passed over: opening a pipe would wait for a
// writer forever, so a walk that met one would never end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

TEST(SpecialFiles, PipesNamedLikeImagesMarkersOrPartsNeverBlockTheWalk) {
  PELMORA_SKIP_POSIX_ONLY("makes named pipes, which a Windows directory cannot hold");
  Sandbox box;
  box.write_config("[SMS]\nEXT=.sms.1\n");
  const Bytes part = make_image(32768, table_crc("Ace of Aces (UE) [!]"));
  box.write("game.1", part);
  box.mkdir("Sub");
  box.write("Sub/ace.sms", make_image(32768, table_crc("Action Fighter (UE) [!]")));
  for (const char* fifo : {"pipe.sms", "game.2", "Sub/_noscan.Vexa", "Sub/_noscan.Pelmora"}) {
    ASSERT_EQ(mkfifo((box.collection() / fifo).c_str(), 0644), 0) << fifo;
  }
  const RunResult r = box.run({"scand"});
  EXPECT_EQ(r.status, 0);
  // The pipe markers do not fence off Sub, the pipe image is not met, and the pipe game.2
  // ends the series at its first part. Directory order decides the order of the two lines.
  const std::string ace = "\"887d9f6b game\",\n";
  const std::string fighter = "\"3658f3e0 ace\",\n";
  const std::string listing = box.read("SMSScan.txt");
  EXPECT_TRUE(listing == ace + fighter || listing == fighter + ace) << listing;
  EXPECT_NE(r.out.find(native("Scanning ./Sub/*.sms.1\n")), std::string::npos);
  EXPECT_EQ(r.out.find("Skipping"), std::string::npos) << r.out;
  EXPECT_FALSE(box.exists("game.smd"));
}

}  // namespace
}  // namespace pelmora::test
