/*
 * Draws moments of a film page twice in different orders and reports whether the page gives the
 * same picture for the same time. LookWith starts a session of server, browser and page, checks
 * the duration, then hands over to momentLook for one time or sheetLook for a grid of times. Both
 * draw through draw(), keep the pictures in maps keyed by time, let compare() pick out the times
 * that differ, and give the outcome to finishLook, which words the report. One page serves both
 * passes without a reload, so state left by an earlier frame can show up in a later one.
 */
#include "engine/look.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>

#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "browser/browser.h"
#include "engine/internal.h"
#include "filmserve/filmserve.h"
#include "jsval/value.h"

namespace fw::engine {

namespace fs = std::filesystem;

namespace {

// Applies to a single seek, not to the look: a sheet of 12 shots makes 24 seeks, and each may take
// this long.
constexpr auto kSeekLimit = std::chrono::seconds(60);
// Pictures whose scaled comparison differs by more than this are different pictures; below it
// they are the same picture encoded with a little noise.
constexpr int kDiffThreshold = 32;

// The shape is checked by hand before the conversion, because from_chars alone would also take a
// minus sign, an exponent or just the leading part of the text.
std::optional<double> plainNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i > start;
  };
  if (!digits()) return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return std::nullopt;
  }
  // Leftover text refuses the whole string: "1e1" stops at the "e" with i = 1 of 3.
  if (i != s.size()) return std::nullopt;
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::string secs(double x) { return numStr(x) + "s"; }

// Keeps a time at least a millisecond before the end, the finest step numStr can show: with d =
// 10, a t of 15 becomes 9.999, which still reads as 9.999s and not 10s.
double clampTime(double t, double d) { return std::min(std::max(0.0, t), d - 0.001); }

// One look's browser side, closed page first, then browser, then server, however the look ends.
struct Session {
  std::unique_ptr<filmserve::Server> server;
  std::unique_ptr<browser::Browser> own;  // the browser the look launched, when it was given none
  browser::Browser* browser = nullptr;    // the browser it draws in: its own or the one given
  std::unique_ptr<browser::FilmPage> page;
  browser::Meta meta;
  ~Session() {
    // Results of closing are dropped, since a destructor has no one to return them to. A browser
    // the caller gave is held only in `browser`, so it stays open.
    if (page) (void)page->Close();
    if (own) (void)own->Close();
    if (server) (void)server->Close();
  }
};

// Clamps again although the callers already pass clamped times; a second clamp changes nothing, so
// the pictures can be keyed by the caller's value.
Result<std::string> draw(browser::FilmPage& page, double t, double d) {
  if (auto s = page.SeekWithin(kSeekLimit, clampTime(t, d)); !s) return Fail(s.error());
  return page.Capture();
}

using Pictures = std::map<double, std::string>;

// The times differing between the two passes, in the order given; the first one's two pictures
// are written beside the sheet.
Result<std::vector<double>> compare(browser::Browser& b, const std::vector<double>& times,
                                    const Pictures& first, const Pictures& second, const fs::path& out) {
  std::vector<double> differ;
  for (double t : times) {
    // The lookup needs the exact double the picture was stored under, so both passes must take
    // their keys from the same `times`; at() throws on a missing key.
    const std::string& a = first.at(t);
    const std::string& c = second.at(t);
    // Equal bytes settle it without asking the browser for a scaled comparison.
    if (a == c) continue;
    auto d = b.BlockDiff(a, c);
    if (!d) return Fail(d.error());
    if (*d <= kDiffThreshold) continue;
    // `differ` is still empty only at the first differing time, so one pair of pictures is written
    // at most.
    if (differ.empty()) {
      for (auto [suffix, bytes] : {std::pair{"-a.png", &a}, std::pair{"-b.png", &c}}) {
        if (auto w = WriteFileAtomic(out / (secs(t) + suffix), *bytes); !w) return Fail(w.error());
      }
    }
    differ.push_back(t);
  }
  return differ;
}

std::string joinPath(const std::string& folder, const fs::path& rel) {
  return (fs::path(folder) / rel).lexically_normal().string();
}

// Holds `meta` and `times` by reference, so both must outlive it. The looks take only `meta` and
// `outRel` from the base one and fill the rest themselves.
struct Finish {
  const browser::Meta& meta;
  double duration;
  const std::vector<double>& times;
  std::vector<double> differ;
  std::vector<std::string> problems;
  std::vector<std::string> files;
  std::vector<std::string> notes;
  std::string outRel;  // the output folder as the caller's folder joined with it
};

