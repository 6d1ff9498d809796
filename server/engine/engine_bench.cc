// Render speed beside the bare capture-and-encode loop (testdata/raw-capture.mjs --encode, the same
// browser count and Chromium flags), as ratios: two 10 s 1920x1080 films at 30 fps, one of page shots
// and one of two page shots around a 3 s video clip, at 1, 3 and 4 workers, in alternating rounds so
// that a shared machine's load falls on every kind alike. Also the peak memory of a 3-worker render
// of 10 s, 60 s and 120 s (the render and everything it starts), the browsers a 5 s film starts beside
// those that draw, and a 2 s film over a variable-rate video beside one over a constant-rate video.
//
// FW_BENCH_ROUNDS sets the rounds (default 1), FW_BENCH_WORKERS the worker counts (browsers),
// FW_BENCH_PAGES the pages each browser draws on (default: the machine's choice), FW_BENCH_WARM keeps
// each film's seekable copies from one render to the next (renders made again), FW_BENCH_STEPS
// prints each render's steps and FW_BENCH_FRAMES its median time a frame by half second of the film;
// FW_BENCH_KEEP names a folder that keeps every rendered file, for frame-by-frame comparisons
// between builds; FW_BENCH_LOSSLESS encodes every frame losslessly, so that the kept files hold the
// captured pictures whatever the parts were (FW_BENCH_PIX then gives the filter ahead of the encoder).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/testpaths.h"
#include "browser/browser.h"
#include "engine/render.h"
#include "ffmpeg/format.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string page(const std::string& colour, double duration) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden;
  background: linear-gradient(135deg, )" +
         colour + R"(, #111); }
#b { position: absolute; width: 400px; height: 300px; border-radius: 40px;
  background: linear-gradient(45deg, #f80, #08f); }
h1 { position: absolute; top: 600px; left: 200px; color: #fff; font: bold 120px sans-serif; }
</style></head><body><div id="b"></div><h1>Frame <span id="t"></span></h1><script>
const b = document.getElementById('b'), label = document.getElementById('t');
window.film = { duration: )" +
         std::to_string(duration) + R"(, ready: Promise.resolve(), frame(t) {
  b.style.transform = 'translate(' + (t * 600 % 1500) + 'px,' + (200 + Math.sin(t * 3) * 150) + 'px) rotate(' + t * 90 + 'deg)';
  label.textContent = t.toFixed(3);
} };
</script></body></html>)";
}

fs::path benchDir() {
  static fs::path d = fs::temp_directory_path() / ("engine-bench-" + std::to_string(::getpid()));
  return d;
}

void writeFilm(const fs::path& d, int w, int h, const std::string& clips) {
  (void)fw::WriteFileAtomic(d / "film.html",
                            "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                            "<meta name=\"viewport\" content=\"width=" +
                                std::to_string(w) + ", height=" + std::to_string(h) +
                                "\">\n</head>\n<body>\n<section>\n" + clips +
                                "</section>\n</body>\n</html>\n");
}

void runQuiet(const std::vector<std::string>& argv) {
  fw::ProcessOptions o;
  o.argv = argv;
  (void)fw::Run(o);
}

// Page shots of 2 s each (the last one shorter for an odd length), `seconds` in all.
fs::path pageFilm(int seconds) {
  fs::path d = benchDir() / ("pages-" + std::to_string(seconds));
  if (fs::exists(d / "film.html")) return d;
  fs::create_directories(d / "shots");
  std::string clips;
  const char* colours[] = {"#236", "#623", "#362", "#446", "#664"};
  for (int i = 0; i < 5; i++)
    (void)fw::WriteFileAtomic(d / "shots" / ("p" + std::to_string(i) + ".html"), page(colours[i], 2));
  for (int i = 0; i * 2 < seconds; i++)
    clips += "  <iframe id=\"p" + std::to_string(i) + "\" src=\"shots/p" + std::to_string(i % 5) +
             ".html#t=0," + std::to_string(std::min(2, seconds - i * 2)) + "\" at=\"" +
             std::to_string(i * 2) + "\"></iframe>\n";
  writeFilm(d, 1920, 1080, clips);
  return d;
}

