/*
 * Turns a project folder, or a handful of texts, into git commits in the project's store. A save
 * runs in the store's queue: it checks the film, prepares the store, writes the folder as a tree,
 * compares that with the current version's tree and only then commits and moves a branch. Texts
 * kept aside skip the queue once the store exists, because their parentless commits get refs of
 * their own and touch neither HEAD nor a branch. Objects are written before the refs that name
 * them, so a failure in between leaves the existing versions as they were.
 */
#include "history/saving.h"

#include <sys/stat.h>

#include <chrono>
#include <set>

#include "base/format.h"
#include "base/utf16.h"
#include "history/internal.h"
#include "history/status.h"
#include "history/status_internal.h"
#include "history/store.h"
#include "history/store_internal.h"
#include "history/summary.h"
#include "history/tables.h"
#include "history/tables_internal.h"
#include "history/trees.h"
#include "history/trees_internal.h"

namespace fw::history {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeptMerges = 50;

// Both separators count, so "shots\a.html" gives "a.html"; a name ending in a separator gives an
// empty text, which storeEntries skips.
std::string baseName(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// The tree entries of the files' base names, each blob stored; the first of a base name wins.
Result<std::string> storeEntries(const Repo& repo, const std::map<std::string, std::string>& files) {
  // Records in the form `git mktree -z` reads: mode, type, id, a tab, the name and a NUL. They
  // need no sorting by base name, as mktree sorts them itself.
  std::string entries;
  std::set<std::string> seen;
  for (const auto& [name, bytes] : files) {  // std::map: bytewise order
    std::string base = baseName(name);
    // Git trees cannot hold these names, and a NUL would end the record early. The insert comes
    // last, so only usable names are marked as seen.
    if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string::npos ||
        !seen.insert(base).second)
      continue;
    auto id = repo.git({"hash-object", "-w", "--stdin"}, &bytes);
    if (!id) return Fail(id.error());
    // The NUL is built with a length because appending the literal "\0" would add nothing.
    entries += "100644 blob " + JSTrim(*id) + "\t" + base + std::string(1, '\0');
  }
  return entries;
}

// Sorting by name puts the oldest first, since KeepAside pads the time in the ref name to a fixed
// width.
Status keepNewest(const Repo& repo) {
  auto refs = repo.git({"for-each-ref", "--sort=refname", "--format=%(refname)", "refs/frindlewick/merges/"});
  if (!refs) return Fail(refs.error());
  std::vector<std::string> names;
  for (auto line : JSFields(*refs)) names.emplace_back(line);
  // With 52 refs, i = 0 and 1 are deleted. Adding on the left avoids an unsigned wrap-around when
  // there are fewer than 50.
  for (std::size_t i = 0; i + kKeptMerges < names.size(); ++i)
    if (auto del = repo.git({"update-ref", "-d", names[i]}); !del) return Fail(del.error());
  return {};
}

// For questions where a git failure is an ordinary answer, such as a detached HEAD or a main that
// does not exist yet: both read as empty.
std::string gitOut(const Result<std::string>& r) { return r ? JSTrim(*r) : ""; }

// Equal tree ids mean equal contents, which is how commitFolder notices that nothing changed.
Result<std::string> treeOf(const Repo& repo, std::string_view revision) {
  auto out = repo.git({"rev-parse", std::string(revision) + "^{tree}"});
  if (!out) return Fail(out.error());
  return JSTrim(*out);
}

// The folder's version files as a tree, reusing what the base tree already holds.
Result<std::string> keepFolder(const Repo& repo, std::string_view base, const Progress& progress) {
  std::vector<std::string> paths;
  for (const auto& [p, size] : VersionFiles(repo.Root)) paths.push_back(p);
  Tree previous;
  if (!base.empty()) {
    auto t = readVersion(repo, base);
    if (!t) return Fail(t.error());
    previous = std::move(*t);
  }
  auto tree = keepFiles(repo, std::move(paths), base.empty() ? nullptr : &previous, progress);
  if (!tree) return Fail(tree.error());
  return writeTree(repo, *tree);
}

// From a detached HEAD: main moves to the new version, a former tip it does not descend from stays
// reachable under refs/frindlewick/kept/, and HEAD follows main again.
Status moveMainFromDetached(const Repo& repo, const std::string& commit, const std::string& reflog) {
  std::string tip = gitOut(repo.git({"rev-parse", "--verify", "--quiet", "refs/heads/main"}));
  // With versions 1-2-3 and a save made from 1, the old tip 3 is no ancestor of the new commit.
  // Its ref is written before main moves, or git could later prune 2 and 3.
  if (!tip.empty() && !repo.git({"merge-base", "--is-ancestor", tip, commit})) {
    if (auto up = repo.git({"update-ref", "refs/frindlewick/kept/" + tip, tip}); !up) return Fail(up.error());
  }
  if (auto up = repo.git({"update-ref", "-m", reflog, "refs/heads/main", commit}); !up)
    return Fail(up.error());
  // Last, so HEAD follows main only once main names the new version.
  if (auto up = repo.git({"symbolic-ref", "HEAD", "refs/heads/main"}); !up) return Fail(up.error());
  return {};
}

// Keeps the folder and commits it on top of the current version; empty when nothing changed.
Result<std::string> commitFolder(const Repo& repo, std::string_view kind, std::string_view message,
                                 const Progress& progress) {
  std::string head = headOf(*repo.stores, repo.Root);
  auto tree = keepFolder(repo, head, progress);
  if (!tree) return Fail(tree.error());
  if (!head.empty()) {
    auto was = treeOf(repo, head);
    if (!was) return Fail(was.error());
    // The empty id tells SaveVersion that there is no new version; it decides whether that is an
    // error.
    if (*was == *tree) return std::string();
  }
  std::string subject(message.empty() ? kindLabel(kind) : message);
  if (subject.empty()) subject = kind;
  // The kind goes into a trailer after a blank line: "Rough cut", then "Frindlewick-Version:
  // named".
  std::string text = subject + "\n\nFrindlewick-Version: " + std::string(kind) + "\n";
  std::vector<std::string> args{"commit-tree", *tree};
  // The first version has no current one to build on and becomes a commit without a parent.
  if (!head.empty()) args.insert(args.end(), {"-p", head});
  args.insert(args.end(), {"-F", "-"});
  auto made = repo.git(args, &text);
  if (!made) return Fail(made.error());
  std::string commit = JSTrim(*made);
  std::string reflog = std::string(kind) + ": " + std::string(message.empty() ? kind : message);
  std::string branch = gitOut(repo.git({"symbolic-ref", "--quiet", "HEAD"}));
  // An empty branch means HEAD is detached. Otherwise the branch HEAD names moves, even one
  // without commits yet. Passing head as the old value makes git refuse if the ref has moved
  // meanwhile; an empty head demands that the ref does not exist.
  if (branch.empty() && !head.empty()) {
    if (auto st = moveMainFromDetached(repo, commit, reflog); !st) return Fail(st.error());
  } else if (auto up = repo.git(
                 {"update-ref", "-m", reflog, branch.empty() ? "refs/heads/main" : branch, commit, head});
             !up) {
    return Fail(up.error());
  }
  // Housekeeping only: the version is saved whether or not git packs its store now.
  (void)repo.git({"-c", "gc.worktreePruneExpire=never", "gc", "--auto", "--quiet"});
  return commit;
}

// Whether an automatic save has anything worth a version.
Result<bool> worthSaving(const Repo& repo) {
  // Two filters: no changed file at all, then changes for which the summary counts nothing. Either
  // one makes an automatic save end without a commit.
  std::string head = headOf(*repo.stores, repo.Root);
  auto now = changesNow(repo, head);
  if (!now) return Fail(now.error());
  if (now->changes.empty()) return false;
  std::vector<std::string> paths;
  for (const auto& c : now->changes) paths.push_back(c.Path);
  return !summarize(*repo.stores, repo.Root, head, paths).empty();
}

}  // namespace

