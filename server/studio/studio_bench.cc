// Requests per second and latency of the two origins under concurrent load from loopback: the
// health answer of the editor origin and a project file of the film origin, each thread on a
// keep-alive connection of its own. items_per_second is the total rate; Time is the mean latency.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <mutex>

#include "studio/live_testing.h"

namespace fw::studio {
namespace {
using namespace testing;
namespace http = boost::beast::http;

struct Origins {
  std::unique_ptr<Live> live;
  std::string filmTarget;
  Origins() {
    live = std::make_unique<Live>("bench");
    fs::path proj = TempDir("bench-proj");
    WriteFile(proj / "clip.bin", std::string(16 * 1024, 'x'));
    filmTarget = "/p/" + live->pages->serve({.ID = "bench", .Path = proj.string()}) + "/clip.bin";
  }
};

Origins& origins() {
  static Origins o;
  return o;
}

std::mutex latMu;
std::vector<double> latencies;

void load(benchmark::State& state, std::uint16_t port, const std::string& host, const std::string& target) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, host);
  boost::beast::flat_buffer buf;
  std::vector<double> mine;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    http::write(sock, req);
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    if (res.result_int() != 200) state.SkipWithError("not 200");
    mine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  std::lock_guard<std::mutex> l(latMu);
  latencies.insert(latencies.end(), mine.begin(), mine.end());
  if (state.thread_index() == 0) {
    // Percentiles over the threads that finished so far; enough to see the tail.
    std::vector<double> all = latencies;
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
      state.counters["p50_us"] = all[all.size() / 2];
      state.counters["p99_us"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    latencies.clear();
  }
}

void BM_EditorHealth(benchmark::State& state) {
  Origins& o = origins();
  load(state, o.live->port, "127.0.0.1:" + std::to_string(o.live->port), "/api/health?nonce=bench");
}

void BM_FilmFile(benchmark::State& state) {
  Origins& o = origins();
  load(state, o.live->pages->Port(), "localhost:" + std::to_string(o.live->pages->Port()), o.filmTarget);
}

BENCHMARK(BM_EditorHealth)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FilmFile)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace fw::studio

BENCHMARK_MAIN();
