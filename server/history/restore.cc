/*
 * Switches a project folder between its stored versions, brings back a missing film, copies a
 * version elsewhere, and marks versions deleted or recovered. The public functions run their work
 * through queued and start with ready, followed by resolveCommit where a single version is named.
 * A switch compares the folder with HEAD, refuses or trashes uncommitted work, writes the target's
 * files, trashes what the target lacks and moves HEAD last; when a step fails, rollBack tries to
 * restore the old HEAD's content. Deleting and recovering only edit the list kept with the store
 * and touch no commit.
 */
#include "history/restore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "base/utf16.h"
#include "history/deleted.h"
#include "history/internal.h"
#include "history/status.h"
#include "history/status_internal.h"
#include "history/store_internal.h"
#include "history/tables.h"
#include "history/tables_internal.h"
#include "history/trees.h"
#include "history/trees_internal.h"
#include "pagerefs/closure.h"
#include "trash/trash.h"

namespace fw::history {
namespace fs = std::filesystem;

namespace {

// Files under .film that a version may hold. putBack trashes those the target lacks even when they
// are not listed as changes, and CopyVersion prepares a .film folder only for a version that holds
// at least one of them.
constexpr const char* kStateFiles[] = {".film/settings.json", ".film/markers.json", ".film/subtitles.json"};

// What the failed move of a file to the trash left: the folder partly switched, or, once a failed
// switch was rolled back, the folder as it was.
constexpr std::string_view kPartly = ", so the folder is only partly switched: discard changes and try again";
constexpr std::string_view kUndone =
    ", so the switch was undone and the folder holds the current version again: try again";

// Moves one project file to the trash and counts a missing one as done, so callers may name files
// that an earlier step already moved. A failure that trash::AsRefused recognizes is passed on
// unchanged; other failures become a 500 "partial" that names the path.
Status trashIfThere(const fs::path& root, const std::string& path, const trash::Places& trash) {
  auto at = landing(root, path);
  struct stat st;
  // lstat looks at a link itself, so a link whose target is gone still counts as there and is
  // moved.
  if (!at || ::lstat(at->c_str(), &st) != 0) return {};
  auto moved = trash::Move(*at, trash);
  if (moved || trash::AsRefused(moved.error())) return moved;
  return Fail(HistoryError(
      500, "partial",
      "could not move " + path + " to the trash (" + moved.error().text() + ")" + std::string(kPartly)));
}

// A switch's failure once the folder was put back: a failed move to the trash says so.
Error undone(const Error& e) {
  std::string text = e.text();
  // kPartly serves as a marker as well as a message: the error is recognized by this exact ending,
  // so trashIfThere has to add the same constant last. The part before it, "could not move a.txt
  // to the trash (...)", is kept and kUndone takes the place of the ending.
  if (!e.Is(ErrHistory) || e.Code() != "partial" || !text.ends_with(kPartly)) return e;
  text.resize(text.size() - kPartly.size());
  return HistoryError(500, "partial", text + std::string(kUndone));
}

// Writes the target's files, then trashes what was added and the state files the target lacks.
Result<std::vector<std::string>> putBack(const Repo& repo, const Tree& target,
                                         const std::vector<Change>& changes, const Progress& progress,
                                         const trash::Places& trash) {
  // Writing comes before trashing, so when it fails this function has not yet moved a file away.
  // The null selection means the whole tree; RestoreFilm passes a list of one path instead.
  auto written = writeFiles(repo, target, nullptr, progress);
  if (!written) return Fail(written.error());
  // An added file that the target also holds has just been written with the target's content, so
  // trashing it would take away part of the version.
  for (const Change& c : changes)
    if (c.Kind == "added" && !target.count(c.Path))
      if (auto st = trashIfThere(repo.Root, c.Path, trash); !st) return Fail(st.error());
  for (const char* state : kStateFiles)
    if (!target.count(state))
      if (auto st = trashIfThere(repo.Root, state, trash); !st) return Fail(st.error());
  return std::move(written->missing);
}

// The version's files that the current version had and the target lacks go to the trash.
Status trashObsolete(const Repo& repo, const Tree& current, const Tree& target, const trash::Places& trash) {
  // These files were committed, so putBack does not find them among the added ones. With a and b
  // in the current version and b and c in the target, a goes to the trash here.
  for (const auto& [path, e] : current)  // byte order
    if (!target.count(path))
      if (auto st = trashIfThere(repo.Root, path, trash); !st) return st;
  return {};
}

// HEAD follows a branch that points at the version (main first), else names the version itself.
Status attachHead(const Repo& repo, const std::string& full) {
  // Lists the branches whose tip is this very version, so HEAD can be attached to one without
  // moving a branch. When main is not among them, the first one listed is taken.
  auto out = repo.git({"for-each-ref", "--points-at=" + full, "--format=%(refname)", "refs/heads"});
  if (!out) return Fail(out.error());
  std::string branch;
  for (auto line : JSFields(*out)) {
    if (line == "refs/heads/main") {
      branch = "refs/heads/main";
      break;
    }
    if (branch.empty()) branch = line;
  }
  // Without --no-deref, update-ref would follow HEAD to the branch it names and move that branch
  // to the version. symbolic-ref changes just the name that HEAD holds.
  auto up = branch.empty() ? repo.git({"update-ref", "--no-deref", "HEAD", full})
                           : repo.git({"symbolic-ref", "HEAD", branch});
  if (!up) return Fail(up.error());
  return {};
}

// The switch proper; the caller rolls back when it fails.
Result<Restored> switchTo(const Repo& repo, const std::string& full, const std::string& head,
                          const std::vector<Change>& changes, bool discard, const Progress& progress,
                          const trash::Places& trash) {
  // Uncommitted work is kept in the trash before the target's content replaces it.
  if (discard)
    for (const Change& c : changes)
      if (c.Kind != "deleted")
        if (auto st = trashIfThere(repo.Root, c.Path, trash); !st) return Fail(st.error());
  auto target = readVersion(repo, full);
  if (!target) return Fail(target.error());
  // The change list dates from before the discard above. Added files that were trashed there are
  // either missing now, which trashIfThere accepts, or written again from the target, which
  // putBack leaves in place.
  auto missing = putBack(repo, *target, changes, progress, trash);
  if (!missing) return Fail(missing.error());
  // An empty head means nothing is committed yet, so there is no current version whose files could
  // be left over.
  if (!head.empty()) {
    auto current = readVersion(repo, head);
    if (!current) return Fail(current.error());
    if (auto st = trashObsolete(repo, *current, *target, trash); !st) return Fail(st.error());
  }
  // HEAD moves last: if an earlier step fails it still names the old version, and rollBack has the
  // right content to go back to.
  if (auto st = attachHead(repo, full); !st) return Fail(st.error());
  return Restored{full, std::move(*missing)};
}

// Puts a folder that a failed switch left half done back to the current version; whether it is
// back (not without a current version).
bool rollBack(const Repo& repo, const std::string& head, const trash::Places& trash) {
  if (head.empty()) return false;
  // The changes are taken afresh because the failed switch altered the folder. A file it wrote
  // from the target that head does not have now counts as added, so putBack moves it to the trash.
  auto now = changesNow(repo, head);
  auto tree = readVersion(repo, head);
  return now && tree && putBack(repo, *tree, now->changes, nullptr, trash);
}

// Full commit ids, once each and in the order git printed them, with an entry in parents for each
// id; the entry is empty for a commit without parents.
struct Selection {
  std::vector<std::string> ids;
  std::map<std::string, std::vector<std::string>> parents;
};

std::vector<std::string> splitSpaces(std::string_view s) {
  std::vector<std::string> out;
  for (auto f : JSFields(s)) out.emplace_back(f);
  return out;
}

// Turns 1 to 1000 full or abbreviated ids into full ids and their parents with one git call. It
// succeeds only when all of them are found, so DeleteVersions and RecoverVersions never act on
// part of a request.
Result<Selection> selectedCommits(const Repo& repo, const std::vector<std::string>& given) {
  auto badSelection = [] { return Fail(HistoryError(400, "selection", "select 1 to 1000 versions")); };
  if (given.empty() || given.size() > 1000) return badSelection();
  std::vector<std::string> ids;
  for (const auto& id : given) {
    if (!callerCommitId(id)) return badSelection();
    // Drops repeats of the same spelling only; an abbreviation and its full id both stay in the
    // list and meet again as one commit below.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  std::string in;
  for (const auto& id : ids) in += id + "\n";
  // The ids go in through standard input, so a thousand of them do not lengthen the command line.
  // With --no-walk git prints the named commits without their ancestors, and unsorted keeps the
  // order given.
  auto out = repo.git({"log", "--no-walk=unsorted", "--format=%H%x1f%P", "--stdin", "--"}, &in);
  if (!out) {
    if (isDamaged(out.error())) return Fail(out.error());
    // git's failure was not recognized as damage, so each id is looked up on its own. If one of
    // these lookups reports a damaged store, that error is returned instead of a misleading 404.
    for (const auto& id : ids)
      if (auto e = unknownVersion(*repo.stores, repo.Root, id); isDamaged(e)) return Fail(e);
    return Fail(HistoryError(404, "none", "no such version"));
  }
  Selection sel;
  std::string_view text = JSTrimView(*out);
  std::size_t from = 0;
  while (from <= text.size() && !text.empty()) {
    std::size_t nl = text.find('\n', from);
    std::string_view line =
        text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    if (!line.empty()) {
      // The separator splits the id from its parents, which have spaces between them: a merge
      // gives two or more, while the line of a first commit ends at the separator and gives none.
      std::size_t us = line.find('\x1f');
      std::string full(line.substr(0, us));
      // A commit named both by its full id and by an abbreviation may be printed twice; the second
      // line is skipped.
      if (!sel.parents.count(full)) {
        sel.ids.push_back(full);
        sel.parents[full] =
            us == std::string_view::npos ? std::vector<std::string>{} : splitSpaces(line.substr(us + 1));
      }
    }
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  for (const auto& id : ids)
    if (std::none_of(sel.ids.begin(), sel.ids.end(), [&](const std::string& f) { return f.starts_with(id); }))
      return Fail(HistoryError(404, "none", "no such version"));
  return sel;
}

// Milliseconds since the epoch are far below 2^53, so the double holds them exactly.
double nowMs() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
}

// ready and resolveCommit, the first steps of most operations.
Result<std::pair<Repo, std::string>> readyAt(Stores& stores, const fs::path& root, std::string_view commit) {
  auto repo = ready(stores, root);
  if (!repo) return Fail(repo.error());
  auto full = resolveCommit(stores, root, commit);
  if (!full) return Fail(full.error());
  return std::make_pair(std::move(*repo), std::move(*full));
}

}  // namespace

// Runs just the shared first steps: success means that the store is ready and the id resolves to a
// version, not that its files were read.
Status CheckVersion(Stores& stores, const fs::path& root, std::string_view commit) {
  return queued(stores, root, [&]() -> Status {
    auto at = readyAt(stores, root, commit);
    if (!at) return Fail(at.error());
    return {};
  });
}

Result<Restored> CheckoutVersion(Stores& stores, const fs::path& root, std::string_view commit, bool discard,
                                 const Progress& progress, const trash::Places& trash) {
  return queued(stores, root, [&]() -> Result<Restored> {
    auto at = readyAt(stores, root, commit);
    if (!at) return Fail(at.error());
    const auto& [repo, full] = *at;
    std::string head = headOf(stores, root);
    auto now = changesNow(repo, head);
    if (!now) return Fail(now.error());
    // Refused before the first write, so a caller that gets this 409 finds the folder as it was
    // and may ask again with discard set.
    if (!now->changes.empty() && !discard)
      return Fail(HistoryError(409, "dirty", "there are changes: commit or discard them first"));
    auto done = switchTo(repo, full, head, now->changes, discard, throttled(progress), trash);
    // The caller gets the switch's own error either way. After a rollback undone adjusts its
    // wording; when the rollback fails too, or there was no version to go back to, it is returned
    // as it came, with the kPartly ending if it had one.
    if (!done && rollBack(repo, head, trash)) return Fail(undone(done.error()));
    return done;
  });
}

Result<Restored> DiscardChanges(Stores& stores, const fs::path& root, const Progress& progress,
                                const trash::Places& trash) {
  return queued(stores, root, [&]() -> Result<Restored> {
    auto repo = ready(stores, root);
    if (!repo) return Fail(repo.error());
    std::string head = headOf(stores, root);
    if (head.empty())
      return Fail(
          HistoryError(409, "nothing", "nothing is committed yet, so there is nothing to go back to"));
    auto now = changesNow(*repo, head);
    if (!now) return Fail(now.error());
    auto tree = readVersion(*repo, head);
    if (!tree) return Fail(tree.error());
    // The target is HEAD itself, so files added since go to the trash and the version's own files
    // are written again. HEAD does not move, which is why Restored carries an empty id.
    auto missing = putBack(*repo, *tree, now->changes, throttled(progress), trash);
    if (!missing) return Fail(missing.error());
    return Restored{"", std::move(*missing)};
  });
}

Result<std::string> RestoreFilm(Stores& stores, const fs::path& root, std::string_view commit,
                                const Progress& progress) {
  return queued(stores, root, [&]() -> Result<std::string> {
    auto at = readyAt(stores, root, commit);
    if (!at) return Fail(at.error());
    const auto& [repo, full] = *at;
    // Only a missing film is brought back, so a film that is in the folder is not overwritten from
    // here. HEAD and the version's other files are left alone.
    if (!filmIsMissing(root))
      return Fail(HistoryError(409, "dirty", "film.html is there: restore the whole version instead"));
    auto tree = readVersion(repo, full);
    if (!tree) return Fail(tree.error());
    if (!tree->count("film.html")) return Fail(HistoryError(409, "no-film", "that version has no film.html"));
    std::vector<std::string> only{"film.html"};
    auto written = writeFiles(repo, *tree, &only, throttled(progress));
    if (!written) return Fail(written.error());
    return full;
  });
}

Result<std::vector<std::string>> CopyVersion(Stores& stores, const fs::path& root, std::string_view commit,
                                             const fs::path& dest, const Progress& progress) {
  return queued(stores, root, [&]() -> Result<std::vector<std::string>> {
    auto at = readyAt(stores, root, commit);
    if (!at) return Fail(at.error());
    const auto& [repo, full] = *at;
    auto tree = readVersion(repo, full);
    if (!tree) return Fail(tree.error());
    if (std::any_of(std::begin(kStateFiles), std::end(kStateFiles),
                    [&](const char* s) { return tree->count(s); })) {
      std::error_code ec;
      // The error is not looked at here: if dest could not be made, the mkdir of .film below fails
      // as well and reports it.
      fs::create_directories(dest, ec);
      struct stat st;
      if (::lstat((dest / ".film").c_str(), &st) != 0 && ::mkdir((dest / ".film").c_str(), 0755) != 0)
        return Fail("mkdir " + (dest / ".film").string() + ": " + std::strerror(errno));
    }
    // The project's store is opened again with dest as its folder, so the content comes from the
    // same git data while the files land in dest and not in the project.
    Repo into = openRepoFresh(stores, dest, repo.GitDir);
    auto written = writeFiles(into, *tree, nullptr, throttled(progress));
    if (!written) return Fail(written.error());
    return std::move(written->missing);
  });
}

Result<std::vector<std::string>> DeleteVersions(Stores& stores, const fs::path& root,
                                                const std::vector<std::string>& commits) {
  return queued(stores, root, [&]() -> Result<std::vector<std::string>> {
    auto repo = ready(stores, root);
    if (!repo) return Fail(repo.error());
    auto sel = selectedCommits(*repo, commits);
    if (!sel) return Fail(sel.error());
    std::string head = headOf(stores, root);
    // One current version among the selected ones refuses the whole request, before the list is
    // read or written.
    if (std::find(sel->ids.begin(), sel->ids.end(), head) != sel->ids.end())
      return Fail(HistoryError(409, "current", "the version currently in use cannot be deleted"));
    auto del = readDeletedVersions(repo->GitDir);
    if (!del) return Fail(del.error());
    // One time is used for the whole selection. Versions already in the list keep their earlier
    // time and parents, so deleting them again changes nothing for them, though their ids are
    // still returned.
    double at = nowMs();
    for (const auto& id : sel->ids)
      if (!del->has(id)) del->put(id, {at, sel->parents[id]});
    if (auto st = writeDeletedVersions(repo->GitDir, *del); !st) return Fail(st.error());
    return sel->ids;
  });
}

Result<std::vector<std::string>> RecoverVersions(Stores& stores, const fs::path& root,
                                                 const std::vector<std::string>& commits) {
  return queued(stores, root, [&]() -> Result<std::vector<std::string>> {
    auto repo = ready(stores, root);
    if (!repo) return Fail(repo.error());
    // Deleted versions are looked up in git like others, which works because deleting left their
    // commits alone. An id that git does not find fails the request before the list is changed.
    auto sel = selectedCommits(*repo, commits);
    if (!sel) return Fail(sel.error());
    auto del = readDeletedVersions(repo->GitDir);
    if (!del) return Fail(del.error());
    for (const auto& id : sel->ids) del->remove(id);
    if (auto st = writeDeletedVersions(repo->GitDir, *del); !st) return Fail(st.error());
    return sel->ids;
  });
}

}  // namespace fw::history
