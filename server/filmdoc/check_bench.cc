#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "filmdoc/check.h"

namespace fw::filmdoc {
namespace {

// About the largest film a project holds: 2,000 clips over 20 tracks.
std::string bigFilm() {
  std::string s = R"({"stage":{"w":1920,"h":1080},"tracks":[)";
  for (int t = 0; t < 20; t++) {
    s += (t ? "," : "") + std::string(R"({"clips":[)");
    for (int c = 0; c < 100; c++) {
      s += (c ? "," : "") + std::string(R"({"src":"shots/take-)") + std::to_string(c) +
           R"(.mp4","at":1.23456,"time":[0.5,4.25],"box":{"x":10,"y":20,"w":640,"h":360},"speed":1.5,)"
           R"("overrides":[{"fade":[0.25,0.25]}],"attrs":{"data-note":"n"}})";
    }
    s += "]}";
  }
  return s + "]}";
}

void readFilm(benchmark::State& state) {
  auto film = jsval::Parse(bigFilm());
  if (!film) {
    state.SkipWithError("parse");
    return;
  }
  for (auto _ : state) {
    jsval::Value v = jsval::Clone(*film);  // ReadFilm changes its value
    auto start = std::chrono::steady_clock::now();
    FilmRead r = ReadFilm(v);
    auto took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(r);
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
}
BENCHMARK(readFilm)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fw::filmdoc

// The package's benchmark program takes its main from markup_bench.cc.
