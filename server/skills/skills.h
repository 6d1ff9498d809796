// Skills: folders that teach an agent one kind of film. A skill is a `SKILL.md` (front matter, then
// instructions), an optional manifest `frindlewick.json` that gives it its face in the editor's
// gallery, and whatever files the instructions use. Skills come from three sources, in order of
// precedence: the open project's `skills` folder, the person's own skills folder and the official set
// built into the program. This part only reads: it keeps no cache and takes no lock, so every call
// sees the disk as it is then.
//
//   for (const Skill& s : skills::List(root, skills::MyDir(lib))) use(s.Name, SourceName(s.Source), s.Title);
//   auto got = skills::Read(root, mine, "keynote");   // the SKILL.md text as served to agents
//   if (!got) return Fail(got.error());         // "没有这个 skill"
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fw::library {
class Library;
}

namespace fw::skills {

namespace fs = std::filesystem;

enum class Source { kProject, kMine, kOfficial };
// "project", "mine" or "official".
std::string_view SourceName(Source s);

// Texts by language code ("en", "zh-CN"), in byte-wise order of the codes.
using LangMap = std::map<std::string, std::string>;

struct Skill {
  std::string Name;
  std::string Description;
  skills::Source Source = Source::kOfficial;
  std::string Dir;                   // the folder on disk; empty for an official skill
  std::vector<skills::Source> Over;  // the sources of the same-named skills this one hides
  std::string Version;
  std::string Kind;  // "workflow", "style" or empty
  std::optional<double> Order;
  LangMap Title, Summary, Details;
  std::string Icon;
  std::string Repository;
  std::string Cover;                 // a file reference relative to the skill folder
  std::string Preview;               // likewise
  std::vector<std::string> Scripts;  // "/"-separated, sorted byte-wise
};

// A read-only tree of files addressed by "/"-separated relative paths ("" is its root): a folder on
// disk, or the built-in official set. Safe to use from any thread.
class Tree {
 public:
  struct Entry {
    std::string name;
    bool dir = false;   // a folder, or a link to one
    bool file = false;  // a regular file, or a link to one
  };
  struct Info {
    std::uint64_t size = 0;
    std::int64_t mtimeMs = 0;  // 0 when the file has none
    bool regular = false;
  };
  virtual ~Tree() = default;
  // The bytes of the file at `rel`, or the read error.
  virtual Result<std::string> ReadFile(std::string_view rel) const = 0;
  // The entries directly in the folder `rel` in byte-wise name order; empty when it cannot be read.
  virtual std::vector<Entry> List(std::string_view rel) const = 0;
  // Whether any entry (file or folder) is at `rel`.
  virtual bool Exists(std::string_view rel) const = 0;
  // The facts of the entry at `rel`, or none when there is nothing.
  virtual std::optional<Info> Stat(std::string_view rel) const = 0;
};

// A tree over a folder on disk. ReadFile reads a file only when it is no link (the folders on the
// way to it may be links: a skill's folder may be one); a link reads as an unreadable file.
class DiskTree : public Tree {
 public:
  explicit DiskTree(fs::path root) : root_(std::move(root)) {}
  Result<std::string> ReadFile(std::string_view rel) const override;
  std::vector<Entry> List(std::string_view rel) const override;
  bool Exists(std::string_view rel) const override;
  std::optional<Info> Stat(std::string_view rel) const override;
  fs::path At(std::string_view rel) const;

 private:
  fs::path root_;
};

// The front-matter keys with their values, and the body, of a SKILL.md text.
struct SkillFile {
  std::map<std::string, std::string> Keys;
  std::string Body;
};
// Splits a SKILL.md text into its front matter (the small YAML subset skills use: plain, quoted and
// block scalars on `key: value` lines; anything else is skipped) and its body, trimmed. Never fails.
SkillFile ParseSkillFile(std::string_view text);

// The skills of a project (its own, the person's in the folder `mine` and the official ones) by name,
// byte-wise; a name met again is dropped and its source noted in the kept skill's Over. An empty root
// leaves out the project's skills. Never fails: what cannot be read is left out.
std::vector<Skill> List(const fs::path& projectRoot, const fs::path& mine);

struct ReadSkill {
  std::string Text;  // SKILL.md with every "npx frindlewick" made "frindlewick"
  Skill Record;
};
// The listed skill of exactly that name with its text. Errors: "没有这个 skill" when none is listed;
// the read error of its SKILL.md.
Result<ReadSkill> Read(const fs::path& projectRoot, const fs::path& mine, std::string_view name);

// The folder at `dir` read as a skill of the given source (Dir set to `dir`); none when the folder
// holds no readable SKILL.md.
std::optional<Skill> At(const fs::path& dir, Source source);
// The skills directly inside a folder, read as the person's (source mine), by folder name.
std::vector<Skill> In(const fs::path& folder);

// The skill folders of a fetched or picked folder: the folder alone when it holds a SKILL.md, else
// the folders directly in it and then those in its `skills` subfolder, each listing by name, that
// are real folders (not links), are not hidden and hold a SKILL.md. May be empty.
std::vector<fs::path> skillDirs(const fs::path& folder);

// The person's skills folder: the library's SkillsEnv (FRINDLEWICK_SKILLS) when set, else `Skills`
// beside the default projects library. Not made here.
fs::path MyDir(const library::Library& lib);
// The built-in official set: one folder per skill at its root.
const Tree& OfficialFS();
// The built-in folder of the official skill of that name (the name itself when none has it).
std::string OfficialDir(std::string_view name);

// ^[a-z0-9][a-z0-9-]{0,63}$: the names the person's choices may hold and added skills must have.
const RE2& NamePattern();

// The text trimmed of white space at both ends, as Unicode knows white space.
std::string TrimSpace(std::string_view s);

}  // namespace fw::skills
