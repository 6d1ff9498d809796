/*
 * Answers questions about a project's versions by running git on its store and parsing the output.
 * StatusOf, LogOf and VersionFilesChanged each run their work inside queued, and the helpers below
 * them count on that and take no lock themselves. A status compares the files on disk with the
 * tree of the current version; a log goes from git's records through the list of deleted versions
 * to a page. That list only hides versions here: the commits keep their real parents in git. The
 * last functions turn the results into JSON values.
 */
#include "history/status.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "base/utf16.h"
#include "history/deleted.h"
#include "history/internal.h"
#include "history/status_internal.h"
#include "history/store_internal.h"
#include "history/tables.h"
#include "history/tables_internal.h"
#include "history/trees.h"
#include "history/trees_internal.h"
#include "pagerefs/closure.h"
#include "pagerefs/refs.h"

namespace fw::history {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

// Limits the files listed in a status, not the count: 600 changes report 600 and list 500.
constexpr std::size_t kStatusFiles = 500;
// Applies only to files the film does not use; those it uses go in whatever their size.
constexpr std::int64_t kMaxLoose = 52428800;  // 50 MiB
// Control characters part the fields (0x1f) and records (0x1e), so line breaks inside a message
// body do not upset the parsing.
constexpr std::string_view kLogFormat = "--format=%H%x1f%P%x1f%ct%x1f%s%x1f%b%x1e";

// The loop also runs when from equals the size, so text ending in a separator yields a last empty
// piece and empty text yields one empty piece, unless dropEmpty is set. "a b " at spaces gives
// "a", "b" and "".
std::vector<std::string> splitOn(std::string_view s, char sep, bool dropEmpty) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= s.size()) {
    std::size_t at = s.find(sep, from);
    if (at == std::string_view::npos) at = s.size();
    std::string_view piece = s.substr(from, at - from);
    if (!dropEmpty || !piece.empty()) out.emplace_back(piece);
    from = at + 1;
  }
  return out;
}

// The message's lines at LF, CR, U+2028 and U+2029, empty ones dropped.
std::vector<std::string_view> jsLines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Ends the current line at end and starts the next one len bytes later; two breaks in a row, as
  // in CR LF, leave an empty line that is not kept.
  auto cut = [&](std::size_t end, std::size_t len) {
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + len;
  };
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\n' || s[i] == '\r') {
      cut(i, 1);
      i += 1;
    } else if (s.substr(i, 3) == "\xE2\x80\xA8" || s.substr(i, 3) == "\xE2\x80\xA9") {
      // Both separators take three bytes in UTF-8, so the cut and the step must skip all three.
      cut(i, 3);
      i += 3;
    } else {
      ++i;
    }
  }
  // The last line may have no break after it.
  cut(s.size(), 0);
  return out;
}

// Reads f[0] to f[4] unchecked; logRecords pads each record to at least five fields.
Version versionOf(const std::vector<std::string>& f) {
  Version v;
  v.Commit = f[0];
  v.Parents = splitOn(f[1], ' ', true);
  char* end = nullptr;
  long long secs = std::strtoll(f[2].c_str(), &end, 10);
  // Git gives seconds and the result is in milliseconds: "1700000000" becomes 1700000000000. Empty
  // text or text with trailing characters gives 0.
  v.At = (!f[2].empty() && end && *end == '\0') ? secs * 1000 : 0;
  v.Kind = trailerKind(f[4]);
  // A commit whose body has no known kind counts as named and shows its subject as the name.
  if (!isVersionKind(v.Kind)) v.Kind = "named";
  if (v.Kind == "named") v.Name = f[3];
  return v;
}

// The log records of git's output: commit, parents, time, subject and body.
std::vector<std::vector<std::string>> logRecords(std::string_view out) {
  std::vector<std::vector<std::string>> recs;
  for (std::string rec : splitOn(out, '\x1e', false)) {
    // Git ends each formatted entry with a line feed, which lands at the start of the next record
    // and would otherwise become part of the commit id.
    if (!rec.empty() && rec[0] == '\n') rec.erase(0, 1);
    auto f = splitOn(rec, '\x1f', false);
    f.resize(std::max<std::size_t>(f.size(), 5));
    // The text after the last record separator is just that line feed, so it ends up as a record
    // with an empty id and is dropped here.
    if (f[0].empty()) continue;
    recs.push_back(std::move(f));
  }
  return recs;
}

