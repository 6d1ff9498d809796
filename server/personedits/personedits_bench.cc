// The person-edit store under a long session: 1,000 edits of the person, one clip each, on a film of
// about 200 KB. Reports the time of one FilmWritten and what the store holds afterwards: its counted
// size and the growth of the process's resident memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "jsval/value.h"
#include "personedits/store.h"

namespace fw::personedits {
namespace {

constexpr int kClips = 1000;  // about 200 bytes of JSON each
constexpr int kEdits = 1000;
constexpr int kTracks = 20;

Value clipNo(int n, double at) {
  Value c = Value::NewObject();
  c.Set("id", Value::NewString("c" + std::to_string(n)));
  c.Set("src", Value::NewString("assets/video/take-" + std::to_string(n) + "-of-the-long-session.mp4"));
  c.Set("time", Value::NewArray({Value::NewNumber(1.25), Value::NewNumber(4.5)}));
  c.Set("at", Value::NewNumber(at));
  c.Set("volume", Value::NewNumber(0.8));
  Value box = Value::NewObject();
  for (const char* k : {"x", "y", "w", "h"}) box.Set(k, Value::NewNumber(n % 300 + 1));
  c.Set("box", box);
  Value attrs = Value::NewObject();
  attrs.Set("alt", Value::NewString("clip number " + std::to_string(n) + " of the film"));
  c.Set("attrs", attrs);
  return c;
}

Value filmOf(const std::vector<double>& at) {
  Value film = Value::NewObject();
  Value stage = Value::NewObject();
  stage.Set("w", Value::NewNumber(1920));
  stage.Set("h", Value::NewNumber(1080));
  film.Set("stage", stage);
  jsval::Array tracks;
  for (int t = 0; t < kTracks; t++) {
    jsval::Array clips;
    for (int n = t; n < kClips; n += kTracks) clips.push_back(clipNo(n, at[n]));
    Value track = Value::NewObject();
    track.Set("clips", Value::NewArray(std::move(clips)));
    tracks.push_back(track);
  }
  film.Set("tracks", Value::NewArray(std::move(tracks)));
  return film;
}

std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * 4096;
}

// The film and then the film after each of the person's edits, one clip's at each.
std::vector<Value> editedFilms(int edits) {
  std::vector<double> at(kClips);
  for (int n = 0; n < kClips; n++) at[n] = n * 0.5;
  std::vector<Value> films{filmOf(at)};
  for (int e = 0; e < edits; e++) {
    at[(e * 7) % kClips] += 0.25;
    films.push_back(filmOf(at));
  }
  return films;
}

void BM_FilmWritten(benchmark::State& state) {
  // The films are made beforehand, so the loop times the store alone.
  std::vector<Value> films = editedFilms(kEdits);
  std::size_t bytes = jsval::Stringify(films[0]).size();
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Store>();
    s->FilmWritten("/bench", Value(), films[0], "r0");
    std::int64_t before = residentBytes();
    state.ResumeTiming();
    for (int e = 1; e <= kEdits; e++)
      s->FilmWritten("/bench", films[e - 1], films[e], "r" + std::to_string(e));
    state.PauseTiming();
    state.counters["film_bytes"] = static_cast<double>(bytes);
    state.counters["versions"] = static_cast<double>(s->FilmVersions("/bench").size());
    state.counters["counted_bytes"] = static_cast<double>(s->CountedBytes("/bench"));
    state.counters["rss_growth_bytes"] = static_cast<double>(residentBytes() - before);
    s.reset();
    state.ResumeTiming();
  }
  state.counters["per_FilmWritten"] =
      benchmark::Counter(static_cast<double>(kEdits),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FilmWritten)->Unit(benchmark::kMillisecond)->Iterations(3);

// An agent's write made from the person's film 10 edits ago, with one clip of its own changed, merged
// by the store after 50 of the person's edits: the store's whole merge under its lock (the merge
// input, MergeWrite, keeping the write and the units the write took over). Each merge is undone
// again, so every iteration merges the same write into the same state.
void BM_MergeFilmWrite(benchmark::State& state) {
  constexpr int kPersonEdits = 50;
  std::vector<Value> films = editedFilms(kPersonEdits);
  Store s;
  s.FilmWritten("/bench", Value(), films[0], "r0");
  for (int e = 1; e <= kPersonEdits; e++)
    s.FilmWritten("/bench", films[e - 1], films[e], "r" + std::to_string(e));
  Value write = jsval::Clone(films[kPersonEdits - 10]);
  Value clip = write.Get("tracks").Index(3).Get("clips").Index(5);
  clip.Set("at", Value::NewNumber(clip.Get("at").Num() + 2));
  std::size_t kept = 0;
  for (auto _ : state) {
    auto m = s.MergeFilmWrite("/bench", "agent", write);
    state.PauseTiming();
    if (!m) {
      state.SkipWithError("the write was not merged");
      break;
    }
    kept = m->Kept.size();
    s.MergeFailed("/bench", "agent");
    state.ResumeTiming();
  }
  state.counters["film_bytes"] = static_cast<double>(jsval::Stringify(films.back()).size());
  state.counters["kept_units"] = static_cast<double>(kept);
}
BENCHMARK(BM_MergeFilmWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fw::personedits
BENCHMARK_MAIN();
