// The editing-software export job, the queue's kind "nle": the project's film as a folder an
// editing program opens (an FCPXML 1.10 or xmeml document, an SRT of the subtitles and a media
// folder) or as a Jianying or CapCut draft in that editor's drafts folder. Everything is written
// into a hidden partial folder beside the final one and renamed into place when whole, so a folder
// under the final name is always complete; the scratch folder and any partial are removed however
// the job ends.
//
//   exports::QueueDeps qd;
//   qd.Kinds["nle"] = nle::NleKind();  // the queue runs nle jobs through ExportNle
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "exports/queue.h"
#include "nle/filmclips.h"
#include "nle/mediafiles.h"
#include "nle/pages.h"
#include "nle/prepare.h"

namespace fw::nle {

// The tools the job goes through; every absent one takes its default.
struct ExportDeps {
  FilmClipsDeps Clips;  // probing of sources, the project's inside test
  PageDeps Pages;       // the page-clip renders
  MediaDeps Media;      // the rasterizing browser, the probe of transcoded videos
  MixFunc Mix;          // the stems' mixer
  // What the film runtime loaded for each clip of the film in `folder` (readLoadedClips).
  std::function<Result<std::vector<LoadedClip>>(
      const Context& ctx, const std::filesystem::path& root, const std::filesystem::path& folder,
      const std::function<bool(const std::filesystem::path&)>& outside)>
      Loaded;
};

// The common editing rate nearest to the asked one: from 30, walking 23.976, 24, 25, 29.97, 30, 50,
// 59.94, 60, a rate is taken only when strictly nearer (24.5 gives 24, 40 gives 30); 30 for none.
double NleNearestFps(std::optional<double> asked);

// Makes the nle job's folder from the project at job.Folder into the sink's folder (or the drafts
// folder the sink's Drafts names for a draft, when a folder can be made there; else the refused
// path goes to DraftsRefused and the draft into the sink's folder), reporting phases and progress
// through the sink and setting its Outputs last (the main file first). Errors: ErrCancelled
// "cancelled" once `ctx` ended; 400 "the film is empty" when no clip has a picture or a sound; the
// film's, a source's, the subtitles' (FCPXML only), a tool's, a writer's or the file system's error
// as it is. Nothing is left of a job that fails but the folders that existed before it.
Status ExportNle(const Context& ctx, const exports::Job& job, const exports::Sink& sink,
                 const ExportDeps& deps = {});

// ExportNle with the defaults, as the queue runs a kind.
exports::RunFunc NleKind(ExportDeps deps = {});

}  // namespace fw::nle
