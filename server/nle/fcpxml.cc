/*
 * Turns a film timeline and its subtitles into the text of an FCPXML document. The first video
 * track becomes a gapless run of segments, the spine, and everything else hangs on the segment
 * that covers its first frame. Elements are collected as indented lines in per-segment and
 * per-picture lists, and the lists are joined only at the end. Link groups tie a sound to its
 * picture through pointers into those lists, so pictures are registered first, sounds are placed
 * next, overlays are written once their sounds are known, and titles come last. Positions are
 * whole timeline frames until they are printed as fractions of a second.
 */
#include "nle/fcpxml.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "base/format.h"
#include "jsval/value.h"
#include "nle/arith.h"
#include "nle/internal.h"

namespace fw::nle {
namespace {

using Attrs = std::vector<std::pair<std::string_view, std::string>>;
using LineList = std::vector<std::string>;

// A clip of a video track after the first, placed on its parent segment until it is written.
struct Overlay {
  // Points into the timeline's own clips, so the timeline must outlive it.
  const NleClip* Clip = nullptr;
  // Index into Doc::Segments. Offset below is in that segment's local time as connectionAt gives
  // it, not in film time.
  std::size_t Parent = 0;
  std::int64_t Offset = 0, Lane = 0;
  bool Enabled = true;
  LineList Audio;  // the sound linked to it
};

// A picture that linked sound hangs on: its first frame, its first source frame and where the
// sound's lines go.
struct LinkedPicture {
  std::int64_t Start = 0, In = 0;
  // Not owned: the Linked or Children list of a segment, or the Audio list of an overlay. That
  // holder must not move while this is in use.
  LineList* Children = nullptr;
};

// How a clip element is placed: on which lane at which offset of its parent, and whether its
// track is on.
struct Placement {
  // Lane 0 is the spine itself, positive lanes lie above it and negative ones below. Offset is in
  // frames of the parent's local time, or of the film on the spine.
  std::int64_t Lane = 0, Offset = 0;
  bool Enabled = true;
  // Empty writes no role attribute at all.
  std::string Role;
};

std::string six(double x) { return jsval::FormatNumber(round6(x)); }

// n frames at the rate as an exact, unreduced fraction of seconds.
std::string frameTime(std::int64_t n, const NleRate& r) {
  // Ten frames at an NTSC rate with timebase 30 give 10010/30000s, and at plain 30 they give
  // 10/30s. Integers keep long films free of rounding drift.
  return r.Ntsc ? std::to_string(n * 1001) + "/" + std::to_string(r.Timebase * 1000) + "s"
                : std::to_string(n) + "/" + std::to_string(r.Timebase) + "s";
}

// An amplitude factor as decibels: 1 gives 0, 0.5 about -6.02. The floor of 0.000001 turns silence
// into -120 instead of the logarithm of zero, and the long constant is 1/ln 10, which makes the
// natural logarithm a base-ten one.
std::string decibels(double x) {
  return six(20 * (std::log(std::max(x, 0.000001)) * 0.4342944819032518)) + "dB";
}

// A start tag (or a self-closing element) indented by `indent` spaces; the values are written as given.
std::string tag(int indent, std::string_view name, const Attrs& attrs, bool selfClosing = false) {
  std::string out(static_cast<std::size_t>(indent), ' ');
  out += '<';
  out += name;
  for (const auto& [k, v] : attrs) {
    out += ' ';
    out += k;
    out += "=\"";
    // Nothing is escaped here, so free text has to pass through fAttr first; a raw quote would end
    // the attribute early.
    out += v;
    out += '"';
  }
  out += selfClosing ? "/>" : ">";
  return out;
}

std::string plain(int indent, std::string_view text) {
  return std::string(static_cast<std::size_t>(indent), ' ') + std::string(text);
}

void append(LineList& to, const LineList& from) { to.insert(to.end(), from.begin(), from.end()); }

// What a track's own Role is written as. trackRole gives a Role that is not listed here an empty
// role.
const std::map<std::string, std::string, std::less<>>& roleTable() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"voice", "dialogue.Voice"}, {"footage", "dialogue.Footage"}, {"sfx", "effects"}, {"music", "music"}};
  return table;
}

