// The collection report page in a real browser: Debian's Chromium, headless, loads a page
// rendered from the sample model; its DOM after the page's own script has run shows the
// model's counts and bars and the hostile file names as text, and its screenshot shows the
// bars. Skipped when chromium is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "forge/zip_writer.h"
#include "report/report.h"
#include "tests/fixtures/harness.h"
#include "tests/fixtures/report_fixture.h"

namespace pelmora::test {
namespace {

constexpr const char* kNoChromium =
    "chromium is not installed (Debian package chromium, tools/deps.sh installs it for the "
    "tests): the report page is not tested in a browser";

// The chromium program on the PATH, or empty.
std::string find_chromium() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / "chromium";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `args` in its own process group with standard output into `out` and standard error
// into `err`; the group is killed after two minutes. Returns the exit status, or -1.
int run_program(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::setpgid(0, 0);
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
    ::dup2(in_fd, 0), ::dup2(out_fd, 1), ::dup2(err_fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A headless Chromium in a fresh profile, with nothing of its own reaching the network.
class Browser {
 public:
  explicit Browser(const fs::path& dir) : dir_(dir) {}

  /// Runs chromium on the file `page` with the extra arguments; standard output is returned,
  /// standard error kept for the failure message.
  std::string run(const fs::path& page, const std::vector<std::string>& extra) {
    const fs::path profile = dir_ / ("profile-" + std::to_string(++runs_));
    fs::create_directories(profile);
    std::vector<std::string> args = {find_chromium(),
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.string()};
    // Chromium's sandbox refuses to start as root; anybody else keeps it.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("file://" + page.string());
    status_ = run_program(args, dir_ / "out.txt", dir_ / "err.txt");
    return read_file(dir_ / "out.txt");
  }
  int status() const { return status_; }
  std::string errors() const { return read_file(dir_ / "err.txt"); }

 private:
  fs::path dir_;
  int runs_ = 0;
  int status_ = -1;
};

fs::path write_page(const fs::path& dir, const ReportModel& model) {
  const fs::path page = dir / "report.html";
  std::FILE* f = std::fopen(page.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return page;
  EXPECT_TRUE(write_html_report(model, f));
  std::fclose(f);
  return page;
}

size_t count_of(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

/// A decoded PNG: 8-bit RGB or RGBA pixels, as Chromium writes its screenshots.
struct Pixels {
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> data;  ///< rows of width * channels bytes
  std::string error;          ///< why it did not decode; empty when it did
};

uint32_t be32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

Pixels decode_png(const std::string& png) {
  Pixels p;
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    p.error = "no PNG signature";
    return p;
  }
  std::string idat;
  int depth = 0, colour = -1, interlace = -1;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (at + 12 + length > png.size()) break;
    if (type == "IHDR" && length >= 13) {
      p.width = be32(png, at + 8);
      p.height = be32(png, at + 12);
      depth = static_cast<uint8_t>(png[at + 16]);
      colour = static_cast<uint8_t>(png[at + 17]);
      interlace = static_cast<uint8_t>(png[at + 20]);
    } else if (type == "IDAT") {
      idat.append(png, at + 8, length);
    }
    at += 12 + length;
  }
  if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) {
    p.error = "not 8-bit RGB(A), non-interlaced";
    return p;
  }
  p.channels = colour == 6 ? 4 : 3;
  const size_t stride = size_t{p.width} * p.channels;
  std::vector<uint8_t> raw((stride + 1) * p.height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) !=
          Z_OK ||
      raw_size != raw.size()) {
    p.error = "the image data does not inflate to its size";
    return p;
  }
  // Undo the per-row filters (none, sub, up, average, Paeth).
  p.data.resize(stride * p.height);
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    uint8_t* row = &p.data[y * stride];
    const uint8_t* up = y > 0 ? &p.data[(y - 1) * stride] : nullptr;
    for (size_t x = 0; x < stride; ++x) {
      const int a = x >= p.channels ? row[x - p.channels] : 0;
      const int b = up != nullptr ? up[x] : 0;
      const int c = up != nullptr && x >= p.channels ? up[x - p.channels] : 0;
      int predictor = 0;
      switch (filter) {
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          predictor = (a + b) / 2;
          break;
        case 4: {
          const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          break;
      }
      row[x] = static_cast<uint8_t>(in[x] + predictor);
    }
  }
  return p;
}

TEST(ReportInBrowser, TheDomShowsTheModelsCountsAndEveryNameAsText) {
  if (find_chromium().empty()) GTEST_SKIP() << kNoChromium;
  ScratchDir dir("pelmora-browser");
  const ReportModel model = sample_report_model();
  Browser browser(dir.path());
  const std::string dom = browser.run(write_page(dir.path(), model), {"--dump-dom"});
  ASSERT_EQ(browser.status(), 0) << browser.errors();
  ASSERT_NE(dom.find("</html>"), std::string::npos) << "no DOM was dumped: " << browser.errors();

  // The page's own script ran: it put the filter box in.
  EXPECT_NE(dom.find("id=\"filter\""), std::string::npos);
  // No name did: the title is the page's, its one script element is its own, no element came
  // from a name, and the names read as the text they are.
  EXPECT_NE(dom.find("<title>Pelmora collection report</title>"), std::string::npos);
  EXPECT_EQ(count_of(dom, "<script"), 1u);
  EXPECT_EQ(count_of(dom, "<img"), 0u);
  EXPECT_NE(dom.find("&lt;script&gt;alert(1)&lt;/script&gt;.sms"), std::string::npos);
  EXPECT_NE(dom.find("Odd/x.zip \u203a \"&gt;&lt;img src=x onerror=\"document.title='owned'\"&gt;"
                     ".gg"),
            std::string::npos);
  EXPECT_NE(dom.find("Tom &amp; Jerry's 'best' \"hits\".sms"), std::string::npos);

  expect_page_shows(read_page(dom), model);
}

TEST(ReportInBrowser, TheScreenshotShowsTheBars) {
  if (find_chromium().empty()) GTEST_SKIP() << kNoChromium;
  ScratchDir dir("pelmora-browser");
  Browser browser(dir.path());
  const fs::path shot = dir.path() / "shot.png";
  browser.run(write_page(dir.path(), sample_report_model()),
              {"--screenshot=" + shot.string(), "--window-size=1000,1400", "--hide-scrollbars"});
  ASSERT_EQ(browser.status(), 0) << browser.errors();
  const Pixels p = decode_png(read_file(shot));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.width, 1000u);
  EXPECT_EQ(p.height, 1400u);