LookResult finishLook(Finish f) {
  std::vector<std::string> errors, warnings;
  // Warnings are listed in the report but leave `ok` alone; one real page error is enough to clear
  // it.
  for (auto& p : f.problems) (problemIsWarning(p) ? warnings : errors).push_back(p);
  LookResult r;
  r.ok = f.differ.empty() && errors.empty();
  r.lines.push_back(Sprintf("影片  %d×%d · %s · %d 段声音", f.meta.Width, f.meta.Height, secs(f.duration),
                            static_cast<int>(f.meta.Sounds.size())));
  if (!f.differ.empty()) {
    std::vector<double> sorted = f.differ;
    std::sort(sorted.begin(), sorted.end());
    std::string list;
    for (double t : sorted) list += (list.empty() ? "" : ", ") + secs(t);
    r.lines.push_back("✗ 同一个 t 画出了两张不同的画面:" + list);
    // Names the pair compare() wrote. That pair belongs to the first differing time in the order
    // given, which is also the smallest because the looks pass their times in ascending order.
    std::string base = (fs::path(f.outRel) / secs(sorted.front())).string();
    r.lines.push_back(Sprintf("        比对 %s 与 %s", base + "-a.png", base + "-b.png"));
    r.lines.push_back(
        "        除 t 之外还有东西在决定画面:时钟、未播种的随机、帧之间保留的状态,或仍在 seek 的媒体");
  }
  for (auto& e : errors) r.lines.push_back("✗ 页面问题:" + e);
  if (r.ok) {
    r.lines.push_back(
        Sprintf("✓ %d 帧两遍绘制(各自 shuffle 顺序):同 t,同画", static_cast<int>(f.times.size())));
  }
  for (auto& n : f.notes) r.lines.push_back("! " + n);
  for (auto& w : warnings) r.lines.push_back("! " + w);
  for (auto& file : f.files) r.lines.push_back("→ " + file);
  // Moved only after the loop above has made its lines from the names.
  r.files = std::move(f.files);
  return r;
}

// The pictures are inlined as base64, so the sheet's page loads nothing from the film's server.
std::string sheetHTML(const std::vector<std::pair<double, const std::string*>>& shots, int w, int h) {
  int c = sheetColumns(shots.size());
  // Cells keep the film's proportions at 480 px wide: 1920×1080 gives 480 * 1080 / 1920 = 270. A
  // width of 0 falls back to a square cell instead of dividing by zero.
  long cellH = w > 0 ? std::lround(480.0 * h / w) : 480;
  std::string html = Sprintf(
      "<!doctype html><html><head><meta charset=utf-8><style>"
      "body{margin:0;background:#111;font-weight:600;font-size:13px;font-family:ui-monospace,monospace;"
      "color:#eee}"
      ".w{padding:6px;width:%dpx}"
      ".g{display:grid;grid-template-columns:repeat(%d,480px);gap:6px}"
      ".c{position:relative;width:480px;height:%dpx}"
      ".c img{display:block;width:100%%;height:100%%;background-color:#222;"
      "background-image:conic-gradient(#333 25%%,#222 0 50%%,#333 0 75%%,#222 0);"
      "background-size:40px 40px}"
      ".l{position:absolute;left:6px;top:4px;background:#000b;padding:1px 6px}"
      "</style></head><body><div class=w><div class=g>",
      486 * c - 6, c, static_cast<int>(cellH));
  int i = 0;
  for (auto& [t, png] : shots) {
    ++i;
    html += "<div class=c><img src=\"data:image/png;base64,";
    html += Base64(*png);
    html += Sprintf("\"><div class=l>%d · %s</div></div>", i, secs(t));
  }
  html += "</div></div></body></html>";
  return html;
}

// Draws the moment, moves to a distant frame, comes back and draws it again; the two pictures of
// the moment must match.
Result<LookResult> momentLook(Session& s, double t, double d, const fs::path& out, const Finish& base) {
  std::vector<std::string> notes;
  // Written as a negation so that t equal to the duration also gets the note, since it too is
  // pulled back to the last frame.
  if (!(d > t)) notes.push_back(Sprintf("%s 超过片尾(%s),画的是最后一帧", secs(t), secs(d)));
  double at = clampTime(t, d);
  Pictures first, second;
  auto a = draw(*s.page, at, d);
  if (!a) return Fail(Errorf("look: 画 %s 失败: %w", secs(at), a.error()));
  fs::path file = out / (secs(at) + ".png");
  // Saved before the return trip, so the picture is on disk even if a later draw fails, and before
  // its bytes are moved into the map.
  if (auto w = WriteFileAtomic(file, *a); !w)
    return Fail(Errorf("look: 写 %s 失败: %w", file.string(), w.error()));
  first[at] = std::move(*a);
  // Half a film away, on whichever side has room: in a 4 s film 1 is checked against 3, and 3
  // against 1.
  double other = clampTime(at < d / 2 ? at + d / 2 : at - d / 2, d);
  if (auto o = draw(*s.page, other, d); !o) return Fail(Errorf("look: 画对照帧失败: %w", o.error()));
  auto b = draw(*s.page, at, d);
  if (!b) return Fail(Errorf("look: 回看 %s 失败: %w", secs(at), b.error()));
  second[at] = std::move(*b);
  std::vector<double> times{at};
  auto differ = compare(*s.browser, times, first, second, out);
  if (!differ) return Fail(Errorf("look: 帧比对失败: %w", differ.error()));
  // Read before `differ` is moved into the Finish below.
  bool same = differ->empty();
  Finish f{base.meta,
           d,
           times,
           std::move(*differ),
           s.page->Problems(),
           {joinPath(base.outRel, secs(at) + ".png")},
           std::move(notes),
           base.outRel};
  LookResult r = finishLook(std::move(f));
  // With page errors there is no "✓ " line to reword, even when the pictures match.
  if (same) {
    for (auto& l : r.lines) {
      if (l.starts_with("✓ ")) l = "✓ 画过别的帧再回来:同一张画";
    }
  }
  return r;
}

