/*
 * Runs delayed and immediate tab work for the shell: a wait sleeps on its own thread, then hands a
 * step to the main thread. Each step decides under the shell's lock from the state as it is by
 * then, releases the lock and only then calls the ops. The shell's lock guards the shared state,
 * while mu_ guards only the stop flag that ends the waits early.
 */
#include "desktop/tabtasks.h"

#include <algorithm>

#include "base/format.h"

namespace fw::desktop {

TabTasks::TabTasks(std::mutex& shellMu, TabTaskState& state, TabTaskOps ops, Log& log, TabTaskTimes times)
    : shellMu_(shellMu), state_(state), ops_(std::move(ops)), log_(log), times_(times) {}

TabTasks::~TabTasks() {
  {
    // Set under mu_ so that a wait cannot check the flag, miss the notify and then sleep its full
    // time.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_.notify_all();
  threads_.JoinAll();
}

void TabTasks::after(std::chrono::milliseconds wait, std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
  }
  threads_.Go([this, wait, work = std::move(work)] {
    {
      std::unique_lock l(mu_);
      // True means stopping: the work is dropped. A plain timeout gives false and goes on to post
      // it.
      if (stop_.wait_for(l, wait, [this] { return stopping_; })) return;
    }
    ops_.RunOnMain(work);
  });
}

void TabTasks::NoteGoneProjects(const std::vector<std::string>& ids) {
  bool start = false;
  {
    std::lock_guard lock(shellMu_);
    state_.GoneProjects.insert(state_.GoneProjects.end(), ids.begin(), ids.end());
    // Only the first report starts a wait; later ones join its list and do not extend it.
    if (!state_.GoneProjects.empty() && !state_.GoneCloseScheduled) {
      state_.GoneCloseScheduled = true;
      start = true;
    }
  }
  if (start) after(times_.GoneClose, [this] { closeGoneTabs(); });
}

void TabTasks::closeGoneTabs() {
  std::size_t closed;
  {
    std::lock_guard lock(shellMu_);
    // Cleared in the same locked step that takes the list, so a report arriving afterwards
    // schedules a new close.
    state_.GoneCloseScheduled = false;
    std::vector<std::string> gone;
    gone.swap(state_.GoneProjects);
    closed = state_.Model.DropGoneProjects(gone).size();
  }
  if (closed == 0) return;
  log_.Info(kShellTarget, Sprintf("项目已不在,关闭 %d 个标签页", closed));
  ops_.RefreshTabs();
}

void TabTasks::FrontTabLoadTimeout(const std::string& label, std::uint64_t counter) {
  after(times_.FrontLoad, [this, label, counter] { frontWaitExpired(label, counter); });
}

void TabTasks::frontWaitExpired(const std::string& label, std::uint64_t counter) {
  bool cover;
  {
    std::lock_guard lock(shellMu_);
    if (state_.WaitingFront == counter) state_.WaitingFront.reset();
    // An equal counter means no front change came after this one; the last test skips a tab that
    // was in front before the change too.
    cover = state_.FrontChanges == counter && state_.Front == label && label != state_.BeforeFront;
  }
  if (!cover) return;
  log_.Warn(kShellTarget,
            Sprintf("标签页 %s 加载超过 %d 秒,先换到前面", label,
                    std::chrono::duration_cast<std::chrono::seconds>(times_.FrontLoad).count()));
  ops_.CoverFrontTab(label);
}

void TabTasks::CloseStaleTabWebview(const std::string& label) {
  ops_.RunOnMain([this, label] { closeStale(label); });
}

void TabTasks::closeStale(const std::string& label) {
  {
    std::lock_guard lock(shellMu_);
    for (const auto& t : state_.Model.Tabs())
      if (t.Id == label) return;
  }
  if (!ops_.WebviewExists(label)) return;
  if (auto s = ops_.CloseWebview(label); !s)
    log_.Warn(kShellTarget, Sprintf("关闭标签页 %s 失败:%s", label, s.error().text()));
}

void TabTasks::CreateTabWebview(const std::string& label) {
  ops_.RunOnMain([this, label] { createMissing(label); });
}

void TabTasks::createMissing(const std::string& label) {
  std::optional<std::string> project;
  {
    std::lock_guard lock(shellMu_);
    // The user may have switched tabs before this step ran.
    if (state_.Front != label) return;
    for (const auto& t : state_.Model.Tabs())
      if (t.Id == label) project = t.ProjectId;
  }
  if (ops_.WebviewExists(label)) return;
  std::optional<Result<std::string>> address = ops_.TabAddress(project.value_or(""));
  if (!address) return;  // no studio yet: the tab webviews are made when it opens
  std::string error;
  // An address can come back even for an empty project id, so the project is checked as well.
  if (!project || project->empty() || !*address) {
    error = Sprintf("标签页 %s 没有可用的地址", label);
  } else if (auto made = ops_.CreateWebview(label, **address); made) {
    log_.Info(kShellTarget, Sprintf("打开标签页 %s", label));
    return;
  } else {
    error = Sprintf("建标签页 %s 失败:%s", label, made.error().text());
  }
  log_.Error(kShellTarget, Sprintf("%s,关掉这个标签", error));
  bool changed;
  {
    std::lock_guard lock(shellMu_);
    // False when the tab was not listed, and then there is nothing to broadcast.
    changed = state_.Model.Close(label);
  }
  if (changed) ops_.RefreshTabs();
}

}  // namespace fw::desktop
