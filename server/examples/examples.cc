/*
 * Reads a JSON index of example films from a web address or a local file, turns its entries into
 * checked Example values, and fetches single example folders on demand. ExampleLister::list
 * answers from memory, then from an older good list or the copy saved on disk, and otherwise waits
 * for fetchIndex, which reads on its own thread and publishes to every waiter. The cache, the
 * table of running reads and the Reading objects are shared between those threads under mu_. For a
 * remote source, folder fetches only ids that list returns. An entry that fails its checks is
 * dropped without spoiling the rest.
 */
#include "examples/examples.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "base/utf16.h"
#include "examples/examples_internal.h"
#include "fetch/fetch.h"
#include "runinfo/runinfo.h"

namespace fw::examples {

namespace {

using jsval::Value;
using SysClock = std::chrono::system_clock;

constexpr std::size_t kMaxExamples = 50;
constexpr std::size_t kMaxSegments = 40;
constexpr std::size_t kIndexMaxBytes = 4194304;
constexpr auto kIndexLimit = std::chrono::seconds(5);
// Failed reads are remembered too, for a shorter time, so a broken source is not read again on
// each call.
constexpr auto kFreshOK = std::chrono::minutes(10);
constexpr auto kFreshFailed = std::chrono::minutes(1);
constexpr auto kFolderReuse = std::chrono::hours(24);
constexpr std::string_view kNoSuch = "There is no such example.";
inline constexpr ErrorId ErrNoExample{"There is no such example."};

// "." and ".." match this expression as well, so a caller that builds paths must refuse them
// itself, as repoPath does.
const RE2& segmentRe() {
  static const RE2 re(R"(^[\w.-]+$)");
  return re;
}
const RE2& repoRe() {
  static const RE2 re(R"(^https://github\.com/([\w.-]+)/([\w.-]+?)(?:\.git)?/?$)");
  return re;
}
const RE2& rawRe() {
  static const RE2 re(R"(^https://raw\.githubusercontent\.com/([\w.-]+)/([\w.-]+)/([\w.-]+)/.*$)");
  return re;
}
const RE2& categoryRe() {
  static const RE2 re(R"(^[\w-]{1,30}$)");
  return re;
}
// Either the first three groups match (hours optional) or the fourth does. Minutes are not held
// below 60, so "90:00" is valid and means 5400 seconds.
const RE2& secondsRe() {
  static const RE2 re(R"(^(?:(\d+):)?(\d{1,2}):(\d{2})$|^(\d+(?:\.\d+)?)$)");
  return re;
}

// "/"-separated segments of letters, digits, "_", "." and "-", none "." or "..".
bool repoPath(std::string_view path) {
  // A leading, trailing or doubled slash yields an empty segment, which the expression refuses; so
  // absolute paths and the empty string fail too.
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "." || seg == ".." || !RE2::FullMatch(seg, segmentRe())) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::vector<std::string> pathSegments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// A remote index's text: a 2xx answer within the limit whose body is at most maxBytes.
Result<std::string> getIndex(const Context& ctx, const std::string& address, std::chrono::milliseconds limit,
                             std::size_t maxBytes) {
  TimeLimit bound(ctx, limit);
  std::string body;
  int status = 0;
  auto st = httpclient::HttpGet(
      bound.Ctx(), httpclient::HttpClient{}, address, {{"Accept", "application/json"}},
      [&](const httpclient::HttpHead& h) {
        status = h.Status;
        return fetch::okStatus(h);
      },
      [&](std::string_view piece) -> Status {
        body.append(piece);
        // The size is counted as pieces arrive, so the check needs no declared length; body can
        // pass maxBytes by part of one piece before this fails.
        if (body.size() > maxBytes) return Fail("the examples index is too large");
        return {};
      });
  if (!st) return Fail(st.error());
  if (status < 200 || status > 299) return Fail(Sprintf("the examples index answered %d", status));
  return body;
}

// The limit counts UTF-16 units, while substr needs bytes; Utf16PrefixBytes converts between them.
std::string shorten(std::string_view s, std::size_t units) { return std::string(s.substr(0, Utf16PrefixBytes(s, units))); }

// A non-blank text trimmed and shortened; none for anything else.
std::optional<std::string> textOf(const Value& v, std::size_t units) {
  if (v.Kind() != jsval::kString) return std::nullopt;
  std::string t = JSTrim(v.Str());
  if (t.empty()) return std::nullopt;
  return shorten(t, units);
}

struct IndexRepo {
  std::string owner, repo, branch;
  bool remote = false;
  std::string source;
};

std::optional<IndexRepo> repoOf(const Value& index, std::string_view source) {
  IndexRepo r;
  r.remote = remoteSource(source);
  r.source = std::string(source);
  std::string rawOwner, rawRepo, rawBranch;
  bool raw = RE2::FullMatch(source, rawRe(), &rawOwner, &rawRepo, &rawBranch);
  Value repo = index.Get("repo");
  // The empty branch is intended: a successful match has already filled r.owner and r.repo.
  if (repo.Kind() == jsval::kString && RE2::FullMatch(repo.Str(), repoRe(), &r.owner, &r.repo)) {
  } else if (raw) {
    r.owner = rawOwner;
    r.repo = rawRepo;
  } else {
    return std::nullopt;
  }
  Value branch = index.Get("branch");
  if (branch.Kind() == jsval::kString && RE2::FullMatch(branch.Str(), segmentRe())) r.branch = branch.Str();
  else r.branch = raw ? rawBranch : "main";
  return r;
}

// An https address passes unchanged. A relative path becomes a raw GitHub address for a remote
// index, such as "/o/r/main/a/p.jpg" after the host, or a path on this server for a local one.
// Everything else, plain http included, gives no media.
std::optional<std::string> mediaOf(const Value& v, const IndexRepo& r) {
  if (v.Kind() != jsval::kString) return std::nullopt;
  const std::string& s = v.Str();
  if (s.starts_with("https://")) return s;
  if (!repoPath(s)) return std::nullopt;
  if (r.remote) return fetch::GithubHosts{}.raw() + "/" + r.owner + "/" + r.repo + "/" + r.branch + "/" + s;
  return "/api/examples/file/" + fetch::encodePath(pathSegments(s));
}

std::vector<ExampleSegment> segmentsOf(const Value& v) {
  std::vector<ExampleSegment> out;
  if (v.Kind() != jsval::kArray) return out;
  for (std::size_t i = 0; i < std::min(v.Len(), kMaxSegments); i++) {
    Value s = v.Index(static_cast<std::int64_t>(i));
    if (s.Kind() != jsval::kObject) continue;
    auto title = textOf(s.Get("title"), 60);
    Value fromV = s.Get("from");
    // exampleSeconds refuses zero, yet a segment may start at the very beginning, so the number 0
    // is let through here.
    auto from = (fromV.Kind() == jsval::kNumber && fromV.Num() == 0) ? std::optional<double>(0) : exampleSeconds(fromV);
    auto to = exampleSeconds(s.Get("to"));
    if (!title || !from || !to || !(*to > *from)) continue;
    out.push_back({*title, *from, *to});
  }
  return out;
}

// Only folder and title are required; a bad value in another field leaves that field empty and
// keeps the entry.
std::optional<Example> entryOf(const Value& v, const IndexRepo& r) {
  if (v.Kind() != jsval::kObject) return std::nullopt;
  Value folder = v.Get("folder");
  if (folder.Kind() != jsval::kString || !repoPath(folder.Str())) return std::nullopt;
  auto title = textOf(v.Get("title"), 80);
  if (!title) return std::nullopt;
  Example e;
  e.ID = folder.Str();
  e.Title = *title;
  if (Value d = v.Get("description"); d.Kind() == jsval::kString)
    e.Description = shorten(JSTrim(d.Str()), 300);
  if (Value c = v.Get("category"); c.Kind() == jsval::kString && RE2::FullMatch(c.Str(), categoryRe()))
    e.Category = c.Str();
  e.Poster = mediaOf(v.Get("poster"), r);
  e.Video = mediaOf(v.Get("video"), r);
  e.Duration = exampleSeconds(v.Get("duration"));
  // This is also the address that ExampleLister::folder passes on to fetch the example, so its
  // form must stay one that fetch::parseRepoURL accepts.
  e.URL = "https://" + std::string(fetch::kGitHubWeb) + "/" + r.owner + "/" + r.repo + "/tree/" + r.branch + "/" + e.ID;
  e.Segments = segmentsOf(v.Get("segments"));
  return e;
}

// One file serves all sources, the latest written winning; the "source" stored in it tells
// exampleSaved whether it applies.
fs::path savedPath(const fs::path& home) { return home / "cache" / "examples-index.json"; }

// Missing parents are made as well, and an existing folder is no error. The mode is set on the
// last folder only, independent of the umask.
Status makeFolder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("mkdir " + dir.string() + ": " + ec.message());
  ::chmod(dir.c_str(), 0755);
  return {};
}

Result<fs::path> noSuchExample() { return Fail(Error(std::string(kNoSuch), ErrNoExample, 404)); }

bool hasFilm(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "film.html", ec);
}

}  // namespace

