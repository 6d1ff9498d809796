/*
 * Turns the film's JSON tracks into flat lists of pictures and sounds for the timeline export.
 * ReadFilmClips walks tracks and clips in film order, takes timing from the loaded clips and the
 * rest from the JSON, and gets source facts through a cache shared by the whole walk. A video can
 * land in both lists, tied together by its id. A bad path or box ends the read with an error. For
 * FCPXML, a pass beforehand works out which film row shows each clip.
 */
#include "nle/filmclips.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "exports/kinds.h"
#include "filmdoc/tagtext.h"
#include "filmdoc/typed.h"
#include "jsval/convert.h"
#include "nle/arith.h"
#include "nle/internal.h"
#include "nle/probe.h"
#include "nle/rows.h"

namespace fw::nle {
namespace fs = std::filesystem;
namespace {

// Probes each path at most once per export, a missing one not at all; hands out copies.
class FactsCache {
 public:
  FactsCache(const Context& ctx, const ToolPaths& tools, const FilmClipsDeps& deps)
      : ctx_(ctx), tools_(tools), deps_(deps) {}
  SourceFacts of(const std::string& path) {
    auto it = facts_.find(path);
    if (it != facts_.end()) return it->second;
    // The error_code overload does not throw; a path that cannot be examined counts as missing.
    // The empty facts are cached as well, so it is not looked up again.
    std::error_code ec;
    SourceFacts f;
    if (fs::exists(path, ec))
      f = deps_.Probe ? deps_.Probe(ctx_, path) : ProbeSourceContext(ctx_, tools_, path);
    return facts_.emplace(path, f).first->second;
  }

 private:
  // These are references, so the context, tools and deps must outlive the cache. ReadFilmClips
  // ensures this by keeping it local.
  const Context& ctx_;
  const ToolPaths& tools_;
  const FilmClipsDeps& deps_;
  std::map<std::string, SourceFacts> facts_;
};

std::string textOf(const jsval::Value& v) { return v.Kind() == jsval::kString ? v.Str() : std::string(); }

// Anything but an array counts as empty, so loops simply skip it. The result owns its elements, so
// a caller can loop over it even when the argument was a temporary.
std::vector<jsval::Value> itemsOf(const jsval::Value& v) {
  if (v.Kind() != jsval::kArray) return {};
  return std::vector<jsval::Value>(v.Items().begin(), v.Items().end());
}

// The box as the JSON reader reads a FilmBox: absent and null members stay unset, any other type
// is refused.
Result<std::optional<filmdoc::FilmBox>> boxOf(const jsval::Value& clip) {
  jsval::Value box = clip.Get("box");
  // A box that is missing or not an object counts as unset, not as an error.
  if (box.Kind() != jsval::kObject) return std::optional<filmdoc::FilmBox>();
  filmdoc::FilmBox b;
  for (const auto& m : box.Members()) {
    // Width, height and r are optional, so an unset one stays distinct from 0; x and y keep their
    // defaults instead.
    std::optional<double>* opt = m.key == "w" ? &b.W : m.key == "h" ? &b.H : m.key == "r" ? &b.R : nullptr;
    double* plain = m.key == "x" ? &b.X : m.key == "y" ? &b.Y : nullptr;
    // Unknown members are skipped before the type check, so {"h": 0.5, "note": "a"} is accepted
    // and sets just the height.
    if (!opt && !plain) continue;
    if (m.val.Kind() == jsval::kNull) continue;
    if (m.val.Kind() != jsval::kNumber)
      return Fail(Error("box of clip " + textOf(clip.Get("id")) + ": its " + m.key + " is not a number"));
    if (opt) *opt = m.val.Num();
    if (plain) *plain = m.val.Num();
  }
  return std::optional<filmdoc::FilmBox>(b);
}

// Film clip id to the badge of the film row that shows it.
std::map<std::string, std::string> sourceRows(const jsval::Value& film,
                                              const std::map<std::string, LoadedClip>& loaded) {
  // Parallel lists with one entry per film row; a track whose clips need several rows adds its
  // kind once for each.
  std::vector<std::string> kinds;
  std::vector<std::vector<LayerBlock>> rows;
  for (const jsval::Value& track : itemsOf(film.Get("tracks"))) {
    std::vector<TrackClip> clips;
    std::vector<LayerBlock> blocks;
    for (const jsval::Value& clip : itemsOf(track.Get("clips"))) {
      jsval::Value sound = clip.Get("sound");
      // Clips that were not loaded still count towards the track's kind, though they get no block
      // below.
      clips.push_back({textOf(clip.Get("src")), sound.Kind() == jsval::kBoolean && sound.Bool()});
      std::string id = textOf(clip.Get("id"));
      if (auto it = loaded.find(id); it != loaded.end())
        blocks.push_back({id, static_cast<std::int64_t>(jsval::Round(it->second.At * 1000)),
                          static_cast<std::int64_t>(jsval::Round(it->second.End * 1000))});
    }
    std::string kind = TrackKind(clips);
    auto split = LayerBlocks(blocks);
    // A track without blocks still takes a row, so it keeps its place when the badges are given
    // out.
    if (split.empty()) split.emplace_back();
    for (auto& r : split) {
      kinds.push_back(kind);
      rows.push_back(std::move(r));
    }
  }
  std::vector<std::string> badges = RowBadges(kinds);
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < rows.size() && i < badges.size(); ++i)
    for (const LayerBlock& b : rows[i]) out[b.ID] = badges[i];
  return out;
}

// Facts scaled to the size an SVG shows at on the stage: it is drawn, not decoded, at that size.
void scaleSVG(SourceFacts& f, const std::string& kind, const std::string& src, std::int64_t stageW,
              std::int64_t stageH, const std::optional<filmdoc::FilmBox>& box) {
  static const RE2 svg("(?i)\\.svg$");
  // Leaving early on unknown or zero sizes also protects the division by the width below.
  if (!f.W || !f.H || *f.W == 0 || *f.H == 0 || !RE2::PartialMatch(src, svg)) return;
  Rect r = PictureRect(kind, stageW, stageH, box, *f.W, *f.H);
  // One factor, taken from the width, serves both sides and keeps the proportions: a 100 by 50
  // drawing shown 960 wide becomes 960 by 480. It must be computed before W is overwritten.
  // Neither side drops below 1.
  double s = r.W / *f.W;
  f.W = std::max(1.0, jsval::Round(*f.W * s));
  f.H = std::max(1.0, jsval::Round(*f.H * s));
}

struct TrackState {
  std::int64_t index = 0;
  bool hidden = false, muted = false;
};

}  // namespace

