/*
 * Fetches a film or skill folder from a hosted repository into a temporary folder inside the
 * library, then renames it to a free name there. A GitHub source goes through the API first, and
 * git takes over when the API road ends with the code use-git; other sources go straight to git.
 * The caller's cancel, the idle timer and the size cap all report to one shared record, which
 * keeps the first failure and cancels the context the work runs under. That record is read again
 * just before the rename, because the rename is what makes a fetch appear under its final name.
 */
#include <fcntl.h>
#include <re2/re2.h>
#include <stdio.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/idle.h"
#include "base/random.h"
#include "base/utf16.h"
#include "fetch/fetch.h"
#include "fetch/git_internal.h"
#include "fetch/internal.h"

namespace fw::fetch {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int roundAway(double x) { return static_cast<int>(std::round(x)); }

// The cap is rounded to whole megabytes but never shown as 0: 102400 bytes is about 0.1 MB, which
// rounds to 0 and is reported as 1 MB.
Error tooBigStopped(std::int64_t maxBytes) {
  int mb = std::max(1, roundAway(static_cast<double>(maxBytes) / 1048576.0));
  return FetchError(Sprintf("It is bigger than %d MB, so it was stopped.", mb), 413, "too-big");
}
Error tooMany(int most) {
  return FetchError(Sprintf("It has more than %d files, so it was not added.", most), 413, "too-many");
}
Error fileTooBig(std::int64_t most) {
  return FetchError(Sprintf("A file in it is bigger than %d MB, so it was not added.", most / 1048576), 413,
                    "too-big");
}
Error allTooBig(std::int64_t most) {
  return FetchError(Sprintf("It is bigger than %d MB, so it was not added.", most / 1048576), 413, "too-big");
}
Error unexpectedGit() { return FetchError("git answered with something unexpected.", 502, "failed"); }
Error badListing() {
  return FetchError(
      "It names a file that cannot be added (outside the folder, or a name this computer cannot keep), so "
      "nothing "
      "was fetched.",
      422, "failed");
}

std::string joinSlash(const std::vector<std::string>& segs) {
  std::string out;
  for (size_t i = 0; i < segs.size(); i++) out += (i ? "/" : "") + segs[i];
  return out;
}

std::string placeOf(const std::vector<std::string>& folder) {
  return folder.empty() ? "that repository" : "\u201c" + joinSlash(folder) + "\u201d";
}
Error missingContent(bool skill, const std::vector<std::string>& folder) {
  if (skill)
    return FetchError("There is no SKILL.md in " + placeOf(folder) + ": it is not a skill.", 422, "no-skill");
  return FetchError("There is no film.html in " + placeOf(folder) + ": it is not a Frindlewick film.", 422,
                    "no-film");
}

// Whether the path lies at or below the root, compared as written.
bool underRoot(const fs::path& root, const fs::path& p) {
  // Whole path elements are compared, not text prefixes: from /a/b, the path /a/bc gives ../bc and
  // is refused, while /a/b/..c gives ..c and passes. Links are not followed here, so a caller that
  // cares where they lead must pass canonical paths.
  fs::path rel = p.lexically_relative(root);
  if (rel.empty()) return false;
  return rel == "." || (!rel.is_absolute() && *rel.begin() != "..");
}

// Walks to any depth without entering linked directories and stops at the first match. An error
// while opening or advancing the walk ends it and counts as not found.
bool holdsSkillFile(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "SKILL.md" && it->is_regular_file(ec)) return true;
  }
  return false;
}

// What a road hands back: the finished folder, still inside the temporary one, and its path in the
// repository, whose last segment becomes the name in the library.
struct Got {
  fs::path from;
  std::vector<std::string> folder;
};

// The shared state of one fetch: the first failure, the progress record and the idle timer.
class Fetch {
 public:
  Fetch(const FetchOptions& o, std::int64_t maxBytes) : opts(o), maxBytes(maxBytes) {
    // The working context hangs off Background rather than the caller's, so a caller's cancel has
    // to pass through record() and leaves its own error behind before the work is stopped.
    std::tie(inner, cancelInner) = Context::WithCancel(Context::Background());
  }
  const FetchOptions& opts;
  const std::int64_t maxBytes;
  Context inner;
  CancelFunc cancelInner;
  std::unique_ptr<IdleTimer> idle;

