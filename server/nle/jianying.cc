/*
 * Turns a planned timeline and its cues into the two JSON documents of a Jianying or CapCut draft:
 * the content document with tracks and materials, and the meta document with the imported media.
 * Draft does the work in one pass: it records linked sound volumes, writes video, audio and
 * subtitle tracks in that order, and then assembles the documents from what has piled up. Each
 * segment refers to its materials by id, so materials are created before the segment that names
 * them. Times are counted in frames until they are written, when they become whole microseconds.
 * DraftFileTexts then serialises the result under the draft's file names.
 */
#include "nle/jianying.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <map>
#include <set>

#include "base/ascii.h"
#include "base/format.h"
#include "base/random.h"
#include "base/utf16.h"
#include "captions/style.h"
#include "nle/arith.h"
#include "nle/internal.h"
#include "jsval/object.h"
#include "nle/xmeml.h"

namespace fw::nle {
namespace {

using jsval::Value;

// A number or text as a Value, for the lists of the documents.
Value toV(int n) { return Value::NewNumber(n); }
Value toV(std::int64_t n) { return Value::NewNumber(static_cast<double>(n)); }
Value toV(double n) { return Value::NewNumber(n); }
Value toV(std::string s) { return Value::NewString(std::move(s)); }

Value list(std::initializer_list<Value> items = {}) { return Value::NewArray(jsval::Array(items)); }

std::int64_t systemNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Cuts at either separator whatever the system, so C:\a\b.mp4 gives b.mp4; a path without a
// separator is returned whole.
std::string fileName(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// An app other than exactly "capcut" gets the second set of values, the empty string included.
Value platformRecord(std::string_view app) {
  bool capcut = app == "capcut";
  return jsval::Object({{"app_id", capcut ? 359289 : 3704},
                {"app_source", capcut ? "cc" : "lv"},
                {"app_version", "5.9.0"},
                {"os", "windows"}});
}

// One factor s serves both axes, which agrees with the uniform_scale record that callers set
// beside it.
Value clipSettings(double s, double x, double y) {
  return jsval::Object({{"alpha", 1},
                {"flip", jsval::Object({{"horizontal", false}, {"vertical", false}})},
                {"rotation", 0},
                {"scale", jsval::Object({{"x", s}, {"y", s}})},
                {"transform", jsval::Object({{"x", x}, {"y", y}})}});
}

Value uniformScale() { return jsval::Object({{"on", true}, {"value", 1}}); }
Value hdrSettings() { return jsval::Object({{"intensity", 1}, {"mode", 1}, {"nits", 1000}}); }
Value minusOneRange() { return jsval::Object({{"duration", -1}, {"start", -1}}); }

// The state of one draft: the id source, the materials made so far and the tracks.
class Draft {
 public:
  // The input is kept by reference and files_ points into its file list, so it must outlive the
  // Draft. An absent NewID falls back to random UUIDs and a NowMs of 0 to the system clock;
  // supplying both makes the output repeatable. The frame rate is a divisor later and must not be
  // zero.
  explicit Draft(const JianyingDraftInput& in)
      : in_(in), fps_(in.Timeline.Rate.Fps), newID_(in.NewID ? in.NewID : RandomUUID) {
    nowMs_ = in.NowMs ? in.NowMs : systemNowMs();
    for (const NleFile& f : in.Timeline.Files) files_.emplace(f.ID, &f);
    materials_ = Value::NewObject();
    // Every kind starts with an empty list, so the document carries the full set of keys and
    // addMaterial finds a list to append to.
    for (std::string_view kind : DraftMaterialKinds()) materials_.Set(kind, list());
    imported_ = list();
    tracks_ = list();
  }

  // The order matters. linkVolumes comes first because both track writers read its maps. Each
  // track takes the current track count as its render index, so video lies below audio and
  // subtitles in the numbering. The documents come last because they copy in the finished tracks,
  // materials, imports and subtitle task, and both carry the same draft id. The first failing
  // track ends the work with its error. Call it once per Draft, since the tracks pile up in the
  // object.
  Result<JianyingDraftDocs> Make() {
    linkVolumes();
    for (const NleTrack& t : in_.Timeline.Video)
      if (Status s = videoTrack(t); !s) return Fail(s.error());
    for (const NleTrack& t : in_.Timeline.Audio)
      if (Status s = audioTrack(t); !s) return Fail(s.error());
    subtitles();
    std::string id = upperID();
    Value content = contentDoc(id);
    return JianyingDraftDocs{content, metaDoc(id)};
  }

 private:
  // Rounds to a whole microsecond: at 30 fps frame 1 is 33333 and frame 2 is 66667.
  double us(std::int64_t frames) const { return jsval::Round(static_cast<double>(frames) * 1e6 / fps_); }
  // The duration is the difference of the rounded ends, not the rounded length, so neighbouring
  // clips meet exactly. At 30 fps frames 1 to 2 last 66667 - 33333 = 33334, while rounding one
  // frame by itself would give 33333 and leave a gap of one microsecond.
  Value range(std::int64_t a, std::int64_t b) const {
    return jsval::Object({{"start", us(a)}, {"duration", us(b) - us(a)}});
  }
  // Materials, segments and tracks use this form without hyphens; the draft itself and the
  // imported media use upperID, which keeps them.
  std::string plainID() {
    std::string id = newID_();
    std::erase(id, '-');
    return id;
  }
  std::string upperID() { return AsciiUpper(newID_()); }
  // The kind must be one that DraftMaterialKinds lists, as the constructor made lists for those
  // alone.
  void addMaterial(std::string_view kind, Value record) { materials_.Get(kind).Append(std::move(record)); }

  // The pointer is borrowed from the input timeline. A clip naming an unknown file id is a 400
  // error, which stops the draft.
  Result<const NleFile*> fileOf(const NleClip& c) const {
    auto it = files_.find(c.FileID);
    if (it == files_.end())
      return Fail(Error(Sprintf("clip %s points at a missing file %s", c.ID, c.FileID), ErrMissingFile, 400));
    return it->second;
  }

  // A file without video facts, such as a plain sound, is not a still.
  static bool isStill(const NleFile& f) { return f.Video && f.Video->Still; }

  // The segment template; its id is drawn now, after the segment's materials.
  Value segment() {
    // These are defaults that the callers overwrite with SetAll, so a key left out there keeps the
    // value given here. Speed stays 1 for every segment.
    return jsval::Object({{"enable_adjust", true},
                  {"enable_color_correct_adjust", false},
                  {"enable_color_curves", true},
                  {"enable_color_match_adjust", false},
                  {"enable_color_wheels", true},
                  {"enable_lut", true},
                  {"enable_smart_color_adjust", false},
                  {"last_nonzero_volume", 1},
                  {"reverse", false},
                  {"track_attribute", 0},
                  {"track_render_index", 0},
                  {"visible", true},
                  {"id", plainID()},
                  {"common_keyframes", list()},
                  {"keyframe_refs", list()},
                  {"speed", 1},
                  {"volume", 1},
                  {"is_tone_modify", false}});
  }

  // A disabled track is marked with attribute 1. videoTrack passes true regardless and hides its
  // segments one by one instead.
  Value track(std::string id, bool enabled, const std::string& name, std::string_view type, Value segments) {
    return jsval::Object({{"attribute", enabled ? 0 : 1},
                  {"flag", type == "text" ? 1 : 0},
                  {"id", std::move(id)},
                  {"is_default_name", false},
                  {"name", name},
                  {"type", std::string(type)},
                  {"segments", std::move(segments)}});
  }

  // Each call makes a new record, so no two segments share one; the caller must put the returned
  // id in extra_material_refs.
  std::string speedMaterial() {
    std::string id = plainID();
    addMaterial("speeds",
                jsval::Object({{"curve_speed", nullptr}, {"id", id}, {"mode", 0}, {"speed", 1}, {"type", "speed"}}));
    return id;
  }

  // Entries are shared by path, not by file id or kind. Since video tracks are written before
  // audio tracks, a source used for both is entered with its picture kind and size, and the later
  // "music" request just gets the same id back.
  std::string importedMedia(std::string_view kind, const NleFile& f) {
    if (auto it = importedIDs_.find(f.Path); it != importedIDs_.end()) return it->second;
    std::string id = upperID();
    importedIDs_.emplace(f.Path, id);
    double w = f.Video ? f.Video->W : 0, h = f.Video ? f.Video->H : 0;
    // A photo has no length of its own and is entered with 5000000 microseconds, 5 seconds. Files
    // without video facts get width and height 0.
    imported_.Append(jsval::Object({{"ai_group_type", ""},
                            {"create_time", -1},
                            {"duration", kind == "photo" ? 5000000.0 : us(f.DurationFrames)},
                            {"enter_from", 0},
                            {"extra_info", fileName(f.Path)},
                            {"file_Path", f.Path},
                            {"height", h},
                            {"id", id},
                            {"import_time", -1},
                            {"import_time_ms", -1},
                            {"item_source", 1},
                            {"material_color_tag", ""},
                            {"md5", ""},
                            {"metetype", std::string(kind)},
                            {"roughcut_time_range", minusOneRange()},
                            {"sub_time_range", minusOneRange()},
                            {"type", 0},
                            {"width", w}}));
    return id;
  }

  // A still is given 1.08e10 microseconds, three hours, as its length, so a segment can show it
  // far longer than the file's own frame count would allow. Without video facts the size falls
  // back to the timeline's, the same fallback videoSegment uses for its scale. The local id ties
  // the material to its imported entry.
  Value videoMaterial(const std::string& id, const std::string& local, const NleFile& f) {
    bool still = isStill(f);
    const NleTimeline& t = in_.Timeline;
    return jsval::Object({{"audio_fade", nullptr},
                  {"category_id", ""},
                  {"category_name", "local"},
                  {"check_flag", 63487},
                  {"crop", jsval::Object({{"upper_left_x", 0},
                                  {"upper_left_y", 0},
                                  {"upper_right_x", 1},
                                  {"upper_right_y", 0},
                                  {"lower_left_x", 0},
                                  {"lower_left_y", 1},
                                  {"lower_right_x", 1},
                                  {"lower_right_y", 1}})},
                  {"crop_ratio", "free"},
                  {"crop_scale", 1},
                  {"duration", still ? 1.08e10 : us(f.DurationFrames)},
                  {"height", f.Video ? f.Video->H : static_cast<double>(t.Height)},
                  {"width", f.Video ? f.Video->W : static_cast<double>(t.Width)},
                  {"id", id},
                  {"local_material_id", local},
                  {"material_id", id},
                  {"material_name", fileName(f.Path)},
                  {"media_path", ""},
                  {"path", f.Path},
                  {"type", still ? "photo" : "video"}});
  }

  // Here id is the material's own id and local the imported entry's, as in videoMaterial; the
  // length is the whole file's, not the part a clip plays.
  Value audioMaterial(const std::string& id, const std::string& local, const NleFile& f) {
    return jsval::Object({{"app_id", 0},
                  {"category_id", ""},
                  {"category_name", "local"},
                  {"check_flag", 3},
                  {"copyright_limit_type", "none"},
                  {"duration", us(f.DurationFrames)},
                  {"effect_id", ""},
                  {"formula_id", ""},
                  {"id", id},
                  {"local_material_id", local},
                  {"music_id", id},
                  {"name", fileName(f.Path)},
                  {"path", f.Path},
                  {"source_platform", 0},
                  {"type", "extract_music"},
                  {"wave_points", list()}});
  }

  // The id of the file's material of the kind ("video" or "audio"), made on first use.
  std::string mediaMaterial(std::string_view kind, const NleFile& f) {
    // The kind is part of the key because a source with picture and sound needs two materials,
    // while both point to one imported entry. Clips that repeat a file reuse the material made for
    // the first.
    std::string key = std::string(kind) + ":" + f.ID;
    if (auto it = mediaIDs_.find(key); it != mediaIDs_.end()) return it->second;
    // The material's id is drawn before importedMedia draws one, so with a counting NewID the
    // numbering depends on this order.
    std::string id = plainID();
    if (kind == "video") {
      std::string local = importedMedia(isStill(f) ? "photo" : "video", f);
      addMaterial("videos", videoMaterial(id, local, f));
    } else {
      std::string local = importedMedia("music", f);
      addMaterial("audios", audioMaterial(id, local, f));
    }
    mediaIDs_.emplace(key, id);
    return id;
  }

  // The volume of each linked sound without keyframes, heard through its video segment.
  void linkVolumes() {
    // Sounds with keyframes are skipped, because a video segment carries a single volume; they
    // stay on their audio track. A missing gain counts as 1, and a disabled clip or track as 0. If
    // a group holds several such sounds, the last one sets the volume.
    for (const NleTrack& t : in_.Timeline.Audio)
      for (const NleClip& c : t.Clips)
        if (!c.LinkGroup.empty() && c.Levels.empty())
          linkVolume_[c.LinkGroup] = t.Enabled && c.Enabled ? c.Gain.value_or(1) : 0;
    // Groups seen on video tracks are kept apart, so a linked sound whose picture is not on the
    // timeline is still written as audio.
    for (const NleTrack& t : in_.Timeline.Video)
      for (const NleClip& c : t.Clips)
        if (!c.LinkGroup.empty()) videoGroups_.insert(c.LinkGroup);
  }

  // Builds one segment with the materials it names. The scale needs converting, since the
  // timeline's is relative to the source's pixels and the draft's to the source fitted into the
  // canvas.
  Result<Value> videoSegment(const NleTrack& t, const NleClip& c, std::size_t index) {
    auto found = fileOf(c);
    if (!found) return Fail(found.error());
    const NleFile& f = **found;
    const NleTimeline& tl = in_.Timeline;
    double fw = f.Video ? f.Video->W : static_cast<double>(tl.Width);
    double fh = f.Video ? f.Video->H : static_cast<double>(tl.Height);
    // The factor that fits the source inside the canvas. For 3840 x 2160 on 1920 x 1080 it is 0.5,
    // so a motion scale of 50 is written as 0.5 / 0.5 = 1. For 800 x 600 it is min(2.4, 1.8) =
    // 1.8, and a scale of 100 becomes 0.555556.
    double fit = std::min(static_cast<double>(tl.Width) / fw, static_cast<double>(tl.Height) / fh);
    double s = c.Motion ? c.Motion->Scale / 100 : 1;
    double h = c.Motion ? c.Motion->Center.H : 0, v = c.Motion ? c.Motion->Center.V : 0;
    // A video is silent unless its group has a recorded volume; otherwise its sound would be heard
    // twice, here and from its own audio segment.
    double linked = 0;
    if (auto it = linkVolume_.find(c.LinkGroup); !c.LinkGroup.empty() && it != linkVolume_.end())
      linked = it->second;
    // A still has no place in source time, so its source range starts at 0 and lasts as long as
    // the clip is shown, whatever In and Out say.
    Value source =
        isStill(f) ? jsval::Object({{"start", 0}, {"duration", us(c.End) - us(c.Start)}}) : range(c.In, c.Out);
    std::string material = mediaMaterial("video", f);
    Value target = range(c.Start, c.End);
    std::string speed = speedMaterial();
    Value seg = segment();
    // Offsets are doubled and the vertical one changes sign: a centre of 0.25, 0.25 is written as
    // 0.5, -0.5. The track's enabled state is folded into visible here. A volume of 0 is paired
    // with a last non-zero volume of 1, so that field never holds 0.
    jsval::SetAll(seg, {{"material_id", material},
                 {"target_timerange", target},
                 {"source_timerange", source},
                 {"visible", t.Enabled && c.Enabled},
                 {"volume", linked},
                 {"last_nonzero_volume", linked == 0 ? 1 : linked},
                 {"extra_material_refs", list({toV(speed)})},
                 {"clip", clipSettings(round6(s / fit), round6(2 * h), round6(-2 * v))},
                 {"uniform_scale", uniformScale()},
                 {"hdr_settings", hdrSettings()},
                 {"render_index", static_cast<std::int64_t>(index)}});
    return seg;
  }

  // The render index is the track's place in the list, read before the track is appended. A track
  // without clips is still written, unlike in audioTrack, and a failing clip leaves the whole
  // track out.
  Status videoTrack(const NleTrack& t) {
    std::string id = plainID();
    std::size_t index = tracks_.Len();
    Value segments = list();
    for (const NleClip& c : t.Clips) {
      auto seg = videoSegment(t, c, index);
      if (!seg) return Fail(seg.error());
      segments.Append(*seg);
    }
    tracks_.Append(track(id, true, t.Name, "video", segments));
    return {};
  }

  // A sound heard through its video segment is not written on its own.
  bool heardThroughVideo(const NleClip& c) const {
    // Both lookups are needed: the first shows that a volume was recorded for the group, the
    // second that a video segment exists to carry it. Dropping the sound with either one missing
    // would lose it.
    return !c.LinkGroup.empty() && linkVolume_.contains(c.LinkGroup) && videoGroups_.contains(c.LinkGroup);
  }

  // The fade material's id when the levels fade in or out; "" otherwise.
  std::string fadeMaterial(const std::vector<NleLevel>& levels) {
    // A fade needs a zero at the outer end and a neighbour to measure to. At 25 fps the levels 0
    // at frame 0, 0.5 at 12, 0.5 at 75 and 0 at 100 give a fade in of 12 frames, 480000
    // microseconds, and a fade out of 25, 1000000. The fade in takes the second level's frame as
    // its length, so it relies on the first being at frame 0.
    if (levels.size() < 2) return "";
    std::size_t n = levels.size();
    std::int64_t in = levels[0].Value == 0 ? levels[1].When : 0;
    std::int64_t out = levels[n - 1].Value == 0 ? levels[n - 1].When - levels[n - 2].When : 0;
    if (in <= 0 && out <= 0) return "";
    std::string id = plainID();
    addMaterial("audio_fades", jsval::Object({{"id", id},
                                      {"fade_in_duration", us(in)},
                                      {"fade_out_duration", us(out)},
                                      {"fade_type", 0},
                                      {"type", "audio_fade"}}));
    return id;
  }

  // Writes a sound as one constant volume plus, where the levels begin or end at zero, a fade
  // material. The keyframes themselves are not written.
  Result<Value> audioSegment(const NleClip& c, std::size_t index) {
    auto found = fileOf(c);
    if (!found) return Fail(found.error());
    double level = c.Gain.value_or(1);
    // With keyframes the loudest one becomes the volume and Gain is ignored; the first level would
    // not do, since it is 0 in a fade in.
    if (!c.Levels.empty()) {
      level = c.Levels[0].Value;
      for (const NleLevel& l : c.Levels) level = std::max(level, l.Value);
    }
    std::string speed = speedMaterial();
    Value refs = list({toV(speed)});
    if (std::string fade = fadeMaterial(c.Levels); !fade.empty()) refs.Append(toV(fade));
    // Switching a clip off zeroes the volume but keeps its level beside it: 0.5 on a disabled clip
    // gives volume 0 and last non-zero 0.5. A level that rounds to 0 is recorded there as 1.
    double volume = c.Enabled ? round6(level) : 0;
    double lastNonzero = round6(level) == 0 ? 1 : round6(level);
    std::string material = mediaMaterial("audio", **found);
    Value seg = segment();
    jsval::SetAll(seg, {{"material_id", material},
                 {"target_timerange", range(c.Start, c.End)},
                 {"source_timerange", range(c.In, c.Out)},
                 {"volume", volume},
                 {"last_nonzero_volume", lastNonzero},
                 {"extra_material_refs", refs},
                 {"clip", nullptr},
                 {"hdr_settings", nullptr},
                 {"render_index", static_cast<std::int64_t>(index)}});
    return seg;
  }

  // Filters before drawing an id or taking an index, so a track whose sounds are all heard through
  // video leaves neither an empty track nor a gap in the numbering. The track's enabled state goes
  // on the track, not on its segments.
  Status audioTrack(const NleTrack& t) {
    std::vector<const NleClip*> kept;
    for (const NleClip& c : t.Clips)
      if (!heardThroughVideo(c)) kept.push_back(&c);
    if (kept.empty()) return {};
    std::string id = plainID();
    std::size_t index = tracks_.Len();
    Value segments = list();
    for (const NleClip* c : kept) {
      auto seg = audioSegment(*c, index);
      if (!seg) return Fail(seg.error());
      segments.Append(*seg);
    }
    tracks_.Append(track(id, t.Enabled, t.Name, "audio", segments));
    return {};
  }

  // Returns JSON serialised into a string, because the text material holds its content as text and
  // not as an object. The shade fills all three colour channels, so 1 gives a white fill and 0 a
  // black outline.
  static Value textContent(const std::string& text) {
    auto solid = [](double shade) {
      return jsval::Object({{"render_type", "solid"},
                    {"solid", jsval::Object({{"alpha", 1}, {"color", list({toV(shade), toV(shade), toV(shade)})}})}});
    };
    std::int64_t points = 0;
    // The style range counts code points while the text is UTF-8, so each step advances by the
    // decoded length: a two-byte letter followed by "!" counts 2, not 3.
    for (std::size_t i = 0, len = 0; i < text.size(); i += len, points++) DecodeRune(text, i, &len);
    Value style = jsval::Object({{"fill", jsval::Object({{"alpha", 1}, {"content", solid(1)}})},
                         {"range", list({toV(0), toV(points)})},
                         {"size", 6},
                         {"bold", false},
                         {"italic", false},
                         {"underline", false},
                         {"strokes", list({jsval::Object({{"content", solid(0)}, {"width", 0.08}})})}});
    return toV(jsval::Stringify(jsval::Object({{"styles", list({style})}, {"text", text}})));
  }

  // Reads language_ and taskID_, so subtitles must set both before calling it. The group id is
  // built from the language and the draft's time, which puts all subtitles of a draft in one
  // group.
  Value textMaterial(const std::string& id, const std::string& text) {
    auto lists = [](std::initializer_list<std::string_view> names) {
      Value o = Value::NewObject();
      for (std::string_view n : names) o.Set(n, list());
      return o;
    };
    return jsval::Object({{"id", id},
                  {"type", "subtitle"},
                  {"add_type", 1},
                  {"recognize_task_id", taskID_},
                  {"recognize_text", text},
                  {"language", language_},
                  {"group_id", language_ + "_" + std::to_string(nowMs_)},
                  {"words", lists({"start_time", "end_time", "text"})},
                  {"current_words", lists({"start_time", "end_time", "text"})},
                  {"subtitle_keywords", lists({"range"})},
                  {"typesetting", 0},
                  {"alignment", 1},
                  {"letter_spacing", 0},
                  {"line_spacing", 0.02},
                  {"line_feed", 1},
                  {"line_max_width", 0.82},
                  {"force_apply_line_max_width", false},
                  {"check_flag", 15},
                  {"global_alpha", 1},
                  {"content", textContent(text)}});
  }

  // Writes the usable cues as one text track above the others. Cues are filtered first, so when
  // none is left there is no track, no task and no id drawn.
  void subtitles() {
    std::vector<std::pair<const JianyingCue*, std::string>> kept;
    std::string joined;
    for (const JianyingCue& c : in_.Cues) {
      // Cues of nothing but white space are dropped, and so is a length not above 0; the negated
      // comparison also catches NaN.
      std::string text = JSTrim(c.Text);
      // A start or length that is no finite number has no frame to snap to.
      if (text.empty() || !(c.DurMs > 0) || !std::isfinite(c.StartMs) || !std::isfinite(c.DurMs)) continue;
      // The kept texts are joined by blanks so the language is judged from all of them together,
      // not from one short cue.
      joined += (kept.empty() ? "" : " ") + c.Text;
      kept.emplace_back(&c, std::move(text));
    }
    if (kept.empty()) return;
    // A given language wins over detection. When detection finds none the code is empty, which
    // appLanguage turns into en-US.
    std::string code = in_.Language.empty() ? captions::LanguageOf(joined).value_or("") : in_.Language;
    language_ = appLanguage(code);
    taskID_ = plainID().substr(0, 24) + "_0_0";
    // One task stands for the whole subtitle track: each text material names its id, and config
    // lists it in the content document.
    subtitleTask_ = jsval::Object({{"id", taskID_},
                           {"type", 10},
                           {"language", language_},
                           {"content", ""},
                           {"remove_invalid_task_id", ""},
                           {"ai_accurate_recognize_enable", false},
                           {"supplies_commit_id", ""},
                           {"is_local_asr", false}});
    std::string trackID = plainID();
    std::int64_t index = static_cast<std::int64_t>(tracks_.Len());
    Value segments = list();
    for (const auto& [cue, text] : kept) {
      std::string id = plainID();
      addMaterial("texts", textMaterial(id, text));
      // Start and end are snapped to frames separately, so the end does not inherit the start's
      // rounding.
      auto start = static_cast<std::int64_t>(jsval::Round(cue->StartMs / 1000 * fps_));
      auto end = static_cast<std::int64_t>(jsval::Round((cue->StartMs + cue->DurMs) / 1000 * fps_));
      // A cue shorter than a frame can snap to nothing. At 30 fps, 10 ms from 1000 ms gives frames
      // 30 and 30, and the end is moved to 31 so that the segment has a length.
      if (end <= start) end = start + 1;
      Value seg = segment();
      jsval::SetAll(seg, {{"material_id", id},
                   {"target_timerange", range(start, end)},
                   {"source_timerange", nullptr},
                   {"extra_material_refs", list()},
                   {"clip", clipSettings(1, 0, -0.8)},
                   {"uniform_scale", uniformScale()},
                   {"render_index", index}});
      segments.Append(seg);
    }
    tracks_.Append(track(trackID, true, "Subtitles", "text", segments));
  }

  // subtitleTask_ is still undefined when no cue was kept, and the task list is then empty rather
  // than holding an undefined entry.
  Value config() const {
    return jsval::Object({{"adjust_max_index", 1},
                  {"attachment_info", list()},
                  {"combination_max_index", 1},
                  {"export_range", nullptr},
                  {"extract_audio_last_index", 1},
                  {"lyrics_recognition_id", ""},
                  {"lyrics_sync", true},
                  {"lyrics_taskinfo", list()},
                  {"maintrack_adsorb", false},
                  {"material_save_mode", 0},
                  {"multi_language_current", "none"},
                  {"multi_language_list", list()},
                  {"multi_language_main", "none"},
                  {"multi_language_mode", "none"},
                  {"original_sound_last_index", 1},
                  {"record_audio_last_index", 1},
                  {"sticker_max_index", 1},
                  {"subtitle_keywords_config", nullptr},
                  {"subtitle_recognition_id", ""},
                  {"subtitle_sync", true},
                  {"subtitle_taskinfo", subtitleTask_.IsUndefined() ? list() : list({subtitleTask_})},
                  {"system_font_list", list()},
                  {"video_mute", false},
                  {"zoom_info_params", nullptr}});
  }

  // Must run after the tracks and subtitles are written, since it takes materials_, tracks_ and
  // the task as they stand. The creation and update times are 0 here; metaDoc carries the real
  // ones.
  Value contentDoc(const std::string& id) const {
    const NleTimeline& t = in_.Timeline;
    // The keyframe lists are present but empty, because levels were already reduced to a volume
    // and a fade.
    Value keyframes = Value::NewObject();
    for (std::string_view k :
         {"adjusts", "audios", "effects", "filters", "handwrites", "stickers", "texts", "videos"})
      keyframes.Set(k, list());
    return jsval::Object({{"canvas_config", jsval::Object({{"width", t.Width}, {"height", t.Height}, {"ratio", "original"}})},
                  {"color_space", 0},
                  {"config", config()},
                  {"cover", nullptr},
                  {"create_time", 0},
                  {"duration", us(t.DurationFrames)},
                  {"extra_info", nullptr},
                  {"fps", fps_},
                  {"free_render_index_mode_on", false},
                  {"group_container", nullptr},
                  {"id", id},
                  {"keyframe_graph_list", list()},
                  {"keyframes", keyframes},
                  {"last_modified_platform", platformRecord(in_.App)},
                  {"platform", platformRecord(in_.App)},
                  {"materials", materials_},
                  {"mutable_config", nullptr},
                  {"name", in_.Name},
                  {"new_version", "110.0.0"},
                  {"relationships", list()},
                  {"render_index_track_mode_on", false},
                  {"retouch_cover", nullptr},
                  {"source", "default"},
                  {"static_cover_image_path", ""},
                  {"time_marks", nullptr},
                  {"tracks", tracks_},
                  {"update_time", 0},
                  {"version", 360000}});
  }

  Value metaDoc(const std::string& id) const {
    Value groups = list();
    // Every group type gets an entry, but the imported media go under type 0 alone.
    for (int type : {0, 1, 2, 3, 6, 7, 8})
      groups.Append(jsval::Object({{"type", type}, {"value", type == 0 ? imported_ : list()}}));
    // Milliseconds become microseconds, the unit of the durations: 1700000000000 is written as
    // 1700000000000000, which a double still holds exactly.
    double created = static_cast<double>(nowMs_) * 1000;
    return jsval::Object({{"cloud_package_completed_time", ""},
                  {"draft_cloud_capcut_purchase_info", ""},
                  {"draft_cloud_last_action_download", false},
                  {"draft_cloud_materials", list()},
                  {"draft_cloud_purchase_info", ""},
                  {"draft_cloud_template_id", ""},
                  {"draft_cloud_tutorial_info", ""},
                  {"draft_cloud_videocut_purchase_info", ""},
                  {"draft_cover", ""},
                  {"draft_deeplink_url", ""},
                  {"draft_enterprise_info", jsval::Object({{"draft_enterprise_extra", ""},
                                                   {"draft_enterprise_id", ""},
                                                   {"draft_enterprise_name", ""},
                                                   {"enterprise_material", list()}})},
                  {"draft_fold_path", in_.FoldPath},
                  {"draft_id", id},
                  {"draft_is_ai_packaging_used", false},
                  {"draft_is_ai_shorts", false},
                  {"draft_is_ai_translate", false},
                  {"draft_is_article_video_draft", false},
                  {"draft_is_from_deeplink", "false"},
                  {"draft_is_invisible", false},
                  {"draft_materials", groups},
                  {"draft_materials_copied_info", list()},
                  {"draft_name", in_.Name},
                  {"draft_new_version", ""},
                  {"draft_removable_storage_device", ""},
                  {"draft_root_path", in_.RootPath},
                  {"draft_segment_extra_info", list()},
                  {"draft_type", ""},
                  {"tm_draft_cloud_completed", ""},
                  {"tm_draft_cloud_modified", 0},
                  {"tm_draft_create", created},
                  {"tm_draft_modified", created},
                  {"tm_draft_removed", 0},
                  {"tm_duration", us(in_.Timeline.DurationFrames)}});
  }

  const JianyingDraftInput& in_;
  double fps_;
  std::function<std::string()> newID_;
  std::int64_t nowMs_ = 0;
  // Borrowed pointers into the input's file list, by file id; if an id occurs twice the first file
  // is kept.
  std::map<std::string, const NleFile*> files_;
  // The first three are filled while tracks are written; subtitleTask_ stays undefined until a cue
  // is kept.
  Value materials_, imported_, tracks_, subtitleTask_;
  std::map<std::string, std::string> mediaIDs_;     // "video:file-1" → the material's plain id
  std::map<std::string, std::string> importedIDs_;  // file path → the entry's upper id
  // Link group to the volume its video segment plays at. An entry of 0 still counts as present, so
  // a muted linked sound is not written a second time as audio.
  std::map<std::string, double> linkVolume_;
  std::set<std::string> videoGroups_;
  std::string language_, taskID_;
};

// The region for a code that names none. Keys are lower case because appLanguage lowers the
// language before looking it up.
const std::map<std::string, std::string, std::less<>> kRegions = {
    {"zh", "CN"}, {"ja", "JP"}, {"ko", "KR"}, {"en", "US"}, {"es", "ES"},
    {"fr", "FR"}, {"de", "DE"}, {"pt", "BR"}, {"ru", "RU"}, {"th", "TH"},
    {"ar", "SA"}, {"hi", "IN"}, {"vi", "VN"}, {"id", "ID"}, {"it", "IT"},
};

}  // namespace

// The keys of the content document's materials object. A kind passed to addMaterial has to be
// listed here, and the views stay valid because they refer to string literals.
const std::vector<std::string_view>& DraftMaterialKinds() {
  static const std::vector<std::string_view> kinds = {
      "ai_translates",
      "audio_balances",
      "audio_effects",
      "audio_fades",
      "audio_track_indexes",
      "audios",
      "beats",
      "canvases",
      "chromas",
      "color_curves",
      "digital_humans",
      "drafts",
      "effects",
      "flowers",
      "green_screens",
      "handwrites",
      "hsl",
      "images",
      "log_color_wheels",
      "loudnesses",
      "manual_deformations",
      "masks",
      "material_animations",
      "material_colors",
      "multi_language_refs",
      "placeholders",
      "plugin_effects",
      "primary_color_wheels",
      "realtime_denoises",
      "shapes",
      "smart_crops",
      "smart_relights",
      "sound_channel_mappings",
      "speeds",
      "stickers",
      "tail_leaders",
      "text_templates",
      "texts",
      "time_marks",
      "transitions",
      "video_effects",
      "video_trackings",
      "videos",
      "vocal_beautifys",
      "vocal_separations",
  };
  return kinds;
}

// The Draft lives only for this call, which satisfies its need for the input to outlive it, and a
// new one each time keeps ids and tracks from mixing.
Result<JianyingDraftDocs> JianyingDraft(const JianyingDraftInput& in) { return Draft(in).Make(); }

// The content is serialised once and given under two names, so both files are identical byte for
// byte.
std::vector<std::pair<std::string, std::string>> DraftFileTexts(const JianyingDraftDocs& docs) {
  std::string content = jsval::Stringify(docs.Content);
  return {{"draft_content.json", content},
          {"draft_info.json", content},
          {"draft_meta_info.json", jsval::Stringify(docs.Meta)}};
}

// Both "-" and "_" separate the parts, and the case of the input does not matter: pt gives pt-BR
// from the table, while PT_pt gives pt-PT.
std::string appLanguage(std::string_view code) {
  if (code.empty()) code = "en";
  std::size_t cut = code.find_first_of("-_");
  std::string lang = AsciiLower(std::string(code.substr(0, cut)));
  std::string region;
  if (cut != std::string_view::npos) {
    std::string_view rest = code.substr(cut + 1);
    // Only the part right after the language is used, so in zh-Hant-HK the script decides and HK
    // is ignored.
    region = std::string(rest.substr(0, rest.find_first_of("-_")));
  }
  // A code ending in its separator, such as "en-", has an empty region and falls through to the
  // table.
  if (!region.empty()) {
    std::string lower = AsciiLower(region);
    return lang + "-" + (lower == "hans" ? "CN" : lower == "hant" ? "TW" : AsciiUpper(region));
  }
  auto known = kRegions.find(lang);
  return lang + "-" + (known == kRegions.end() ? AsciiUpper(lang) : known->second);
}

}  // namespace fw::nle
