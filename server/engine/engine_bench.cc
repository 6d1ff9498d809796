// Render speed of a 10 s 1920x1080 film of animated pages at 30 fps with 1, 2 and 4 workers, beside
// the driver's bare seek-and-capture rate on the same film (one page, no encoding).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/files.h"
#include "browser/browser.h"
#include "engine/render.h"
#include "filmserve/filmserve.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string page(const std::string& colour) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden;
  background: linear-gradient(135deg, )" + colour + R"(, #111); }
#b { position: absolute; width: 400px; height: 300px; border-radius: 40px;
  background: linear-gradient(45deg, #f80, #08f); }
h1 { position: absolute; top: 600px; left: 200px; color: #fff; font: bold 120px sans-serif; }
</style></head><body><div id="b"></div><h1>Frame <span id="t"></span></h1><script>
const b = document.getElementById('b'), label = document.getElementById('t');
window.film = { duration: 2, ready: Promise.resolve(), frame(t) {
  b.style.transform = 'translate(' + (t * 600) + 'px,' + (200 + Math.sin(t * 3) * 150) + 'px) rotate(' + t * 90 + 'deg)';
  label.textContent = t.toFixed(3);
} };
</script></body></html>)";
}

fs::path film() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("engine-bench-" + std::to_string(::getpid()));
    fs::create_directories(d / "shots");
    std::string clips;
    const char* colours[] = {"#236", "#623", "#362", "#446", "#664"};
    for (int i = 0; i < 5; i++) {
      std::string name = "p" + std::to_string(i) + ".html";
      (void)fw::WriteFileAtomic(d / "shots" / name, page(colours[i]));
      clips += "  <iframe id=\"p" + std::to_string(i) + "\" src=\"shots/" + name + "#t=0,2\" at=\"" +
               std::to_string(i * 2) + "\"></iframe>\n";
    }
    (void)fw::WriteFileAtomic(d / "film.html", "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                                               "<meta name=\"viewport\" content=\"width=1920, height=1080\">\n"
                                               "</head>\n<body>\n<section>\n" +
                                                   clips + "</section>\n</body>\n</html>\n");
    return d;
  }();
  return dir;
}

void BM_Render(benchmark::State& state) {
  int workers = static_cast<int>(state.range(0));
  std::int64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    fw::engine::RenderOpts o;
    o.Out = (film() / ("bench-" + std::to_string(workers) + ".mp4")).string();
    o.Workers = workers;
    o.Progress = [&](std::int64_t done, std::int64_t) { frames = done; };
    auto t0 = std::chrono::steady_clock::now();
    auto r = fw::engine::RenderWith(film().string(), o);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      state.SkipWithError(r.error().what());
      return;
    }
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["fps"] = static_cast<double>(frames) * state.iterations() / seconds;
}
BENCHMARK(BM_Render)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same film on one page of the driver: seek and capture a JPEG at quality 95, nothing else.
void BM_BareSeekCapture(benchmark::State& state) {
  auto server = fw::filmserve::Serve(film());
  auto b = fw::browser::Launch();
  if (!server || !b) {
    state.SkipWithError("could not start the film server or the browser");
    return;
  }
  auto opened = (*b)->OpenWith((*server)->Origin() + "/film.html", 1920, 1080, 0ms, 0ms, false, 1);
  if (!opened) {
    state.SkipWithError(opened.error().what());
    return;
  }
  std::int64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < 300; f++) {
      if (auto s = opened->page->SeekWithin(60s, f / 30.0); !s) {
        state.SkipWithError(s.error().what());
        return;
      }
      auto pic = opened->page->CaptureJPEG(95);
      if (!pic) {
        state.SkipWithError(pic.error().what());
        return;
      }
      frames++;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["fps"] = static_cast<double>(frames) / seconds;
  (void)opened->page->Close();
  (void)(*b)->Close();
  (void)(*server)->Close();
}
BENCHMARK(BM_BareSeekCapture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