// The volume of a sound clip: keyframes when it has levels, else one amount when it has a gain.
void volumeLines(LineList& out, int base, const NleClip& c, const NleRate& rate) {
  // Levels win over Gain when a clip has both, and a clip with neither gets no volume element.
  if (!c.Levels.empty()) {
    out.push_back(plain(base + 2, "<adjust-volume>"));
    out.push_back(tag(base + 4, "param", {{"name", "amount"}}));
    out.push_back(plain(base + 6, "<keyframeAnimation>"));
    // Key times are in the clip's source time, where its In is the first frame: with In 30, a
    // level at 6 is written at frame 36.
    for (const NleLevel& l : c.Levels)
      out.push_back(tag(base + 8, "keyframe",
                        {{"time", frameTime(c.In + l.When, rate)}, {"value", decibels(l.Value)}}, true));
    out.push_back(plain(base + 6, "</keyframeAnimation>"));
    out.push_back(plain(base + 4, "</param>"));
    out.push_back(plain(base + 2, "</adjust-volume>"));
  } else if (c.Gain) {
    out.push_back(tag(base + 2, "adjust-volume", {{"amount", decibels(*c.Gain)}}, true));
  }
}

// The clip element of a picture ("clip") or a sound ("audio"), with the linked sound inside a
// picture's video element and the attached items after it.
void clipElement(LineList& out, const NleTimeline& t, const NleClip& c, bool picture, const Placement& p,
                 const LineList& linked, const LineList& attached) {
  // Only indentation depends on this: spine elements sit at 12 spaces, connected ones two deeper
  // inside their parent.
  const int base = p.Lane == 0 ? 12 : 14;
  const std::string_view name = picture ? "clip" : "audio";
  const std::string start = frameTime(c.In, t.Rate), duration = frameTime(c.End - c.Start, t.Rate);
  Attrs attrs;
  if (picture)
    attrs.emplace_back("format", "sequence-format");
  else
    attrs.emplace_back("ref", c.FileID);
  // A clip plays only when both its track and the clip itself are on.
  attrs.insert(attrs.end(), {{"name", fAttr(c.Name)},
                             {"lane", std::to_string(p.Lane)},
                             {"offset", frameTime(p.Offset, t.Rate)},
                             {"start", start},
                             {"duration", duration},
                             {"enabled", p.Enabled && c.Enabled ? "1" : "0"}});
  if (!p.Role.empty()) attrs.emplace_back("role", fAttr(p.Role));
  out.push_back(tag(base, name, attrs));
  if (picture) {
    // The inner video's offset equals its start because the clip's local time begins at In, not at
    // zero. Linked sounds are placed in that same time, so changing either value would shift them
    // against the picture.
    out.push_back(tag(base + 2, "video",
                      {{"ref", c.FileID},
                       {"name", fAttr(c.Name)},
                       {"offset", start},
                       {"start", start},
                       {"duration", duration}}));
    out.push_back(tag(base + 2, "adjust-conform", {{"type", "none"}}, true));
    if (c.Motion) {
      const NleMotion& m = *c.Motion;
      // Both axes are percentages of the frame height, with the vertical one flipped. In a 1920 by
      // 1080 film a Center.H of 0.25 gives 1920 * 0.25 / 1080 * 100, about 44.44, and a Center.V
      // of 0.25 gives -25.
      std::string position =
          six(static_cast<double>(t.Width) * m.Center.H / static_cast<double>(t.Height) * 100) + " " +
          six(-m.Center.V * 100);
      std::string scale = six(m.Scale / 100);
      out.push_back(
          tag(base + 2, "adjust-transform", {{"position", position}, {"scale", scale + " " + scale}}, true));
    }
    // Linked sound goes inside the video element, while attached items follow after it is closed.
    // The sound branch ignores `linked`, and its caller passes none.
    append(out, linked);
    out.push_back(plain(base + 2, "</video>"));
  } else {
    volumeLines(out, base, c, t.Rate);
  }
  append(out, attached);
  out.push_back(plain(base, "</" + std::string(name) + ">"));
}