bool remoteSource(std::string_view source) { return source.starts_with("http://") || source.starts_with("https://"); }

// Takes a positive number or a text: "1:02:03" gives 3723, "2:05" gives 125 and "75.5" gives 75.5.
// Zero, negative and unreadable values give none.
std::optional<double> exampleSeconds(const Value& v) {
  if (v.Kind() == jsval::kNumber) {
    if (std::isfinite(v.Num()) && v.Num() > 0) return v.Num();
    return std::nullopt;
  }
  if (v.Kind() != jsval::kString) return std::nullopt;
  std::string t = JSTrim(v.Str());
  std::string h, m, s, plain;
  if (!RE2::FullMatch(t, secondsRe(), &h, &m, &s, &plain)) return std::nullopt;
  // Groups that took no part in the match come back empty, so a non-empty plain tells which form
  // was read.
  double secs = !plain.empty() ? std::strtod(plain.c_str(), nullptr)
                               : 3600.0 * (h.empty() ? 0 : std::strtod(h.c_str(), nullptr)) +
                                     60.0 * std::strtod(m.c_str(), nullptr) + std::strtod(s.c_str(), nullptr);
  // A very long run of digits overflows to infinity in strtod and is refused here.
  if (secs == 0 || !std::isfinite(secs)) return std::nullopt;
  return secs;
}

