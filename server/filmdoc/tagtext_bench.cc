// Clip elements written from their values alone, the film writer's inner step, for the four kinds
// of clip a film mostly holds.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "filmdoc/tagtext.h"
#include "filmdoc/tagtext_internal.h"

namespace fw::filmdoc {
namespace {

std::vector<jsval::Value> clips() {
  const char* texts[] = {
      R"({"id":"v4","src":"assets/video/take-4.mp4","at":4.125,"time":[1.25,5.5],"volume":0.8,)"
      R"("box":{"x":3,"y":20,"w":640,"h":360},"attrs":{"data-take":"4"}})",
      R"({"id":"i5","src":"assets/img/still-5.png","at":5,"time":[0,3],"box":{"x":0,"y":0,"r":4},)"
      R"("attrs":{"alt":"still number 5"}})",
      R"({"id":"p6","src":"shots/shot-6.html","at":6.5,"time":[0,5],"size":{"w":1920,"h":1080},)"
      R"("overrides":[{"fade":[0.5,0.5]},{"at":"#t","text":"Shot 6"}]})",
      R"({"id":"a7","src":"assets/audio/line-7.m4a","at":7.75,"time":[0.5],"speed":1.25,"class":"voice",)"
      R"("attrs":{"title":"line 7"}})",
  };
  std::vector<jsval::Value> out;
  for (const char* t : texts) out.push_back(*jsval::Parse(t));
  return out;
}

void BM_AppendClipTag(benchmark::State& state) {
  std::vector<jsval::Value> cs = clips();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const jsval::Value& c : cs) appendClipTag(c, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cs.size()));
}
BENCHMARK(BM_AppendClipTag);

// A time or place to the thousandth, as the tags write it.
void BM_Num(benchmark::State& state) {
  std::vector<jsval::Value> xs;
  for (int i = 0; i < 256; i++) xs.push_back(jsval::Value::NewNumber(i * 0.37 + (i % 7) * 1e-4));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(num(xs[i++ & 255]));
}
BENCHMARK(BM_Num);

}  // namespace
}  // namespace fw::filmdoc
