/*
 * Keeps the person's choices about skills and changes the skills in their own folder. Installed
 * and switched-off names live in the preferences file, sources of added skills in `.origins.json`,
 * and covers in the skill folders beside their manifests. Changes to preferences run under the
 * Prefs lock, and changes to origins and covers under the SkillFiles lock, each reading the file
 * again once the lock is held. Neither lock may be taken twice by one thread, so a function
 * holding one must not call another that takes it.
 */
#include "skills/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/random.h"
#include "browser/browser.h"
#include "jsval/indent.h"
#include "library/covers.h"
#include "library/prefs.h"
#include "skills/store_internal.h"
#include "trash/trash.h"

namespace fw::skills {

namespace {

// Base64 turns 3 bytes into 4 characters, so a picture of the full 5242880 bytes needs 6990508.
// This limit of 7 MiB leaves room for that and for the address prefix.
constexpr std::size_t kCoverAddressMax = 7340032;
constexpr std::size_t kCoverBytesMax = 5242880;
constexpr std::string_view kTooBig = "Skill cover exceeds 5 MB.";
constexpr std::string_view kNotPicture = "Skill cover must be a PNG, JPEG or WebP image.";
constexpr std::string_view kNoSkill = "No personal skill with that name.";

// The pattern admits no slash, so a matching name cannot lead out of the skill folder. It must
// stay in step with the name built in skillWriteCover, or the store would no longer recognise its
// own covers.
const RE2& coverNameRe() {
  static const RE2 re(R"(^frindlewick-cover-[0-9a-f-]{36}\.(?:png|jpg|webp)$)");
  return re;
}
// Captures the base64 part alone. The picture type named in the address is not used further, since
// skillCoverPicture judges the bytes.
const RE2& dataAddressRe() {
  static const RE2 re(R"(^data:image/[a-z0-9.+-]+;base64,([A-Za-z0-9+/]+={0,2})$)");
  return re;
}

std::string indented(const jsval::Value& v) { return jsval::Indent(jsval::Stringify(v)) + "\n"; }

jsval::Value namesValue(const std::vector<std::string>& names) {
  auto a = jsval::Value::NewArray();
  for (const auto& n : names) a.Append(jsval::Value::NewString(n));
  return a;
}

bool nameOK(std::string_view name) { return RE2::FullMatch(name, NamePattern()); }

// An entry needs a known "from" and a text address, or it is dropped whole. A missing or odd
// "added" merely becomes empty, which OriginValue leaves out again when writing.
std::optional<SkillOrigin> originOf(const jsval::Value& v) {
  if (v.Kind() != jsval::kObject) return std::nullopt;
  auto from = v.Get("from"), address = v.Get("address"), added = v.Get("added");
  if (from.Kind() != jsval::kString || (from.Str() != "link" && from.Str() != "folder")) return std::nullopt;
  if (address.Kind() != jsval::kString) return std::nullopt;
  return SkillOrigin{from.Str(), address.Str(), added.Kind() == jsval::kString ? added.Str() : ""};
}

// Takes base64 with missing or wrong padding. "QQ=" fails as it stands, is stripped to "QQ" and
// padded to "QQ==".
Result<std::string> decodeBase64Loose(std::string text) {
  if (auto padded = DecodeBase64(text)) return padded;
  while (!text.empty() && text.back() == '=') text.pop_back();
  // One character over a multiple of four holds just 6 bits, less than a byte, so no padding can
  // complete it.
  if (text.size() % 4 == 1) return Fail("base64: bad length");
  text.append((4 - text.size() % 4) % 4, '=');
  return DecodeBase64(text);
}

// Deletes a cover file only when its name is one the store made: a skill's own picture is never
// deleted, whatever the manifest says.
void deleteStoreCover(const fs::path& dir, std::string_view name) {
  if (!storeCover(name)) return;
  std::error_code ec;
  fs::remove(dir / std::string(name), ec);
}

// A replaced or removed cover the store made goes to the trash, so a picture the person chose can
// be had back; where the trash will not keep it, it is deleted as the only other way to let it go.
void retireStoreCover(const fs::path& dir, std::string_view name, const trash::Places& trash) {
  if (!storeCover(name)) return;
  fs::path p = fs::absolute(dir / std::string(name));
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link still counts as something to
  // retire. A file already gone leaves nothing to do.
  if (!fs::exists(fs::symlink_status(p, ec))) return;
  if (!trash::Move(p, trash)) deleteStoreCover(dir, name);
}

// The manifest of a skill folder as an object (empty when missing), or the refusal to change it.
Result<jsval::Value> manifestOf(const fs::path& dir) {
  fs::path p = dir / "frindlewick.json";
  std::error_code ec;
  // A dangling link counts as present here, so it leads to the refusal below instead of passing
  // for a missing manifest.
  if (!fs::exists(fs::symlink_status(p, ec))) return jsval::Value::NewObject();
  auto text = ReadFile(p);
  if (!text) return Fail(std::string("Cannot update the skill's frindlewick.json."));
  auto v = jsval::Parse(*text);
  // A manifest that is broken or not an object is refused rather than replaced, so its content is
  // not lost to a cover change.
  if (!v || v->Kind() != jsval::kObject)
    return Fail(std::string("Cannot update the skill's frindlewick.json."));
  return *v;
}

// The path without "." and ".." steps or a trailing separator.
fs::path cleaned(const fs::path& p) { return p.empty() ? p : fs::path(CleanPath(p.string(), false)); }

}  // namespace

// The set sorts the names and drops duplicates, and UsableSkills depends on that order for its
// binary search. Entries that are not text or do not fit NamePattern are passed over, so
// skillKeepName does not write them back.
std::vector<std::string> skillNames(const jsval::Value& prefs, std::string_view key) {
  std::set<std::string> names;
  if (prefs.Kind() == jsval::kObject) {
    auto list = prefs.Get(key);
    if (list.Kind() == jsval::kArray)
      for (const auto& v : list.Items())
        if (v.Kind() == jsval::kString && nameOK(v.Str())) names.insert(v.Str());
  }
  return {names.begin(), names.end()};
}

std::vector<std::string> skillsInstalled(const library::Library& lib) {
  return skillNames(library::readPrefsFile(lib.deps().Data), kInstalledKey);
}
std::vector<std::string> skillsOff(const library::Library& lib) {
  return skillNames(library::readPrefsFile(lib.deps().Data), kOffKey);
}

// Official skills must be installed to count, while project and personal ones count until switched
// off. The filter runs on the merged list: switching off a name drops the winning skill without
// bringing back one it hides, and a project skill that hides an official one needs no installing.
std::vector<Skill> UsableSkills(const library::Library& lib, const fs::path& projectRoot) {
  // Read once, so both name lists come from the same state of the file.
  jsval::Value prefs = library::readPrefsFile(lib.deps().Data);
  auto installed = skillNames(prefs, kInstalledKey), off = skillNames(prefs, kOffKey);
  auto has = [](const std::vector<std::string>& l, const std::string& n) {
    return std::binary_search(l.begin(), l.end(), n);
  };
  std::vector<Skill> out;
  for (auto& s : List(projectRoot, MyDir(lib))) {
    if (s.Source == Source::kOfficial && !has(installed, s.Name)) continue;
    if (has(off, s.Name)) continue;
    out.push_back(std::move(s));
  }
  return out;
}

// Adds or removes one name in one list. Repeating a call gives the same list, and other keys in
// the preferences stay as they were.
Status skillKeepName(const library::Library& lib, std::string_view key, std::string_view name, bool keep) {
  if (!nameOK(name)) return Fail(Sprintf("\"%s\" is not a skill's name.", name));
  const fs::path& home = lib.deps().Data;
  // Held from reading to writing, so two changes at once cannot overwrite each other.
  std::lock_guard<std::mutex> l(lib.locks().Prefs);
  jsval::Value prefs = library::readPrefsFile(home);
  if (prefs.Kind() != jsval::kObject) prefs = jsval::Value::NewObject();
  auto names = skillNames(prefs, key);
  // Erased even when it is to be kept, so the push below cannot store the name twice.
  std::erase(names, std::string(name));
  if (keep) names.push_back(std::string(name));
  std::sort(names.begin(), names.end());
  prefs.Set(key, namesValue(names));
  return library::writePrefsFile(home, prefs);
}

// Installing also takes the name off the switched-off list, as UsableSkills would otherwise still
// skip it. Uninstalling leaves that list alone. Each step takes the Prefs lock itself, so the
// caller must not hold it.
Status skillSetInstalled(const library::Library& lib, std::string_view name, bool installed) {
  if (auto st = skillKeepName(lib, kInstalledKey, name, installed); !st) return st;
  if (installed) return skillKeepName(lib, kOffKey, name, false);
  return {};
}

jsval::Value OriginValue(const SkillOrigin& o) {
  auto v = jsval::Value::NewObject();
  v.Set("from", jsval::Value::NewString(o.From));
  v.Set("address", jsval::Value::NewString(o.Address));
  if (!o.Added.empty()) v.Set("added", jsval::Value::NewString(o.Added));
  return v;
}

// Takes no lock, because skillNoteOrigins calls it with SkillFiles held. A missing or unreadable
// file gives an empty list.
std::vector<std::pair<std::string, SkillOrigin>> skillOrigins(const fs::path& skillsDir) {
  std::vector<std::pair<std::string, SkillOrigin>> out;
  auto text = ReadFile(skillsDir / ".origins.json");
  if (!text) return out;
  auto v = jsval::Parse(*text);
  if (!v || v->Kind() != jsval::kObject) return out;
  for (const auto& key : v->Keys())  // the value model's key order: array indexes first
    if (auto o = originOf(v->Get(key))) out.emplace_back(key, std::move(*o));
  return out;
}

// In `changes` a value sets the origin of that folder and an empty optional deletes it; entries
// not mentioned are carried over. The caller must not hold SkillFiles.
Status skillNoteOrigins(const library::Library& lib, const fs::path& skillsDir,
                        const std::map<std::string, std::optional<SkillOrigin>>& changes) {
  std::lock_guard<std::mutex> l(lib.locks().SkillFiles);
  auto file = jsval::Value::NewObject();
  // The file is rebuilt from the entries that parse, so malformed ones disappear with the next
  // write.
  for (const auto& [name, o] : skillOrigins(skillsDir)) file.Set(name, OriginValue(o));
  for (const auto& [name, o] : changes) {
    if (o) {
      file.Set(name, OriginValue(*o));
    } else {
      file.Delete(name);
    }
  }
  // Written whole through a rename, so a failed write leaves the old origins rather than a part.
  if (auto st = WriteFileAtomic(skillsDir / ".origins.json", indented(file), 0644); !st)
    return Fail(st.error().Wrap("skills: cannot write .origins.json: "));
  return {};
}

// Compares the skill's own name, which may differ from its folder's. Where two folders share a
// name, the first by folder name is taken.
std::optional<Skill> skillMineNamed(const fs::path& skillsDir, std::string_view name) {
  for (auto& s : In(skillsDir))
    if (s.Name == name) return std::move(s);
  return std::nullopt;
}

// Moves the folder to the trash first and then forgets its origin, which is keyed by folder name
// rather than skill name. The outcome of that second step is ignored, so the skill counts as
// removed either way. An unknown name gives the empty result.
Removed skillRemove(const library::Library& lib, std::string_view name) {
  fs::path mine = MyDir(lib);
  auto s = skillMineNamed(mine, name);
  if (!s) return {};
  fs::path dir = cleaned(s->Dir);
  // Only a folder directly inside the person's skills folder may be moved; both sides are
  // normalised first so that spelling does not decide.
  if (dir.parent_path() != cleaned(mine)) return {};
  if (auto st = trash::Move(fs::absolute(dir), lib.deps().Trash); !st) return {false, Fail(st.error())};
  (void)skillNoteOrigins(lib, mine, {{dir.filename().string(), std::nullopt}});
  return {true, {}};
}

Result<Picture> skillCoverPicture(std::string_view dataAddress) {
  // Checked before the pattern and the decoding, so an oversized address costs no further work.
  // The decoded size is checked again below.
  if (dataAddress.size() > kCoverAddressMax) return Fail(std::string(kTooBig));
  std::string b64;
  if (!RE2::FullMatch(dataAddress, dataAddressRe(), &b64)) return Fail(std::string(kNotPicture));
  auto bytes = decodeBase64Loose(std::move(b64));
  if (!bytes) return Fail(std::string(kNotPicture));
  if (bytes->size() > kCoverBytesMax) return Fail(std::string(kTooBig));
  // The type comes from the bytes, so JPEG data sent as image/png is stored with the extension
  // jpg.
  std::string ext = library::pictureType(*bytes);
  if (ext != "png" && ext != "jpg" && ext != "webp") return Fail(std::string(kNotPicture));
  return Picture{std::move(*bytes), ext};
}

std::string skillUUID() { return RandomUUID(); }

Status skillWriteExcl(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the call fail when anything, even a link, is already at the path, so no existing
  // file is overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(Sprintf("%s: %s", path.string(), std::strerror(errno)));
  std::size_t done = 0;
  // A write may take just part of the bytes: if 4 of 10 go out, the next round starts at offset 4
  // with 6 left. An interrupted call is simply repeated.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Taken before closing, which may change errno.
      std::string why = std::strerror(errno);
      ::close(fd);
      return Fail(Sprintf("%s: %s", path.string(), why));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on closing, so this result counts too.
  if (::close(fd) != 0) return Fail(Sprintf("%s: %s", path.string(), std::strerror(errno)));
  return {};
}

bool storeCover(std::string_view name) { return RE2::FullMatch(name, coverNameRe()); }

// The order matters: the new picture is written, then the manifest that names it, and the old
// picture is retired last. A failure on the way thus leaves the manifest pointing at the old
// cover, which is still there.
Status skillWriteCover(const fs::path& skillDir, const std::optional<Picture>& picture,
                       const trash::Places& trash) {
  auto manifest = manifestOf(skillDir);
  if (!manifest) return Fail(manifest.error());
  jsval::Value old = manifest->Get("cover");
  std::string made;
  if (picture) {
    made = "frindlewick-cover-" + skillUUID() + "." + picture->ext;
    if (auto st = skillWriteExcl(skillDir / made, picture->bytes); !st) return st;
    manifest->Set("cover", jsval::Value::NewString(made));
  } else {
    manifest->Delete("cover");
  }
  Status st = WriteFileAtomic(skillDir / "frindlewick.json", indented(*manifest), 0644);
  if (!st) {
    // The manifest was not changed, so nothing refers to the new file.
    if (!made.empty()) deleteStoreCover(skillDir, made);
    return st;
  }
  // Without a new picture `made` is empty, so a removed cover is retired as well. Names the store
  // did not make are ignored inside.
  if (old.Kind() == jsval::kString && old.Str() != made) retireStoreCover(skillDir, old.Str(), trash);
  return {};
}

Result<Skill> skillSetCover(const library::Library& lib, std::string_view name,
                            const std::optional<std::string>& dataAddress) {
  // Covers the search, the write and the reading back, so cover changes cannot interleave with
  // each other or with origin writes.
  std::lock_guard<std::mutex> l(lib.locks().SkillFiles);
  fs::path mine = MyDir(lib);
  auto s = skillMineNamed(mine, name);
  if (!s) return Fail(std::string(kNoSkill));
  std::error_code e1, e2;
  // Links are resolved on both sides, so a skill folder that links elsewhere is refused. The added
  // "/" keeps a sibling such as `Skills-old` from passing as inside `Skills`.
  fs::path realSkill = fs::canonical(s->Dir, e1), realMine = fs::canonical(mine, e2);
  if (e1 || e2 || !realSkill.string().starts_with(realMine.string() + "/"))
    return Fail(std::string("The skill must be kept inside your skills folder."));
  std::optional<Picture> picture;
  // No address means the cover is to be removed. A given one is decoded before anything is
  // written, so a bad picture changes nothing.
  if (dataAddress) {
    auto p = skillCoverPicture(*dataAddress);
    if (!p) return Fail(p.error());
    picture = std::move(*p);
  }
  if (auto st = skillWriteCover(s->Dir, picture, lib.deps().Trash); !st) return Fail(st.error());
  // Read again from disk, so the caller gets the record as a later listing would show it.
  auto now = skillMineNamed(mine, name);
  if (!now) return Fail(std::string(kNoSkill));
  return *now;
}

}  // namespace fw::skills
