// doctor: whether the engine can do its work on this machine (ffmpeg and ffprobe on the search
// path, a Chromium that starts and draws with a graphics card, a writable engine folder), one row
// per check, and what to do about each that failed.
//
// On machines without a graphics card (as this build's) it reports Chromium's software drawing as a
// problem.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/tools.h"

namespace fw::engine {

struct DoctorCheck {
  std::string Label;
  std::string Text;
  std::string Problem;  // empty when the check passed; otherwise what to do
};

// What the browser probe found.
struct BrowserFacts {
  std::string product;   // such as "HeadlessChrome/120.0.0.0"
  std::string renderer;  // the WebGL renderer, empty without WebGL
};
// What the data probe found.
struct DataFacts {
  std::string folder;
  std::string reason;  // empty when writable
  bool ok = false;
};

// The probes the checks run, on the calling thread; tests put their own in place.
struct DoctorProbes {
  // The "-version" output of the tool "ffmpeg" or "ffprobe": its program is looked up and run.
  std::function<Result<std::string>(std::string_view name)> ToolVersion;
  // Launches the browser, asks it what it is and closes it again.
  std::function<Result<BrowserFacts>()> Browser;
  // Makes the engine's folder and proves it writable: the folder, and the reason when it is not.
  std::function<DataFacts()> Data;
};
// The probes of this machine with its tools; the engine's folder is EngineCacheDir's of the two
// folders given.
DoctorProbes MachineProbes(const ToolPaths& tools, std::string xdgCacheHome, std::string home);

// The engine's own folder: frindlewick in the user's cache folder (`xdgCacheHome`, XDG_CACHE_HOME,
// when absolute, else .cache in `home`, HOME). Errors: neither is given.
Result<std::string> EngineCacheDir(std::string_view xdgCacheHome, std::string_view home);

// The system and processor in the engine's own terms: "linux/amd64", "linux/arm64".
std::string SystemText();

// "ffmpeg", "ffprobe", "Browser", "Data".
std::vector<DoctorCheck> DoctorChecks(const DoctorProbes& probes);
// The report: the product row, the system row and the checks; whether every check passed.
std::pair<std::string, bool> Doctor(const DoctorProbes& probes);
// Rows padded to the widest label (in characters), then what to fix, then the extra lines.
std::string FormatDoctor(const std::vector<DoctorCheck>& rows, const std::vector<std::string>& extra);

}  // namespace fw::engine
