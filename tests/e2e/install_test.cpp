// Installation from this build tree: a tree that keeps its configuration and database beside
// the binary (this one: no PELMORA_USER_FOLDERS) refuses `cmake --install` before it installs
// anything, and the installed manual page names the documents' folder of its own prefix.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

#ifndef PELMORA_SOURCE_DIR
#error "PELMORA_SOURCE_DIR must name the source tree"
#endif
#ifndef PELMORA_BUILD_TREE
#error "PELMORA_BUILD_TREE must name the build tree"
#endif
#ifndef PELMORA_CMAKE_COMMAND
#error "PELMORA_CMAKE_COMMAND must name cmake"
#endif

namespace pelmora::test {
namespace {

// Runs a shell command; its standard output and standard error, and its exit status.
std::string capture(const std::string& command, int& status) {
  std::string out;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int raw = pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

std::string shell_word(const fs::path& path) {
  return "'" + path.string() + "'";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file and folder below `root`, one per line.
std::string listing(const fs::path& root) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    out += it->path().string() + "\n";
  }
  return out;
}

bool have_command(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(Install, ATreeThatKeepsItsFilesBesideTheBinaryRefusesBeforeInstallingAnything) {
  ScratchDir scratch("pelmora-install");
  const fs::path prefix = scratch.path() / "prefix";
  int status = 0;
  const std::string out =
      capture(std::string(PELMORA_CMAKE_COMMAND) + " --install " + shell_word(PELMORA_BUILD_TREE) +
                  " --prefix " + shell_word(prefix),
              status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("configure a build for installation with -DPELMORA_USER_FOLDERS=ON"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Installing:"), std::string::npos) << out;
  EXPECT_EQ(listing(prefix), "") << "installed before the refusal";
}

// The manual page's install step, run as `cmake --install` runs it (the script the build tree
// configured, with the prefix and DESTDIR of the install): a ~/.local install and a folder with
// a hyphen get a page naming their own documents' folder, the package's install under /usr the
// page as written.
TEST(Install, TheManualPageNamesTheDocumentsFolderOfItsPrefix) {
  const fs::path script = fs::path(PELMORA_BUILD_TREE) / "docs" / "install_manual.cmake";
  ASSERT_TRUE(fs::exists(script)) << script;
  const bool gzipped = have_command("gzip");
  const std::string source = read_text(fs::path(PELMORA_SOURCE_DIR) / "docs" / "pelmora.1");
  ASSERT_NE(source.find("/usr/share/doc/"), std::string::npos) << "the page names no document";
  ScratchDir scratch("pelmora-manual");
  struct Case {
    std::string prefix;
    bool staged;  // installed below DESTDIR, as cpack does
  };
  for (const Case& c :
       {Case{(scratch.path() / "home/you/.local").string(), false},
        Case{(scratch.path() / "opt/pel-mora").string(), false}, Case{"/usr", true}}) {
    SCOPED_TRACE(c.prefix);
    const fs::path stage = scratch.path() / "stage";
    int status = 0;
    const std::string out = capture(
        (c.staged ? "DESTDIR=" + shell_word(stage) + " " : std::string()) + PELMORA_CMAKE_COMMAND +
            " -DCMAKE_INSTALL_PREFIX=" + shell_word(c.prefix) + " -P " + shell_word(script),
        status);
    ASSERT_EQ(status, 0) << out;
    const fs::path man1 =
        (c.staged ? stage / fs::path(c.prefix).relative_path() : fs::path(c.prefix)) /
        "share/man/man1";
    const fs::path page = man1 / (gzipped ? "pelmora.1.gz" : "pelmora.1");
    ASSERT_TRUE(fs::exists(page)) << listing(scratch.path());
    const fs::path plain = scratch.path() / "pelmora.1";
    ASSERT_EQ(std::system(
                  ((gzipped ? "gzip -dc " : "cat ") + shell_word(page) + " > " + shell_word(plain))
                      .c_str()),
              0);
    const std::string installed = read_text(plain);
    if (c.prefix == "/usr") {
      EXPECT_TRUE(installed == source) << "the package's page differs from docs/pelmora.1";
      continue;
    }
    if (!have_command("groff")) continue;
    const std::string text =
        capture("groff -ww -mandoc -Tascii -P-cbou -rLL=200n " + shell_word(plain), status);
    EXPECT_EQ(status, 0) << text;
    const std::string docs = c.prefix + "/share/doc/pelmora";
    for (const std::string& file : {docs + "/examples/VexaInfo.cfg", docs + "/README.md"}) {
      EXPECT_NE(text.find(file), std::string::npos) << file << "\n" << text;
    }
    EXPECT_EQ(text.find("/usr/share/doc"), std::string::npos) << text;
    EXPECT_EQ(text.find("warning"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace pelmora::test
