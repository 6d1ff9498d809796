/*
 * Keeps a project's versions in a private git directory and refuses to run git on one whose layout
 * or config it would not have made itself. ready prepares the store: it moves a foreign one aside,
 * then either creates a new one or restores missing folders, and hands out a Repo. Commands reach
 * git through gitRun, and bulk reads through readBlobs; both check the store first and build the
 * child with gitCommand. The format mark is written last during creation, so its presence tells a
 * finished store from a leftover. QueueHold serialises the work on one project, because the steps
 * here take no lock themselves.
 */
#include "history/store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "base/ascii.h"
#include "base/files.h"
#include "base/format.h"
#include "base/utf16.h"
#include "history/internal.h"
#include "history/store_internal.h"
#include "history/stores.h"
#include "history/tables.h"

// POSIX leaves the declaration of this variable to the program; processEnv reads it.
extern char** environ;

namespace fw::history {
namespace fs = std::filesystem;

namespace {

// Placed before the arguments of every git command.
const std::vector<std::string> kGitOptions = {
    "-c", "core.hooksPath=/dev/null", "-c", "core.longpaths=true", "-c", "core.bigFileThreshold=1m",
    "-c", "core.looseCompression=1",  "-c", "pack.compression=6",  "-c", "gc.autoDetach=true"};

// Paths relative to the store that ownHistory refuses when they are symbolic links, since git
// would then read or write outside the store.
constexpr std::string_view kNoLinks[] = {"config", "HEAD", "objects", "refs", "info", "media"};
// Files and folders that make git take objects, parents or settings from somewhere else.
// ownHistory refuses the store when one of them exists, whatever it holds.
constexpr std::string_view kMustNotExist[] = {"objects/info/alternates", "objects/info/http-alternates",
                                              "info/grafts", "worktrees", "commondir"};
// Entries are lower case because configLineOK lowers section and key before comparing. A setting
// that git or this code writes into the store's config must be listed here, or the next check
// refuses the store.
constexpr std::string_view kAllowedKeys[] = {"core.repositoryformatversion",
                                             "core.filemode",
                                             "core.bare",
                                             "core.logallrefupdates",
                                             "core.worktree",
                                             "core.ignorecase",
                                             "core.precomposeunicode",
                                             "core.symlinks",
                                             "core.autocrlf",
                                             "commit.gpgsign",
                                             "extensions.objectformat",
                                             "extensions.refstorage"};

// The mark's content is written but not read back: marked looks only at the file's presence and
// kind.
const char kMarker[] = "{\"format\":1}\n";

// Shares status 409 with notOursError; the code "foreign" is what tells the two apart without
// reading the text.
fw::Error foreignError() {
  return HistoryError(409, "foreign",
                      "this project's .film folder is a link, so Studio does not keep versions in it");
}
fw::Error notOursError() {
  return HistoryError(409, "",
                      "this project's version history was not made by Studio, so Studio does not use it");
}
fw::Error noGitError() {
  return HistoryError(501, "", "version history needs git, which is not installed on this computer");
}

// lstat looks at the link itself, where stat would describe its target. A missing path is not a
// link, so absent names pass the checks.
bool isLink(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
// A link whose target is gone still counts as present, because lstat does not follow it.
bool present(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Plain range tests keep the config rules the same under every locale.
bool asciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

// The lines of a text split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Text that ends in a line feed
  // yields a final empty line: "a\r\nb\n" gives "a", "b" and "".
  std::vector<std::string_view> out;
  while (true) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// One trimmed line of a config under the current section; a header sets the section.
bool configLineOK(std::string_view line, std::string& section) {
  if (line.starts_with('[')) {
    std::size_t i = 1;
    while (i < line.size() &&
           (asciiAlpha(line[i]) || asciiDigit(line[i]) || line[i] == '.' || line[i] == '-'))
      ++i;
    // For [remote "origin"] the scan stops at the space, which is not the closing bracket, so the
    // header is refused.
    if (i == 1 || i >= line.size() || line[i] != ']') return false;  // a subsection or no header at all
    section = AsciiLower(line.substr(1, i - 1));
    // Git allows a setting on the header's own line: "[core] bare = false" leaves "bare = false"
    // to be checked below as core.bare.
    line = JSTrimView(line.substr(i + 1));
    if (line.starts_with('[')) return false;
  }
  // Comes after the header step, so a header followed by nothing or by a comment is accepted.
  if (line.empty() || line.starts_with('#') || line.starts_with(';')) return true;
  if (!asciiAlpha(line[0])) return false;
  std::size_t k = 1;
  while (k < line.size() && (asciiAlpha(line[k]) || asciiDigit(line[k]) || line[k] == '-')) ++k;
  std::string_view after = JSTrimView(line.substr(k));
  // A key with no value is allowed, since git reads it as true. Something other than an equals
  // sign after the key, as in "bare: true", is refused.
  if (!after.empty() && after[0] != '=') return false;
  // Git would join the next line to this value, while this check takes each line by itself.
  // Refusing the backslash keeps both readings the same.
  if (line.ends_with('\\')) return false;
  // A key before the first header belongs to no section and cannot be matched against the list.
  if (section.empty()) return false;
  std::string key = section + "." + AsciiLower(line.substr(0, k));
  for (auto allowed : kAllowedKeys)
    if (key == allowed) return true;
  return false;
}

// The value of the first `worktree = value` line, unquoted; nothing when there is none.
std::optional<std::string> recordedWorktree(std::string_view config) {
  for (std::string_view line : lines(config)) {
    line = JSTrimView(line);
    // A longer key such as "worktreex" passes this test too, but then fails the one for the equals
    // sign.
    if (!line.starts_with("worktree")) continue;
    std::string_view rest = JSTrimView(line.substr(8));
    if (!rest.starts_with('=')) continue;
    std::string_view v = JSTrimView(rest.substr(1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Undoes the escapes for quotes and backslashes; other backslashes stay. The value "/a
      // \"b\"" in outer quotes becomes /a "b".
      if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == '"' || v[i + 1] == '\\')) ++i;
      out += v[i];
    }
    return out;
  }
  return std::nullopt;
}

// Folders that already exist are not an error, so this also serves to fill gaps in an existing
// store.
Status mkdirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", p.string(), ec.message()));
  return {};
}

// Wall clock time, used for the name of a folder moved aside. The throttle measures intervals and
// takes the steady clock instead.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Renames within the same .film folder, so nothing is copied or deleted and the old store stays
// available. If the store is itself a link, the link is moved and not its target.
Status moveAside(const fs::path& store) {
  fs::path aside = store.parent_path() / Sprintf("history-from-elsewhere-%d", nowMs());
  if (::rename(store.c_str(), aside.c_str()) != 0)
    return Fail(Sprintf("move aside %s: %s", store.string(), std::strerror(errno)));
  return {};
}

// Each step runs through git, which checks the store again, so the config that init leaves behind
// must already satisfy configOK. A failure leaves the folder unmarked, and the next ready moves it
// aside if it is not empty.
Status initStore(const Stores& stores, const fs::path& root, const fs::path& store) {
  if (auto st = mkdirs(store / "info"); !st) return st;
  // The empty template keeps hooks and sample files out, and branch and object format are fixed so
  // that git's own defaults do not decide them. Line ending conversion and commit signing are
  // switched off in the store's config.
  const std::vector<std::vector<std::string>> steps = {
      {"init", "--quiet", "--template=", "--initial-branch=main", "--object-format=sha1"},
      {"config", "core.autocrlf", "false"},
      {"config", "commit.gpgsign", "false"}};
  for (const auto& args : steps)
    if (auto out = git(stores, root, args); !out) return Fail(out.error());
  // Ignores every untracked file, so a plain git add picks nothing up from the project by itself.
  auto st = WriteFileAtomic(store / "info" / "exclude", "*\n", 0644);
  if (!st) return st;
  // Must stay the last step: a mark written earlier would make ours accept a store whose creation
  // broke off halfway.
  return markFormat(store);
}

}  // namespace

fs::path StoreOf(const fs::path& root) { return root / ".film" / "history"; }

bool filmDirLinked(const fs::path& root) { return isLink(root / ".film"); }

bool configOK(std::string_view config) {
  // The repaired copy needs a name of its own, because the line views point into it throughout the
  // loop.
  std::string text = RepairUtf8(config);
  // Carried from line to line, as a header governs the settings below it until the next header.
  std::string section;
  for (std::string_view line : lines(text))
    if (!configLineOK(JSTrimView(line), section)) return false;
  return true;
}

// Looks only at the top structure and the config, which is cheap enough to repeat before each git
// run. The walk through the whole store is left to cleanHistory, which ready reaches through ours.
bool ownHistory(const fs::path& store) {
  if (isLink(store)) return false;
  for (auto name : kNoLinks)
    if (isLink(store / name)) return false;
  for (auto p : kMustNotExist)
    if (present(store / std::string(p))) return false;
  auto config = ReadFile(store / "config");
  // A store without a config passes. initStore depends on this, as its first git command runs
  // before init has written one.
  return !config || configOK(*config);
}

Result<bool> cleanHistory(const fs::path& store) {
  struct stat st;
  if (::lstat(store.c_str(), &st) != 0) {
    // A store that does not exist yet holds nothing foreign.
    if (errno == ENOENT) return true;
    return Fail(Sprintf("stat %s: %s", store.string(), std::strerror(errno)));
  }
  // Since lstat does not follow links, a store that is a link to a folder fails here.
  if (!S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  fs::recursive_directory_iterator it(store, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) return Fail(Sprintf("walk %s: %s", store.string(), ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) {
        ec.clear();
        continue;
      }
      return Fail(Sprintf("walk %s: %s", store.string(), ec.message()));
    }
    std::error_code sec;
    // symlink_status reports a link as a link; status would report the kind of its target and let
    // it pass.
    auto type = it->symlink_status(sec).type();
    if (sec) continue;  // gone meanwhile
    // Every kind but files and folders (links, pipes, sockets, devices) is foreign here.
    if (type != fs::file_type::regular && type != fs::file_type::directory) return false;
  }
  return true;
}

bool emptyDir(const fs::path& path) {
  DIR* d = ::opendir(path.c_str());
  // A missing folder counts as empty; a failure for another reason does not, so an unreadable
  // folder is not taken for a free place.
  if (!d) return errno == ENOENT;
  bool empty = true;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    empty = false;
    break;
  }
  ::closedir(d);
  return empty;
}

