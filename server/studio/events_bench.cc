// How long the person waits from an edit to its "film" frame, how long an outside program's write
// of film.html takes to reach the pages (the debounce and the wait for a stable file), and how long
// one event takes to reach a hundred open sockets.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "studio/watch_testing.h"

namespace fw::studio {
namespace {
using namespace testing;
using steady = std::chrono::steady_clock;

double micros(steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void percentiles(benchmark::State& state, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_EditToFilmFrame(benchmark::State& state) {
  WatchStudio st("bench-edit");
  auto w = st.socket();
  w->next();
  std::vector<double> us;
  int width = 100;
  for (auto _ : state) {
    std::string body = R"({"ops":[{"op":"stage","w":)" + std::to_string(width++) + R"(,"h":360}]})";
    auto t0 = steady::now();
    Reply r = st.edit(body);
    std::string film = w->nextOf("film");
    us.push_back(micros(steady::now() - t0));
    if (r.status != 200 || film.empty()) state.SkipWithError("edit or frame missing");
  }
  percentiles(state, us);
}
BENCHMARK(BM_EditToFilmFrame)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OutsideWriteToFilmFrame(benchmark::State& state) {
  WatchStudio st("bench-outside");
  auto w = st.socket();
  w->next();
  std::vector<double> us;
  int width = 100;
  fs::path film = st.proj / "film.html", staged = st.proj / "staged.txt";
  for (auto _ : state) {
    writeFile(staged, filmText(width++));
    auto t0 = steady::now();
    fs::rename(staged, film);
    std::string frame = w->nextOf("film");
    us.push_back(micros(steady::now() - t0));
    if (frame.empty()) state.SkipWithError("frame missing");
  }
  percentiles(state, us);
}
BENCHMARK(BM_OutsideWriteToFilmFrame)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FanOutTo100Sockets(benchmark::State& state) {
  WatchStudio st("bench-fanout");
  std::vector<std::unique_ptr<WSClient>> socks;
  for (int i = 0; i < 100; i++) {
    socks.push_back(st.socket());
    socks.back()->next();
  }
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = steady::now();
    st.s->watchers().Emit(st.proj.string(), Event{.type = "history"});
    for (auto& s : socks)
      if (s->next().empty()) state.SkipWithError("frame missing");
    us.push_back(micros(steady::now() - t0));
  }
  percentiles(state, us);
}
BENCHMARK(BM_FanOutTo100Sockets)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace fw::studio