  // Only the first failure is kept. Cancelling the context makes running steps fail too, and those
  // later errors must not replace the cause.
  void record(Error e) {
    {
      std::lock_guard<std::mutex> l(failMu_);
      if (!failure_) failure_ = std::move(e);
    }
    // The cancel runs after the lock is released, so whatever it sets off can call recorded() or
    // record() without a deadlock.
    cancelInner();
  }
  std::optional<Error> recorded() {
    std::lock_guard<std::mutex> l(failMu_);
    return failure_;
  }
  // Changes the progress record and reports it, under the progress lock.
  void update(const std::function<bool(FetchProgress&)>& change) {
    std::lock_guard<std::mutex> l(progressMu_);
    // The change returns false when nothing is new, which spares the caller a repeated report.
    if (change(progress_)) reportLocked();
  }
  void byteUpdate(std::int64_t n) {
    std::lock_guard<std::mutex> l(progressMu_);
    byteUpdateLocked(n);
  }
  // Adds to the API road's running total.
  void addBytes(std::int64_t n) {
    std::lock_guard<std::mutex> l(progressMu_);
    // The API road delivers sizes of pieces while git and the folder measurements give totals, so
    // the pieces are summed here before they meet the shared check.
    running_ += n;
    byteUpdateLocked(running_);
  }
  std::int64_t bytes() {
    std::lock_guard<std::mutex> l(progressMu_);
    return progress_.Bytes;
  }

 private:
  void reportLocked() {
    if (opts.OnProgress) opts.OnProgress(progress_);
  }
  // Needs progressMu_ held. Takes a total, not a difference, and ignores one that is not larger
  // than the last, so the reported bytes never go down even though git's own lines and the folder
  // measurement disagree.
  void byteUpdateLocked(std::int64_t n) {
    if (n <= progress_.Bytes) return;
    progress_.Bytes = n;
    // The total is unset on the git road and can be 0 for empty files, so both are kept away from
    // the division. With a total of 50 and 25 bytes in, the percentage is 2500 / 50 = 50; it is
    // capped at 100.
    if (progress_.Total && *progress_.Total != 0) {
      progress_.Percent = static_cast<int>(std::min<std::int64_t>(100, n * 100 / *progress_.Total));
    }
    // Only growth gets this far, so a transfer that repeats the same count does not keep the idle
    // timer alive.
    if (idle) idle->Touch();
    reportLocked();
    // This takes failMu_ while progressMu_ is held. Code that holds failMu_ must therefore never
    // reach for progressMu_.
    if (n > maxBytes) record(tooBigStopped(maxBytes));
  }
  std::mutex failMu_;  // guards failure_
  std::optional<Error> failure_;
  std::mutex progressMu_;  // guards progress_ and running_, and serialises every report
  FetchProgress progress_;
  std::int64_t running_ = 0;
};