std::string messageText(std::string_view text) {
  std::string_view t = JSTrimView(text);
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < t.size();) {
    // A run of white space becomes one space, so "a", a line break, a tab and "b" give "a b" and
    // the commit subject stays on one line.
    if (std::size_t n = JSSpaceAt(t, i)) {
      if (!space) out += ' ';
      space = true;
      i += n;
    } else {
      out += t[i++];
      space = false;
    }
  }
  // The limit counts UTF-16 units, not bytes: 200 letters of two bytes each keep all 400 bytes.
  out.resize(Utf16PrefixBytes(out, 200));
  return out;
}

Result<std::string> SaveVersion(Stores& stores, const fs::path& root, std::string_view message,
                                std::string_view kind, const Progress& progress) {
  // Everything from reading HEAD to moving the branch happens in one queued step, so two saves
  // cannot build on the same version and overtake each other.
  return queued(stores, root, [&]() -> Result<std::string> {
    bool automatic = !kind.empty();
    // Checked before the store is prepared, so a folder without a film gets no store from this
    // call.
    if (filmIsMissing(root)) {
      if (automatic) return std::string();
      return Fail(HistoryError(409, "missing-film",
                               "film.html is missing, so there is nothing to save: restore it first"));
    }
    std::string text = messageText(message);
    auto repo = ready(stores, root);
    if (!repo) return Fail(repo.error());
    if (automatic) {
      auto worth = worthSaving(*repo);
      if (!worth) return Fail(worth.error());
      if (!*worth) return std::string();
      // An automatic version carries no message; its subject and reflog come from the kind.
      text.clear();
    }
    // A message of only spaces is empty by now and gives "saved"; "Rough cut" gives "named".
    std::string k(automatic ? kind : (text.empty() ? "saved" : "named"));
    auto commit = commitFolder(*repo, k, text, throttled(progress));
    if (!commit) return Fail(commit.error());
    if (!automatic && commit->empty())
      return Fail(HistoryError(409, "nothing", "nothing changed since the version checked out"));
    return *commit;
  });
}

