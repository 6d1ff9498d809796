// A film at the size limit of a film write (262,144 bytes, about 1,500 clips): reading, checking,
// typing and writing it back.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "filmdoc/check.h"
#include "filmdoc/reader.h"
#include "filmdoc/typed.h"
#include "filmdoc/writer.h"

namespace fw::filmdoc {
namespace {

// Generates one synthetic film and times filmdoc's reader, checker and writer on it. bigFilm
// builds the text and film() keeps it for the whole run, so the benchmarks measure the same bytes
// and their times can be compared. Where a benchmark needs a film already read or edited, it
// prepares that before its loop, so the preparation stays out of the time. The writer is timed on
// an untouched film and on one with a single clip moved, the latter with and without the earlier
// reading passed in.
constexpr std::size_t kFilmBytes = 262144;

std::string bigFilm() {
  std::string body;
  char buf[512];
  int n = 0;
  // n runs on across tracks, so ids stay unique, while c restarts at 0. As 100 is a multiple of 4,
  // each track opens with a video and holds 25 clips of each kind.
  for (int t = 0; t < 15; t++) {
    body += "<!-- track " + std::to_string(t) + " -->\n";
    body += t % 3 == 0 ? "<section muted data-name=\"t" + std::to_string(t) + "\">\n" : "<section>\n";
    for (int c = 0; c < 100; c++, n++) {
      switch (n % 4) {
        case 0:
          // For n = 108, c = 8 this gives id v108, source range 8.25 to 12.5, at 108.125 and left
          // 24px.
          std::snprintf(buf, sizeof buf,
                        "  <video id=\"v%d\" src=\"assets/video/take-%d.mp4#t=%d.25,%d.5\" "
                        "at=\"%d.125\" volume=\"0.8\" style=\"left: %dpx; top: 20px; width: "
                        "640px; height: 360px\" data-take=\"%d\"></video>\n",
                        n, n, c, c + 4, n, c * 3, n);
          break;
        case 1:
          std::snprintf(buf, sizeof buf,
                        "  <!-- picture %d -->\n  <img id=\"i%d\" src=\"assets/img/still-%d.png#t=0,3\" "
                        "at=\"%d\" alt=\"still number %d\" style=\"left: 0px; top: 0px; rotate: "
                        "4deg\">\n",
                        n, n, n, n, n);
          break;
        case 2:
          std::snprintf(buf, sizeof buf,
                        "  <iframe id=\"p%d\" src=\"shots/shot-%d.html#t=0,5\" at=\"%d.5\" "
                        "size=\"1920x1080\" overrides='[{\"fade\":[0.5,0.5]},{\"at\":\"#t\","
                        "\"text\":\"Shot %d\"}]'></iframe>\n",
                        n, n, n, n);
          break;
        default:
          std::snprintf(buf, sizeof buf,
                        "  <audio id=\"a%d\" src=\"assets/audio/line-%d.m4a#t=0.5\" at=\"%d.75\" "
                        "speed=\"1.25\" class=\"voice\" title=\"line %d\"></audio>\n",
                        n, n, n, n);
      }
      body += buf;
    }
    body += "</section>\n";
  }
  std::string head =
      "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=1920, height=1080\">\n";
  std::string tail = "</head>\n<body>\n" + body + "</body>\n</html>\n";
  std::size_t used = head.size() + tail.size() + 8;  // "<!--" "-->\n" around the padding
  // The filler goes in the head, so body and clips stay as generated. If head and tail came to
  // 250,000 bytes, used would be 250,008 and 12,136 x's would bring the total to 262,144. A film
  // already too long gets no filler, and film() reports its size.
  if (used < kFilmBytes) head += "<!--" + std::string(kFilmBytes - used, 'x') + "-->\n";
  return head + tail;
}

const std::string& film() {
  // Built on the first call; later calls return the same string.
  static const std::string text = [] {
    std::string t = bigFilm();
    if (t.size() != kFilmBytes) std::fprintf(stderr, "film is %zu bytes\n", t.size());
    return t;
  }();
  return text;
}

void BM_ReadFilmText(benchmark::State& state) {
  const std::string& text = film();
  for (auto _ : state) benchmark::DoNotOptimize(ReadFilmText(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ReadFilmText)->Unit(benchmark::kMillisecond);

void BM_ReadFilm(benchmark::State& state) {
  FilmText r = ReadFilmText(film());
  for (auto _ : state) {
    state.PauseTiming();
    // ReadFilm may alter the value it checks, so each pass gets a fresh clone, made while the
    // clock is stopped.
    jsval::Value v = jsval::Clone(r.Film);
    state.ResumeTiming();
    benchmark::DoNotOptimize(ReadFilm(v));
  }
}
BENCHMARK(BM_ReadFilm)->Unit(benchmark::kMillisecond);

void BM_ReadFilmFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadFilmFile(film()));
}
BENCHMARK(BM_ReadFilmFile)->Unit(benchmark::kMillisecond);

void BM_FilmHtmlUnchanged(benchmark::State& state) {
  const std::string& text = film();
  FilmText r = ReadFilmText(text);
  for (auto _ : state) {
    auto out = FilmHtml(r.Film, text);
    // The comparison runs inside the timed loop, so its cost is part of the result.
    if (!out || *out != text) state.SkipWithError("the film did not come back unchanged");
  }
}
BENCHMARK(BM_FilmHtmlUnchanged)->Unit(benchmark::kMillisecond);

void BM_FilmHtmlOneClipMoved(benchmark::State& state) {
  const std::string& text = film();
  FilmText r = ReadFilmText(text);
  // In bigFilm's numbering this is n = 307, an audio clip (307 % 4 = 3) written at 307.75 and
  // moved here to 99.
  r.Film.Get("tracks").Index(3).Get("clips").Index(7).Set("at", jsval::Value::NewNumber(99));
  for (auto _ : state) benchmark::DoNotOptimize(FilmHtml(r.Film, text));
}
BENCHMARK(BM_FilmHtmlOneClipMoved)->Unit(benchmark::kMillisecond);

// The write of an edit as the studio makes it: the old text was read once already, for the edit.
void BM_FilmHtmlOverOneClipMoved(benchmark::State& state) {
  const std::string& text = film();
  FilmText r = ReadFilmText(text);
  // The edit goes into a clone because r is passed along as the reading of the old text and must
  // still match it.
  jsval::Value changed = jsval::Clone(r.Film);
  changed.Get("tracks").Index(3).Get("clips").Index(7).Set("at", jsval::Value::NewNumber(99));
  for (auto _ : state) benchmark::DoNotOptimize(FilmHtmlOver(changed, text, r));
}
BENCHMARK(BM_FilmHtmlOverOneClipMoved)->Unit(benchmark::kMillisecond);

void BM_FilmHtmlNew(benchmark::State& state) {
  FilmText r = ReadFilmText(film());
  for (auto _ : state) benchmark::DoNotOptimize(FilmHtml(r.Film, ""));
}
BENCHMARK(BM_FilmHtmlNew)->Unit(benchmark::kMillisecond);

void BM_RevOf(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(RevOf(film()));
}
BENCHMARK(BM_RevOf)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fw::filmdoc
