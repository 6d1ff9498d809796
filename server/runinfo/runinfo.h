// The studio's data folder, its launch key, the run information (run.json) through which other
// processes find the live studio, and the health proof by which they tell it from a stale file or a
// stranger. The studio writes these; the command line, generation and the MCP server read them.
//   runinfo::RunInfo run;
//   if (!runinfo::RunningIn(dirs.Data, &run)) return Fail("no studio is running");
//   post(run.Origin + "/api/get", "Authorization: Bearer " + run.Key);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/tools.h"

namespace fw::runinfo {

// Why there is no data folder: no home folder and no FRINDLEWICK_HOME.
inline constexpr std::string_view kNoDataFolder =
    "studio: no home folder to keep the data folder in; set FRINDLEWICK_HOME to choose one";

// The data folder: FRINDLEWICK_HOME when set (used unchanged), else ".frindlewick" in the user's
// home folder. Without a home folder there is no data folder: the error says so (kNoDataFolder),
// rather than keeping the key in the working folder. Readers that then simply find nothing take
// value_or(""). Reads the environment: DirsFromEnvironment's, where a program starts.
Result<std::filesystem::path> Home();

// The launch key: 48 lower-case hex characters, made once per data folder, kept with mode 0600.
Result<std::string> Key();
Result<std::string> KeyIn(const std::filesystem::path& data);

// SHA-256 hex of the data folder's path as Home gives it.
std::string HomeTag();
std::string HomeTagOf(const std::filesystem::path& data);

// HMAC-SHA-256 (hex) keyed with the launch key over a fixed label, the editor origin and the nonce.
std::string HealthProof(std::string_view key, std::string_view origin, std::string_view nonce);
// Compares in constant time: lengths first, then every byte.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

struct RunInfo {
  long long PID = 0;
  std::string Origin;      // the editor origin
  std::string FilmOrigin;  // the film origin
  std::string Key;         // the launch key
  std::string Chromium;    // an absolute Chromium path, or empty
  std::string FFmpegDir;   // the folder of ffmpeg on the search path, or empty
};

std::filesystem::path runFile(const std::filesystem::path& data);
// run.json's text: one compact JSON line with its members in fixed order.
std::string RunJSON(const RunInfo& info);
// The run information of the data folder, when run.json parses and names an origin.
bool advertised(const std::filesystem::path& data, RunInfo* info);
// Whether a live studio of the data folder `data` answers for run.json (health route, 500 ms, proof).
bool RunningIn(const std::filesystem::path& data, RunInfo* info);

// What the studio records of its tools: their Chromium when absolute; the folder of their ffmpeg.
void recordedDeps(const ToolPaths& tools, std::string* chromium, std::string* ffmpegDir);
// `own` with what the studio of the data folder `data` recorded in run.json where `own` lacks it:
// its Chromium when `own` names none (and it is a file), and its ffmpeg folder's ffmpeg and ffprobe
// when `own`'s ffmpeg cannot be found. `own` itself when there is no run.json.
ToolPaths AdoptDeps(const ToolPaths& own, const std::filesystem::path& data);

// 16 random bytes as base64url without padding.
Result<std::string> NewNonce();

}  // namespace fw::runinfo