Result<LookResult> sheetLook(Session& s, int n, std::optional<std::pair<double, double>> stretch, double d,
                             const fs::path& out, const Finish& base) {
  std::vector<std::string> notes;
  double start = 0, end = d;
  if (stretch) {
    auto [a, b] = *stretch;
    // A stretch starting exactly at the end is refused too, as no frame is left in it.
    if (!(d > a)) {
      return Fail(
          Errorf("%w: 区间 %s-%s 起点在片尾(%s)之后", Error(ErrLookUsage), numStr(a), secs(b), secs(d)));
    }
    if (d < b) notes.push_back(Sprintf("%s-%s 超过片尾(%s),sheet 截到片尾为止", numStr(a), secs(b), secs(d)));
    start = clampTime(a, d);
    end = std::min(b, d);
  }
  std::vector<double> times;
  // Divides the stretch into n equal steps and takes the start of each, so `end` itself is not
  // drawn: 3 shots of 0-4 fall on 0, 1.333 and 2.667.
  for (int j = 0; j < n; ++j) times.push_back(clampTime((end - start) * j / n + start, d));

  // Draws the times in the seed's order but stores them by time, so both passes can be compared
  // whatever their order. The first failed draw ends the pass.
  auto pass = [&](unsigned seed) -> Result<Pictures> {
    Pictures pics;
    for (size_t i : shuffledOrder(times.size(), seed)) {
      double t = times[i];
      auto png = draw(*s.page, t, d);
      if (!png) return Fail(png.error());
      pics[t] = std::move(*png);
    }
    return pics;
  };
  auto first = pass(1);
  if (!first) return Fail(Errorf("look: 第一遍绘制失败: %w", first.error()));
  auto second = pass(2);
  if (!second) return Fail(Errorf("look: 第二遍绘制失败: %w", second.error()));
  auto differ = compare(*s.browser, times, *first, *second, out);
  if (!differ) return Fail(Errorf("look: 帧比对失败: %w", differ.error()));

  std::vector<std::pair<double, const std::string*>> shots;
  // Points into `first`, which must stay unchanged until the sheet is built.
  for (double t : times) shots.emplace_back(t, &first->at(t));
  int c = sheetColumns(shots.size());
  auto sheet = s.browser->Shoot(sheetHTML(shots, s.meta.Width, s.meta.Height), 486 * c + 6, 100);
  if (!sheet) return Fail(Errorf("look: 画 contact sheet 失败: %w", sheet.error()));
  // Named after the stretch really covered: 2-30 of a 10 s film is saved as 2-10s.png.
  std::string name = Sprintf("%s-%s.png", numStr(start), secs(end));
  if (auto w = WriteFileAtomic(out / name, *sheet); !w)
    return Fail(Errorf("look: 写 contact sheet 失败: %w", w.error()));
  Finish f{base.meta,
           d,
           times,
           std::move(*differ),
           s.page->Problems(),
           {joinPath(base.outRel, name)},
           std::move(notes),
           base.outRel};
  return finishLook(std::move(f));
}

}  // namespace

// Splits at the first dash. A leading dash leaves an empty first part and a second dash stays in
// the second part; plainNumber refuses both.
std::optional<When> ParseWhen(std::string_view s) {
  size_t dash = s.find('-');
  if (dash == std::string_view::npos) {
    auto t = plainNumber(s);
    if (!t) return std::nullopt;
    return When{*t, std::nullopt};
  }
  auto a = plainNumber(s.substr(0, dash));
  auto b = plainNumber(s.substr(dash + 1));
  if (!a || !b || !(*b > *a)) return std::nullopt;
  return When{*a, *b};
}

