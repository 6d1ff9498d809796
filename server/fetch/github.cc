/*
 * Resolves a branch or tag to a commit, lists a folder at that commit and downloads its files over
 * plain HTTPS GETs. The calls build on each other: resolveCommit gives the commit and folder that
 * listFiles needs, and downloadFiles takes that list. They all send through request, which repeats
 * a GET only while no answer has come and leaves judging the status to its caller. A download that
 * breaks off after that is started again by downloadOne. The download workers share one queue and
 * one slot for the first failure, both under a mutex.
 */
#include "fetch/github.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/encode.h"
#include "base/format.h"
#include "base/utf16.h"
#include "fetch/internal.h"
#include "fetch/source.h"
#include "filmdoc/tagtext.h"
#include "jsval/convert.h"
#include "jsval/value.h"

namespace fw::fetch {
namespace fs = std::filesystem;

// The kept characters are those the browser's function leaves alone. "/" is not among them and
// becomes %2F, so a whole path passed here turns into one URL segment.
std::string encodeURIComponent(std::string_view text) { return PercentEncode(text, "-_.!~*'()"); }

// Encodes each segment by itself, so the joining slashes stay real separators: "a b", "c" gives
// "a%20b/c".
std::string encodePath(const std::vector<std::string>& segments) {
  std::string out;
  for (size_t i = 0; i < segments.size(); i++) out += (i ? "/" : "") + encodeURIComponent(segments[i]);
  return out;
}

void pause(const Context& ctx, std::chrono::milliseconds d) { (void)ctx.WaitFor(d); }

bool okStatus(const httpclient::HttpHead& h) { return h.Status >= 200 && h.Status <= 299; }

// GitHub also answers 403 for plain refusals, so a 403 counts as a limit only when the header says
// that no requests are left.
bool limited(const httpclient::HttpHead& h) {
  return h.Status == 429 || (h.Status == 403 && h.Header("x-ratelimit-remaining") == "0");
}

// Doubles from the unit: with the default 500 ms, n = 1, 2, 3, 4 give 500, 1000, 2000 and 4000 ms.
// An n below 1 counts as 1, which keeps the shift from going negative.
std::chrono::milliseconds GithubClient::wait(int n) const {
  auto unit = retry.count() > 0 ? retry : std::chrono::milliseconds(500);
  return unit * (1LL << std::max(0, n - 1));
}

Status GithubClient::request(const Context& ctx, const std::string& url, const std::string& accept,
                             const std::function<bool(const httpclient::HttpHead&)>& onHead,
                             const std::function<Status(std::string_view)>& onBody, bool* gotHead) const {
  // Static, so the default client is made once and shared by all calls, including those of
  // parallel download workers.
  static const httpclient::HttpClient kDefault;
  const httpclient::HttpClient& c = client ? *client : kDefault;
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Accept", accept.empty() ? "application/vnd.github+json" : accept},
      {"User-Agent", "Frindlewick-Studio"}};
  for (int n = 1;; n++) {
    bool head = false;
    auto st = httpclient::HttpGet(ctx, c, url, headers, onHead, onBody, &head);
    // Set on every try, so the caller sees the state of the last one. downloadOne uses it to tell
    // "no answer at all" from "broke off midway".
    if (gotHead) *gotHead = head;
    // Once a head has come, onBody may already have taken bytes, and a repeat here would hand them
    // over twice. Starting over is left to the caller, who can reset what it stored.
    if (st || head) return st;  // an answer of any status, or a body that broke off
    // Checked before the count of tries, so a cancelled fetch gives the context's error and not
    // the advice to check the connection.
    if (ctx.Done()) return st;
    if (n >= 5)
      return Fail(FetchError("Could not reach GitHub: check your internet connection.", 502, "network"));
    pause(ctx, wait(n));
  }
}

