// JSON reading and writing speed on a film-like text of 256 KiB, the largest film value there is.
//   jsval_bench [benchmark flags]       runs the benchmarks
//   jsval_bench --write-text=PATH       writes the text only (bench/compare.sh feeds it to node)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "jsval/value.h"

namespace fw::jsval {
namespace {

// A fixed pseudo-random sequence, so every run and node see the same text.
struct Lcg {
  std::uint64_t s = 0x9E3779B97F4A7C15ULL;
  std::uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift by 33 keeps the top 31 bits, so results lie below 2^31. In a generator that wraps
    // at a power of two, the low bits repeat after short cycles, which below() would show through
    // its remainder.
    return static_cast<std::uint32_t>(s >> 33);
  }
  // Dividing by 2^31 gives a value from 0 up to but not including 1.
  double unit() { return next() / 2147483648.0; }
  // Needs n above zero, since the remainder by zero is undefined; the result runs from 0 to n - 1
  // and can index a table of n entries.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// Adds tracks of up to 40 clips until the estimated size is close to 262144 bytes, then returns
// the JSON text, often in the middle of a track. The text depends on the order of the draws from
// r, so adding, dropping or moving a draw changes everything after it.
std::string filmText() {
  static const char* kWords[] = {"sunrise", "over",       "the",   "harbour", "café",  "night", "rain",
                                 "city",    "\"quoted\"", "light", "日本",    "drift", "slow",  "fade"};
  static const char* kColors[] = {"#ffffff", "#000000", "#ff3366", "rgba(0,0,0,0.5)"};
  Lcg r;
  Value film = Value::NewObject();
  film.Set("width", Value::NewNumber(1920));
  film.Set("height", Value::NewNumber(1080));
  film.Set("fps", Value::NewNumber(30));
  film.Set("title", Value::NewString("A film for measuring"));
  Value tracks = Value::NewArray();
  // The array goes into the film while still empty. Copies of a Value share one array, so tracks
  // appended later show up in the film; clips below relies on the same sharing.
  film.Set("tracks", tracks);
  int clipNo = 0;
  std::size_t size = 200;  // the text so far, roughly
  for (int t = 0;; ++t) {
    Value track = Value::NewObject();
    track.Set("id", Value::NewString("track-" + std::to_string(t)));
    track.Set("locked", Value::NewBool(t % 3 == 0));
    track.Set("muted", Value::NewBool(false));
    Value clips = Value::NewArray();
    track.Set("clips", clips);
    tracks.Append(track);
    size += 60;
    double at = 0;
    for (int c = 0; c < 40; ++c, ++clipNo) {
      Value clip = Value::NewObject();
      clip.Set("id", Value::NewString("clip-" + std::to_string(clipNo)));
      clip.Set("src",
               Value::NewString("media/shot-" + std::to_string(r.below(500)) + (c % 2 ? ".mp4" : ".png")));
      // The start is a running sum of lengths that are already rounded, but adding binary
      // fractions can bring back stray digits, so it is rounded again.
      clip.Set("at", Value::NewNumber(ToMs(at)));
      double len = ToMs(0.5 + r.unit() * 6);
      clip.Set("time", Value::NewNumber(len));
      at += len;
      Value box = Value::NewArray();
      for (int i = 0; i < 4; ++i) box.Append(Value::NewNumber(Round(r.unit() * 1000) / 1000));
      clip.Set("box", box);
      Value style = Value::NewObject();
      style.Set("opacity", Value::NewNumber(Round(r.unit() * 100) / 100));
      style.Set("color", Value::NewString(kColors[r.below(4)]));
      style.Set("fontSize", Value::NewNumber(12 + r.below(60)));
      if (c % 4 == 0) style.Set("transform", Value::NewString("rotate(3deg) scale(1.05)"));
      clip.Set("style", style);
      if (c % 3 == 0) {
        std::string text;
        int n = 3 + r.below(10);
        // The 14 here and the 4 for kColors must match the table sizes. Some words hold quotes or
        // non-ASCII letters, so the text contains escapes and multi-byte characters.
        for (int i = 0; i < n; ++i) text += std::string(i ? " " : "") + kWords[r.below(14)];
        clip.Set("text", Value::NewString(text));
      }
      // Left unrounded, so the text also has numbers with long fractions beside the short rounded
      // ones.
      if (c % 5 == 0) clip.Set("volume", Value::NewNumber(r.unit()));
      clips.Append(clip);
      size += Stringify(clip).size() + 1;
      // This is the one way out of the endless outer loop. The clip has already been added and
      // counted, so the 600 bytes of margin must take its overshoot, the closing brackets and the
      // error in the estimate.
      if (size >= 262144 - 600) return Stringify(film);
    }
  }
}

// Built on the first call and kept until the process ends. Benchmarks call it ahead of their timed
// loop, so building the text stays out of the figures.
const std::string& text() {
  static const std::string t = filmText();
  return t;
}

void BM_Parse(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    auto v = Parse(t);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Parse);

void BM_Stringify(benchmark::State& state) {
  const std::string& t = text();
  Value v = *Parse(t);
  std::string out;
  for (auto _ : state) {
    // The assignment also releases the text of the previous round, so that cost is part of the
    // figure.
    out = Stringify(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Stringify);

// Freeing a parsed film, which the parse figure includes.
void BM_Free(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    state.PauseTiming();
    Value v = *Parse(t);
    state.ResumeTiming();
    // v holds the one reference to the parsed tree, so overwriting it with undefined frees the
    // whole tree while the clock runs.
    v = Value();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Free);

// A clip-sized record built member by member, as the film reader and check build theirs.
void BM_BuildClip(benchmark::State& state) {
  for (auto _ : state) {
    Value clip = Value::NewObject();
    // Eight matches the number of members set below, so the room is asked for once, ahead of the
    // first Set.
    clip.Reserve(8);
    clip.Set("src", Value::NewString("assets/video/take-12.mp4"));
    clip.Set("id", Value::NewString("v12"));
    clip.Set("at", Value::NewNumber(12.125));
    clip.Set("time", Value::NewNumber(1));
    clip.Set("box", Value::NewNull());
    clip.Set("volume", Value::NewNumber(0.8));
    clip.Set("style", Value::NewString("x"));
    clip.Set("attrs", Value::NewBool(true));
    benchmark::DoNotOptimize(clip.Member("attrs"));
  }
}
BENCHMARK(BM_BuildClip);

void BM_FormatNumber(benchmark::State& state) {
  Lcg r;
  double xs[256];
  // Dividing values below 10000 by 1 to 1000 gives varied magnitudes and long fractions. They are
  // made before the loop, so drawing them is not timed.
  for (double& x : xs) x = r.unit() * 1e4 / (1 + r.below(1000));
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index because the table size is a power of two: i = 256 reads xs[0]
    // again.
    std::string s = FormatNumber(xs[i++ & 255]);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FormatNumber);

}  // namespace
}  // namespace fw::jsval

// Looks for --write-text before the benchmark library sees the arguments, because the library
// would report it as unrecognized. When found, the text is written and no benchmark runs.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // 13 is the length of the prefix with its equals sign, so argv[i] + 13 is the path.
    if (std::strncmp(argv[i], "--write-text=", 13) == 0) {
      const std::string& t = fw::jsval::text();
      std::FILE* f = std::fopen(argv[i] + 13, "wb");
      // The tests run left to right: a failed open skips the write. The result of fclose counts
      // too, since buffered bytes may reach the disk only then.
      if (!f || std::fwrite(t.data(), 1, t.size(), f) != t.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "jsval_bench: cannot write %s\n", argv[i] + 13);
        return 1;
      }
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has taken its own flags out of argv, so whatever remains is a mistake.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
