/*
 * Keeps the ordered list of open project tabs, the active one and a bounded history of closed
 * ones, and converts them to and from JSON. TabModel's methods hold two rules: a project has at
 * most one tab, and the active tab is remembered by id, so moving tabs does not disturb it.
 * RecordsJson describes the tabs to the pages. For the saved file, Saved and SavedTabsJson write,
 * while ReadSavedTabs, ParseSavedTabs and FromSaved read back: the parser refuses malformed text
 * as a whole, and FromSaved then skips unusable entries. No method takes a lock, so callers must
 * not use one model from two threads at once.
 */
#include "desktop/tabs.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <map>

#include "base/encode.h"
#include "base/files.h"
#include "base/utf16.h"
#include "jsval/object.h"
#include "jsval/raw.h"
#include "jsval/value.h"

namespace fw::desktop {
namespace {

// Explicit ASCII ranges keep the answer independent of the locale. ProjectIdFromPath also relies
// on this to find where an id ends.
bool projectIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A floating-point number as the pages receive it: always with a fraction or an exponent.
std::string floatText(double x) {
  std::string s = jsval::FormatNumber(x);
  // So 1 becomes "1.0" while 0.25 stays as it is; NaN and the infinities are left alone, as ".0"
  // would garble them.
  if (s.find_first_of(".eE") == std::string::npos && s != "NaN" && s.find("Infinity") == std::string::npos)
    s += ".0";
  return s;
}

// A JSON value as the strict reader keeps it: numbers as their text, so 1 and 1.0 differ.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } K = kNull;
  std::string Text;  // a string's value or a number's text
  std::vector<Json> Items;
  std::vector<std::pair<std::string, Json>> Members;
  // The pointer leads into Members and is good only while this object is unchanged. Null means the
  // key is absent, which differs from a key whose value is null.
  const Json* Get(std::string_view key) const {
    for (const auto& [k, v] : Members)
      if (k == key) return &v;
    return nullptr;
  }
};

// RFC 8259 with no extensions; a key given twice in an object is an error.
class StrictReader {
 public:
  // Only a view is kept, so the text must outlive the reader.
  explicit StrictReader(std::string_view t) : t_(t) {}
  std::optional<Json> Document() {
    auto v = value(0);
    ws();
    // Anything but whitespace after the value fails the document, so "{} x" is refused.
    if (!v || i_ != t_.size()) return std::nullopt;
    return v;
  }

