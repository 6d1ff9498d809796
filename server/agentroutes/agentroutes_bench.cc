// One turn of 100,000 text deltas on a real studio, from the gateway stand-in to a page's event
// socket: how long the first delta takes to reach the socket after the prompt is accepted, how
// long a delta takes on average, and how much the studio's memory grows while the turn runs
// (the turn keeps a run of deltas as one text, so it should grow by about the text, not the events;
// the figure includes the stand-in's own copy of the stream). The stand-in sends the deltas as fast
// as it can, far faster than a model writes, so the studio may close a socket that falls behind.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "agent/gateway_testing.h"
#include "agentroutes/studio_testing.h"

namespace fw::agentroutes {
namespace {

using namespace std::chrono_literals;

long rssKiB() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

void BM_HundredThousandDeltas(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    testing::AgentStudio a("bench-deltas", true);
    std::vector<std::string> frames;
    for (int i = 0; i < n; ++i) frames.push_back(agent::testing::text("tok "));
    frames.push_back(agent::testing::finish("stop"));
    a.fake.script("POST", agent::testing::kChat, agent::testing::answer(frames));
    auto ws = a.s->socket();
    long before = rssKiB();
    auto start = std::chrono::steady_clock::now();
    a.call("POST", "/api/projects/p1/agent/prompt",
           R"({"session":"c_1","turnId":"t_1","text":"go","model":"m-text"})");
    std::string first = ws->nextOf("agent", 30s);
    auto firstAt = std::chrono::steady_clock::now();
    int chunks = 1;
    bool done = false;
    for (;;) {
      std::string f = ws->nextOf("agent", 30s);
      done = f.find("\"kind\":\"done\"") != std::string::npos;
      if (f.empty() || done) break;  // empty: the studio closed a socket that fell 256 frames behind
      ++chunks;
    }
    auto end = std::chrono::steady_clock::now();
    state.counters["first_delta_ms"] = std::chrono::duration<double, std::milli>(firstAt - start).count();
    state.counters["us_per_delta"] = std::chrono::duration<double, std::micro>(end - start).count() / n;
    state.counters["deltas_on_socket"] = chunks;
    state.counters["done_seen"] = done;
    state.counters["rss_growth_KiB"] = static_cast<double>(rssKiB() - before);
  }
}

BENCHMARK(BM_HundredThousandDeltas)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fw::agentroutes

BENCHMARK_MAIN();
