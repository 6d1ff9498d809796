// Subtitles burned into an export's pictures: a wrapper page in a scratch folder of the project's
// export cache shows the film in a frame and, after each frame is drawn, lays over it the subtitle
// layer that the film runtime's own subtitle module (film-subtitle.mjs, written beside it) builds, so
// an export draws exactly what the editor shows. The page offers the film page contract
// (window.film, the cuts and the sounds), so the render handles it like any film.
//
//   auto burn = exports::BurnFilm(root, 1920, 1080, "native", "contain", false, cues, style);
//   if (burn) { render burn->Dir with root as the served folder; burn->Remove(); }
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "captions/film.h"
#include "captions/style.h"
#include "captions/subtitles.h"
#include "exports/ask.h"
#include "exports/encoding.h"

namespace fw::exports {

// A written wrapper page: its folder, the framed box it fills, and the removal of the folder, which
// the caller calls when the export ends.
struct Burn {
  std::filesystem::path Dir;
  exports::Box Box;
  std::function<void()> Remove;
};

// Where a burn-in takes the film's cues (all of them, as the film holds them) and style from.
using CaptionsSource = std::function<Result<captions::ExportSubtitles>()>;
// The film's stage in whole pixels.
using StageSource = std::function<Result<std::pair<int, int>>()>;

// The wrapper of an export that asks for burnSubtitles while some cue shows (positive length, text
// not blank) as the style shows it; none else, and then nothing is written. The wrapper frames the
// stage by the ask's frame ("native") and fill ("contain"). Errors: the source's, the stage's and
// BurnFilm's, as they are.
Result<std::optional<Burn>> BurnedWith(const std::filesystem::path& root, const Ask& ask, bool transparent,
                                       const CaptionsSource& captions, const StageSource& stage);

// Removes the wrapper's folder when the export ends.
struct BurnGuard {
  std::optional<Burn> burn;
  BurnGuard() = default;
  BurnGuard(const BurnGuard&) = delete;
  BurnGuard& operator=(const BurnGuard&) = delete;
  ~BurnGuard() {
    if (burn && burn->Remove) burn->Remove();
  }
};

// Writes the wrapper folder .film/cache/export/burn-<pid>-<8 hex> of the project (made with its
// parents) holding film-subtitle.mjs and index.html (mode 0644), for a stage of w x h framed by
// frame and fill. Errors: the folder or a file that cannot be written (the folder is then removed),
// or the page's own (BurnHTML).
Result<Burn> BurnFilm(const std::filesystem::path& root, double w, double h, const std::string& frame,
                      const std::string& fill, bool transparent, const std::vector<captions::Cue>& cues,
                      const captions::Style& style);

// The wrapper page's text: the film page (/film.html, or /index.html when filmPage is false) scaled
// by box.Scale and centred in a box.W x box.H page with the subtitle layer over it; the style is
// embedded switched on. Errors: none today; the result leaves room for the JSON writer's.
Result<std::string> BurnHTML(double w, double h, bool filmPage, const std::vector<captions::Cue>& cues,
                             bool transparent, const exports::Box& box, const captions::Style& style);

}  // namespace fw::exports
