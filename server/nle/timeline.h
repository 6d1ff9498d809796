// The editing-software timeline of one export: tracks of clips counted in whole frames of one
// exact rate, and the media files the clips show, each with the job that makes it. The planner
// (nle/plan.h) builds it from the film's pictures and sounds; the export job makes the files and
// hands it to a writer. It lives in memory for one export; its JSON form is for reading it.
//
//   nle::NleTimeline t = *nle::PlanNleTimeline(1920, 1080, 10.0, pictures, sounds, options);
//   for (const nle::NleTrack& track : t.Video) for (const nle::NleClip& c : track.Clips) ...
//   std::string text = jsval::Stringify(nle::ToValue(t));
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filmdoc/typed.h"
#include "jsval/value.h"

namespace fw::nle {

// A frame rate as editing programs state it: a whole timebase, possibly NTSC (× 1000/1001).
struct NleRate {
  std::int64_t Timebase = 1;
  bool Ntsc = false;
  double Fps = 1;  // Timebase × 1000 / 1001 when Ntsc, else Timebase
  bool operator==(const NleRate&) const = default;
};

// A source's start timecode ("01:00:00:00", ";" before the frames when drop-frame) at its own rate.
struct NleTimecode {
  std::string Value;
  NleRate Rate;
};

// What a probe of a source file gave; every field may be absent.
struct SourceFacts {
  std::optional<double> W, H, Duration, Fps;
  std::optional<bool> HasVideo, HasAudio;
  std::optional<std::int64_t> Channels, SampleRate;
  bool Alpha = false;
  std::optional<NleTimecode> Timecode;
};

// The part of a source a re-timed or faded sound takes: source seconds From..To played at Speed
// for Seconds of the timeline.
struct NleSegment {
  double From = 0, To = 0, Speed = 1, Seconds = 0;
};

// How one file is made; only the fields its Kind names are set.
struct NleMediaJob {
  std::string Kind;                   // "copy", "link", "transcode", "raster", "render" or "stem"
  std::string Clip;                   // render: the film clip
  std::int64_t Frames = 0;            // render: how many frames
  std::string From;                   // copy, link, transcode, raster: the source's absolute path
  std::string Src;                    // raster: the clip's src as the film writes it
  double W = 0, H = 0;                // raster: the size to draw at
  std::string To;                     // transcode: "prores4444", "prores422hq", "png" or "wav"
  std::optional<NleSegment> Segment;  // transcode of a re-timed or faded sound
  std::string Role;                   // stem: the role key
};

struct NleFileVideo {
  double W = 0, H = 0;
  bool Alpha = false, Still = false;
  std::optional<double> Fps;
};
struct NleFileAudio {
  std::int64_t Channels = 2, SampleRate = 48000;
};

// One media file of the export: "file-N", its unique name in the media folder (a linked source
// keeps its own name and path), how it is made and its length in timeline frames (at least 1).
struct NleFile {
  std::string ID, Name, Path;
  NleMediaJob Job;
  std::int64_t DurationFrames = 1;
  std::optional<NleFileVideo> Video;
  std::optional<NleFileAudio> Audio;
  std::optional<NleTimecode> Timecode;
};

// Scale in percent of the picture's own pixel size; the centre's offset from the stage centre in
// fractions of the stage width (right) and height (down).
struct NleCenter {
  double H = 0, V = 0;
};
struct NleMotion {
  double Scale = 100;
  NleCenter Center;
};
// A volume keyframe: a frame from the clip's start and the linear gain there.
struct NleLevel {
  std::int64_t When = 0;
  double Value = 0;
  bool operator==(const NleLevel&) const = default;
};

// One use of a file on a track: frames Start..End of the timeline show frames In..Out of the file.
struct NleClip {
  std::string ID, Name, FileID;
  std::int64_t Start = 0, End = 0, In = 0, Out = 0;
  bool Enabled = true;
  std::optional<NleMotion> Motion;
  std::optional<double> Gain;
  std::vector<NleLevel> Levels;
  std::string LinkGroup;  // clips that belong together: a video's picture and its own sound
  std::string SourceRow;  // the badge of the film row of the sound (source grouping only)
};

// One lane of clips that never overlap, in Start order.
struct NleTrack {
  std::string Name;
  bool Enabled = true;
  std::vector<NleClip> Clips;
  std::optional<std::int64_t> SourceTrack;  // source grouping: the film track of the sounds
  std::string Role;                         // stem tracks: "footage", "voice", "sfx" or "music"
};

struct NleTimeline {
  std::string Name = "Frindlewick";
  NleRate Rate;
  std::int64_t Width = 0, Height = 0;
  std::int64_t DurationFrames = 1;
  std::vector<NleTrack> Video, Audio;
  std::vector<NleFile> Files;
};

// One visual clip of the film, in film seconds and stage pixels.
struct NlePicture {
  std::string ID, Kind, Src, Path;  // Kind: "page", "video" or "still"
  double At = 0, End = 0, From = 0, Speed = 1;
  std::optional<filmdoc::FilmBox> Box;
  std::int64_t Track = 0;
  bool Hidden = false, Styled = false, Faded = false;
  std::optional<SourceFacts> Facts;  // absent for pages
};

// One sound of the film: a sound clip, or the sound of a video clip whose source has sound.
struct NleSound {
  std::string ID, Src, Path;
  double At = 0, From = 0, To = 0, Speed = 1, Volume = 1;
  bool Enabled = true;
  std::string Role;  // "footage", "voice", "sfx" or "music"
  std::optional<std::int64_t> Track;
  std::string SourceRow;
  std::string Picture;  // the sound of a video clip: that clip's id
  std::optional<SourceFacts> Facts;
  std::optional<std::array<double, 2>> Fade;  // fade-in and fade-out seconds
};

// The timeline as JSON, the members named as the writers' documentation names them and the empty
// optional ones left out.
jsval::Value ToValue(const NleTimeline& t);

}  // namespace fw::nle
