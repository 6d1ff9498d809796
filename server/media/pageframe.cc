/*
 * Answers asks for a page's picture or facts by drawing the page in one shared headless browser. A
 * picture ask first reckons a key and a stamp of the files the picture is known to show, and is
 * answered from the project's cache or a remembered failure when those match. Otherwise a drawing
 * waits for its turn, gets a pooled or newly opened page on a thread of its own, runs its work
 * there and hands the result back through a promise. The browser slot, pool, failures and idle
 * timer are shared under mu_, which is released before a browser or page is launched, opened or
 * closed.
 */
#include "media/pageframe.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cmath>
#include <future>

#include "base/digest.h"
#include "base/encode.h"
#include "base/files.h"
#include "filmdoc/markup.h"
#include "filmorigin/media.h"
#include "filmwrite/locks.h"
#include "jsval/value.h"
#include "media/internal.h"
#include "media/pageframe_internal.h"

namespace fw::media {
namespace fs = std::filesystem;
using jsval::Value;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kPool = 4;
constexpr std::size_t kOpenFailures = 100;
constexpr std::size_t kPictureFailures = 500;

// Names an opened page in the pool, for example address + "@480:1920x1080#" + pageText. withPage
// and makePicture rebuild the same key to forget a page, so the four values must be passed exactly
// as they were for the opening. A changed pageText (a new stamp) leads to a fresh page instead of
// the pooled one.
std::string pageKeyOf(const std::string& address, const std::string& pageText, std::optional<browser::Size> size,
                      double width) {
  std::string key = address + "@" + jsval::FormatNumber(width);
  if (size) key += ":" + std::to_string(size->W) + "x" + std::to_string(size->H);
  return key + "#" + pageText;
}

std::string sizeText(std::optional<browser::Size> size) {
  return size ? std::to_string(size->W) + "x" + std::to_string(size->H) : "";
}

// The maps of remembered failures are bounded: past the bound, one entry goes per addition.
template <class M, class F>
void rememberIn(M& m, std::size_t bound, const std::string& key, F failure) {
  m.insert_or_assign(key, std::move(failure));
  if (m.size() > bound) {
    // The entry dropped is the first in key order, not the oldest. The key just added is stepped
    // over, so the newest failure survives even when it sorts first.
    auto it = m.begin();
    if (it->first == key) ++it;
    if (it != m.end()) m.erase(it);
  }
}

std::string lastPiece(const std::string& address) {
  auto at = address.rfind('/');
  return at == std::string::npos ? address : address.substr(at + 1);
}

// Reading location.href of a frame from another origin throws, and that frame is then skipped with
// everything below it. `own` is complete before anything is pushed, so a throw leaves no partial
// entries.
constexpr std::string_view kAddressesScript = R"(() => {
  const out = [];
  const walk = (w) => {
    let own;
    try {
      own = [w.location.href, ...w.performance.getEntriesByType('resource').map((e) => e.name)];
    } catch (e) {
      return;
    }
    out.push(...own);
    for (let i = 0; i < w.frames.length; i++) walk(w.frames[i]);
  };
  walk(window);
  return out;
})";

constexpr std::string_view kTweakScript = R"(async (tweaks) => {
  const m = await import(new URL('__film/overrides.mjs', location.href).href);
  m.override({ win: window, touched: new Map(), found: [] }, tweaks);
})";