std::vector<Example> exampleRead(const Value& index, std::string_view source) {
  std::vector<Example> out;
  if (index.Kind() != jsval::kObject) return out;
  auto repo = repoOf(index, source);
  if (!repo) return out;
  Value list = index.Get("examples");
  if (list.Kind() != jsval::kArray) return out;
  // The cap counts positions in the index, not accepted entries: with 60 entries of which 5 among
  // the first 50 are bad, 45 are returned.
  for (std::size_t i = 0; i < std::min(list.Len(), kMaxExamples); i++)
    if (auto e = entryOf(list.Index(static_cast<std::int64_t>(i)), *repo)) out.push_back(std::move(*e));
  return out;
}

// The file holds the index as it was read, not the finished examples, so a saved copy passes
// through the same checks as a new one.
std::vector<Example> exampleSaved(const fs::path& home, std::string_view source) {
  auto text = ReadFile(savedPath(home));
  if (!text) return {};
  auto v = jsval::Parse(*text);
  if (!v || v->Kind() != jsval::kObject) return {};
  Value saved = v->Get("source");
  if (saved.Kind() != jsval::kString || saved.Str() != source) return {};
  return exampleRead(v->Get("index"), source);
}

// Maps a requested path to a file beside the local index, without checking that it exists.
// repoPath must come first: joining a path with a leading slash would replace the folder, and ".."
// would climb out of it.
std::optional<fs::path> exampleFile(std::string_view path, std::string_view source) {
  if (!repoPath(path) || source.empty() || remoteSource(source)) return std::nullopt;
  return fs::path(source).parent_path() / fs::path(std::string(path));
}

