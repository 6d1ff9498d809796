// The desktop program as a person meets it, in a virtual X server: the start page, the start
// failures with their retry, the command channel of a page and a frame inside it, the real studio's
// library in the window, a second start, and closing the window. Each test runs on a screen and
// session bus of its own (own_screen.sh, see CMakeLists.txt); screenshots are kept in the build
// folder's desktop-shots/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "base/testpaths.h"

// Last: Xlib's macros would otherwise rename words of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#undef Bool
#undef None

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return pred();
}

struct Rgb {
  int r, g, b;
};

// A screenshot of the whole virtual screen, decoded.
struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned char> px;  // RGB
  Rgb at(int x, int y) const {
    const unsigned char* p = &px[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
  // Pixels within `tol` of the colour inside the rectangle.
  int count(Rgb c, int tol, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
        Rgb p = at(x, y);
        if (std::abs(p.r - c.r) <= tol && std::abs(p.g - c.g) <= tol && std::abs(p.b - c.b) <= tol) ++n;
      }
    return n;
  }
  int count(Rgb c, int tol) const { return count(c, tol, 0, 0, width, height); }
  // The middle of the pixels of that colour, for clicking on what has it.
  std::optional<std::pair<int, int>> centre(Rgb c, int tol) const {
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        Rgb p = at(x, y);
        if (std::abs(p.r - c.r) <= tol && std::abs(p.g - c.g) <= tol && std::abs(p.b - c.b) <= tol) {
          sx += x;
          sy += y;
          ++n;
        }
      }
    if (!n) return std::nullopt;
    return std::pair<int, int>(static_cast<int>(sx / n), static_cast<int>(sy / n));
  }
};

fs::path shotsDir() {
  auto d = fs::path(fw::testpaths::BinaryDir()) / "desktop-shots";
  fs::create_directories(d);
  return d;
}

Shot screenshot(const std::string& name) {
  Shot s;
  auto file = shotsDir() / (name + ".png");
  auto r = fw::Run({.argv = {"import", "-window", "root", file.string()}}, {}, 30s);
  if (!r || r->code != 0) return s;
  std::string data = readFile(file);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return s;
  img.format = PNG_FORMAT_RGB;
  s.px.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, s.px.data(), 0, nullptr)) return Shot{};
  s.width = static_cast<int>(img.width);
  s.height = static_cast<int>(img.height);
  return s;
}

// Screenshots until one satisfies the check (pages paint a few seconds after they load here).
Shot shotUntil(const std::string& name, const std::function<bool(const Shot&)>& ok,
               std::chrono::milliseconds limit) {
  Shot s;
  waitUntil(
      [&] {
        s = screenshot(name);
        return s.width > 0 && ok(s);
      },
      limit);
  return s;
}

// Waits until the screen stops changing (two screenshots half a second apart differ in fewer pixels
// than a blinking text cursor makes), so keys go to a dialog that has taken in the ones before.
bool settled(const std::string& name, std::chrono::milliseconds limit) {
  Shot last = screenshot(name);
  return waitUntil(
      [&] {
        std::this_thread::sleep_for(400ms);
        Shot now = screenshot(name);
        if (now.width == 0 || now.width != last.width || now.height != last.height) {
          last = std::move(now);
          return false;
        }
        std::size_t differ = 0;
        for (std::size_t i = 0; i < now.px.size(); i += 3)
          differ +=
              now.px[i] != last.px[i] || now.px[i + 1] != last.px[i + 1] || now.px[i + 2] != last.px[i + 2];
        last = std::move(now);
        return differ < 200;
      },
      limit);
}

// The top-level windows titled "Frindlewick", as a window manager would see them.
std::vector<Window> frindlewickWindows(Display* d) {
  std::vector<Window> out;
  Window root = DefaultRootWindow(d), parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    char* name = nullptr;
    XWindowAttributes a;
    if (XFetchName(d, kids[i], &name) && name && std::string(name) == "Frindlewick" &&
        XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
      out.push_back(kids[i]);
    if (name) XFree(name);
  }
  if (kids) XFree(kids);
  return out;
}

// The widths of the icons the window offers the window manager (_NET_WM_ICON: each one's width and
// height, then its pixels).
std::vector<unsigned long> iconWidths(Display* d, Window w) {
  std::vector<unsigned long> out;
  Atom type;
  int format = 0;
  unsigned long n = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 22, False, XA_CARDINAL, &type,
                         &format, &n, &left, &data) != Success ||
      !data)
    return out;
  const auto* v = reinterpret_cast<const unsigned long*>(data);  // 32-bit items come as longs
  for (unsigned long i = 0; i + 2 <= n && v[i] > 0; i += 2 + v[i] * v[i + 1]) out.push_back(v[i]);
  XFree(data);
  return out;
}

// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
void closeWindow(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

// Processes whose command line names something inside the folder.
std::vector<pid_t> processesUnder(const fs::path& dir) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string n = e.path().filename();
    if (n.empty() || !std::isdigit(static_cast<unsigned char>(n[0]))) continue;
    std::string cmd = readFile(e.path() / "cmdline");
    std::string stat = readFile(e.path() / "stat");
    if (stat.find(") Z ") != std::string::npos) continue;  // already ended, only not yet reaped
    if (cmd.find(dir.string()) != std::string::npos) out.push_back(std::stoi(n));
  }
  return out;
}

// The fake studios the program runs as its children.
std::vector<pid_t> enginesOf(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string n = e.path().filename();
    if (n.empty() || !std::isdigit(static_cast<unsigned char>(n[0]))) continue;
    std::string stat = readFile(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close, 4, ") Z ") == 0) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && readFile(e.path() / "cmdline").find("fake_studio.py") != std::string::npos)
      out.push_back(std::stoi(n));
  }
  return out;
}

// Whether any "key=" in the text is followed by a hex digit, i.e. a launch key was written unmasked.
bool showsAKey(const std::string& text) {
  for (auto at = text.find("key="); at != std::string::npos; at = text.find("key=", at + 1))
    if (at + 4 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 4]))) return true;
  return false;
}

void key(const std::string& keys) {
  (void)fw::Run({.argv = {"xdotool", "key", "--delay", "50", keys}}, {}, 10s);
}