// Two page shots around a 3 s clip of a 1920x1080 video whose key frames lie seconds apart, so that
// the render makes its seekable copy first.
fs::path videoFilm() {
  fs::path d = benchDir() / "video";
  if (fs::exists(d / "film.html")) return d;
  fs::create_directories(d / "shots");
  (void)fw::WriteFileAtomic(d / "shots" / "a.html", page("#236", 3.5));
  (void)fw::WriteFileAtomic(d / "shots" / "b.html", page("#623", 3.5));
  runQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=8", "-c:v",
            "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", (d / "v.mp4").string()});
  writeFilm(d, 1920, 1080,
            "  <iframe id=\"a\" src=\"shots/a.html#t=0,3.5\" at=\"0\"></iframe>\n"
            "  <video id=\"v\" src=\"v.mp4#t=2,5\" at=\"3.5\"></video>\n"
            "  <iframe id=\"b\" src=\"shots/b.html#t=0,3.5\" at=\"6.5\"></iframe>\n");
  return d;
}

// The total proportional memory of this process's descendants (Chromium, ffmpeg), in bytes.
double descendantsPSS() {
  std::map<int, int> parent;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream st(it->path() / "stat");
    std::string line;
    if (!std::getline(st, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  int self = ::getpid();
  double total = 0;
  for (const auto& [pid, _] : parent) {
    int p = pid;
    for (int hops = 0; hops < 64 && p > 1 && p != self; hops++) p = parent.count(p) ? parent[p] : 0;
    if (p != self || pid == self) continue;
    std::ifstream roll("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string l; std::getline(roll, l);)
      if (l.starts_with("Pss:")) total += std::stod(l.substr(4)) * 1024;
  }
  return total;
}

struct RenderRun {
  double seconds = -1, firstFrame = 0, peakGB = 0;
  std::int64_t frames = 0;
  std::vector<std::pair<std::string, double>> steps;
};

void keep(const fs::path& out, const std::string& name) {
  const char* dir = std::getenv("FW_BENCH_KEEP");
  if (!dir || !*dir) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::copy_file(out, fs::path(dir) / name, fs::copy_options::overwrite_existing, ec);
}

// One render of the film, from scratch unless FW_BENCH_WARM (no seekable copy kept from before), its
// output kept as `name`.
RenderRun renderOnce(const fs::path& folder, int workers, const std::string& name, bool memory) {
  std::error_code ec;
  // A cold render makes its seekable copies; FW_BENCH_WARM keeps those of the render before.
  if (!std::getenv("FW_BENCH_WARM")) fs::remove_all(folder / ".film", ec);
  fs::path out = folder / "out.mp4";
  fw::engine::RenderOpts o;
  o.Tools = fw::ToolsFromEnvironment();
  o.Out = out.string();
  o.Workers = workers;
  if (const char* pages = std::getenv("FW_BENCH_PAGES")) o.PagesPerBrowser = std::atoi(pages);
  o.Silent = true;
  if (std::getenv("FW_BENCH_LOSSLESS")) {
    fw::ffmpeg::Format lossless;
    lossless.Video = {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0"};
    if (const char* pix = std::getenv("FW_BENCH_PIX")) lossless.Pix = pix;
    o.Format = lossless;
  }
  RenderRun run;
  auto t0 = Clock::now();
  auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  std::mutex mu;  // guards run.steps and run.frames: the render reports from several tasks
  o.Progress = [&](std::int64_t done, std::int64_t) {
    std::lock_guard<std::mutex> l(mu);
    if (done == 1) run.firstFrame = since();
    run.frames = done;
  };
  o.Step = [&](const std::string& step) {
    std::lock_guard<std::mutex> l(mu);
    run.steps.emplace_back(step, since());
  };
  std::vector<std::pair<std::int64_t, double>> befores;
  if (std::getenv("FW_BENCH_FRAMES"))
    o.BeforeFrame = [&](std::int64_t j) {
      std::lock_guard<std::mutex> l(mu);
      befores.emplace_back(j, since());
    };
  std::atomic<bool> over{false};
  double peak = 0;
  std::thread sampler;
  if (memory)
    sampler = std::thread([&] {
      while (!over) {
        peak = std::max(peak, descendantsPSS());
        std::this_thread::sleep_for(250ms);
      }
    });
  auto r = fw::engine::RenderWith(folder.string(), o);
  run.seconds = since();
  over = true;
  if (sampler.joinable()) sampler.join();
  run.peakGB = peak / 1e9;
  if (!r) {
    std::fprintf(stderr, "render: %s\n", r.error().text().c_str());
    run.seconds = -1;
    return run;
  }
  keep(out, name);
  if (!befores.empty()) {
    std::sort(befores.begin(), befores.end());
    std::map<int, std::vector<double>> gaps;
    for (std::size_t i = 1; i < befores.size(); i++)
      if (befores[i].first == befores[i - 1].first + 1)
        gaps[static_cast<int>(befores[i].first / 15)].push_back(1000 *
                                                                (befores[i].second - befores[i - 1].second));
    std::printf("%s: median ms a frame by half second:", name.c_str());
    for (auto& [k, g] : gaps) {
      std::sort(g.begin(), g.end());
      std::printf(" %d:%.0f", k, g[g.size() / 2]);
    }
    std::printf("\n");
  }
  return run;
}

// The bare loop's frames per second over its whole run on `browsers` browsers, 300 frames in all.
double bareFPS(int browsers) {
  std::vector<std::string> flags;
  for (auto& f : fw::browser::ChromiumFlags("/unused"))
    if (!f.starts_with("--user-data-dir=")) flags.push_back(f);
  fw::ProcessOptions o;
  o.argv = {"node",
            (fs::path(fw::testpaths::SourceDir()) / "server/engine/testdata/raw-capture.mjs").string(),
            "jpeg",
            "300",
            std::to_string(browsers),
            "--encode",
            "--"};
  o.argv.insert(o.argv.end(), flags.begin(), flags.end());
  auto r = fw::Run(o);
  if (!r) return -1;
  auto at = r->out.find("\"seconds\":");
  if (at == std::string::npos) return -1;
  return 300.0 / std::stod(r->out.substr(at + 10));
}

double loadAverage() {
  double l = 0;
  std::ifstream("/proc/loadavg") >> l;
  return l;
}

// FW_BENCH_WORKERS="3" or "1,4" narrows the worker counts of the rounds (default 1, 3 and 4).
std::vector<int> workerCounts() {
  const char* w = std::getenv("FW_BENCH_WORKERS");
  std::vector<int> out;
  for (const char* p = w; p && *p;) {
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (end == p) break;
    if (n > 0) out.push_back(static_cast<int>(n));
    p = *end ? end + 1 : end;
  }
  return out.empty() ? std::vector<int>{1, 3, 4} : out;
}

int rounds() {
  const char* r = std::getenv("FW_BENCH_ROUNDS");
  return r && std::atoi(r) > 0 ? std::atoi(r) : 1;
}

struct Row {
  int round = 0, workers = 0;
  double load = 0, bare = 0;
  RenderRun pages, video;
};
std::vector<Row> g_rows;

// Per round and worker count: the bare loop, the page film, the video film, one after the other.
void BM_Rounds(benchmark::State& state) {
  for (auto _ : state) {
    for (int r = 1; r <= rounds(); r++)
      for (int w : workerCounts()) {
        Row row;
        row.round = r;
        row.workers = w;
        row.load = loadAverage();
        row.bare = bareFPS(w);
        std::string tag = "-w" + std::to_string(w) + "-r" + std::to_string(r) + ".mp4";
        row.pages = renderOnce(pageFilm(10), w, "pages" + tag, false);
        row.video = renderOnce(videoFilm(), w, "video" + tag, false);
        if (row.bare < 0 || row.pages.seconds < 0 || row.video.seconds < 0) {
          state.SkipWithError("a run failed");
          return;
        }
        g_rows.push_back(row);
      }
  }
}
BENCHMARK(BM_Rounds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::map<int, RenderRun> g_memory;

// Peak memory of a 3-worker render of page films of 10 s, 60 s and 120 s: it should not grow with length.
void BM_RenderMemory(benchmark::State& state) {
  int seconds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    RenderRun run = renderOnce(pageFilm(seconds), 3, "memory-" + std::to_string(seconds) + "s.mp4", true);
    if (run.seconds < 0) {
      state.SkipWithError("the render failed");
      return;
    }
    g_memory[seconds] = run;
    state.counters["peak_GB"] = run.peakGB;
  }
}
BENCHMARK(BM_RenderMemory)
    ->Arg(10)
    ->Arg(60)
    ->Arg(120)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

std::map<int, std::pair<int, int>> g_browsers;

// A 5 s page film at the default worker count: every browser the render starts should draw a part.
void BM_ShortFilmBrowsers(benchmark::State& state) {
  for (auto _ : state) {
    RenderRun run = renderOnce(pageFilm(5), 0, "short-5s.mp4", false);
    if (run.seconds < 0) {
      state.SkipWithError("the render failed");
      return;
    }
    int launched = 0, drawing = 0;
    for (const auto& [step, at] : run.steps) {
      if (step == "browser launched") launched++;
      if (step.starts_with("part-") && step.ends_with(" ready")) drawing++;
    }
    g_browsers[5] = {launched, drawing};
    state.counters["browsers"] = launched;
    state.counters["drawing"] = drawing;
  }
}
BENCHMARK(BM_ShortFilmBrowsers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A 2 s film playing seconds 10 to 12 of a 20 s video, once at a constant rate and once at a
// variable one (30 fps, then 15 fps, with B-frames: a reordered source): a render that waits out a
// time limit shows here.
fs::path rateFilm(bool variable) {
  fs::path d = benchDir() / (variable ? "vfr" : "cfr");
  if (fs::exists(d / "film.html")) return d;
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
  runQuiet(make);
  writeFilm(d, 640, 360, "  <video id=\"v\" src=\"v.mp4#t=9,12\"></video>\n");
  return d;
}

void printSteps(const std::string& what, const RenderRun& run) {
  std::printf("\nsteps of the %s, seconds since it began:\n", what.c_str());
  auto steps = run.steps;
  steps.emplace_back("first frame", run.firstFrame);
  steps.emplace_back("returned", run.seconds);
  std::stable_sort(steps.begin(), steps.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [step, at] : steps) std::printf("  %7.2f  %s\n", at, step.c_str());
}

// Also the 10 s film with its 3 s clip of the rounds (Arg 2); FW_BENCH_WORKERS names the workers
// (default 1).
void BM_RenderVideo(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  const char* labels[] = {"constant rate", "variable rate", "clip in pages"};
  state.SetLabel(labels[kind]);
  int workers = std::getenv("FW_BENCH_WORKERS") ? workerCounts().front() : 1;
  for (auto _ : state) {
    const char* names[] = {"cfr.mp4", "vfr.mp4", "video.mp4"};
    RenderRun run = renderOnce(kind == 2 ? videoFilm() : rateFilm(kind == 1), workers, names[kind], false);
    if (run.seconds < 0) {
      state.SkipWithError("the render failed");
      return;
    }
    state.counters["seconds"] = run.seconds;
    if (std::getenv("FW_BENCH_STEPS"))
      printSteps(fw::Sprintf("%s film, %d worker(s)", labels[kind], workers), run);
  }
}
BENCHMARK(BM_RenderVideo)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_rows.empty()) {
    std::printf("\n%-5s %-7s %6s %9s %9s %7s %8s %9s %7s %8s\n", "round", "workers", "load", "bare fps",
                "pages fps", "ratio", "first s", "video fps", "ratio", "first s");
    for (const Row& r : g_rows) {
      double pf = static_cast<double>(r.pages.frames) / r.pages.seconds;
      double vf = static_cast<double>(r.video.frames) / r.video.seconds;
      std::printf("%-5d %-7d %6.1f %9.2f %9.2f %7.2f %8.2f %9.2f %7.2f %8.2f\n", r.round, r.workers, r.load,
                  r.bare, pf, pf / r.bare, r.pages.firstFrame, vf, vf / r.bare, r.video.firstFrame);
    }
    if (std::getenv("FW_BENCH_STEPS"))
      for (const Row& r : g_rows) {
        std::string of = fw::Sprintf(" film, %d worker(s), round %d", r.workers, r.round);
        printSteps("page" + of, r.pages);
        printSteps("video" + of, r.video);
      }
  }
  for (const auto& [seconds, run] : g_memory)
    std::printf("\n3 workers, %d s page film: peak memory %.2f GB, %.1f s, first frame at %.2f s", seconds,
                run.peakGB, run.seconds, run.firstFrame);
  if (!g_memory.empty()) std::printf("\n");
  for (const auto& [seconds, b] : g_browsers)
    std::printf("%d s page film, default workers: %d browser(s) started, %d drew a part of their own\n",
                seconds, b.first, b.second);
  std::error_code ec;
  fs::remove_all(benchDir(), ec);
  return 0;
}