  // The three bar colours of the page's style, and text: a blank or unstyled page has
  // neither the colours nor the many shades of anti-aliased letters.
  const uint32_t have = 0x2e7d32, missing = 0xc62828, excluded = 0x9e9e9e;
  std::set<uint32_t> colours;
  size_t bar_pixels[3] = {};
  for (size_t i = 0; i + p.channels <= p.data.size(); i += p.channels) {
    const uint32_t rgb = uint32_t{p.data[i]} << 16 | uint32_t{p.data[i + 1]} << 8 | p.data[i + 2];
    colours.insert(rgb);
    bar_pixels[0] += rgb == have, bar_pixels[1] += rgb == missing, bar_pixels[2] += rgb == excluded;
  }
  EXPECT_GT(bar_pixels[0], 500u) << "have";
  EXPECT_GT(bar_pixels[1], 500u) << "missing";
  EXPECT_GT(bar_pixels[2], 100u) << "excluded";
  EXPECT_GT(colours.size(), 50u);
}

// The page of a real run over a small collection: what Chromium shows is what the text
// reports say, the bars follow the counts shown, and names from the collection stay text.
TEST(ReportInBrowser, ARunsPageShowsTheCountsOfItsTextReports) {
  if (find_chromium().empty()) GTEST_SKIP() << kNoChromium;
  Sandbox box;
  box.write_config("[SMS]\n(SG-1000):SG-1000\n[b:Bad;;N\n*:Master System\n");
  box.write("ace.sms", known_image("Ace of Aces (UE) [!]"));
  box.write("bank.sg", known_image("Bank Panic (SG-1000) [!]"));
  box.write("x.zip", zip_of("<script>alert(1)</script>.sms", known_image("Hang-On (UE) [!]")));
  // Markup in a plain file's name, where the system allows one.
  const bool markup_names = !windows_target();
  box.write(markup_names ? "<b onmouseover=alert(1)>.sms" : "b & c.sms",
            make_image(32768, 0x0badf00d));
  const RunResult r = box.run({"list", "--html", "page.html"});
  ASSERT_EQ(r.status, 0) << r.err;

  ScratchDir dir("pelmora-browser");
  Browser browser(dir.path());
  const std::string dom = browser.run(box.collection() / "page.html", {"--dump-dom"});
  ASSERT_EQ(browser.status(), 0) << browser.errors();
  ASSERT_NE(dom.find("</html>"), std::string::npos) << browser.errors();
  EXPECT_EQ(count_of(dom, "<script"), 1u);
  EXPECT_EQ(count_of(dom, "<b "), 0u);
  EXPECT_NE(dom.find("&lt;script&gt;alert(1)&lt;/script&gt;.sms"), std::string::npos);
  EXPECT_NE(dom.find(markup_names ? "&lt;b onmouseover=alert(1)&gt;.sms" : "b &amp; c.sms"),
            std::string::npos);

  const auto count_after = [](const std::string& text, const std::string& lead) {
    const size_t at = text.find(lead);
    return at == std::string::npos ? uint64_t{0} : std::stoull(text.substr(at + lead.size()));
  };
  const PageFacts facts = read_page(dom);
  EXPECT_EQ(facts.totals.at("have"), count_after(box.read("SMSHave.txt"), "You have "));
  EXPECT_EQ(facts.totals.at("have"), 3u);
  EXPECT_EQ(facts.totals.at("missing"), count_after(box.read("SMSMiss.txt"), "You are missing "));
  EXPECT_EQ(facts.totals.at("unknown"), 1u);
  ASSERT_EQ(facts.groups.size(), 4u);  // three groups and "no group"
  uint64_t excluded = 0;
  for (const BarRow& row : facts.groups) excluded += row.counts[2];
  EXPECT_EQ(facts.totals.at("excluded"), excluded);
  EXPECT_GT(excluded, 0u);
  for (const auto* rows : {&facts.groups, &facts.systems}) {
    for (const BarRow& row : *rows) {
      const double total = static_cast<double>(row.counts[0] + row.counts[1] + row.counts[2]);
      for (int k = 0; k < 3; ++k) {
        const double share = total == 0 ? 0 : 100.0 * static_cast<double>(row.counts[k]) / total;
        EXPECT_NEAR(row.widths[k], share, 0.006) << row.label << ", segment " << k;
      }
    }
  }
}

}  // namespace
}  // namespace pelmora::test