Result<std::string> KeepAside(Stores& stores, const fs::path& root,
                              const std::map<std::string, std::string>& files, std::string_view message) {
  // Checked first, because every later path goes through .film and would follow the link out of
  // the project.
  if (filmDirLinked(root))
    return Fail(HistoryError(
        409, "foreign", "this project's .film folder is a link, so Studio does not keep versions in it"));
  fs::path store = StoreOf(root);
  struct stat st;
  // A store without HEAD has not been created yet. Only then is the queue entered, so keeping
  // texts aside does not wait for a long save.
  if (::lstat((store / "HEAD").c_str(), &st) != 0) {
    auto made = queued(stores, root, [&] { return ready(stores, root); });
    if (!made) return Fail(made.error());
  }
  auto mine = ours(store);
  if (!mine) return Fail(mine.error());
  if (!*mine)
    return Fail(HistoryError(
        409, "", "this project's version history was not made by Studio, so Studio does not use it"));
  Repo repo = openRepo(stores, root, store);
  auto entries = storeEntries(repo, files);
  if (!entries) return Fail(entries.error());
  auto tree = repo.git({"mktree", "-z"}, &*entries);
  if (!tree) return Fail(tree.error());
  std::string text(message.substr(0, Utf16PrefixBytes(message, 2000)));
  // No parent is given, so the commit stays unconnected to the versions and does not appear in
  // their history.
  auto commit = repo.git({"commit-tree", JSTrim(*tree), "-m", text});
  if (!commit) return Fail(commit.error());
  std::string id = JSTrim(*commit);
  // The ref name below takes the first eight characters of the id, so a shorter answer is refused
  // here.
  if (id.size() <= 7) return Fail(HistoryError(500, "", "git made no commit"));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::string stamp = std::to_string(ms);
  // Padding makes name order equal time order, which keepNewest relies on: 1700000000000 becomes
  // 001700000000000.
  if (stamp.size() < 15) stamp.insert(0, 15 - stamp.size(), '0');
  std::string ref = "refs/frindlewick/merges/" + stamp + "-" + id.substr(0, 8);
  // The empty old value lets git create the ref but not replace one. Without a ref, git's
  // housekeeping could remove the commit.
  if (auto up = repo.git({"update-ref", ref, id, ""}); !up) return Fail(up.error());
  if (auto kept = keepNewest(repo); !kept) return Fail(kept.error());
  return id;
}

}  // namespace fw::history