// The format of every file with video and the asset of every file, in the order of Files.
void resourceLines(LineList& out, const NleTimeline& t, const PathStyle& paths) {
  out.push_back(tag(4, "format",
                    {{"id", "sequence-format"},
                     {"frameDuration", frameTime(1, t.Rate)},
                     {"width", std::to_string(t.Width)},
                     {"height", std::to_string(t.Height)},
                     {"colorSpace", "1-1-1 (Rec. 709)"}},
                    true));
  for (const NleFile& f : t.Files) {
    if (f.Video) {
      // A missing or zero source rate falls back to the timeline's.
      NleRate rate = f.Video->Fps && *f.Video->Fps != 0 ? NleRateOf(*f.Video->Fps) : t.Rate;
      out.push_back(tag(4, "format",
                        {{"id", "format-" + f.ID},
                         {"frameDuration", frameTime(1, rate)},
                         {"width", jsval::FormatNumber(f.Video->W)},
                         {"height", jsval::FormatNumber(f.Video->H)},
                         {"colorSpace", "1-1-1 (Rec. 709)"}},
                        true));
    }
    // The duration counts frames of the timeline's rate, even when the file's own format above has
    // another rate.
    Attrs asset{{"id", f.ID},
                {"name", fAttr(f.Name)},
                {"start", "0s"},
                {"duration", frameTime(f.DurationFrames, t.Rate)}};
    if (f.Video)
      asset.insert(asset.end(), {{"hasVideo", "1"}, {"format", "format-" + f.ID}, {"videoSources", "1"}});
    if (f.Audio)
      asset.insert(asset.end(), {{"hasAudio", "1"},
                                 {"audioSources", "1"},
                                 {"audioChannels", std::to_string(f.Audio->Channels)},
                                 {"audioRate", std::to_string(f.Audio->SampleRate)}});
    out.push_back(tag(4, "asset", asset));
    out.push_back(
        tag(6, "media-rep", {{"kind", "original-media"}, {"src", fAttr(fileURL(f.Path, paths))}}, true));
    out.push_back(plain(4, "</asset>"));
  }
}

// What one call works with, in the order the document is put together.
struct Doc {
  // A reference, as the segments and overlays also point into the timeline's clips.
  const NleTimeline& T;
  // Must not grow or shrink once Links is being filled, since Links points into the lists of its
  // elements.
  std::vector<PrimarySegment> Segments;
  std::deque<Overlay> Overlays;  // a deque: the link registry points into their Audio lists
  std::map<std::string, LinkedPicture> Links;
  int Titles = 0;
};

// Connected pictures of every video track after the first, each registered when it has a link group.
Status placeOverlays(Doc& d) {
  for (std::size_t lane = 1; lane < d.T.Video.size(); ++lane)
    for (const NleClip& c : d.T.Video[lane].Clips) {
      auto at = connectionAt(d.Segments, c.Start);
      if (!at) return Fail(at.error());
      // The track's index is its lane, so the second video track gets lane 1. Only the place is
      // noted here; the element is written after placeSounds has filled Audio.
      Overlay& o = d.Overlays.emplace_back(
          Overlay{&c, at->first, at->second, static_cast<std::int64_t>(lane), d.T.Video[lane].Enabled, {}});
      // A later picture of the same link group replaces the earlier one, so an overlay takes the
      // group's sound from a spine clip.
      if (!c.LinkGroup.empty()) d.Links[c.LinkGroup] = {c.Start, c.In, &o.Audio};
    }
  return {};
}

// The role of a sound track: the table's role of its Role, else the name of its film track.
std::string trackRole(const NleTrack& track, const std::map<std::int64_t, std::string>& sourceNames) {
  if (!track.Role.empty()) {
    // A track with a Role never falls through to the source names, even when the table lacks it.
    auto it = roleTable().find(track.Role);
    return it == roleTable().end() ? "" : it->second;
  }
  if (track.SourceTrack)
    if (auto it = sourceNames.find(*track.SourceTrack); it != sourceNames.end()) return it->second;
  return "";
}

