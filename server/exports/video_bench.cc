// A video export of the example film (examples/hello: 3 s at 640x360, or FW_EXAMPLE) through the
// export queue's video kind against the command line's `frindlewick render` of the same film
// (FW_FRINDLEWICK names the program, else the build folder's frindlewick); the counter gives export
// seconds / render seconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "base/process.h"
#include "base/testpaths.h"
#include "exports/video.h"

namespace {
namespace fs = std::filesystem;

fs::path example() {
  if (const char* e = std::getenv("FW_EXAMPLE")) return e;
  return fs::path(fw::testpaths::SourceDir()) / "examples" / "hello";
}

fs::path program() {
  if (const char* e = std::getenv("FW_FRINDLEWICK")) return e;
  return fs::path(fw::testpaths::BinaryDir()) / "frindlewick";
}

// The film copied once into a scratch folder, so that neither run writes into the sources.
const fs::path& film() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("fw-video-bench-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d / "film");
    fs::copy(example(), d / "film", fs::copy_options::recursive);
    return d;
  }();
  return dir;
}

double exportSeconds = 0, renderSeconds = 0;

void BM_ExportVideo(benchmark::State& state) {
  fw::exports::Job job{.ID = "bench0000000", .Name = "Bench", .Kind = "video"};
  job.Ask = *fw::jsval::Parse(R"({"kind":"video"})");
  job.Folder = (film() / "film").string();
  fw::exports::Sink sink{.Folder = (film() / "out").string()};
  sink.Rendered = [](std::int64_t, std::int64_t, double) {};
  sink.Step = [](const std::string&, double) {};
  sink.Encoder = [](const std::string&) {};
  sink.Outputs = [](const std::vector<std::string>&) {};
  sink.Alpha = [](std::optional<bool>) {};
  fs::create_directories(sink.Folder);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto st = fw::exports::ExportVideo({}, fw::Context(), job, sink);
    exportSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!st) state.SkipWithError(st.error().text().c_str());
    fs::remove_all(sink.Folder);
    fs::create_directories(sink.Folder);
  }
}
BENCHMARK(BM_ExportVideo)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_CommandRender(benchmark::State& state) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = fw::Run({.argv = {program().string(), "render", "--out", (film() / "cli.mp4").string(),
                               (film() / "film").string()}});
    renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r || r->code != 0) state.SkipWithError(r ? r->err.c_str() : r.error().text().c_str());
  }
  if (renderSeconds > 0) state.counters["export_per_render"] = exportSeconds / renderSeconds;
}
BENCHMARK(BM_CommandRender)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
