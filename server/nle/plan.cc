/*
 * Turns a film's pictures and sounds into an editor timeline: tracks of clips in whole frames, and
 * the list of media files with the job that produces each one. A picture or sound either uses its
 * source file, linked, copied or converted, or gets a file of its own when the editor could not
 * show it as it is. Pictures are planned first, because a sound may share the file of its picture
 * and write a link group into that picture's clip. Clips are then split into lanes so that each
 * lane becomes a track, and the assembled timeline takes over the collected files and audio
 * tracks.
 */
#include "nle/plan.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "base/format.h"
#include "jsval/value.h"
#include "nle/arith.h"
#include "nle/internal.h"
#include "nle/prepare_internal.h"

namespace fw::nle {
namespace {

// The slacks absorb rounding: a speed within 1e-6 of 1 counts as unchanged, and times within 2 ms
// count as equal. kMostGain caps a clip's volume, so 5 becomes 3.98109.
constexpr double kSpeedSlack = 1e-6, kLinkSlackSec = 0.002, kMostGain = 3.98109;
// This order is the order of the audio tracks, both for stems and for sounds grouped by role.
const char* const kRoles[] = {"footage", "voice", "sfx", "music"};

bool oneOf(const std::string& s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}
// The comparison is exact, so ext must come in lower case and without its dot.
bool nativeStill(const std::string& ext) {
  return oneOf(ext, {"png", "jpg", "jpeg", "tif", "tiff", "bmp", "psd"});
}
bool foreignVideo(const std::string& ext) { return oneOf(ext, {"webm", "mkv", "ogv", "flv"}); }
bool nativeSound(const std::string& ext) {
  return oneOf(ext, {"wav", "aif", "aiff", "mp3", "m4a", "aac", "mp4", "mov", "m4v"});
}

std::string roleName(std::string_view role) {
  if (role == "footage") return "Footage";
  if (role == "voice") return "Voice";
  if (role == "sfx") return "SFX";
  if (role == "music") return "Music";
  return std::string(role);
}

// The key names are compared by: lower case, then NFC.
std::string nameKey(const std::string& name) {
  // Some file systems treat names that differ in case or in composed accents as one, so Intro.mov
  // and intro.mov get the same key. The root locale keeps the result independent of the machine's
  // language.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(name);
  u.toLower(icu::Locale::getRoot());
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  if (U_SUCCESS(err)) {
    icu::UnicodeString n = nfc->normalize(u, err);
    if (U_SUCCESS(err)) u = n;
  }
  std::string out;
  return u.toUTF8String(out);
}

struct PlacedPicture {
  std::int64_t track = 0;
  NleClip clip;
};
struct PlacedSound {
  std::string group;
  NleClip clip;
};

// Serves one plan. It keeps a reference to the options, which must outlive it, and refers to files
// and placed clips by index, since references would break when the vectors grow.
class Planner {
 public:
  Planner(std::int64_t w, std::int64_t h, double duration, const NlePlanOptions& o)
      : o_(o),
        w_(w),
        h_(h),
        rate_(NleRateOf(o.Fps)),
        filmFrames_(std::max<std::int64_t>(1, CutFrame(duration, rate_))) {}

  void pictures(const std::vector<NlePicture>& pictures) {
    for (const NlePicture& p : pictures) picture(p);
  }
  void stems();
  Status sounds(const std::vector<NleSound>& sounds);
  NleTimeline assemble();

 private:
  void picture(const NlePicture& p);
  void sound(const NleSound& s);
  std::size_t sourceFile(const std::string& src, const std::string& path, const SourceFacts& facts,
                         const std::string& kind, std::int64_t need);
  void nativeFile(NleFile& f, const std::string& path, const std::string& stem, const std::string& ext);
  std::optional<std::int64_t> fit(std::size_t file, std::int64_t in, std::int64_t need);
  std::pair<std::string, std::string> named(const std::string& stem, const std::string& ext);
  std::size_t addFile(NleFile f);
  // One counter numbers picture and sound clips alike, so clip ids are unique across the timeline.
  NleClip newClip(const std::string& name, std::size_t file) {
    NleClip c;
    c.ID = "clipitem-" + std::to_string(++clips_);
    c.Name = name;
    c.FileID = files_[file].ID;
    return c;
  }
  std::vector<NleTrack> videoTracks() const;