// Resolves the commit, lists its files and checks the listing before it downloads anything, so a
// missing film or an oversized folder is refused without a transfer.
Result<Got> apiRoad(Fetch& f, const RepoSource& src, const fs::path& tmp) {
  const FetchOptions& o = f.opts;
  GithubClient gh{.hosts = o.Hosts, .client = o.Client, .retry = o.RetryWait, .strict = o.Skill};
  const auto& [owner, repo] = *src.GitHub;
  auto at = gh.resolveCommit(f.inner, owner, repo, src.Tree, src.Blob);
  if (!at) return Fail(at.error());
  auto files = gh.listFiles(f.inner, owner, repo, at->Commit, at->Folder);
  if (!files) return Fail(files.error());
  bool found = false;
  for (const auto& file : *files) {
    // A skill may keep its SKILL.md at any depth, while film.html has to sit at the top of the
    // chosen folder.
    bool skillFile = file.Path == "SKILL.md" || file.Path.ends_with("/SKILL.md");
    if (o.Skill ? skillFile : file.Path == "film.html") found = true;
  }
  if (!found) return Fail(missingContent(o.Skill, at->Folder));
  // A limit of 0 means no limit here, whereas the skill clone on the git road replaces 0 with its
  // own default.
  if (o.MaxFiles > 0 && static_cast<int>(files->size()) > o.MaxFiles) return Fail(tooMany(o.MaxFiles));
  std::int64_t sum = 0;
  for (const auto& file : *files) {
    if (o.MaxFileBytes > 0 && file.Size > o.MaxFileBytes) return Fail(fileTooBig(o.MaxFileBytes));
    sum += file.Size;
  }
  if (sum > f.maxBytes) return Fail(tooBigStopped(f.maxBytes));
  // The listing gives the exact total, which lets the byte updates work out a percentage from now
  // on.
  f.update([&](FetchProgress& p) {
    p.Phase = "download";
    p.Total = sum;
    p.Percent = 0;
    return true;
  });
  fs::path dest = tmp / "files";
  std::error_code ec;
  fs::create_directory(dest, ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", dest.string(), ec.message()));
  auto st = gh.downloadFiles(f.inner, owner, repo, at->Commit, at->Folder, *files, dest,
                             [&](std::int64_t n) { f.addBytes(n); });
  if (!st) return Fail(st.error());
  return Got{dest, at->Folder};
}

// The git road's handling of git's standard-error lines.
void onGitLine(Fetch& f, const std::string& line) {
  // One line can carry both a byte count and a phase, so both are tried. A changed phase or
  // percentage also touches the idle timer, since git can be busy for a while without receiving
  // more bytes.
  if (auto n = receivedBytes(line)) f.byteUpdate(*n);
  if (auto ph = phaseLine(line)) {
    f.update([&](FetchProgress& p) {
      if (p.Phase == ph->Phase && p.Percent == ph->Percent) return false;
      p.Phase = ph->Phase;
      p.Percent = ph->Percent;
      if (f.idle) f.idle->Touch();
      return true;
    });
  }
}

// Runs the clone step while a watcher measures the git folder every 500 ms.
Status watchedClone(Fetch& f, const fs::path& gitDir, const std::function<Status()>& clone) {
  std::mutex mu;  // guards done
  std::condition_variable cv;
  bool done = false;
  // Measuring the folder catches growth that git's output does not mention, such as during a clone
  // run without a line handler. A measurement above the cap records the failure and cancels the
  // context the clone runs under.
  std::thread watcher([&] {
    std::unique_lock<std::mutex> l(mu);
    while (!cv.wait_for(l, 500ms, [&] { return done; })) {
      // The lock is let go while the folder is measured, so the end of the clone can be flagged
      // without waiting for a long walk.
      l.unlock();
      f.byteUpdate(folderSize(gitDir));
      l.lock();
    }
  });
  Status st = clone();
  {
    std::lock_guard<std::mutex> l(mu);
    // The flag is set under the lock so the wake-up cannot fall between the watcher's test of it
    // and its wait.
    done = true;
  }
  cv.notify_all();
  // The watcher uses this function's locals and must have ended before they go out of scope.
  watcher.join();
  return st;
}

// Clones into the temporary folder, then checks size, place and content before handing the folder
// on. Unlike the API road, it learns these only after the transfer.
Result<Got> gitRoad(Fetch& f, const RepoSource& src, const fs::path& tmp) {
  const FetchOptions& o = f.opts;
  GitRunner git = o.Git ? o.Git : GitRunnerOf("git");
  std::optional<std::string> branch;
  std::vector<std::string> folder;
  if (src.Tree) {
    // A branch name may contain slashes, so the address alone does not say where the folder
    // begins. For release/2/intro, the remote's list of refs shows that release/2 is the branch
    // and intro the folder.
    auto names = remoteRefs(f.inner, git, src.CloneURL);
    if (!names) return Fail(names.error());
    auto split = splitTree(*src.Tree, *names, src.Blob);
    if (!split) return Fail(split.error());
    branch = split->first;
    folder = split->second;
  }
  // Clears what an abandoned API road may have left, since git announces no total in bytes.
  f.update([](FetchProgress& p) {
    p.Phase = "download";
    p.Percent.reset();
    p.Total.reset();
    return true;
  });
  fs::path clone = tmp / "clone", gitDir = clone / ".git";
  auto onLine = [&f](const std::string& line) { onGitLine(f, line); };
  Status st = watchedClone(f, gitDir, [&]() -> Status {
    if (o.Skill) {
      SkillLimits lim{o.MaxFiles, o.MaxFileBytes, f.maxBytes};
      return skillClone(f.inner, git, lim, src.CloneURL, branch, folder, clone, onLine);
    }
    return cloneInto(f.inner, git, src.CloneURL, branch, folder, clone, onLine);
  });
  if (!st) return Fail(st.error());
  // The clone may succeed although the watcher has recorded a failure in the meantime, so success
  // alone is not enough to go on.
  if (auto failed = f.recorded()) return Fail(*failed);
  // The watcher's last look may be up to half a second old, or may never have happened for a quick
  // clone, so the finished folder is measured once more.
  f.byteUpdate(folderSize(gitDir));
  if (f.bytes() > f.maxBytes) return Fail(tooBigStopped(f.maxBytes));
  fs::path content = clone;
  for (const auto& s : folder) content /= s;
  std::error_code ec;
  // Both paths are made canonical before they are compared. A folder that is a link out of the
  // clone then counts as missing, and a library that itself lies behind a link does not upset the
  // test.
  fs::path realContent = fs::canonical(content, ec);
  fs::path realClone = ec ? fs::path() : fs::canonical(clone, ec);
  if (ec || !fs::is_directory(content, ec) || !underRoot(realClone, realContent)) {
    return Fail(FetchError("There is no folder \u201c" + joinSlash(folder) + "\u201d in that repository.",
                           404, "no-folder"));
  }
  // The caller's own test, when given, replaces the search for SKILL.md. For a film the entry
  // itself is looked at, so a link named film.html counts without being followed.
  bool held = o.Skill ? (o.SkillsHeld ? o.SkillsHeld(content) : holdsSkillFile(content))
                      : fs::exists(fs::symlink_status(content / "film.html", ec));
  if (!held) return Fail(missingContent(o.Skill, folder));
  // For a whole repository the content is the clone itself, so git's data has to go before the
  // move. For a subfolder it lies outside the content and goes with the temporary folder.
  if (auto rm = removeAllRetry(content / ".git", 0); !rm) return Fail(rm.error());
  return Got{content, folder};
}

// Moves `from` to the first free name in the library, never over an entry that appeared meanwhile
// (another fetch of the same name finishing at the same moment takes the next number).
Result<fs::path> landIn(const fs::path& library, const std::string& name, const fs::path& from) {
  for (int tries = 0;; tries++) {
    fs::path dest = freeName(library, name);
    // RENAME_NOREPLACE makes the test for a free name and the move one step. With a plain rename,
    // an entry made after freeName looked could be replaced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return dest;
    int err = errno;
    // Only a name taken in the meantime is worth another round, which looks for the next free
    // number. Other errors end the loop at once, and the bound keeps it from running forever.
    if ((err != EEXIST && err != ENOTEMPTY) || tries >= 100) {
      return Fail(Sprintf("rename %s %s: %s", from.string(), dest.string(), std::strerror(err)));
    }
  }
}

Result<fs::path> runRoads(Fetch& f, const RepoSource& src, const fs::path& tmp) {
  Result<Got> got = Fail(Error("no road"));
  if (src.GitHub) {
    got = apiRoad(f, src, tmp);
    // Git takes over only on this code; other API errors are final. A fetch that has already been
    // cancelled or timed out does not start a second road.
    if (!got && got.error().Is(ErrFetch) && got.error().Code() == "use-git" && !f.recorded())
      got = gitRoad(f, src, tmp);
  } else {
    got = gitRoad(f, src, tmp);
  }
  if (got) {
    // A failure may be recorded just as the road finishes, and this is the last chance to honour
    // it before the folder appears in the library.
    if (auto failed = f.recorded()) return Fail(*failed);
    f.update([](FetchProgress& p) {
      p.Phase = "copy";
      return true;
    });
    std::string name = got->folder.empty() ? src.Name : got->folder.back();
    return landIn(f.opts.Library, name, got->from);
  }
  return Fail(got.error());
}

}  // namespace