// Every sound clip, written into its linked picture or the segment covering its first frame.
Status placeSounds(Doc& d) {
  std::set<std::int64_t> sources;
  for (const NleTrack& track : d.T.Audio)
    if (track.SourceTrack) sources.insert(*track.SourceTrack);
  std::map<std::int64_t, std::string> sourceNames;
  // The right side of the assignment is evaluated before the new key is inserted, so numbering
  // starts at 1: source tracks 4 and 7 become A1 and A2.
  for (std::int64_t s : sources) sourceNames[s] = "Frindlewick A" + std::to_string(sourceNames.size() + 1);
  for (std::size_t i = 0; i < d.T.Audio.size(); ++i) {
    const NleTrack& track = d.T.Audio[i];
    std::string role = trackRole(track, sourceNames);
    for (const NleClip& c : track.Clips) {
      LinkedPicture parent;
      // A sound whose group has no registered picture is placed like an unlinked one, on the
      // segment under its first frame.
      if (auto it = d.Links.find(c.LinkGroup); !c.LinkGroup.empty() && it != d.Links.end()) {
        parent = it->second;
      } else {
        auto at = connectionAt(d.Segments, c.Start);
        if (!at) return Fail(at.error());
        PrimarySegment& s = d.Segments[at->first];
        parent = {s.Start, s.In, &s.Children};
      }
      // The offset moves film time into the parent's local time: a picture starting at frame 45
      // with In 10 takes a sound starting at 50 at offset 15. The first audio track gets lane -1,
      // the next -2, and a SourceRow on the clip overrides the track's role.
      Placement p{-static_cast<std::int64_t>(i + 1), parent.In + c.Start - parent.Start, track.Enabled,
                  c.SourceRow.empty() ? role : "Frindlewick " + c.SourceRow};
      clipElement(*parent.Children, d.T, c, false, p, {}, {});
    }
  }
  return {};
}

// Writes one subtitle as a title with its own style. The counter makes the style ids unique and
// later tells assemble that the title effect has to be declared.
void titleLines(Doc& d, LineList& out, const Cue& cue, std::int64_t offset, std::int64_t frames,
                double fontSize) {
  const std::string style = "subtitle-style-" + std::to_string(++d.Titles);
  // One above the highest overlay: with three video tracks the overlays use lanes 1 and 2 and
  // titles use 3.
  const std::int64_t lane = d.T.Video.empty() ? 1 : static_cast<std::int64_t>(d.T.Video.size());
  out.push_back(tag(14, "title",
                    {{"ref", "subtitle-title"},
                     {"name", fAttr(cue.Text)},
                     {"lane", std::to_string(lane)},
                     {"offset", frameTime(offset, d.T.Rate)},
                     {"start", "0s"},
                     {"duration", frameTime(frames, d.T.Rate)},
                     {"role", "titles.Frindlewick Subtitles"}}));
  // Built as a single line so that no indentation ends up in the displayed text.
  out.push_back(plain(16, "<text>") + tag(0, "text-style", {{"ref", style}}) + XmlEscape(SubtitleText(cue)) +
                "</text-style></text>");
  out.push_back(tag(16, "text-style-def", {{"id", style}}));
  out.push_back(tag(18, "text-style",
                    {{"font", "Helvetica"},
                     {"fontSize", six(fontSize)},
                     {"fontColor", "1 1 1 1"},
                     {"strokeColor", "0 0 0 1"},
                     {"strokeWidth", "-2"},
                     {"shadowColor", "0 0 0 0.72"},
                     {"shadowOffset", six(0.05 * fontSize) + " 270"},
                     {"shadowBlurRadius", six(fontSize * 0.22 * 2)},
                     {"alignment", "center"}},
                    true));
  out.push_back(plain(16, "</text-style-def>"));
  out.push_back(tag(16, "adjust-transform", {{"position", "0 -40"}}, true));
  out.push_back(plain(14, "</title>"));
}

