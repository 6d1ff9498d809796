/*
 * Turns loosely shaped JSON into project settings and markers that keep fixed rules, and stores
 * them in the .film folder. The parse functions drop or trim what does not fit and never fail, so
 * the same code serves files read from disk and values sent by a client. Patching is stricter
 * about the outer shape: a bad frame rate or a track field that is not a list is an error, while
 * bad entries within a list just disappear. Both writing functions store the cleaned value under
 * the project's file lock and return it.
 */
#include "projectfiles/settings.h"

#include <sys/stat.h>

#include <cmath>
#include <set>

#include "base/files.h"
#include "base/format.h"
#include "base/utf16.h"
#include "filmdoc/tagtext.h"
#include "filmwrite/filmwrite.h"
#include "filmwrite/locks.h"
#include "filmwrite/paths.h"
#include "jsval/convert.h"
#include "jsval/indent.h"
#include "projectfiles/settings_internal.h"
#include "rate/rate.h"

namespace fw::projectfiles {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

constexpr char kNamesMsg[] = "trackNames: a list of { name, index, clips }";
constexpr char kHeightsMsg[] = "trackHeights: a list of { height, index, clips }";
const std::set<std::string, std::less<>> kColors = {"blue", "green", "yellow", "orange", "red", "purple"};

bool validNumber(const Value& v) { return v.Kind() == jsval::kNumber && std::isfinite(v.Num()); }

// The longest beginning of at most n UTF-16 units that splits no character.
std::string shorten(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, Utf16PrefixBytes(s, n)));
}

Value cleanTrackList(const Value& list, Value (*entryOf)(const Value&)) {
  Value out = Value::NewArray();
  for (const Value& item : list.Items()) {
    // Counts kept entries, so dropped ones do not use up the limit.
    if (out.Len() >= kMaxTrackEntries) break;
    Value e = entryOf(item);
    if (!e.IsUndefined()) out.Append(e);
  }
  return out;
}

// The index is dereferenced unchecked: callers must have seen indexOf accept it first, as
// trackNameOf and trackHeightOf do.
Value trackEntry(const Value& item, std::string_view key, const Value& first) {
  Value e = Value::NewObject();
  e.Set(key, first);
  e.Set("index", Value::NewNumber(*indexOf(item.Get("index"))));
  e.Set("clips", clipsOf(item.Get("clips")));
  return e;
}

Error statusError(std::string msg, int status) { return Error(std::move(msg), filmwrite::ErrFile, status); }

std::string fileForm(const Value& v) { return jsval::Indent(jsval::Stringify(v)) + "\n"; }

// A bad id or time drops the whole marker; a bad clip, name or color only loses that field or
// falls back.
Value cleanMarker(const Value& item, std::set<std::string>& seen) {
  if (item.Kind() != jsval::kObject) return {};
  Value id = item.Get("id");
  if (id.Kind() != jsval::kString || id.Str().empty() || Utf16Len(id.Str()) > 64 || seen.contains(id.Str()))
    return {};
  Value t = item.Get("t");
  if (!validNumber(t) || t.Num() < 0) return {};
  // The id is claimed only once the time has passed too. With {id "a", t -1} followed by {id "a",
  // t 2}, the first is dropped and the second kept.
  seen.insert(id.Str());
  Value m = Value::NewObject();
  m.Set("id", id);
  m.Set("t", Value::NewNumber(jsval::ToMs(t.Num())));
  Value clip = item.Get("clip");
  if (clip.Kind() == jsval::kString && !clip.Str().empty())
    m.Set("clip", Value::NewString(shorten(clip.Str(), 200)));
  Value name = item.Get("name");
  if (name.Kind() == jsval::kString) {
    // Trimmed before it is cut, so outer blanks do not count towards the 80 units, and a blank
    // name is left out.
    std::string trimmed = JSTrim(name.Str());
    if (!trimmed.empty()) m.Set("name", Value::NewString(shorten(trimmed, 80)));
  }
  std::string color = jsval::jsStr(item.Get("color"));
  // Unlike clip and name, color is present in every marker: whatever is not in kColors becomes
  // blue.
  m.Set("color", Value::NewString(kColors.contains(color) ? color : "blue"));
  return m;
}

}  // namespace

Value readTool(const fs::path& root, std::string_view name) {
  auto text = ReadFile(root / ".film" / std::string(name));
  if (!text) return {};
  auto v = jsval::Parse(*text);
  // Callers need no check for undefined, since the parse functions turn it into an empty object or
  // list.
  return v ? *v : Value();
}

Status writeTool(const fs::path& root, std::string_view name, const Value& v) {
  fs::path dir = root / ".film";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", dir.string(), ec.message()));
  // No earlier bytes are given to compare with, so callers must hold the project's file lock, as
  // both do here.
  auto r = filmwrite::Replace(dir / std::string(name), std::nullopt, fileForm(v));
  if (!r) return Fail(r.error());
  return {};
}

// "fps: one of 23.976, 24, …", from the list itself.
std::string fpsMsg() {
  std::string s = "fps: one of ";
  bool first = true;
  for (double r : rate::kRates) {
    s += (first ? "" : ", ") + jsval::FormatNumber(r);
    first = false;
  }
  return s;
}

