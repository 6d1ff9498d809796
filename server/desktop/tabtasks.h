// The shell's four timed tab tasks: each waits a fixed time (or not at all) off the main thread and
// then posts one piece of work to it, which re-checks the tab state under the shell's lock and does
// nothing when its condition has gone. Reports of gone projects within 150 ms close their tabs in one
// step; a front tab whose page has not loaded after 3 s is brought forward anyway.
//   desktop::TabTasks tasks(shellMu, tabState, ops, log);
//   tasks.NoteGoneProjects({"p1"});          // from tabs_gone, or tabs_report with gone
//   tasks.FrontTabLoadTimeout("tab-4", n);  // when a front change waits for its page
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/threads.h"
#include "desktop/log.h"
#include "desktop/tabs.h"

namespace fw::desktop {

// The shell's one shared state; guarded by the shell's lock.
struct TabTaskState {
  TabModel Model;
  std::vector<std::string> GoneProjects;
  bool GoneCloseScheduled = false;
  std::string Front = "main";
  std::string BeforeFront = "main";
  std::uint64_t FrontChanges = 0;
  std::optional<std::uint64_t> WaitingFront;  // the counter of a front change that waits for its page
  std::set<std::string> Loaded;  // labels whose studio page finished loading since the studio opened
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> LastOpenRequest;
  std::optional<std::string> SavedText;  // tabs.json as last written, or as read and written again
  bool Restored = false;                 // tabs.json is written only once it was read this run
};
using ShellState = TabTaskState;

// The shell's operations the posted work uses; all but RunOnMain are called on the main thread,
// never under the shell's lock.
struct TabTaskOps {
  std::function<void(std::function<void()>)> RunOnMain;
  std::function<bool(const std::string& label)> WebviewExists;
  std::function<Status(const std::string& label)> CloseWebview;
  // The tab's address from the running studio and the project id; none when no studio runs.
  std::function<std::optional<Result<std::string>>(const std::string& projectId)> TabAddress;
  std::function<Status(const std::string& label, const std::string& address)> CreateWebview;
  // Broadcasts tabs-changed and saves the tabs.
  std::function<void()> RefreshTabs;
  // Shows the front tab and tells the pages it covers.
  std::function<void(const std::string& label)> CoverFrontTab;
};

struct TabTaskTimes {
  std::chrono::milliseconds GoneClose{150};
  std::chrono::milliseconds FrontLoad{3000};
};

class TabTasks {
 public:
  TabTasks(std::mutex& shellMu, TabTaskState& state, TabTaskOps ops, Log& log, TabTaskTimes times = {});
  // Joins the waiting tasks; their work is posted no more.
  ~TabTasks();
  TabTasks(const TabTasks&) = delete;
  TabTasks& operator=(const TabTasks&) = delete;

  // Notes projects reported gone; starts the 150 ms close unless one is already scheduled.
  void NoteGoneProjects(const std::vector<std::string>& ids);
  // The 3 s wait of a front change (label, the front-change counter of that change).
  void FrontTabLoadTimeout(const std::string& label, std::uint64_t counter);
  // Posts the close of a webview whose tab is no longer listed.
  void CloseStaleTabWebview(const std::string& label);
  // Posts the making of the front tab's missing webview.
  void CreateTabWebview(const std::string& label);

 private:
  void after(std::chrono::milliseconds wait, std::function<void()> work);
  void closeGoneTabs();
  void frontWaitExpired(const std::string& label, std::uint64_t counter);
  void closeStale(const std::string& label);
  void createMissing(const std::string& label);

  std::mutex& shellMu_;
  TabTaskState& state_;
  TabTaskOps ops_;
  Log& log_;
  TabTaskTimes times_;

  std::mutex mu_;  // guards stopping_
  std::condition_variable stop_;
  bool stopping_ = false;
  Threads threads_;  // the waits, joined as they end
};

}  // namespace fw::desktop