// The parents with deleted versions skipped: a deleted parent stands for its recorded parents.
std::vector<std::string> liveParents(const std::vector<std::string>& parents, const DeletedVersions& del) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const std::string& start : parents) {
    // seen is new for each starting parent and stops a loop among the recorded parents; taken
    // spans them all, so two parents that lead to the same live version list it once. With b
    // deleted and its recorded parent a, a child of b shows a.
    std::set<std::string> seen;
    std::vector<std::string> stack{start};
    while (!stack.empty()) {
      std::string id = std::move(stack.back());
      stack.pop_back();
      if (id.empty() || !seen.insert(id).second) continue;
      if (auto d = del.m.find(id); d != del.m.end()) {
        // Pushed in reverse so that the first recorded parent is popped first and the order of
        // parents is kept.
        for (auto p = d->second.parents.rbegin(); p != d->second.parents.rend(); ++p) stack.push_back(*p);
        continue;
      }
      if (taken.insert(id).second) out.push_back(id);
    }
  }
  return out;
}

// Deleted versions are asked for by id, without walking to their ancestors. The ordinary log walks
// from HEAD, the branches and the kept refs, so a former tip that main no longer reaches stays
// listed.
Result<std::string> runLog(const Repo& repo, bool deleted, int page, const DeletedVersions& del) {
  if (deleted) {
    std::string in;
    for (const auto& id : del.ids) in += id + "\n";
    return repo.git({"log", "--no-walk=sorted", std::string(kLogFormat), "--stdin", "--"}, &in);
  }
  // Each deleted id may use up one entry that is later filtered out, and one more entry shows
  // whether another page exists. A page of 50 with 3 deleted versions asks for 54.
  return repo.git({"log", "--date-order", "--max-count=" + std::to_string(page + del.ids.size() + 1),
                   std::string(kLogFormat), "HEAD", "--branches", "--glob=refs/frindlewick/kept/*", "--"});
}

// Whether the log may look at the store at all: it never prepares or moves one.
Result<bool> loggable(const fs::path& root) {
  // A store without a HEAD counts as no store, and so does one behind a linked film folder; both
  // give an empty log, not an error.
  struct stat st;
  if (filmDirLinked(root) || ::lstat((StoreOf(root) / "HEAD").c_str(), &st) != 0) return false;
  return ours(StoreOf(root));
}

Result<Log> logLocked(Stores& stores, const fs::path& root, int page, bool deleted, bool countDeleted) {
  Log log;
  // Set before the early returns, so a caller who asked for the count gets 0 for a project without
  // versions instead of no value.
  if (countDeleted) log.DeletedCount = 0;
  auto may = loggable(root);
  if (!may) return Fail(may.error());
  if (!*may) return log;
  auto repo = ready(stores, root);
  if (!repo) return Fail(repo.error());
  std::string head = headOf(stores, root);
  if (head.empty()) return log;
  auto del = readDeletedVersions(repo->GitDir);
  if (!del) return Fail(del.error());
  // The current version is shown as live even when it is on the list, as in resolveCommit. Only
  // the copy in memory changes.
  del->remove(head);
  if (countDeleted) log.DeletedCount = static_cast<std::int64_t>(del->ids.size());
  if (deleted && del->ids.empty()) return log;
  auto out = runLog(*repo, deleted, page, *del);
  if (!out) return Fail(out.error());
  for (const auto& f : logRecords(*out)) {
    // Keeps the listed versions when deleted ones are wanted and the others when not.
    if (del->has(f[0]) != deleted) continue;
    Version v = versionOf(f);
    if (!deleted) v.Parents = liveParents(v.Parents, *del);
    log.Versions.push_back(std::move(v));
  }
  // With a page of 2 and three live versions, the third sets More and is then cut off.
  if (log.Versions.size() > static_cast<std::size_t>(page)) {
    log.More = true;
    log.Versions.resize(page);
  }
  return log;
}

// Other letters, such as M for content or T for a changed file type, count as modified.
std::string changeOf(std::string_view status) {
  if (status.starts_with('A')) return "added";
  if (status.starts_with('D')) return "deleted";
  return "modified";
}

}  // namespace

FileSizes VersionFiles(const fs::path& root) {
  FileSizes files = pagerefs::FilmClosure(*pagerefs::FolderView(root));
  if (files.empty()) return files;
  // Files the film uses are already in and skip these filters, so a large video gets in through
  // the film or not at all.
  for (const auto& [path, size] : pagerefs::ProjectFiles(root, true)) {
    if (files.count(path) || isMediaExt(pagerefs::extOf(path)) || size > kMaxLoose || leftOut(path)) continue;
    files.emplace(path, size);
  }
  return files;
}

