/*
 * Keeps the webviews in step with the tab model. A menu item, a command or a page's report changes
 * the model under mu_, releases the lock and calls Broadcast, which decides the front, hides and
 * closes stale tab webviews, creates a missing front one, notifies the pages and saves tabs.json.
 * Front is the webview that should be shown and BeforeFront the one last brought forward; they
 * differ while a tab's page loads, until NotePageLoaded or the timeout task closes the gap.
 * OpenStudio must have restored the saved tabs before anything is written.
 */
#include "desktop/tabshell.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/files.h"
#include "base/format.h"
#include "desktop/access.h"
#include "desktop/lines.h"
#include "jsval/object.h"
#include "jsval/raw.h"

namespace fw::desktop {
namespace {

// What Broadcast does about the front once the lock is released: nothing, bring it forward at
// once, or start the timeout for a page still loading.
enum class Switch { None, Now, Wait };

bool onStudioOrigin(std::string_view address, const std::optional<std::string>& studio) {
  if (!studio) return false;
  auto a = ParseAddress(address);
  auto s = ParseAddress(*studio);
  return a && s && SameOrigin(*a, *s);
}

// A float index as a position: not finite is 0, else truncated and held within 64 bits.
std::int64_t indexOf(double x) {
  // Converting a double outside the 64-bit range to an integer is undefined in C++, so such values
  // are settled before the cast.
  if (!std::isfinite(x)) return 0;
  // The constant is 2^63, one more than the largest int64, which has no exact double; hence >= and
  // not >.
  if (x >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

}  // namespace

// The initializers read ops_ and not ops, which has been moved from by then. tasks_ works on this
// shell's own mutex and state, and its callbacks capture `this`.
TabShell::TabShell(TabShellOps ops, Log& log, TabTaskTimes times)
    : ops_(std::move(ops)),
      log_(log),
      tasks_(mu_, state_,
             TabTaskOps{
                 .RunOnMain = ops_.RunOnMain,
                 .WebviewExists =
                     [this](const std::string& l) {
                       auto all = ops_.WebviewLabels();
                       return std::find(all.begin(), all.end(), l) != all.end();
                     },
                 .CloseWebview = ops_.Close,
                 .TabAddress = [this](const std::string& projectId) -> std::optional<Result<std::string>> {
                   auto studio = ops_.StudioUrl();
                   // None says that no studio runs; a failure says that one runs but no tab
                   // address could be built.
                   if (!studio) return std::nullopt;
                   auto url = TabUrl(*studio, projectId);
                   if (!url) return Result<std::string>(Fail("没有可用的地址"));
                   return Result<std::string>(*url);
                 },
                 .CreateWebview = ops_.CreateHidden,
                 .RefreshTabs = [this] { Broadcast(); },
                 .CoverFrontTab = [this](const std::string& l) { BringToFront(l); },
             },
             log, times) {}

// Decisions are made from one consistent state under the lock and carried out after it, because
// BringToFront takes the same non-recursive mutex and webview operations may not run under it.
// Call it on the UI thread without holding mu_.
void TabShell::Broadcast() {
  bool studio = ops_.StudioUrl().has_value();
  std::string front, records;
  std::optional<std::string> write;
  Switch decision = Switch::None;
  std::uint64_t changes = 0;
  std::vector<std::string> listed;
  {
    std::lock_guard lock(mu_);
    auto& s = state_;
    std::string f = studio && s.Model.Active() ? *s.Model.Active() : "main";
    // The count tells one turn at the front from another: going from tab-1 to tab-2 and back adds
    // two, so an earlier wait for tab-1 is distinguishable from a new one.
    if (f != s.Front) ++s.FrontChanges;
    s.Front = f;
    for (const auto& t : s.Model.Tabs()) listed.push_back(t.Id);
    // Pages of tabs no longer listed are forgotten; main is never in the strip, so it needs its
    // own exception.
    std::erase_if(s.Loaded, [&](const std::string& l) {
      return l != "main" && std::find(listed.begin(), listed.end(), l) == listed.end();
    });
    if (f == "main" || s.Loaded.contains(f)) {
      decision = s.BeforeFront == f ? Switch::None : Switch::Now;
    } else if (s.BeforeFront != f && s.WaitingFront != s.FrontChanges) {
      // Remembers which change is being waited for. With FrontChanges at 4, the first broadcast
      // starts the wait and stores 4; later ones find 4 and start no second timeout.
      s.WaitingFront = s.FrontChanges;
      decision = Switch::Wait;
    }
    // Before the restore the model does not yet hold the saved tabs, and writing it would replace
    // them in tabs.json.
    if (s.Restored) {
      std::string text = SavedTabsJson(s.Model.Saved());
      // Export progress is not part of the saved text, so progress reports alone cause no write.
      if (s.SavedText != text) write = s.SavedText = text;
    }
    records = s.Model.RecordsJson();
    front = f;
    changes = s.FrontChanges;
  }
  bool frontMissing = front != "main";
  for (const auto& label : ops_.WebviewLabels()) {
    if (label == front) frontMissing = false;
    if (!IsTabLabel(label) || std::find(listed.begin(), listed.end(), label) != listed.end()) continue;
    ops_.Hide(label);
    tasks_.CloseStaleTabWebview(label);
  }
  // Only the front tab gets a webview here; a background tab without one waits until it becomes
  // the front.
  if (frontMissing) tasks_.CreateTabWebview(front);
  if (decision == Switch::Now) BringToFront(front);
  if (decision == Switch::Wait) tasks_.FrontTabLoadTimeout(front, changes);
  if (auto st = ops_.Emit("tabs-changed", records, ""); !st)
    log_.Warn(kShellTarget, Sprintf("广播 %s 失败:%s", "tabs-changed", st.error().text()));
  if (write) writeTabs(*write);
}

void TabShell::writeTabs(const std::string& text) {
  if (!ops_.TabsJson) return;
  const auto& path = *ops_.TabsJson;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  Status st = ec ? Fail(ec.message()) : Status{};
  // The project's one atomic write: a unique temporary file beside tabs.json renamed over it.
  if (st) st = WriteFileAtomic(path, text);
  if (!st) log_.Warn(kShellTarget, Sprintf("存标签失败:%s", st.error().text()));
}

// A label without a webview changes nothing, so BeforeFront keeps naming the last one shown. Show
// runs even when the label is already in front, but the others hear of being covered only on a
// real change.
void TabShell::BringToFront(const std::string& label) {
  auto all = ops_.WebviewLabels();
  if (std::find(all.begin(), all.end(), label) == all.end()) return;
  ops_.Show(label);
  bool changed;
  {
    std::lock_guard lock(mu_);
    changed = state_.BeforeFront != label;
    state_.BeforeFront = label;
  }
  if (!changed) return;
  for (const auto& other : all)
    if (other != label) (void)ops_.Emit("tabs-covered", "null", other);
}

void TabShell::NotePageLoaded(const std::string& label, bool finished, std::string_view address) {
  // The start of a load, or a page outside the studio's origin, does not make a tab ready to come
  // forward.
  if (!finished || !onStudioOrigin(address, ops_.StudioUrl())) return;
  bool bring = false;
  {
    std::lock_guard lock(mu_);
    // The tab may have been closed while its page loaded; its id must not enter Loaded again.
    if (label != "main" && !state_.Model.Find(label)) return;
    state_.Loaded.insert(label);
    // True when Broadcast chose this webview but held it back for its page.
    bring = label == state_.Front && label != state_.BeforeFront;
  }
  if (bring) ops_.RunOnMain([this, label] { BringToFront(label); });
}

void TabShell::OpenStudio() {
  auto studio = ops_.StudioUrl();
  if (!studio) return;
  std::vector<std::pair<std::string, std::string>> tabs;
  {
    std::lock_guard lock(mu_);
    // Runs once, so a studio that starts again keeps the tabs of this run instead of rereading the
    // file.
    if (!state_.Restored) {
      state_.Restored = true;
      auto saved = ops_.TabsJson ? ReadSavedTabs(*ops_.TabsJson) : std::nullopt;
      // Holds the file's content as read, before FromSaved drops entries. If project a was saved
      // twice, the model's text differs and the next Broadcast rewrites the file; an unreadable
      // file leaves none, which also leads to a write.
      state_.SavedText = saved ? std::optional(SavedTabsJson(*saved)) : std::nullopt;
      state_.Model = saved ? TabModel::FromSaved(*saved) : TabModel();
    }
    // The pages are about to be loaded anew, so each tab has to report a finished load again
    // before it may come forward.
    state_.Loaded.clear();
    for (const auto& t : state_.Model.Tabs()) tabs.emplace_back(t.Id, t.ProjectId);
  }
  auto all = ops_.WebviewLabels();
  auto exists = [&](const std::string& l) { return std::find(all.begin(), all.end(), l) != all.end(); };
  if (exists("main"))
    if (auto st = ops_.Load("main", *studio); !st)
      log_.Error(kShellTarget, Sprintf("打开 Studio 失败:%s", st.error().text()));
  for (const auto& [id, project] : tabs) {
    auto url = TabUrl(*studio, project);
    // Tabs without a webview are passed over; the closing Broadcast creates the front one if it is
    // missing.
    if (!exists(id) || !url) continue;
    if (auto st = ops_.Load(id, *url); !st)
      log_.Error(kShellTarget, Sprintf("标签页 %s 重新打开失败:%s", id, st.error().text()));
  }
  Broadcast();
}

void TabShell::RefreshTabsOnMain() {
  // The closure keeps `this`, so the shell must outlive the posted step. With no studio running,
  // Broadcast falls back to main as the front.
  ops_.RunOnMain([this] {
    {
      std::lock_guard lock(mu_);
      state_.Loaded.clear();
    }
    Broadcast();
  });
}

void TabShell::OpenTabForProject(const std::string& projectId) {
  if (!ValidProjectId(projectId)) {
    log_.Warn(kShellTarget, "不打开标签:项目 id 不合法");
    return;
  }
  if (!ops_.StudioUrl()) return;
  {
    std::lock_guard lock(mu_);
    state_.Model.ActivateOrAdd(projectId);
  }
  Broadcast();
}

bool TabShell::IsAppWebview(const std::string& label) {
  if (label == "main") return true;
  if (!IsTabLabel(label)) return false;
  std::lock_guard lock(mu_);
  return state_.Model.Find(label) != nullptr;
}

// Answers what is shown, not what was chosen: while a new front tab still loads, this is the
// previous webview.
std::string TabShell::FrontLabel() {
  std::lock_guard lock(mu_);
  return state_.BeforeFront;
}

bool TabShell::TabMenuItem(std::string_view id) {
  if (id == "tab-new") {
    // The home page is where a project is picked; a tab's page offers the choice itself.
    std::string front = FrontLabel();
    if (front == "main")
      ops_.Show("main");
    else
      (void)ops_.Emit("tabs-pick", "null", front);
    return true;
  }
  bool step = id == "tab-next" || id == "tab-prev";
  if (!step && id != "tab-close" && id != "tab-reopen") return false;
  // The item is still claimed as a tab item, so the answer is true although nothing happens.
  if (!ops_.StudioUrl()) return true;
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    auto& m = state_.Model;
    if (step) {
      const auto& tabs = m.Tabs();
      auto n = static_cast<std::ptrdiff_t>(tabs.size());
      auto at = std::find_if(tabs.begin(), tabs.end(), [&](const TabEntry& t) { return t.Id == m.Active(); });
      if (n >= 2 && at != tabs.end()) {
        // Wraps at both ends; stepping back adds n - 1 to avoid a negative remainder. With three
        // tabs and the first active, next gives 1 % 3 = 1 and previous 2 % 3 = 2.
        std::ptrdiff_t i = (at - tabs.begin() + (id == "tab-next" ? 1 : n - 1)) % n;
        std::string target = tabs[static_cast<std::size_t>(i)].Id;
        changed = m.Active() != target && m.Activate(target);
      }
    } else if (id == "tab-close") {
      std::optional<std::string> active = m.Active();  // a copy: the close changes the model's
      changed = active && m.Close(*active);
    } else {
      changed = m.ReopenLastClosed().has_value();
    }
  }
  if (changed) Broadcast();
  return true;
}

// None for main, whose label is not a tab id, and for a webview whose tab has left the model.
std::optional<std::string> TabShell::ownTab(const std::string& caller) {
  std::lock_guard lock(mu_);
  return state_.Model.Find(caller) ? std::optional(caller) : std::nullopt;
}

// Answers whether anything differs, so that a repeated report causes no broadcast. A title that is
// not a string leaves the old one in place.
bool TabShell::applyReport(const std::string& id, const jsval::Value* title, const jsval::Value* exporting,
                           bool hasExporting) {
  std::lock_guard lock(mu_);
  TabEntry* e = state_.Model.Find(id);
  if (!e) return false;
  bool changed = false;
  if (title && title->Kind() == jsval::kString) {
    // Cut before comparing, so an overlong title sent twice equals the stored one the second time.
    std::string t = FirstChars(title->Str(), kMaxTitle);
    changed |= t != e->Title;
    e->Title = std::move(t);
  }
  if (hasExporting) {
    // Stays empty unless a number was given, so a present value of another kind, such as null,
    // clears the progress; 1.7 is stored as 1.0.
    std::optional<double> p;
    if (exporting && exporting->Kind() == jsval::kNumber) p = std::clamp(exporting->Num(), 0.0, 1.0);
    changed |= p != e->Exporting;
    e->Exporting = p;
  }
  return changed;
}

std::optional<Result<std::string>> TabShell::report(const jsval::Value& state, const std::string& caller) {
  auto own = ownTab(caller);
  if (!own) return Result<std::string>("null");
  bool isObject = state.Kind() == jsval::kObject;
  const jsval::Value* gone = isObject ? state.Member("gone") : nullptr;
  // Only a literal true counts, and it ends the report: a title or progress sent along is ignored.
  if (gone && gone->Kind() == jsval::kBoolean && gone->Bool()) {
    std::optional<std::string> project;
    {
      std::lock_guard lock(mu_);
      // The project id is copied out because the entry pointer is only good under the lock, which
      // is released before the task is called.
      if (TabEntry* e = state_.Model.Find(*own)) project = e->ProjectId;
    }
    if (project) tasks_.NoteGoneProjects({*project});
    return Result<std::string>("null");
  }
  const jsval::Value* exporting = isObject ? state.Member("exporting") : nullptr;
  if (applyReport(*own, isObject ? state.Member("title") : nullptr, exporting, exporting != nullptr))
    Broadcast();
  return Result<std::string>("null");
}

std::optional<Result<std::string>> TabShell::TabCommand(std::string_view command, const jsval::Value& args,
                                                        const std::string& caller) {
  const Result<std::string> done("null");
  // Broadcast locks mu_ itself, so each branch has to release its own lock before calling this.
  auto changed = [&](bool c) {
    if (c) Broadcast();
    return done;
  };
  if (command == "tabs_list") {
    // ownTab takes the lock too, so it must finish before the guard below is created.
    auto own = ownTab(caller);
    std::lock_guard lock(mu_);
    jsval::Value self = own ? jsval::Value::NewString(*own) : jsval::Value::NewNull();
    // The records are already JSON text and are spliced in as they are, under the same lock that
    // produced them.
    return Result<std::string>(
        jsval::StringifyWithRaw(jsval::Object({{"self", self}}), {{"tabs", state_.Model.RecordsJson()}}));
  }
  if (command == "tabs_show") {
    std::unique_lock lock(mu_);
    bool c = state_.Model.Activate(args.Get("id").Str());
    lock.unlock();
    return changed(c);
  }
  if (command == "tabs_open") {
    OpenTabForProject(args.Get("projectId").Str());
    return done;
  }
  if (command == "tabs_move") {
    std::unique_lock lock(mu_);
    // An index such as 1e300 becomes the largest int64, which MoveTo clamps to the end of the
    // strip.
    bool c = state_.Model.MoveTo(args.Get("id").Str(), indexOf(args.Get("index").Num()));
    lock.unlock();
    return changed(c);
  }
  if (command == "tabs_gone") {
    std::vector<std::string> ids;
    for (const auto& v : args.Get("projectIds").Items()) ids.push_back(v.Str());
    if (!ids.empty()) tasks_.NoteGoneProjects(ids);
    return done;
  }
  if (command == "tabs_close") {
    // Without a string id a tab closes itself; the same call from main finds no target and does
    // nothing.
    auto target =
        args.Get("id").Kind() == jsval::kString ? std::optional(args.Get("id").Str()) : ownTab(caller);
    if (!target) return done;
    std::unique_lock lock(mu_);
    bool c = state_.Model.Close(*target);
    lock.unlock();
    return changed(c);
  }
  if (command == "tabs_report") return report(args.Get("state"), caller);
  if (command == "tabs_retitle") {
    jsval::Value title = args.Get("title");
    // Passing false for hasExporting keeps the tab's export progress as it was.
    return changed(applyReport(args.Get("id").Str(), &title, nullptr, false));
  }
  if (command == "tabs_open_request") {
    std::string to = args.Get("to").Str();
    {
      std::lock_guard lock(mu_);
      auto now = std::chrono::steady_clock::now();
      auto& last = state_.LastOpenRequest;
      // A dropped repeat does not renew the time: after a request at 0 s, the same one at 1.5 s is
      // ignored and one at 2.1 s goes through. Only the latest address is remembered, so a
      // different one in between lets the first through again.
      if (last && last->first == to && now - last->second < std::chrono::seconds(2)) return done;
      last = std::pair(to, now);
    }
    if (auto id = ProjectIdFromPath(to)) OpenTabForProject(*id);
    return done;
  }
  // None, unlike the "null" answer of a handled command, tells the caller that the name is not a
  // tab command.
  return std::nullopt;
}

}  // namespace fw::desktop
