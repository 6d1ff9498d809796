// The closure of a project of 5,000 files: 500 pages, each with an image, a script and a style sheet
// of its own plus shared media, and 3,000 files that no page names.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "pagerefs/closure.h"

namespace {
namespace fs = std::filesystem;

// Creates the parent folders first, so callers can write files in any order.
void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

fs::path makeProject() {
  // mkdtemp overwrites the X characters in place, so the template must be a writable string.
  std::string tmpl = (fs::temp_directory_path() / "fw-closure-bench-XXXXXX").string();
  fs::path root = ::mkdtemp(tmpl.data());
  std::string clips;
  for (int i = 0; i < 500; ++i) {
    std::string dir = fw::Sprintf("shots/s%d", i);
    clips += fw::Sprintf("<iframe src=\"%s/page.html\" at=\"%d\"></iframe>\n", dir, i);
    // The template in the inline script makes each page match the whole assets folder, which the
    // walk lists once and then takes from its cache.
    put(root / dir / "page.html", fw::Sprintf("<link rel=stylesheet href=\"style.css\"><img "
                                              "src=\"img/p%d.png\"><script src=\"app.js\"></script>"
                                              "<script>load(`../../assets/${n}.png`)</script>",
                                              i));
    put(root / dir / "style.css", "body{background:url(img/bg.png)}");
    // img/more.png is never written, so it exercises a failed lookup; "bare" has no dot or slash
    // and is dropped early.
    put(root / dir / "app.js", "load('img/more.png'); load('bare');");
    put(root / dir / "img" / fw::Sprintf("p%d.png", i), "png");
  }
  for (int i = 0; i < 3000; ++i) put(root / fw::Sprintf("assets/a%d.png", i), "x");
  put(root / "film.html",
      "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n<section>\n" + clips +
          "</section>\n</body>\n</html>\n");
  return root;
}

void BM_FilmClosure5000(benchmark::State& state) {
  // Static, because the benchmark library may call this function several times and building the
  // project is slow.
  static fs::path root = makeProject();
  auto view = fw::pagerefs::FolderView(root);
  std::size_t n = 0;
  // Each call starts a new walk with empty caches, so every round reads the folder again.
  for (auto _ : state) n = fw::pagerefs::FilmClosure(*view).size();
  state.counters["files"] = static_cast<double>(n);
}
BENCHMARK(BM_FilmClosure5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