namespace {

const char kUseGit[] = "GitHub\u2019s API cannot list it.";

// A GET whose whole body is read when the status is 2xx and left unread otherwise.
struct Answer {
  httpclient::HttpHead head;
  std::string body;
};
// Success only means that an answer came. For a status outside 2xx the body stays empty, so
// callers must look at head.Status before they use it.
Result<Answer> getWhole(const GithubClient& gh, const Context& ctx, const std::string& url,
                        const std::string& accept) {
  Answer a;
  auto st = gh.request(
      ctx, url, accept,
      [&](const httpclient::HttpHead& h) {
        a.head = h;
        return okStatus(h);
      },
      [&](std::string_view piece) -> Status {
        a.body.append(piece);
        return {};
      });
  if (!st) return Fail(st.error());
  return a;
}

// Joins without encoding, for messages and for the tree name that listFiles encodes as a whole.
std::string joinSlash(const std::vector<std::string>& segs) {
  std::string out;
  for (size_t i = 0; i < segs.size(); i++) out += (i ? "/" : "") + segs[i];
  return out;
}

std::string repoBase(const std::string& origin, const std::string& owner, const std::string& repo) {
  return origin + "/repos/" + encodeURIComponent(owner) + "/" + encodeURIComponent(repo);
}

// True when a "/"-separated segment is empty, "." or "..", or holds a backslash. "/a", "a//b",
// "a/" and the empty path all fail through their empty segment.
bool unsafePath(const std::string& path) {
  size_t start = 0;
  for (;;) {
    size_t at = path.find('/', start);
    std::string seg = path.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string::npos) return true;
    if (at == std::string::npos) return false;
    start = at + 1;
  }
}

}  // namespace

Result<ResolvedTree> GithubClient::resolveCommit(const Context& ctx, const std::string& owner,
                                                 const std::string& repo,
                                                 const std::optional<std::vector<std::string>>& tree,
                                                 bool blob) const {
  std::string base = repoBase(hosts.api(), owner, repo) + "/commits/";
  std::vector<std::vector<std::string>> candidates;
  // A branch name may itself contain slashes, so the address alone does not show where it ends.
  // The tree "release", "2", "films" gives the candidates "release", "release/2" and
  // "release/2/films", tried in that order, with at most six segments.
  if (tree) {
    for (size_t i = 1; i <= std::min<size_t>(6, tree->size()); i++)
      candidates.emplace_back(tree->begin(), tree->begin() + i);
  } else {
    candidates.push_back({"HEAD"});
  }
  static const RE2 sha("^[0-9a-f]{40,64}$");
  for (const auto& cand : candidates) {
    // This Accept type asks for the bare commit id as the body instead of a JSON object.
    auto a = getWhole(*this, ctx, base + encodePath(cand), "application/vnd.github.sha");
    if (!a) return Fail(a.error());
    int st = a->head.Status;
    if (okStatus(a->head)) {
      std::string id(JSTrimView(a->body));
      // The id goes unencoded into the download address later, so nothing but 40 to 64 lowercase
      // hex digits may pass.
      if (!RE2::FullMatch(id, sha))
        return Fail(FetchError("GitHub answered with something that is not a commit.", 502, "failed"));
      ResolvedTree out{id, {}};
      // What the matching candidate did not use is the folder: when "release/2" matched, "films"
      // remains. For a file's address the last segment is the file name and is dropped.
      if (tree) out.Folder.assign(tree->begin() + cand.size(), tree->end());
      if (blob && !out.Folder.empty()) out.Folder.pop_back();
      return out;
    }
    // GitHub answers 404 for a private repository as well as for a missing one, so it cannot be
    // taken as "no such branch". The git road may still have access through the user's own
    // sign-in.
    if (st == 401 || st == 404 || limited(a->head)) return Fail(FetchError(kUseGit, 409, "use-git"));
    // 422 says that the repository is there but this name is no commit in it, so the next longer
    // candidate gets its turn.
    if (st == 422) continue;
    return Fail(FetchError(Sprintf("GitHub answered %d.", st), 502, "failed"));
  }
  std::string first = tree ? (*tree)[0] : "HEAD";
  return Fail(
      FetchError("There is no branch or tag \u201c" + first + "\u201d in that repository.", 404, "ref"));
}

