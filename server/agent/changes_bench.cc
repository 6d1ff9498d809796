// The line diff of one file at its bounds, against the 1.5 s a file's diff may take before it is
// given up: the largest table it accepts (every line of a 4,000-line middle changed against 4,000
// others, 16 million cells) and the longest files (100,000 lines a side with one line changed).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/changes.h"
#include "agent/internal.h"

namespace fw::agent {
namespace {

std::vector<std::string> lines(int from, int n, const char* tag) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(std::string(tag) + std::to_string(from + i) + "\n");
  return out;
}

void BM_WidestTable(benchmark::State& state) {
  auto a = lines(0, 3999, "old "), b = lines(0, 3999, "new ");
  for (auto _ : state) {
    auto s = editScript(a, b, Clock::time_point::max());
    benchmark::DoNotOptimize(s);
    if (!s) state.SkipWithError("no diff");
  }
}

void BM_LongestFiles(benchmark::State& state) {
  auto a = lines(0, 100000, "line "), b = a;
  b[50000] = "changed\n";
  for (auto _ : state) {
    auto s = editScript(a, b, Clock::time_point::max());
    benchmark::DoNotOptimize(hunksOf(*s, 3));
  }
}

// Both sides alike but shuffled in blocks: the table at its widest with many equal lines.
void BM_ManyEqualLines(benchmark::State& state) {
  std::vector<std::string> a, b;
  for (int i = 0; i < 3999; ++i) {
    a.push_back(std::to_string(i % 50) + "\n");
    b.push_back(std::to_string((i * 7) % 50) + "\n");
  }
  for (auto _ : state) benchmark::DoNotOptimize(editScript(a, b, Clock::time_point::max()));
}

BENCHMARK(BM_WidestTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongestFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyEqualLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fw::agent
