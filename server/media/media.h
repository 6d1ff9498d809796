// Derived media of a base folder's files (a project, or the Saved library): probe facts, posters,
// frames, waveform peaks, loudness, sound copies and playable copies, each made with ffmpeg or ffprobe once
// per state of a source file and kept under the folder's ".film/cache". Failures are media errors (tool.h)
// that carry the status the routes answer with; other failures are plain errors (answered 500).
//
//   media::Media m;                                         // one per engine: its slots are shared
//   auto facts = m.Probe(root, "assets/a.mp4");             // {"duration":2,"width":320,...}
//   auto jpg = m.Frame(root, "assets/a.mp4", 1234.6, 0);    // 160 wide, cached as <key>-1235-160.jpg
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/cache.h"
#include "media/previews.h"
#include "media/tool.h"

namespace fw::media {

// The facts of a media file as a record; absent numbers are 0 and absent texts empty.
struct Facts {
  double Duration = 0, Width = 0, Height = 0, FPS = 0;
  std::string Codec, Pixfmt, Profile;
  double Level = 0;
  bool Audio = false;
};

struct MediaDeps {
  ToolDeps Tools;
  // The links out of a base folder that may be read (AllowedLinks in the studio); null: none.
  LinkRule Links;
  // Renders one preview stretch; runs on the preview drain task.
  PreviewRender Render = renderPreview;
};

// All media derivation of the engine. Thread-safe: any number of request tasks call in at once;
// tool runs are bounded by the slots of Tools and concurrent makes of one cache file run once.
class Media {
 public:
  explicit Media(MediaDeps d = {})
      : tools_(std::move(d.Tools)), links_(std::move(d.Links)), previews_(std::move(d.Render)) {}
  Media(const Media&) = delete;
  Media& operator=(const Media&) = delete;

  // The probe facts JSON of `rel` (cached as probe/<key>.4.json): the media errors of source and of
  // the tool, the reader's failure when ffprobe wrote no JSON, or the plain error
  // "probe cache <key>.4.json is not JSON" for a cache file that holds something else.
  Result<std::string> Probe(const std::filesystem::path& base, std::string_view rel);
  // The same facts as a record; also fails when a key holds a value of the wrong kind.
  Result<Facts> ProbeFacts(const std::filesystem::path& base, std::string_view rel);

  // A JPEG 480 pixels wide taken at 1 s, or at 0 s when that gives nothing (posters/<key>.jpg).
  Result<std::string> Poster(const std::filesystem::path& base, std::string_view rel);
  // A JPEG at `ms` milliseconds, `w` wide brought to an even number from 32 to 640 (0: 160); a
  // moment that is not a finite number of at least 0 fails first with 400 "which moment?".
  Result<std::string> Frame(const std::filesystem::path& base, std::string_view rel, double ms, double w);
  // The waveform JSON {"duration","peaks"} of the default sound at 8000 samples per second.
  Result<std::string> Waveform(const std::filesystem::path& base, std::string_view rel);
  // The loudness JSON {"lufs","peak"} of the stretch from `from` seconds to `to` (the end when
  // none); bad values fail first with 400 "which part? from < to, in seconds". A file without
  // sound gives nulls without running ffmpeg.
  Result<std::string> Loudness(const std::filesystem::path& base, std::string_view rel, double from,
                               std::optional<double> to);

  // The file the browser plays for the sound of `rel`: a small compressed sound file (mp3, m4a, aac,
  // ogg, oga, opus of at most 16 MiB) itself, else an AAC copy in MP4 (audio/<key>.m4a, made once for
  // all who ask at the same time; AAC of one or two channels is copied as it is, the rest encoded at
  // 128 kb/s with at most two channels); "" when the file has no sound. Fails with the media errors
  // of source and of the tools, or the plain failure of reading facts, the channel probe, making the
  // folder or the rename.
  Result<std::string> SoundOf(const std::filesystem::path& base, std::string_view rel);
  // The file name (in playable/ of the cache) of a 16-bit PCM WAV copy of the sound `rel`, made once
  // per state of the file for all who ask at the same time; nothing when the path leaves the folder
  // (also through a link the link rule does not allow), the file is missing or ffmpeg fails.
  std::optional<std::string> PlayableCopy(const std::filesystem::path& base, std::string_view rel);

  // The preview renders of the stretches (Previews::Ensure): their snapped stretches, keys and states.
  std::vector<PreviewRange> EnsurePreviews(const std::filesystem::path& root, const std::vector<Pair>& ranges,
                                           int height, double fps) {
    return previews_.Ensure(root, ranges, height, fps);
  }
  // Ends all media work at shut-down: cancels the preview renders, waiting at most 10 s.
  void Close() { previews_.Close(); }
  // The links out of a base folder this derivation reads through (MediaDeps::Links).
  const LinkRule& Links() const { return links_; }

 private:
  Result<std::string> makeSoundCopy(const std::filesystem::path& base, std::string_view rel,
                                    const Source& src, const std::filesystem::path& copy);
  bool makePlayable(const std::filesystem::path& file, const std::filesystem::path& copy);

  Tools tools_;
  LinkRule links_;
  Cache cache_;
  Flights<std::string> sounds_;  // sound copies, by the copy's path
  Flights<bool> playables_;      // playable copies, by the copy's path
  Previews previews_;
};

struct LoudnessValues {
  std::optional<double> Lufs, Peak;
};
// The integrated loudness (above -70) and true peak of ebur128's summary in ffmpeg's error output.
LoudnessValues LoudnessOf(std::string_view meterText);

}  // namespace fw::media
