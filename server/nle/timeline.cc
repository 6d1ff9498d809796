/*
 * Builds the JSON form of an export timeline as a tree of jsval objects. ToValue sets the
 * top-level members and hands the tracks and files to listOf, which runs trackValue or fileValue
 * over them; those call further builders for clips, jobs, rates and timecodes. Nothing is kept
 * between calls and the timeline is only read. Optional parts are tested for presence, so a reader
 * must expect members to be missing.
 */
#include "nle/timeline.h"

namespace fw::nle {
namespace {

using jsval::Value;

// Numbers go in as doubles, so the frame counts cast at the calls stay exact up to 2^53.
Value num(double x) { return Value::NewNumber(x); }
Value str(const std::string& s) { return Value::NewString(s); }

Value rateValue(const NleRate& r) {
  Value v = Value::NewObject();
  v.Set("timebase", num(static_cast<double>(r.Timebase)));
  v.Set("ntsc", Value::NewBool(r.Ntsc));
  v.Set("fps", num(r.Fps));
  return v;
}

template <typename T, typename F>
Value listOf(const std::vector<T>& items, F each) {
  Value v = Value::NewArray();
  for (const T& item : items) v.Append(each(item));
  return v;
}

// An empty string is taken as absent: its key is left out instead of being set to an empty text.
void setText(Value& v, const char* key, const std::string& s) {
  if (!s.empty()) v.Set(key, str(s));
}

Value jobValue(const NleMediaJob& j) {
  Value v = Value::NewObject();
  v.Set("kind", str(j.Kind));
  setText(v, "clip", j.Clip);
  // Frames defaults to 0, so it is written for render jobs only; a copy job would otherwise seem
  // to ask for no frames.
  if (j.Kind == "render") v.Set("frames", num(static_cast<double>(j.Frames)));
  setText(v, "from", j.From);
  setText(v, "src", j.Src);
  if (j.Kind == "raster") {
    v.Set("w", num(j.W));
    v.Set("h", num(j.H));
  }
  setText(v, "to", j.To);
  if (j.Segment) {
    Value s = Value::NewObject();
    s.Set("from", num(j.Segment->From));
    s.Set("to", num(j.Segment->To));
    s.Set("speed", num(j.Segment->Speed));
    s.Set("seconds", num(j.Segment->Seconds));
    v.Set("segment", s);
  }
  setText(v, "role", j.Role);
  return v;
}

Value timecodeValue(const NleTimecode& t) {
  Value v = Value::NewObject();
  v.Set("value", str(t.Value));
  v.Set("rate", rateValue(t.Rate));
  return v;
}

Value fileValue(const NleFile& f) {
  Value v = Value::NewObject();
  v.Set("id", str(f.ID));
  v.Set("name", str(f.Name));
  v.Set("path", str(f.Path));
  v.Set("job", jobValue(f.Job));
  v.Set("durationFrames", num(static_cast<double>(f.DurationFrames)));
  if (f.Video) {
    Value w = Value::NewObject();
    w.Set("w", num(f.Video->W));
    w.Set("h", num(f.Video->H));
    w.Set("alpha", Value::NewBool(f.Video->Alpha));
    w.Set("still", Value::NewBool(f.Video->Still));
    // The rate can be missing though the file has video, so it has a test of its own.
    if (f.Video->Fps) w.Set("fps", num(*f.Video->Fps));
    v.Set("video", w);
  }
  if (f.Audio) {
    Value a = Value::NewObject();
    a.Set("channels", num(static_cast<double>(f.Audio->Channels)));
    a.Set("sampleRate", num(static_cast<double>(f.Audio->SampleRate)));
    v.Set("audio", a);
  }
  if (f.Timecode) v.Set("timecode", timecodeValue(*f.Timecode));
  return v;
}

Value clipValue(const NleClip& c) {
  Value v = Value::NewObject();
  v.Set("id", str(c.ID));
  v.Set("name", str(c.Name));
  v.Set("fileId", str(c.FileID));
  // The first pair fixes the list's type, which lets the others be bare braces.
  for (auto [key, n] : {std::pair{"start", c.Start}, {"end", c.End}, {"in", c.In}, {"out", c.Out}})
    v.Set(key, num(static_cast<double>(n)));
  v.Set("enabled", Value::NewBool(c.Enabled));
  if (c.Motion) {
    Value m = Value::NewObject(), centre = Value::NewObject();
    m.Set("scale", num(c.Motion->Scale));
    centre.Set("h", num(c.Motion->Center.H));
    centre.Set("v", num(c.Motion->Center.V));
    m.Set("center", centre);
    v.Set("motion", m);
  }
  // Presence decides here, not the value: a gain of 0 is written as 0, while a clip without one
  // gets no member.
  if (c.Gain) v.Set("gain", num(*c.Gain));
  if (!c.Levels.empty())
    v.Set("levels", listOf(c.Levels, [](const NleLevel& l) {
            Value k = Value::NewObject();
            k.Set("when", num(static_cast<double>(l.When)));
            k.Set("value", num(l.Value));
            return k;
          }));
  setText(v, "linkGroup", c.LinkGroup);
  setText(v, "sourceRow", c.SourceRow);
  return v;
}

Value trackValue(const NleTrack& t) {
  Value v = Value::NewObject();
  v.Set("name", str(t.Name));
  v.Set("enabled", Value::NewBool(t.Enabled));
  v.Set("clips", listOf(t.Clips, clipValue));
  // Track 0 is written too, since the optional is tested and not the number in it.
  if (t.SourceTrack) v.Set("sourceTrack", num(static_cast<double>(*t.SourceTrack)));
  setText(v, "role", t.Role);
  return v;
}

}  // namespace

jsval::Value ToValue(const NleTimeline& t) {
  Value v = Value::NewObject();
  v.Set("name", str(t.Name));
  v.Set("rate", rateValue(t.Rate));
  v.Set("width", num(static_cast<double>(t.Width)));
  v.Set("height", num(static_cast<double>(t.Height)));
  v.Set("durationFrames", num(static_cast<double>(t.DurationFrames)));
  v.Set("video", listOf(t.Video, trackValue));
  v.Set("audio", listOf(t.Audio, trackValue));
  v.Set("files", listOf(t.Files, fileValue));
  return v;
}

}  // namespace fw::nle
