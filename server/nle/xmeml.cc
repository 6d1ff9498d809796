/*
 * Writes a planned timeline as one xmeml text, line by line, into a buffer held by Writer.
 * xmemlDocument first indexes the files by id and collects the link groups over all tracks, then
 * writes the head, the video tracks and the audio tracks in that order. The index must come first
 * because clips look their file up in it, and the groups because a picture's links name a sound
 * written later. Writer also remembers which files are already written in full. A clip with an
 * unknown file ends the run with an error and no text.
 */
#include "nle/xmeml.h"

#include <map>
#include <set>
#include <vector>

#include "base/format.h"
#include "jsval/value.h"
#include "nle/arith.h"
#include "nle/internal.h"

namespace fw::nle {
namespace {

// One clip of a link group: where it sits among the tracks of its kind.
struct Placed {
  const NleClip* Clip = nullptr;
  const char* Kind = "video";
  std::size_t Track = 0, Index = 0;  // both from 1
};

// Rounding comes before formatting, so 33.3333333 is written as 33.333333.
std::string xNum(double x) { return jsval::FormatNumber(round6(x)); }
const char* xBool(bool b) { return b ? "TRUE" : "FALSE"; }

// The document's lines, each at a depth of two spaces a level.
class Lines {
 public:
  void add(int depth, std::string_view line) {
    text_.append(static_cast<std::size_t>(depth) * 2, ' ');
    text_ += line;
    text_ += '\n';
  }
  // <name>text</name>, the text as given.
  void leaf(int depth, std::string_view name, std::string_view text) {
    // Nothing is escaped here, so callers pass names, ids and other free text through XmlEscape
    // first.
    add(depth, "<" + std::string(name) + ">" + std::string(text) + "</" + std::string(name) + ">");
  }
  void leaf(int depth, std::string_view name, std::int64_t n) { leaf(depth, name, std::to_string(n)); }
  // Moves the buffer out, so it belongs at the very end of a run.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// What one call works with: the files by id, which have been written in full and the link groups.
struct Writer {
  const NleTimeline& T;
  const PathStyle& Paths;
  std::map<std::string, const NleFile*> Files;
  std::set<std::string> Written;
  std::map<std::string, std::vector<Placed>> Groups;
  Lines Out;
};

void xRate(Lines& out, int d, const NleRate& r) {
  out.add(d, "<rate>");
  out.leaf(d + 1, "timebase", r.Timebase);
  out.leaf(d + 1, "ntsc", xBool(r.Ntsc));
  out.add(d, "</rate>");
}

// Without a source timecode this writes zero at the timeline's rate, together with frame 0. A
// known one keeps its own rate and is given as a string only, with no frame number worked out from
// it. A semicolon in the string, as in 01:00:00;00, selects DF.
void xTimecode(Lines& out, int d, const NleRate& timeline, const std::optional<NleTimecode>& tc) {
  out.add(d, "<timecode>");
  xRate(out, d + 1, tc ? tc->Rate : timeline);
  out.leaf(d + 1, "string", tc ? XmlEscape(tc->Value) : "00:00:00:00");
  if (!tc) out.add(d + 1, "<frame>0</frame>");
  out.leaf(d + 1, "displayformat", tc && tc->Value.find(';') != std::string::npos ? "DF" : "NDF");
  out.add(d, "</timecode>");
}

void xFile(Writer& w, int f, const NleFile& file) {
  Lines& out = w.Out;
  out.add(f, "<file id=\"" + XmlEscape(file.ID) + "\">");
  out.leaf(f + 1, "name", XmlEscape(file.Name));
  out.leaf(f + 1, "pathurl", XmlEscape(nlePathURL(file.Path, w.Paths)));
  // The timeline's rate, not the source's own, because DurationFrames counts timeline frames. A
  // different source rate shows only in the timecode block.
  xRate(out, f + 1, w.T.Rate);
  out.leaf(f + 1, "duration", file.DurationFrames);
  xTimecode(out, f + 1, w.T.Rate, file.Timecode);
  out.add(f + 1, "<media>");
  if (file.Video) {
    out.add(f + 2, "<video>");
    out.add(f + 3, "<samplecharacteristics>");
    xRate(out, f + 4, w.T.Rate);
    out.leaf(f + 4, "width", jsval::FormatNumber(file.Video->W));
    out.leaf(f + 4, "height", jsval::FormatNumber(file.Video->H));
    out.add(f + 4, "<anamorphic>FALSE</anamorphic>");
    out.add(f + 4, "<pixelaspectratio>square</pixelaspectratio>");
    out.add(f + 4, "<fielddominance>none</fielddominance>");
    out.add(f + 3, "</samplecharacteristics>");
    out.add(f + 2, "</video>");
  }
  if (file.Audio) {
    out.add(f + 2, "<audio>");
    out.add(f + 3, "<samplecharacteristics>");
    out.add(f + 4, "<depth>16</depth>");
    out.leaf(f + 4, "samplerate", file.Audio->SampleRate);
    out.add(f + 3, "</samplecharacteristics>");
    out.leaf(f + 3, "channelcount", file.Audio->Channels);
    out.add(f + 2, "</audio>");
  }
  out.add(f + 1, "</media>");
  out.add(f, "</file>");
}

// The opening of an effect filter: its start tags and the five fixed leaves.
void effectHead(Lines& out, int g, std::string_view name, std::string_view id, std::string_view category,
                std::string_view media) {
  // The filter and effect tags stay open for the parameters; effectTail must follow to close them.
  out.add(g, "<filter>");
  out.add(g + 1, "<effect>");
  out.leaf(g + 2, "name", name);
  out.leaf(g + 2, "effectid", id);
  out.leaf(g + 2, "effectcategory", category);
  out.leaf(g + 2, "effecttype", category);
  out.leaf(g + 2, "mediatype", media);
}

void effectTail(Lines& out, int g) {
  out.add(g + 1, "</effect>");
  out.add(g, "</filter>");
}

// The opening of a filter parameter at depth d: its id, name and range from 0 to max.
void parameterHead(Lines& out, int d, std::string_view id, std::string_view name, std::string_view max) {
  out.add(d, "<parameter>");
  out.leaf(d + 1, "parameterid", id);
  out.leaf(d + 1, "name", name);
  out.add(d + 1, "<valuemin>0</valuemin>");
  out.leaf(d + 1, "valuemax", max);
}

void xLevel(Lines& out, int g, const std::vector<NleLevel>& levels, double start) {
  effectHead(out, g, "Audio Levels", "audiolevels", "audiolevels", "audio");
  parameterHead(out, g + 2, "level", "Level", "3.98109");
  // The static value comes before the keyframes, whose times count from the clip's start rather
  // than the timeline's.
  out.leaf(g + 3, "value", xNum(start));
  for (const NleLevel& k : levels) {
    out.add(g + 3, "<keyframe>");
    out.leaf(g + 4, "when", k.When);
    out.leaf(g + 4, "value", xNum(k.Value));
    out.add(g + 3, "</keyframe>");
  }
  out.add(g + 2, "</parameter>");
  effectTail(out, g);
}

void xMotion(Lines& out, int g, const NleMotion& m) {
  effectHead(out, g, "Basic Motion", "basic", "motion", "video");
  parameterHead(out, g + 2, "scale", "Scale", "1000");
  out.leaf(g + 3, "value", xNum(m.Scale));
  out.add(g + 2, "</parameter>");
  // Written out here because the centre is a pair, horiz and vert, and carries no range, which
  // parameterHead would add.
  out.add(g + 2, "<parameter>");
  out.add(g + 3, "<parameterid>center</parameterid>");
  out.add(g + 3, "<name>Center</name>");
  out.add(g + 3, "<value>");
  out.leaf(g + 4, "horiz", xNum(m.Center.H));
  out.leaf(g + 4, "vert", xNum(m.Center.V));
  out.add(g + 3, "</value>");
  out.add(g + 2, "</parameter>");
  effectTail(out, g);
}

void xLinks(Lines& out, int g, const std::vector<Placed>& group) {
  // The list is the whole group, the clip being written included, so a picture and its sound both
  // carry the same two blocks.
  for (const Placed& m : group) {
    out.add(g, "<link>");
    out.leaf(g + 1, "linkclipref", XmlEscape(m.Clip->ID));
    out.leaf(g + 1, "mediatype", m.Kind);
    out.leaf(g + 1, "trackindex", static_cast<std::int64_t>(m.Track));
    out.leaf(g + 1, "clipindex", static_cast<std::int64_t>(m.Index));
    if (std::string_view(m.Kind) == "audio") out.add(g + 1, "<groupindex>1</groupindex>");
    out.add(g, "</link>");
  }
}

Status xClipItem(Writer& w, const NleClip& k, bool video) {
  auto it = w.Files.find(k.FileID);
  // Checked before the opening tag is written. The message holds the ids unescaped, as it is not
  // XML.
  if (it == w.Files.end())
    return Fail(Error(Sprintf("clip %s points at a missing file %s", k.ID, k.FileID), ErrMissingFile, 400));
  const NleFile& f = *it->second;
  Lines& out = w.Out;
  // The depth below xmeml at 0, sequence 1, media 2, video or audio 3 and track 4.
  const int c = 5;
  out.add(c, "<clipitem id=\"" + XmlEscape(k.ID) + "\">");
  out.leaf(c + 1, "name", XmlEscape(k.Name));
  out.leaf(c + 1, "enabled", xBool(k.Enabled));
  // The length of the whole file, not of this use: frames 0 to 10 of a 100-frame file still give
  // 100.
  out.leaf(c + 1, "duration", f.DurationFrames);
  xRate(out, c + 1, w.T.Rate);
  out.leaf(c + 1, "start", k.Start);
  out.leaf(c + 1, "end", k.End);
  out.leaf(c + 1, "in", k.In);
  out.leaf(c + 1, "out", k.Out);
  if (video) {
    out.leaf(c + 1, "alphatype", f.Video && f.Video->Alpha ? "straight" : "none");
    out.add(c + 1, "<pixelaspectratio>square</pixelaspectratio>");
    out.add(c + 1, "<anamorphic>FALSE</anamorphic>");
  }
  // insert reports true only the first time an id is seen, so the full description is written once
  // and later clips refer to it by id.
  if (w.Written.insert(f.ID).second)
    xFile(w, c + 1, f);
  else
    out.add(c + 1, "<file id=\"" + XmlEscape(f.ID) + "\"/>");
  if (!video) {
    out.add(c + 1, "<sourcetrack>");
    out.add(c + 2, "<mediatype>audio</mediatype>");
    out.add(c + 2, "<trackindex>1</trackindex>");
    out.add(c + 1, "</sourcetrack>");
    // Keyframes without a gain start from 1, which is unchanged volume. Motion on a sound is
    // ignored, as gain and levels are on a picture.
    if (k.Gain || !k.Levels.empty()) xLevel(out, c + 1, k.Levels, k.Gain.value_or(1));
  } else if (k.Motion) {
    xMotion(out, c + 1, *k.Motion);
  }
  // A group with a single member gets no links, since there is nothing to tie it to.
  if (!k.LinkGroup.empty())
    if (auto g = w.Groups.find(k.LinkGroup); g != w.Groups.end() && g->second.size() >= 2)
      xLinks(out, c + 1, g->second);
  out.add(c, "</clipitem>");
  return {};
}

void linkGroups(Writer& w) {
  auto place = [&](const std::vector<NleTrack>& tracks, const char* kind) {
    for (std::size_t ti = 0; ti < tracks.size(); ++ti)
      for (std::size_t ci = 0; ci < tracks[ti].Clips.size(); ++ci) {
        const NleClip& c = tracks[ti].Clips[ci];
        // Positions count from 1 and include clips outside any group: the third clip on the second
        // video track is recorded as track 2, index 3.
        if (!c.LinkGroup.empty()) w.Groups[c.LinkGroup].push_back({&c, kind, ti + 1, ci + 1});
      }
  };
  // Video goes first, so pictures come ahead of sounds in a group's links.
  place(w.T.Video, "video");
  place(w.T.Audio, "audio");
}

// Leaves sequence, media and video open; xmemlDocument closes them after the tracks.
void head(Writer& w) {
  Lines& out = w.Out;
  out.add(0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  out.add(0, "<!DOCTYPE xmeml>");
  out.add(0, R"(<xmeml version="4">)");
  out.add(1, R"(<sequence id="sequence-1">)");
  out.leaf(2, "name", XmlEscape(w.T.Name));
  out.leaf(2, "duration", w.T.DurationFrames);
  xRate(out, 2, w.T.Rate);
  xTimecode(out, 2, w.T.Rate, std::nullopt);
  out.add(2, "<in>-1</in>");
  out.add(2, "<out>-1</out>");
  out.add(2, "<media>");
  out.add(3, "<video>");
  out.add(4, "<format>");
  out.add(5, "<samplecharacteristics>");
  xRate(out, 6, w.T.Rate);
  out.leaf(6, "width", w.T.Width);
  out.leaf(6, "height", w.T.Height);
  out.add(6, "<anamorphic>FALSE</anamorphic>");
  out.add(6, "<pixelaspectratio>square</pixelaspectratio>");
  out.add(6, "<fielddominance>none</fielddominance>");
  out.add(5, "</samplecharacteristics>");
  out.add(4, "</format>");
}

// Leaves audio open for the tracks. The sample rate and channel count here are fixed for the
// sequence; a file's own go out in xFile.
void audioHead(Lines& out) {
  out.add(3, "<audio>");
  out.add(4, "<numOutputChannels>2</numOutputChannels>");
  out.add(4, "<format>");
  out.add(5, "<samplecharacteristics>");
  out.add(6, "<depth>16</depth>");
  out.add(6, "<samplerate>48000</samplerate>");
  out.add(5, "</samplecharacteristics>");
  out.add(4, "</format>");
}

Status xTrack(Writer& w, const NleTrack& track, bool video) {
  w.Out.add(4, video ? "<track>" : R"(<track premiereTrackType="Stereo">)");
  for (const NleClip& k : track.Clips)
    if (Status s = xClipItem(w, k, video); !s) return s;
  w.Out.leaf(5, "enabled", xBool(track.Enabled));
  w.Out.add(5, "<locked>FALSE</locked>");
  w.Out.add(4, "</track>");
  return {};
}

}  // namespace

Result<std::string> xmemlDocument(const PathStyle& paths, const NleTimeline& t) {
  Writer w{t, paths, {}, {}, {}, {}};
  // Of two files with the same id the later one wins. The pointers lead into t.Files, so the
  // timeline must stay unchanged until the text is done.
  for (const NleFile& f : t.Files) w.Files[f.ID] = &f;
  linkGroups(w);
  head(w);
  for (const NleTrack& track : t.Video)
    if (Status s = xTrack(w, track, true); !s) return Fail(s.error());
  w.Out.add(3, "</video>");
  audioHead(w.Out);
  for (const NleTrack& track : t.Audio)
    if (Status s = xTrack(w, track, false); !s) return Fail(s.error());
  w.Out.add(3, "</audio>");
  w.Out.add(2, "</media>");
  w.Out.add(1, "</sequence>");
  w.Out.add(0, "</xmeml>");
  return w.Out.take();
}

Result<std::string> XmemlDocument(const NleTimeline& t) { return xmemlDocument(HostPathStyle(), t); }

}  // namespace fw::nle
