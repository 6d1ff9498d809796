// The listing of a 20,000-file project beside `find` on the same tree, and a 1 GiB upload through a
// real studio beside `sha256sum` plus `cp` of the same file. Each pair runs in one process so the
// ratio compares like with like; the upload also reports how far the process's peak memory rose.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>

#include "projectfiles/listing.h"
#include "projectfiles/studio_testing.h"

namespace fw::projectfiles {
namespace {
using namespace testing;
using Clock = std::chrono::steady_clock;

double secondsOf(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

fs::path listingTree() {
  // Built on the first call and kept for the process, so repeated runs of the benchmark do not pay
  // for it: 100 folders of 200 clips make 20,000 files, plus film.html.
  static fs::path root = [] {
    fs::path r = TempDir("bench-listing");
    WriteFile(r / "film.html", "<film>");
    for (int d = 0; d < 100; d++)
      for (int f = 0; f < 200; f++)
        WriteFile(r / "assets" / ("scene " + std::to_string(d)) / ("clip " + std::to_string(f) + ".mp4"),
                  "x");
    return r;
  }();
  return root;
}

void BM_ListFiles20k(benchmark::State& state) {
  fs::path root = listingTree();
  const fs::path data = runinfo::Home().value_or(fs::path());
  double ours = 0, find = 0;
  std::size_t n = 0;
  for (auto _ : state) {
    ours += secondsOf([&] { n = ListFiles(data, root).files.size(); });
    // Asking for size and time makes find look up each entry's metadata instead of only its name.
    find += secondsOf([&] { (void)Run({.argv = {"find", root.string(), "-printf", "%s %T@ %p\n"}}); });
  }
  state.counters["files"] = static_cast<double>(n);
  // Total seconds become mean milliseconds: 0.5 s over 5 iterations gives 100.
  state.counters["list_ms"] = ours * 1000 / static_cast<double>(state.iterations());
  state.counters["find_ms"] = find * 1000 / static_cast<double>(state.iterations());
  // Both totals cover the same iterations, so their ratio needs no further division.
  state.counters["list_over_find"] = ours / find;
}
BENCHMARK(BM_ListFiles20k)->Iterations(5)->Unit(benchmark::kMillisecond);

std::int64_t peakKiB() {
  std::ifstream in("/proc/self/status");
  // VmHWM is the peak resident size in kB. The number starts after the six characters of the
  // label; stoll skips the blanks before it and stops at the unit. Without such a line the result
  // is 0.
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
  return 0;
}

// Linux lowers the recorded peak to the current resident size on this write. The temporary stream
// closes at the end of the statement, which flushes it before the peak is read.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_Upload1GiB(benchmark::State& state) {
  FilesStudio st("bench-upload");
  fs::path big = st.work / "big.bin";
  {
    // The fixed seed gives the same file on every run.
    std::mt19937_64 rng(7);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      std::uint64_t v = rng();
      std::memcpy(block.data() + i, &v, 8);
    }
    // The inner scope closes this stream, and so flushes the file, and frees the block before the
    // first upload is measured.
    std::ofstream out(big, std::ios::binary);
    // 1024 blocks of 1 MiB make the 1 GiB.
    for (int i = 0; i < 1024; i++) {
      block[0] = static_cast<char>(i);  // no two blocks alike
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  double ours = 0, plain = 0;
  std::int64_t rise = 0;
  int n = 0;
  for (auto _ : state) {
    resetPeak();
    // Read after the reset, so the rise leaves out peaks from building the file or from earlier
    // uploads.
    std::int64_t before = peakKiB();
    Reply r;
    ours += secondsOf([&] {
      // A new name each time keeps a later upload from meeting the file of an earlier one.
      r = st.curl("PUT", "/files?path=assets/big" + std::to_string(n++) + ".bin", {"-T", big.string()});
    });
    if (r.status != 200) {
      state.SkipWithError(("the upload answered " + std::to_string(r.status) + ": " + r.body).c_str());
      break;
    }
    // The largest rise of the iterations is kept.
    rise = std::max(rise, peakKiB() - before);
    plain += secondsOf([&] {
      (void)Run({.argv = {"sha256sum", big.string()}});
      (void)Run({.argv = {"cp", big.string(), (st.work / "copy.bin").string()}});
    });
    // Removed so that every cp creates its target anew.
    fs::remove(st.work / "copy.bin");
  }
  state.counters["upload_s"] = ours / static_cast<double>(state.iterations());
  state.counters["sha256sum_cp_s"] = plain / static_cast<double>(state.iterations());
  state.counters["upload_over_plain"] = ours / plain;
  state.counters["peak_rise_MiB"] = static_cast<double>(rise) / 1024;
}
BENCHMARK(BM_Upload1GiB)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace fw::projectfiles

BENCHMARK_MAIN();
