// The film merge on a film at the size limit of a film write (262,144 bytes of film.html): keeping 50
// versions of it one edit apart, and comparing two of them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>

#include "base/process.h"
#include "filmdoc/check.h"
#include "filmdoc/writer.h"
#include "filmmerge/kept.h"
#include "filmmerge/lines.h"
#include "filmmerge/write.h"

namespace fw::filmmerge {
namespace {

constexpr std::size_t kFilmBytes = 262144;
constexpr int kVersions = 50;

Value num(double x) { return Value::NewNumber(x); }
Value str(std::string s) { return Value::NewString(std::move(s)); }

// Clip n of a film: a page, a video, a still or a sound, in turn.
Value clipNo(int n) {
  Value c = Value::NewObject();
  const std::string id = "c" + std::to_string(n);
  c.Set("id", str(id));
  switch (n % 4) {
    case 0:
      c.Set("src", str("shots/shot-" + std::to_string(n) + ".html"));
      c.Set("time", Value::NewArray({num(0), num(5)}));
      c.Set("at", num(n * 0.5));
      c.Set("overrides", Value::NewArray({Value::NewObject()}));
      c.Get("overrides").Index(0).Set("at", str("#title"));
      c.Get("overrides").Index(0).Set("text", str("Shot " + std::to_string(n)));
      break;
    case 1:
      c.Set("src", str("assets/video/take-" + std::to_string(n) + ".mp4"));
      c.Set("time", Value::NewArray({num(1.25), num(4.5)}));
      c.Set("at", num(n * 0.5));
      c.Set("volume", num(0.8));
      c.Set("box", Value::NewObject());
      c.Get("box").Set("x", num(n % 300));
      c.Get("box").Set("y", num(20));
      c.Get("box").Set("w", num(640));
      c.Get("box").Set("h", num(360));
      break;
    case 2:
      c.Set("src", str("assets/img/still-" + std::to_string(n) + ".png"));
      c.Set("time", Value::NewArray({num(0), num(3)}));
      c.Set("at", num(n * 0.5));
      c.Set("attrs", Value::NewObject());
      c.Get("attrs").Set("alt", str("still number " + std::to_string(n)));
      break;
    default:
      c.Set("src", str("assets/audio/line-" + std::to_string(n) + ".m4a"));
      c.Set("at", num(n * 0.5 + 0.25));
      c.Set("speed", num(1.25));
      c.Set("attrs", Value::NewObject());
      c.Get("attrs").Set("title", str("line " + std::to_string(n)));
  }
  return c;
}

std::size_t htmlSize(const Value& film) {
  auto html = filmdoc::FilmHtml(film, "");
  return html ? html->size() : 0;
}

// A film of 15 tracks whose film.html is just under kFilmBytes.
const Value& bigFilm() {
  static const Value film = [] {
    Value f = Value::NewObject();
    Value stage = Value::NewObject();
    stage.Set("w", num(1920));
    stage.Set("h", num(1080));
    f.Set("stage", stage);
    jsval::Array tracks;
    for (int t = 0; t < 15; t++) {
      Value track = Value::NewObject();
      track.Set("clips", Value::NewArray());
      if (t % 4 == 3) track.Set("muted", Value::NewBool(true));
      tracks.push_back(track);
    }
    f.Set("tracks", Value::NewArray(tracks));
    for (int n = 0;; n++) {
      tracks[n % 15].Get("clips").Append(clipNo(n));
      if (n % 20 == 0 && htmlSize(f) > kFilmBytes) {
        while (htmlSize(f) > kFilmBytes) tracks[n-- % 15].Get("clips").Items().pop_back();
        break;
      }
    }
    auto read = filmdoc::ReadFilm(jsval::Clone(f));
    if (!read.problems.empty())
      std::fprintf(stderr, "the film does not read: %s\n", read.problems[0].c_str());
    return f;
  }();
  return film;
}

// The film after edit e: one clip's at (or, every third edit, its box or a track flag) changed.
Value edited(const Value& film, int e) {
  Value f = jsval::Clone(film);
  const jsval::Array& tracks = f.Get("tracks").Items();
  const Value& track = tracks[(e * 7) % tracks.size()];
  const Value& clip = track.Get("clips").Index((e * 13) % track.Get("clips").Len());
  if (e % 3 == 2)
    track.Set("locked", Value::NewBool(!track.Get("locked").Bool()));
  else
    clip.Set("at", num(clip.Get("at").Num() + 0.5));
  return f;
}

// 50 versions of the big film, each one edit away from the one before.
const std::vector<KeptPtr>& versions() {
  static const std::vector<KeptPtr> kept = [] {
    std::vector<KeptPtr> out;
    Value f = bigFilm();
    for (int e = 0; e < kVersions; e++) {
      out.push_back(KeepFilm(f, out.empty() ? nullptr : out.back().get()));
      f = edited(f, e);
    }
    return out;
  }();
  return kept;
}

// The bytes the kept versions hold, each shared track and text counted once.
std::size_t heldBytes(const std::vector<KeptPtr>& kept) {
  std::unordered_set<const KeptTrack*> tracks;
  std::unordered_set<const std::string*> texts;
  std::size_t n = 0;
  for (const KeptPtr& k : kept) {
    n += sizeof(KeptFilm) + k->Stage.capacity() + k->Tracks.capacity() * sizeof(KeptTrackPtr);
    for (const KeptTrackPtr& t : k->Tracks) {
      if (!tracks.insert(t.get()).second) continue;
      n += sizeof(KeptTrack) + 16 + t->Flags.capacity() + t->Clips.capacity() * sizeof(SharedText);
      for (const std::string& id : t->IDs) n += sizeof(std::string) + (id.size() > 15 ? id.capacity() : 0);
      for (const SharedText& s : t->Clips)
        if (texts.insert(s.get()).second) n += sizeof(std::string) + 16 + s->capacity();
    }
  }
  return n;
}

void BM_KeepFilm50Versions(benchmark::State& state) {
  const Value& film = bigFilm();
  std::vector<Value> films = {film};
  for (int e = 0; e + 1 < kVersions; e++) films.push_back(edited(films.back(), e));
  std::vector<KeptPtr> kept;
  for (auto _ : state) {
    kept.clear();
    for (const Value& f : films) kept.push_back(KeepFilm(f, kept.empty() ? nullptr : kept.back().get()));
  }
  std::vector<KeptPtr> one = {kept.front()};
  state.counters["film_html_bytes"] = static_cast<double>(htmlSize(film));
  state.counters["one_version_bytes"] = static_cast<double>(heldBytes(one));
  state.counters["held_50_versions_bytes"] = static_cast<double>(heldBytes(kept));
  state.counters["kept_size_units"] = static_cast<double>(KeptSize(*kept.front()));
}
BENCHMARK(BM_KeepFilm50Versions)->Unit(benchmark::kMillisecond);

// The store's comparison of its newest version with the one before.
void BM_CompareNeighbours(benchmark::State& state) {
  const std::vector<KeptPtr>& kept = versions();
  for (auto _ : state) benchmark::DoNotOptimize(Compare(*kept[kVersions - 1], *kept[kVersions - 2], nullptr));
}
BENCHMARK(BM_CompareNeighbours)->Unit(benchmark::kMicrosecond);

// The first and the last version: 49 edits apart.
void BM_CompareFirstLast(benchmark::State& state) {
  const std::vector<KeptPtr>& kept = versions();
  Comparison c;
  for (auto _ : state) c = Compare(*kept.front(), *kept.back(), nullptr);
  state.counters["distance"] = static_cast<double>(c.Distance);
}
BENCHMARK(BM_CompareFirstLast)->Unit(benchmark::kMicrosecond);

void BM_KeptHashNewVersion(benchmark::State& state) {
  const std::vector<KeptPtr>& kept = versions();
  Value next = edited(KeptValue(*kept.back()), kVersions);
  for (auto _ : state) benchmark::DoNotOptimize(KeptHash(*KeepFilm(next, kept.back().get())));
}
BENCHMARK(BM_KeptHashNewVersion)->Unit(benchmark::kMillisecond);

// An agent's write made from version 40 with one clip changed, merged with the person's newest film
// (one more edit of another clip) against the 50 kept versions: the store's merge under its lock.
void BM_MergeWrite50Versions(benchmark::State& state) {
  const std::vector<KeptPtr>& kept = versions();
  MergeInput in;
  in.Versions = kept;
  in.Over.assign(kept.size(), false);
  in.Gaps.assign(kept.size(), false);
  in.HasMine = true;
  Value last = KeptValue(*kept.back());
  in.Ours = edited(last, 1000);
  in.Mine = compareUnits(Compare(*KeepFilm(in.Ours, nullptr), *kept.back(), nullptr));
  in.Write = KeptValue(*kept[40]);
  Value clip = in.Write.Get("tracks").Index(5).Get("clips").Index(3);
  clip.Set("at", num(clip.Get("at").Num() + 2));
  MergeResult r;
  for (auto _ : state) r = MergeWrite(in);
  state.counters["base"] = r.Base;
  state.counters["kept_units"] = static_cast<double>(r.Kept.size());
}
BENCHMARK(BM_MergeWrite50Versions)->Unit(benchmark::kMillisecond);

struct LineInputs {
  std::string base, ours, theirs;
};

// 10,000 lines; ours changes every 100th line, theirs every 100th line 50 further on.
const LineInputs& lineInputs() {
  static const LineInputs in = [] {
    LineInputs l;
    for (int i = 0; i < 10000; i++) {
      std::string line = "line " + std::to_string(i) + " of the page text\n";
      l.base += line;
      l.ours += i % 100 == 0 ? "ours " + line : line;
      l.theirs += i % 100 == 50 ? "theirs " + line : line;
    }
    return l;
  }();
  return in;
}

void BM_MergeLines10000(benchmark::State& state) {
  const LineInputs& in = lineInputs();
  for (auto _ : state) {
    LineMerge r = MergeLines(in.base, in.ours, in.theirs, "ours");
    if (!r.ok) state.SkipWithError("the line merge gave up");
  }
}
BENCHMARK(BM_MergeLines10000)->Unit(benchmark::kMillisecond);

// The same merge by git merge-file -p (a process of its own, reading the three files).
void BM_GitMergeFile10000(benchmark::State& state) {
  const LineInputs& in = lineInputs();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("filmmerge-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "base") << in.base;
  std::ofstream(dir / "ours") << in.ours;
  std::ofstream(dir / "theirs") << in.theirs;
  ProcessOptions o;
  o.argv = {
      "git", "merge-file", "-p", (dir / "ours").string(), (dir / "base").string(), (dir / "theirs").string()};
  std::string out;
  for (auto _ : state) {
    Result<RunResult> r = fw::Run(o, {}, std::chrono::seconds(60));
    if (!r) {
      state.SkipWithError("git merge-file did not run");
      break;
    }
    out = r->out;
  }
  if (out != MergeLines(in.base, in.ours, in.theirs, "ours").merged)
    state.SkipWithError("git merged otherwise");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GitMergeFile10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fw::filmmerge
BENCHMARK_MAIN();