// Turns the addresses the page and its frames loaded into project-relative paths: with the base
// path /p/t/, the loaded /p/t/shots/a%20b.png?v=2 gives "shots/a b.png". A failed script or an
// unreadable origin gives an empty list, and the picture is then watched by its page file alone.
std::vector<std::string> loadedFiles(browser::FilmPage& page, const std::string& origin) {
  // The closing slash keeps a sibling folder out: without it, /p/tx/a.png would pass the prefix
  // test for /p/t.
  std::string base = origin.ends_with('/') ? origin : origin + "/";
  auto b = boost::urls::parse_uri(base);
  if (!b) return {};
  auto got = page.Eval(kAddressesScript);
  if (!got || got->Kind() != jsval::kArray) return {};
  std::vector<std::string> out;
  std::vector<std::string> seen;
  std::string basePath(b->encoded_path());
  for (const Value& item : got->Items()) {
    if (item.Kind() != jsval::kString) continue;
    const std::string& text = item.Str();
    if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
    seen.push_back(text);
    auto u = boost::urls::parse_uri(text);
    if (!u || !u->has_scheme() || u->scheme() != b->scheme() || u->encoded_host_and_port() != b->encoded_host_and_port())
      continue;
    std::string path(u->encoded_path());
    if (!path.starts_with(basePath)) continue;
    auto rest = filmdoc::decodeURIComponent(std::string_view(path).substr(basePath.size()));
    // The runtime under __film/ and dot names are left out; .film/ holds the cache these pictures
    // are written to, and is no part of what the page shows.
    if (!rest || rest->empty() || rest->starts_with("__film/") || rest->starts_with('.')) continue;
    // Distinct addresses can still name one file, for example with different queries, so the
    // decoded path is checked for repeats again.
    if (std::find(out.begin(), out.end(), *rest) == out.end()) out.push_back(*rest);
  }
  return out;
}

// Draws the page at its moments and keeps the largest capture: the busiest picture of the poster's
// candidates, the earliest of equal sizes.
PageFrames::Work drawWork(std::string origin, std::string tweaks, double ms, std::chrono::milliseconds seekWait) {
  // Captures by value: withPage runs this on a detached thread that can outlive the call after an
  // overrun, so it must not refer to the caller's strings.
  return [=](browser::FilmPage& page, const browser::Meta& meta) -> Result<Drawn> {
    std::optional<double> d;
    // An infinite, NaN or zero duration counts as unknown; the moments are then not capped and no
    // film-duration.json is written.
    if (std::isfinite(meta.Duration) && meta.Duration > 0) d = meta.Duration;
    Drawn out;
    out.Duration = d;
    for (double t : drawMoments(ms, d)) {
      if (auto st = page.SeekWithin(seekWait, std::max(0.0, t)); !st) return Fail(st.error());
      // Run again after each seek and before the capture, so a poster's four candidates each get
      // the tweaks at their own moment.
      if (!tweaks.empty()) {
        auto list = jsval::Parse(tweaks);
        if (auto r = page.Eval(kTweakScript, {list ? *list : Value::NewArray()}); !r) return Fail(r.error());
      }
      auto jpg = page.CaptureJPEG(70);
      if (!jpg) return Fail(jpg.error());
      if (jpg->size() > out.Bytes.size()) out.Bytes = std::move(*jpg);
    }
    // Asked after the last moment, so files the page fetched during the seeks are in the list too.
    out.Loaded = loadedFiles(page, origin);
    return out;
  };
}

// A page file's own version: its modification time in milliseconds and its size.
std::string fileVersion(const struct stat& st) {
  return jsval::FormatNumber(mtimeMsOf(st)) + ":" + std::to_string(st.st_size);
}

Error pageMissing(const std::string& rel) { return Error(rel + " is not there", filmorigin::ErrPageMissing, 404); }

