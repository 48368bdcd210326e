// The scripts of the source tree as a user meets them: run.sh says on standard error that it
// builds before a build (the first one takes a minute) and is silent when the program is up to
// date. Run on a copy of the script beside a stand-in project whose "pelmora" is a small C
// program, so no real build is waited for.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/fixtures/harness.h"

#ifndef PELMORA_SOURCE_DIR
#error "PELMORA_SOURCE_DIR must name the source tree"
#endif

namespace pelmora::test {
namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Ran {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs `tree`/run.sh with `args` in the folder `cwd`.
Ran run_script(const fs::path& tree, const std::string& args, const fs::path& cwd) {
  const fs::path out = tree / "out.txt";
  const fs::path err = tree / "err.txt";
  const std::string command = "cd '" + cwd.string() + "' && '" + (tree / "run.sh").string() + "' " +
                              args + " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
  const int raw = std::system(command.c_str());
  return Ran{read_text(out), read_text(err), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
}

std::string stand_in(const std::string& greeting) {
  return "#include <stdio.h>\nint main(int argc, char** argv) {\n  printf(\"" + greeting +
         "\");\n  for (int i = 1; i < argc; ++i) printf(\" %s\", argv[i]);\n  printf(\"\\n\");\n"
         "  return 0;\n}\n";
}

TEST(RunScript, SaysWhatItBuildsAndIsSilentWhenUpToDate) {
  ScratchDir scratch("pelmora-run-script");
  const fs::path tree = scratch.path() / "pelmora";
  const fs::path source = PELMORA_SOURCE_DIR;
  fs::create_directories(tree / "tools");
  fs::copy_file(source / "run.sh", tree / "run.sh");
  fs::copy_file(source / "tools" / "deps.sh", tree / "tools" / "deps.sh");
  write_text(tree / "CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.20)\nproject(StandIn C)\n"
             "add_executable(pelmora main.c)\n");
  write_text(tree / "main.c", stand_in("first"));
  const fs::path roms = scratch.path() / "roms";
  fs::create_directories(roms);
  const std::string build = (tree / "build" / "release").string();

  const Ran first = run_script(tree, "list --x", roms);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err,
            "run.sh: building pelmora in " + build + " (the first build takes a minute)...\n");
  EXPECT_EQ(first.out, "first list --x\n");

  const Ran again = run_script(tree, "list", roms);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "") << "nothing to build, nothing said";
  EXPECT_EQ(again.out, "first list\n");

  write_text(tree / "main.c", stand_in("second"));
  fs::last_write_time(tree / "main.c",
                      fs::last_write_time(tree / "main.c") + std::chrono::seconds(2));
  const Ran changed = run_script(tree, "", roms);
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(changed.err, "run.sh: rebuilding pelmora in " + build + " (its sources changed)...\n");
  EXPECT_EQ(changed.out, "second\n");
}

}  // namespace
}  // namespace pelmora::test
