// The shell's tab side without a toolkit: which webview of window `main` is in front, the page-load
// rule that lets a tab come forward only once its studio page loaded (or 3 s later), the upkeep of
// the tab webviews, the opening of the studio in them with the restore of tabs.json, and the bodies
// of the nine tab commands. The GTK layer gives it the webview operations; tests give it fakes.
//   desktop::TabShell tabs(ops, log);
//   tabs.OpenStudio();                                   // on the UI thread, once the studio announced
//   auto answer = tabs.TabCommand("tabs_open", args, "main");
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/log.h"
#include "desktop/tabs.h"
#include "desktop/tabtasks.h"
#include "jsval/value.h"

namespace fw::desktop {

// What the tab shell does to the webviews. Every operation but RunOnMain and Emit runs on the UI
// thread; none is called under the shell's lock.
struct TabShellOps {
  std::function<void(std::function<void()>)> RunOnMain;  // any thread
  std::function<std::vector<std::string>()> WebviewLabels;
  // Creates a hidden tab webview on the address.
  std::function<Status(const std::string& label, const std::string& address)> CreateHidden;
  std::function<Status(const std::string& label)> Close;
  // Shows the webview, hides every other and gives it the focus.
  std::function<void(const std::string& label)> Show;
  std::function<void(const std::string& label)> Hide;
  std::function<Status(const std::string& label, const std::string& address)> Load;
  // Sends an event with a JSON payload to one webview, or to all when `to` is empty. Any thread.
  std::function<Status(const std::string& event, const std::string& payload, const std::string& to)> Emit;
  // The running studio's address with its key; none while no studio runs. Any thread.
  std::function<std::optional<std::string>()> StudioUrl;
  // Where tabs.json lives; none when the application data folder is unknown.
  std::optional<std::filesystem::path> TabsJson;
  // The clock the repeated open requests are timed by; the steady clock when empty. Any thread.
  std::function<std::chrono::steady_clock::time_point()> Now;
};

class TabShell {
 public:
  TabShell(TabShellOps ops, Log& log, TabTaskTimes times = {});
  TabShell(const TabShell&) = delete;
  TabShell& operator=(const TabShell&) = delete;

  // Ends every change of the tabs or of the studio's availability: decides the front, keeps the tab
  // webviews in step, emits tabs-changed and writes tabs.json when its text changed.
  void Broadcast();
  // Makes a webview the one in front and tells every other one it was covered.
  void BringToFront(const std::string& label);
  // A page-load event of a webview; `finished` for the end of a load.
  void NotePageLoaded(const std::string& label, bool finished, std::string_view address);
  // UI-thread step: restores the saved tabs once per run and loads the studio into the webviews.
  void OpenStudio();
  // Posts the forgetting of loaded pages and a broadcast (the studio went away or failed).
  void RefreshTabsOnMain();
  // Opens or activates the project's tab while a studio runs; an invalid id is only logged.
  void OpenTabForProject(const std::string& projectId);
  // Whether `label` is `main` or a listed tab's id (the webview's window is checked by the caller).
  bool IsAppWebview(const std::string& label);
  // The label of the webview in front.
  std::string FrontLabel();
  // A tab item of the menu (tab-new, tab-next, tab-prev, tab-close, tab-reopen): true when the id is
  // one of them, whether or not it changed anything. All but tab-new do nothing while no studio runs.
  bool TabMenuItem(std::string_view id);
  // The body of a tab command, after its arguments were read and its caller admitted; none when the
  // command is not one of the nine. `caller` is the calling webview's label.
  std::optional<Result<std::string>> TabCommand(std::string_view command, const jsval::Value& args,
                                                const std::string& caller);

  // Test access to the state; take the lock returned first.
  std::mutex& Mutex() { return mu_; }
  ShellState& State() { return state_; }

 private:
  void writeTabs(const std::string& text);
  std::optional<std::string> ownTab(const std::string& caller);
  std::optional<Result<std::string>> report(const jsval::Value& state, const std::string& caller);
  bool applyReport(const std::string& id, const jsval::Value* title, const jsval::Value* exporting,
                   bool hasExporting);

  TabShellOps ops_;
  Log& log_;
  std::mutex mu_;  // guards state_
  ShellState state_;
  TabTasks tasks_;  // last: its waiting tasks are joined before the state goes
};

}  // namespace fw::desktop