// Errors mean the store could not be examined; false means it was examined and is foreign, which
// makes ready move it aside.
Result<bool> ours(const fs::path& store) {
  auto clean = cleanHistory(store);
  if (!clean) return Fail(clean.error());
  if (!*clean || !ownHistory(store)) return false;
  if (marked(store)) return true;
  // Without a mark only an empty folder is accepted. A leftover that holds just an info folder is
  // refused, even though its structure breaks no rule.
  return emptyDir(store);
}

Status markFormat(const fs::path& store) {
  return WriteFileAtomic(store / "frindlewick.json", kMarker, 0644);
}

bool marked(const fs::path& store) {
  struct stat st;
  return ::lstat((store / "frindlewick.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Nothing happens without a config or a recorded work tree. The paths are compared as text, so
// another spelling of the same folder also causes a rewrite.
Status followMove(const std::string& program, const fs::path& root, const fs::path& store) {
  auto config = ReadFile(store / "config");
  if (!config) return {};
  auto recorded = recordedWorktree(*config);
  if (!recorded || *recorded == root.string()) return {};
  // Calls gitRun and not git, because git calls followMove first and the two would recurse.
  auto out = gitRun(program, root, store, {"config", "core.worktree", root.string()}, nullptr, {});
  if (!out) return Fail(out.error());
  return {};
}

Status checkHistory(const fs::path& store) {
  if (isLink(store.parent_path())) return Fail(foreignError());
  if (!ownHistory(store)) return Fail(notOursError());
  return {};
}

EnvList processEnv() {
  EnvList out;
  // The list ends with a null entry, and the pointer itself can be null when the environment was
  // cleared.
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

EnvList gitEnv(const fs::path& root, const fs::path& store, const EnvList& extra, const EnvList& base) {
  EnvList out;
  for (const auto& kv : base) {
    std::string name = kv.substr(0, kv.find('='));
    std::string upper = name;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // The prefix is tested on the upper-case name but the two dates on the name as written, so
    // "git_dir" and "git_author_date" are dropped. "GITHUB" lacks the underscore and stays.
    bool keep = !upper.starts_with("GIT_") || name == "GIT_AUTHOR_DATE" || name == "GIT_COMMITTER_DATE";
    if (keep) out.push_back(kv);
  }
  std::string email(kGitEmail), who(kGitName);
  for (std::string e : {"GIT_DIR=" + store.string(), "GIT_WORK_TREE=" + root.string(),
                        "GIT_AUTHOR_NAME=" + who, "GIT_AUTHOR_EMAIL=" + email, "GIT_COMMITTER_NAME=" + who,
                        "GIT_COMMITTER_EMAIL=" + email, std::string("GIT_CONFIG_NOSYSTEM=1"),
                        // /dev/null, never a file in the project: a project could plant one there.
                        std::string("GIT_CONFIG_GLOBAL=/dev/null"), std::string("GIT_TERMINAL_PROMPT=0")})
    out.push_back(std::move(e));
  // The caller's entries come last and are not filtered, so they may name GIT_* variables such as
  // GIT_INDEX_FILE.
  for (const auto& e : extra) out.push_back(e);
  return out;
}

ProcessOptions gitCommand(const std::string& program, const fs::path& root, const fs::path& store,
                          const std::vector<std::string>& args, const EnvList& extra) {
  ProcessOptions o;
  o.argv = {program, "--git-dir=" + store.string(), "--work-tree=" + root.string()};
  // Git accepts these options only before the subcommand, so they must precede args.
  o.argv.insert(o.argv.end(), kGitOptions.begin(), kGitOptions.end());
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = root;
  EnvList base = processEnv();
  EnvList want = gitEnv(root, store, extra, base);
  // The child's environment is the engine's with changes: every name the clean list dropped is
  // removed, then the clean list is set.
  std::map<std::string, bool> kept;
  for (const auto& kv : want) kept[kv.substr(0, kv.find('='))] = true;
  for (const auto& kv : base) {
    std::string name = kv.substr(0, kv.find('='));
    // An entry with no value asks for removal. An inherited GIT_CONFIG_PARAMETERS ends up here; an
    // inherited GIT_DIR does not, because the clean list carries its own value for that name.
    if (!kept.count(name)) o.env.emplace_back(name, std::nullopt);
  }
  for (const auto& kv : want) {
    std::size_t eq = kv.find('=');
    o.env.emplace_back(kv.substr(0, eq), eq == std::string::npos ? std::string() : kv.substr(eq + 1));
  }
  // Git gets no input unless the caller switches to a pipe, as gitRun and readBlobs do, so it
  // cannot wait for a terminal.
  o.in = Stdio::Null;
  return o;
}

Result<std::string> gitRun(const std::string& program, const fs::path& root, const fs::path& store,
                           const std::vector<std::string>& args, const std::string* input,
                           const EnvList& env) {
  // Checked on each run and not just in ready, because the store may change between two commands.
  if (auto st = checkHistory(store); !st) return Fail(st.error());
  if (!LookPath(program)) return Fail(noGitError());
  ProcessOptions o = gitCommand(program, root, store, args, env);
  // A null input leaves standard input empty, while a pointer to an empty string still opens a
  // pipe.
  if (input) o.in = Stdio::Pipe;
  auto r = Run(std::move(o), input ? std::string_view(*input) : std::string_view());
  if (!r) return Fail(HistoryError(500, "", JSTrim(r.error().text())));
  if (r->code != 0) {
    // Damage is recognised by git's error text, and only after a failed run. It gets its own error
    // ahead of the general 500.
    if (damagedText(r->err)) return Fail(damagedStore());
    std::string text = JSTrim(r->err);
    if (text.empty()) text = Sprintf("git exited with status %d", r->code);
    return Fail(HistoryError(500, "", std::move(text)));
  }
  return std::move(r->out);
}

Result<std::string> git(const Stores& stores, const fs::path& root, const std::vector<std::string>& args,
                        const std::string* input, const EnvList& env) {
  fs::path store = StoreOf(root);
  // These checks repeat those in gitRun because followMove below reads the store's config before
  // gitRun gets to run them.
  if (filmDirLinked(root)) return Fail(foreignError());
  if (!ownHistory(store)) return Fail(notOursError());
  // Before init there is no HEAD and no recorded work tree, so the first command of initStore
  // skips this.
  if (present(store / "HEAD"))
    if (auto st = followMove(stores.Git(), root, store); !st) return Fail(st.error());
  return gitRun(stores.Git(), root, store, args, input, env);
}

std::string Repo::program() const { return stores ? stores->Git() : std::string("git"); }

// Does not look for a moved project, unlike the free function git; ready has done that before it
// hands out the Repo.
Result<std::string> Repo::git(const std::vector<std::string>& args, const std::string* input,
                              const EnvList& env) const {
  return gitRun(program(), Root, GitDir, args, input, env);
}

Result<Repo> ready(Stores& stores, const fs::path& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0)
    return Fail(HistoryError(404, "none", "the project's folder is not there"));
  if (filmDirLinked(root)) return Fail(foreignError());
  fs::path store = StoreOf(root);
  // True for a link with a missing target as well, which is then judged foreign and moved out of
  // the way.
  if (present(store)) {
    auto mine = ours(store);
    if (!mine) return Fail(mine.error());
    if (!*mine)
      if (auto moved = moveAside(store); !moved) return Fail(moved.error());
  }
  // Tested again because the store may just have been moved aside. An empty store, or a marked one
  // without HEAD, also goes to initStore.
  if (present(store / "HEAD")) {
    // Git does not recognise a directory as a repository without objects and refs, so they must be
    // back before followMove runs git.
    for (const char* sub : {"objects", "refs/heads", "refs/tags"})
      if (auto made = mkdirs(store / sub); !made) return Fail(made.error());
    if (auto moved = followMove(stores.Git(), root, store); !moved) return Fail(moved.error());
  } else if (auto made = initStore(stores, root, store); !made) {
    return Fail(made.error());
  }
  return openRepo(stores, root, store);
}

std::string headOf(const Stores& stores, const fs::path& root) {
  // In a store with no commit the name does not resolve and git exits with a failure, which
  // becomes the empty string like any other error.
  auto out = git(stores, root, {"rev-parse", "--verify", "--quiet", "HEAD"});
  return out ? JSTrim(*out) : std::string();
}

std::string algoOf(const fs::path& gitDir) {
  auto config = ReadFile(gitDir / "config");
  if (!config) return "sha1";
  // Git ignores case in key names, so the search runs on a lowered copy.
  std::string low = AsciiLower(*config);
  for (std::size_t at = low.find("objectformat"); at != std::string::npos;
       at = low.find("objectformat", at + 1)) {
    // Skips the 12 characters of "objectformat". A match not followed by an equals sign is passed
    // over and the search goes on.
    std::string_view rest = JSTrimView(std::string_view(low).substr(at + 12));
    // JSTrimView trims both ends; only the start matters to the tests below.
    if (!rest.starts_with('=')) continue;
    rest = JSTrimView(rest.substr(1));
    if (rest.starts_with("sha256")) return "sha256";
  }
  return "sha1";
}

Repo openRepo(Stores& stores, const fs::path& root, const fs::path& gitDir) {
  std::string algo = algoOf(gitDir);
  // Takes the hash table from stores, so Repos of the same root and format work on one table.
  return Repo{root, gitDir, algo, stores.HashesOf(root, algo), &stores};
}

Repo openRepoFresh(Stores& stores, const fs::path& root, const fs::path& gitDir) {
  std::string algo = algoOf(gitDir);
  // Loads a separate table, so changes made through this Repo do not touch the one that stores
  // shares out.
  return Repo{root, gitDir, algo, loadHashes(root, algo), &stores};
}

namespace {

// Parses cat-file --batch output: "<id> <type> <size>\n<content>\n" per object; other headers
// (missing or ambiguous names) are passed over.
std::map<std::string, std::string> parseBatch(std::string_view out) {
  std::map<std::string, std::string> blobs;
  while (true) {
    std::size_t nl = out.find('\n');
    if (nl == std::string_view::npos) break;
    std::string_view header = out.substr(0, nl);
    out.remove_prefix(nl + 1);
    std::vector<std::string_view> f;
    // The bound includes the header's size so that a trailing space yields an empty last field,
    // which the test below refuses.
    for (std::size_t i = 0; i <= header.size();) {
      std::size_t sp = header.find(' ', i);
      if (sp == std::string_view::npos) sp = header.size();
      f.push_back(header.substr(i, sp - i));
      i = sp + 1;
    }
    // An unknown name is answered with "<name> missing", two fields and no content, so the next
    // line is again a header.
    if (f.size() < 3 || f[1] == "missing" || f[2].empty()) continue;
    bool digits = true;
    for (char c : f[2]) digits = digits && asciiDigit(c);
    if (!digits) continue;
    std::size_t size = std::stoull(std::string(f[2]));
    // Content is cut by its stated size and not at a line feed, so line feeds and zero bytes
    // inside an object are not mistaken for the next header.
    std::string_view content = out.substr(0, std::min(size, out.size()));
    blobs[std::string(f[0])] = std::string(content);
    out.remove_prefix(content.size());
    // Drops the line feed git adds after the content. Left in place it would be read as an empty
    // header.
    if (!out.empty() && out[0] == '\n') out.remove_prefix(1);
  }
  return blobs;
}

}  // namespace

Result<std::map<std::string, std::string>> readBlobs(const Repo& repo, const std::vector<std::string>& ids) {
  std::vector<std::string> unique;
  std::map<std::string, bool> seen;
  for (const auto& id : ids)
    if (!seen[id]) {
      seen[id] = true;
      unique.push_back(id);
    }
  // Comes before the checks, so an empty request succeeds even without git or with a refused
  // store.
  if (unique.empty()) return std::map<std::string, std::string>{};
  if (auto st = checkHistory(repo.GitDir); !st) return Fail(st.error());
  if (!LookPath(repo.program())) return Fail(noGitError());
  std::string input;
  for (const auto& id : unique) input += id + "\n";
  ProcessOptions o = gitCommand(repo.program(), repo.Root, repo.GitDir, {"cat-file", "--batch"}, {});
  o.in = Stdio::Pipe;
  // Names that are not found are reported on standard output, which parseBatch handles, so the
  // error stream is not needed.
  o.err = Stdio::Null;
  auto r = Run(std::move(o), input);
  if (!r) return Fail(r.error());
  return parseBatch(r->out);
}

// The members are set in the order the class declares them, so key_ is ready when enter uses it.
// The constructor blocks until the project's lock is free.
QueueHold::QueueHold(Stores& stores, const fs::path& root)
    : stores_(stores), key_(RootKey(root)), q_(stores.enter(key_)) {
  q_->mu.lock();
}

QueueHold::~QueueHold() {
  // Unlocks before leave, while q_ still keeps the queue alive.
  q_->mu.unlock();
  stores_.leave(key_, q_);
}

Progress throttled(Progress p, std::function<std::int64_t()> clock) {
  // Keeps an empty callback empty, so callers can still test whether progress is wanted.
  if (!p) return nullptr;
  if (!clock) {
    // The steady clock does not jump when the system time is set, which would otherwise hold
    // reports back or let too many through.
    clock = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
  struct State {
    std::mutex mu;  // guards last and any
    std::int64_t last = 0;
    bool any = false;
  };
  // Shared because std::function copies its target: all copies of the returned callback then count
  // against one limit, and a mutex could not be copied anyway.
  auto state = std::make_shared<State>();
  return [p = std::move(p), clock = std::move(clock), state](std::string_view phase, std::int64_t done,
                                                             std::int64_t total) {
    {
      std::lock_guard lock(state->mu);
      std::int64_t now = clock();
      // After a report passed at 1000, one at 1050 with 3 of 10 done is dropped, and one at 1100
      // passes. A dropped report leaves last alone, so steady reporting cannot postpone the next
      // one for ever.
      if (state->any && done < total && now - state->last < 100) return;
      state->any = true;
      state->last = now;
    }
    // Called without the lock, so a slow callback does not block other reporting threads. With
    // several of them it may run concurrently.
    p(phase, done, total);
  };
}

}  // namespace fw::history