Result<fs::path> fetchFilm(const Context& ctx, const RepoSource& src, const FetchOptions& opts) {
  std::int64_t maxBytes = opts.MaxBytes == 0 ? maxFetchBytes() : opts.MaxBytes;
  std::string label = src.Host == "github" ? "GitHub" : "GitLab";
  Fetch f(opts, maxBytes);
  // Declared after f, so it is destroyed before the record its callback writes to.
  DoneHook callerGone = ctx.OnDone([&f] { f.record(FetchError("Cancelled.", 499, "cancelled")); });
  auto idle = opts.Timeout.count() > 0 ? opts.Timeout : std::chrono::milliseconds(2min);
  // The message never says 0 minutes: 300 ms rounds to 0 and is shown as 1, while 90000 ms is 1.5
  // and becomes 2.
  int minutes = std::max(1, roundAway(static_cast<double>(idle.count()) / 60000.0));
  f.idle = std::make_unique<IdleTimer>(idle, [&f, minutes] {
    f.record(FetchError(
        Sprintf("Nothing came for %d minute%s, so it was stopped.", minutes, minutes == 1 ? "" : "s"), 504,
        "timeout"));
  });
  // Both the timer and the hook hold a reference to f, so every way out runs this before f goes
  // away.
  auto finish = [&] {
    f.idle->Stop();
    callerGone.Release();
    f.cancelInner();
  };
  std::error_code ec;
  fs::create_directories(opts.Library, ec);
  if (ec) {
    finish();
    return Fail(Sprintf("mkdir %s: %s", opts.Library.string(), ec.message()));
  }
  // The temporary folder lies inside the library so that the final rename normally stays on one
  // file system; a rename across file systems would fail.
  fs::path tmp = opts.Library / (".fetching-" + RandomHex(6));
  fs::create_directory(tmp, ec);
  // Changes nothing but returns true, so the caller gets a first report before any network call.
  f.update([](FetchProgress&) { return true; });
  Result<fs::path> out = ec ? Result<fs::path>(Fail(Sprintf("mkdir %s: %s", tmp.string(), ec.message())))
                            : runRoads(f, src, tmp);
  finish();
  if (auto rm = removeAllRetry(tmp, 3); !rm) {
    // The folder stays behind; the fetch's own outcome is what the caller needs.
  }
  // A folder that has landed counts as success even if a cancel arrives afterwards. Otherwise the
  // recorded cause comes before the error of the step it interrupted, and only an unrecorded error
  // is put through explain.
  if (out) return out;
  if (auto failed = f.recorded()) return Fail(*failed);
  return Fail(explain(out.error(), label));
}

