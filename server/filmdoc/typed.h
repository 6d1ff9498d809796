// The typed film, read from film.html text, and three facts about one clip value that the whole
// engine asks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "jsval/value.h"

namespace fw::filmdoc {

// The stage or a page clip's layout size, in px.
struct Size {
  std::int64_t W = 0;
  std::int64_t H = 0;
};

// A clip's place on the stage.
struct FilmBox {
  double X = 0;
  double Y = 0;
  std::optional<double> W;
  std::optional<double> H;
  std::optional<double> R;
};

// Its JSON form: x and y always, w, h and r when present.
jsval::Value ToValue(const FilmBox& box);

// An override's scale: one multiplier, or x and y.
using Scale = std::variant<double, std::array<double, 2>>;
using StyleValue = std::variant<std::string, double>;

struct FilmOverride {
  std::string At;  // empty for the clip's own entry
  std::optional<double> N;
  std::optional<std::array<double, 2>> T;
  std::optional<Scale> S;
  std::optional<double> R;
  std::map<std::string, StyleValue> Style;
  bool Lock = false;
  std::string Text;
  std::optional<std::array<double, 2>> Fade;
};

struct FilmClip {
  std::string Src;
  std::string ID;
  std::optional<double> At;
  std::vector<double> Time;
  std::optional<FilmBox> Box;
  std::optional<filmdoc::Size> Size;
  std::optional<double> Volume;
  std::optional<double> Speed;
  std::string Class;
  std::string Style;
  bool Sound = false;
  std::vector<FilmOverride> Overrides;
  std::map<std::string, std::string> Attrs;
};

struct FilmTrack {
  std::vector<FilmClip> Clips;
  bool Locked = false;
  bool Hidden = false;
  bool Muted = false;
  std::map<std::string, std::string> Attrs;
};

struct FilmDoc {
  Size Stage;
  std::vector<FilmTrack> Tracks;  // first on top
};

// One problem of a reading, as text.
using Problem = std::string;

struct FilmFile {
  FilmDoc Doc;
  std::vector<Problem> Problems;
  std::optional<fw::Error> Err;  // set only when the checked value does not fit the records
};

// Reads film.html text (callers read the file themselves). A film with problems gives a zero doc
// and its problems; a checked value that does not fit the records gives one more problem and Err.
FilmFile ReadFilmFile(std::string_view text);

// "page", "video", "still", "sound", or "": the kind of the clip's file, a video's sound alone
// counting as a sound.
std::string KindOf(const jsval::Value& clip);
// The same, without a copy (the text is a constant).
std::string_view KindOfView(const jsval::Value& clip);
// The rate the clip plays its file at: its speed from 0.1 to 100, else 1 (pages and stills: 1).
double ClipSpeed(const jsval::Value& clip);

struct Fade {
  bool Has = false;
  double In = 0;
  double Out = 0;
};
// The clip's own fade: the fade of its first override entry without "at".
Fade ClipFade(const jsval::Value& clip);

}  // namespace fw::filmdoc
