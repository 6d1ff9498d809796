/*
 * Gathers skills from a project's folder, the person's folder and the set built into the program,
 * and merges them by name. List runs sourceSkills on each source through the Tree interface, so
 * readSkillFolder works alike on disk and on the built-in table; it reads SKILL.md first, then the
 * optional manifest. The first source to give a name wins, and Read goes through List so that it
 * returns the text of that same winner. An empty Dir marks a built-in skill. Skills are read again
 * on each call, and a folder without a readable SKILL.md is passed over without an error.
 */
#include "skills/skills.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "base/files.h"
#include "jsval/value.h"
#include "library/library.h"
#include "skills/embedded.h"
#include "skills/internal.h"

namespace fw::skills {

namespace {

// Takes 1.0, 1.2.3 and 1.2.3-beta.1, but neither 1 nor v1.0. Like the patterns below it is
// compiled once, on first use, and shared from then on.
const RE2& versionRe() {
  static const RE2 re(R"(^\d+\.\d+(\.\d+)?([-+][\w.]+)?$)");
  return re;
}
const RE2& iconRe() {
  static const RE2 re(R"(^[a-z][a-z0-9-]{0,23}$)");
  return re;
}
const RE2& repositoryRe() {
  static const RE2 re(R"(^https://[^\s]{4,300}$)");
  return re;
}
// Checks only the characters and the length, so ../x still matches here; fileRefForm refuses such
// steps.
const RE2& fileRefRe() {
  static const RE2 re(R"(^[\w./-]{1,200}$)");
  return re;
}
// Takes en, pt-BR and zh-Hant, but not EN. Manifest keys of another form are skipped by langMap.
const RE2& langRe() {
  static const RE2 re(R"(^[a-z]{2}(-[A-Za-z]{2,4})?$)");
  return re;
}
// Matches the end of a name, so it needs PartialMatch. Case does not matter: RUN.SH is a script
// too.
const RE2& scriptNameRe() {
  static const RE2 re(R"((?i)\.(sh|py|mjs|cjs|js|ts|rb|pl|ps1|bat|cmd)$)");
  return re;
}

// An empty dir must not give a leading slash: fs::path would take "/x" as absolute and drop the
// tree's root when the two are joined.
std::string joinRel(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return std::string(dir) + "/" + std::string(name);
}

// The first n code points of a UTF-8 text.
std::string firstChars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); k++) {
    // Steps over the first byte of a character, then over its continuation bytes (10xxxxxx), so a
    // character is never split: one character of "影x" is three bytes.
    i++;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) i++;
  }
  return std::string(s.substr(0, i));
}

// A manifest text field: a string gives {en}, an object keeps its language entries; blank texts are
// dropped, the others trimmed and cut to `limit` characters.
LangMap langMap(const jsval::Value& v, std::size_t limit) {
  LangMap out;
  auto keep = [&](const std::string& lang, const jsval::Value& text) {
    if (text.Kind() != jsval::kString) return;
    std::string t = TrimSpace(text.Str());
    if (t.empty()) return;
    out[lang] = firstChars(t, limit);
  };
  if (v.Kind() == jsval::kString) {
    keep("en", v);
  } else if (v.Kind() == jsval::kObject) {
    for (const auto& m : v.Members())
      if (RE2::FullMatch(m.key, langRe())) keep(m.key, m.val);
  }
  return out;
}

// The form is checked before the disk is asked, so a path with .. never reaches the tree. `out` is
// written only on success, which leaves the skill's field empty otherwise. A folder or a link
// passes here, because existence is all that is asked.
bool fileRef(const Tree& tree, std::string_view dir, const jsval::Value& v, std::string* out) {
  if (v.Kind() != jsval::kString || !fileRefForm(v.Str())) return false;
  if (!tree.Exists(joinRel(dir, v.Str()))) return false;
  *out = v.Str();
  return true;
}

