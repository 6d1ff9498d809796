// The library at the size a long-time person reaches: listing 1,000 entries (each described from
// the disk) and opening one project among them (a read-modify-write of a 1,000-entry studio.json).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "library/library.h"

namespace fw::library {
namespace {
namespace fs = std::filesystem;

struct Big {
  fs::path base = fs::temp_directory_path() / ("fw-library-bench-" + std::to_string(::getpid()));
  Library lib{deps()};
  fs::path one;
  LibraryDeps deps() {
    runinfo::Dirs dirs = runinfo::DirsFromEnvironment();
    dirs.Data = base / "data";
    LibraryDeps d = FromDirs(dirs);
    d.LibraryEnv = (base / "Projects").string();  // not there: nothing to take in
    d.HomeEnv = base / "user";
    return d;
  }
  Big() {
    fs::remove_all(base);
    for (int i = 0; i < 1000; i++) {
      fs::path p = base / "work" / ("project " + std::to_string(i));
      if (!lib.OpenProject(p, true)) std::abort();
      if (i == 500) one = p;
    }
  }
  ~Big() { fs::remove_all(base); }
};

Big& big() {
  static Big b;
  return b;
}

void BM_List1000(benchmark::State& state) {
  Big& b = big();
  for (auto _ : state) {
    auto list = b.lib.ListProjects();
    if (!list || list->size() != 1000) state.SkipWithError("wrong listing");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_List1000)->Unit(benchmark::kMillisecond);

void BM_OpenAmong1000(benchmark::State& state) {
  Big& b = big();
  for (auto _ : state) {
    auto p = b.lib.OpenProject(b.one, true);
    if (!p) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_OpenAmong1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fw::library

BENCHMARK_MAIN();
