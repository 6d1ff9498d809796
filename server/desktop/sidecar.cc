/*
 * Runs the engine as a supervised child: starting it, reading its output, replacing and stopping
 * it. Taking the children out raises a generation number under mu_; a spawn or supervisor holding
 * an older number leaves the shared state alone, so late news of a replaced child is dropped. A
 * handle waits in starting_ and moves to running_ once the child announces its address. Stopping
 * can take seconds and is done outside the lock. Start errors are kept in pendingError_ and handed
 * to the UI thread.
 */
#include "desktop/sidecar.h"

#include <system_error>

#include "base/format.h"
#include "base/utf16.h"
#include "desktop/lines.h"
#include "desktop/platform_linux.h"
#include "jsval/value.h"

namespace fw::desktop {
namespace {

constexpr std::size_t kKeptLines = 20;

// Rounds towards zero: 15000 ms gives 15, 2999 ms gives 2.
long long wholeSeconds(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

// Stringify turns the text into a quoted literal, so quotes and line breaks in an error message do
// not end the string early.
std::string ShowErrorScript(std::string_view text) {
  return "window.__showError && window.__showError(" +
         jsval::Stringify(jsval::Value::NewString(RepairUtf8(text))) + ")";
}

// Logs is dereferenced here, so it must not be null, and the log must outlive the sidecar.
Sidecar::Sidecar(SidecarDeps deps) : deps_(std::move(deps)), log_(*deps_.Logs) {}

// The flag is copied so that mu_ is free again when StopOnExit locks it. Joining comes last: a
// supervisor returns only when its child has ended, and the threads use this object's fields.
Sidecar::~Sidecar() {
  bool stopped;
  {
    std::lock_guard lock(mu_);
    stopped = exiting_;
  }
  if (!stopped) StopOnExit();
  threads_.JoinAll();
}

void Sidecar::startThread(std::function<void()> body) { threads_.Go(std::move(body)); }

// The number rises even when there is no child to take, which makes a spawn still under way stale.
// With running_ emptied, Snapshot gives no studio origins from here on.
std::vector<std::unique_ptr<ChildHandle>> Sidecar::takeChildren() {
  ++generation_;
  std::vector<std::unique_ptr<ChildHandle>> out;
  if (starting_) out.push_back(std::move(starting_));
  if (running_) {
    if (running_->child) out.push_back(std::move(running_->child));
    running_.reset();
  }
  return out;
}

// The number alone would not do: a Spawn begun after StopOnExit gets the newest one, and it is the
// flag that keeps its child from staying.
bool Sidecar::current(std::uint64_t generation) const {
  return generation == generation_ && !exiting_ && !updateStop_;
}

// May block for the whole grace, so it is called without mu_. A failed kill is logged and not
// passed on; callers carry on either way.
void Sidecar::stopChild(std::unique_ptr<ChildHandle> child, std::chrono::milliseconds grace) {
  if (!child->Opened()) {
    log_.Warn(kSidecarTarget, "打不开 Studio sidecar 的进程句柄,直接强制结束");
    if (auto k = child->Terminate(); !k)
      log_.Warn(kSidecarTarget, Sprintf("结束 Studio sidecar 失败:%s", k.error().text()));
    return;
  }
  // Closing standard input is the engine's signal to end by itself.
  if (child->CloseAndWait(grace)) return;
  log_.Warn(kSidecarTarget, Sprintf("Studio sidecar %d 秒内没有关闭,强制结束", wholeSeconds(grace)));
  if (auto k = child->Terminate(); !k)
    log_.Warn(kSidecarTarget, Sprintf("结束 Studio sidecar 失败:%s", k.error().text()));
}

void Sidecar::stopInBackground(std::unique_ptr<ChildHandle> child) {
  {
    // Counted before the thread starts, so a waitOldChildren called right afterwards already sees
    // this child.
    std::lock_guard lock(stoppingMu_);
    ++stopping_;
  }
  // std::function needs a copyable body, which a captured unique_ptr would prevent; the thread
  // takes ownership back as its first act.
  auto* raw = child.release();
  startThread([this, raw] {
    stopChild(std::unique_ptr<ChildHandle>(raw), deps_.ReplaceGrace);
    std::lock_guard lock(stoppingMu_);
    if (stopping_ > 0) --stopping_;
    if (stopping_ == 0) stoppingZero_.notify_all();
  });
}

// Returns at once when nothing is being stopped. Running out of time is a warning, not a failure,
// and the lock is let go before logging so that background stops can still count down.
void Sidecar::waitOldChildren(std::chrono::milliseconds limit, std::string_view warning) {
  std::unique_lock lock(stoppingMu_);
  if (!stoppingZero_.wait_for(lock, limit, [this] { return stopping_ == 0; })) {
    lock.unlock();
    log_.Warn(kSidecarTarget, warning);
  }
}

// Reads the engine's path without a check, so Spawn makes sure of it first. Port 0 lets the system
// pick a free port, which is why the address has to be learned from the child's output.
SpawnSpec Sidecar::spawnSpec() const {
  SpawnSpec spec;
  spec.Program = *deps_.Engine;
  spec.Args = {
      "studio", "--port", "0", "--no-framed", "--apps-card", "--parent-pid", std::to_string(deps_.ParentPid)};
  if (deps_.ResourceFolder.empty()) return spec;
  std::error_code ec;
  auto tools = deps_.ResourceFolder / "deps" / "bin";
  if (std::filesystem::is_directory(tools, ec)) {
    std::string path = tools.string();
    // The shipped tools come first and win over the person's own. An empty inherited PATH adds no
    // separator, since a trailing ':' would mean the current folder.
    if (!deps_.InheritedPath.empty()) path += kPathListSeparator + deps_.InheritedPath;
    spec.Env.emplace_back("PATH", path);
  }
  auto chromium = deps_.ResourceFolder / "deps" / "chromium" / std::string(kShippedChromium);
  if (std::filesystem::is_regular_file(chromium, ec))
    spec.Env.emplace_back("FRINDLEWICK_CHROMIUM", chromium.string());
  return spec;
}

void Sidecar::StartSidecar() {
  // The address is recorded before spawning because a failure needs it to tell whether the start
  // page is showing. The outer optional says whether the webview exists, the inner result whether
  // its address could be read.
  if (deps_.Shell.MainAddress) {
    auto addr = deps_.Shell.MainAddress();
    if (addr && *addr)
      if (auto u = ParseAddress(**addr)) {
        std::lock_guard lock(mu_);
        startPage_ = std::move(*u);
      }
  }
  if (auto s = Spawn(); !s) {
    log_.Error(kSidecarTarget, s.error().text());
    showStartError(s.error().text());
  }
}

// Blocks the caller while old children end: with the defaults up to 3 s of grace for each, then up
// to 10 s for background stops. The engine's path is checked after that, so a failure there leaves
// no engine running. Success means a child was started, not that it is ready or was kept.
Status Sidecar::Spawn() {
  std::vector<std::unique_ptr<ChildHandle>> old;
  std::uint64_t generation;
  {
    std::lock_guard lock(mu_);
    // Otherwise a reload of the start page would show the previous attempt's error during this
    // one.
    pendingError_.reset();
    old = takeChildren();
    generation = generation_;
  }
  for (auto& c : old) stopChild(std::move(c), deps_.ReplaceGrace);
  waitOldChildren(deps_.OldChildrenWait, "旧 Studio sidecar 仍未结束,照常启动新的");
  if (!deps_.Engine) return Fail(Sprintf("找不到 Studio 程序:%s", deps_.Engine.error().text()));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*deps_.Engine, ec))
    return Fail(Sprintf("找不到 Studio 程序:%s 不存在", deps_.Engine->string()));
  auto spawned = SpawnChild(spawnSpec());
  if (!spawned) return Fail(Sprintf("Studio 启动失败:%s", spawned.error().text()));
  log_.Info(kSidecarTarget, Sprintf("Studio sidecar 已启动,pid %d", spawned->Handle->Pid()));
  {
    std::unique_lock lock(mu_);
    // mu_ was free while the child was being started. If this spawn holds 5 and another has made
    // it 6 meanwhile, or the program is stopping, the new child is ended here and the other call's
    // state stays untouched.
    if (!current(generation)) {
      lock.unlock();
      stopChild(std::move(spawned->Handle), deps_.ReplaceGrace);
      // Its output is still read to its end, so that the child is reaped.
      auto* out = spawned->Output.release();
      startThread([out] {
        std::unique_ptr<ChildOutput> o(out);
        while (o->Next(std::nullopt).What != ChildEvent::Kind::Terminated) {
        }
      });
      return {};
    }
    // Set before the supervisor starts, since studioReady moves the handle on from here.
    starting_ = std::move(spawned->Handle);
  }
  auto* out = spawned->Output.release();
  startThread([this, out, generation] { supervise(std::unique_ptr<ChildOutput>(out), generation); });
  return {};
}

Status Sidecar::RestartStudio() {
  log_.Info(kSidecarTarget, "重启 Studio");
  return Spawn();
}

Status RestartOutcome(const std::function<Status()>& restart) {
  try {
    return restart();
  } catch (const std::exception& e) {
    return Fail(Sprintf("重启 Studio 失败:%s", e.what()));
  } catch (...) {
    return Fail("重启 Studio 失败:unknown exception");
  }
}

// `done` runs on the worker thread and outside RestartOutcome's catch, which does not cover what
// `done` itself throws.
void Sidecar::RestartStudioAsync(std::function<void(Status)> done) {
  startThread([this, done = std::move(done)] { done(RestartOutcome([this] { return RestartStudio(); })); });
}

void Sidecar::StopOnExit() {
  std::vector<std::unique_ptr<ChildHandle>> children;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock that takes the children, so no spawn can slip its child in between.
    // The flag is not reset, and a second call finds nothing to stop.
    exiting_ = true;
    children = takeChildren();
  }
  if (children.empty()) return;
  log_.Info(kSidecarTarget, "应用退出,结束 Studio sidecar");
  for (auto& c : children) stopChild(std::move(c), deps_.ExitGrace);
}

