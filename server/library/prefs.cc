/*
 * Turns the loosely typed JSON of prefs.json into a checked Prefs record and back again. A read
 * goes through readPrefsFile and then prefsOf, which lets an unacceptable value fall to its
 * default; value() goes the other way. WritePrefs sends the merged settings through that same
 * pair, then lays the result over the raw file so that members unknown here survive. Because it
 * reads the file, merges and then replaces it, two writers that overlapped would lose one patch.
 * usableFolder stands apart: it vets a folder and returns its path without storing it.
 */
#include "library/prefs.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/utf16.h"
#include "filmdoc/markup.h"
#include "jsval/convert.h"
#include "jsval/indent.h"
#include "library/internal.h"
#include "library/project.h"

namespace fw::library {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

// The pattern is compiled once, on first use. It takes "1.2.3" and "1.2.3-beta.1", but not "1.2",
// which lacks the third number.
const RE2& versionRE() {
  static const RE2 re(R"(^\d+\.\d+\.\d+(?:-[\w.]+)?$)");
  return re;
}
const RE2& nameRE() {
  static const RE2 re(R"(^[\w-]{1,40}$)");
  return re;
}
bool isName(const Value& v) { return v.Kind() == jsval::kString && RE2::FullMatch(v.Str(), nameRE()); }

Value textOrNull(const std::string& s) { return s.empty() ? Value::NewNull() : Value::NewString(s); }

// The browser's object spread of `source` into `target`: own enumerable members in key order; a
// text spreads its characters, anything else nothing.
void assign(const Value& target, const Value& source) {
  // A Value is a handle, so setting members through this const reference changes the object the
  // caller holds; WritePrefs builds its merged objects that way.
  if (source.Kind() == jsval::kObject) {
    for (const std::string& k : source.Keys()) target.Set(k, source.Get(k));
  } else if (source.Kind() == jsval::kArray) {
    for (std::size_t i = 0; i < source.Len(); i++)
      target.Set(std::to_string(i), source.Index(static_cast<std::int64_t>(i)));
  }
}

// Copies "base" as it is, so the caller must have checked it first, as keysOf does. An array of
// keys is read as an object whose names are the indexes "0", "1" and so on.
Value cleanCustom(const Value& member) {
  Value keys = member.Get("keys");
  Value kept = Value::NewObject();
  std::vector<std::string> names;
  if (keys.Kind() == jsval::kObject) {
    names = keys.Keys();
  } else if (keys.Kind() == jsval::kArray) {
    for (std::size_t i = 0; i < keys.Len(); i++) names.push_back(std::to_string(i));
  }
  // The cut comes before the names are checked, so badly named entries use up places among the 200
  // too.
  if (names.size() > 200) names.resize(200);
  for (const std::string& name : names) {
    // std::stoll cannot throw here: it is reached only for an array, whose names were made from
    // indexes above.
    Value list = keys.Kind() == jsval::kObject ? keys.Get(name) : keys.Index(std::stoll(name));
    if (!RE2::FullMatch(name, nameRE()) || list.Kind() != jsval::kArray) continue;
    Value strokes = Value::NewArray();
    for (const Value& s : list.Items()) {
      // Only strokes that were kept count towards the eight; skipped ones do not. A name whose
      // strokes were all dropped still stays, with an empty list.
      if (strokes.Len() >= 8) break;
      if (s.Kind() == jsval::kString && !s.Str().empty() && Utf16Len(s.Str()) <= 40) strokes.Append(s);
    }
    kept.Set(name, strokes);
  }
  Value out = Value::NewObject();
  out.Set("base", member.Get("base"));
  out.Set("keys", kept);
  return out;
}

}  // namespace

// Without a valid scheme name the whole value is undefined. The scheme is not matched against the
// custom sets, so "custom1" stands even when no custom1 survives the cleaning.
Value keysOf(const Value& v) {
  if (v.Kind() != jsval::kObject || !isName(v.Get("scheme"))) return Value();
  Value custom = v.Get("custom");
  Value cleaned = Value::NewObject();
  for (const char* name : {"custom1", "custom2", "custom3"}) {
    Value member = custom.Get(name);
    if (member.Kind() != jsval::kObject || !isName(member.Get("base"))) continue;
    cleaned.Set(name, cleanCustom(member));
  }
  Value out = Value::NewObject();
  out.Set("scheme", v.Get("scheme"));
  out.Set("custom", cleaned);
  return out;
}

