#include "browser/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/format.h"
#include "base/leftovers.h"
#include "browser/cdp.h"
#include "browser/internal.h"

namespace fw::browser {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using jsval::Value;

fs::path ManagedChromiumDir(const ToolPaths& tools) {
  fs::path cache = tools.CacheFolder.empty() ? fs::temp_directory_path() : fs::path(tools.CacheFolder);
  return cache / "frindlewick" / "chromium" / std::to_string(kChromiumRevision);
}

Result<fs::path> ChromiumPath(const ToolPaths& tools) {
  if (!tools.Chromium.empty()) {
    const char* env = tools.Chromium.c_str();
    struct stat st;
    if (::stat(env, &st) != 0) {
      int e = errno;
      if (e == ENOENT) return Fail(Sprintf("browser: FRINDLEWICK_CHROMIUM 指向的 Chromium 不存在: %s", env));
      return Fail(Errorf("browser: 读不到 FRINDLEWICK_CHROMIUM 指向的 Chromium: %s: %w", env,
                         Error(Sprintf("stat %s: %s", env, std::strerror(e)))));
    }
    if (S_ISDIR(st.st_mode))
      return Fail(Sprintf("browser: FRINDLEWICK_CHROMIUM 指向的 Chromium 不存在: %s", env));
    return fs::path(env);
  }
  // The managed copy when one is kept, else the system's browser; only a machine with neither
  // fetches the copy.
  fs::path managed = ManagedChromiumDir(tools) / "chrome-linux" / "chrome";
  if (::access(managed.c_str(), X_OK) == 0) return managed;
  if (auto p = LookPath("chromium")) return *p;
  return FetchManagedChromium(tools);
}

namespace {

// The tail of Chromium's own output, kept to explain a failed start.
struct ErrTail {
  std::mutex mu;
  std::string text;
};

}  // namespace

std::vector<std::string> ChromiumFlags(const fs::path& userData) {
  std::vector<std::string> f = {
      "--headless",
      "--no-first-run",
      "--no-startup-window",
      "--disable-dev-shm-usage",
      "--disable-background-networking",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-component-extensions-with-background-pages",
      "--disable-default-apps",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-renderer-backgrounding",
      "--disable-sync",
      "--disable-site-isolation-trials",
      "--enable-automation",
      "--metrics-recording-only",
      "--use-mock-keychain",
      "--remote-debugging-pipe",
      "--disable-features=site-per-process,TranslateUI",
      "--enable-features=NetworkService,NetworkServiceInProcess",
      "--force-color-profile=srgb",
      "--user-data-dir=" + userData.string(),
  };
  // Chromium refuses to start its sandbox as root.
  if (::geteuid() == 0) f.push_back("--no-sandbox");
  for (const char* e : {"--ignore-gpu-blocklist", "--enable-gpu-rasterization",
                        "--autoplay-policy=no-user-gesture-required", "--hide-scrollbars",
                        // MediaLatencyHint: a paused video asked for no latency answers a seek once the frame
                        // sought is decoded, instead of after decoding frames ahead for playing on.
                        "--enable-blink-features=CanvasDrawElement,MediaLatencyHint",
                        // No display paces a headless page: without these Chromium still waits for
                        // a 60 Hz vsync between frames, which halves the capture rate.
                        "--disable-frame-rate-limit", "--disable-gpu-vsync"})
    f.push_back(e);
  return f;
}

namespace {

constexpr std::string_view kUserDataPrefix = "frindlewick-chromium-";

// User-data folders carry the engine's process id, so those of engines that were killed before
// they could clean up are found and removed by the next launch.
void sweepUserData(const fs::path& base) {
  static const std::regex dead("^" + std::string(kUserDataPrefix) + R"((\d{1,9})-)");
  SweepLeftovers(base, dead);
}

Result<fs::path> makeUserData() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  sweepUserData(base);
  std::string tmpl =
      (base / (std::string(kUserDataPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return Fail(Sprintf("mkdtemp %s: %s", tmpl, std::strerror(errno)));
  return fs::path(tmpl);
}

// The process guard: Chromium and every process it starts share one process group, and the
// browser dies with the engine (its parent-death signal). The release ends whatever is left of
// the group.
std::function<void()> guardProcess(pid_t pid) {
  if (pid <= 0) return [] {};
  return [pid] {
    if (::kill(-pid, 0) == 0) ::kill(-pid, SIGKILL);
  };
}

}  // namespace

Result<std::unique_ptr<Browser>> Launch(const ToolPaths& tools) {
  auto exe = ChromiumPath(tools);
  if (!exe) return Fail(exe.error());
  auto userData = makeUserData();
  if (!userData) return Fail(Errorf("browser: 启动 Chromium 失败: %w", userData.error()));
  auto cleanupDir = [&] {
    std::error_code ec;
    fs::remove_all(*userData, ec);
  };
  int toBrowser[2], fromBrowser[2];
  if (::pipe2(toBrowser, O_CLOEXEC) != 0) {
    cleanupDir();
    return Fail(Errorf("browser: 启动 Chromium 失败: %w", Error(Sprintf("pipe: %s", std::strerror(errno)))));
  }
  if (::pipe2(fromBrowser, O_CLOEXEC) != 0) {
    ::close(toBrowser[0]);
    ::close(toBrowser[1]);
    cleanupDir();
    return Fail(Errorf("browser: 启动 Chromium 失败: %w", Error(Sprintf("pipe: %s", std::strerror(errno)))));
  }
  ProcessOptions po;
  po.argv.push_back(exe->string());
  for (auto& f : ChromiumFlags(*userData)) po.argv.push_back(std::move(f));
  po.argv.push_back("about:blank");
  po.out = Stdio::Null;
  po.err = Stdio::Pipe;
  po.extraFds = {toBrowser[0], fromBrowser[1]};
  auto proc = Process::Start(po);
  ::close(toBrowser[0]);
  ::close(fromBrowser[1]);
  if (!proc) {
    ::close(toBrowser[1]);
    ::close(fromBrowser[0]);
    cleanupDir();
    return Fail(Errorf("browser: 启动 Chromium 失败: %w", proc.error()));
  }

  // Chromium's own output is drained (a full pipe would stall it) and its tail kept.
  auto tail = std::make_shared<ErrTail>();
  int errFd = ::fcntl(proc->stderrFd(), F_DUPFD_CLOEXEC, 3);
  if (errFd >= 0) {
    std::thread([tail, errFd] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(errFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> l(tail->mu);
        tail->text.append(buf, static_cast<std::size_t>(n));
        if (tail->text.size() > 8192) tail->text.erase(0, tail->text.size() - 4096);
      }
      ::close(errFd);
    }).detach();
  }

  std::unique_ptr<Browser> b(new Browser());
  b->conn_ = std::make_shared<cdp::Conn>(toBrowser[1], fromBrowser[0]);
  pid_t pid = proc->pid();
  b->lnr_.proc.emplace(std::move(*proc));
  b->lnr_.userData = *userData;
  b->release_ = guardProcess(pid);

  // A browser that dies closes its pipe and fails the call at once; a live one on a loaded machine
  // can take far longer than usual to answer its first call, so the wait for it is long.
  constexpr auto kStartLimit = 120s;
  auto ver = b->conn_->Call("Browser.getVersion", Value::NewObject(), "", kStartLimit);
  if (!ver) {
    b->conn_->Shut();
    b->lnr_.proc->Stop(500ms);
    cleanupDir();
    b->release_();
    b->closed_ = true;
    std::string why = ver.error().text();
    {
      std::lock_guard<std::mutex> l(tail->mu);
      std::string t = tail->text;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
      if (t.size() > 1000) t = t.substr(t.size() - 1000);
      if (!t.empty()) why += "; Chromium: " + t;
    }
    return Fail(Errorf("browser: 连接 Chromium 失败: %w", Error(why, ver.error())));
  }
  return b;
}

Browser::~Browser() { (void)Close(); }

pid_t Browser::Pid() const { return lnr_.proc ? lnr_.proc->pid() : -1; }

Status Browser::Close() {
  std::lock_guard<std::mutex> l(closeMu_);
  if (closed_) return {};
  closed_ = true;
  Status st;
  auto r = conn_->Call("Browser.close", Value::NewObject(), "", 10s);
  // The browser may shut its pipe before it answers; that is the close done.
  if (!r && conn_->Alive()) st = std::unexpected(r.error());
  if (lnr_.proc) {
    if (!r || !lnr_.proc->WaitFor(10s))
      lnr_.proc->Stop(1000ms);
    else
      lnr_.proc->Wait();
  }
  conn_->Shut();
  std::error_code ec;
  if (!lnr_.userData.empty()) fs::remove_all(lnr_.userData, ec);
  if (release_) release_();
  return st;
}

Result<Browser::Target> Browser::newTarget(bool ownWindow) {
  auto params = Value::NewObject();
  params.Set("url", Value::NewString("about:blank"));
  if (ownWindow) params.Set("newWindow", Value::NewBool(true));
  auto created = conn_->Call("Target.createTarget", params, "", kCallLimit);
  if (!created) return Fail(created.error());
  Target t;
  t.targetId = created->Get("targetId").Str();
  auto ap = Value::NewObject();
  ap.Set("targetId", Value::NewString(t.targetId));
  ap.Set("flatten", Value::NewBool(true));
  auto attached = conn_->Call("Target.attachToTarget", ap, "", kCallLimit);
  if (!attached) {
    (void)closeTarget(t);
    return Fail(attached.error());
  }
  t.sessionId = attached->Get("sessionId").Str();
  return t;
}

Status Browser::closeTarget(const Target& t) {
  auto p = Value::NewObject();
  p.Set("targetId", Value::NewString(t.targetId));
  auto r = conn_->Call("Target.closeTarget", p, "", kCallLimit);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace fw::browser