// Fields are checked one by one: a bad one is left out and the others are kept. A manifest that is
// missing, unreadable or not a JSON object leaves the skill as SKILL.md made it.
void readManifest(const Tree& tree, std::string_view dir, Skill& s) {
  auto text = tree.ReadFile(joinRel(dir, "frindlewick.json"));
  if (!text) return;
  auto m = jsval::Parse(*text);
  if (!m || m->Kind() != jsval::kObject) return;
  s.Title = langMap(m->Get("title"), 200);
  s.Summary = langMap(m->Get("summary"), 200);
  // Details are kept only beside a title or a summary, so a manifest with details alone shows
  // none.
  if (!s.Title.empty() || !s.Summary.empty()) s.Details = langMap(m->Get("details"), 1000);
  if (auto v = m->Get("version"); v.Kind() == jsval::kString && RE2::FullMatch(v.Str(), versionRe()))
    s.Version = v.Str();
  if (auto v = m->Get("kind"); v.Kind() == jsval::kString && (v.Str() == "workflow" || v.Str() == "style"))
    s.Kind = v.Str();
  if (auto v = m->Get("order"); v.Kind() == jsval::kNumber) s.Order = v.Num();
  if (auto v = m->Get("icon"); v.Kind() == jsval::kString && RE2::FullMatch(v.Str(), iconRe()))
    s.Icon = v.Str();
  if (auto v = m->Get("repository"); v.Kind() == jsval::kString && RE2::FullMatch(v.Str(), repositoryRe()))
    s.Repository = v.Str();
  // A cover or preview that names no file of the skill is left out; the skill reads without it.
  (void)fileRef(tree, dir, m->Get("cover"), &s.Cover);
  (void)fileRef(tree, dir, m->Get("preview"), &s.Preview);
}

// `rel` starts at the skill's folder, so only its top scripts/ folder counts as a whole:
// scripts/data.txt is a script, lib/scripts/data.txt is not, and lib/run.py is one by its
// extension.
bool isScript(std::string_view rel, std::string_view name) {
  return rel.starts_with("scripts/") || RE2::PartialMatch(name, scriptNameRe());
}

// Walks the skill folder for scripts: four folder levels down, dot entries and node_modules left
// out, no folder entered once 50 scripts are known.
void walkScripts(const Tree& tree, std::string_view base, std::string_view rel, int depth,
                 std::vector<std::string>& out) {
  // The count is checked on entering a folder, not for each file, so the result can pass 50: with
  // 49 known, a folder of ten scripts makes 59.
  if (out.size() >= 50) return;
  for (const auto& e : tree.List(joinRel(base, rel))) {
    if (e.name.starts_with(".") || e.name == "node_modules") continue;
    std::string child = joinRel(rel, e.name);
    if (e.dir) {
      // The skill's folder has depth 0, so a/b/c/d/x.sh is found and a/b/c/d/e/x.sh is not.
      // DiskTree::List follows links to folders, and this limit also ends one that leads back up.
      if (depth < 4) walkScripts(tree, base, child, depth + 1, out);
    } else if (e.file && isScript(child, e.name)) {
      out.push_back(child);
    }
  }
}

// The folders directly in a source, each read as a skill.
std::vector<Skill> sourceSkills(const Tree& tree, Source source, const fs::path& diskDir) {
  std::vector<Skill> out;
  for (const auto& e : tree.List("")) {
    if (e.name.starts_with(".") || !e.dir) continue;
    // The empty path tells Read to take the text from the built-in set instead of the disk.
    std::string dir = source == Source::kOfficial ? std::string() : (diskDir / e.name).string();
    if (auto s = readSkillFolder(tree, e.name, source, dir)) out.push_back(std::move(*s));
  }
  return out;
}

// The built-in set as a tree: a table of file names ("keynote/SKILL.md") and their bytes.
class EmbeddedTree : public Tree {
 public:
  Result<std::string> ReadFile(std::string_view rel) const override {
    bool found = false;
    std::string_view data = embedded::Find(rel, &found);
    if (!found) return Fail(std::string(rel) + ": no such file in the built-in skills");
    return std::string(data);
  }
  std::vector<Entry> List(std::string_view rel) const override {
    // The closing slash keeps a folder from matching a longer name: "key/" is no prefix of
    // "keynote/SKILL.md". The root has an empty prefix, which matches every name.
    std::string prefix = rel.empty() ? "" : std::string(rel) + "/";
    std::map<std::string, Entry> seen;
    for (std::string_view n : embedded::Names()) {
      if (!n.starts_with(prefix)) continue;
      std::string_view rest = n.substr(prefix.size());
      std::size_t slash = rest.find('/');
      Entry& e = seen[std::string(rest.substr(0, slash))];
      e.name = std::string(rest.substr(0, slash));
      (slash == std::string_view::npos ? e.file : e.dir) = true;
    }
    std::vector<Entry> out;
    for (auto& [_, e] : seen) out.push_back(e);
    return out;
  }
  bool Exists(std::string_view rel) const override { return Stat(rel).has_value(); }
  // A folder is found only as the start of some file's name, and is reported as not regular. The
  // time is 0, as the table holds none.
  std::optional<Info> Stat(std::string_view rel) const override {
    bool found = false;
    std::string_view data = embedded::Find(rel, &found);
    if (found) return Info{.size = data.size(), .mtimeMs = 0, .regular = true};
    std::string prefix = std::string(rel) + "/";
    for (std::string_view n : embedded::Names())
      if (n.starts_with(prefix)) return Info{.size = 0, .mtimeMs = 0, .regular = false};
    return std::nullopt;
  }
};

}  // namespace

