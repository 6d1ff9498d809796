// GET /api/fonts on this computer's fonts (fontconfig's folders): the first request of a studio,
// which scans every font file, and a later one, answered from the kept list.
#include <benchmark/benchmark.h>

#include "fonts/routes.h"
#include "studio/live_testing.h"

namespace {

namespace st = fw::studio::testing;

std::unique_ptr<st::Live> fontStudio() {
  return std::make_unique<st::Live>("fonts-bench", [](fw::studio::EditorDeps& deps) {
    deps.Routes.push_back([](fw::route::Router::Group& api, const fw::routehost::RouteHost& h) {
      fw::fonts::AddRoutes(api, {.Projects = h.Projects});
    });
  });
}

void getFonts(benchmark::State& state, st::Live& live) {
  st::Reply r = live.get("/api/fonts", {{"x-studio-key", live.key}});
  if (r.status != 200) state.SkipWithError(("GET /api/fonts: " + std::to_string(r.status)).c_str());
  state.counters["bytes"] = static_cast<double>(r.body.size());
}

void BM_FontsFirstRequest(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto live = fontStudio();
    state.ResumeTiming();
    getFonts(state, *live);
    state.PauseTiming();
    live.reset();
    state.ResumeTiming();
  }
}

void BM_FontsCachedRequest(benchmark::State& state) {
  auto live = fontStudio();
  getFonts(state, *live);
  for (auto _ : state) getFonts(state, *live);
}

}  // namespace

BENCHMARK(BM_FontsFirstRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FontsCachedRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