Result<FolderChanges> changesNow(const Repo& repo, std::string_view commit) {
  FolderChanges out;
  out.now = VersionFiles(repo.Root);
  Tree tree;
  // With no commit the tree stays empty, and each file in the folder comes out as added.
  if (!commit.empty()) {
    auto t = readVersion(repo, commit);
    if (!t) return Fail(t.error());
    tree = std::move(*t);
  }
  std::vector<std::string> paths;
  for (const auto& [p, e] : tree) paths.push_back(p);
  // Adds just the paths the tree lacks, so a path on both sides is looked at once.
  for (const auto& [p, s] : out.now)
    if (!tree.count(p)) paths.push_back(p);
  // UTF-16 order differs from the maps' byte order beyond U+FFFF: U+1F600 starts with the unit
  // D83D and sorts before U+FF5E, though its UTF-8 bytes sort after.
  std::sort(paths.begin(), paths.end(), pagerefs::lessUTF16);
  for (const std::string& p : paths) {
    auto inTree = tree.find(p);
    bool isNow = out.now.count(p) > 0;
    if (inTree == tree.end()) {
      out.changes.push_back({p, "added"});
    } else if (!isNow) {
      out.changes.push_back({p, "deleted"});
    } else {
      // Contents are compared only for paths on both sides. A failed comparison ends the whole
      // call, since a partial list would look like a complete one.
      auto same = sameAs(repo, p, &inTree->second);
      if (!same) return Fail(same.error());
      if (!*same) out.changes.push_back({p, "modified"});
    }
  }
  repo.hashes->save();
  return out;
}

std::string currentBranch(const Stores& stores, const fs::path& root) {
  // With --quiet, git fails silently on a detached HEAD, which becomes the empty name.
  auto out = git(stores, root, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  return out ? JSTrim(*out) : "";
}

bool filmIsMissing(const fs::path& root) {
  struct stat st;
  return ::stat((root / "film.html").c_str(), &st) != 0 || !S_ISREG(st.st_mode);
}

std::string trailerKind(std::string_view message) {
  constexpr std::string_view kTrailer = "Frindlewick-Version: ";
  for (std::string_view line : jsLines(message)) {
    if (!line.starts_with(kTrailer)) continue;
    std::string_view rest = line.substr(kTrailer.size());
    bool ok = !rest.empty();
    // White space anywhere in the value, even at its end, rejects that line but not the search: a
    // later well-formed line can still give the kind.
    for (std::size_t i = 0; ok && i < rest.size();) {
      if (JSSpaceAt(rest, i))
        ok = false;
      else
        ++i;
    }
    if (ok) return std::string(rest);
  }
  return "";
}

fw::Error unknownVersion(const Stores& stores, const fs::path& root, std::string_view name) {
  // A version whose commit is gone from the store while a branch or HEAD still names it exists:
  // the store is damaged, and saying "no such version" would send the person looking for it.
  std::vector<std::string> named;
  if (auto refs = git(stores, root, {"for-each-ref", "--format=%(objectname)"}))
    for (auto f : JSFields(*refs)) named.emplace_back(f);
  // HEAD is added separately because a detached HEAD can name a commit that no ref names.
  named.push_back(headOf(stores, root));
  for (const std::string& id : named)
    if (!id.empty() && id.starts_with(name)) return damagedStore();
  return HistoryError(404, "none", "no such version");
}

Result<std::string> resolveCommit(const Stores& stores, const fs::path& root, std::string_view name) {
  // Checked before git sees the name, so words git would resolve itself, such as HEAD, are
  // refused.
  if (!callerCommitId(name)) return Fail(HistoryError(400, "none", "which version?"));
  auto out = git(stores, root, {"rev-parse", "--verify", "--quiet", std::string(name) + "^{commit}"});
  // Only damage is reported from here; another failure leaves full empty and is sorted out by
  // unknownVersion.
  if (!out && isDamaged(out.error())) return Fail(out.error());
  std::string full = out ? JSTrim(*out) : "";
  if (full.empty()) return Fail(unknownVersion(stores, root, name));
  auto del = readDeletedVersions(StoreOf(root));
  if (!del) return Fail(del.error());
  // The current version can be used even while it is on the deleted list.
  if (del->has(full) && full != headOf(stores, root))
    return Fail(HistoryError(409, "deleted", "this version was deleted; recover it first"));
  return full;
}

Result<HistoryStatus> StatusOf(Stores& stores, const fs::path& root) {
  return queued(stores, root, [&]() -> Result<HistoryStatus> {
    auto repo = ready(stores, root);
    if (!repo) return Fail(repo.error());
    HistoryStatus st;
    std::string head = headOf(stores, root);
    auto now = changesNow(*repo, head);
    if (!now) return Fail(now.error());
    if (!now->changes.empty()) {
      std::vector<std::string> paths;
      for (const auto& c : now->changes) paths.push_back(c.Path);
      Changes ch;
      ch.Count = static_cast<std::int64_t>(now->changes.size());
      ch.summary = summarize(stores, root, head, paths);
      // The cut follows the order of changesNow, so the files listed are the first by path; the
      // summary still gets all the paths.
      ch.Files.assign(now->changes.begin(),
                      now->changes.begin() + std::min(now->changes.size(), kStatusFiles));
      st.changes = std::move(ch);
    }
    if (!head.empty()) {
      st.Head = head;
      if (std::string b = currentBranch(stores, root); !b.empty()) st.Branch = b;
    } else {
      // Before the first version the branch is given as main without asking git. Once there is a
      // version, a detached HEAD leaves the branch unset.
      st.Branch = "main";
    }
    st.FilmMissing = filmIsMissing(root);
    return st;
  });
}

Result<Log> LogOf(Stores& stores, const fs::path& root, int pageSize, bool deleted, bool countDeleted) {
  int page = pageSize <= 0 ? 50 : pageSize;
  return queued(stores, root, [&] { return logLocked(stores, root, page, deleted, countDeleted); });
}

Result<std::vector<Change>> VersionFilesChanged(Stores& stores, const fs::path& root,
                                                std::string_view commit) {
  return queued(stores, root, [&]() -> Result<std::vector<Change>> {
    auto repo = ready(stores, root);
    if (!repo) return Fail(repo.error());
    auto full = resolveCommit(stores, root, commit);
    if (!full) return Fail(full.error());
    // --root lists the files of a version without a parent as added, and -z leaves paths unquoted.
    // --no-renames reports a move as one deletion and one addition, so each entry is exactly a
    // status and a path.
    auto out = repo->git(
        {"diff-tree", "--root", "--no-commit-id", "--name-status", "-r", "-z", "--no-renames", *full});
    if (!out) return Fail(out.error());
    auto pieces = splitOn(*out, '\0', true);
    std::vector<Change> changes;
    // Pieces come in pairs: "M", "film.html" gives one modified file. A last piece without a
    // partner is ignored.
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2)
      changes.push_back({pieces[i + 1], changeOf(pieces[i])});
    return changes;
  });
}