std::string_view SourceName(Source s) {
  switch (s) {
    case Source::kProject:
      return "project";
    case Source::kMine:
      return "mine";
    case Source::kOfficial:
      return "official";
  }
  return "";
}

fs::path DiskTree::At(std::string_view rel) const {
  return rel.empty() ? root_ : root_ / fs::path(std::string(rel));
}

// The skill's own files (its SKILL.md, its manifest) are read only as real files of its folder: one
// that is a link, to the data folder's key or to a file of the system, makes a damaged skill that
// reads as none. The skill's folder itself may be a link to a folder.
Result<std::string> DiskTree::ReadFile(std::string_view rel) const {
  std::size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return ReadBeneath(root_, rel);
  return ReadBeneath(At(rel.substr(0, slash)), rel.substr(slash + 1));
}

std::vector<Tree::Entry> DiskTree::List(std::string_view rel) const {
  std::vector<Entry> out;
  std::error_code ec;
  // An unreadable or missing folder gives an empty list, and an error on the way ends it with the
  // entries read so far.
  for (fs::directory_iterator it(At(rel), ec), end; !ec && it != end; it.increment(ec)) {
    Entry e;
    e.name = it->path().filename().string();
    std::error_code sec;
    // is_directory follows links, so a link to a skill folder is listed as a folder. A link to
    // nothing is neither folder nor file.
    e.dir = it->is_directory(sec);
    e.file = !e.dir && it->is_regular_file(sec);
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

bool DiskTree::Exists(std::string_view rel) const {
  std::error_code ec;
  return fs::exists(At(rel), ec);
}

// Follows links, so size, time and kind are those of the target. The time is in milliseconds: 5 s
// and 250,000,000 ns give 5250.
std::optional<Tree::Info> DiskTree::Stat(std::string_view rel) const {
  struct stat st;
  if (::stat(At(rel).c_str(), &st) != 0) return std::nullopt;
  return Info{.size = static_cast<std::uint64_t>(st.st_size),
              .mtimeMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
              .regular = S_ISREG(st.st_mode)};
}

// Each step between slashes must be a real name: img/c.png passes, while /a, a//b, a/ (an empty
// step) and a/../b do not.
bool fileRefForm(std::string_view ref) {
  if (!RE2::FullMatch(ref, fileRefRe())) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = ref.find('/', start);
    std::string_view seg =
        ref.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// None means there is no readable SKILL.md. `rel` is empty when the tree's root is the skill
// itself, as in At, and then the name can only come from `dirOnDisk`.
std::optional<Skill> readSkillFolder(const Tree& tree, std::string_view rel, Source source,
                                     std::string dirOnDisk) {
  auto text = tree.ReadFile(joinRel(rel, "SKILL.md"));
  if (!text) return std::nullopt;
  SkillFile f = ParseSkillFile(*text);
  Skill s;
  s.Name = TrimSpace(f.Keys["name"]);
  if (s.Name.empty()) {
    // The folder's own name: the last step of its path in the tree, or of its path on disk for At.
    fs::path folder = rel.empty() ? fs::path(dirOnDisk).lexically_normal() : fs::path(std::string(rel));
    // A path that ends in a slash has no file name, so "x/" is cut to "x" first.
    if (!folder.has_filename()) folder = folder.parent_path();
    s.Name = folder.filename().string();
  }
  s.Description = TrimSpace(f.Keys["description"]);
  s.Source = source;
  // Moved only now, since the fallback for the name above still reads it.
  s.Dir = std::move(dirOnDisk);
  readManifest(tree, rel, s);
  // The manifest's version comes first; the one in SKILL.md is used only when the manifest gave no
  // valid one.
  if (s.Version.empty()) {
    std::string v = TrimSpace(f.Keys["version"]);
    if (RE2::FullMatch(v, versionRe())) s.Version = v;
  }
  walkScripts(tree, rel, "", 0, s.Scripts);
  std::sort(s.Scripts.begin(), s.Scripts.end());
  return s;
}

std::optional<Skill> At(const fs::path& dir, Source source) {
  DiskTree tree(dir);
  return readSkillFolder(tree, "", source, dir.string());
}

std::vector<Skill> In(const fs::path& folder) {
  return sourceSkills(DiskTree(folder), Source::kMine, folder);
}

// symlink_status does not follow links, so a linked SKILL.md does not count.
bool hasSkillFile(const fs::path& folder) {
  std::error_code ec;
  return fs::symlink_status(folder / "SKILL.md", ec).type() == fs::file_type::regular;
}

// A folder that is a skill itself is the whole answer. Otherwise its direct subfolders come first,
// then those of its skills/ folder, each group in name order.
std::vector<fs::path> skillDirs(const fs::path& folder) {
  if (hasSkillFile(folder)) return {folder};
  std::vector<fs::path> taken;
  auto look = [&](const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path());
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
      return a.filename().string() < b.filename().string();
    });
    for (const auto& p : names) {
      if (p.filename().string().starts_with(".")) continue;
      // Linked folders are passed over here, although List accepts them.
      if (fs::symlink_status(p, ec).type() != fs::file_type::directory) continue;
      if (std::find(taken.begin(), taken.end(), p) != taken.end() || !hasSkillFile(p)) continue;
      taken.push_back(p);
    }
  };
  look(folder);
  look(folder / "skills");
  return taken;
}

