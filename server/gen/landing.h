// Where generated media land in a project and how: under assets/, over older files of the same
// name (which go to the trash first, never silently lost), with the transcripts of a replaced
// recording binned, missing lengths measured and the transcripts of spoken results written beside
// them.
//   auto path = gen::landing("image", "intro", "png");          // assets/image/intro.png
//   gen::RunResult r{.Files = {{.Path = *path, .Bytes = png}}};
//   if (auto st = gen::Land(root, "image", clean, r, gen::MachineLanding(lib.deps().Trash, tools)); !st) ...
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "base/tools.h"
#include "gen/errors.h"
#include "jsval/value.h"
#include "trash/trash.h"

namespace fw::gen {

// What landing needs of the machine.
struct LandingDeps {
  // Moves an absolute path to the trash. Errors: the trash's refusal or failure.
  std::function<Status(const std::filesystem::path&)> Trash;
  // The length in seconds of a project file (root, relative path); 0 when it cannot be told.
  std::function<double(const std::filesystem::path&, std::string_view)> Duration;
};
// The trash of `trash` and the tools' ffprobe.
LandingDeps MachineLanding(trash::Places trash, const ToolPaths& tools);

// Lands the result's files under `root`, then fills missing lengths (tts, asr, video) and writes the
// transcripts (tts, asr). A file whose bytes show another media type than its path's ending lands
// under the ending its bytes show, and one whose folder leads outside the project (a link to an
// outside folder) lands under the free folder insideLanding gives; its File, rows and the runner's
// summary are renamed to match. An older file at the path goes to the trash; where the trash refuses
// it, it stays and the new file lands as "name 2.ext" … beside it, the receipt's note saying so. A
// path that is not landable, or a .vtt, is skipped. The result's temporary files are gone afterwards,
// but for one whose landing failed, which is kept and named in the error. Errors: insideLanding's,
// the first of the file system or of a transcript write; files landed before it stay.
Status Land(const std::filesystem::path& root, std::string_view verb, const jsval::Value& args,
            RunResult& result, const LandingDeps& deps);

}  // namespace fw::gen
