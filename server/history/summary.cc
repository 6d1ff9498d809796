/*
 * Compares the clips of film.html in the project folder with those of a stored version and counts
 * what was added, removed or edited. Both texts go through clipsOf, which turns a film into clips
 * keyed by id; summarize then matches the two maps by key. The list of changed paths catches clips
 * whose file was rewritten while their markup stayed the same. A film that cannot be read gives no
 * clips instead of an error.
 */
#include "history/summary.h"

#include <set>

#include "base/ascii.h"
#include "base/utf16.h"
#include "filmdoc/reader.h"
#include "filmdoc/tagtext.h"
#include "filmdoc/typed.h"
#include "history/internal.h"
#include "history/store.h"
#include "history/store_internal.h"
#include "jsval/convert.h"
#include "pagerefs/closure.h"
#include "pagerefs/refs.h"

namespace fw::history {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

Value getKey(const Value& v, std::string_view name) {
  return v.Kind() == jsval::kObject ? v.Get(name) : Value();
}

const jsval::Array& items(const Value& v) {
  static const jsval::Array none;
  return v.Kind() == jsval::kArray ? v.Items() : none;
}

std::string mapKey(const Value& id) {
  // The leading NUL byte keeps this key apart from any JSON text, including that of the id
  // "undefined", which carries its quotes. Clips without an id all share this one key.
  if (id.IsUndefined()) return std::string(1, '\0') + "undefined";
  return jsval::Stringify(id);
}

// The text of film.html in the folder (base empty) or in a version.
std::string filmAt(const Stores& stores, const fs::path& root, std::string_view commit) {
  if (commit.empty()) return pagerefs::FolderView(root)->Text("film.html").value_or("");
  auto out = git(stores, root, {"show", std::string(commit) + ":film.html"});
  // A failed git run, such as for a version without film.html, reads as an empty film, so each
  // present clip then counts as added.
  return out ? RepairUtf8(*out) : "";
}

bool otherExt(std::string_view lower) {
  static const char* const exts[] = {".html", ".htm",   ".css", ".js",   ".cjs", ".mjs",  ".json", ".svg",
                                     ".woff", ".woff2", ".ttf", ".otf",  ".png", ".jpg",  ".jpeg", ".gif",
                                     ".webp", ".avif",  ".mp4", ".mov",  ".m4v", ".webm", ".mp3",  ".m4a",
                                     ".wav",  ".aac",   ".ogg", ".opus", ".flac"};
  for (const char* e : exts)
    if (lower.ends_with(e)) return true;
  return false;
}

Value countsValue(const Counts& c) {
  Value o = Value::NewObject();
  o.Set("added", Value::NewNumber(static_cast<double>(c.Added)));
  o.Set("removed", Value::NewNumber(static_cast<double>(c.Removed)));
  o.Set("edited", Value::NewNumber(static_cast<double>(c.Edited)));
  return o;
}

bool zero(const Counts& c) { return c.Added == 0 && c.Removed == 0 && c.Edited == 0; }

}  // namespace

bool Summary::empty() const { return zero(Scenes) && zero(Sounds) && !Stage && !Other; }

Value summaryValue(const Summary& s) {
  Value o = Value::NewObject();
  o.Set("scenes", countsValue(s.Scenes));
  o.Set("sounds", countsValue(s.Sounds));
  o.Set("stage", Value::NewBool(s.Stage));
  o.Set("other", Value::NewBool(s.Other));
  return o;
}

FilmClips clipsOf(std::string_view film) {
  FilmClips out;
  if (JSBlank(film)) return out;
  Value doc = filmdoc::ReadFilmText(film).Doc;
  if (doc.Kind() == jsval::kUndefined || doc.Kind() == jsval::kNull) return out;
  for (const Value& track : items(getKey(doc, "tracks"))) {
    for (const Value& clip : items(getKey(track, "clips"))) {
      std::string key = mapKey(getKey(clip, "id"));
      ClipInfo info;
      info.sound = clip.Kind() == jsval::kObject && filmdoc::KindOf(clip) == "sound";
      std::string src = jsval::jsStr(getKey(clip, "src"));
      info.file = pagerefs::ClipFile(src).value_or(src);
      info.said = jsval::Stringify(clip);
      // A repeated id replaces the earlier clip's details but keeps its first place in order, so
      // each key is listed and counted once.
      auto [at, fresh] = out.clips.insert_or_assign(key, std::move(info));
      if (fresh) out.order.push_back(key);
    }
  }
  Value stage = getKey(doc, "stage");
  out.stage = jsval::jsStr(getKey(stage, "w")) + "x" + jsval::jsStr(getKey(stage, "h"));
  return out;
}

Summary summarize(const Stores& stores, const fs::path& root, std::string_view base,
                  const std::vector<std::string>& changed) {
  FilmClips before = clipsOf(base.empty() ? std::string() : filmAt(stores, root, base));
  FilmClips after = clipsOf(filmAt(stores, root, ""));
  std::set<std::string, std::less<>> changedSet(changed.begin(), changed.end());
  Summary s;
  // Without a base there is no earlier size to differ from. Against a base, a film that became
  // unreadable has an empty stage, which differs from, say, "1920x1080".
  s.Stage = !base.empty() && before.stage != after.stage;
  std::set<std::string, std::less<>> referenced;
  for (const std::string& key : after.order) {
    const ClipInfo& now = after.clips[key];
    referenced.insert(now.file);
    Counts& c = now.sound ? s.Sounds : s.Scenes;
    auto was = before.clips.find(key);
    if (was == before.clips.end())
      ++c.Added;
    else if (was->second.said != now.said || changedSet.count(now.file))
      ++c.Edited;
  }
  for (const std::string& key : before.order)
    if (!after.clips.count(key)) ++(before.clips[key].sound ? s.Sounds : s.Scenes).Removed;
  for (const std::string& p : changed) {
    // Files of present clips were already counted as edits above. A changed file that only a
    // removed clip used is not in referenced, so it can still set Other.
    if (p == "film.html" || referenced.count(p) || p.starts_with(".film/")) continue;
    if (otherExt(AsciiLower(p))) {
      s.Other = true;
      break;
    }
  }
  return s;
}

}  // namespace fw::history