// Fades longer than the clip shrink in proportion until they just fill it: 2 in and 3 out over a
// length of 4 give a factor of 0.8, so 1.6 and 2.4. The negated comparison also turns away a
// length that is not a number.
std::optional<std::array<double, 2>> fittedFade(const filmdoc::Fade& fade, double length) {
  if (!fade.Has || !(length > 0)) return std::nullopt;
  double k = fade.In + fade.Out > length ? length / (fade.In + fade.Out) : 1;
  return std::array<double, 2>{fade.In * k, fade.Out * k};
}

Result<FilmClips> ReadFilmClips(const Context& ctx, const ToolPaths& tools, const fs::path& root,
                                const jsval::Value& film, const std::map<std::string, LoadedClip>& loaded,
                                std::int64_t stageW, std::int64_t stageH, bool fcpxml,
                                const FilmClipsDeps& deps) {
  std::map<std::string, std::string> rows;
  // Only FCPXML needs the badges; otherwise the map stays empty and each sound's SourceRow is "".
  if (fcpxml) rows = sourceRows(film, loaded);
  InProjectFunc inProject = deps.InProject ? deps.InProject : ProjectInside();
  FactsCache facts(ctx, tools, deps);
  FilmClips out;
  TrackState t;
  for (const jsval::Value& track : itemsOf(film.Get("tracks"))) {
    t.hidden = jsval::truthy(track.Get("hidden"));
    t.muted = jsval::truthy(track.Get("muted"));
    for (const jsval::Value& clip : itemsOf(track.Get("clips"))) {
      std::string id = textOf(clip.Get("id"));
      auto lc = loaded.find(id);
      std::string kind = filmdoc::KindOf(clip);
      // Clips that were not loaded or have no kind are dropped before their path is looked at, so
      // they cannot make the read fail.
      if (lc == loaded.end() || kind.empty()) continue;
      const LoadedClip& l = lc->second;
      std::string src = textOf(clip.Get("src"));
      auto path = clipPath(root, src, inProject);
      if (!path) return Fail(path.error());
      jsval::Value vol = clip.Get("volume");
      double volume = vol.Kind() == jsval::kNumber ? vol.Num() : 1;
      // Affects only the sound's Enabled flag. A muted, hidden or zero-volume sound is still
      // listed, but disabled.
      bool audible = !t.muted && !t.hidden && volume > 0;
      auto fade = fittedFade(filmdoc::ClipFade(clip), l.End - l.At);
      // Hidden tracks do not lengthen the film, although their clips are still returned. Muted
      // tracks do.
      if (!t.hidden) out.Duration = std::max(out.Duration, l.End);
      if (kind != "sound") {
        auto box = boxOf(clip);
        if (!box) return Fail(box.error());
        NlePicture p{.ID = id,
                     .Kind = kind,
                     .Src = src,
                     .Path = path->string(),
                     .At = l.At,
                     .End = l.End,
                     .From = l.From,
                     .Speed = l.Speed,
                     .Box = *box,
                     .Track = t.index,
                     .Hidden = t.hidden};
        p.Styled = jsval::truthy(clip.Get("class")) || jsval::truthy(clip.Get("style"));
        p.Faded = fade.has_value();
        // A page is not probed and keeps default facts.
        if (kind != "page") {
          SourceFacts f = facts.of(p.Path);
          // A loaded size replaces the probed one only if both sides are known and not zero. It
          // must come before scaleSVG, which scales whatever size is set here. The facts are a
          // copy, so the cache keeps the probed values.
          if (l.W && l.H && *l.W != 0 && *l.H != 0) f.W = l.W, f.H = l.H;
          scaleSVG(f, kind, src, stageW, stageH, *box);
          p.Facts = f;
        }
        out.Pictures.push_back(std::move(p));
      }
      if (kind == "sound" || kind == "video") {
        SourceFacts f = facts.of(path->string());
        // Unknown audio counts as none, so a video without a known sound yields just its picture.
        if (f.HasAudio.value_or(false)) {
          auto row = rows.find(id);
          out.Sounds.push_back(NleSound{.ID = id,
                                        .Src = src,
                                        .Path = path->string(),
                                        .At = l.At,
                                        .From = l.From,
                                        .To = l.To,
                                        .Speed = l.Speed,
                                        .Volume = volume,
                                        .Enabled = audible,
                                        .Role = exports::SoundStem(src),
                                        .Track = t.index,
                                        .SourceRow = row == rows.end() ? "" : row->second,
                                        .Picture = kind == "video" ? id : "",
                                        .Facts = f,
                                        .Fade = fade});
        }
      }
    }
    // Counts each track, including those whose clips were all skipped, so Track is the position in
    // the film's own list.
    ++t.index;
  }
  return out;
}

}  // namespace fw::nle