// The top-level windows whose name is exactly `name` (a dialog of the program, say).
std::vector<Window> windowsNamed(Display* d, const std::string& name) {
  std::vector<Window> out;
  auto r = fw::Run({.argv = {"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}}, {}, 10s);
  if (!r) return out;
  std::istringstream in(r->out);
  for (unsigned long w; in >> w;) out.push_back(static_cast<Window>(w));
  (void)d;
  return out;
}

void clickAt(int x, int y) {
  (void)fw::Run({.argv = {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}}, {},
                10s);
}

// One desktop program in a fresh folder, beside the engine the test gives it.
class Desktop {
 public:
  // `app`: the program and its engine live in a folder of their own under the test's (which an
  // update replaces), else directly in it.
  explicit Desktop(const std::string& name, const std::string& app = "") {
    dir_ = fs::temp_directory_path() / ("fw-desktop-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    app_ = app.empty() ? dir_ : dir_ / app;
    fs::create_directories(app_);
    fs::copy_file(fs::path(fw::testpaths::BinaryDir()) / "frindlewick_desktop", app_ / "frindlewick_desktop");
  }
  ~Desktop() {
    proc_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  const fs::path& app() const { return app_; }
  void engineScript(const std::string& body, const fs::path& in = {}) {
    fs::path file = (in.empty() ? app_ : in) / "frindlewick";
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
  }
  // The fake studio serving the bridge page, with the page's own script; it answers --version too.
  void hostPage(const std::string& script, const fs::path& in = {}) {
    engineScript(
        "if [ \"$1\" = --version ]; then echo 'frindlewick 0.0.1-fake'; exit 0; fi\nexport FAKE_PAGE=host\n"
        "export FAKE_PAGE_SCRIPT='" +
            script + "'\nexec /usr/bin/python3 " + fw::testpaths::TestData() + "/fake_studio.py \"$@\"",
        in);
  }
  void engineLink(const fs::path& target) { fs::create_symlink(target, app_ / "frindlewick"); }
  std::unique_ptr<fw::Process> start(std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                                     std::vector<std::string> args = {}) {
    // The real studio's editor, not its sign-in screen; a test may still ask for sign-in.
    env.insert(env.begin(), {"FRINDLEWICK_LOGIN", "off"});
    env.push_back({"HOME", (dir_ / "home").string()});
    env.push_back({"SHELL", "/bin/bash"});  // the command line's profile is bash's
    env.push_back({"XDG_DATA_HOME", (dir_ / "home" / "data").string()});
    env.push_back({"WEBKIT_DISABLE_COMPOSITING_MODE", "1"});
    env.push_back({"WEBKIT_DISABLE_DMABUF_RENDERER", "1"});
    int out = ::open((dir_ / "output.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::vector<std::string> argv = {(app_ / "frindlewick_desktop").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = fw::Process::Start(
        {.argv = argv, .env = env, .out = fw::Stdio::Fd, .err = fw::Stdio::Fd, .outFd = out, .errFd = out});
    ::close(out);
    if (!p) return nullptr;
    return std::make_unique<fw::Process>(std::move(*p));
  }
  void run(std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    proc_.reset();
    proc_ = start(std::move(env));
  }
  fw::Process* proc() { return proc_.get(); }
  std::string log() const {
    return readFile(dir_ / "home" / "data" / "dev.frindlewick.desktop" / "logs" / "frindlewick_desktop.log");
  }
  bool waitLog(const std::string& needle, std::chrono::milliseconds limit = 60s) const {
    return waitUntil([&] { return log().find(needle) != std::string::npos; }, limit);
  }
  // The value a page reported with report(what, value), once it did.
  std::optional<std::string> reported(const std::string& what, std::chrono::milliseconds limit = 60s) const {
    std::string needle = "request /report/" + what + "?";
    if (!waitLog(needle, limit)) return std::nullopt;
    std::string l = log();
    std::string rest = l.substr(l.find(needle) + needle.size());
    return rest.substr(0, rest.find('\n'));
  }
  int countLog(const std::string& needle) const {
    std::string l = log();
    int n = 0;
    for (auto at = l.find(needle); at != std::string::npos; at = l.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  fs::path dir_, app_;
  std::unique_ptr<fw::Process> proc_;
};

class DesktopWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = XOpenDisplay(nullptr); }
  static void TearDownTestSuite() {
    if (display_) XCloseDisplay(display_);
  }
  void SetUp() override {
    if (!display_) GTEST_SKIP() << "no X display: run under own_screen.sh";
  }
  // Closes the window as a person does and waits for the program to end.
  void closeAndWait(Desktop& d, std::chrono::milliseconds limit) {
    std::vector<Window> ws;
    ASSERT_TRUE(waitUntil([&] { return !(ws = frindlewickWindows(display_)).empty(); }, 30s));
    closeWindow(display_, ws[0]);
    auto code = d.proc()->WaitFor(limit);
    ASSERT_TRUE(code) << "the program did not end after its window closed";
    EXPECT_EQ(*code, 0);
  }
  static Display* display_;
};
Display* DesktopWindow::display_ = nullptr;

constexpr Rgb kPageBackground{0x14, 0x16, 0x1a};
constexpr Rgb kLoadingText{0xae, 0xb4, 0xbf};
constexpr Rgb kErrorText{0xff, 0x8f, 0x8f};
constexpr Rgb kButton{0x5b, 0x8c, 0xff};

bool showsError(const Shot& s) { return s.count(kErrorText, 24) > 50 && s.count(kButton, 8) > 500; }

TEST_F(DesktopWindow, StartPageThenAFailedStartAndItsRetry) {
  Desktop d("fail");
  d.engineScript("echo \"fake engine $*\"\necho 'key=" + kKey + "' >&2\nwhile [ ! -e " +
                 (d.dir() / "go").string() + " ]; do sleep 0.1; done\nexit 1");
  d.run();
  ASSERT_TRUE(d.waitLog("Studio sidecar 已启动"));
  // Below the menu bar, whose grey text would pass for the starting message.
  auto loadingShown = [](const Shot& s) { return s.count(kLoadingText, 30, 0, 40, 1600, 1000) > 40; };
  // On a busy machine the page may first paint after the program's own 15 s wait for the studio ran
  // out: its retry starts a fresh wait, now with the page drawn. A slow machine is not a wrong one.
  const std::string timedOut = "15 秒内没有等到 Studio 就绪";
  Shot loading;
  for (int retried = 0;; ++retried) {
    loading = shotUntil(
        "start-page", [&](const Shot& s) { return loadingShown(s) || d.countLog(timedOut) > retried; }, 60s);
    if (d.countLog(timedOut) == retried) break;
    ASSERT_LT(retried, 2) << "the start page was not drawn within the program's 15 s wait, three times";
    Shot gone = shotUntil("start-timed-out", showsError, 60s);
    auto retry = gone.centre(kButton, 8);
    ASSERT_TRUE(retry) << "no retry button after the wait ran out";
    clickAt(retry->first, retry->second);
    ASSERT_TRUE(waitUntil([&] { return d.countLog("Studio sidecar 已启动") == retried + 2; }, 30s))
        << d.log();
  }
  const int started = d.countLog("Studio sidecar 已启动"), restarts = d.countLog("重启 Studio");
  // Dark page, the gradient icon in the middle, the grey starting message; no error box yet.
  EXPECT_GT(loading.count(kPageBackground, 3), 600000);
  EXPECT_GT(loading.count(kLoadingText, 30, 0, 40, 1600, 1000), 40);
  EXPECT_GT(loading.count({0x70, 0x74, 0xff}, 40, 600, 250, 900, 450), 500);
  EXPECT_EQ(loading.count(kErrorText, 10), 0);
  EXPECT_EQ(loading.count(kButton, 4, 0, 600, 1600, 1000), 0);

  std::ofstream(d.dir() / "go") << "";
  ASSERT_TRUE(d.waitLog("Studio 启动失败(退出码 1)")) << d.log();
  Shot failed = shotUntil("start-failed", showsError, 60s);
  EXPECT_TRUE(showsError(failed));
  std::string log = d.log();
  EXPECT_NE(log.find("fake engine studio --port 0 --no-framed --apps-card --parent-pid " +
                     std::to_string(d.proc()->pid())),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[studio][INFO] key=***"), std::string::npos);
  EXPECT_EQ(log.find(kKey), std::string::npos);

  // 重试: the box goes at once, the start page may call restart_studio, and a new engine starts.
  auto button = failed.centre(kButton, 8);
  ASSERT_TRUE(button);
  clickAt(button->first, button->second);
  ASSERT_TRUE(waitUntil([&] { return d.countLog("重启 Studio") > restarts; }, 60s)) << d.log();
  ASSERT_TRUE(waitUntil([&] { return d.countLog("Studio sidecar 已启动") == started + 1; }, 30s));
  EXPECT_EQ(d.log().find("拒绝来自"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return d.countLog("Studio 启动失败(退出码 1)") == 2; }, 30s));

  closeAndWait(d, 30s);
  EXPECT_TRUE(processesUnder(d.dir()).empty());
}

TEST_F(DesktopWindow, NoAnnouncementWithinFifteenSeconds) {
  Desktop d("timeout");
  d.engineScript(
      "echo 'Studio: http://127.0.0.1:0/?key=ab'\necho 'Studio: http://127.0.0.1:5555/?key=k3y'\nexec sleep "
      "120");
  d.run();
  ASSERT_TRUE(d.waitLog("15 秒内没有等到 Studio 就绪", 60s));
  Shot s = shotUntil("start-timeout", showsError, 60s);
  EXPECT_TRUE(showsError(s));
  // The engine that never announced is ended (3 s grace), so nothing of it is left.
  EXPECT_TRUE(waitUntil([&] { return processesUnder(d.dir()).size() == 1; }, 20s));
  closeAndWait(d, 30s);
  EXPECT_TRUE(processesUnder(d.dir()).empty());
}

// A fake studio on loopback: its page calls a command through the channel, a film page in a frame
// inside it tries the same with a guessed token, then the page tries to leave for the web.
TEST_F(DesktopWindow, CommandChannelAdmitsThePageAndRefusesItsFrame) {
  Desktop d("channel");
  d.engineScript("exec /usr/bin/python3 " + fw::testpaths::TestData() + "/fake_studio.py \"$@\"");
  d.run();
  ASSERT_TRUE(d.waitLog("打开 Studio: http://127.0.0.1:"));
  // The home webview has no tab of its own, and no tab is open yet.
  ASSERT_TRUE(d.waitLog("request /report/main-ok?")) << d.log();
  std::string ok = d.log().substr(d.log().find("request /report/main-ok?"));
  ok = ok.substr(0, ok.find('\n'));
  EXPECT_NE(ok.find("\"self\":null"), std::string::npos) << ok;
  EXPECT_NE(ok.find("\"tabs\":[]"), std::string::npos) << ok;
  ASSERT_TRUE(d.waitLog("request /report/frame-internals?undefined"));
  ASSERT_TRUE(d.waitLog("request /report/frame-answer?"));
  std::string log = d.log();
  std::string answer = log.substr(log.find("request /report/frame-answer?"));
  answer = answer.substr(0, answer.find('\n'));
  EXPECT_NE(answer.find("\"ok\":false"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"error\":\"不允许从此页面调用\""), std::string::npos) << answer;
  ASSERT_TRUE(d.waitLog("request /report/after-204-ok?"));
  ASSERT_TRUE(d.waitLog("拒绝 main 导航到外部网页 https://example.com"));
  Shot s = shotUntil(
      "fake-editor",
      [](const Shot& s) {
        return s.count({0x20, 0xc0, 0x40}, 10) > 100000;
      },
      60s);
  EXPECT_GT(s.count({0x20, 0xc0, 0x40}, 10), 100000);  // still the editor page: the navigation was refused
  EXPECT_NE(d.log().find("[studio][INFO] Studio: http://127.0.0.1:"), std::string::npos);
  EXPECT_EQ(d.log().find(kKey), std::string::npos);

  // This engine ignores the end of its input: closing the window ends it after the 10 s grace.
  auto t0 = std::chrono::steady_clock::now();
  closeAndWait(d, 40s);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 9s);
  EXPECT_NE(d.log().find("应用退出,结束 Studio sidecar"), std::string::npos);
  EXPECT_NE(d.log().find("Studio sidecar 10 秒内没有关闭,强制结束"), std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return processesUnder(d.dir()).empty(); }, 10s));
}

TEST_F(DesktopWindow, UnexpectedExitSendsTheWindowBackToTheStartPage) {
  Desktop d("exit2");
  d.engineScript("exec /usr/bin/python3 " + fw::testpaths::TestData() + "/fake_studio.py \"$@\"");
  d.run({{"FAKE_EXIT_AFTER", "6"}});
  ASSERT_TRUE(d.waitLog("打开 Studio: http://127.0.0.1:"));
  ASSERT_TRUE(d.waitLog("Studio 意外退出(退出码 2)"))
      << d.log() << readFile(d.dir() / "output.txt").substr(0, 3000);
  ASSERT_TRUE(d.waitLog("启动页已加载,显示错误"));
  Shot s = shotUntil("studio-exited", showsError, 60s);
  EXPECT_TRUE(showsError(s));
  // The window carries the program's icon at each of its sizes.
  auto ws = frindlewickWindows(display_);
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(iconWidths(display_, ws[0]), (std::vector<unsigned long>{32, 128, 256}));
  EXPECT_EQ(d.log().find("failed to load the default window icon"), std::string::npos);
  closeAndWait(d, 30s);
  EXPECT_TRUE(processesUnder(d.dir()).empty());
}

// Saved tabs come back at the first opening of the studio: the active one gets its webview on its
// own project's address, the other none until it comes forward, and tabs.json is left as it was.
TEST_F(DesktopWindow, SavedTabsAreRestoredIntoTheirWebviews) {
  Desktop d("tabs");
  d.engineScript("exec /usr/bin/python3 " + fw::testpaths::TestData() + "/fake_studio.py \"$@\"");
  fs::path data = d.dir() / "home" / "data" / "dev.frindlewick.desktop";
  fs::create_directories(data);
  const std::string saved =
      R"({"tabs":[{"projectId":"a1","title":""},{"projectId":"b2","title":"Trip"}],"active":1})";
  std::ofstream(data / "tabs.json") << saved;
  d.run();
  ASSERT_TRUE(d.waitLog("打开标签页 tab-2")) << d.log();
  ASSERT_TRUE(d.waitLog("&to=/projects/b2")) << d.log();
  EXPECT_EQ(d.log().find("/projects/a1"), std::string::npos);
  closeAndWait(d, 40s);
  EXPECT_EQ(readFile(data / "tabs.json"), saved);
  EXPECT_TRUE(waitUntil([&] { return processesUnder(d.dir()).empty(); }, 10s));
}

// The tab keys of the menu and Ctrl+, as a person presses them: the settings reach only the page in
// front, and Ctrl+Tab on the last tab goes to the first.
TEST_F(DesktopWindow, TabKeysAndSettingsReachOnlyTheFrontPage) {
  Desktop d("keys");
  d.hostPage("");
  fs::path data = d.dir() / "home" / "data" / "dev.frindlewick.desktop";
  fs::create_directories(data);
  std::ofstream(data / "tabs.json")
      << R"({"tabs":[{"projectId":"a1","title":"A"},{"projectId":"b2","title":"B"}],"active":1})";
  d.run();
  ASSERT_TRUE(d.reported("ready-tab-2")) << d.log();
  ASSERT_TRUE(d.waitLog("request /report/ready-main"));
  Shot s = shotUntil(
      "tab-in-front",
      [](const Shot& s) {
        return s.count({0x30, 0x50, 0xd0}, 8) > 500000;
      },
      60s);
  ASSERT_GT(s.count({0x30, 0x50, 0xd0}, 8), 500000);
  clickAt(800, 500);
  key("ctrl+comma");
  ASSERT_TRUE(d.reported("settings-tab-2")) << d.log();
  key("ctrl+Tab");
  ASSERT_TRUE(waitUntil([&] { return readFile(data / "tabs.json").ends_with("\"active\":0}"); }, 30s))
      << readFile(data / "tabs.json");
  ASSERT_TRUE(d.reported("ready-tab-1")) << d.log();
  // Once its page loaded the first tab is in front, and the settings reach it alone.
  ASSERT_TRUE(waitUntil(
      [&] {
        key("ctrl+comma");
        return d.log().find("request /report/settings-tab-1") != std::string::npos;
      },
      30s))
      << d.log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(d.countLog("request /report/settings-main"), 0);
  EXPECT_GE(d.countLog("request /report/settings-tab-2"), 1);
  EXPECT_EQ(d.countLog("request /report/cli-"), 0);
  // Ctrl+T in a tab asks that tab's page to offer a project.
  key("ctrl+t");
  ASSERT_TRUE(d.reported("pick-tab-1"));
  EXPECT_EQ(d.countLog("request /report/pick-"), 1) << d.log().substr(d.log().find("settings-tab-1"));
  closeAndWait(d, 40s);
  EXPECT_TRUE(waitUntil([&] { return processesUnder(d.dir()).empty(); }, 10s));
}

// A studio page in `main`: each click does the next step. Links that ask for new windows go to the
// system browser only for an outside web host; the folder dialog answers null when cancelled and the
// folder when one is chosen; the command line is installed into the person's login profile.
TEST_F(DesktopWindow, LinksFolderDialogAndCommandLineFromAStudioPage) {
  Desktop d("host");
  // The chosen folder is typed from the program's own home ("~/"), whose names are the test's
  // alone: typed from /tmp, the dialog's completion list of other programs' folders there took keys.
  fs::path bin = d.dir() / "fakebin", picked = d.dir() / "home" / "picked folder";
  fs::create_directories(bin);
  fs::create_directories(picked);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf \"%s\\n\" \"$@\" >> " << (d.dir() / "opened").string()
                                  << "\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  d.hostPage(
      "var links = [\"http://127.0.0.2/\", \"http://[::1]:9/\", \"https://LOCALHOST/\", "
      "\"https://x.localhost/\","
      " \"file:///etc/hostname\", \"https://example.com/a?b=1#c\"];"
      "var n = 0;"
      "function pick() { host.folders.pick({title: \"Choose here\", at: \"" +
      d.dir().string() +
      "\"})"
      ".then(function (p) { report(\"picked\", JSON.stringify(p)); }); }"
      "if (label === \"main\") {"
      "  [[\"https://example.org/ctrl\", 0], [\"https://example.org/shift\", 120], "
      "[\"mailto:a@example.org\", 240]]"
      "    .forEach(function (l) { var a = document.createElement(\"a\"); a.href = l[0]; a.textContent = "
      "l[0];"
      "      a.style.cssText = \"position:fixed;left:0;top:\" + l[1] + "
      "\"px;width:300px;height:100px;display:block;"
      "background:#d0a020\";"
      "      a.addEventListener(\"click\", function (e) { e.stopPropagation(); });"
      "      document.body.appendChild(a); });"
      "  document.body.addEventListener(\"click\", function () {"
      "    if (n < links.length) window.open(links[n], \"_blank\"); else pick();"
      "    n += 1; report(\"clicked\", n); });"
      "  host.cli.status().then(function (s) { report(\"cli-status\", JSON.stringify(s)); return "
      "host.cli.install(); })"
      "    .then(function (r) { report(\"cli-install\", JSON.stringify(r)); }, function (e) { "
      "report(\"cli-error\", e); });"
      "}");
  d.run({{"PATH", bin.string() + ":/usr/bin:/bin"}});
  ASSERT_TRUE(d.reported("ready-main")) << d.log();

  auto status = d.reported("cli-status");
  ASSERT_TRUE(status) << d.log();
  EXPECT_NE(status->find("\"program\":\"" + (d.dir() / "frindlewick").string() + "\""), std::string::npos)
      << *status;
  EXPECT_NE(status->find("\"onPath\":false"), std::string::npos) << *status;
  auto install = d.reported("cli-install");
  ASSERT_TRUE(install) << d.log();
  EXPECT_NE(install->find("{\"ok\":true,"), std::string::npos) << *install;
  EXPECT_NE(install->find("\"installed\":\"" + d.dir().string() + "\""), std::string::npos) << *install;
  EXPECT_TRUE(d.waitLog("命令行工具安装成功"));
  auto login = fw::Run({.argv = {"/bin/bash", "-l", "-c", "frindlewick --version"},
                        .env = {{"HOME", (d.dir() / "home").string()}, {"PATH", "/usr/bin:/bin"}}},
                       {}, 30s);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->out, "frindlewick 0.0.1-fake\n");

  for (int i = 1; i <= 6; ++i) {
    clickAt(800, 500);
    ASSERT_TRUE(d.waitLog("request /report/clicked?" + std::to_string(i), 30s)) << i << d.log();
  }
  // The opener's shell makes the file before it writes the line: wait for the whole line.
  ASSERT_TRUE(waitUntil([&] { return readFile(d.dir() / "opened").ends_with('\n'); }, 30s)) << d.log();
  EXPECT_EQ(readFile(d.dir() / "opened"), "https://example.com/a?b=1#c\n");
  for (const char* host : {"http://127.0.0.2", "http://[::1]", "https://localhost", "https://x.localhost"})
    EXPECT_NE(d.log().find(std::string("拒绝打开新窗口 ") + host), std::string::npos) << host << d.log();
  EXPECT_EQ(frindlewickWindows(display_).size(), 1u);

  // Links clicked with Ctrl or Shift held ask for a window of their own: the system browser gets
  // them. A mailto: link is refused so too, as is every address but an outside web page.
  auto heldClick = [](const char* held, int y) {
    (void)fw::Run({.argv = {"xdotool", "mousemove", "150", std::to_string(y), "keydown", held, "click", "1",
                            "keyup", held}},
                  {}, 10s);
  };
  heldClick("ctrl", 78);
  ASSERT_TRUE(waitUntil([&] { return readFile(d.dir() / "opened").ends_with("/ctrl\n"); }, 30s)) << d.log();
  heldClick("shift", 198);
  ASSERT_TRUE(waitUntil([&] { return readFile(d.dir() / "opened").ends_with("/shift\n"); }, 30s)) << d.log();
  heldClick("ctrl", 318);
  ASSERT_TRUE(d.waitLog("拒绝打开新窗口 mailto://", 30s)) << d.log();
  EXPECT_EQ(readFile(d.dir() / "opened"),
            "https://example.com/a?b=1#c\nhttps://example.org/ctrl\nhttps://example.org/shift\n");
  EXPECT_EQ(d.log().find("导航到外部网页 https://example.org"), std::string::npos);
  EXPECT_EQ(frindlewickWindows(display_).size(), 1u);

  // The folder dialog: cancelled, then a folder typed in and chosen.
  clickAt(800, 500);
  std::vector<Window> dialogs;
  ASSERT_TRUE(waitUntil([&] { return !(dialogs = windowsNamed(display_, "Choose here")).empty(); }, 30s));
  shotUntil(
      "folder-dialog", [](const Shot&) { return true; }, 10s);
  key("Escape");
  auto cancelled = d.reported("picked");
  ASSERT_TRUE(cancelled) << d.log();
  EXPECT_EQ(*cancelled, "null");
  // A press while the cancelled dialog is still on the screen lands on it, not on the page.
  ASSERT_TRUE(waitUntil([&] { return windowsNamed(display_, "Choose here").empty(); }, 30s));
  clickAt(800, 500);
  ASSERT_TRUE(waitUntil([&] { return !windowsNamed(display_, "Choose here").empty(); }, 30s));
  // A busy machine takes its time over each key: the next goes once the dialog shows the last.
  EXPECT_TRUE(settled("folder-open", 30s));
  (void)fw::Run({.argv = {"xdotool", "type", "--delay", "30", "~/picked folder/"}}, {}, 30s);
  EXPECT_TRUE(settled("folder-typed", 30s));
  key("Return");  // into the folder
  EXPECT_TRUE(settled("folder-entered", 30s));
  key("alt+o");  // and choose it
  ASSERT_TRUE(waitUntil([&] { return d.countLog("request /report/picked?") == 2; }, 30s)) << d.log();
  std::string l = d.log();
  std::string second = l.substr(l.rfind("request /report/picked?"));
  EXPECT_NE(second.find("\"" + picked.string() + "\""), std::string::npos)
      << second.substr(0, 300) << readFile(d.dir() / "output.txt");

  closeAndWait(d, 40s);
  EXPECT_TRUE(waitUntil([&] { return processesUnder(d.dir()).empty(); }, 10s));
}

// Files dragged from another program (as a file manager offers them) onto a studio page: while the
// drag is over it, drag_paths answers their local paths by name. (This WebKitGTK gives the page no
// File objects for such a drag, so the page's own drop handler cannot be shown using them.)
TEST_F(DesktopWindow, DraggedFilesGiveThePageTheirPaths) {
  Desktop d("drop");
  fs::path a = d.dir() / "clip one.mp4", b = d.dir() / "图.png";
  std::ofstream(a) << "x";
  std::ofstream(b) << "y";
  d.hostPage(
      "var over = false;"
      "document.addEventListener(\"dragover\", function (e) { e.preventDefault();"
      "  if (!over) { over = true; report(\"over\", \"\"); } });"
      "document.addEventListener(\"drop\", function (e) { e.preventDefault();"
      "  window.__FRINDLEWICK_INTERNALS__.invoke(\"drag_paths\", {}).then(function (t) {"
      "    report(\"dropped\", JSON.stringify(t)); });"
      "});");
  d.run();
  ASSERT_TRUE(d.reported("ready-main")) << d.log();
  fs::path begun = d.dir() / "drag-begun";
  auto source =
      fw::Process::Start({.argv = {(fs::path(fw::testpaths::BinaryDir()) / "desktop_drag_source").string(),
                                   "--begun", begun.string(), a.string(), b.string()},
                          .out = fw::Stdio::Null,
                          .err = fw::Stdio::Null});
  ASSERT_TRUE(source);
  ASSERT_TRUE(waitUntil([&] { return !windowsNamed(display_, "drag source").empty(); }, 30s));
  std::this_thread::sleep_for(1s);
  auto pointer = [](std::initializer_list<const char*> steps) {
    for (const char* step : steps) {
      std::istringstream in(step);
      std::vector<std::string> argv{"xdotool"};
      for (std::string w; in >> w;) argv.push_back(w);
      (void)fw::Run({.argv = argv}, {}, 10s);
      std::this_thread::sleep_for(150ms);
    }
  };
  // Each step waits for the programs to follow: on a busy machine the source can begin its drag, and
  // the page see it, later than a person's hand would move on.
  pointer({"mousemove 1520 80", "mousedown 1", "mousemove 1500 90", "mousemove 1400 200"});
  ASSERT_TRUE(waitUntil([&] { return fs::exists(begun); }, 30s)) << "the drag never began";
  pointer({"mousemove 900 400", "mousemove 800 500"});
  ASSERT_TRUE(waitUntil(
      [&] {
        pointer({"mousemove 790 505", "mousemove 800 500"});
        return d.reported("over", 1s).has_value();
      },
      30s))
      << d.log();
  pointer({"mousemove 790 505", "mouseup 1"});
  auto dropped = d.reported("dropped", 30s);
  ASSERT_TRUE(dropped) << d.log();
  EXPECT_EQ(*dropped, "{\"clip one.mp4\":\"" + a.string() + "\",\"图.png\":\"" + b.string() + "\"}");
  source->Stop();
  closeAndWait(d, 40s);
  EXPECT_TRUE(waitUntil([&] { return processesUnder(d.dir()).empty(); }, 10s));
}

// The real editor's settings, opened at the command line through the menu as a person does: the
// section shows what the desktop program reports.
TEST_F(DesktopWindow, SettingsCommandLineSectionFromTheMenu) {
  Desktop d("settings");
  d.engineLink(fs::path(fw::testpaths::BinaryDir()) / "frindlewick");
  d.run();
  ASSERT_TRUE(d.waitLog("打开 Studio: http://127.0.0.1:", 90s)) << d.log();
  constexpr Rgb kSidebar{32, 32, 38};
  auto library = [&](const Shot& s) { return s.count(kSidebar, 1, 0, 250, 200, 880) > 90000; };
  Shot before = shotUntil("settings-library", library, 90s);
  ASSERT_TRUE(library(before));
  clickAt(20, 14);
  std::this_thread::sleep_for(1s);
  screenshot("menu-file");
  clickAt(86, 213);  // 命令行与 AI 助手…
  // The section's title, light on the dialog, where the library has none.
  auto changed = [](const Shot& s) { return s.count({0xe8, 0xe8, 0xe8}, 24, 450, 105, 720, 140) > 300; };
  ASSERT_FALSE(changed(before));
  EXPECT_TRUE(changed(shotUntil("settings-cli", changed, 30s)));
  key("Escape");
  closeAndWait(d, 40s);
}

TEST_F(DesktopWindow, RealStudioLibraryInTheWindowAndOneInstance) {
  Desktop d("real");
  d.engineLink(fs::path(fw::testpaths::BinaryDir()) / "frindlewick");
  d.run();
  ASSERT_TRUE(d.waitLog("打开 Studio: http://127.0.0.1:", 90s)) << d.log();
  // The editor's library: its sidebar down the left of the window, where the start page is all dark.
  constexpr Rgb kSidebar{32, 32, 38};
  auto library = [&](const Shot& s) { return s.count(kSidebar, 1, 0, 250, 200, 880) > 90000; };
  Shot s = shotUntil("studio-library", library, 90s);
  EXPECT_TRUE(library(s));
  EXPECT_FALSE(showsAKey(d.log()));
  EXPECT_NE(d.log().find("[studio][INFO] Studio: http://127.0.0.1:"), std::string::npos);

  // A second start hands over to the running program and ends; no second engine starts, and its
  // arguments are not read.
  auto second = d.start({}, {"--no-such-option", "some-file.html"});
  ASSERT_TRUE(second);
  auto code = second->WaitFor(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(frindlewickWindows(display_).size(), 1u);
  EXPECT_EQ(d.countLog("Studio sidecar 已启动"), 1);

  closeAndWait(d, 30s);
  EXPECT_NE(d.log().find("应用退出,结束 Studio sidecar"), std::string::npos);
  EXPECT_EQ(d.log().find("强制结束"), std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return processesUnder(d.dir()).empty(); }, 15s));
}

}  // namespace