// The page file of rel, examined; ErrPageMissing when it is refused, missing or not a regular file.
Result<struct stat> pageFile(const fs::path& root, const std::string& rel) {
  auto abs = Readable(root, rel);
  struct stat st;
  if (!abs || ::stat(abs->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(pageMissing(rel));
  return st;
}

// All or nothing: a missing, unparsable or misshapen record, even one with a single non-string
// entry, gives nullopt, and PageFrame then treats the picture as not cached.
std::optional<std::vector<std::string>> recordedFiles(const fs::path& record) {
  auto text = ReadFile(record);
  if (!text) return std::nullopt;
  auto v = jsval::Parse(*text);
  if (!v || v->Kind() != jsval::kObject || v->Get("files").Kind() != jsval::kArray) return std::nullopt;
  std::vector<std::string> files;
  for (const Value& f : v->Get("files").Items()) {
    if (f.Kind() != jsval::kString) return std::nullopt;
    files.push_back(f.Str());
  }
  return files;
}

// Whether one of the files (relative to root) was written after `since`. A file stamped later than
// now (unpacked from elsewhere, another clock) tells nothing by its time and is passed over, or no
// picture showing it would ever be kept.
bool writtenSince(const fs::path& root, const std::vector<std::string>& files, std::chrono::system_clock::time_point since) {
  auto now = std::chrono::system_clock::now();
  for (const std::string& f : files) {
    struct stat st;
    if (::stat((root / fs::path(f).make_preferred()).c_str(), &st) != 0) continue;
    auto at = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (at > since && at <= now) return true;
  }
  return false;
}

}  // namespace

// Halving, rounding and doubling gives an even width: 480.6 becomes 240.3, then 240, then 480.
// Zero is tested after the rounding and before the clamp, so 0.4 gives 160 rather than 32, while
// 20 gives 32 and 2000 gives 960.
double pageWidth(double w) {
  double r = 2 * jsval::Round(w / 2);
  if (r == 0 || std::isnan(r)) r = 160;
  return std::min(960.0, std::max(32.0, r));
}

// Returns the whole list, written out anew, when at least one entry is an array or an object with
// "at"; otherwise "". Overrides that differ only in spacing thus share a picture key, and a list
// with no such entry shares the key of the page without overrides.
std::string pageTweaks(const std::string& overrides) {
  if (overrides.empty()) return "";
  auto v = jsval::Parse(overrides);
  if (!v || v->Kind() != jsval::kArray) return "";
  for (const Value& e : v->Items()) {
    if (e.Kind() == jsval::kArray || (e.Kind() == jsval::kObject && e.Has("at"))) return jsval::Stringify(*v);
  }
  return "";
}

std::string sha24(std::string_view text) { return Sha256Hex(text).substr(0, 24); }

// Hashes one line per path, "path:mtime:size", or "path:-" when the file is not there, so deleting
// or adding a watched file changes the stamp as an edit does. The order of the paths counts: the
// same files listed in another order give another stamp.
std::string stampOf(const fs::path& root, const std::vector<std::string>& paths) {
  std::string lines;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) lines += '\n';
    fs::path file = root / fs::path(paths[i]).make_preferred();
    struct stat st;
    lines += paths[i] + ":";
    if (::stat(file.c_str(), &st) != 0) {
      lines += "-";
      continue;
    }
    lines += jsval::FormatNumber(mtimeMsOf(st)) + ":" + std::to_string(st.st_size);
  }
  return sha24(lines);
}

std::string pageURL(const std::string& origin, const std::string& rel) {
  std::string out = origin.ends_with('/') ? origin.substr(0, origin.size() - 1) : origin;
  // Each piece as encodeURIComponent escapes it, the slashes between them kept.
  return out + "/" + PercentEncode(rel, "/-_.!~*'()");
}

// Gives the moments in seconds. A negative ms asks for poster candidates: a duration of 4 gives 2,
// 1.6, 2.48 and 1.2, and an unknown duration is taken as 4. Otherwise there is one moment, held a
// millisecond short of the end: 5000 ms in a 4 s page gives 3.999.
std::vector<double> drawMoments(double ms, std::optional<double> duration) {
  double last = duration ? std::max(0.0, *duration - 0.001) : INFINITY;
  if (ms < 0) {
    double d = duration.value_or(4);
    std::vector<double> out;
    for (double f : {0.5, 0.4, 0.62, 0.3}) out.push_back(std::min(last, f * d));
    return out;
  }
  return {std::min(ms / 1000, last)};
}

PageFrames::PageFrames(PageFrameDeps d) : d_(std::move(d)) {
  // From here on Launch can be called without a null check; the lambda keeps its own copy of the
  // tool paths.
  if (!d_.Launch) d_.Launch = [tools = d_.Tools] { return browser::Launch(tools); };
}

PageFrames::~PageFrames() { Close(); }