 private:
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // The position moves only on a match, which lets callers try one literal after another. At the
  // end of the text the substring is empty and nothing matches.
  bool lit(std::string_view w) {
    if (t_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  std::optional<Json> value(int depth) {
    // The limit bounds the recursion, so deeply nested text cannot exhaust the stack. The
    // outermost value has depth 0, so 65 nested empty arrays still pass and a 66th does not.
    if (depth > 64) return std::nullopt;
    ws();
    if (i_ >= t_.size()) return std::nullopt;
    Json j;
    char c = t_[i_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      auto s = string();
      if (!s) return std::nullopt;
      j.K = Json::kString;
      j.Text = std::move(*s);
      return j;
    }
    if (lit("null")) return j;
    if (lit("true") || lit("false")) {
      j.K = Json::kBool;
      // The word is already consumed, so its last two letters tell which it was: "ue" for true,
      // "se" for false.
      j.Text = t_[i_ - 1] == 'e' && t_[i_ - 2] == 'u' ? "true" : "false";
      return j;
    }
    // Any other character ends up here, and number() refuses what does not begin like a number.
    return number();
  }
  std::optional<Json> number() {
    std::size_t s = i_;
    auto digits = [&] {
      std::size_t b = i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      return i_ - b;
    };
    if (i_ < t_.size() && t_[i_] == '-') ++i_;
    std::size_t lead = i_;
    std::size_t n = digits();
    // A leading zero may only stand alone: "0" and "-0.5" pass, "01" and "-" do not. The fraction
    // and the exponent below each need at least one digit, so "1." and "1e" fail too.
    if (n == 0 || (n > 1 && t_[lead] == '0')) return std::nullopt;
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (digits() == 0) return std::nullopt;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (digits() == 0) return std::nullopt;
    }
    Json j;
    j.K = Json::kNumber;
    j.Text = std::string(t_.substr(s, i_ - s));
    return j;
  }
  std::optional<unsigned> hex4() {
    // On a bad digit the position has already moved, so a caller that wants to go on after a
    // failure must restore it.
    if (i_ + 4 > t_.size()) return std::nullopt;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = t_[i_++];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  }
  std::optional<std::string> string() {
    // Skips the opening quote without looking at it; callers have checked that it is there.
    ++i_;
    std::string out;
    while (i_ < t_.size()) {
      char c = t_[i_++];
      if (c == '"') return out;
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
      // would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= t_.size()) return std::nullopt;
      char e = t_[i_++];
      // The two strings run in parallel: the letter at an index in the first stands for the
      // character at the same index in the second.
      static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
      if (auto k = from.find(e); k != std::string_view::npos) {
        out += to[k];
        continue;
      }
      if (e != 'u') return std::nullopt;
      auto u = hex4();
      if (!u) return std::nullopt;
      std::uint32_t r = *u;
      if (r >= 0xD800 && r < 0xDC00 && t_.substr(i_, 2) == "\\u") {
        std::size_t back = i_;
        i_ += 2;
        auto lo = hex4();
        if (lo && *lo >= 0xDC00 && *lo < 0xE000)
          r = 0x10000 + ((r - 0xD800) << 10) + (*lo - 0xDC00);
        else
          i_ = back;
      }
      if (r >= 0xD800 && r < 0xE000) r = 0xFFFD;  // a lone surrogate, as the browser reads it
      AppendRune(out, r);
    }
    return std::nullopt;
  }
  std::optional<Json> array(int depth) {
    ++i_;
    Json j;
    j.K = Json::kArray;
    ws();
    // A closing bracket is accepted only here or after a value, so "[1,]" fails when value() meets
    // the bracket.
    if (lit("]")) return j;
    for (;;) {
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      j.Items.push_back(std::move(*v));
      ws();
      if (lit("]")) return j;
      if (!lit(",")) return std::nullopt;
    }
  }
  std::optional<Json> object(int depth) {
    ++i_;
    Json j;
    j.K = Json::kObject;
    ws();
    if (lit("}")) return j;
    for (;;) {
      ws();
      if (i_ >= t_.size() || t_[i_] != '"') return std::nullopt;
      auto k = string();
      if (!k || j.Get(*k)) return std::nullopt;
      ws();
      if (!lit(":")) return std::nullopt;
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      j.Members.emplace_back(std::move(*k), std::move(*v));
      ws();
      if (lit("}")) return j;
      if (!lit(",")) return std::nullopt;
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// A missing title becomes an empty one, but a title of another type refuses the entry. Other keys
// are ignored, and the id's characters are left for FromSaved to check.
std::optional<SavedTab> savedTab(const Json& j) {
  if (j.K != Json::kObject) return std::nullopt;
  const Json* id = j.Get("projectId");
  const Json* title = j.Get("title");
  if (!id || id->K != Json::kString) return std::nullopt;
  if (title && title->K != Json::kString) return std::nullopt;
  return SavedTab{id->Text, title ? title->Text : std::string()};
}

}  // namespace

bool ValidProjectId(std::string_view id) {
  return !id.empty() && id.size() <= kMaxProjectId && std::all_of(id.begin(), id.end(), projectIdChar);
}

// Counts characters, not bytes, so a cut never splits a valid UTF-8 sequence. Each step moves by
// at least one byte, which ends the loop even on malformed text, and the final min keeps the cut
// inside it.
std::string FirstChars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < n && at < text.size(); ++k) {
    std::size_t len = 1;
    DecodeRune(text, at, &len);
    at += std::max<std::size_t>(len, 1);
  }
  return std::string(text.substr(0, std::min(at, text.size())));
}

TabEntry TabModel::NewEntry(const std::string& projectId, std::string_view title) {
  // The number only goes up, so a reopened tab gets a new id and an id still held for the closed
  // tab cannot match it.
  ++lastNumber_;
  return TabEntry{"tab-" + std::to_string(lastNumber_), projectId, FirstChars(title, kMaxTitle),
                  std::nullopt};
}

std::ptrdiff_t TabModel::indexOf(const std::string& id) const {
  for (std::size_t i = 0; i < tabs_.size(); ++i)
    if (tabs_[i].Id == id) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

std::ptrdiff_t TabModel::indexOfProject(const std::string& projectId) const {
  for (std::size_t i = 0; i < tabs_.size(); ++i)
    if (tabs_[i].ProjectId == projectId) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// The pointer leads into the list and must not be kept across a call that adds, closes or moves
// tabs.
TabEntry* TabModel::Find(const std::string& id) {
  auto i = indexOf(id);
  return i < 0 ? nullptr : &tabs_[static_cast<std::size_t>(i)];
}

std::string TabModel::ActivateOrAdd(const std::string& projectId) {
  if (auto i = indexOfProject(projectId); i >= 0) return *(active_ = tabs_[static_cast<std::size_t>(i)].Id);
  TabEntry e = NewEntry(projectId, "");
  // A new tab goes right after the active one: with A, B, C open and A active, N gives A, N, B, C.
  // Without an active tab it goes to the end.
  std::ptrdiff_t p = active_ ? indexOf(*active_) : -1;
  auto at = p < 0 ? tabs_.end() : tabs_.begin() + p + 1;
  // Taken before e is moved into the list, which leaves its strings unspecified.
  active_ = e.Id;
  tabs_.insert(at, std::move(e));
  return *active_;
}

bool TabModel::Close(const std::string& id) {
  auto i = indexOf(id);
  if (i < 0) return false;
  auto at = static_cast<std::size_t>(i);
  // The entry is moved out before the erase because its id is still compared with the active one
  // below, and the id parameter might refer to the very string in the list.
  TabEntry gone = std::move(tabs_[at]);
  tabs_.erase(tabs_.begin() + i);
  closed_.push_back(ClosedTab{gone.ProjectId, gone.Title, at});
  // The oldest record is at the front, so it is the one dropped when the history is full.
  if (closed_.size() > kMaxClosed) closed_.erase(closed_.begin());
  // After the erase, the closed tab's position holds its right neighbour, which becomes active; at
  // the end the left one does. Of A, B, C with the closed tab active, closing B activates C and
  // closing C activates B.
  if (tabs_.empty())
    active_.reset();
  else if (active_ == gone.Id)
    active_ = tabs_[std::min(at, tabs_.size() - 1)].Id;
  return true;
}

bool TabModel::Activate(const std::string& id) {
  if (indexOf(id) < 0) return false;
  active_ = id;
  return true;
}

bool TabModel::MoveTo(const std::string& id, std::int64_t index) {
  auto i = indexOf(id);
  if (i < 0) return false;
  TabEntry e = std::move(tabs_[static_cast<std::size_t>(i)]);
  tabs_.erase(tabs_.begin() + i);
  // The index counts positions after the tab has been taken out: A moved to 1 in A, B, C gives B,
  // A, C. A negative index means the front, and one past the end means the end.
  auto to = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(tabs_.size()));
  tabs_.insert(tabs_.begin() + to, std::move(e));
  return true;
}

std::optional<std::string> TabModel::ReopenLastClosed() {
  if (closed_.empty()) return std::nullopt;
  ClosedTab rec = std::move(closed_.back());
  closed_.pop_back();
  // The project may have been opened again since; then that tab is activated, and the record is
  // used up all the same.
  if (auto i = indexOfProject(rec.ProjectId); i >= 0)
    return *(active_ = tabs_[static_cast<std::size_t>(i)].Id);
  TabEntry e = NewEntry(rec.ProjectId, rec.Title);
  active_ = e.Id;
  // The old position may lie beyond the end by now, and then the tab goes last.
  tabs_.insert(tabs_.begin() + static_cast<std::ptrdiff_t>(std::min(rec.Index, tabs_.size())), std::move(e));
  return active_;
}

std::vector<std::string> TabModel::DropGoneProjects(const std::vector<std::string>& projectIds) {
  auto gone = [&](const std::string& p) {
    return std::find(projectIds.begin(), projectIds.end(), p) != projectIds.end();
  };
  // The history is cleaned even when no open tab is affected, so a project that is gone cannot
  // come back through ReopenLastClosed.
  std::erase_if(closed_, [&](const ClosedTab& c) { return gone(c.ProjectId); });
  std::vector<std::string> removed;
  // The marks are made before anything is erased, because the search for the next active tab needs
  // the old order.
  std::vector<bool> drop(tabs_.size());
  for (std::size_t i = 0; i < tabs_.size(); ++i)
    if ((drop[i] = gone(tabs_[i].ProjectId))) removed.push_back(tabs_[i].Id);
  if (removed.empty()) return removed;
  std::optional<std::string> next = active_;
  if (auto a = active_ ? indexOf(*active_) : -1; a >= 0 && drop[static_cast<std::size_t>(a)]) {
    // The nearest tab that stays is chosen, first to the right and then to the left: with B active
    // in A, B, C, D, dropping B and C activates D, and dropping B, C and D activates A.
    next.reset();
    for (std::size_t i = static_cast<std::size_t>(a) + 1; i < tabs_.size() && !next; ++i)
      if (!drop[i]) next = tabs_[i].Id;
    for (std::ptrdiff_t i = a - 1; i >= 0 && !next; --i)
      if (!drop[static_cast<std::size_t>(i)]) next = tabs_[static_cast<std::size_t>(i)].Id;
  }
  std::erase_if(tabs_, [&](const TabEntry& e) { return gone(e.ProjectId); });
  active_ = tabs_.empty() ? std::nullopt : next;
  return removed;
}

std::string TabRecordJson(const TabEntry& e, bool active) {
  // "working" and "asking" are fixed at false here. "exporting" is null without a value, and an
  // Exporting of 1 is written as 1.0.
  jsval::Value o = jsval::Object({{"id", e.Id},
                                  {"projectId", e.ProjectId},
                                  {"title", e.Title},
                                  {"active", active},
                                  {"working", false},
                                  {"asking", false}});
  // Raw, for the fraction a whole number keeps (1.0), which Stringify leaves out.
  return jsval::StringifyWithRaw(o, {{"exporting", e.Exporting ? floatText(*e.Exporting) : "null"}});
}

std::string TabModel::RecordsJson() const {
  std::string s = "[";
  for (const auto& e : tabs_) {
    // A length above 1 means that something follows the opening bracket, so a comma is due.
    if (s.size() > 1) s += ",";
    s += TabRecordJson(e, active_ == e.Id);
  }
  return s + "]";
}

SavedTabs TabModel::Saved() const {
  SavedTabs out;
  for (const auto& e : tabs_) out.Tabs.push_back({e.ProjectId, e.Title});
  // The active tab is saved as a position, not an id, because FromSaved numbers the tabs anew.
  if (auto a = active_ ? indexOf(*active_) : -1; a >= 0) out.Active = static_cast<std::uint64_t>(a);
  return out;
}

TabModel TabModel::FromSaved(const SavedTabs& saved) {
  TabModel m;
  for (const auto& t : saved.Tabs) {
    // Of entries with the same project the first is kept, so a hand-edited file cannot break the
    // rule of one tab per project.
    if (!ValidProjectId(t.ProjectId) || m.indexOfProject(t.ProjectId) >= 0) continue;
    m.tabs_.push_back(m.NewEntry(t.ProjectId, t.Title));
  }
  // A saved index past the end selects the last tab, so 9 with three tabs gives the third. The
  // check for an empty list comes first because size() - 1 would wrap around.
  if (!m.tabs_.empty()) m.active_ = m.tabs_[std::min<std::uint64_t>(saved.Active, m.tabs_.size() - 1)].Id;
  return m;
}

// The index goes in as text because a double holds whole numbers exactly only up to 2^53.
std::string SavedTabsJson(const SavedTabs& saved) {
  jsval::Array tabs;
  tabs.reserve(saved.Tabs.size());
  for (const auto& t : saved.Tabs)
    tabs.push_back(jsval::Object({{"projectId", t.ProjectId}, {"title", t.Title}}));
  // Raw, so a 64-bit index read back from the file is written whole.
  return jsval::StringifyWithRaw(jsval::Object({{"tabs", std::move(tabs)}}),
                                 {{"active", std::to_string(saved.Active)}});
}

std::optional<SavedTabs> ParseSavedTabs(std::string_view text) {
  // StrictReader copies bytes from 0x80 up unchecked, so the encoding is verified before it runs.
  if (!IsUtf8(text)) return std::nullopt;
  auto doc = StrictReader(text).Document();
  if (!doc || doc->K != Json::kObject) return std::nullopt;
  SavedTabs out;
  if (const Json* tabs = doc->Get("tabs")) {
    if (tabs->K != Json::kArray) return std::nullopt;
    for (const auto& item : tabs->Items) {
      auto t = savedTab(item);
      // One bad entry refuses the whole text, whereas a missing "tabs" or "active" just leaves the
      // default.
      if (!t) return std::nullopt;
      out.Tabs.push_back(std::move(*t));
    }
  }
  if (const Json* active = doc->Get("active")) {
    const std::string& n = active->Text;
    // Only plain digits pass, so -1, 1.0 and 1e2 are refused. Nineteen digits stay below 2^64, so
    // stoull cannot overflow and throw.
    if (active->K != Json::kNumber || n.find_first_not_of("0123456789") != std::string::npos || n.size() > 19)
      return std::nullopt;
    out.Active = std::stoull(n);
  }
  return out;
}

std::optional<SavedTabs> ReadSavedTabs(const std::filesystem::path& path) {
  auto text = ReadFile(path);
  // An unreadable file and malformed content give the same empty result.
  if (!text) return std::nullopt;
  return ParseSavedTabs(*text);
}

// The id is the longest run of id characters after the prefix: "/projects/abc/edit" gives "abc". A
// run that is too long gives nothing, since a shortened id would name another project.
std::optional<std::string> ProjectIdFromPath(std::string_view path) {
  constexpr std::string_view prefix = "/projects/";
  if (path.size() <= prefix.size() || !path.starts_with(prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  std::size_t n = 0;
  while (n < rest.size() && projectIdChar(rest[n])) ++n;
  if (n == 0 || n > kMaxProjectId) return std::nullopt;
  return std::string(rest.substr(0, n));
}

std::optional<std::string> TabUrl(std::string_view studioUrl, std::string_view projectId) {
  if (!ValidProjectId(projectId)) return std::nullopt;
  auto parsed = boost::urls::parse_uri(studioUrl);
  if (!parsed) return std::nullopt;
  boost::urls::url u(*parsed);
  auto params = u.params();
  auto key = params.find("key");
  if (key == params.end()) return std::nullopt;
  // The decoded value is copied out now, because params is a view into u and the query is removed
  // below.
  std::string k = (*key).value;
  u.set_path("/open");
  u.remove_query();
  // Form encoding: only letters, digits and "-_.*" stay as they are, so '/' becomes %2F.
  auto form = [](std::string_view s) { return PercentEncode(s, "-_.*", true); };
  // For key K and project p1 the result ends in /open?key=K&to=%2Fprojects%2Fp1. The key was
  // decoded above, so it has to be encoded again here.
  u.set_encoded_query("key=" + form(k) + "&to=" + form("/projects/" + std::string(projectId)));
  return std::string(u.buffer());
}

}  // namespace fw::desktop