void Sidecar::StopBeforeUpdateExit() {
  std::vector<std::unique_ptr<ChildHandle>> children;
  {
    std::lock_guard lock(mu_);
    // Works like exiting_ while it is set, but RestartAfterInstall can lift it.
    updateStop_ = true;
    children = takeChildren();
  }
  for (auto& c : children) stopChild(std::move(c), deps_.ExitGrace);
}

// Sets no flag: spawns already under way are dropped through the raised number, while a later
// Spawn may start an engine again.
void Sidecar::StopForInstall() {
  std::vector<std::unique_ptr<ChildHandle>> children;
  {
    std::lock_guard lock(mu_);
    children = takeChildren();
  }
  if (!children.empty()) log_.Info(kSidecarTarget, "安装更新前结束 Studio sidecar");
  for (auto& c : children) stopChild(std::move(c), deps_.ExitGrace);
  waitOldChildren(deps_.OldChildrenWait, "旧 Studio sidecar 仍未结束,照常安装");
}

void Sidecar::RestartAfterInstall() {
  {
    std::lock_guard lock(mu_);
    // Cleared before Spawn, or current() would turn the new child away.
    updateStop_ = false;
    if (exiting_) return;
  }
  log_.Info(kSidecarTarget, "安装没有进行,重新启动 Studio");
  if (auto s = Spawn(); !s) {
    log_.Error(kSidecarTarget, Sprintf("安装失败后重启 Studio 失败:%s", s.error().text()));
    showStartError(s.error().text());
  }
}

