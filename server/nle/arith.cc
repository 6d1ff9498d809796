/*
 * Turns seconds into frames, places spans and pictures, and cleans file names, as functions that
 * share no state. An NleRate from NleRateOf carries the exact rate into ToFrame and CutFrame, on
 * which the fades and the film spans rest. ContainMotion builds on PictureRect, and round6 gives
 * the computed values one precision, so that they can be compared exactly.
 */
#include "nle/arith.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/utf16.h"
#include "jsval/value.h"
#include "nle/internal.h"
#include "rate/rate.h"

namespace fw::nle {
namespace {

// What cannot stand in a Windows file name.
bool isForbidden(std::uint32_t c) {
  // The test below 0x80 must come before the cast: U+013A cut to one byte would be 0x3A, a colon.
  return c < 0x20 ||
         (c < 0x80 && std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos);
}

// The text with each run of code points that `test` marks replaced by one blank.
template <typename Test>
std::string collapse(std::string_view s, Test test) {
  std::string out;
  bool inRun = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    std::uint32_t r = DecodeRune(s, i, &len);
    if (test(r)) {
      if (!inRun) out += ' ';
      inRun = true;
    } else {
      // The source bytes are copied as they stand instead of being encoded again.
      out.append(s.substr(i, len));
      inRun = false;
    }
    i += len;
  }
  return out;
}

}  // namespace

double round6(double x) {
  double r = jsval::Round(x * 1000000) / 1000000;
  // A small negative such as -0.0000001 rounds to -0, which equals 0, so this returns +0 for it.
  return r == 0 ? 0.0 : r;
}

NleRate NleRateOf(double fps) {
  double r = jsval::Round(fps);
  // The comparison is false for NaN as well, which therefore gets the base 1.
  std::int64_t base = r >= 1 ? static_cast<std::int64_t>(r) : 1;
  if (std::isfinite(fps) && rate::ExactRate(fps).Den == 1001)
    return {base, true, static_cast<double>(base) * 1000 / 1001};
  return {base, false, static_cast<double>(base)};
}

std::int64_t ToFrame(double seconds, const NleRate& rate) {
  // At 25 fps, 1.01 s is 25.25 frames and gives 25 here, while CutFrame gives 26.
  double f = jsval::Round(seconds * rate.Fps);
  return std::isfinite(f) ? static_cast<std::int64_t>(f) : 0;
}

std::int64_t CutFrame(double seconds, const NleRate& rate) {
  return std::isfinite(seconds) ? rate::FrameOfTime(seconds, rate.Fps) : 0;
}

std::pair<std::int64_t, std::int64_t> FrameSpan(double start, double end, const NleRate& rate) {
  return {CutFrame(start, rate), CutFrame(end, rate)};
}

std::vector<int> AllocateLanes(const std::vector<LaneItem>& items) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  // Indexes are sorted instead of the items, so that each lane can be written back at its item's
  // own place.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return items[a].Start < items[b].Start; });
  // The End of the last item in each lane. For 0-10, 5-15 and 10-20 the second finds 10 > 5 and
  // opens lane 1; the third finds 10 free again in lane 0.
  std::vector<std::int64_t> ends;
  std::vector<int> lanes(items.size(), 0);
  for (std::size_t i : order) {
    std::size_t lane = 0;
    while (lane < ends.size() && ends[lane] > items[i].Start) ++lane;
    if (lane == ends.size()) ends.push_back(0);
    ends[lane] = items[i].End;
    lanes[i] = static_cast<int>(lane);
  }
  return lanes;
}

Rect PictureRect(std::string_view, std::int64_t stageW, std::int64_t stageH,
                 const std::optional<filmdoc::FilmBox>& given, double w0, double h0) {
  double sw = static_cast<double>(stageW), sh = static_cast<double>(stageH);
  // Written as a negation so that NaN counts as unknown too.
  if (!(w0 > 0) || !(h0 > 0)) w0 = sw, h0 = sh;
  filmdoc::FilmBox box = given.value_or(filmdoc::FilmBox{0, 0, sw, sh, std::nullopt});
  // With only a height of 540 and a source of 800 by 600, the width is 540 * 800 / 600 = 720.
  double w = box.W ? *box.W : box.H ? *box.H * w0 / h0 : w0;
  double h = box.H ? *box.H : box.W ? *box.W * h0 / w0 : h0;
  return {box.X, box.Y, w, h, box.R.value_or(0)};
}

Contain ContainMotion(std::int64_t stageW, std::int64_t stageH, const std::optional<filmdoc::FilmBox>& box,
                      double w0, double h0) {
  if (!(w0 > 0) || !(h0 > 0)) return {"bake"};
  if (box && box->R && std::abs(*box->R) > 1e-6) return {"bake"};
  Rect r = PictureRect("video", stageW, stageH, box, w0, h0);
  double sw = static_cast<double>(stageW), sh = static_cast<double>(stageH);
  // The smaller ratio keeps the whole picture in the box: 1920 by 1080 in a box of 1920 by 540
  // gives min(1, 0.5), so 50 percent.
  double scale = round6(std::min(r.W / w0, r.H / h0) * 100);
  double h = round6((r.X + r.W / 2 - sw / 2) / sw), v = round6((r.Y + r.H / 2 - sh / 2) / sh);
  if (std::abs(scale - 100) < 0.0001 && h == 0 && v == 0) return {"none"};
  return {"motion", scale, h, v};
}

std::vector<NleLevel> FadeKeyframes(std::int64_t n, double level, const NleRate& rate,
                                    std::array<double, 2> fade) {
  std::int64_t fi = ToFrame(fade[0], rate), fo = ToFrame(fade[1], rate);
  double value = round6(level);
  // The fade-in takes its frames first: with n = 100 and two fades of 100 frames, a is 100 and b
  // is 0, so no fade-out is written.
  std::int64_t a = std::min(fi, n), b = std::min(fo, n - a);
  std::vector<NleLevel> out;
  if (a >= 1)
    out = {{0, 0}, {a, value}};
  else
    out = {{0, value}};
  if (b > 0) {
    // Where the fades meet, the fade-in's last keyframe already stands at n - b; a second one
    // there would repeat the frame.
    if (out.back().When < n - b) out.push_back({n - b, value});
    out.push_back({n, 0});
  }
  return out;
}

std::string extOf(std::string_view path) {
  auto slash = path.find_last_of("\\/");
  std::string_view name = slash == path.npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == name.npos || dot == 0) return "";
  std::string out;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data() + dot + 1, static_cast<int32_t>(name.size() - dot - 1)))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string stemOf(std::string_view src) {
  auto slash = src.rfind('/');
  std::string_view name = slash == src.npos ? src : src.substr(slash + 1);
  auto dot = name.rfind('.');
  // A final dot stays part of the stem, so "a." is returned whole, while ".env" gives an empty
  // stem.
  if (dot == name.npos || dot + 1 == name.size()) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string safeStem(std::string_view text) {
  // Forbidden characters become blanks first, so that the second pass can merge them with the
  // white space around them: " <x> " turns into "  x  ", then " x ", then "x".
  std::string s = JSTrim(collapse(collapse(text, isForbidden), IsJSSpace));
  if (Utf16Len(s) > 80) s = Utf16Slice(s, 80);
  return s.empty() ? "clip" : s;
}

}  // namespace fw::nle