// The subtitles within the film's length as titles on the segments covering their first frames.
Status placeTitles(Doc& d, const std::vector<Cue>& cues) {
  const NleTimeline& t = d.T;
  // In milliseconds, as cue times are: 90 frames at 30 fps give 3000.
  double cutoff = static_cast<double>(t.DurationFrames) / t.Rate.Fps * 1000;
  // Scaled down for portrait films: 1920 by 1080 keeps 48, 1080 by 1920 gives 48 * 1080 / 1920 =
  // 27.
  double fontSize = 48 * static_cast<double>(std::min(t.Width, t.Height)) / static_cast<double>(t.Height);
  for (const SeqCue& s : SubtitleSequence(CuesInRange(cues, 0, cutoff))) {
    // Subtitle cues keep their nearest frames: they are no clips of the film's tracks.
    std::int64_t start = ToFrame(s.Cue.StartMs / 1000, t.Rate), end = ToFrame(s.End / 1000, t.Rate);
    // A cue too short to cover a frame is dropped, as its title would have no duration.
    if (start >= end) continue;
    auto at = connectionAt(d.Segments, start);
    if (!at) return Fail(at.error());
    titleLines(d, d.Segments[at->first].Children, s.Cue, at->second, end - start, fontSize);
  }
  return {};
}

// Writes the segments in film order. A gap starts at 0s to match the In of 0 in its segment, which
// the offsets of its children were computed from.
void spineLines(const Doc& d, LineList& out) {
  const bool enabled = d.T.Video.empty() || d.T.Video.front().Enabled;
  for (const PrimarySegment& s : d.Segments) {
    if (s.Clip) {
      clipElement(out, d.T, *s.Clip, true, {0, s.Start, enabled, ""}, s.Linked, s.Children);
      continue;
    }
    out.push_back(tag(12, "gap",
                      {{"name", "Frindlewick"},
                       {"offset", frameTime(s.Start, d.T.Rate)},
                       {"start", "0s"},
                       {"duration", frameTime(s.End - s.Start, d.T.Rate)}}));
    append(out, s.Children);
    out.push_back(plain(12, "</gap>"));
  }
}

// Has to run after the titles are placed, because d.Titles decides whether the effect they refer
// to is among the resources.
std::string assemble(const Doc& d, const LineList& resources) {
  const std::string name = fAttr(d.T.Name);
  LineList out{R"(<?xml version="1.0" encoding="UTF-8"?>)", "<!DOCTYPE fcpxml>", R"(<fcpxml version="1.10">)",
               plain(2, "<resources>")};
  append(out, resources);
  if (d.Titles > 0)
    out.push_back(
        tag(4, "effect",
            {{"id", "subtitle-title"},
             {"name", "Basic Title"},
             {"uid", ".../Titles.localized/Bumper:Opener.localized/Basic Title.localized/Basic Title.moti"}},
            true));
  out.push_back(plain(2, "</resources>"));
  out.push_back(plain(2, "<library>"));
  out.push_back(tag(4, "event", {{"name", name}}));
  out.push_back(tag(6, "project", {{"name", name}}));
  out.push_back(tag(8, "sequence",
                    {{"format", "sequence-format"},
                     {"duration", frameTime(d.T.DurationFrames, d.T.Rate)},
                     {"tcStart", "0s"},
                     {"tcFormat", "NDF"},
                     {"audioLayout", "stereo"},
                     {"audioRate", "48k"}}));
  out.push_back(plain(10, "<spine>"));
  spineLines(d, out);
  for (const char* close : {"          </spine>", "        </sequence>", "      </project>", "    </event>",
                            "  </library>", "</fcpxml>"})
    out.push_back(close);
  std::string text;
  for (const std::string& l : out) {
    text += l;
    text += '\n';
  }
  return text;
}

}  // namespace

