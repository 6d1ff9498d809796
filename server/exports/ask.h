// The export request vocabulary: `Checked` tests a parsed request key by key in one fixed order and
// gives the first failing test's message, or the request record `Ask`; `FolderOf` turns a request's
// `folder` into the output folder. Refusals are ErrExport with status 400.
//
//   auto ask = exports::Checked(body);          // "fps: 1 to 50" for a gif at 60 fps
//   auto out = exports::FolderOf(body.Get("folder"), home, root);
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"
#include "runinfo/dirs.h"

namespace fw::exports {

using Pair = std::pair<double, double>;

// A checked request. Absent keys stay absent: each kind applies its own defaults.
struct Ask {
  jsval::Value Raw;  // the request as received, keys outside the vocabulary included
  std::string Kind, Codec, Frame, Fill, Preset, Clip, Sidecar, Quality, Format, As, Alpha, Media;
  std::string Audio;  // kind nle only
  std::string Name, Label;
  std::optional<double> ShortEdge, Scale, FPS, Width, Loudness;
  std::optional<bool> AudioOn, Mix, Stems, Subtitles, Burn, Hardware;
  std::optional<Pair> Range;
  std::vector<Pair> Ranges;
  std::vector<double> At;
  bool AtOne = false;
  std::vector<std::string> Parts;
};

// The request record of `body`, or ErrExport 400 with the message of the first test it fails.
Result<Ask> Checked(const jsval::Value& body);

// The output folder a request's `folder` names, cleaned, given the person's home folder (empty when
// unknown); `root`, the default folder (ExportsRoot's), for none. ErrExport 400: "folder: a path"
// for a value that is not a text, "folder: a full path, like ~/Movies/Exports" for a relative one,
// "folder: that is a file, not a folder" for an existing file, "folder: that path holds a NUL
// character" and the other texts of Unholdable for a path the system cannot hold. Changes nothing on
// disk.
Result<std::string> FolderOf(const jsval::Value& folder, const std::string& home, const std::string& root);

// The default output folder (runinfo's, which the project library refuses as a project too).
using runinfo::ExportsRoot;

// Whether `v` is a finite number.
bool IsNum(const jsval::Value& v);

}  // namespace fw::exports
