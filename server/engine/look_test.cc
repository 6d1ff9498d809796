// look: time arguments, number text, the fixed drawing orders, sheet layout and problem sorting,
// and whole looks of small film pages in real Chromium.
#include "engine/look.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "browser/shared_test.h"
#include "engine/internal.h"

namespace fw::engine {
namespace {
namespace fs = std::filesystem;

// An empty `want` marks text that must be refused. The refused ones cover a reversed and an empty
// stretch, signs, an exponent, missing digits around the dot and a second dash.
TEST(LookParts, ParseWhen) {
  struct Case {
    std::string text;
    std::optional<When> want;
  };
  std::vector<Case> cases = {
      {"5", When{5, {}}},  {"1.5", When{1.5, {}}},
      {"2-4", When{2, 4}}, {"0.5-0.75", When{0.5, 0.75}},
      {"5-3", {}},         {"5-5", {}},
      {"-1", {}},          {"1e1", {}},
      {".5", {}},          {"5.", {}},
      {"+2", {}},          {"2-", {}},
      {"1-2-3", {}},       {"", {}},
      {"abc", {}},
  };
  for (const auto& c : cases) {
    auto got = ParseWhen(c.text);
    // Stops the test on a mismatch, so the lines below may read both values once `got` is known to
    // be set.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->a, c.want->a) << c.text;
    EXPECT_EQ(got->b, c.want->b) << c.text;
  }
}

// Covers the edges of rounding: 0.0005 goes up to 0.001, and -0.0004 must lose its sign. 10 / 12 *
// 11 is the last shot of a 12-shot sheet of a 10 s film.
TEST(LookParts, NumberText) {
  std::vector<std::pair<double, std::string>> cases = {
      {12, "12"},        {1.5, "1.5"},   {1.0 / 3, "0.333"}, {10.0 / 12 * 11, "9.167"},
      {0.0005, "0.001"}, {-0.0004, "0"}, {9.999, "9.999"},   {2.6665, "2.667"},
      {0, "0"},
  };
  for (auto& [x, want] : cases) EXPECT_EQ(numStr(x), want) << x;
}

// Pins the exact orders for seeds 1 and 2, the ones sheetLook uses, so a change to the generator's
// arithmetic shows here. Sizes 0 and 1 check that the shuffle leaves nothing out of range.
TEST(LookParts, DrawingOrdersAreFixed) {
  using V = std::vector<size_t>;
  EXPECT_EQ(shuffledOrder(3, 1), (V{1, 2, 0}));
  EXPECT_EQ(shuffledOrder(3, 2), (V{2, 1, 0}));
  EXPECT_EQ(shuffledOrder(12, 1), (V{5, 10, 1, 7, 4, 11, 9, 2, 8, 0, 3, 6}));
  EXPECT_EQ(shuffledOrder(12, 2), (V{5, 0, 9, 10, 6, 7, 1, 4, 11, 2, 8, 3}));
  EXPECT_EQ(shuffledOrder(1, 1), (V{0}));
  EXPECT_TRUE(shuffledOrder(0, 1).empty());
}

TEST(LookParts, SheetColumnsAndProblemKinds) {
  // Takes both sides of each step in the layout: 4 and 5, then 9 and 10.
  std::vector<std::pair<size_t, int>> cols = {{0, 1}, {1, 1}, {4, 4}, {5, 3}, {9, 3}, {10, 4}, {200, 4}};
  for (auto [n, want] : cols) EXPECT_EQ(sheetColumns(n), want) << n;

  // A warning needs both the "request: " prefix, space included, and one of the two error names;
  // the false cases each lack one of them.
  std::vector<std::pair<std::string, bool>> problems = {
      {"request: GET /a.png net::ERR_ABORTED", true},
      {"request: net::ERR_BLOCKED_BY_CLIENT", true},
      {"request: GET /a.png 404", false},
      {"console: net::ERR_ABORTED", false},
      {"error: boom", false},
      {"ERR_ABORTED without a kind", false},
      {"request:ERR_ABORTED", false},
  };
  for (auto& [p, warn] : problems) EXPECT_EQ(problemIsWarning(p), warn) << p;
}

// A film page drawn from t alone, unless `body` says otherwise.
std::string page(std::string_view film, std::string_view extra = "") {
  // `film` becomes the inside of the window.film object literal. `extra` runs before it in the
  // same script, so a variable declared there is visible to frame(), and a console.error there
  // fires while the page loads.
  return "<!doctype html><html><head><style>html,body{margin:0}</style></head><body>"
         "<div id=box style='position:absolute;inset:0'></div><script>" +
         std::string(extra) + "window.film = {" + std::string(film) + "};</script></body></html>";
}

// A 10 s film drawn from t alone, at a small size unless a case needs the full one.
std::string byTime(int width = 320, int height = 180) {
  // Red is t * 25, which runs from 0 to 250 over the ten seconds, so shots at clearly different
  // times get different colours while the same t gives the same one.
  return "duration: 10, width: " + std::to_string(width) + ", height: " + std::to_string(height) +
         ", ready: Promise.resolve(), frame(t) { box.style.background = `rgb(${Math.round(t * 25)}, 80, "
         "160)`; }";
}
// Keeps a count of the frames it drew, so the same t draws another picture each time.
constexpr std::string_view kCounting =
    "duration: 4, width: 640, height: 360, ready: Promise.resolve(),"
    "frame(t) { n++; box.style.background = `rgb(${(n * 100) % 256}, 0, 0)`; }";

// Reads the size from the PNG header: after the 8-byte signature and the 8 bytes of the first
// chunk's length and type come width and height, each four bytes, highest first. A missing or
// short file gives 0×0, which fails the size checks instead of crashing.
std::pair<int, int> pngSize(const fs::path& p) {
  auto bytes = ReadFile(p);
  if (!bytes || bytes->size() < 24) return {0, 0};
  auto be = [&](size_t at) {
    // Goes through unsigned char first, since a plain char of 0x80 or more could be negative and
    // would spread its sign over the higher bits.
    auto u = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>((*bytes)[at + i])); };
    return static_cast<int>(u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3));
  };
  return {be(16), be(20)};
}