int PageFrames::Opened() const {
  std::lock_guard<std::mutex> l(mu_);
  return opened_;
}
int PageFrames::Tried() const {
  std::lock_guard<std::mutex> l(mu_);
  return tried_;
}
int PageFrames::Launched() const {
  std::lock_guard<std::mutex> l(mu_);
  return launched_;
}
int PageFrames::Waiting() const { return turns_.waiting(); }

void PageFrames::Turns::take(Turn turn) {
  std::unique_lock<std::mutex> l(mu_);
  // Pairs sort by rank, then by order of asking: with (1,5), (1,6) and (0,7) waiting, 7 goes
  // first, then 5, then 6. The pair is inserted before the wait, so the set is not empty when the
  // condition looks at its first entry.
  const std::pair<int, std::uint64_t> me{turn == Turn::Ahead ? 0 : 1, asked_++};
  waiting_.insert(me);
  cv_.wait(l, [&] { return !held_ && *waiting_.begin() == me; });
  waiting_.erase(me);
  held_ = true;
}

void PageFrames::Turns::give() {
  std::lock_guard<std::mutex> l(mu_);
  held_ = false;
  // Wakes every waiter, since just the first in the set may go on. Waking a single one could pick
  // another, which would sleep again and leave the turn unused.
  cv_.notify_all();
}

int PageFrames::Turns::waiting() const {
  std::lock_guard<std::mutex> l(mu_);
  return static_cast<int>(waiting_.size());
}

bool PageFrames::fresh(const Failure& f) const { return Clock::now() - f.at < d_.Remember; }

// Advancing the generation tells a launch still under way in pageFor that the slot was emptied
// meanwhile, so its browser is not put there. The pages are moved out with the browser, so their
// closing and destruction happen after mu_ is released.
PageFrames::Taken PageFrames::takeBrowser() {
  idleAt_.reset();
  generation_++;
  Taken t{std::move(browser_), {}};
  for (auto& [key, p] : pool_) t.pages.push_back(std::move(p.page));
  pool_.clear();
  order_.clear();
  return t;
}

void PageFrames::Taken::close() {
  if (browser) (void)browser->Close();
  // The pages ended with their browser; dropping them afterwards costs no waiting.
  pages.clear();
}

void PageFrames::closeBrowser() {
  Taken t;
  {
    std::lock_guard<std::mutex> l(mu_);
    t = takeBrowser();
  }
  t.close();
}

// The order counts: closing_ is set first, so no new drawing gets past withPage's check and no new
// idle thread starts; then the idle thread is joined, and then the browser is closed. The join
// happens without mu_, which the idle thread needs in order to leave its wait. When the destructor
// calls this again after an explicit Close, there is no thread to join and no browser to close.
void PageFrames::Close() {
  {
    std::lock_guard<std::mutex> l(mu_);
    closing_ = true;
    idleCv_.notify_all();
  }
  if (idle_.joinable()) idle_.join();
  closeBrowser();
  // A drawing abandoned after its overrun ends soon once its browser is gone; wait for it, so
  // nothing runs on this object after it is destroyed.
  std::unique_lock<std::mutex> l(mu_);
  idleCv_.wait(l, [&] { return active_ == 0; });
}

void PageFrames::idleWatch() {
  std::unique_lock<std::mutex> l(mu_);
  while (!closing_) {
    // With no time set, because a drawing is under way or the browser is gone, the thread sleeps
    // until it is notified.
    if (!idleAt_) {
      idleCv_.wait(l);
      continue;
    }
    auto at = *idleAt_;
    // Goes round again when it was woken early, or when the time was cleared or set anew while it
    // waited; the lock is free during the wait, so even a timeout may belong to an old time.
    if (idleCv_.wait_until(l, at) != std::cv_status::timeout || !idleAt_ || *idleAt_ != at) continue;
    // Only when no drawing has started since the timer was armed.
    if (drawing_ != idleDrawing_) {
      idleAt_.reset();
      continue;
    }
    // This clears idleAt_ as well, so the next round waits without a limit until a drawing sets a
    // new time.
    Taken t = takeBrowser();
    l.unlock();
    t.close();
    l.lock();
  }
}