Result<std::vector<RemoteFile>> GithubClient::listFiles(const Context& ctx, const std::string& owner,
                                                        const std::string& repo, const std::string& commit,
                                                        const std::vector<std::string>& folder) const {
  // Names the folder's tree as "<commit>:<folder>", or the root's tree by the commit alone. The
  // listed paths are then relative to that folder. The name is encoded as a whole, so "films/a"
  // goes out as "%3Afilms%2Fa" after the commit and stays one URL segment.
  std::string name = commit + (folder.empty() ? "" : ":" + joinSlash(folder));
  auto a = getWhole(
      *this, ctx,
      repoBase(hosts.api(), owner, repo) + "/git/trees/" + encodeURIComponent(name) + "?recursive=1", "");
  if (!a) return Fail(a.error());
  int st = a->head.Status;
  if (st == 404) {
    return Fail(FetchError("There is no folder \u201c" + joinSlash(folder) + "\u201d in that repository.",
                           404, "no-folder"));
  }
  if (st == 401 || limited(a->head)) return Fail(FetchError(kUseGit, 409, "use-git"));
  if (!okStatus(a->head)) return Fail(FetchError(Sprintf("GitHub answered %d.", st), 502, "failed"));
  auto v = jsval::Parse(a->body);
  if (!v) return Fail(v.error());
  jsval::Value items = v->Get("tree");
  // GitHub cuts very large listings short and marks them as truncated. Going on with one would
  // leave out files without a word, so it is refused.
  if (jsval::truthy(v->Get("truncated")) || items.Kind() != jsval::kArray) {
    return Fail(FetchError("GitHub\u2019s listing is not whole.", 409, "use-git"));
  }
  std::vector<RemoteFile> out;
  for (const auto& it : items.Items()) {
    jsval::Value type = it.Get("type"), mode = it.Get("mode"), path = it.Get("path");
    // Only blobs are files; folders come as "tree" and sub-modules as "commit" entries. Folders
    // need no entry here, as downloadOne creates them from the file paths.
    if (type.Kind() != jsval::kString || type.Str() != "blob") continue;
    // Git's mode for a symbolic link. Its blob holds the link's target as text, which would
    // otherwise be saved as a file.
    if (mode.Kind() == jsval::kString && mode.Str() == "120000") continue;
    if (path.Kind() != jsval::kString) continue;
    // Comes before the unsafePath check, because a strict client must refuse the whole listing
    // where others only skip the entry.
    if (strict && !strictPath(path.Str())) {
      return Fail(
          FetchError("It names a file that cannot be added (outside the folder, or a name this computer "
                     "cannot keep), so "
                     "nothing was fetched.",
                     422, "failed"));
    }
    if (unsafePath(path.Str())) continue;
    jsval::Value size = it.Get("size");
    std::int64_t n = 0;
    // A missing, negative or non-finite size becomes 0. In this file the size only orders the
    // downloads, so the entry is kept.
    if (size.Kind() == jsval::kNumber && size.Num() > 0 && std::isfinite(size.Num()))
      n = static_cast<std::int64_t>(size.Num());
    out.push_back({path.Str(), n});
  }
  return out;
}

