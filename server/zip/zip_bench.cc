// Zipping a tree of 1 GiB (64 files of 16 MiB) with our writer against `zip -0 -r` of the same tree,
// both storing without compression into the same folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/process.h"
#include "zip/zip.h"

namespace {
namespace fs = std::filesystem;

constexpr int kFiles = 64;
constexpr std::size_t kFileBytes = 16u << 20;

// The static local runs the lambda on the first call only, so the files are written once and later
// calls just return the same path. The process id in the folder name keeps parallel runs apart.
const fs::path& tree() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("fw-zip-bench-" + std::to_string(::getpid()));
    fs::create_directories(d / "tree" / "clips");
    std::string block(kFileBytes, '\0');
    // The bytes follow a fixed pattern: the product is shifted right by 13 and cut to its low 8
    // bits, so index 0 gives 0 and index 1 gives 324027, stored as 187.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (int i = 0; i < kFiles; ++i)
      std::ofstream(d / "tree" / "clips" / (std::to_string(i) + ".bin"), std::ios::binary) << block;
    return d;
  }();
  return dir;
}

void BM_ZipFiles(benchmark::State& state) {
  std::vector<fw::zip::ZipEntry> entries;
  // Calling tree() here builds the input before the timed loop starts.
  for (int i = 0; i < kFiles; ++i)
    entries.push_back({.Name = "clips/" + std::to_string(i) + ".bin",
                       .File = tree() / "tree" / "clips" / (std::to_string(i) + ".bin")});
  for (auto _ : state) {
    auto st = fw::zip::ZipFiles(fw::Context(), tree() / "ours.zip", entries);
    if (!st) state.SkipWithError(st.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileBytes);
}

void BM_InfoZipStored(benchmark::State& state) {
  for (auto _ : state) {
    // zip updates an archive that already exists, so the old one goes first and each iteration
    // writes from scratch.
    fs::remove(tree() / "theirs.zip");
    auto r = fw::Run({.argv = {"zip", "-0", "-r", "-q", (tree() / "theirs.zip").string(), "clips"},
                      .cwd = tree() / "tree"});
    if (!r || r->code != 0) state.SkipWithError("zip -0 -r failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileBytes);
}

BENCHMARK(BM_ZipFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InfoZipStored)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Takes away the input tree and both archives, which share this folder.
  fs::remove_all(tree());
  return 0;
}