std::string numStr(double x) {
  double r = std::round(x * 1000) / 1000;  // std::round rounds halves away from zero
  // Turns a negative zero into a plain one: -0.0004 rounds to -0, which should read as "0".
  return jsval::FormatNumber(r == 0 ? 0 : r);
}

// A Fisher-Yates shuffle from the back, driven by 32-bit arithmetic that wraps, so a seed gives
// the same order on every run and platform.
std::vector<size_t> shuffledOrder(size_t n, unsigned seed) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::uint32_t state = seed;
  // The test runs before the decrement, so i goes from n - 1 down to 1 and the body is skipped for
  // n of 0 or 1. With n = 3 and seed 1, j is 0 twice: 0 1 2 becomes 2 1 0, then 1 2 0.
  for (size_t i = n; i-- > 1;) {
    state = (state ^ (state >> 15)) * 0x2C1B3C6Du + 0x9E3779B9u;
    size_t j = state % (i + 1);
    std::swap(order[i], order[j]);
  }
  return order;
}

int sheetColumns(size_t n) {
  if (n >= 10) return 4;
  if (n >= 5) return 3;
  if (n >= 1) return static_cast<int>(n);
  // An empty sheet still counts one column, which keeps the width computed from it positive.
  return 1;
}

bool problemIsWarning(std::string_view problem) {
  size_t sep = problem.find(": ");
  // The kind must be exactly "request": the same network error reported by the console stays an
  // error.
  if (sep == std::string_view::npos || problem.substr(0, sep) != "request") return false;
  std::string_view rest = problem.substr(sep + 2);
  return rest.find("ERR_ABORTED") != std::string_view::npos ||
         rest.find("ERR_BLOCKED_BY_CLIENT") != std::string_view::npos;
}

Result<LookResult> Look(const ToolPaths& tools, const std::string& folder, int count,
                        std::optional<double> moment, std::optional<std::pair<double, double>> stretch) {
  // Leaves Browser null, which makes LookWith launch one from `tools`.
  return LookWith(folder, count, moment, stretch, LookDeps{.Tools = tools});
}

Result<LookResult> LookWith(const std::string& folder, int count, std::optional<double> moment,
                            std::optional<std::pair<double, double>> stretch, const LookDeps& deps) {
  // Checked first, so a usage error costs no server or browser start.
  if (moment && stretch) return Fail(Errorf("%w: t 与 a-b 只能给一个", Error(ErrLookUsage)));
  if (count < 1) count = 12;
  std::error_code ec;
  // film.html wins when both pages exist. A failed check counts as absent, because the `ec` form
  // does not throw.
  std::string pageName = fs::exists(fs::path(folder) / "film.html", ec) ? "film.html" : "index.html";

  // Declared before anything starts, so the early returns below close whatever is already running.
  Session s;
  auto server = filmserve::ServeWith(folder, filmserve::Options{.Ffprobe = deps.Tools.Ffprobe});
  if (!server) return Fail(Errorf("look: 启动影片服务器失败: %w", server.error()));
  s.server = std::move(*server);
  s.browser = deps.Browser;
  if (!s.browser) {
    auto b = browser::Launch(deps.Tools);
    if (!b) return Fail(Errorf("look: 启动浏览器失败: %w", b.error()));
    s.own = std::move(*b);
    s.browser = s.own.get();
  }
  auto opened = s.browser->Open(s.server->Origin() + "/" + pageName);
  // A page that fails to open is a finding about the film, so it comes back as a result with `ok`
  // false and one line, not as an error.
  if (!opened) return LookResult{false, {"✗ " + opened.error().text()}, {}};
  s.page = std::move(opened->page);
  s.meta = opened->meta;

  double d = s.meta.Duration;
  // The negated test catches NaN as well as 0 and negative values; infinity needs its own check.
  if (!(d > 0) || !std::isfinite(d)) {
    return Fail(Errorf("look: 该页无有限时长(duration=%g),MVP 暂只支持有时长的影片", d));
  }
  const fs::path rel = fs::path(".film") / "cache" / "look";
  fs::path out = fs::path(folder) / rel;
  fs::create_directories(out, ec);
  if (ec || !fs::is_directory(out)) {
    Error cause(ec ? ec.message() : "not a folder");
    return Fail(Errorf("look: 建输出目录 %s 失败: %w", out.string(), cause));
  }
  // A named empty list, because Finish keeps a reference and a temporary would be gone after the
  // next statement.
  std::vector<double> none;
  Finish base{s.meta, d, none, {}, {}, {}, {}, (fs::path(folder) / rel).lexically_normal().string()};
  if (moment) return momentLook(s, *moment, d, out, base);
  return sheetLook(s, count, stretch, d, out, base);
}

}  // namespace fw::engine
