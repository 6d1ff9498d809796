// Seek-and-capture speed at 1920x1080 on one page, beside a bare loop of evaluate +
// Page.captureScreenshot on the same page (the floor any driver is measured against).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/files.h"
#include "browser/browser.h"

namespace {
namespace fs = std::filesystem;
using fw::jsval::Value;

// The page that both kinds of benchmark draw. draw is a global function, so RawCapture can call it
// by name, and window.film.frame calls the same function, so both loops paint the same picture for
// the same t. At t = 6 the box stands at 1800 % 1500 = 300 px.
constexpr const char* kPage = R"(<!doctype html><html><body style="margin:0;background:#123">
<div id=b style="position:absolute;width:400px;height:300px;background:linear-gradient(45deg,#f80,#08f);border-radius:40px"></div>
<h1 style="color:white;font:bold 120px sans-serif;position:absolute;top:600px;left:200px">Frame <span id=t></span></h1>
<script>
window.draw = (t) => {
  b.style.transform = 'translate(' + (t * 300 % 1500) + 'px,' + (200 + Math.sin(t * 3) * 150) + 'px) rotate(' + t * 90 + 'deg)';
  document.getElementById('t').textContent = t.toFixed(3);
};
window.film = { duration: 60, width: 1920, height: 1080, ready: Promise.resolve(), frame: (t) => draw(t) };
</script></body></html>)";

// Holds the browser and the one page that the benchmarks share. A failed launch or open prints its
// error and ends the program with status 1.
struct Setup {
  std::unique_ptr<fw::browser::Browser> browser;
  std::unique_ptr<fw::browser::FilmPage> page;
  fs::path dir;
  Setup() {
    dir = fs::temp_directory_path() / ("browser-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    (void)fw::WriteFileAtomic(dir / "page.html", kPage);
    auto b = fw::browser::Launch(fw::ToolsFromEnvironment());
    if (!b) {
      std::fprintf(stderr, "%s\n", b.error().what());
      std::exit(1);
    }
    browser = std::move(*b);
    auto o = browser->Open("file://" + (dir / "page.html").string());
    if (!o) {
      std::fprintf(stderr, "%s\n", o.error().what());
      std::exit(1);
    }
    page = std::move(o->page);
  }
  ~Setup() {
    // The page goes first: its destructor closes it through the browser, to which it holds only a
    // bare pointer.
    page.reset();
    (void)browser->Close();
    fs::remove_all(dir);
  }
};

Setup* current = nullptr;

// Launches on first use, so a run whose filter picks no benchmark starts no browser. The callers
// ask for it before their timed loop, which keeps the launch out of the figures.
Setup& setup() {
  if (!current) current = new Setup();
  return *current;
}

void SeekCapture(benchmark::State& state, bool jpeg) {
  auto& p = *setup().page;
  int f = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Steps through the film at 30 frames a second: f = 45 seeks to 1.5 s.
    if (auto s = p.Seek(f++ / 30.0); !s) state.SkipWithError(s.error().what());
    auto shot = jpeg ? p.CaptureJPEG(95) : p.Capture();
    if (!shot)
      state.SkipWithError(shot.error().what());
    else
      bytes += shot->size();
  }
  state.SetItemsProcessed(state.iterations());
  // Mean size of one picture: 614400 bytes over 4 iterations give 150. The max keeps the divisor
  // from being zero.
  state.counters["KB"] = benchmark::Counter(bytes / 1024.0 / std::max<int64_t>(1, state.iterations()));
}

// Sends two protocol commands per picture and, unlike Seek, does not wait for the drawing to be
// complete.
void RawCapture(benchmark::State& state, bool jpeg) {
  auto& p = *setup().page;
  int f = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto ev = Value::NewObject();
    ev.Set("expression", Value::NewString("draw(" + std::to_string(f++ / 30.0) + ")"));
    if (auto r = p.Send("Runtime.evaluate", ev); !r) state.SkipWithError(r.error().what());
    auto cap = Value::NewObject();
    cap.Set("format", Value::NewString(jpeg ? "jpeg" : "png"));
    if (jpeg) cap.Set("quality", Value::NewNumber(95));
    auto r = p.Send("Page.captureScreenshot", cap);
    // The picture arrives as base64, four characters for three bytes, so 8000 characters count as
    // 6000 bytes.
    if (!r)
      state.SkipWithError(r.error().what());
    else
      bytes += r->Get("data").Str().size() * 3 / 4;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["KB"] = benchmark::Counter(bytes / 1024.0 / std::max<int64_t>(1, state.iterations()));
}

// Real time is what counts here, because the work is done in Chromium's processes while this one
// waits.
BENCHMARK_CAPTURE(SeekCapture, png, false)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(SeekCapture, jpeg95, true)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(RawCapture, png, false)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(RawCapture, jpeg95, true)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Still null when no benchmark ran, and deleting null does nothing.
  delete current;  // closes the browser and removes its folder
  return 0;
}