// An empty folder means a plain shallow clone. Otherwise the commit is cloned without file
// contents, the blobs under the folder are fetched in one request, and a sparse checkout writes
// just that folder.
Status cloneInto(const Context& ctx, const GitRunner& git, const std::string& cloneURL,
                 const std::optional<std::string>& branch, const std::vector<std::string>& folder,
                 const fs::path& dest, const std::function<void(const std::string&)>& onLine) {
  auto bargs = branchArgs(branch);
  if (!bargs) return Fail(bargs.error());
  auto withBranch = [&](std::vector<std::string> head) {
    head.insert(head.end(), bargs->begin(), bargs->end());
    // The double dash ends the switches, so git cannot read the address or the path as one.
    head.insert(head.end(), {"--", cloneURL, dest.string()});
    return head;
  };
  if (folder.empty()) {
    auto r = git(ctx, withBranch({"clone", "--depth=1", "--single-branch", "--no-tags", "--progress"}),
                 {.OnLine = onLine});
    if (!r) return Fail(r.error());
    return {};
  }
  auto r = git(ctx,
               withBranch({"clone", "--depth=1", "--single-branch", "--no-tags", "--filter=blob:none",
                           "--no-checkout"}),
               {});
  if (!r) return Fail(r.error());
  std::string path = joinSlash(folder);
  // With -z the entries end in NUL and paths are not quoted, so odd characters in a name cannot
  // break the split.
  auto listing = git(ctx, {"ls-tree", "-r", "-z", "HEAD", "--", path}, {.Dir = dest});
  if (!listing) return Fail(listing.error());
  // Sub-modules are listed as commit, not blob, and so drop out: their objects are not in this
  // repository. Links are blobs and stay, because the checkout needs their contents.
  static const RE2 blobLine("^\\d+ blob ([0-9a-f]+)\\t");
  std::string ids;
  for (std::string_view rest = *listing; !rest.empty();) {
    size_t nul = rest.find('\0');
    std::string entry(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    std::string id;
    if (RE2::PartialMatch(entry, blobLine, &id)) ids += id + "\n";
  }
  // A folder that is not in the commit lists nothing, and then there is nothing to request.
  if (!ids.empty()) {
    auto fetched = git(ctx,
                       {"-c", "fetch.negotiationAlgorithm=noop", "fetch", "--progress", "--no-tags",
                        "--no-write-fetch-head", "--recurse-submodules=no", "--stdin", "origin"},
                       {.Dir = dest, .OnLine = onLine, .Input = ids});
    if (!fetched) return Fail(fetched.error());
  }
  if (auto c = git(ctx, {"config", "core.sparseCheckout", "true"}, {.Dir = dest}); !c) return Fail(c.error());
  std::error_code ec;
  fs::create_directories(dest / ".git" / "info", ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", (dest / ".git" / "info").string(), ec.message()));
  // The leading slash ties the pattern to the top of the repository: /shots/a/ does not match a
  // shots/a deeper down. It has to be in place before read-tree, which would otherwise want the
  // blobs that were left out.
  if (auto w = WriteFileAtomic(dest / ".git" / "info" / "sparse-checkout", "/" + path + "/\n", 0644); !w)
    return w;
  auto read = git(ctx, {"read-tree", "-mu", "HEAD"}, {.Dir = dest, .OnLine = onLine});
  if (!read) return Fail(read.error());
  return {};
}

namespace {

struct Blob {
  std::string sha;
  std::string path;
};

// The files of skillClone's listing (links and sub-modules skipped), counted against the limit.
Result<std::vector<Blob>> skillListing(const std::string& out, int maxFiles) {
  static const RE2 entry("(?s)^(\\d+) (\\w+) ([0-9a-f]{40,64})\\t(.+)$");
  std::vector<Blob> files;
  int count = 0;
  for (std::string_view rest = out; !rest.empty();) {
    size_t nul = rest.find('\0');
    std::string e(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    if (e.empty()) continue;
    // Links and sub-modules count too, because the limit is tested before they are skipped. With a
    // limit of 1, the second entry fails.
    if (++count > maxFiles) return Fail(tooMany(maxFiles));
    std::string mode, type, sha, path;
    // The (?s) lets the path contain a newline, and the id may have 40 digits (SHA-1) or 64
    // (SHA-256).
    if (!RE2::FullMatch(e, entry, &mode, &type, &sha, &path)) return Fail(unexpectedGit());
    // Mode 120000 is a link and 160000 a sub-module. One unacceptable path among the rest fails
    // the whole fetch instead of being left out.
    if (type != "blob" || mode == "120000" || mode == "160000") continue;
    if (!strictPath(path)) return Fail(badListing());
    files.push_back({sha, path});
  }
  return files;
}

// The sizes git's object store gives for the files, checked against the limits.
Result<std::vector<std::int64_t>> skillSizes(const std::string& out, const std::vector<Blob>& files,
                                             const SkillLimits& lim) {
  std::string text = out;
  // Without this the split would yield an extra empty line after the last newline and the counts
  // would not match.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    size_t at = text.find('\n', start);
    lines.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  if (lines.size() != files.size()) return Fail(unexpectedGit());
  std::vector<std::int64_t> sizes;
  std::int64_t sum = 0;
  for (size_t k = 0; k < files.size(); k++) {
    auto fields = JSFields(lines[k]);
    // The answers come in the order asked, so line k must carry the id of file k. An object git
    // lacks is answered with the word missing instead of a type and size, and fails here.
    if (fields.size() != 3 || fields[0] != files[k].sha || fields[1] != "blob") return Fail(unexpectedGit());
    std::int64_t n = 0;
    for (char c : fields[2]) {
      // Tested before the multiplication: while n is at most (INT64_MAX - 9) / 10, n * 10 + 9
      // still fits.
      if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return Fail(unexpectedGit());
      n = n * 10 + (c - '0');
    }
    if (fields[2].empty()) return Fail(unexpectedGit());
    if (n > lim.MaxFileBytes) return Fail(fileTooBig(lim.MaxFileBytes));
    sum += n;
    if (sum > lim.MaxBytes) return Fail(allTooBig(lim.MaxBytes));
    sizes.push_back(n);
  }
  return sizes;
}

// Writes each file of git's --batch output into dest, new files only.
Status skillWrite(const std::string& out, const std::vector<Blob>& files,
                  const std::vector<std::int64_t>& sizes, const fs::path& dest) {
  // Each record is a header line, the contents and one newline. The contents may hold newlines
  // themselves, so the end is found by size: a 6-byte file starting at s must have its closing
  // newline at s + 6, and the next header begins at s + 7.
  size_t at = 0;
  for (size_t k = 0; k < files.size(); k++) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) return Fail(unexpectedGit());
    auto fields = JSFields(std::string_view(out).substr(at, nl - at));
    if (fields.size() != 3 || fields[0] != files[k].sha || fields[1] != "blob" ||
        fields[2] != std::to_string(sizes[k])) {
      return Fail(unexpectedGit());
    }
    size_t start = nl + 1, n = static_cast<size_t>(sizes[k]);
    // The length is tested first, which keeps the index in range when the output was cut short.
    if (out.size() < start + n + 1 || out[start + n] != '\n') return Fail(unexpectedGit());
    fs::path target = dest;
    for (size_t s = 0;;) {
      size_t slash = files[k].path.find('/', s);
      target /= files[k].path.substr(s, slash == std::string::npos ? std::string::npos : slash - s);
      if (slash == std::string::npos) break;
      s = slash + 1;
    }
    // The path has passed strictPath already; this tests the joined result, which must lie below
    // dest and not be dest itself.
    if (!underRoot(dest, target) || target.lexically_normal() == dest.lexically_normal())
      return Fail(badListing());
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Fail(Sprintf("mkdir %s: %s", target.parent_path().string(), ec.message()));
    auto made = CreateFileExclusive(target, std::string_view(out).substr(start, n), 0644);
    if (!made) return Fail(made.error());
    // Two listed paths that the file system treats as one end here, rather than the second
    // overwriting the first.
    if (!*made) return Fail(Sprintf("%s already exists", target.string()));
    at = start + n + 1;
  }
  return {};
}

}  // namespace

// Clones without contents or checkout, then lists, fetches, sizes and reads the blobs in that
// order, so sizes are checked before any file is written. Reading through cat-file gives the
// stored bytes, without the conversions a checkout may apply. Limits of 0 or less become 500
// files, 5 MB a file and 20 MB in all.
Status skillClone(const Context& ctx, const GitRunner& git, const SkillLimits& limits,
                  const std::string& cloneURL, const std::optional<std::string>& branch,
                  const std::vector<std::string>& folder, const fs::path& dest,
                  const std::function<void(const std::string&)>& onLine) {
  SkillLimits lim{limits.MaxFiles > 0 ? limits.MaxFiles : 500,
                  limits.MaxFileBytes > 0 ? limits.MaxFileBytes : 5242880,
                  limits.MaxBytes > 0 ? limits.MaxBytes : 20971520};
  auto bargs = branchArgs(branch);
  if (!bargs) return Fail(bargs.error());
  const std::vector<std::string> objectSwitches = {
      "-c", "fetch.unpackLimit=1", "-c", "transfer.unpackLimit=1", "-c", "core.bigFileThreshold=5m"};
  std::vector<std::string> args = objectSwitches;
  args.insert(args.end(),
              {"clone", "--depth=1", "--single-branch", "--no-tags", "--filter=blob:none", "--no-checkout"});
  args.insert(args.end(), bargs->begin(), bargs->end());
  args.insert(args.end(), {"--", cloneURL, dest.string()});
  if (auto r = git(ctx, args, {}); !r) return Fail(r.error());
  std::vector<std::string> ls = {"ls-tree", "-r", "-z", "HEAD"};
  if (!folder.empty()) ls.insert(ls.end(), {"--", joinSlash(folder)});
  // Leaves room for one entry beyond the limit, so skillListing can see the excess itself: for 500
  // files that is 501 * 4196 = 2102196 bytes.
  auto listing = git(ctx, ls, {.Dir = dest, .MaxOut = (static_cast<std::int64_t>(lim.MaxFiles) + 1) * 4196});
  if (!listing) return Fail(listing.error().Is(ErrGitTooMuch) ? tooMany(lim.MaxFiles) : listing.error());
  auto files = skillListing(*listing, lim.MaxFiles);
  if (!files) return Fail(files.error());
  // Not an error here: the caller's checks then report the missing folder or SKILL.md.
  if (files->empty()) return {};
  std::string objects;
  for (const auto& b : *files) objects += b.sha + "\n";
  args = objectSwitches;
  args.insert(args.end(), {"-c", "fetch.negotiationAlgorithm=noop", "fetch", "--progress", "--no-tags",
                           "--no-write-fetch-head", "--recurse-submodules=no", "--stdin", "origin"});
  if (auto r = git(ctx, args, {.Dir = dest, .OnLine = onLine, .Input = objects}); !r) return Fail(r.error());
  auto checked =
      git(ctx, {"cat-file", "--batch-check"},
          {.Dir = dest, .Input = objects, .MaxOut = 100 * static_cast<std::int64_t>(files->size())});
  if (!checked) return Fail(checked.error().Is(ErrGitTooMuch) ? unexpectedGit() : checked.error());
  auto sizes = skillSizes(*checked, *files, lim);
  if (!sizes) return Fail(sizes.error());
  std::int64_t total = 0;
  for (auto n : *sizes) total += n;
  auto batch =
      git(ctx, {"cat-file", "--batch"},
          {.Dir = dest, .Input = objects, .MaxOut = total + 101 * static_cast<std::int64_t>(files->size())});
  if (!batch) return Fail(batch.error().Is(ErrGitTooMuch) ? allTooBig(lim.MaxBytes) : batch.error());
  return skillWrite(*batch, *files, *sizes, dest);
}

// Turns each run of characters unfit for a file name into one space, then strips leading dots and
// outer white space. For example, ". x<>|y " becomes "x y", and " ..:" has nothing left and
// becomes "Film". The name is free only at the moment of the look, so landIn still has to cope
// with losing it.
fs::path freeName(const fs::path& folder, std::string_view name) {
  std::string cleaned;
  bool inRun = false;
  // Read as unsigned, so the bytes of UTF-8 characters are not taken for control characters.
  for (unsigned char c : name) {
    bool bad =
        c < 0x20 || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
    if (bad) {
      if (!inRun) cleaned += ' ';
      inRun = true;
      continue;
    }
    inRun = false;
    cleaned += static_cast<char>(c);
  }
  std::string_view t = JSTrimView(cleaned);
  // Dots and spaces can alternate, so both are removed in turn until the name starts with
  // something else.
  while (!t.empty()) {
    if (t[0] == '.') {
      t.remove_prefix(1);
      continue;
    }
    // The end is trimmed already, so trimming again takes white space from the start only.
    std::string_view rest = JSTrimView(t);
    if (rest.size() == t.size()) break;
    t = rest;
  }
  std::string base = t.empty() ? "Film" : std::string(t);
  std::error_code ec;
  fs::path p = folder / base;
  // Numbering starts at 2, giving "reel" and then "reel 2". A broken link also counts as taken,
  // because the link itself is tested and not its target.
  for (int n = 2; fs::exists(fs::symlink_status(p, ec)); n++) p = folder / (base + " " + std::to_string(n));
  return p;
}

}  // namespace fw::fetch
