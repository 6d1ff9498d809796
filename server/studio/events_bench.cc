// How long the person waits from an edit to its "film" frame, how long an outside program's write
// of film.html takes to reach the pages (the debounce and the wait for a stable file), how long
// film.html lacks the person's newer edit after an agent's whole-file write from an older read, and
// how long one event takes to reach a hundred open sockets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "base/files.h"
#include "filmdoc/reader.h"
#include "filmdoc/writer.h"
#include "studio/watch_testing.h"

namespace fw::studio {
using routehost::Event;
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
    WriteFile(staged, FilmText(width++));
    auto t0 = steady::now();
    fs::rename(staged, film);
    std::string frame = w->nextOf("film");
    us.push_back(micros(steady::now() - t0));
    if (frame.empty()) state.SkipWithError("frame missing");
  }
  percentiles(state, us);
}
BENCHMARK(BM_OutsideWriteToFilmFrame)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The at of clip p0 in a film text, or -1 when the text holds no such clip.
double personAt(const std::string& text) {
  filmdoc::FilmText read = filmdoc::ReadFilmText(text);
  for (const jsval::Value& t : read.Film.Get("tracks").Items())
    for (const jsval::Value& c : t.Get("clips").Items())
      if (c.Get("id").Str() == "p0") return c.Get("at").Num();
  return -1;
}

// The agent read film.html, the person then moved p0, and the agent's whole-file write of what it read
// (with a0 moved) lands by rename: from then until the watcher's merge puts the person's move back,
// film.html lacks it. The window is the debounce (120 ms after the last change) and the settling
// wait (150 ms for a stable file) plus the merge and its keeping aside.
void BM_StaleWholeFileWriteWindow(benchmark::State& state) {
  WatchStudio st("bench-stale");
  fs::path film = st.proj / "film.html", staged = st.proj / "staged.txt";
  WriteFile(film, kTwoTracks);
  auto w = st.socket();
  w->next();
  std::vector<double> us;
  int round = 0;
  for (auto _ : state) {
    round++;
    std::string old = *ReadFile(film);
    double at = 2 + round % 50 / 10.0;
    Reply r = st.edit(R"({"ops":[{"op":"props","edits":[{"clip":"p0","prop":"at","value":)" +
                      jsval::FormatNumber(at) + "}]}]}");
    if (r.status != 200 || w->nextOf("film").empty()) state.SkipWithError("the person's edit failed");
    filmdoc::FilmText read = filmdoc::ReadFilmText(old);
    read.Film.Get("tracks").Index(1).Get("clips").Index(0).Set("at", jsval::Value::NewNumber(round % 7));
    WriteFile(staged, *filmdoc::FilmHtml(read.Film, old));
    auto t0 = steady::now(), limit = t0 + std::chrono::seconds(20);
    fs::rename(staged, film);
    for (;;) {
      auto text = ReadFile(film);
      if (text && personAt(*text) == at) break;
      if (steady::now() > limit) {
        state.SkipWithError("the person's edit never came back");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    us.push_back(micros(steady::now() - t0));
    // The merged film's frame, before the next round reads.
    for (std::string f = w->nextOf("film", std::chrono::seconds(10));
         !f.empty() && WSClient::field(f, "rev") != filmdoc::RevOf(*ReadFile(film));
         f = w->nextOf("film", std::chrono::seconds(10))) {
    }
  }
  percentiles(state, us);
}
BENCHMARK(BM_StaleWholeFileWriteWindow)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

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