std::vector<Skill> List(const fs::path& projectRoot, const fs::path& mine) {
  std::vector<Skill> all;
  auto take = [&](std::vector<Skill> more) {
    for (auto& s : more) all.push_back(std::move(s));
  };
  // Without a project the root is empty, and joining it would look for "skills" in the working
  // directory.
  if (!projectRoot.empty()) {
    fs::path dir = projectRoot / "skills";
    take(sourceSkills(DiskTree(dir), Source::kProject, dir));
  }
  take(sourceSkills(DiskTree(mine), Source::kMine, mine));
  take(sourceSkills(OfficialFS(), Source::kOfficial, {}));
  std::vector<Skill> kept;
  std::map<std::string, std::size_t> at;
  // `all` is in order of precedence, so the first skill of a name is kept and later ones only add
  // their source to its Over. A name found in all three places gives the project's skill with Over
  // {mine, official}.
  for (auto& s : all) {
    if (auto it = at.find(s.Name); it != at.end()) {
      kept[it->second].Over.push_back(s.Source);
      continue;
    }
    at[s.Name] = kept.size();
    kept.push_back(std::move(s));
  }
  // Sorted only after the merge, since `at` holds positions in `kept`.
  std::sort(kept.begin(), kept.end(), [](const Skill& a, const Skill& b) { return a.Name < b.Name; });
  return kept;
}

Result<ReadSkill> Read(const fs::path& projectRoot, const fs::path& mine, std::string_view name) {
  for (auto& s : List(projectRoot, mine)) {
    if (s.Name != name) continue;
    // A built-in skill's folder can differ from the name in its SKILL.md, so OfficialDir looks the
    // folder up.
    auto text = s.Dir.empty() ? OfficialFS().ReadFile(OfficialDir(name) + "/SKILL.md")
                              : ReadBeneath(fs::path(s.Dir), "SKILL.md");
    if (!text) return Fail(text.error());
    std::string out = std::move(*text);
    constexpr std::string_view from = "npx frindlewick", to = "frindlewick";
    // The search goes on after the replaced text, so each match is changed once: "npx frindlewick
    // add" becomes "frindlewick add".
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
    return ReadSkill{std::move(out), std::move(s)};
  }
  return Fail("没有这个 skill");
}

fs::path MyDir(const library::Library& lib) { return lib.SkillsRoot(); }

const Tree& OfficialFS() {
  static const EmbeddedTree tree;
  return tree;
}

// Reads the built-in skills until one has the name. With no match the name itself is returned, and
// reading from that folder then fails in the ordinary way.
std::string OfficialDir(std::string_view name) {
  for (const auto& e : OfficialFS().List("")) {
    if (e.name.starts_with(".") || !e.dir) continue;
    auto s = readSkillFolder(OfficialFS(), e.name, Source::kOfficial, "");
    if (s && s->Name == name) return e.name;
  }
  return std::string(name);
}

// Allows 1 to 64 characters and neither a dot nor a slash, so a matching name is always a single
// step of a path.
const RE2& NamePattern() {
  static const RE2 re(R"(^[a-z0-9][a-z0-9-]{0,63}$)");
  return re;
}

}  // namespace fw::skills
