// Saving versions: the first save of 5,000 small files and five 200 MB videos beside `git add -A &&
// git commit` of the same tree, and an unchanged save of 10,000 files, which must read no file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "base/process.h"
#include "history/hashes.h"
#include "history/internal.h"
#include "history/saving.h"
#include "history/store_internal.h"

namespace {
namespace fs = std::filesystem;

// Parent folders are made first because opening an ofstream creates only the file, not the folders
// above it.
void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A sparse video of `size` bytes whose first bytes tell it apart from the others.
void sparse(const fs::path& p, std::int64_t size, int n) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string head = fw::Sprintf("video %d", n);
  // ftruncate lengthens the file past the head without writing data, so setting up five 200 MB
  // videos is quick while a reader still gets the full size back.
  if (fd < 0 || ::write(fd, head.data(), head.size()) < 0 || ::ftruncate(fd, size) != 0) std::abort();
  ::close(fd);
}

// A fresh temporary folder that lives as long as the object; the destructor removes the whole
// tree, including a store made inside it.
struct Folder {
  fs::path root;
  explicit Folder(std::string_view name) {
    // mkdtemp overwrites the six X's in place, so the template must be a string that can be
    // written to.
    std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    root = ::mkdtemp(tmpl.data());
  }
  ~Folder() { fs::remove_all(root); }
};

// The film names each video, which is what brings them into a version: VersionFiles leaves out
// files over 50 MiB that the film does not use. Video 2 becomes assets/v2.mp4 at 20.
fs::path makeProject(const fs::path& root, int small, int videos) {
  std::string clips;
  for (int i = 0; i < videos; ++i) {
    clips += fw::Sprintf("<video src=\"assets/v%d.mp4#t=0,10\" at=\"%d\"></video>\n", i, i * 10);
    fs::create_directories(root / "assets");
    sparse(root / fw::Sprintf("assets/v%d.mp4", i), 200LL << 20, i);
  }
  // Notes go round 50 folders, so 5,000 notes make 100 per folder and note 53 lands in notes/d3.
  for (int i = 0; i < small; ++i)
    put(root / fw::Sprintf("notes/d%d/n%d.txt", i % 50, i), fw::Sprintf("note %d", i));
  put(root / "film.html",
      "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n<section>\n" + clips +
          "</section>\n</body>\n</html>\n");
  return root;
}

void git(const fs::path& root, const fs::path& gitDir, std::vector<std::string> args) {
  fw::ProcessOptions o;
  // The identity is passed on the command line so that commit works on a machine with no git user
  // set up.
  o.argv = {"git", "--git-dir=" + gitDir.string(), "--work-tree=" + root.string(), "-c", "user.name=b",
            "-c",  "user.email=b@b.invalid"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = root;
  auto r = fw::Run(o, "");
  if (!r || r->code != 0) std::abort();
}

void BM_FirstSave(benchmark::State& state) {
  fw::history::Stores stores;
  Folder f("fw-save-bench");
  makeProject(f.root, 5000, 5);
  for (auto _ : state) {
    auto id = fw::history::SaveVersion(stores, f.root, "first", "", nullptr);
    if (!id) state.SkipWithError(id.error().text().c_str());
    state.PauseTiming();
    // Without this the second round would find an unchanged folder and get an error instead of a
    // first save.
    fs::remove_all(f.root / ".film");
    state.ResumeTiming();
  }
}
// Wall time is measured because work done in child processes does not show in this process's CPU
// time.
BENCHMARK(BM_FirstSave)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The same tree by plain git, its store beside the project.
void BM_GitAddCommit(benchmark::State& state) {
  Folder f("fw-save-bench");
  makeProject(f.root, 5000, 5);
  Folder g("fw-save-bench-git");
  for (auto _ : state) {
    git(f.root, g.root / "git", {"init", "--quiet"});
    git(f.root, g.root / "git", {"add", "-A"});
    git(f.root, g.root / "git", {"commit", "--quiet", "-m", "first"});
    state.PauseTiming();
    fs::remove_all(g.root / "git");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GitAddCommit)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_UnchangedSave10000(benchmark::State& state) {
  fw::history::Stores stores;
  Folder f("fw-save-bench");
  makeProject(f.root, 10000, 0);
  if (!fw::history::SaveVersion(stores, f.root, "", "", nullptr)) std::abort();
  // Read after the first save, whose hashing must not count against the unchanged ones.
  std::int64_t reads = fw::history::filesHashed();
  for (auto _ : state) {
    auto id = fw::history::SaveVersion(stores, f.root, "", "", nullptr);
    // An error is the expected result here; an id means a version was made from nothing new.
    if (id) state.SkipWithError("an unchanged folder made a version");
  }
  state.counters["file_reads"] = static_cast<double>(fw::history::filesHashed() - reads);
}
BENCHMARK(BM_UnchangedSave10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