Value ChangesValue(const std::vector<Change>& changes) {
  Value list = Value::NewArray();
  for (const Change& c : changes) {
    Value o = Value::NewObject();
    o.Set("path", Value::NewString(c.Path));
    o.Set("change", Value::NewString(c.Kind));
    list.Append(o);
  }
  return list;
}

// head, branch and changes are present even when null, while filmMissing appears only when true.
// The count can be larger than the number of files listed.
Value StatusValue(const HistoryStatus& s) {
  Value o = Value::NewObject();
  o.Set("head", s.Head ? Value::NewString(*s.Head) : Value::NewNull());
  o.Set("branch", s.Branch ? Value::NewString(*s.Branch) : Value::NewNull());
  if (s.changes) {
    Value c = Value::NewObject();
    c.Set("count", Value::NewNumber(static_cast<double>(s.changes->Count)));
    c.Set("summary", summaryValue(s.changes->summary));
    c.Set("files", ChangesValue(s.changes->Files));
    o.Set("changes", c);
  } else {
    o.Set("changes", Value::NewNull());
  }
  if (s.FilmMissing) o.Set("filmMissing", Value::NewBool(true));
  return o;
}

Value VersionsValue(const std::vector<Version>& versions) {
  Value list = Value::NewArray();
  for (const Version& v : versions) {
    Value o = Value::NewObject();
    o.Set("commit", Value::NewString(v.Commit));
    Value parents = Value::NewArray();
    for (const auto& p : v.Parents) parents.Append(Value::NewString(p));
    o.Set("parents", parents);
    // A double holds whole numbers exactly up to 2^53, far above present times in milliseconds.
    o.Set("at", Value::NewNumber(static_cast<double>(v.At)));
    o.Set("kind", Value::NewString(v.Kind));
    o.Set("name", Value::NewString(v.Name));
    list.Append(o);
  }
  return list;
}

}  // namespace fw::history
