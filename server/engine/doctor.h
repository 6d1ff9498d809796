// doctor: whether the engine can do its work on this machine (ffmpeg and ffprobe on the search path,
// a Chromium that starts and draws with a graphics card, a writable engine folder), one row per
// check, and what to do about each that failed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fw::engine {

struct DoctorCheck {
  std::string Label;
  std::string Text;
  std::string Problem;  // empty when the check passed; otherwise what to do
};

// The probes, held here so that tests can put their own in place.
struct BrowserFacts {
  std::string product;   // such as "HeadlessChrome/120.0.0.0"
  std::string renderer;  // the WebGL renderer, empty without WebGL
};
// A tool's "-version" output: the program is looked up on the search path and run.
extern std::function<Result<std::string>(std::string_view name)> doctorToolVersion;
// Launches the browser, asks it what it is and closes it again.
extern std::function<Result<BrowserFacts>()> doctorBrowser;
// Makes the engine's folder and proves it writable: the folder, and the reason when it is not.
struct DataFacts {
  std::string folder;
  std::string reason;  // empty when writable
  bool ok = false;
};
extern std::function<DataFacts()> doctorData;

// The engine's own folder: frindlewick in the user's cache folder (XDG_CACHE_HOME, else ~/.cache).
Result<std::string> EngineCacheDir();

// "ffmpeg", "ffprobe", "Browser", "Data".
std::vector<DoctorCheck> DoctorChecks();
// The report: the product row, the system row and the checks; whether every check passed.
std::pair<std::string, bool> Doctor();
// Rows padded to the widest label (in characters), then what to fix, then the extra lines.
std::string FormatDoctor(const std::vector<DoctorCheck>& rows, const std::vector<std::string>& extra);

}  // namespace fw::engine