// A failure past its time stays in the map but is ignored, until a new failure replaces it or the
// bound pushes it out.
std::optional<Error> PageFrames::openFailure(const std::string& failKey) const {
  if (auto f = openFailures_.find(failKey); f != openFailures_.end() && fresh(f->second)) return f->second.err;
  return std::nullopt;
}

// Runs on the drawing's own thread. mu_ is held just for looks at the shared state, so launching
// and opening leave the counters and closeBrowser free; after each of those slow steps the slot is
// checked again, since an overrun or a shutdown may have emptied it.
Result<PageFrames::Pooled> PageFrames::pageFor(const std::string& address, const std::string& pageText,
                                               std::optional<browser::Size> size, double width,
                                               const std::string& failKey) {
  std::string key = pageKeyOf(address, pageText, size, width);
  std::shared_ptr<browser::Browser> b;
  int gen;
  std::optional<Pooled> pooled;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (auto it = pool_.find(key); it != pool_.end()) {
      // Moves the key to the end, the most recently used place, so the page is the last to be
      // pushed out.
      order_.remove(key);
      order_.push_back(key);
      pooled = it->second;
    } else {
      // Checked again though withPage looked before waiting: the drawing that held the turn may
      // have failed to open this same page meanwhile.
      if (auto err = openFailure(failKey)) return Fail(*err);
      tried_++;
      b = browser_;
      gen = generation_;
    }
  }
  // Pages opened since hid this one; a failure here is the drawing's, which forgets the page.
  if (pooled) {
    if (auto st = pooled->page->BringToFront(); !st) return Fail(st.error());
    return *pooled;
  }
  if (!b) {
    auto launched = d_.Launch();
    // A failed launch says nothing about the page, so it is not remembered among the openings that
    // failed.
    if (!launched) return Fail(launched.error());
    std::shared_ptr<browser::Browser> nb(std::move(*launched));
    bool taken = false;  // the browser went away while this one started
    {
      std::lock_guard<std::mutex> l(mu_);
      launched_++;
      // If the generation moved on, as when the launch outlasted the overrun, the new browser is
      // closed and the drawing fails. If the slot was filled meanwhile, the browser in it is used
      // and the new one closed.
      taken = generation_ != gen;
      if (!taken && !browser_) browser_ = nb;
      if (!taken) b = browser_;
    }
    if (taken || b != nb) (void)nb->Close();
    if (taken) return Fail("the browser was closed");
  }
  int w = size ? size->W : 0, h = size ? size->H : 0;
  // Scales the stage to the wanted width: 480 over a 1920 stage gives 0.25, and 640 over 1280
  // gives 0.5. Without a stage size, a width of 1920 is assumed.
  double scale = size && size->W > 0 ? width / size->W : width / 1920;
  // Taken before the opening, so a file written while the page was loading counts as written since
  // and its picture is not kept.
  auto openedAt = std::chrono::system_clock::now();
  auto opened = b->OpenWith(address, w, h, d_.OpenWait, d_.OpenWait, false, scale);
  if (!opened) {
    std::lock_guard<std::mutex> l(mu_);
    rememberIn(openFailures_, kOpenFailures, failKey, Failure{opened.error(), Clock::now()});
    return Fail(opened.error());
  }
  Pooled p{std::shared_ptr<browser::FilmPage>(std::move(opened->page)), opened->meta, openedAt};
  std::vector<std::shared_ptr<browser::FilmPage>> pushedOut;
  bool kept = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    opened_++;
    // The pool holds pages of the browser in the slot. If that browser was taken away during the
    // opening, this page must not go in, or a later drawing would be handed a page of a closed
    // browser.
    if (browser_ == b) {
      kept = true;
      pool_[key] = p;
      order_.push_back(key);
      // A fifth page pushes out the one at the front, the least recently used. It is closed
      // further down, once mu_ is free.
      while (order_.size() > kPool) {
        pushedOut.push_back(pool_[order_.front()].page);
        pool_.erase(order_.front());
        order_.pop_front();
      }
    }
  }
  for (const auto& old : pushedOut) (void)old->Close();
  if (kept) return p;
  (void)p.page->Close();
  return Fail("the browser was closed");
}

