// burn-dev [--render OUT] [--fps N] [--workers N] ROOT: writes the subtitle burn-in wrapper of the project at
// ROOT (its cues from film.html and the transcripts, its stored style, the film's stage at its own size) and
// prints the wrapper's folder; with --render, renders the wrapper to OUT with ROOT as the served folder,
// removes the wrapper and prints the written file. For the film runtime's browser tests.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/files.h"
#include "captions/subtitles.h"
#include "engine/render.h"
#include "exports/burn.h"
#include "filmdoc/typed.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: burn-dev [--render OUT] [--fps N] [--workers N] ROOT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, root;
  double fps = 0;
  int workers = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--render" && i + 1 < argc)
      out = argv[++i];
    else if (a == "--fps" && i + 1 < argc)
      fps = std::atof(argv[++i]);
    else if (a == "--workers" && i + 1 < argc)
      workers = std::atoi(argv[++i]);
    else if (root.empty() && !a.starts_with("--"))
      root = a;
    else
      return usage();
  }
  if (root.empty()) return usage();
  const fw::ToolPaths tools = fw::ToolsFromEnvironment();
  auto subs = fw::captions::SubtitlesForExport(tools, root);
  if (!subs) {
    std::fprintf(stderr, "burn-dev: %s\n", subs.error().what());
    return 1;
  }
  auto text = fw::ReadFile(std::filesystem::path(root) / "film.html");
  fw::filmdoc::FilmFile film = fw::filmdoc::ReadFilmFile(text ? *text : "");
  if (!text || !film.Problems.empty() || film.Doc.Stage.W <= 0 || film.Doc.Stage.H <= 0) {
    std::fprintf(stderr, "burn-dev: %s/film.html has no readable stage\n", root.c_str());
    return 1;
  }
  auto burn = fw::exports::BurnFilm(root, static_cast<double>(film.Doc.Stage.W),
                                    static_cast<double>(film.Doc.Stage.H), "native", "contain", false,
                                    subs->Cues, subs->Style);
  if (!burn) {
    std::fprintf(stderr, "burn-dev: %s\n", burn.error().what());
    return 1;
  }
  if (out.empty()) {
    std::printf("%s\n", burn->Dir.c_str());
    return 0;
  }
  fw::engine::RenderOpts opts;
  opts.Tools = tools;
  opts.Out = out;
  opts.FPS = fps;
  opts.Root = root;
  opts.Workers = workers;
  auto done = fw::engine::RenderWith(burn->Dir.string(), opts);
  burn->Remove();
  if (!done) {
    std::fprintf(stderr, "burn-dev: %s\n", done.error().what());
    return 1;
  }
  std::printf("%s\n", done->Out.c_str());
  return 0;
}