// Covers the film from frame 0 to `duration` without holes. Clips at 0-30 and 45-75 in a film of
// 90 frames give clip, gap 30-45, clip, gap 75-90; no clips give one gap, or nothing when the
// duration is 0 too. Overlapping clips, or one starting before 0, are an error. The segments point
// into `clips`, which must outlive them.
Result<std::vector<PrimarySegment>> primaryStoryline(const std::vector<NleClip>& clips,
                                                     std::int64_t duration) {
  std::vector<const NleClip*> sorted;
  for (const NleClip& c : clips) sorted.push_back(&c);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const NleClip* a, const NleClip* b) { return a->Start < b->Start; });
  std::vector<PrimarySegment> out;
  std::int64_t end = 0;
  for (const NleClip* c : sorted) {
    if (c->Start < end)
      return Fail(Error(Sprintf("primary clips overlap at frame %d", c->Start), ErrPrimaryOverlap, 400));
    if (c->Start > end) out.push_back({end, c->Start, 0, nullptr, {}, {}});
    out.push_back({c->Start, c->End, c->In, c, {}, {}});
    end = c->End;
  }
  if (end < duration) out.push_back({end, duration, 0, nullptr, {}, {}});
  return out;
}

// Finds the segment containing `frame` and the frame's place in that segment's local time. Ends
// are exclusive: for a segment 45-75 with In 10, frame 50 gives 15, while 75 belongs to the next
// one. A frame outside the storyline is an error.
Result<std::pair<std::size_t, std::int64_t>> connectionAt(const std::vector<PrimarySegment>& segments,
                                                          std::int64_t frame) {
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (segments[i].Start <= frame && frame < segments[i].End)
      return std::pair{i, frame + segments[i].In - segments[i].Start};
  return Fail(Error(Sprintf("no primary storyline segment at frame %d", frame), ErrNoPrimarySegment, 400));
}

// Escapes text for an attribute value. Tabs and line breaks become character references because an
// XML parser turns literal ones into spaces there. This happens after XmlEscape, which would
// otherwise escape the ampersands of the references.
std::string fAttr(std::string_view text) {
  std::string out;
  for (char c : XmlEscape(text)) {
    if (c == '\t')
      out += "&#9;";
    else if (c == '\n')
      out += "&#10;";
    else if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  return out;
}

Result<std::string> fcpxmlDocument(const std::vector<Cue>& cues, const PathStyle& paths,
                                   const NleTimeline& t) {
  LineList resources;
  resourceLines(resources, t, paths);
  // A named vector rather than a temporary: both arms of the choice below are then lvalues, no
  // copy is made, and the segments point at the timeline's own clips.
  static const std::vector<NleClip> none;
  auto segments = primaryStoryline(t.Video.empty() ? none : t.Video.front().Clips, t.DurationFrames);
  if (!segments) return Fail(segments.error());
  Doc d{t, std::move(*segments), {}, {}, 0};
  // Spine pictures register before the overlays and sounds, so that placeSounds finds every linked
  // picture.
  for (PrimarySegment& s : d.Segments)
    if (s.Clip && !s.Clip->LinkGroup.empty()) d.Links[s.Clip->LinkGroup] = {s.Start, s.In, &s.Linked};
  if (Status s = placeOverlays(d); !s) return Fail(s.error());
  if (Status s = placeSounds(d); !s) return Fail(s.error());
  // Only now is each overlay's sound complete, so its element can be written into the parent
  // segment.
  for (Overlay& o : d.Overlays) {
    LineList lines;
    clipElement(lines, t, *o.Clip, true, {o.Lane, o.Offset, o.Enabled, ""}, o.Audio, {});
    append(d.Segments[o.Parent].Children, lines);
  }
  if (Status s = placeTitles(d, cues); !s) return Fail(s.error());
  return assemble(d, resources);
}

// Writes file URLs in the host's path style; fcpxmlDocument takes the style as an argument.
Result<std::string> FcpxmlDocument(const NleTimeline& t, const std::vector<Cue>& cues) {
  return fcpxmlDocument(cues, HostPathStyle(), t);
}

}  // namespace fw::nle
