// Render speed of a 10 s 1920x1080 film of animated pages at 30 fps with 1, 2 and 4 workers, beside
// the bare capture loop at the same browser counts with the same Chromium flags, as ratios; and a 2 s
// film over a variable-rate video beside one over a constant-rate video.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "browser/browser.h"
#include "engine/render.h"
#include "filmserve/filmserve.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string page(const std::string& colour) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden;
  background: linear-gradient(135deg, )" +
         colour + R"(, #111); }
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
    (void)fw::WriteFileAtomic(d / "film.html",
                              "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                              "<meta name=\"viewport\" content=\"width=1920, height=1080\">\n"
                              "</head>\n<body>\n<section>\n" +
                                  clips + "</section>\n</body>\n</html>\n");
    return d;
  }();
  return dir;
}

// Frames per second by browser count, of the render and of the bare capture loop, for the ratios;
// and where a render's time goes: until its first frame, drawing, and joining after its last.
std::map<int, double> g_render, g_bare;
struct Phases {
  double startup = 0, drawing = 0, joining = 0;
  std::int64_t frames = 0;
  // Each step the render reported, in order, with its time since the render began.
  std::vector<std::pair<std::string, double>> steps;
};
std::map<int, Phases> g_phases;

double renderFPS(const fs::path& folder, const fs::path& out, int workers, std::int64_t* frames,
                 Phases* phases = nullptr) {
  using Clock = std::chrono::steady_clock;
  fw::engine::RenderOpts o;
  o.Out = out.string();
  o.Workers = workers;
  o.Silent = true;
  Clock::time_point first, last;
  // Progress is called by one task at a time.
  o.Progress = [&](std::int64_t done, std::int64_t) {
    if (done == 1) first = Clock::now();
    last = Clock::now();
    *frames = done;
  };
  std::mutex stepMu;  // guards phases->steps: the render reports steps from several tasks
  auto t0 = Clock::now();
  if (phases)
    o.Step = [&](const std::string& step) {
      std::lock_guard<std::mutex> l(stepMu);
      phases->steps.emplace_back(step, std::chrono::duration<double>(Clock::now() - t0).count());
    };
  auto r = fw::engine::RenderWith(folder.string(), o);
  auto t1 = Clock::now();
  double seconds = std::chrono::duration<double>(t1 - t0).count();
  if (!r) {
    std::fprintf(stderr, "render: %s\n", r.error().text().c_str());
    return -1;
  }
  if (phases) {
    phases->startup = std::chrono::duration<double>(first - t0).count();
    phases->drawing = std::chrono::duration<double>(last - first).count();
    phases->joining = std::chrono::duration<double>(t1 - last).count();
    phases->frames = *frames;
    phases->steps.emplace_back("first frame", phases->startup);
    phases->steps.emplace_back("last frame", phases->startup + phases->drawing);
    phases->steps.emplace_back("returned", seconds);
    std::stable_sort(phases->steps.begin(), phases->steps.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
  }
  return static_cast<double>(*frames) / seconds;
}

void BM_Render(benchmark::State& state) {
  int workers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::int64_t frames = 0;
    double fps = renderFPS(film(), film() / ("bench-" + std::to_string(workers) + ".mp4"), workers, &frames,
                           &g_phases[workers]);
    if (fps < 0) {
      state.SkipWithError("the render failed");
      return;
    }
    g_render[workers] = fps;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["fps"] = fps;
    state.counters["startup_s"] = g_phases[workers].startup;
    state.counters["drawing_s"] = g_phases[workers].drawing;
  }
}
BENCHMARK(BM_Render)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The bare loop of evaluate + capture (testdata/raw-capture.mjs, 300 JPEG frames) on `browsers`
// browsers at once, each started with the driver's own flags: their frames over the slowest one's time.
void BM_RawCapture(benchmark::State& state) {
  int browsers = static_cast<int>(state.range(0));
  std::vector<std::string> flags;
  for (auto& f : fw::browser::ChromiumFlags("/unused"))
    if (!f.starts_with("--user-data-dir=")) flags.push_back(f);
  for (auto _ : state) {
    std::vector<fw::Process> runs;
    for (int i = 0; i < browsers; i++) {
      fw::ProcessOptions o;
      o.argv = {"node", (fs::path(FW_SOURCE_DIR) / "server/engine/testdata/raw-capture.mjs").string(), "jpeg",
                "300", "--"};
      o.argv.insert(o.argv.end(), flags.begin(), flags.end());
      o.out = fw::Stdio::Pipe;
      o.err = fw::Stdio::Null;
      auto p = fw::Process::Start(o);
      if (!p) {
        state.SkipWithError("node could not start");
        return;
      }
      runs.push_back(std::move(*p));
    }
    double slowest = 0;
    for (auto& p : runs) {
      std::string out;
      char buf[4096];
      for (ssize_t n; (n = ::read(p.stdoutFd(), buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
      p.Wait();
      auto at = out.find("\"seconds\":");
      if (at == std::string::npos) {
        state.SkipWithError("the capture loop gave no result");
        return;
      }
      slowest = std::max(slowest, std::stod(out.substr(at + 10)));
    }
    g_bare[browsers] = 300.0 * browsers / slowest;
    state.counters["fps"] = g_bare[browsers];
  }
}
BENCHMARK(BM_RawCapture)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A 2 s film playing seconds 10 to 12 of a 20 s video, once at a constant rate and once at a
// variable one (30 fps, then 15 fps): a render that waits out a time limit shows here.
fs::path videoFilm(bool variable) {
  fs::path d = film() / (variable ? "vfr" : "cfr");
  fs::create_directories(d);
  std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y"};
  if (variable) {
    make.insert(make.end(), {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=10", "-f", "lavfi", "-i",
                             "testsrc2=s=640x360:r=15:d=10", "-filter_complex", "[0:v][1:v]concat=n=2:v=1",
                             "-fps_mode", "vfr"});
  } else {
    make.insert(make.end(), {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=20"});
  }
  make.insert(make.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", (d / "v.mp4").string()});
  fw::ProcessOptions o;
  o.argv = make;
  (void)fw::Run(o);
  (void)fw::WriteFileAtomic(d / "film.html",
                            "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                            "<meta name=\"viewport\" content=\"width=640, height=360\">\n"
                            "</head>\n<body>\n<section>\n"
                            "  <video id=\"v\" src=\"v.mp4#t=10,12\"></video>\n"
                            "</section>\n</body>\n</html>\n");
  return d;
}

void BM_RenderVideo(benchmark::State& state) {
  bool variable = state.range(0) == 1;
  state.SetLabel(variable ? "variable rate" : "constant rate");
  fs::path d = videoFilm(variable);
  for (auto _ : state) {
    std::int64_t frames = 0;
    auto t0 = std::chrono::steady_clock::now();
    if (renderFPS(d, d / "out.mp4", 1, &frames) < 0) {
      state.SkipWithError("the render failed");
      return;
    }
    state.counters["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
}
BENCHMARK(BM_RenderVideo)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_render.empty() || !g_bare.empty()) {
    // The drawing ratio leaves out the start-up and the join: what the frames themselves cost.
    std::printf("\n%-8s %12s %12s %8s %10s %10s %10s %13s\n", "workers", "render fps", "bare fps", "ratio",
                "start-up s", "drawing s", "joining s", "drawing ratio");
    for (int n : {1, 2, 4})
      if (g_render.count(n) && g_bare.count(n)) {
        const Phases& p = g_phases[n];
        double drawn = p.drawing > 0 ? static_cast<double>(p.frames - 1) / p.drawing : 0;
        std::printf("%-8d %12.1f %12.1f %8.2f %10.2f %10.2f %10.2f %13.2f\n", n, g_render[n], g_bare[n],
                    g_render[n] / g_bare[n], p.startup, p.drawing, p.joining, drawn / g_bare[n]);
      }
    for (int n : {1, 2, 4})
      if (g_phases.count(n)) {
        std::printf("\nsteps of the render with %d worker(s), seconds since it began:\n", n);
        for (const auto& [step, at] : g_phases[n].steps) std::printf("  %7.2f  %s\n", at, step.c_str());
      }
  }
  std::error_code ec;
  fs::remove_all(film(), ec);
  return 0;
}