// The looks share one browser: each opens its own page in it.
class Look : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { browser::LaunchShared(&browser_); }
  static void TearDownTestSuite() { browser::CloseShared(&browser_); }
  // A failed assertion here skips the test body. Without it a null browser would make LookWith try
  // to launch one of its own from empty tool paths.
  void SetUp() override { ASSERT_TRUE(browser_) << "the shared browser did not start"; }
  static Result<LookResult> look(const std::string& folder, int count, std::optional<double> moment,
                                 std::optional<std::pair<double, double>> stretch) {
    // Tools stay at their defaults, because a given browser means nothing has to be launched. The
    // look leaves that browser running for the next case.
    return LookWith(folder, count, moment, stretch, LookDeps{browser_});
  }
  static browser::Browser* browser_;
};
browser::Browser* Look::browser_ = nullptr;

// Runs whole looks and compares the complete report line by line, so the wording and order of the
// lines are fixed here along with the size of the written picture.
TEST_F(Look, FilmsInChromium) {
  struct Case {
    std::string name;
    std::string file;  // the page's file name
    std::string html;
    // 0 asks for the default of 12 shots.
    int count = 0;
    std::optional<double> moment;
    std::optional<std::pair<double, double>> stretch;
    bool ok = true;
    std::vector<std::string> lines;  // {d} stands for the output folder
    std::pair<int, int> size{0, 0};  // of the picture written
    std::vector<std::string> alsoWritten;
  };
  // Sheet sizes are spelled out as columns and rows. Twelve shots at 16:9 take 4 columns and 3
  // rows of 270 px: 486 * 4 + 6 = 1950 wide, and 6 + 3 * 270 + 2 * 6 + 6 = 834 high with padding
  // and gaps. A moment's picture has the film's own size instead.
  std::vector<Case> cases = {
      {"whole film through index.html",
       "index.html",
       page(byTime()),
       0,
       {},
       {},
       true,
       {"影片  320×180 · 10s · 0 段声音", "✓ 12 帧两遍绘制(各自 shuffle 顺序):同 t,同画", "→ {d}/0-10s.png"},
       {486 * 4 + 6, 6 + 3 * 270 + 2 * 6 + 6}},
      {"stretch past the end",
       "index.html",
       page(byTime()),
       5,
       {},
       std::pair(2.0, 30.0),
       true,
       {"影片  320×180 · 10s · 0 段声音", "✓ 5 帧两遍绘制(各自 shuffle 顺序):同 t,同画",
        "! 2-30s 超过片尾(10s),sheet 截到片尾为止", "→ {d}/2-10s.png"},
       {486 * 3 + 6, 6 + 2 * 270 + 6 + 6}},
      // The one full-size film: a moment's picture is the film's own size.
      {"moment past the end",
       "index.html",
       page(byTime(1920, 1080)),
       0,
       15.0,
       {},
       true,
       {"影片  1920×1080 · 10s · 0 段声音", "✓ 画过别的帧再回来:同一张画",
        "! 15s 超过片尾(10s),画的是最后一帧", "→ {d}/9.999s.png"},
       {1920, 1080}},
      {"the date is the film's clock",
       "index.html",
       page("duration: 2, width: 320, height: 180, ready: Promise.resolve(),"
            "frame(t) { box.style.background = `rgb(${Date.now() % 256}, 0, 0)`; }"),
       1,
       {},
       {},
       true,
       {"影片  320×180 · 2s · 0 段声音", "✓ 1 帧两遍绘制(各自 shuffle 顺序):同 t,同画", "→ {d}/0-2s.png"},
       {486 + 6, 6 + 270 + 6}},
      {"state kept between frames",
       "index.html",
       page(kCounting, "let n = 0;"),
       3,
       {},
       {},
       false,
       {"影片  640×360 · 4s · 0 段声音", "✗ 同一个 t 画出了两张不同的画面:0s, 1.333s, 2.667s",
        "        比对 {d}/0s-a.png 与 {d}/0s-b.png",
        "        除 t 之外还有东西在决定画面:时钟、未播种的随机、帧之间保留的状态,或仍在 seek 的媒体",
        "→ {d}/0-4s.png"},
       {486 * 3 + 6, 6 + 270 + 6},
       {"0s-a.png", "0s-b.png"}},
      {"console error on a moment",
       "index.html",
       page(kCounting, "let n = 0; console.error('bad', 1);"),
       0,
       1.0,
       {},
       false,
       {"影片  640×360 · 4s · 0 段声音", "✗ 同一个 t 画出了两张不同的画面:1s",
        "        比对 {d}/1s-a.png 与 {d}/1s-b.png",
        "        除 t 之外还有东西在决定画面:时钟、未播种的随机、帧之间保留的状态,或仍在 seek 的媒体",
        "✗ 页面问题:console: bad 1", "→ {d}/1s.png"},
       {640, 360},
       {"1s-a.png", "1s-b.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The process id keeps test runs going on at the same time out of each other's folders; what
    // an earlier run may have left there is removed first.
    fs::path dir = fs::temp_directory_path() / ("fw-look-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the look opens the page.
    std::ofstream(dir / c.file) << c.html;
    auto r = look(dir.string(), c.count, c.moment, c.stretch);
    ASSERT_TRUE(r) << r.error().text();
    std::string out = (dir / ".film/cache/look").string();
    std::vector<std::string> want;
    for (std::string l : c.lines) {
      // Loops because the comparison line holds {d} twice.
      for (size_t at; (at = l.find("{d}")) != std::string::npos;) l.replace(at, 3, out);
      want.push_back(l);
    }
    EXPECT_EQ(r->lines, want);
    EXPECT_EQ(r->ok, c.ok);
    // Must stop the test on failure, since files[0] is read next.
    ASSERT_EQ(r->files.size(), 1u);
    EXPECT_EQ(pngSize(r->files[0]), c.size);
    // A width above 0 shows that the comparison picture was written and has a PNG-sized header.
    for (auto& f : c.alsoWritten) EXPECT_GT(pngSize(fs::path(out) / f).first, 0) << f;
    fs::remove_all(dir);
  }
}

// Checks the exact error texts, and that only wrong arguments count as usage errors.
TEST_F(Look, RefusalsAndFailures) {
  fs::path dir = fs::temp_directory_path() / ("fw-look-bad-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "index.html") << page(byTime());
  struct Case {
    std::optional<double> moment;
    std::optional<std::pair<double, double>> stretch;
    std::string error;
    bool usage;
  };
  // The first case gives a moment and a stretch together. The other two start after the end of the
  // 10 s film and exactly on it, and both must be refused.
  std::vector<Case> cases = {
      {1.0, std::pair(1.0, 2.0), "look 用法错误: t 与 a-b 只能给一个", true},
      {{}, std::pair(12.0, 30.0), "look 用法错误: 区间 12-30s 起点在片尾(10s)之后", true},
      {{}, std::pair(10.0, 11.0), "look 用法错误: 区间 10-11s 起点在片尾(10s)之后", true},
  };
  for (const auto& c : cases) {
    auto r = look(dir.string(), 0, c.moment, c.stretch);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(r.error().Is(ErrLookUsage), c.usage);
  }
  // Replaces the page with a film that states no duration. It is read as 0 and refused, but as a
  // fault of the film, so the error must not be a usage error.
  std::ofstream(dir / "index.html") << page("width: 100, height: 100, ready: Promise.resolve(), frame() {}");
  auto r = look(dir.string(), 0, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "look: 该页无有限时长(duration=0),MVP 暂只支持有时长的影片");
  EXPECT_FALSE(r.error().Is(ErrLookUsage));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fw::engine
