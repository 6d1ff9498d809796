// Probe and poster latency of a 2 s 320x240 H.264 video: cold (each run a new source state, so
// ffprobe or ffmpeg runs) and cached (read back from .film/cache).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "media/internal.h"
#include "media/media.h"

namespace fs = std::filesystem;

namespace {

fs::path fixture() {
  static fs::path root = [] {
    fs::path d = fs::temp_directory_path() / ("fw-media-bench-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d / "assets");
    std::ofstream(d / "film.html") << "<!doctype html>";
    std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i "
        "sine=duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
        (d / "assets/clip.mp4").string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return d;
  }();
  return root;
}

// A new modification time gives the file a new source key, so the next call misses the cache.
void touch(const fs::path& f) { fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(1)); }

template <class Call>
void run(benchmark::State& state, bool cold, Call call) {
  fw::media::Media m;
  fs::path root = fixture();
  fs::path clip = root / "assets/clip.mp4";
  if (!call(m, root)) state.SkipWithError("the first call failed");
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      touch(clip);
      state.ResumeTiming();
    }
    auto r = call(m, root);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
}

auto probe = [](fw::media::Media& m, const fs::path& root) { return m.Probe(root, "assets/clip.mp4"); };
auto poster = [](fw::media::Media& m, const fs::path& root) { return m.Poster(root, "assets/clip.mp4"); };

void BM_ProbeCold(benchmark::State& s) { run(s, true, probe); }
void BM_ProbeCached(benchmark::State& s) { run(s, false, probe); }
void BM_PosterCold(benchmark::State& s) { run(s, true, poster); }
void BM_PosterCached(benchmark::State& s) { run(s, false, poster); }

}  // namespace

BENCHMARK(BM_ProbeCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProbeCached)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PosterCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PosterCached)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
