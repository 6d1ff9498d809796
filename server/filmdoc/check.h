// The one judge of what a film value may say: ReadFilm checks a film value, fills missing clip ids,
// keeps its times to the millisecond and lists every problem, naming places in the value's own terms
// ("tracks[0].clips[2] \"a.mp4\": ..."), which the text reader turns into lines.
#pragma once

#include <string>
#include <vector>

#include "jsval/value.h"

namespace fw::filmdoc {

// The stage of a film without one.
inline constexpr int kDefaultStageW = 1920;
inline constexpr int kDefaultStageH = 1080;

inline constexpr double kSpeedMin = 0.1;
inline constexpr double kSpeedMax = 100;
inline constexpr int kPageSizeMax = 8192;

struct FilmRead {
  jsval::Value doc;                   // the normalised film; undefined when there is any problem
  std::vector<std::string> problems;  // in the order found; empty when the film is good
  bool whole = false;                 // the one problem is with the film as a whole
};

// Checks a film value. It changes the value in place: missing clip ids are filled, and `at`, `time`
// and override fades are rounded to the millisecond. Callers that must keep theirs pass a clone.
FilmRead ReadFilm(const jsval::Value& film);

}  // namespace fw::filmdoc