// One lock covers the copying, so both studio origins come from the same child. The start page
// stays known when no studio runs.
Origins Sidecar::Snapshot() const {
  std::lock_guard lock(mu_);
  Origins o;
  if (running_) {
    o.Studio = ParseAddress(running_->address);
    o.Films = running_->films;
  }
  o.StartPage = startPage_;
  return o;
}

std::optional<boost::urls::url> Sidecar::StudioUrl() const {
  std::lock_guard lock(mu_);
  if (!running_) return std::nullopt;
  return ParseAddress(running_->address);
}

std::optional<pid_t> Sidecar::ChildPid() const {
  std::lock_guard lock(mu_);
  if (starting_) return starting_->Pid();
  if (running_ && running_->child) return running_->child->Pid();
  return std::nullopt;
}

// The error is not cleared here: each further load of the start page shows it again until the next
// Spawn.
std::optional<std::string> Sidecar::PendingErrorFor(std::string_view label, bool finished,
                                                    std::string_view address) {
  if (label != "main" || !finished) return std::nullopt;
  std::optional<std::string> text;
  {
    std::lock_guard lock(mu_);
    auto page = ParseAddress(address);
    if (startPage_ && page && SameOrigin(*page, *startPage_) && pendingError_) text = pendingError_;
  }
  if (text) log_.Info(kSidecarTarget, "启动页已加载,显示错误");
  return text;
}