// Absent optional values are written as null, so an example's object has the same keys each time.
jsval::Value exampleValue(const Example& e) {
  auto opt = [](const std::optional<std::string>& s) { return s ? Value::NewString(*s) : Value::NewNull(); };
  Value v = Value::NewObject();
  v.Set("id", Value::NewString(e.ID));
  v.Set("title", Value::NewString(e.Title));
  v.Set("description", Value::NewString(e.Description));
  v.Set("poster", opt(e.Poster));
  v.Set("video", opt(e.Video));
  v.Set("duration", e.Duration ? Value::NewNumber(*e.Duration) : Value::NewNull());
  v.Set("url", Value::NewString(e.URL));
  v.Set("category", opt(e.Category));
  Value segs = Value::NewArray();
  for (const auto& s : e.Segments) {
    Value o = Value::NewObject();
    o.Set("title", Value::NewString(s.Title));
    o.Set("from", Value::NewNumber(s.From));
    o.Set("to", Value::NewNumber(s.To));
    segs.Append(o);
  }
  v.Set("segments", segs);
  return v;
}

Result<fs::path> FetchExample(const Context& ctx, const std::string& address, const fs::path& target,
                              const fetch::GitRunner& git) {
  auto src = fetch::parseRepoURL(address);
  if (!src) return Fail(src.error());
  fetch::FetchOptions opts;
  opts.Library = target;
  opts.Git = git;
  return fetch::fetchFilm(ctx, *src, opts);
}

SysClock::time_point ExampleLister::clock() const { return now_ ? now_() : SysClock::now(); }

// The background context keeps a read independent of the caller that started it, since others may
// be waiting for the same one; kIndexLimit bounds it instead.
Result<std::string> ExampleLister::get(const std::string& source) {
  if (client_) return client_(Context::Background(), source, kIndexLimit, kIndexMaxBytes);
  return getIndex(Context::Background(), source, kIndexLimit, kIndexMaxBytes);
}

std::vector<Example> ExampleLister::list(const Context& ctx, const std::string& source, const fs::path& home) {
  if (source.empty()) return {};
  bool remote = remoteSource(source);
  std::shared_ptr<Reading> r;
  std::optional<std::vector<Example>> stale;
  {
    std::lock_guard lock(mu_);
    auto now = clock();
    if (auto it = cache_.find(source); it != cache_.end()) {
      const Kept& k = it->second;
      // A remembered failure is answered here as well, usually with an empty list.
      if (now - k.at < (k.ok ? SysClock::duration(kFreshOK) : SysClock::duration(kFreshFailed))) return k.examples;
      // Only a remote list is served stale while it is refreshed; for a local file the caller
      // waits for the new read.
      if (remote && k.ok) stale = k.examples;
    }
    // Callers asking for the same source share one running read. It is entered in the table under
    // the same lock as the lookup, so two callers cannot both start one.
    if (auto it = reading_.find(source); it != reading_.end()) {
      r = it->second;
    } else {
      r = std::make_shared<Reading>();
      reading_[source] = r;
      // The read outlives this call and holds the lister until it ends.
      std::thread([self = shared_from_this(), r, source, home] { self->fetchIndex(r, source, home); }).detach();
    }
  }
  // An empty answer falls through to the wait below, so a first call with nothing saved still gets
  // the real list.
  std::vector<Example> answer = stale ? std::move(*stale) : remote ? exampleSaved(home, source) : std::vector<Example>{};
  if (!answer.empty()) return answer;
  // Wakes the wait below when ctx ends. Taking mu_ keeps the notification from falling between the
  // predicate's check and the sleep; the hook is set before this thread locks mu_ because it takes
  // that lock itself.
  auto hook = ctx.OnDone([this, r] {
    std::lock_guard lock(mu_);
    r->cv.notify_all();
  });
  std::unique_lock lock(mu_);
  r->cv.wait(lock, [&] { return r->done || ctx.Done(); });
  // A cancelled caller gets an empty list, while the read goes on and fills the cache for later
  // calls.
  return r->done ? r->examples : std::vector<Example>{};
}

