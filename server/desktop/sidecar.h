// The engine's studio as the desktop program's child: started with `studio --port 0 --no-framed
// --apps-card --parent-pid <pid>`, supervised until it announces its two origins (opening the editor
// then) or fails to (shown on the start page with its last output lines), and stopped when the
// program exits. Its one record, the studio state, is what the caller check and the navigation rule
// read. Every output line is logged with the launch key masked; addresses only up to their "?".
//   desktop::Sidecar sidecar({.Engine = folder / "frindlewick", .ParentPid = ::getpid(), .Logs = &log,
//                             .Shell = hooks});
//   sidecar.StartSidecar();   // on the main thread, at setup
//   sidecar.StopOnExit();     // at exit: standard input closed, killed after 10 s
#pragma once

#include <sys/types.h>

#include <boost/url/url.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/threads.h"
#include "desktop/access.h"
#include "desktop/child.h"
#include "desktop/log.h"

namespace fw::desktop {

// What the sidecar needs of the shell. RunOnMain may be called from any thread; every other hook is
// called only inside a step given to RunOnMain, on the UI main thread.
struct ShellHooks {
  // Posts a step to the UI main thread (and logs "切到主线程失败:..." itself when it cannot).
  std::function<void(std::function<void()>)> RunOnMain;
  // The current address of webview `main`: none when there is no such webview, an error when it
  // cannot be read.
  std::function<std::optional<Result<std::string>>()> MainAddress;
  // Runs a script in webview `main` without waiting for its result.
  std::function<void(const std::string& script)> RunScriptInMain;
  // Sends webview `main` to an address.
  std::function<Status(const std::string& address)> NavigateMain;
  // Loads the studio into webview `main` and the tab webviews.
  std::function<void()> OpenStudio;
  // Broadcasts the tabs and saves them, after the record of covered pages is cleared.
  std::function<void()> RefreshTabs;
};

struct SidecarDeps {
  // The engine beside the desktop program, or why it cannot be named.
  Result<std::filesystem::path> Engine = Fail("no engine");
  pid_t ParentPid = 0;
  // The program's resource folder (deps/bin goes first on PATH, deps/chromium is handed to the
  // engine), or empty when it cannot be determined.
  std::filesystem::path ResourceFolder;
  std::string InheritedPath;  // PATH as the program got it
  Log* Logs = nullptr;        // required
  ShellHooks Shell;
  std::chrono::milliseconds ReadyTimeout{15000};
  std::chrono::milliseconds ExitGrace{10000};    // at exit and before an install
  std::chrono::milliseconds ReplaceGrace{3000};  // an old child at a new spawn, a timed-out one
  std::chrono::milliseconds OldChildrenWait{10000};
};

// The script that shows a start error on the start page, when the page has its __showError.
std::string ShowErrorScript(std::string_view text);
// What the start page's retry answers: the restart's own result, or "重启 Studio 失败:..." with
// what it threw, so a failure of the background task is answered instead of ending the program.
Status RestartOutcome(const std::function<Status()>& restart);

class Sidecar {
 public:
  explicit Sidecar(SidecarDeps deps);
  // Stops the children as StopOnExit does (when it was not called) and joins every supervisor.
  ~Sidecar();
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;

  // The last setup step, on the main thread: records webview `main`'s address as the start page and
  // spawns the engine; a failure is logged and shown on the start page. Never fails.
  void StartSidecar();
  // Stops the old children (3 s grace each), starts a new engine and its supervisor. Fails with
  // "找不到 Studio 程序:..." or "Studio 启动失败:..." (the text for the person).
  Status Spawn();
  // The start page's retry: logs "重启 Studio" and spawns anew. The caller is checked by the shell.
  Status RestartStudio();
  // RestartStudio on a thread of the sidecar's own (joined when it goes); `done` gets its
  // RestartOutcome there.
  void RestartStudioAsync(std::function<void(Status)> done);
  // At exit: marks the state as stopping and stops every child with the exit grace, on this thread.
  void StopOnExit();

  // The updater's before-exit hook: keeps later spawns from staying and stops every child (exit grace).
  void StopBeforeUpdateExit();
  // Before an installer runs: stops every child (exit grace), then waits for the background stops.
  void StopForInstall();
  // After an install that did not take place: lets spawns stay again and starts the engine anew,
  // unless the program is exiting; a failure is logged and shown on the start page.
  void RestartAfterInstall();

  // The origins the checks read, copied under the lock.
  Origins Snapshot() const;
  // The announced editor address with its key; none while no studio runs.
  std::optional<boost::urls::url> StudioUrl() const;
  // The pending start error, when webview `main` has finished loading a page of the start page's
  // origin; the shell then runs ShowErrorScript of it there. Logs "启动页已加载,显示错误".
  std::optional<std::string> PendingErrorFor(std::string_view label, bool finished, std::string_view address);
  // The process id of the child that is starting or running, for tests and diagnostics.
  std::optional<pid_t> ChildPid() const;

 private:
  struct Running {
    std::unique_ptr<ChildHandle> child;
    std::string address;  // as announced, with its key
    std::optional<boost::urls::url> films;
  };
  struct Supervisor;

  std::vector<std::unique_ptr<ChildHandle>> takeChildren();  // call with mu_ held
  bool current(std::uint64_t generation) const;              // call with mu_ held
  void stopChild(std::unique_ptr<ChildHandle> child, std::chrono::milliseconds grace);
  void stopInBackground(std::unique_ptr<ChildHandle> child);
  void waitOldChildren(std::chrono::milliseconds limit, std::string_view warning);
  SpawnSpec spawnSpec() const;
  void startThread(std::function<void()> body);
  void showStartError(const std::string& text);
  void showOnMain(const std::string& text, const std::optional<boost::urls::url>& startPage);
  void supervise(std::unique_ptr<ChildOutput> output, std::uint64_t generation);
  void studioReady(std::uint64_t generation, const std::string& address,
                   std::optional<boost::urls::url> films);
  void startTimedOut(std::uint64_t generation, const std::deque<std::string>& lines);
  void reportExit(std::uint64_t generation, bool ready, const std::string& reason,
                  const std::deque<std::string>& lines);

  SidecarDeps deps_;
  Log& log_;

  mutable std::mutex mu_;  // guards the fields down to updateStop_; never held with stoppingMu_
  std::unique_ptr<ChildHandle> starting_;
  std::optional<Running> running_;
  std::optional<std::string> pendingError_;
  std::optional<boost::urls::url> startPage_;
  std::uint64_t generation_ = 0;
  bool exiting_ = false;
  bool updateStop_ = false;

  std::mutex stoppingMu_;  // guards stopping_, the old children that background stops still end
  std::condition_variable stoppingZero_;
  unsigned stopping_ = 0;

  Threads threads_;  // supervisors, restarts and background stops, joined as they end
};

}  // namespace fw::desktop