// Does nothing for a key that is not in the pool, so withPage can call it after any failure,
// including one where no page was opened.
void PageFrames::forget(const std::string& key) {
  std::shared_ptr<browser::FilmPage> page;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (auto it = pool_.find(key); it != pool_.end()) {
      page = it->second.page;
      pool_.erase(it);
    }
    order_.remove(key);
  }
  if (page) (void)page->Close();
}

Result<Drawn> PageFrames::withPage(const std::string& address, const std::string& pageText,
                                   std::optional<browser::Size> size, double width, const Work& work,
                                   Turn turn, const std::string& fileVersion) {
  const std::string failKey =
      fileVersion.empty() ? pageKeyOf(address, pageText, size, width) : address + "#" + fileVersion;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (auto err = openFailure(failKey)) return Fail(*err);
  }
  turns_.take(turn);
  // Declared before the later locks, so it is destroyed after them: the turn is given back on each
  // way out with mu_ already free.
  filmwrite::Release given([this] { turns_.give(); });
  std::uint64_t mine;
  {
    std::lock_guard<std::mutex> l(mu_);
    // After shutdown no drawing may start a browser that nothing would close.
    if (closing_) return Fail("the drawing browser is closed");
    // Stops the idle timer while this drawing runs; otherwise a time set by the drawing before
    // could take the browser away in the middle of it.
    idleAt_.reset();
    mine = ++drawing_;
    active_++;
    if (!idle_.joinable() && !closing_) idle_ = std::thread([this] { idleWatch(); });
  }
  // Shared between this call and the thread: after an overrun this call returns while the thread
  // may still set its outcome, which must then have somewhere to go.
  auto outcome = std::make_shared<std::promise<Result<Drawn>>>();
  std::future<Result<Drawn>> done = outcome->get_future();
  std::thread([this, outcome, address, pageText, size, width, work, failKey] {
    Result<Drawn> r = Fail("drawing " + lastPiece(address) + ": no outcome");
    try {
      auto p = pageFor(address, pageText, size, width, failKey);
      r = p ? work(*p->page, p->meta) : Result<Drawn>(Fail(p.error()));
      if (r && p) r->PageOpened = p->opened;
    } catch (const std::exception& e) {
      r = Fail(std::string(e.what()));
    }
    outcome->set_value(std::move(r));
    // Counted down last and under mu_, as Close lets the object be destroyed once active_ is 0;
    // nothing of this object may be used by the thread after this block.
    std::lock_guard<std::mutex> l(mu_);
    active_--;
    idleCv_.notify_all();
  }).detach();

  Result<Drawn> r = Fail("");
  // The limit runs from here, after the turn was taken, so time spent waiting behind other
  // drawings does not count against this one.
  if (done.wait_for(d_.Overrun) == std::future_status::ready) {
    r = done.get();
  } else {
    // Closes the browser to make the stuck thread's calls end, without waiting for the thread
    // itself; active_ still counts it.
    closeBrowser();
    r = Fail("drawing " + lastPiece(address) + " took over " +
             jsval::FormatNumber(std::chrono::duration<double>(d_.Overrun).count()) + " s");
  }
  if (!r) forget(pageKeyOf(address, pageText, size, width));
  std::lock_guard<std::mutex> l(mu_);
  // Set after failed drawings too, and while the turn is still held, so no other drawing can have
  // started since `mine` was numbered.
  idleAt_ = Clock::now() + d_.Idle;
  idleDrawing_ = mine;
  idleCv_.notify_all();
  return r;
}