void Sidecar::showStartError(const std::string& text) {
  std::optional<boost::urls::url> startPage;
  {
    std::lock_guard lock(mu_);
    // Stored before the step is posted, so a start page that finishes loading in between still
    // finds it. The step gets copies because it runs later, on another thread.
    pendingError_ = text;
    startPage = startPage_;
  }
  if (!deps_.Shell.RunOnMain) return;
  deps_.Shell.RunOnMain([this, text, startPage] { showOnMain(text, startPage); });
}

// On the main thread: the page shows the error at once when it is the start page, else it is sent
// back there and the page-load hook shows the pending error once it has loaded.
void Sidecar::showOnMain(const std::string& text, const std::optional<boost::urls::url>& startPage) {
  if (deps_.Shell.RefreshTabs) deps_.Shell.RefreshTabs();
  if (!startPage || !deps_.Shell.MainAddress) return;
  auto addr = deps_.Shell.MainAddress();
  if (!addr) return;
  // An address that cannot be read counts as being elsewhere, and the webview is sent to the start
  // page.
  if (*addr)
    if (auto page = ParseAddress(**addr); page && SameOrigin(*page, *startPage)) {
      deps_.Shell.RunScriptInMain(ShowErrorScript(text));
      return;
    }
  if (auto nav = deps_.Shell.NavigateMain(std::string(startPage->buffer())); !nav)
    log_.Error(kSidecarTarget, Sprintf("回到启动页失败:%s", nav.error().text()));
}

