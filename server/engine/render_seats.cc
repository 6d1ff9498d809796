// The browsers of a render and the pages that draw: all launched and opened at once beside the
// first, as many as the machine and the film call for, the ones not needed closed, and everything
// opened closed however the render ends.
#include <cmath>
#include <limits>
#include <set>

#include "base/format.h"
#include "engine/render_internal.h"

namespace fw::engine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Owned::~Owned() {
  std::error_code ec;
  if (!partsDir.empty()) fs::remove_all(partsDir, ec);
  for (auto& p : pages)
    if (p) (void)p->Close();
  // Each browser waits for its process to end: all at once, so the render returns after the
  // slowest rather than after their sum.
  std::vector<std::thread> closing;
  for (auto& b : browsers)
    if (b) closing.emplace_back([&b] { (void)b->Close(); });
  for (auto& t : closing) t.join();
  if (server) (void)server->Close();
}

namespace {

// Takes `one` out of `list` under `mu`; null when it is not there (closed already).
template <class T>
std::unique_ptr<T> takeOut(std::mutex& mu, std::vector<std::unique_ptr<T>>& list, T* one) {
  std::lock_guard<std::mutex> l(mu);
  for (auto& x : list)
    if (x.get() == one) return std::move(x);
  return nullptr;
}

}  // namespace

void Owned::closePage(browser::FilmPage* page) {
  if (auto gone = takeOut(listMu, pages, page)) (void)gone->Close();
}

void Owned::closeBrowser(browser::Browser* b) {
  if (auto gone = takeOut(listMu, browsers, b)) (void)gone->Close();
}

Result<browser::FilmPage*> Opener::open(browser::Browser* b) {
  // Each page in a window of its own: a browser's pages draw parts side by side, and a page shown
  // behind a later one would run no animation frames.
  auto opened = b->OpenWith(address, 1920, 1080, 0ms, 0ms, alpha, scale, true);
  if (!opened) return Fail(Errorf("render: 打开影片失败: %w", opened.error()));
  browser::FilmPage* p = opened->page.get();
  {
    std::lock_guard<std::mutex> l(own.listMu);
    own.pages.push_back(std::move(opened->page));
  }
  if (alpha && filmPage)
    if (auto s = p->AddStyle("html, body { background: transparent !important; }"); !s)
      return Fail(Errorf("render: %w", s.error()));
  tell("film opened");
  return p;
}

Result<browser::Browser*> Opener::launch() {
  auto b = browser::Launch(tools);
  if (!b) return Fail(Errorf("render: 启动浏览器失败: %w", b.error()));
  browser::Browser* raw = b->get();
  tell("browser launched");
  std::lock_guard<std::mutex> l(own.listMu);
  own.browsers.push_back(std::move(*b));
  return raw;
}

SeatTasks::SeatTasks(Opener& op, const std::vector<int>& pagesEach, int firstIndex) {
  for (std::size_t i = 0; i < pagesEach.size(); i++) {
    std::size_t from = seats_.size();
    for (int k = 0; k < pagesEach[i]; k++)
      seats_.push_back(Seat{nullptr, Fail(Error("not opened")), firstIndex + static_cast<int>(i), k});
    int count = pagesEach[i];
    tasks_.emplace_back([this, &op, from, count] {
      try {
        auto b = op.launch();
        for (int k = 0; k < count; k++) {
          if (!b)
            seats_[from + k].page = Fail(b.error());
          else
            seats_[from + k].browser = *b;
        }
        if (b) openPages(op, from, count);
      } catch (...) {
        for (int k = 0; k < count; k++) seats_[from + k].page = Fail(PanickedCurrent());
      }
    });
  }
}

SeatTasks::SeatTasks(Opener& op, browser::Browser* b, int index, int k, int count) {
  for (int i = 0; i < count; i++) seats_.push_back(Seat{b, Fail(Error("not opened")), index, k + i});
  if (count > 0) tasks_.emplace_back([this, &op, count] { openPages(op, 0, count); });
}

std::vector<Seat>& SeatTasks::join() {
  for (auto& t : tasks_)
    if (t.joinable()) t.join();
  return seats_;
}

void SeatTasks::openPages(Opener& op, std::size_t from, int count) {
  auto openOne = [this, &op](std::size_t i) {
    try {
      seats_[i].page = op.open(seats_[i].browser);
    } catch (...) {
      seats_[i].page = Fail(PanickedCurrent());
    }
  };
  std::vector<std::thread> more;
  for (int k = 1; k < count; k++) more.emplace_back(openOne, from + k);
  openOne(from);
  for (auto& t : more) t.join();
}

// How many browsers draw `frames` frames: the given count, else the machine's default, and never
// more than the frames.
int workersFor(const RenderOpts& o, std::int64_t frames, const MachineFacts& m) {
  int w = o.Workers >= 1 ? o.Workers : DefaultWorkersFor(frames, m);
  return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(w, frames)));
}