std::string chosenFolderOf(const Value& v) {
  if (v.Kind() != jsval::kString || v.Str().empty() || v.Str()[0] != '/') return "";
  if (!Unholdable(v.Str()).empty()) return "";  // the system would read it as another folder
  // Works on the text alone, so the folder need not exist and links are not followed:
  // "/films/a/../b/" becomes "/films/b/", then "/films/b". A lone "/" keeps its slash.
  fs::path p = fs::path(v.Str()).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Each field is judged by itself, so one bad value costs only that setting and leaves the others
// as read.
Prefs prefsOf(const Value& root) {
  Prefs p;
  if (root.Kind() != jsval::kObject) return p;
  Value proxies = root.Get("proxies");
  if (Value on = proxies.Get("on"); on.Kind() == jsval::kBoolean) p.ProxiesOn = on.Bool();
  // The text "720" counts as 720. A missing height becomes NaN, which equals none of the three
  // sizes, so the default stays.
  double h = jsval::ToNumber(proxies.Get("height"));
  if (h == 540 || h == 720 || h == 1080) p.ProxiesHeight = static_cast<int>(h);
  if (Value s = root.Get("seenVersion"); s.Kind() == jsval::kString && RE2::FullMatch(s.Str(), versionRE()))
    p.SeenVersion = s.Str();
  p.ProjectsFolder = chosenFolderOf(root.Get("projectsFolder"));
  p.Keys = keysOf(root.Get("keys"));
  if (Value a = root.Get("autoVersions"); a.Kind() == jsval::kBoolean) p.AutoVersions = a.Bool();
  if (Value a = root.Get("showAutoVersions"); a.Kind() == jsval::kBoolean) p.ShowAutoVersions = a.Bool();
  return p;
}

// The order of the Set calls is the member order of the JSON, and also the order in which
// WritePrefs adds members the file did not have.
Value value(const Prefs& p) {
  Value proxies = Value::NewObject();
  proxies.Set("on", Value::NewBool(p.ProxiesOn));
  proxies.Set("height", Value::NewNumber(p.ProxiesHeight));
  Value o = Value::NewObject();
  o.Set("proxies", proxies);
  o.Set("seenVersion", textOrNull(p.SeenVersion));
  o.Set("projectsFolder", textOrNull(p.ProjectsFolder));
  o.Set("keys", p.Keys.IsUndefined() ? Value::NewNull() : jsval::Clone(p.Keys));
  o.Set("autoVersions", Value::NewBool(p.AutoVersions));
  o.Set("showAutoVersions", Value::NewBool(p.ShowAutoVersions));
  return o;
}

std::string MarshalJSON(const Prefs& p) { return jsval::Stringify(value(p)); }

fs::path prefsPath(const fs::path& home) { return home / "prefs.json"; }

Value readPrefsFile(const fs::path& home) {
  if (home.empty()) return Value();
  auto text = ReadFile(prefsPath(home));
  if (!text) return Value();
  auto v = jsval::Parse(*text);
  return v ? *v : Value();
}

Status writePrefsFile(const fs::path& home, const Value& v) {
  // With an empty home the path would be a bare "prefs.json", written to the working directory.
  if (home.empty()) return Fail("prefs.json: there is no data folder");
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", home.string(), ec.message()));
  return WriteFileAtomic(prefsPath(home), jsval::Indent(jsval::Stringify(v)) + "\n", 0644);
}

Prefs ReadPrefs(const fs::path& home) { return prefsOf(readPrefsFile(home)); }

Result<Prefs> WritePrefs(const fs::path& home, const Value& patch) {
  Value current = value(ReadPrefs(home));
  Value p = patch.Kind() == jsval::kObject || patch.Kind() == jsval::kArray ? patch : Value::NewObject();
  Value next = Value::NewObject();
  assign(next, current);
  assign(next, p);
  // The spread above replaces "proxies" whole, so it is merged again one level down: a patch of
  // {"height":1080} over {"on":false,"height":540} keeps "on" false.
  Value proxies = Value::NewObject();
  assign(proxies, current.Get("proxies"));
  assign(proxies, p.Get("proxies"));
  next.Set("proxies", proxies);
  // A bad value in the patch gives the default, not the earlier setting: height 999 over 1080 ends
  // as 720.
  Prefs result = prefsOf(next);
  Value cleaned = value(result);

  Value raw = readPrefsFile(home);
  Value file = raw.Kind() == jsval::kObject ? jsval::Clone(raw) : Value::NewObject();
  // projectsFolder is held back because cleaning turns an unusable stored path into null, and a
  // patch about something else would then erase it. It is written only when the patch names it.
  for (const std::string& k : cleaned.Keys()) {
    if (k != "projectsFolder") file.Set(k, cleaned.Get(k));
  }
  Value fileProxies = Value::NewObject();
  assign(fileProxies, raw.Get("proxies"));
  assign(fileProxies, cleaned.Get("proxies"));
  file.Set("proxies", fileProxies);
  if (p.Kind() == jsval::kObject && p.Has("projectsFolder"))
    file.Set("projectsFolder", cleaned.Get("projectsFolder"));
  if (auto w = writePrefsFile(home, file); !w) return Fail(w.error());
  return result;
}

Result<std::string> usableFolder(const Value& v, const fs::path& home, const project::Guarded* guarded) {
  auto refuse = [](const std::string& text) { return Fail(Error(text, ErrFolder)); };
  // Before anything is made: create_directories would make the folder the path is cut to.
  if (v.Kind() == jsval::kString)
    if (auto why = Unholdable(v.Str()); !why.empty())
      return refuse("That folder\u2019s path " + std::string(why) + ": choose another folder.");
  std::string folder = chosenFolderOf(v);
  if (folder.empty()) return refuse("Choose a folder by its full path.");
  // The parent of "/" is "/" itself, which is how the root is recognised.
  if (fs::path(folder).parent_path() == fs::path(folder))
    return refuse("Choose a folder on that disk, not the disk itself.");
  if (!home.empty() && within(folder, home))
    return refuse("Frindlewick keeps its own settings there: choose another folder.");
  if (guarded)
    if (auto holds = project::CheckHolder(folder, *guarded); !holds) return refuse(holds.error().text());
  std::error_code ec;
  fs::create_directories(folder, ec);
  bool ok = !ec;
  if (ok) {
    // Write access is proved by making a file. The random name and O_EXCL keep the probe from
    // opening a file that is already there.
    fs::path probe = fs::path(folder) / (".frindlewick-write-" + RandomBase64URL(9));
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ok = fd >= 0;
    if (ok) {
      ok = ::close(fd) == 0;
      // unlink stands on the left of && so that the probe is removed even when close failed.
      ok = ::unlink(probe.c_str()) == 0 && ok;
    }
  }
  if (!ok) return refuse("That folder cannot be written to: choose another one.");
  return folder;
}

}  // namespace fw::library