Result<std::string> PageFrames::PageFrame(const fs::path& root, const std::string& origin, const std::string& rel,
                                          const std::string& overrides, double ms, double width,
                                          std::optional<browser::Size> size) {
  double w = pageWidth(width);
  auto film = pageFile(root, rel);
  if (!film) return Fail(film.error());
  std::string tweaks = pageTweaks(overrides);
  // The parts are joined with zero bytes so that neighbours cannot run together into the key of
  // another picture. The moment is rounded to whole milliseconds, so 999.8 and 1000.2 share a
  // picture. The root is left out because the cache folder belongs to the project.
  std::string keyText = "black";
  keyText += '\0' + rel + '\0' + jsval::FormatNumber(jsval::Round(ms)) + '\0' + jsval::FormatNumber(w);
  if (!tweaks.empty()) keyText += '\0' + tweaks;
  if (size) keyText += '\0' + sizeText(size);
  std::string pictureKey = sha24(keyText);
  fs::path dir = CacheDir(root) / "pageframes";
  auto recorded = recordedFiles(dir / (pictureKey + ".json"));
  // A recorded list is used when it names the page file itself; otherwise the page file alone is
  // watched.
  bool hasRel = recorded && std::find(recorded->begin(), recorded->end(), rel) != recorded->end();
  Watched watched{hasRel ? *recorded : std::vector<std::string>{rel}, ""};
  watched.stamp = stampOf(root, watched.paths);
  const std::string& stamp = watched.stamp;
  // A cached picture is answered when its record, a matching stamp and the JPEG are all there; if
  // one is missing, the picture is drawn again.
  if (recorded) {
    auto onDisk = ReadFile(dir / (pictureKey + ".stamp"));
    if (onDisk && *onDisk == stamp) {
      if (auto jpg = ReadFile(dir / (pictureKey + ".jpg"))) return *jpg;
    }
  }
  // The failures of all projects share one map, hence the root. The stamp is included so that an
  // edit to a watched file gives a new key, and the old failure no longer answers for it.
  std::string failKey = root.string() + '\0' + pictureKey + '\0' + stamp;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (auto f = pictureFailures_.find(failKey); f != pictureFailures_.end() && fresh(f->second))
      return Fail(f->second.err);
  }
  struct stat filmStat = *film;
  return flights_.Do(failKey, [&]() -> Result<std::string> {
    return makePicture(root, origin, rel, tweaks, ms, w, size, watched, failKey, pictureKey, filmStat);
  });
}

Result<std::string> PageFrames::makePicture(const fs::path& root, const std::string& origin, const std::string& rel,
                                            const std::string& tweaks, double ms, double w,
                                            std::optional<browser::Size> size, const Watched& watched,
                                            const std::string& failKey, const std::string& pictureKey,
                                            const struct stat& filmStat) {
  const std::string& stamp = watched.stamp;
  // The tweaks change the opened page, which stays in the pool, so their hash goes into its key
  // and other tweaks get a page of their own. The moment is not part of it: pictures of one page
  // at several moments reuse the same opened page.
  std::string pageText = tweaks.empty() ? stamp : stamp + ":" + Sha256Hex(tweaks).substr(0, 12);
  // A poster is what the project library waits for, only briefly; the editor's pictures can wait.
  auto drawn = withPage(pageURL(origin, rel), pageText, size, w, drawWork(origin, tweaks, ms, d_.SeekWait),
                        ms < 0 ? Turn::Ahead : Turn::InOrder, fileVersion(filmStat));
  if (!drawn) {
    std::lock_guard<std::mutex> l(mu_);
    rememberIn(pictureFailures_, kPictureFailures, failKey, Failure{drawn.error(), Clock::now()});
    return Fail(drawn.error());
  }
  std::error_code ec;
  if (!fs::exists(root, ec)) return drawn->Bytes;  // the project went away meanwhile: nothing to keep
  // A file edited while its page was drawn may not be in the picture; kept under the file's new
  // stamp, the older picture would pass for the current one until the next edit. A file the page
  // loaded and that was written after the page opened may be shown as it was: that page goes too,
  // or the next ask would draw the same old page again.
  if (stampOf(root, watched.paths) != stamp) return drawn->Bytes;
  std::vector<std::string> shown = drawn->Loaded;
  // The list of loaded files can be empty when the page's addresses could not be read; the page
  // file is checked in any case.
  shown.push_back(rel);
  if (writtenSince(root, shown, drawn->PageOpened)) {
    forget(pageKeyOf(pageURL(origin, rel), pageText, size, w));
    return drawn->Bytes;
  }
  if (auto kept = keepPicture(root, rel, ms, w, pictureKey, filmStat, *drawn); !kept) return Fail(kept.error());
  return drawn->Bytes;
}