namespace {

// One file's download, tried up to five times; the bytes reported so far are shared by the tries.
Status downloadOne(const GithubClient& gh, const Context& ctx, const std::string& base,
                   const std::vector<std::string>& folder, const RemoteFile& f, const fs::path& dest,
                   const std::function<void(std::int64_t)>& onBytes) {
  std::vector<std::string> segs;
  for (size_t start = 0;;) {
    size_t at = f.Path.find('/', start);
    segs.push_back(f.Path.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  fs::path target = dest;
  for (const auto& s : segs) target /= s;
  // Works on the text of the path alone and does not look at the disk. For "a/../../b" the
  // relative path is "../b", which the next check refuses; "." would be the destination folder
  // itself.
  fs::path rel = target.lexically_normal().lexically_relative(dest.lexically_normal());
  if (rel.empty() || rel == "." || rel.is_absolute() || *rel.begin() == "..") {
    return Fail(FetchError("\u201c" + f.Path + "\u201d is not a path in the folder.", 422, "failed"));
  }
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", target.parent_path().string(), ec.message()));
  std::vector<std::string> all = folder;
  all.insert(all.end(), segs.begin(), segs.end());
  std::string url = base + encodePath(all);
  // The highest byte count reported by any try. If the first try broke off at 700 bytes, a second
  // one that receives 500 and 500 reports nothing for the first piece and 300 for the next, so the
  // caller's total does not count bytes twice.
  std::int64_t reported = 0;
  const Error broke = FetchError("The download broke off: check your internet connection.", 502, "network");
  for (int n = 1;; n++) {
    std::int64_t got = 0;
    int fd = -1;
    std::optional<Error> refused;
    bool refusedAgain = false;  // whether a later try may get past the refusal
    bool head = false;
    auto st = gh.request(
        ctx, url, "*/*",
        [&](const httpclient::HttpHead& h) {
          if (!okStatus(h)) {
            refused = FetchError(Sprintf("GitHub did not send \u201c%s\u201d (%d).", f.Path, h.Status), 502,
                                 "failed");
            // A rate limit or a server error may pass, so these are tried again; another status
            // such as 404 fails the file at once.
            refusedAgain = h.Status == 429 || h.Status >= 500;
            return false;
          }
          // Opened only after a good status, so a refusal leaves an existing file untouched.
          // O_TRUNC makes each try start from an empty file, since the body is sent again from its
          // beginning.
          fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
          if (fd < 0) {
            refused = broke;
            refusedAgain = true;
          }
          return fd >= 0;
        },
        [&](std::string_view piece) -> Status {
          got += static_cast<std::int64_t>(piece.size());
          if (got > reported) {
            onBytes(got - reported);
            reported = got;
          }
          // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
          // interrupted call is simply repeated.
          for (size_t off = 0; off < piece.size();) {
            ssize_t k = ::write(fd, piece.data() + off, piece.size() - off);
            if (k < 0 && errno == EINTR) continue;
            if (k < 0) return Fail(Sprintf("write %s: %s", target.string(), std::strerror(errno)));
            off += static_cast<size_t>(k);
          }
          return {};
        },
        &head);
    // Closes the file on every try, so that retries do not pile up descriptors. A failing close
    // can be the first sign of lost data and turns a good try into a failed one, but it does not
    // replace an earlier error.
    if (fd >= 0 && ::close(fd) != 0 && st)
      st = Fail(Sprintf("close %s: %s", target.string(), std::strerror(errno)));
    Error failure = broke;
    bool again = true;  // the download broke off
    // The refusal is looked at first, so it decides whatever the request itself returned.
    if (refused) {
      failure = *refused;
      again = refusedAgain;
    } else if (st) {
      return {};
    } else if (!head) {
      failure = st.error();  // no answer at all: the request's own failure
      // request has already used up its own five tries or seen the context end, so another round
      // here would only multiply the waiting.
      again = false;
    } else if (ctx.Done()) {
      failure = Error(ErrCancelled);
    }
    if (ctx.Done() || !again || n >= 5) return Fail(failure);
    pause(ctx, gh.wait(n));
  }
}

}  // namespace

Status GithubClient::downloadFiles(const Context& ctx, const std::string& owner, const std::string& repo,
                                   const std::string& commit, const std::vector<std::string>& folder,
                                   const std::vector<RemoteFile>& files, const fs::path& dest,
                                   const std::function<void(std::int64_t)>& onBytes) const {
  std::string base =
      hosts.raw() + "/" + encodeURIComponent(owner) + "/" + encodeURIComponent(repo) + "/" + commit + "/";
  std::vector<RemoteFile> queue = files;
  // Starting with the largest keeps a big file from being left to one worker at the end. Sizes 10,
  // 900, 50 start as 900, 50, 10; equal sizes keep the listing's order.
  std::stable_sort(queue.begin(), queue.end(),
                   [](const RemoteFile& a, const RemoteFile& b) { return a.Size > b.Size; });
  auto [child, cancel] = Context::WithCancel(ctx);
  std::mutex mu;  // guards next and first
  size_t next = 0;
  std::optional<Error> first;
  // Runs on several threads at once. What it captures by reference lives in this function, which
  // is sound only because all threads are joined before it returns.
  auto worker = [&, child = child, cancel = cancel] {
    for (;;) {
      const RemoteFile* f = nullptr;
      {
        std::lock_guard<std::mutex> l(mu);
        if (next >= queue.size() || child.Done()) return;
        // The pointer stays valid without the lock, as the queue is not changed once the workers
        // run.
        f = &queue[next++];
      }
      auto st = downloadOne(*this, child, base, folder, *f, dest, onBytes);
      if (!st) {
        std::lock_guard<std::mutex> l(mu);
        // Stored before cancel(), because cancelling makes the other workers' downloads fail too,
        // and those follow-up errors must not hide the cause.
        if (!first) first = st.error();
        cancel();
      }
    }
  };
  std::vector<std::thread> workers;
  // Never more threads than files; an empty list starts none and succeeds.
  for (size_t i = 0; i < std::min<size_t>(4, queue.size()); i++) workers.emplace_back(worker);
  for (auto& t : workers) t.join();
  cancel();
  if (first) return Fail(*first);
  return {};
}

}  // namespace fw::fetch
