/*
 * Measures how many bytes per second the mark scanner and the number reader get through on inputs
 * of about 256 KiB. Most inputs repeat one small piece up to the full size, so a step that goes
 * back over earlier text shows as a sharp drop in speed. The text is built before the timed loop
 * starts.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "filmdoc/markup.h"
#include "filmdoc/markup_internal.h"
#include "jsval/convert.h"

namespace fw::filmdoc {
namespace {

constexpr std::size_t kFilmMax = 262144;

// The piece must not be empty, or the loop below never ends.
std::string repeatTo(std::string_view piece) {
  std::string s;
  while (s.size() < kFilmMax) s += piece;
  s.resize(kFilmMax);
  return s;
}

void scan(benchmark::State& state, std::string text) {
  for (auto _ : state) benchmark::DoNotOptimize(markup(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(scan, film,
                  repeatTo("<section>\n  <video src=\"shots/a%20b.mp4#t=1,2\" id=\"a\" at=\"1.5\" "
                           "style=\"left: 10px; top: 20px\"></video>\n  <!-- c -->\n</section>\n"));
BENCHMARK_CAPTURE(scan, openTags, repeatTo("<a "));
BENCHMARK_CAPTURE(scan, declarations, repeatTo("<!"));
BENCHMARK_CAPTURE(scan, rawEnds, repeatTo("<script></scrip"));
// The quote never closes, so the whole run is one value to decode.
BENCHMARK_CAPTURE(scan, references, "<a b='" + repeatTo("&#x1"));
BENCHMARK_CAPTURE(scan, spacedEnds, "<style>" + repeatTo("</style\xC2\xA0"));

void number(benchmark::State& state, std::string text) {
  for (auto _ : state) benchmark::DoNotOptimize(jsval::StringToNumber(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(number, longDecimal, "1." + repeatTo("123456789"));
BENCHMARK_CAPTURE(number, longInteger, repeatTo("9"));
BENCHMARK_CAPTURE(number, tinyFraction, "0." + repeatTo("0") + "1");
BENCHMARK_CAPTURE(number, longHex, "0x" + repeatTo("f"));

}  // namespace
}  // namespace fw::filmdoc

BENCHMARK_MAIN();
