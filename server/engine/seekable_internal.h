// The inner steps behind engine's `seekable.h`, shared by the package's sources and its tests;
// other packages use the public header.
#pragma once

#include "base/error.h"
#include "engine/seekable.h"

namespace fw::engine {

// Inner steps, exposed for their tests.
// The project cache folder of copies under a project root.
std::filesystem::path seekCacheDir(const std::filesystem::path& root);
// The copy's path without its extension, or nothing when the file cannot be looked at.
std::optional<std::filesystem::path> copyBase(const std::filesystem::path& cacheDir,
                                              const std::filesystem::path& source);
// The keyframe interval of a copy at that rate: a keyframe every quarter second.
int keyInterval(double fps);
// The encoder arguments of a copy.
std::vector<std::string> copyEncoderArgs(const CopyNeedT& need);
// The file a clip's src names from the page (its address path below the root), or an error.
Result<std::filesystem::path> videoFileOf(const std::filesystem::path& root, std::string_view pageDecoded,
                                          std::string_view src, const OutsideCheck& outside);
// The need of a playable file for a copy that seeks right: "slow" (only with `slow`) or "reordered",
// judged on its first 20 s; nothing when it seeks well or is not judged (see SlowSeeking).
std::optional<CopyNeedT> seekNeed(const ToolPaths& tools, const std::filesystem::path& file, bool slow);
// Whether a copy is needed. `playable` empty: nothing counts as unplayable.
std::optional<CopyNeedT> copyNeed(const ToolPaths& tools, const std::filesystem::path& file,
                                  const std::function<bool(const std::filesystem::path&)>& playable,
                                  bool slow, bool h264);
// The size of an unplayable copy: sides above 4096 scaled to fit.
void fitCopy(CopyNeedT& need);

}  // namespace fw::engine