// The outside agent programs through the page's bridge: the list from the files under the program's
// HOME, a connect of Cursor that writes its mcp.json with the engine beside the program, and the
// refusal of a second one, each answer reported by the page and its states drawn as coloured bars.
TEST_F(DesktopWindow, OutsideAgentProgramsThroughTheBridge) {
  Desktop d("agents");
  d.engineScript("exec /usr/bin/python3 " + fw::testpaths::TestData() + "/fake_studio.py \"$@\"");
  fs::path home = d.dir() / "home";
  fs::create_directories(home / ".cursor");
  fs::create_directories(home / ".codex");
  std::ofstream(home / ".claude.json") << R"({"mcpServers":{"frindlewick":{"command":"node","args":["x"]}}})";
  d.run({{"FAKE_EDITOR", fw::testpaths::TestData() + "/agents_page.html"}, {"CODEX_HOME", std::nullopt}});
  auto reported = [&](const std::string& what) {
    std::string needle = "request /report/" + what + "?";
    if (!d.waitLog(needle)) return std::string("<never reported>");
    std::string l = d.log().substr(d.log().find(needle) + needle.size());
    return l.substr(0, l.find('\n'));
  };
  EXPECT_EQ(reported("clients"), R"(["claude:other","codex:ready","cursor:ready"])") << d.log();
  EXPECT_EQ(reported("connect"), R"({"ok":true,"state":"connected"})") << d.log();
  EXPECT_EQ(reported("after"), R"(["claude:other","codex:ready","cursor:connected"])");
  EXPECT_EQ(reported("again"), R"({"ok":false,"code":"exists","error":"Cursor 已经连接了本程序"})");
  const std::string engine = (d.dir() / "frindlewick").string();
  EXPECT_EQ(reported("config"), R"("{\n  \"mcpServers\": {\n    \"frindlewick\": {\n      \"command\": \")" +
                                    engine +
                                    R"(\",\n      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}")");
  EXPECT_NE(readFile(home / ".cursor" / "mcp.json").find("\"command\": \"" + engine + "\""),
            std::string::npos);
  EXPECT_NE(d.log().find("已把本程序写进 Cursor 的 MCP 配置"), std::string::npos);
  EXPECT_NE(d.log().find("没有写入 Cursor 的 MCP 配置:exists"), std::string::npos);
  constexpr Rgb kConnected{0x20, 0xc0, 0x40}, kOther{0xc0, 0x20, 0x20}, kReady{0x20, 0x40, 0xc0};
  Shot s = shotUntil(
      "agents-through-the-bridge",
      [&](const Shot& s) { return s.count(kConnected, 10) > 50000 && s.count(kOther, 10) > 50000; }, 60s);
  EXPECT_GT(s.count(kConnected, 10), 50000);
  EXPECT_GT(s.count(kOther, 10), 50000);
  EXPECT_GT(s.count(kReady, 10), 50000);
  closeAndWait(d, 40s);
  EXPECT_TRUE(waitUntil([&] { return processesUnder(d.dir()).empty(); }, 10s));
}

namespace {

// The stand-in update service over HTTPS on loopback, offering `version` with the package; its facts
// (endpoint, ca, key) once it serves. Its requests are logged to <dir>/requests.
struct UpdateService {
  std::unique_ptr<fw::Process> proc;
  std::map<std::string, std::string> facts;
  fs::path dir;
  ~UpdateService() {
    if (proc) proc->Stop();
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> settings() const {
    return {{"FRINDLEWICK_UPDATE_ENDPOINT", facts.at("endpoint")},
            {"FRINDLEWICK_UPDATE_CA", facts.at("ca")},
            {"FRINDLEWICK_UPDATE_KEY", facts.at("key")}};
  }
  int requests(const std::string& path) const {
    std::string log = readFile(dir / "requests"), needle = "GET " + path + "\n";
    int n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
};

std::unique_ptr<UpdateService> startUpdateService(
    const fs::path& dir, const fs::path& package, const std::string& version,
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  auto s = std::make_unique<UpdateService>();
  s->dir = dir;
  fs::create_directories(dir);
  int log = ::open((dir / "requests").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  auto p = fw::Process::Start({.argv = {"/usr/bin/python3", fw::testpaths::TestData() + "/update_service.py",
                                        dir.string(), package.string(), version},
                               .env = std::move(env),
                               .out = fw::Stdio::Null,
                               .err = fw::Stdio::Fd,
                               .errFd = log});
  ::close(log);
  if (!p) return nullptr;
  s->proc = std::make_unique<fw::Process>(std::move(*p));
  if (!waitUntil([&] { return fs::exists(dir / "service"); }, 30s)) return nullptr;
  std::istringstream in(readFile(dir / "service"));
  for (std::string k, v; in >> k >> v;) s->facts[k] = v;
  return s;
}

}  // namespace

// The update as a person meets it: the page's check finds 9.9.9 at the update service, the package
// (a signed tar of the install folder) is downloaded and verified; the restart is held back by
// nothing (the studio gets its grace as it stops), replaces the install folder and the
// program restarts into the new build, which removes what the update left and runs one engine.
TEST_F(DesktopWindow, UpdateReplacesTheInstallFolderAndRestartsIntoIt) {
  Desktop d("update", "app");
  const std::string page =
      "if (label === \"main\") {"
      "  var asked = false;"
      "  function restart() { host.update.restart().then(function (r) { report(\"restart\", "
      "JSON.stringify(r)); }); }"
      "  host.update.onState(function (s) { report(\"state-\" + s.status, s.version + \"/\" + "
      "s.availableVersion); });"
      "  host.update.onChange(function (u) { if (u && u.status === \"ready\" && !asked) { asked = true; "
      "restart(); } });"
      "  host.update.check();"
      "}";
  d.hostPage(page);
  // The new build: the same program built as 9.9.9, beside the same engine.
  fs::path next = d.dir() / "next", tmp = d.dir() / "tmp";
  fs::create_directories(next);
  fs::create_directories(tmp);
  fs::copy_file(fs::path(fw::testpaths::BinaryDir()) / "frindlewick_desktop_next",
                next / "frindlewick_desktop");
  d.hostPage(page, next);
  auto packed = fw::Run(
      {.argv = {"tar", "-czf", (d.dir() / "update.pkg").string(), "-C", next.string(), "."}}, {}, 60s);
  ASSERT_TRUE(packed && packed->code == 0);
  auto service = startUpdateService(d.dir() / "svc", d.dir() / "update.pkg", "9.9.9");
  ASSERT_TRUE(service);
  auto env = service->settings();
  env.push_back({"TMPDIR", tmp.string()});
  d.run(env);
  ASSERT_TRUE(d.reported("ready-main")) << d.log();
  EXPECT_TRUE(d.waitLog("9.9.9 已下载并通过验签", 90s)) << d.log();
  fs::path saved =
      tmp / ("frindlewick-updates-" + std::to_string(::getuid())) / "frindlewick-update-9.9.9.pkg";
  ASSERT_TRUE(d.waitLog("重启进 9.9.9", 60s)) << d.log();
  EXPECT_EQ(d.log().find("先不安装更新"), std::string::npos);
  // The same process, now the new build: its page comes again and it removes the old build.
  ASSERT_TRUE(d.waitLog("删掉残留的旧版本目录", 60s)) << d.log();
  ASSERT_TRUE(waitUntil([&] { return d.countLog("request /report/ready-main") >= 2; }, 60s)) << d.log();
  auto version = fw::Run({.argv = {(d.app() / "frindlewick_desktop").string(), "--version"}}, {}, 30s);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->out, "frindlewick_desktop 9.9.9\n");
  EXPECT_FALSE(fs::exists(saved));
  for (const auto& e : fs::directory_iterator(d.dir()))
    EXPECT_EQ(e.path().filename().string().find(".app."), std::string::npos) << e.path();
  // The engine of the old build went before the exec: the new build's is the only one.
  EXPECT_TRUE(waitUntil([&] { return enginesOf(d.proc()->pid()).size() == 1; }, 30s));
  screenshot("update-restarted");
  closeAndWait(d, 40s);
  EXPECT_TRUE(waitUntil([&] { return processesUnder(d.app()).empty(); }, 10s));
}

namespace {

// A project folder of the hello example under the library folder, with its id.
void exampleProject(const fs::path& library, const std::string& name, const std::string& id) {
  fs::path p = library / name;
  fs::create_directories(p / ".film");
  fs::copy(fs::path(fw::testpaths::SourceDir()) / "examples" / "hello", p, fs::copy_options::recursive);
  std::ofstream(p / ".film" / "id") << id << "\n";
}

// Drags what the drag source offers from its window to the point, as a person does with a mouse.
void dragTo(int x, int y) {
  for (std::string step :
       {std::string("mousemove 1520 80"), std::string("mousedown 1"), std::string("mousemove 1500 90"),
        std::string("mousemove 1400 200"),
        "mousemove " + std::to_string(x + 100) + " " + std::to_string(y - 50),
        "mousemove " + std::to_string(x) + " " + std::to_string(y),
        "mousemove " + std::to_string(x - 5) + " " + std::to_string(y + 5), std::string("mouseup 1")}) {
    std::istringstream in(step);
    std::vector<std::string> argv{"xdotool"};
    for (std::string w; in >> w;) argv.push_back(w);
    (void)fw::Run({.argv = argv}, {}, 10s);
    std::this_thread::sleep_for(250ms);
  }
}

}  // namespace

namespace {

// The threads of the program's own process.
std::size_t threadsOf(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

// Three hundred commands from a page, one after another, then a day's worth of update checks (48,
// each reaching the service, as the half-hourly check does once the answer kept for 1500 s has aged):
// the program's threads stay within a fixed bound of where they began, each command's joined as it
// ends.
TEST_F(DesktopWindow, ThreadsStayBoundedOverManyCommandsAndADayOfChecks) {
  Desktop d("threads");
  std::ofstream(d.dir() / "update.pkg") << "x";
  auto service = startUpdateService(d.dir() / "svc", d.dir() / "update.pkg", "0.4.0");
  ASSERT_TRUE(service);
  d.hostPage(
      "if (label === \"main\") {"
      "  var cmds = [function () { return host.cli.status(); }, function () { return host.cli.clients(); },"
      "    function () { return host.cli.config(); }, function () { return host.tabs.list(); },"
      "    function () { return window.__FRINDLEWICK_INTERNALS__.invoke(\"drag_paths\", {}); }];"
      "  var failed = 0;"
      "  function checks(n) {"
      "    if (n === 48) { report(\"done\", failed); return; }"
      "    host.update.check().then(function (s) { if (s.status !== \"current\") failed += 1; checks(n + 1); "
      "});"
      "  }"
      "  function run(i) {"
      "    if (i === 300) { checks(0); return; }"
      "    cmds[i % 5]().catch(function () { failed += 1; }).then(function () { run(i + 1); });"
      "  }"
      "  setTimeout(function () { run(0); }, 1000);"
      "}");
  d.run(service->settings());
  ASSERT_TRUE(d.reported("ready-main")) << d.log();
  const std::size_t before = threadsOf(d.proc()->pid());
  std::size_t most = before;
  ASSERT_TRUE(waitUntil(
      [&] {
        most = std::max(most, threadsOf(d.proc()->pid()));
        return d.log().find("request /report/done?") != std::string::npos;
      },
      180s))
      << d.log();
  EXPECT_EQ(*d.reported("done"), "0");
  EXPECT_GE(service->requests("/latest.json"), 48);
  // A command's thread lives only while it runs: a few at a time, never one per command.
  EXPECT_LE(most, before + 12) << "threads at the start " << before;
  EXPECT_LE(threadsOf(d.proc()->pid()), before + 4);
  closeAndWait(d, 40s);
}

// Closing the window while an update download hangs, then (another run) while Claude Code's
// `mcp add` takes its time: the program is gone within 5 s each time, and so is Claude Code.
TEST_F(DesktopWindow, ClosingEndsAStalledDownloadAndASlowClaudeAtOnce) {
  Desktop d("closing");
  std::ofstream(d.dir() / "update.pkg") << std::string(5000, 'x');
  auto service =
      startUpdateService(d.dir() / "svc", d.dir() / "update.pkg", "9.9.9", {{"UPDATE_STALL", "1"}});
  ASSERT_TRUE(service);
  fs::path bin = d.dir() / "fakebin";
  fs::create_directories(bin);
  fs::create_directories(d.dir() / "home" / ".claude");
  std::ofstream(bin / "claude") << "#!/bin/sh\n: > " << (d.dir() / "claude-started").string()
                                << "\nexec /bin/sh -c 'sleep 120' " << (d.dir() / "claude-waits").string()
                                << "\n";
  fs::permissions(bin / "claude", fs::perms::owner_all);
  auto closeWithin = [&](std::chrono::milliseconds limit) {
    std::vector<Window> ws;
    ASSERT_TRUE(waitUntil([&] { return !(ws = frindlewickWindows(display_)).empty(); }, 30s));
    auto t0 = std::chrono::steady_clock::now();
    closeWindow(display_, ws[0]);
    auto code = d.proc()->WaitFor(limit);
    ASSERT_TRUE(code) << "the program outlived its window by " << limit.count() << " ms" << d.log();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, limit);
  };

  d.hostPage(
      "if (label === \"main\") {"
      "  host.update.onState(function (s) { if (s.status === \"downloading\") report(\"downloading\", 1); });"
      "  host.update.check();"
      "}");
  auto env = service->settings();
  env.push_back({"FAKE_STDIN_ENDS", "1"});
  d.run(env);
  ASSERT_TRUE(d.reported("downloading", 90s)) << d.log();
  ASSERT_TRUE(waitUntil([&] { return service->requests("/update.pkg") == 1; }, 30s));
  closeWithin(5s);

  d.hostPage("if (label === \"main\") host.cli.connect(\"claude\");");
  d.run({{"FAKE_STDIN_ENDS", "1"}, {"PATH", bin.string() + ":/usr/bin:/bin"}});
  ASSERT_TRUE(waitUntil([&] { return fs::exists(d.dir() / "claude-started"); }, 90s)) << d.log();
  closeWithin(5s);
  EXPECT_TRUE(waitUntil([&] { return processesUnder(d.dir() / "claude-waits").empty(); }, 5s));
}

// With no update settings the About of the settings says updates are off, in a project's tab and in
// the library (webview main), and no page ever calls an update command.
TEST_F(DesktopWindow, RealStudioPagesSayUpdatesAreOff) {
  Desktop d("updatesoff");
  d.engineLink(fs::path(fw::testpaths::BinaryDir()) / "frindlewick");
  fs::path library = d.dir() / "Projects";
  exampleProject(library, "Alpha", "alphaproj001");
  d.run({{"FRINDLEWICK_LIBRARY", library.string()},
         {"FRINDLEWICK_UPDATE_ENDPOINT", std::nullopt},
         {"FRINDLEWICK_UPDATE_KEY", std::nullopt}});
  ASSERT_TRUE(d.waitLog("更新已关闭:没有设置更新地址或更新公钥")) << d.log();
  constexpr Rgb kSidebar{32, 32, 38};
  auto editor = [](const Shot& s) { return s.count({14, 147, 132}, 6) > 20000; };
  auto libraryShown = [&](const Shot& s) {
    return s.count(kSidebar, 1, 0, 250, 200, 880) > 90000 && !editor(s);
  };
  ASSERT_TRUE(libraryShown(shotUntil("off-first-library", libraryShown, 90s)));
  std::this_thread::sleep_for(2s);  // the cards come after the sidebar
  // The project's card opens it in a tab of its own.
  clickAt(335, 407);
  ASSERT_TRUE(d.waitLog("打开标签页 tab-1", 90s)) << d.log();
  ASSERT_TRUE(editor(shotUntil("off-tab", editor, 90s))) << d.log();
  // The settings' title, light on the dialog, where neither page has one.
  auto openSettings = [](const std::string& shot) {
    auto settings = [](const Shot& s) { return s.count({0xe8, 0xe8, 0xe8}, 24, 450, 105, 720, 140) > 300; };
    bool opened = waitUntil(
        [&] {
          key("ctrl+comma");
          return settings(screenshot(shot));
        },
        30s);
    return opened && settled(shot, 30s);
  };
  clickAt(800, 500);
  ASSERT_TRUE(openSettings("updates-off-tab"));
  // The About's "What's new in this version" (the program's version has notes) opens them over the
  // settings, their "Got it" a filled accent button; Escape takes them away and leaves the settings.
  constexpr Rgb kAccent{0xe9, 0x79, 0x2c};
  auto notesShown = [&](const Shot& s) { return s.count(kAccent, 24) > 1500; };
  EXPECT_FALSE(notesShown(screenshot("updates-off-tab-about")));
  clickAt(545, 501);
  ASSERT_TRUE(notesShown(shotUntil("whats-new-tab", notesShown, 30s))) << d.log();
  key("Escape");
  ASSERT_TRUE(waitUntil([&] { return !notesShown(screenshot("whats-new-closed")); }, 30s));
  key("Escape");
  // The tab closed, the library comes to the front, and its settings say the same.
  key("ctrl+w");
  ASSERT_TRUE(libraryShown(shotUntil("off-library", libraryShown, 60s)));
  ASSERT_TRUE(openSettings("updates-off-library"));
  EXPECT_EQ(d.log().find("update_check:"), std::string::npos) << d.log();
  EXPECT_EQ(d.log().find("update_install:"), std::string::npos);
  key("Escape");
  closeAndWait(d, 40s);
}

}  // namespace

// Two projects opened from the library with the real studio, each in a tab of its own webview:
// each tab's editor reports its project's name through the bridge (into tabs.json and the tab
// strip). A picture dragged in from another program onto the editor lands in the project's assets,
// copied by its path. Ctrl+Tab on the last tab goes to the first, and a new start restores both.
TEST_F(DesktopWindow, RealStudioTabsAndAFileDroppedFromAnotherProgram) {
  Desktop d("realtabs");
  d.engineLink(fs::path(fw::testpaths::BinaryDir()) / "frindlewick");
  fs::path library = d.dir() / "Projects", data = d.dir() / "home" / "data" / "dev.frindlewick.desktop";
  exampleProject(library, "Alpha", "alphaproj001");
  exampleProject(library, "Beta", "betaproj0002");
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"FRINDLEWICK_LIBRARY", library.string()}};
  d.run(env);
  constexpr Rgb kSidebar{32, 32, 38};
  auto libraryShown = [&](const Shot& s) { return s.count(kSidebar, 1, 0, 250, 200, 880) > 90000; };
  EXPECT_TRUE(libraryShown(shotUntil("real-library", libraryShown, 90s)));
  std::this_thread::sleep_for(2s);  // the cards come after the sidebar
  screenshot("real-library");
  // A project's card in the library, then the other's in the launcher that Ctrl+T opens in its tab.
  auto saved = [&] { return readFile(data / "tabs.json"); };
  auto has = [&](const std::string& title) {
    return saved().find(R"("title":")" + title + "\"") != std::string::npos;
  };
  auto titled = [&] { return has("Alpha") && has("Beta"); };
  // The editor has drawn its timeline: the example's sound clip, teal.
  auto editor = [](const Shot& s) { return s.count({14, 147, 132}, 6) > 20000; };
  // The first card, whichever project the library shows first.
  clickAt(335, 407);
  ASSERT_TRUE(waitUntil([&] { return has("Alpha") || has("Beta"); }, 120s)) << saved() << d.log();
  const std::string first = has("Alpha") ? "Alpha" : "Beta", second = first == "Alpha" ? "Beta" : "Alpha";
  EXPECT_TRUE(editor(shotUntil("real-one-tab", editor, 60s)));
  key("ctrl+t");
  // The launcher's cards, the project open now first: the second is the other.
  auto launcher = [](const Shot& s) { return s.count({252, 172, 33}, 30, 650, 420, 740, 500) > 40; };
  EXPECT_TRUE(launcher(shotUntil("real-launcher", launcher, 30s)));
  clickAt(617, 415);
  ASSERT_TRUE(waitUntil(titled, 120s)) << saved() << d.log();
  EXPECT_EQ(d.countLog("打开标签页 tab-"), 2) << d.log();
  EXPECT_TRUE(editor(shotUntil("real-two-tabs", editor, 60s)));
  ASSERT_TRUE(saved().ends_with(R"("active":1})")) << saved();  // the second, opened after the first

  // The picture, dragged from a file manager's stand-in onto the editor.
  fs::path picture = d.dir() / "dropped red.png";
  auto made = fw::Run({.argv = {"convert", "-size", "32x18", "xc:#d02020", picture.string()}}, {}, 30s);
  ASSERT_TRUE(made && made->code == 0);
  auto source = fw::Process::Start(
      {.argv = {(fs::path(fw::testpaths::BinaryDir()) / "desktop_drag_source").string(), picture.string()},
       .out = fw::Stdio::Null,
       .err = fw::Stdio::Null});
  ASSERT_TRUE(source);
  ASSERT_TRUE(waitUntil([&] { return !windowsNamed(display_, "drag source").empty(); }, 30s));
  std::this_thread::sleep_for(1s);
  fs::path landed = library / second / "assets" / "dropped red.png";
  // A drag the window did not take is sent again, but only after the first had time to land: sent
  // again while the first is still being copied in, it would land twice.
  auto dropOnto = [&](int x, int y, const fs::path& lands) {
    for (int i = 0; i < 3; i++) {
      dragTo(x, y);
      if (waitUntil([&] { return fs::exists(lands); }, 30s)) return true;
    }
    return false;
  };
  ASSERT_TRUE(dropOnto(700, 300, landed)) << d.log();
  EXPECT_EQ(readFile(landed), readFile(picture));
  EXPECT_FALSE(fs::is_symlink(landed));
  // Dropped on the picture, it is put in the film at the playhead.
  EXPECT_TRUE(waitUntil(
      [&] { return readFile(library / second / "film.html").find("dropped red.png") != std::string::npos; },
      30s))
      << readFile(library / second / "film.html");
  source->Stop();
  ASSERT_TRUE(waitUntil([&] { return windowsNamed(display_, "drag source").empty(); }, 30s));
  // Its tile in the media pool, red.
  auto tile = [](const Shot& s) { return s.count({208, 32, 32}, 8) > 5000; };
  EXPECT_TRUE(tile(shotUntil("real-tab-dropped", tile, 30s)));
  // Dropped on the media pool, a file is copied in by its path too, and the film is left as it was.
  std::string film = readFile(library / second / "film.html");
  fs::path other = d.dir() / "pool.png";
  made = fw::Run({.argv = {"convert", "-size", "32x18", "xc:#2020d0", other.string()}}, {}, 30s);
  ASSERT_TRUE(made && made->code == 0);
  source = fw::Process::Start(
      {.argv = {(fs::path(fw::testpaths::BinaryDir()) / "desktop_drag_source").string(), other.string()},
       .out = fw::Stdio::Null,
       .err = fw::Stdio::Null});
  ASSERT_TRUE(source);
  ASSERT_TRUE(waitUntil([&] { return !windowsNamed(display_, "drag source").empty(); }, 30s));
  std::this_thread::sleep_for(1s);
  fs::path pooled = library / second / "assets" / "pool.png";
  ASSERT_TRUE(dropOnto(150, 500, pooled)) << d.log();
  EXPECT_EQ(readFile(pooled), readFile(other));
  EXPECT_EQ(readFile(library / second / "film.html"), film);
  source->Stop();

  // Ctrl+Tab from the last tab goes to the first.
  clickAt(800, 500);
  key("ctrl+Tab");
  ASSERT_TRUE(waitUntil([&] { return saved().ends_with(R"("active":0})"); }, 30s)) << saved();
  closeAndWait(d, 40s);
  const std::string both = saved();
  EXPECT_TRUE(titled()) << both;

  // The next start restores both, the first in front.
  int opened = d.countLog("打开标签页 tab-1");
  d.run(env);
  ASSERT_TRUE(waitUntil([&] { return d.countLog("打开标签页 tab-1") > opened; }, 90s)) << d.log();
  EXPECT_TRUE(editor(shotUntil("real-tabs-restored", editor, 60s)));
  closeAndWait(d, 40s);
  EXPECT_EQ(saved(), both);
  EXPECT_TRUE(waitUntil([&] { return processesUnder(d.dir()).empty(); }, 15s));
}