std::optional<double> frameRateOf(const Value& v) {
  if (!validNumber(v)) return std::nullopt;
  // Gives the listed rate, not the number sent: 23.98 is 0.004 away from 23.976 and is stored as
  // 23.976. The closest neighbours, 23.976 and 24, lie 0.024 apart, so no number fits two rates.
  for (double rate : rate::kRates)
    if (std::fabs(v.Num() - rate) < 0.01) return rate;
  return std::nullopt;
}

std::optional<double> indexOf(const Value& v) {
  if (!validNumber(v) || v.Num() < 0 || std::trunc(v.Num()) != v.Num()) return std::nullopt;
  return v.Num() == 0 ? 0.0 : v.Num();  // -0 is written as 0
}

Value clipsOf(const Value& v) {
  Value out = Value::NewArray();
  if (v.Kind() != jsval::kArray) return out;
  for (const Value& id : v.Items()) {
    if (out.Len() >= kMaxClipIds) break;
    if (id.Kind() == jsval::kString && !id.Str().empty()) out.Append(id);
  }
  return out;
}

Value trackNameOf(const Value& item) {
  if (item.Kind() != jsval::kObject) return {};
  Value name = item.Get("name");
  // Checking the index here is what lets trackEntry dereference it.
  if (name.Kind() != jsval::kString || !indexOf(item.Get("index"))) return {};
  std::string trimmed = JSTrim(name.Str());
  if (trimmed.empty()) return {};
  return trackEntry(item, "name", Value::NewString(shorten(trimmed, 40)));
}

Value trackHeightOf(const Value& item) {
  if (item.Kind() != jsval::kObject) return {};
  Value h = item.Get("height");
  if (!validNumber(h) || !indexOf(item.Get("index"))) return {};
  // Clamped first, then rounded; as both bounds are whole, the result stays within them: 12 gives
  // 28, 90.4 gives 90 and 300 gives 160.
  double px = jsval::Round(std::max(28.0, std::min(160.0, h.Num())));
  return trackEntry(item, "height", Value::NewNumber(px));
}

Value parseProjectSettings(const Value& v) {
  Value out = Value::NewObject();
  if (v.Kind() != jsval::kObject) return out;
  if (auto fps = frameRateOf(v.Get("fps"))) out.Set("fps", Value::NewNumber(*fps));
  for (auto [key, fn] : {std::pair{"trackNames", &trackNameOf}, std::pair{"trackHeights", &trackHeightOf}}) {
    Value list = v.Get(key);
    if (list.Kind() != jsval::kArray) continue;
    Value clean = cleanTrackList(list, fn);
    // An empty list is never stored, so patching a track field with [] clears it just as null
    // does.
    if (clean.Len() > 0) out.Set(key, clean);
  }
  return out;
}

Value parseMarkers(const Value& v) {
  Value out = Value::NewArray();
  if (v.Kind() != jsval::kArray) return out;
  std::set<std::string> seen;
  for (const Value& item : v.Items()) {
    Value m = cleanMarker(item, seen);
    if (m.IsUndefined()) continue;
    out.Append(m);
    if (out.Len() >= kMaxMarkers) break;
  }
  return out;
}

Result<Value> patchProjectSettings(filmwrite::Pipeline& w, const fs::path& root, const Value& patch) {
  // Two patches that meet must both count: the read and the write are one step for the project.
  filmwrite::Release unlock = w.locks().Files(root);
  Value cur = parseProjectSettings(readTool(root, kSettingsFile));
  Value next = Value::NewObject();
  // Starts from the stored settings, so fields the patch does not name survive.
  for (const std::string& k : cur.Keys()) next.Set(k, cur.Get(k));
  // Only these keys are looked up; others in the patch are ignored.
  for (const char* key : {"fps", "trackNames", "trackHeights"}) {
    if (!patch.Has(key)) continue;
    Value given = patch.Get(key);
    // Null removes the field, whereas an absent key leaves it alone.
    if (given.Kind() == jsval::kNull) {
      next.Delete(key);
      continue;
    }
    if (std::string_view(key) == "fps") {
      auto rate = frameRateOf(given);
      if (!rate) return Fail(statusError(fpsMsg(), 400));
      next.Set(key, Value::NewNumber(*rate));
      continue;
    }
    if (given.Kind() != jsval::kArray)
      return Fail(statusError(std::string_view(key) == "trackNames" ? kNamesMsg : kHeightsMsg, 400));
    // Goes in as sent; the cleaning of the merged object below drops its bad entries.
    next.Set(key, given);
  }
  // Cleans the merged object, so what is stored and answered obeys the same rules as what is read.
  Value clean = parseProjectSettings(next);
  if (auto st = writeTool(root, kSettingsFile, clean); !st) return Fail(statusError(st.error().text(), 500));
  return clean;
}

Result<Value> putMarkers(filmwrite::Pipeline& w, const fs::path& root, const Value& list) {
  // Cleaning can precede the lock because the new list replaces the old one and nothing stored is
  // read.
  Value clean = parseMarkers(list);
  filmwrite::Release unlock = w.locks().Files(root);
  if (auto st = writeTool(root, kMarkersFile, clean); !st) return Fail(statusError(st.error().text(), 500));
  return clean;
}

}  // namespace fw::projectfiles