  const NlePlanOptions& o_;
  std::int64_t w_, h_;
  NleRate rate_;
  std::int64_t filmFrames_;
  int clips_ = 0;
  std::vector<NleFile> files_;
  // Index in files_ by source. Renders, stems and retimed or faded sounds are not entered, so each
  // of them has a file of its own.
  std::map<std::string, std::size_t> bySrc_;
  std::set<std::string> measured_;  // file ids whose length the probe gave
  std::set<std::string> taken_;     // name keys
  // Video pictures that got a clip, by film clip id: where their clip is and what they were.
  struct Footage {
    // visual is an index in visual_ and file one in files_; picture points into the caller's list,
    // which must stay alive while sounds are planned.
    std::size_t visual, file;
    const NlePicture* picture;
  };
  std::map<std::string, Footage> footage_;
  std::vector<PlacedPicture> visual_;
  std::vector<AudioGroup> groups_;
  std::vector<PlacedSound> placedSounds_;
  std::vector<NleTrack> audio_;
};

std::pair<std::string, std::string> Planner::named(const std::string& stem, const std::string& ext) {
  std::string base = safeStem(stem), name = base + "." + ext;
  // The first free name wins: a.mov, then a (2).mov, then a (3).mov. The extension is part of the
  // key, so a.mov and a.wav do not collide.
  for (int k = 2; taken_.contains(nameKey(name)); ++k) name = base + " (" + std::to_string(k) + ")." + ext;
  taken_.insert(nameKey(name));
  std::string path =
      o_.PathOf ? o_.PathOf(o_.MediaDir, name) : (std::filesystem::path(o_.MediaDir) / name).string();
  return {name, path};
}

std::size_t Planner::addFile(NleFile f) {
  f.ID = "file-" + std::to_string(files_.size() + 1);
  files_.push_back(std::move(f));
  return files_.size() - 1;
}

// A source an editing program takes as it is: linked in place or copied into the media folder.
void Planner::nativeFile(NleFile& f, const std::string& path, const std::string& stem,
                         const std::string& ext) {
  f.Job.From = path;
  if (o_.Media == "link") {
    // Splits at both kinds of slash, so Windows paths work too. A linked file keeps its own name
    // and does not reserve it, because nothing is written to the media folder.
    auto slash = path.find_last_of("\\/");
    f.Name = slash == path.npos ? path : path.substr(slash + 1);
    f.Path = path;
    f.Job.Kind = "link";
    return;
  }
  f.Job.Kind = "copy";
  std::tie(f.Name, f.Path) = named(stem, ext.empty() ? "mov" : ext);
}

std::size_t Planner::sourceFile(const std::string& src, const std::string& path, const SourceFacts& facts,
                                const std::string& kind, std::int64_t need) {
  // The first use of a source settles its job and facts; later uses share that file and can just
  // lengthen it through fit().
  if (auto it = bySrc_.find(src); it != bySrc_.end()) return it->second;
  need = std::max<std::int64_t>(need, 1);
  std::string ext = extOf(path), stem = stemOf(src);
  double w = facts.W.value_or(static_cast<double>(w_)), h = facts.H.value_or(static_cast<double>(h_));
  NleFile f;
  bool measured = false;
  if (kind == "still") {
    if (nativeStill(ext)) {
      nativeFile(f, path, stem, ext);
    } else {
      f.Job = {.Kind = "raster", .From = path, .Src = src, .W = w, .H = h};
      std::tie(f.Name, f.Path) = named(stem, "png");
    }
    // A still has no length of its own and is never marked as measured, so a later, longer use can
    // stretch it.
    f.DurationFrames = need;
    f.Video = NleFileVideo{w, h, !oneOf(ext, {"jpg", "jpeg", "bmp"}), true, std::nullopt};
  } else {
    // Without probe facts, the kind decides about video and the file counts as silent, so sound()
    // places no clip on it.
    bool hasVideo = facts.HasVideo.value_or(kind == "video"), hasAudio = facts.HasAudio.value_or(false);
    if (hasVideo && foreignVideo(ext)) {
      std::string alpha = o_.AlphaCodec.empty() ? "prores4444" : o_.AlphaCodec;
      f.Job = {.Kind = "transcode", .From = path, .To = facts.Alpha ? alpha : "prores422hq"};
      std::tie(f.Name, f.Path) = named(stem, "mov");
    } else if (!hasVideo && !nativeSound(ext)) {
      f.Job = {.Kind = "transcode", .From = path, .To = "wav"};
      std::tie(f.Name, f.Path) = named(stem, "wav");
    } else {
      nativeFile(f, path, stem, ext);
    }
    bool transcode = f.Job.Kind == "transcode";
    // An absent, zero or NaN duration is no measurement; the length is then what this use needs
    // and may grow later.
    measured = facts.Duration && *facts.Duration != 0 && !std::isnan(*facts.Duration);
    f.DurationFrames = measured ? std::max<std::int64_t>(1, ToFrame(*facts.Duration, rate_)) : need;
    if (hasVideo) f.Video = NleFileVideo{w, h, facts.Alpha, false, facts.Fps};
    // Transcoded sound is planned at 48000 whatever the source's rate; a native file keeps its
    // probed rate.
    if (hasAudio)
      f.Audio =
          NleFileAudio{facts.Channels.value_or(2), transcode ? 48000 : facts.SampleRate.value_or(48000)};
    if (!transcode) f.Timecode = facts.Timecode;
  }
  std::size_t at = addFile(std::move(f));
  if (measured) measured_.insert(files_[at].ID);
  bySrc_[src] = at;
  return at;
}

// The out-point of a use of `need` frames from `in`: a file short of it grows unless it was measured
// and is 2 or more frames short; none when nothing is left after the in-point.
std::optional<std::int64_t> Planner::fit(std::size_t file, std::int64_t in, std::int64_t need) {
  // need is the out-point counted from the file's start. With need 100, a measured file of 99
  // frames grows to 100, as one frame may be rounding; one of 90 stays and yields out-point 90, or
  // none if in is 90 or more.
  NleFile& f = files_[file];
  if (f.DurationFrames < need && (!measured_.contains(f.ID) || need - f.DurationFrames < 2))
    f.DurationFrames = need;
  std::int64_t out = std::min(need, f.DurationFrames);
  if (out <= in) return std::nullopt;
  return out;
}

void Planner::picture(const NlePicture& p) {
  auto [start, end] = FrameSpan(p.At, p.End, rate_);
  std::int64_t length = end - start;
  if (length <= 0) return;
  // sound() builds the same key from its Picture, which is what ties the two together in source
  // grouping.
  std::string link = o_.Grouping == "source" && p.Kind == "video" ? "footage-" + p.ID : "";
  // The test for missing Facts must stay in this condition, since the other branch dereferences
  // them. Speed is looked at for videos alone.
  bool render = p.Kind == "page" || p.Styled || p.Faded || !p.Facts ||
                (p.Kind == "video" && std::abs(p.Speed - 1) > kSpeedSlack);
  Contain motion;
  if (!render) {
    motion = ContainMotion(w_, h_, p.Box, p.Facts->W.value_or(0), p.Facts->H.value_or(0));
    render = motion.Mode == "bake";
  }
  NleClip clip;
  if (render) {
    NleFile f;
    // Named after the clip and not its source, so two pictures of one page get separate renders.
    std::tie(f.Name, f.Path) = named(p.ID, "mov");
    f.Job = {.Kind = "render", .Clip = p.ID, .Frames = length};
    f.DurationFrames = length;
    f.Video = NleFileVideo{static_cast<double>(w_), static_cast<double>(h_), true, false, std::nullopt};
    clip = newClip(p.ID, addFile(std::move(f)));
    clip.Start = start;
    clip.End = end;
    clip.Out = length;
  } else {
    std::int64_t in = p.Kind == "still" ? 0 : ToFrame(p.From, rate_);
    std::size_t file = sourceFile(p.Src, p.Path, *p.Facts, p.Kind, length + in);
    auto out = fit(file, in, length + in);
    if (!out) return;
    clip = newClip(p.ID, file);
    clip.Start = start;
    // A short file ends the clip early: start 30, in 60 and length 90 need 150 frames, and a
    // measured file of 120 gives End 90 instead of 120.
    clip.End = start + *out - in;
    clip.In = in;
    clip.Out = *out;
    if (motion.Mode == "motion") clip.Motion = NleMotion{motion.Scale, {motion.H, motion.V}};
    // The size of visual_ is the index this clip gets at the push below, so nothing may be pushed
    // in between. Rendered videos are not entered, so their sounds use the source file instead.
    if (p.Kind == "video") footage_[p.ID] = {visual_.size(), file, &p};
  }
  clip.Enabled = !p.Hidden;
  clip.LinkGroup = link;
  visual_.push_back({p.Track, std::move(clip)});
}

void Planner::stems() {
  for (const char* role : kRoles) {
    // Stems the options ask for are made in the order of kRoles, whatever order they were asked
    // in.
    if (std::find(o_.Stems.begin(), o_.Stems.end(), role) == o_.Stems.end()) continue;
    NleFile f;
    std::tie(f.Name, f.Path) = named((o_.Name.empty() ? "Film" : o_.Name) + " - " + role, "wav");
    f.Job = {.Kind = "stem", .Role = role};
    f.DurationFrames = filmFrames_;
    f.Audio = NleFileAudio{2, 48000};
    NleClip clip = newClip(roleName(role) + " stem", addFile(std::move(f)));
    clip.End = clip.Out = filmFrames_;
    audio_.push_back({roleName(role), true, {std::move(clip)}, std::nullopt, role});
  }
}

void Planner::sound(const NleSound& s) {
  // Length on the film, not in the source: 2 to 8 at speed 2 lasts 3 seconds. The negated test
  // below also drops NaN.
  double seconds = (s.To - s.From) / s.Speed;
  if (!(seconds > 0)) return;
  auto [start, end] = FrameSpan(s.At, s.At + seconds, rate_);
  std::int64_t frames = end - start;
  if (frames <= 0) return;
  auto pic = s.Picture.empty() ? footage_.end() : footage_.find(s.Picture);
  // Sharing the picture's file works only if both play the same stretch at the same moment and at
  // normal speed.
  bool linked = pic != footage_.end() && std::abs(s.Speed - 1) <= kSpeedSlack &&
                std::abs(s.From - pic->second.picture->From) <= kLinkSlackSec &&
                std::abs(s.At - pic->second.picture->At) <= kLinkSlackSec;
  bool faded = s.Fade && ((*s.Fade)[0] > 0 || (*s.Fade)[1] > 0);
  bool retimed = std::abs(s.Speed - 1) > kSpeedSlack;
  std::int64_t in = 0;
  std::size_t file;
  // The new wav holds exactly this use, so the clip plays it from frame 0. The segment carries the
  // speed; the fade is not in it and goes on the clip as level keyframes.
  if (retimed || faded) {
    NleFile f;
    std::string stem =
        stemOf(s.Src) + (retimed ? " x" + jsval::FormatNumber(round6(s.Speed)) : "") + (faded ? " fade" : "");
    std::tie(f.Name, f.Path) = named(stem, "wav");
    // Taken from the rounded frames, so the wav is as long as its clip: 90 frames at 30 are 3
    // seconds, which from 2 at speed 2 read the source up to 8.
    double secs = static_cast<double>(frames) / rate_.Fps;
    f.Job = {.Kind = "transcode",
             .From = s.Path,
             .To = "wav",
             .Segment = NleSegment{s.From, s.From + s.Speed * secs, s.Speed, secs}};
    f.DurationFrames = frames;
    f.Audio = NleFileAudio{s.Facts && s.Facts->Channels ? *s.Facts->Channels : 2, 48000};
    file = addFile(std::move(f));
  } else {
    in = ToFrame(s.From, rate_);
    file = linked ? pic->second.file
                  : sourceFile(s.Src, s.Path, s.Facts.value_or(SourceFacts{}), "audio", frames + in);
  }
  if (!files_[file].Audio) return;
  auto out = fit(file, in, frames + in);
  if (!out) return;
  NleClip clip = newClip(s.ID, file);
  clip.Start = start;
  clip.End = start + *out - in;
  clip.In = in;
  clip.Out = *out;
  clip.Enabled = s.Enabled;
  bool source = o_.Grouping == "source";
  if (source) clip.SourceRow = s.SourceRow;
  double level = std::min(s.Volume, kMostGain);
  if (std::abs(s.Volume - 1) > kSpeedSlack) clip.Gain = round6(level);
  if (faded) clip.Levels = FadeKeyframes(*out - in, level, rate_, *s.Fade);
  // Changes a picture clip that is already placed, which is why sounds must be planned before the
  // video tracks are assembled.
  if (!source && linked) {
    NleClip& picture = visual_[pic->second.visual].clip;
    picture.LinkGroup = clip.LinkGroup = "link-" + picture.ID;
  }
  if (source && !s.Picture.empty()) clip.LinkGroup = "footage-" + s.Picture;
  // The group must equal the Key of an AudioGroup, or the clip reaches no track. In source
  // grouping a missing Track has already failed in sounds(), before any sound is placed.
  placedSounds_.push_back(
      {source ? "track-" + std::to_string(s.Track.value_or(0)) : s.Role, std::move(clip)});
}

// The clips split into lanes by start, one track per lane, named by `name` and the lane's number.
template <typename Named>
std::vector<NleTrack> lanesOf(std::vector<NleClip> clips, Named name) {
  // Sorting comes before the items are built, as lanes[i] must belong to clips[i]; clips with
  // equal starts keep their order.
  std::stable_sort(clips.begin(), clips.end(),
                   [](const NleClip& a, const NleClip& b) { return a.Start < b.Start; });
  std::vector<LaneItem> items;
  for (const NleClip& c : clips) items.push_back({c.Start, c.End});
  std::vector<int> lanes = AllocateLanes(items);
  int count = lanes.empty() ? 0 : *std::max_element(lanes.begin(), lanes.end()) + 1;
  std::vector<NleTrack> tracks(count);
  for (int lane = 0; lane < count; ++lane) {
    tracks[lane].Name = name(lane, count);
    // Starts off and is switched on by the first enabled clip, so a lane of hidden clips alone
    // gives a disabled track.
    tracks[lane].Enabled = false;
  }
  for (std::size_t i = 0; i < clips.size(); ++i) {
    NleTrack& t = tracks[lanes[i]];
    t.Enabled = t.Enabled || clips[i].Enabled;
    t.Clips.push_back(std::move(clips[i]));
  }
  return tracks;
}

Status Planner::sounds(const std::vector<NleSound>& sounds) {
  if (o_.Grouping == "source") {
    auto groups = sourceAudioGroups(sounds);
    if (!groups) return std::unexpected(groups.error());
    groups_ = std::move(*groups);
  } else {
    for (const char* role : kRoles) groups_.push_back({role, roleName(role), std::nullopt});
  }
  for (const NleSound& s : sounds) sound(s);
  // A group without clips yields no track. Voices that need two lanes become Voice 1 and Voice 2,
  // while a single lane is plainly Voice.
  for (const AudioGroup& g : groups_) {
    std::vector<NleClip> clips;
    for (const PlacedSound& p : placedSounds_)
      if (p.group == g.Key) clips.push_back(p.clip);
    for (NleTrack& t : lanesOf(std::move(clips), [&](int lane, int count) {
           return count > 1 ? g.Name + " " + std::to_string(lane + 1) : g.Name;
         })) {
      t.SourceTrack = g.SourceTrack;
      audio_.push_back(std::move(t));
    }
  }
  return {};
}

std::vector<NleTrack> Planner::videoTracks() const {
  // Descending, so the highest film track comes first in the list. Film tracks count from 0 and
  // names from 1.
  std::set<std::int64_t, std::greater<>> filmTracks;
  for (const PlacedPicture& p : visual_) filmTracks.insert(p.track);
  std::vector<NleTrack> out;
  for (std::int64_t track : filmTracks) {
    std::vector<NleClip> clips;
    for (const PlacedPicture& p : visual_)
      if (p.track == track) clips.push_back(p.clip);
    std::string name = "Track " + std::to_string(track + 1);
    for (NleTrack& t : lanesOf(std::move(clips), [&](int lane, int count) {
           return count > 1 ? name + " (" + std::to_string(lane + 1) + ")" : name;
         }))
      out.push_back(std::move(t));
  }
  return out;
}

NleTimeline Planner::assemble() {
  NleTimeline t;
  t.Name = o_.Name.empty() ? "Frindlewick" : o_.Name;
  t.Rate = rate_;
  t.Width = w_;
  t.Height = h_;
  t.Video = videoTracks();
  t.Audio = std::move(audio_);
  t.Files = std::move(files_);
  t.DurationFrames = filmFrames_;
  // A clip may end after the film through rounding, and the timeline then grows with it: 100 film
  // frames and a clip ending at 101 give 101.
  for (const auto* tracks : {&t.Video, &t.Audio})
    for (const NleTrack& track : *tracks)
      for (const NleClip& c : track.Clips) t.DurationFrames = std::max(t.DurationFrames, c.End);
  return t;
}

}  // namespace

Result<std::vector<AudioGroup>> sourceAudioGroups(const std::vector<NleSound>& sounds) {
  // The set sorts the tracks and drops repeats, so source tracks 0, 2 and 5 become A1, A2 and A3
  // with the keys track-0, track-2 and track-5.
  std::set<std::int64_t> tracks;
  for (const NleSound& s : sounds) {
    if (!s.Track)
      return std::unexpected(
          Error(Sprintf("audio clip %s has no source track", s.ID), ErrNoSourceTrack, 400));
    tracks.insert(*s.Track);
  }
  std::vector<AudioGroup> groups;
  for (std::int64_t t : tracks)
    groups.push_back({"track-" + std::to_string(t), "A" + std::to_string(groups.size() + 1), t});
  return groups;
}

Result<NleTimeline> PlanNleTimeline(std::int64_t width, std::int64_t height, double durationSec,
                                    const std::vector<NlePicture>& pictures,
                                    const std::vector<NleSound>& sounds, const NlePlanOptions& options) {
  Planner p(width, height, durationSec, options);
  p.pictures(pictures);
  // With stems the single sounds are not looked at, so a missing source track is no error there.
  if (options.Audio == "stems") {
    p.stems();
  } else if (auto st = p.sounds(sounds); !st) {
    return std::unexpected(st.error());
  }
  return p.assemble();
}

}  // namespace fw::nle