// The most frames a render could draw, known before its first page says the film's length: those
// of the stretch film.html gives when it gives one, else those of the range, else of a film without
// end; so that the other browsers and pages start beside the first instead of after it.
std::int64_t framesBound(const RenderOpts& o, double fps, const std::optional<Extent>& known) {
  if (known) return known->frames.Count;
  std::int64_t frames = std::numeric_limits<std::int64_t>::max() / 2;
  if (o.Range && std::isfinite((*o.Range)[1]) && std::isfinite((*o.Range)[0]))
    frames = std::max<std::int64_t>(1, rate::Frames((*o.Range)[0], (*o.Range)[1], fps).Count);
  if (!o.Ranges.empty()) {
    double total = 0;
    for (const auto& r : o.Ranges) total += std::max(0.0, r[1] - r[0]);
    if (std::isfinite(total))
      frames = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(total * fps)) + 1);
  }
  return frames;
}

// How many pages draw `frames` frames on `browsers` browsers: the given count a browser, else the
// machine's (PagesFor), never fewer than the browsers nor more than the frames.
int pagesFor(const RenderOpts& o, int browsers, std::int64_t frames, const MachineFacts& m) {
  std::int64_t p = o.PagesPerBrowser >= 1
                       ? static_cast<std::int64_t>(browsers) * std::min(o.PagesPerBrowser, 4)
                       : PagesFor(browsers, frames, m);
  return static_cast<int>(std::max<std::int64_t>(browsers, std::min<std::int64_t>(p, frames)));
}

// The pages of each of `browsers` browsers for `pages` in all: as even as can be, the first ones
// one more.
std::vector<int> pagesEach(int browsers, int pages) {
  std::vector<int> out(static_cast<std::size_t>(std::max(browsers, 0)), 0);
  for (int i = 0; i < browsers; i++)
    out[static_cast<std::size_t>(i)] = pages / browsers + (i < pages % browsers ? 1 : 0);
  return out;
}

namespace {

// Opens the film again on every seat at once, so that each page loads the seekable copies.
Status reopenAll(Owned& own, Opener& op, std::vector<Seat>& seats) {
  std::vector<std::thread> tasks;
  std::vector<Status> got(seats.size());
  for (std::size_t i = 0; i < seats.size(); i++)
    tasks.emplace_back([&, i] {
      try {
        own.closePage(*seats[i].page);
        seats[i].page = op.open(seats[i].browser);
        if (!seats[i].page) got[i] = Fail(seats[i].page.error());
      } catch (...) {
        got[i] = Fail(PanickedCurrent());
      }
    });
  for (auto& t : tasks) t.join();
  for (auto& g : got)
    if (!g) return g;
  return {};
}

// The pages that draw: those `pagesEach` gives the first browsers, their first pages first, then
// their second; the other seats, and browsers left without one, are closed. Failures of the seats
// that are needed fail the render with their errors, one per line.
Result<std::vector<Seat>> seatsInUse(Owned& own, std::vector<Seat>& seats,
                                     const std::vector<int>& pagesEach) {
  auto wanted = [&](const Seat& s) {
    return s.b < static_cast<int>(pagesEach.size()) && s.k < pagesEach[static_cast<std::size_t>(s.b)];
  };
  std::vector<Seat> pages;
  std::set<browser::Browser*> used, idle;
  std::string joined;
  for (Seat& seat : seats) {
    if (!wanted(seat)) {
      if (seat.page) own.closePage(*seat.page);
      if (seat.browser) idle.insert(seat.browser);
      continue;
    }
    if (seat.browser) used.insert(seat.browser);
    if (!seat.page)
      joined += (joined.empty() ? "" : "\n") + seat.page.error().text();
    else
      pages.push_back(seat);
  }
  for (browser::Browser* b : idle)
    if (!used.count(b)) own.closeBrowser(b);
  if (!joined.empty()) return Fail(joined);
  std::stable_sort(pages.begin(), pages.end(), [](const Seat& x, const Seat& y) { return x.k < y.k; });
  return pages;
}

}  // namespace

Result<std::vector<Seat>> RenderRun::openSeats() {
  std::vector<Seat> seats = {first_};
  for (SeatTasks* t : {&*firstMore_, &*others_}) {
    std::vector<Seat>& more = t->join();
    seats.insert(seats.end(), more.begin(), more.end());
  }
  // The machine as it was before the browsers started, so the counts are the ones they were started for.
  int n = workersFor(o_, st_.frames.Count, facts_);
  std::vector<int> each = pagesEach(n, pagesFor(o_, n, st_.frames.Count, facts_));
  std::vector<fs::path> left = leftToEarly(*copies_, **first_.page);
  if (!left.empty()) {
    std::lock_guard<std::mutex> l(copies_->mu);
    copiesMade_ = copies_->earlyMade;
  }
  auto reload = makeCopies(left);
  if (!reload) return Fail(reload.error());
  if (o_.Step) o_.Step("copies");
  auto pages = seatsInUse(own_, seats, each);
  if (!pages) return pages;
  if (*reload)
    if (auto s = reopenAll(own_, *op_, *pages); !s) return Fail(s.error());
  if (ctx_.Done()) return Fail(cancelled());
  return pages;
}

}  // namespace fw::engine
