// The film's tracks and clips joined with what the film runtime loaded for each, as the planner's
// inputs: the visual clips as NlePicture, the sounds as NleSound (a video whose source has sound
// gives both, the sound naming the picture), and the film's length. Each source is probed once.
//
//   nle::FilmClipsDeps deps{.InProject = nle::ProjectInside()};
//   auto clips = nle::ReadFilmClips(ctx, tools, root, film, loaded, 1920, 1080, /*fcpxml=*/true, deps);
//   auto t = nle::PlanNleTimeline(1920, 1080, clips->Duration, clips->Pictures, clips->Sounds, o);
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "jsval/value.h"
#include "nle/clipfilm.h"
#include "nle/prepare.h"
#include "nle/timeline.h"

namespace fw::nle {

struct FilmClipsDeps {
  // The facts of an existing source file, on the caller's task; ProbeSourceContext with the tools
  // ReadFilmClips is given by default.
  std::function<SourceFacts(const Context& ctx, const std::string& path)> Probe;
  // clipPath's test of a project-relative src; ProjectInside() by default.
  InProjectFunc InProject;
};

struct FilmClips {
  std::vector<NlePicture> Pictures;  // film order: tracks, then clips
  std::vector<NleSound> Sounds;
  double Duration = 0;  // the latest end of a clip on a track that is not hidden
};

// The planner's inputs of the film value. Clips the runtime did not load and clips of no known
// kind are left out. For FCPXML every sound gets the badge of the film row showing it. Errors: a
// src outside the project (clipPath's 400), a box whose members are not numbers.
Result<FilmClips> ReadFilmClips(const Context& ctx, const ToolPaths& tools, const std::filesystem::path& root,
                                const jsval::Value& film, const std::map<std::string, LoadedClip>& loaded,
                                std::int64_t stageW, std::int64_t stageH, bool fcpxml,
                                const FilmClipsDeps& deps);

}  // namespace fw::nle