Status PageFrames::keepPicture(const fs::path& root, const std::string& rel, double ms, double w,
                                     const std::string& pictureKey, const struct stat& filmStat,
                                     const Drawn& drawn) {
  // The page file comes first, so the record written below passes PageFrame's test for it on the
  // next ask.
  std::vector<std::string> paths{rel};
  for (const std::string& p : drawn.Loaded) {
    struct stat st;
    if (std::find(paths.begin(), paths.end(), p) != paths.end()) continue;
    // Addresses with no file behind them on disk are not watched.
    if (::stat((root / fs::path(p).make_preferred()).c_str(), &st) != 0) continue;
    paths.push_back(p);
  }
  std::error_code ec;
  fs::path dir = CacheDir(root) / "pageframes";
  fs::create_directories(dir, ec);
  if (ec) return Fail("page picture: " + ec.message());
  if (auto st = WriteFileAtomic(dir / (pictureKey + ".jpg"), drawn.Bytes); !st) return Fail(st.error());
  if (rel == "film.html") {
    if (drawn.Duration) {
      Value facts = Value::NewObject();
      // Uses the page file as examined before the drawing, so the duration is tied to the version
      // asked for even if the file is edited meanwhile.
      facts.Set("film", Value::NewString(jsval::FormatNumber(mtimeMsOf(filmStat)) + ":" + std::to_string(filmStat.st_size)));
      facts.Set("duration", Value::NewNumber(*drawn.Duration));
      if (auto st = WriteFileAtomic(CacheDir(root) / "film-duration.json", jsval::Stringify(facts)); !st)
        return Fail(st.error());
    }
    if (ms < 0 && w == 480) {
      if (auto st = WriteFileAtomic(CacheDir(root) / "film-poster.jpg", drawn.Bytes); !st) return Fail(st.error());
    }
  }
  // Stamps the paths in the same order as the record lists them; PageFrame reckons the stamp anew
  // from that record, and another order would not match.
  if (auto st = WriteFileAtomic(dir / (pictureKey + ".stamp"), stampOf(root, paths)); !st) return Fail(st.error());
  // Last: a picture counts as kept once its record is there. Until then an ask for it reckons its
  // stamp from the files it knew before, as this drawing did, and so joins this drawing instead of
  // starting a second one of the same picture.
  Value record = Value::NewObject();
  Value files = Value::NewArray();
  for (const std::string& p : paths) files.Append(Value::NewString(p));
  record.Set("files", files);
  if (auto st = WriteFileAtomic(dir / (pictureKey + ".json"), jsval::Stringify(record)); !st) return Fail(st.error());
  return {};
}

Result<std::string> PageFrames::PageFacts(const fs::path& root, const std::string& origin, const std::string& rel) {
  auto st = pageFile(root, rel);
  if (!st) return Fail(st.error());
  std::string pageText = fileVersion(*st);
  // The file's version serves both as page text, so an edited page is opened anew, and as the
  // failure key, so an opening that failed for a picture of the same version is answered here too.
  auto drawn = withPage(pageURL(origin, rel), pageText, std::nullopt, 480,
                        [](browser::FilmPage&, const browser::Meta& meta) -> Result<Drawn> {
                          Value o = Value::NewObject();
                          if (std::isfinite(meta.Duration) && meta.Duration > 0)
                            o.Set("duration", Value::NewNumber(meta.Duration));
                          o.Set("width", Value::NewNumber(meta.Width));
                          o.Set("height", Value::NewNumber(meta.Height));
                          if (!meta.Sized) o.Set("reflows", Value::NewBool(true));
                          return Drawn{jsval::Stringify(o), std::nullopt, {}};
                        },
                        Turn::InOrder, pageText);
  if (!drawn) return Fail(drawn.error());
  return drawn->Bytes;
}

}  // namespace fw::media