// A folder dragged from another program (as a file manager offers it) onto the library of the real
// studio opens as its project, in a tab of its own, as Open folder does.
TEST_F(DesktopWindow, RealStudioFolderDroppedOnTheLibrary) {
  Desktop d("dropfolder");
  d.engineLink(fs::path(fw::testpaths::BinaryDir()) / "frindlewick");
  fs::path library = d.dir() / "Projects", data = d.dir() / "home" / "data" / "dev.frindlewick.desktop";
  exampleProject(library, "Alpha", "alphaproj001");
  exampleProject(d.dir() / "elsewhere", "Dropped film", "droppedfilm1");
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"FRINDLEWICK_LIBRARY", library.string()}};
  d.run(env);
  constexpr Rgb kSidebar{32, 32, 38};
  auto libraryShown = [&](const Shot& s) { return s.count(kSidebar, 1, 0, 250, 200, 880) > 90000; };
  EXPECT_TRUE(libraryShown(shotUntil("dropfolder-library", libraryShown, 90s)));
  std::this_thread::sleep_for(2s);  // the cards come after the sidebar
  auto saved = [&] { return readFile(data / "tabs.json"); };
  auto opened = [&] { return saved().find(R"("title":"Dropped film")") != std::string::npos; };
  auto source =
      fw::Process::Start({.argv = {(fs::path(fw::testpaths::BinaryDir()) / "desktop_drag_source").string(),
                                   (d.dir() / "elsewhere" / "Dropped film").string()},
                          .out = fw::Stdio::Null,
                          .err = fw::Stdio::Null});
  ASSERT_TRUE(source);
  ASSERT_TRUE(waitUntil([&] { return !windowsNamed(display_, "drag source").empty(); }, 30s));
  std::this_thread::sleep_for(1s);
  // A drag the window missed is tried again, but only after the last one had time to open a tab.
  for (int tries = 0; tries < 3 && !opened(); ++tries) {
    dragTo(800, 700);
    waitUntil(opened, 30s);
  }
  EXPECT_TRUE(opened()) << saved() << d.log();
  EXPECT_EQ(d.countLog("打开标签页 tab-"), 1) << d.log();
  // The editor has drawn the dropped film's timeline: the example's sound clip, teal.
  auto editor = [](const Shot& s) { return s.count({14, 147, 132}, 6) > 20000; };
  EXPECT_TRUE(editor(shotUntil("dropfolder-opened", editor, 60s)));
  source->Stop();
  closeAndWait(d, 40s);
  EXPECT_TRUE(waitUntil([&] { return processesUnder(d.dir()).empty(); }, 15s));
}
