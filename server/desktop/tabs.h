// The desktop program's tab model: which projects are open in which order, the active tab, each tab's
// title and export progress, the closed-tab history, the records the pages receive and tabs.json,
// the copy kept between runs. Plain computations on memory, called under the shell's lock; each
// change answers whether (or which tab) it touched, and the caller broadcasts.
//   desktop::TabModel m;
//   std::string id = m.ActivateOrAdd("p1");    // "tab-1"
//   std::string text = SavedTabsJson(m.Saved());
//   auto back = TabModel::FromSaved(*ParseSavedTabs(text));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::desktop {

inline constexpr std::size_t kMaxProjectId = 200;
inline constexpr std::size_t kMaxTitle = 200;  // Unicode scalar values
inline constexpr std::size_t kMaxClosed = 20;

// 1 to 200 ASCII letters, digits, '-' or '_'.
bool ValidProjectId(std::string_view id);
// The first `n` characters (Unicode scalar values) of a UTF-8 text.
std::string FirstChars(std::string_view text, std::size_t n);

struct TabEntry {
  std::string Id;  // "tab-" and its number; also its webview's label
  std::string ProjectId;
  std::string Title;
  std::optional<double> Exporting;  // 0 to 1
};

struct ClosedTab {
  std::string ProjectId;
  std::string Title;
  std::size_t Index = 0;  // its position in the strip just before it closed
};

struct SavedTab {
  std::string ProjectId;
  std::string Title;
};

struct SavedTabs {
  std::vector<SavedTab> Tabs;
  std::uint64_t Active = 0;
};

class TabModel {
 public:
  // A new entry named after the next number; not inserted. The title is kept to 200 characters.
  TabEntry NewEntry(const std::string& projectId, std::string_view title);
  // The project's tab made active, opened just after the active tab when there is none. Answers its id.
  std::string ActivateOrAdd(const std::string& projectId);
  // Closes a tab into the history; false when no tab has the id.
  bool Close(const std::string& id);
  // Makes a tab active; false when no tab has the id.
  bool Activate(const std::string& id);
  // Moves a tab to `index` (clamped into the strip after the move); false when no tab has the id.
  bool MoveTo(const std::string& id, std::int64_t index);
  // Reopens the newest closed tab (or activates its project's open tab); none when the history is empty.
  std::optional<std::string> ReopenLastClosed();
  // Closes the tabs of the projects and forgets their history; answers the removed ids in strip order.
  std::vector<std::string> DropGoneProjects(const std::vector<std::string>& projectIds);
  // The records for the pages, as a JSON array in strip order.
  std::string RecordsJson() const;
  SavedTabs Saved() const;
  // A fresh model from saved tabs: invalid and repeated project ids skipped, numbered from tab-1.
  static TabModel FromSaved(const SavedTabs& saved);

  TabEntry* Find(const std::string& id);
  const std::vector<TabEntry>& Tabs() const { return tabs_; }
  std::vector<TabEntry>& MutableTabs() { return tabs_; }
  const std::vector<ClosedTab>& Closed() const { return closed_; }
  const std::optional<std::string>& Active() const { return active_; }
  std::uint64_t LastNumber() const { return lastNumber_; }

 private:
  std::ptrdiff_t indexOf(const std::string& id) const;
  std::ptrdiff_t indexOfProject(const std::string& projectId) const;

  std::vector<TabEntry> tabs_;
  std::vector<ClosedTab> closed_;
  std::optional<std::string> active_;
  std::uint64_t lastNumber_ = 0;
};

// One Tab record as a JSON object (keys id, projectId, title, active, working, asking, exporting).
std::string TabRecordJson(const TabEntry& e, bool active);
// tabs.json's text: compact, keys in order, non-ASCII as it is.
std::string SavedTabsJson(const SavedTabs& saved);
// tabs.json read strictly: a wrong type anywhere, a tab without projectId, a key given twice, text
// that is not one JSON value or bytes that are not UTF-8 make the whole text unreadable (none).
std::optional<SavedTabs> ParseSavedTabs(std::string_view text);
// The file read with ParseSavedTabs; a missing or unreadable file is none.
std::optional<SavedTabs> ReadSavedTabs(const std::filesystem::path& path);
// The project of a studio page path ("/projects/<id>..."), or none.
std::optional<std::string> ProjectIdFromPath(std::string_view path);
// The tab address: the studio URL with path /open and query key=<key>&to=%2Fprojects%2F<id>; none
// for an invalid id or a studio URL without a key.
std::optional<std::string> TabUrl(std::string_view studioUrl, std::string_view projectId);

}  // namespace fw::desktop
