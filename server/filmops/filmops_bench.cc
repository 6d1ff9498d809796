// The edit operations on the film the editor's own benchmark uses (web/studio/test/unit/bigfilm.ts):
// 500 clips in 20 tracks, one drag's worth of edits. The editor applies the same list in the page.
#include <benchmark/benchmark.h>

#include <string>

#include "filmops/filmops.h"
#include "filmops/semantics_internal.h"
#include "jsval/value.h"

namespace {

std::string bigFilm() {
  std::string tracks;
  for (int t = 0; t < 20; t++) {
    std::string clips;
    for (int c = 0; c < 25; c++) {
      std::string clip =
          "{\"id\":\"c" + std::to_string(t) + "-" + std::to_string(c) + "\",\"src\":\"" +
          (t % 2 ? "media/v" + std::to_string(c) + ".mp4" : "shots/s" + std::to_string(c) + ".html") +
          "\",\"time\":[0.5,2.5]";
      if (c > 0) clip += ",\"at\":" + std::to_string(c * 2);
      if (c % 5 == 0) clip += ",\"overrides\":[{\"fade\":[0.25,0.25]}]";
      clips += (c ? "," : "") + clip + "}";
    }
    tracks += (t ? "," : "") + std::string("{\"clips\":[") + clips + "]}";
  }
  return "{\"stage\":{\"w\":1920,\"h\":1080},\"tracks\":[" + tracks + "]}";
}

constexpr const char* kDrag = R"([
  {"op":"move","clip":"c3-7","at":31.25,"track":4},
  {"op":"props","edits":[{"clip":"c5-2","prop":"end","value":2.2},{"clip":"c5-2","prop":"fade","value":[0.1,0.1]}]},
  {"op":"split","clip":"c10-10","left":{"end":1.5},"right":{"at":21,"start":1.5}},
  {"op":"track","track":6,"field":"muted","value":true}])";

void BM_ApplyDragOn500Clips(benchmark::State& state) {
  auto film = fw::jsval::Parse(bigFilm());
  auto ops = fw::jsval::Parse(kDrag);
  if (!film || !ops) {
    state.SkipWithError("fixture does not parse");
    return;
  }
  for (auto _ : state) {
    // A copy per edit, as the studio's write pipeline applies each edit to a film it read.
    fw::jsval::Value copy = fw::jsval::Clone(*film);
    auto got = fw::filmops::ApplyOps(copy, *ops);
    if (!got) state.SkipWithError(got.error().text().c_str());
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_ApplyDragOn500Clips)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