// One task per started child: logs and keeps its output, learns the two origins it announces, and
// reports a start that never announces or an end of the engine.
void Sidecar::supervise(std::unique_ptr<ChildOutput> output, std::uint64_t generation) {
  // A fixed moment, not a pause between lines: a child that keeps printing without announcing its
  // address still times out.
  auto deadline = std::chrono::steady_clock::now() + deps_.ReadyTimeout;
  std::deque<std::string> kept;
  bool ready = false;
  std::optional<boost::urls::url> films;
  for (;;) {
    ChildEvent ev = output->Next(ready ? std::nullopt : std::optional(deadline));
    switch (ev.What) {
      case ChildEvent::Kind::Line: {
        std::string line = RepairUtf8(ev.Text);
        // The log and the kept lines get the masked text; the parsers below need the raw line, as
        // the address must keep its key.
        std::string shown = MaskKey(JSTrimEndView(line));
        log_.Info(kStudioTarget, shown);
        if (kept.size() == kKeptLines) kept.pop_front();
        kept.push_back(std::move(shown));
        // Lines after the announcement are logged but not parsed, so the films line counts only
        // when it comes before the studio line.
        if (ready) break;
        if (auto f = ParseFilmsLine(line)) {
          films = std::move(f);
        } else if (auto addr = ParseStudioLine(line)) {
          ready = true;
          studioReady(generation, *addr, std::move(films));
          films.reset();
        }
        break;
      }
      case ChildEvent::Kind::ReadError:
        log_.Warn(kStudioTarget, Sprintf("读取输出出错:%s", ev.Text));
        break;
      case ChildEvent::Kind::Timeout:
        if (ready) break;
        startTimedOut(generation, kept);
        // The stopped child is still reaped here, its later output and exit ignored.
        while (output->Next(std::nullopt).What != ChildEvent::Kind::Terminated) {
        }
        return;
      case ChildEvent::Kind::Terminated: {
        std::string reason = ev.Code     ? Sprintf("退出码 %d", *ev.Code)
                             : ev.Signal ? Sprintf("被信号 %d 结束", *ev.Signal)
                                         : std::string("已结束");
        reportExit(generation, ready, reason, kept);
        return;
      }
    }
  }
}

void Sidecar::studioReady(std::uint64_t generation, const std::string& address,
                          std::optional<boost::urls::url> films) {
  if (!ParseAddress(address)) {
    log_.Error(kSidecarTarget, Sprintf("Studio 地址无效:%s", std::string(BeforeQuery(address))));
    return;
  }
  bool noFilms;
  {
    std::lock_guard lock(mu_);
    if (!current(generation)) return;
    running_.reset();
    noFilms = !films;
    // In place before OpenStudio is posted, because loading the studio relies on the origins that
    // Snapshot reads from here.
    running_ = Running{std::move(starting_), address, std::move(films)};
  }
  if (noFilms) log_.Warn(kSidecarTarget, "Studio 没有报告影片源,影片预览将被导航白名单拒绝");
  log_.Info(kSidecarTarget, Sprintf("打开 Studio: %s", std::string(BeforeQuery(address))));
  if (deps_.Shell.RunOnMain && deps_.Shell.OpenStudio) deps_.Shell.RunOnMain(deps_.Shell.OpenStudio);
}

void Sidecar::startTimedOut(std::uint64_t generation, const std::deque<std::string>& lines) {
  std::vector<std::unique_ptr<ChildHandle>> children;
  {
    std::lock_guard lock(mu_);
    if (!current(generation)) return;
    children = takeChildren();
  }
  // Stopped on another thread, so the error appears without waiting for the grace and this
  // supervisor can go back to reading the child's output.
  for (auto& c : children) stopInBackground(std::move(c));
  long long secs = wholeSeconds(deps_.ReadyTimeout);
  log_.Error(kSidecarTarget, Sprintf("%d 秒内没有等到 Studio 就绪", secs));
  showStartError(Sprintf("%d 秒内没有等到 Studio 就绪\n\n%s", secs, LastLinesText(lines)));
}

void Sidecar::reportExit(std::uint64_t generation, bool ready, const std::string& reason,
                         const std::deque<std::string>& lines) {
  {
    std::lock_guard lock(mu_);
    // A child that was stopped on purpose has lost its number by now, so its end is not reported.
    if (!current(generation)) return;
    takeChildren();  // the handles go at once: standard input closed, nothing killed
  }
  // An exit with code 1 before the announcement reads "Studio 启动失败(退出码 1)"; after it, "Studio
  // 意外退出(退出码 1)". The last output lines follow below.
  std::string title = ready ? "Studio 意外退出" : "Studio 启动失败";
  log_.Error(kSidecarTarget, Sprintf("%s(%s)", title, reason));
  showStartError(Sprintf("%s(%s)\n\n%s", title, reason, LastLinesText(lines)));
}

}  // namespace fw::desktop