// Reading, parsing and saving run without mu_, so a slow source does not block callers that can be
// answered from the cache.
void ExampleLister::fetchIndex(std::shared_ptr<Reading> r, std::string source, fs::path home) {
  bool remote = remoteSource(source);
  Result<std::string> text = remote ? get(source) : ReadFile(source);
  Result<Value> parsed = text ? jsval::Parse(*text) : Result<Value>(Fail(text.error()));
  // An index that parses but lists nothing usable still counts as good and is kept for the full
  // ten minutes; only a failed read, a failed parse or a null does not.
  bool ok = parsed && parsed->Kind() != jsval::kNull && !parsed->IsUndefined();
  std::vector<Example> got = ok ? exampleRead(*parsed, source) : std::vector<Example>{};
  // An empty list is not saved, so it cannot replace a useful copy on disk.
  if (remote && ok && !got.empty()) {
    Value saved = Value::NewObject();
    saved.Set("source", Value::NewString(source));
    saved.Set("index", *parsed);
    // The saved copy only speeds up the next start; a failed write loses nothing.
    if (makeFolder(home / "cache")) (void)WriteFileAtomic(savedPath(home), jsval::Stringify(saved), 0644);
  }
  std::lock_guard lock(mu_);
  auto it = cache_.find(source);
  // Setting the time back 9 of kFreshOK's 10 minutes leaves one, the same as kFreshFailed; change
  // these three values together.
  if (!ok && it != cache_.end() && it->second.ok) {
    // An earlier good list stays in use; it turns stale in a minute and the read is tried again.
    it->second.at = clock() - std::chrono::minutes(9);
    got = it->second.examples;
  } else {
    cache_[source] = Kept{clock(), ok, got};
  }
  // The cache entry, the result and the removal from reading_ change under one lock, so a caller
  // finds either the running read or its outcome, never a gap that would start a second read.
  r->examples = std::move(got);
  r->done = true;
  reading_.erase(source);
  r->cv.notify_all();
  idle_.notify_all();
}

// The reading threads are detached and cannot be joined; an empty table shows that their results
// are published. A read started during the wait prolongs it.
void ExampleLister::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return reading_.empty(); });
}

Result<fs::path> ExampleLister::folder(const Context& ctx, std::string_view id, const std::string& source,
                                       const fs::path& home, const ExampleFetch& fetch) {
  // An index entry's folder may contain slashes, but an id here must be a single segment, because
  // it becomes one folder name in the cache.
  if (id.find('/') != std::string_view::npos || !repoPath(id) || source.empty()) return noSuchExample();
  if (!remoteSource(source)) {
    fs::path dir = fs::path(source).parent_path() / std::string(id);
    if (hasFilm(dir)) return dir;
    return noSuchExample();
  }
  auto all = list(ctx, source, home);
  auto it = std::find_if(all.begin(), all.end(), [&](const Example& e) { return e.ID == id; });
  if (it == all.end()) return noSuchExample();
  fs::path examplesDir = home / "cache" / "examples";
  fs::path target = examplesDir / std::string(id);
  std::error_code ec;
  auto mtime = fs::last_write_time(target, ec);
  if (!ec && hasFilm(target)) {
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before subtracting.
    auto age = clock() - fs::file_time_type::clock::to_sys(mtime);
    if (age < kFolderReuse) return target;
  }
  if (auto st = makeFolder(examplesDir); !st) return Fail(st.error());
  // The random ending keeps simultaneous fetches of one id apart. Working beside the target keeps
  // the final rename on one file system, where it can move the folder without copying.
  fs::path work = examplesDir / ("." + std::string(id) + "-" + RandomBase64URL(6));
  if (auto st = makeFolder(work); !st) return Fail(st.error());
  // Removes the work folder on every way out; after a success that is whatever the rename left
  // behind.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } cleanup{work};
  auto got = fetch ? fetch(ctx, it->URL, work) : FetchExample(ctx, it->URL, work, nullptr);
  if (!got) return Fail(got.error());
  // The old copy goes only once the new one has arrived, so a failed fetch leaves it in place. It
  // has to go first because rename cannot replace a folder that still has content.
  fs::remove_all(target, ec);
  if (ec) return Fail("remove " + target.string() + ": " + ec.message());
  fs::rename(*got, target, ec);
  if (ec) return Fail("rename " + got->string() + ": " + ec.message());
  return target;
}

}  // namespace fw::examples
