/*
 * Turns the film document into the cues its viewers read. Audible clips are listed in document
 * order, each source's transcript and length are looked up once, and its lines are cut into
 * pieces, of which those heard in the clip's window become cues in film time. Sorting, speakers
 * and languages need the whole list, so they come last. The ffprobe helpers supply file lengths
 * and help decide which sources still want a transcript. Clip windows are in seconds, transcripts
 * and cues in milliseconds.
 */
#include "captions/film.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "base/context.h"
#include "base/files.h"
#include "base/process.h"
#include "captions/align.h"
#include "captions/analysis.h"
#include "captions/analysis_internal.h"
#include "captions/cleanup.h"
#include "captions/cleanup_internal.h"
#include "captions/internal.h"
#include "captions/pieces.h"
#include "captions/style.h"
#include "captions/text16.h"
#include "captions/text16_internal.h"
#include "ffmpeg/child.h"
#include "filmdoc/markup.h"
#include "filmdoc/reader.h"
#include "filmdoc/typed.h"
#include "project/project.h"

namespace fw::captions {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

// A word may start up to 60 ms off a window's edge and still count as lying on the other side of
// it. A piece cut by the window has to last 300 ms in the film to be shown.
constexpr double kEdgeMs = 60, kMinClippedMs = 300;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Value str(std::string_view s) { return Value::NewString(std::string(s)); }
Value num(double x) { return Value::NewNumber(x); }

Value strings(const std::vector<std::string>& list) {
  Value a = Value::NewArray();
  for (const std::string& s : list) a.Append(str(s));
  return a;
}

// A transcript's spoken record: read once per file however many clips play it.
struct Spoken {
  std::vector<SpokenLine> Lines;
  std::string Speaker;
  // Keyed by the start of the translated line, which has to equal the transcript line's start
  // exactly to be found again.
  AltLines Alts;
  // With Cut set, each line is one subtitle and is not split further.
  bool Cut = false, UmWord = false;
};

// Gives nothing when the source has no transcript. Whether "um" is a word is judged on all lines
// together, since a single line may be too short to tell the language.
std::optional<Spoken> spokenOf(const fs::path& root, const std::string& src) {
  auto t = ReadTranscript(root, src, "");
  if (!t) return std::nullopt;
  Spoken s{t->Lines, t->Speaker, {}, t->Cut, false};
  for (const std::string& lang : TranslationsOf(root, src))
    if (auto tr = ReadTranscript(root, src, lang))
      for (const SpokenLine& l : tr->Lines) s.Alts[l.StartMs].set(lang, l.Text);
  std::string all;
  for (const SpokenLine& l : s.Lines) all += (all.empty() ? "" : " ") + l.Text;
  s.UmWord = UmIsWord(all);
  return s;
}

// Sec is used as the file's length only while Known is set; otherwise the transcript's end takes
// its place.
struct Length {
  double Sec = 0;
  bool Known = false;
};

// The film's normalised document: undefined for no film, a blank one or one with problems.
Result<Value> filmDoc(const fs::path& root) {
  auto target = project::FilmTarget(root);
  if (!target) return Value();
  // The error code keeps the existence check from throwing; a failed check counts as no film.
  std::error_code ec;
  if (!fs::exists(*target, ec)) return Value();
  auto text = ReadFile(*target);
  if (!text) return Fail(text.error());
  if (jsTrim(*text).empty()) return Value();
  return filmdoc::ReadFilmText(*text).Doc;
}

// Leaves out muted or hidden tracks, clips with a volume of 0 or less, and sources outside the
// project; a clip without a numeric volume counts as heard. Callers read src as a string
// unchecked, which the test on its kind here allows.
std::vector<Value> heardClips(const fs::path& root, const Value& doc) {
  std::vector<Value> heard;
  Value tracks = doc.Get("tracks");
  if (tracks.Kind() != jsval::kArray) return heard;
  for (const Value& track : tracks.Items()) {
    if (track.Get("muted").Bool() || track.Get("hidden").Bool()) continue;
    Value clips = track.Get("clips");
    if (clips.Kind() != jsval::kArray) continue;
    for (const Value& clip : clips.Items()) {
      std::string_view kind = filmdoc::KindOfView(clip);
      if (kind != "sound" && kind != "video") continue;
      Value volume = clip.Get("volume");
      if (volume.Kind() == jsval::kNumber && volume.Num() <= 0) continue;
      Value src = clip.Get("src");
      if (src.Kind() != jsval::kString || !project::Inside(root, src.Str())) continue;
      heard.push_back(clip);
    }
  }
  return heard;
}

// Keeps the order of first appearance, which a set would lose.
void addOnce(std::vector<std::string>& list, const std::string& s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

// Takes the end of the last line in the list, not the latest end; 0 without lines.
double lastEnd(const std::vector<SpokenLine>& lines) { return lines.empty() ? 0 : lines.back().EndMs; }

// The cues of one heard clip that has a transcript; none when its window cannot be worked out.
std::vector<Cue> cuesOfClip(const Value& clip, const std::string& src, const Spoken& sp, const Length& len) {
  Value time = clip.Get("time");
  // A clip trimmed at both ends needs no file length, and NaN switches off the checks against one.
  // Otherwise the probed length counts, or failing that the transcript's end: a last line ending
  // at 9000 gives 9 seconds.
  double fileSec = time.Kind() == jsval::kArray && time.Len() == 2 ? kNaN
                   : len.Known                                     ? len.Sec
                                                                   : lastEnd(sp.Lines) / 1000;
  auto win = ClipSpan(clip, fileSec);
  if (!win) return {};
  Value at = clip.Get("at"), id = clip.Get("id");
  // Points at the translations in sp rather than copying them, so sp has to outlive this object.
  ClipSource cs{.WinStartMs = win->From * 1000,
                .AtMs = at.Kind() == jsval::kNumber ? at.Num() * 1000 : 0,
                .FilmMs = win->FilmSec * 1000,
                .Speed = win->Speed,
                .Alts = &sp.Alts,
                .Speaker = sp.Speaker,
                .Clip = id.Kind() == jsval::kString ? id.Str() : "",
                .Src = src,
                .WholeLines = sp.Cut,
                .UmIsWord = sp.UmWord};
  return ClipCues(sp.Lines, cs);
}

// Sorted, speakers kept only when two or more speak, the voices' language and the translations'.
void finish(Captions& c) {
  // The stable sort keeps cues with the same start in the order of their clips.
  std::stable_sort(c.Cues.begin(), c.Cues.end(),
                   [](const Cue& a, const Cue& b) { return a.StartMs < b.StartMs; });
  std::set<std::string> speakers;
  for (const Cue& q : c.Cues)
    if (!q.Speaker.empty()) speakers.insert(q.Speaker);
  // A lone speaker's name tells the viewer nothing, so it is cleared from the cues.
  if (speakers.size() < 2)
    for (Cue& q : c.Cues) q.Speaker.clear();
  // Runs after the sort, so the language is judged on the text in the order it is shown.
  std::string all;
  for (std::size_t i = 0; i < c.Cues.size(); ++i) all += (i ? " " : "") + c.Cues[i].Text;
  c.SourceLanguage = LanguageOf(all);
  for (const Cue& q : c.Cues)
    for (const AltText& a : q.Alt.List) addOnce(c.Languages, a.Lang);
}

// The words of a cue: the piece's marks from lo - 60 up to hi, each up to the next.
std::vector<CueWord> cueWords(const Piece& p, double lo, double hi, double winStart, const ClipSource& cs) {
  std::vector<const Mark*> kept;
  // The 60 ms of tolerance lets in a word whose mark lies just before the cut.
  for (const Mark& m : p.Marks)
    if (m.StartMs >= lo - kEdgeMs && m.StartMs < hi) kept.push_back(&m);
  // Mark indexes count UTF-16 units, so the text is sliced in that form and not as UTF-8.
  u16 text = toU16(p.Text);
  std::vector<CueWord> words;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    bool last = k + 1 == kept.size();
    long to = last ? static_cast<long>(text.size()) : kept[k + 1]->Index;
    u16 w = trim16(slice16(text, kept[k]->Index, to));
    if (last) w = subtitleEnd16(w);
    // The first word cannot begin before the cue does, and the last one kept lasts until the cue
    // ends.
    double start = std::max(lo, kept[k]->StartMs), end = last ? hi : kept[k + 1]->StartMs;
    if (w.empty()) continue;
    // Moves file time to film time: a word at 3000 in a window from 2000, at double speed and
    // placed at 5000, starts at 5500. A duration that rounds to 0 is raised to 1.
    words.push_back({String(w), jsval::Round((start - winStart) / cs.Speed + cs.AtMs),
                     std::max(1.0, jsval::Round((end - start) / cs.Speed))});
  }
  return words;
}

// Without word times the piece's midpoint decides, so a piece on a cut falls to one side only.
// With them, one word starting inside is enough. Both edges are shifted 60 ms early: with a cut at
// 10000, a word at 9950 belongs to the clip after it, not the one before.
bool inWindow(const Piece& p, double winStart, double winEnd) {
  if (p.Marks.empty()) {
    double mid = (p.StartMs + p.EndMs) / 2;
    return mid >= winStart && mid < winEnd;
  }
  return std::any_of(p.Marks.begin(), p.Marks.end(), [&](const Mark& m) {
    return m.StartMs >= winStart - kEdgeMs && m.StartMs < winEnd - kEdgeMs;
  });
}

// The browser's slice of UTF-16 units: negative positions count from the end.
u16 jsSlice16(const u16& u, long from, long to) {
  long n = static_cast<long>(u.size());
  // For five units, -2 becomes 3, -9 becomes 0 and 8 becomes 5.
  auto at = [n](long p) { return p < 0 ? std::max(0L, n + p) : std::min(p, n); };
  from = at(from), to = at(to);
  return from >= to ? u16() : u.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

bool matches(const std::string& s, const RE2& re) { return RE2::PartialMatch(s, re); }

}  // namespace

// Replaces the text in place for a language already listed, so a language appears once and keeps
// its position.
void Alt::set(std::string_view lang, std::string_view text) {
  for (AltText& a : List)
    if (a.Lang == lang) {
      a.Text = std::string(text);
      return;
    }
  List.push_back({std::string(lang), std::string(text)});
}

// Nothing means the language is absent, which differs from an empty text stored for it.
std::optional<std::string> Alt::get(std::string_view lang) const {
  for (const AltText& a : List)
    if (a.Lang == lang) return a.Text;
  return std::nullopt;
}

// Optional keys are left out when empty rather than written as null. The line and part are written
// only along with a source, as they mean nothing without the file they refer to.
Value CueValue(const Cue& c) {
  Value o = Value::NewObject();
  o.Set("startMs", num(c.StartMs));
  o.Set("durMs", num(c.DurMs));
  o.Set("text", str(c.Text));
  if (!c.Words.empty()) {
    Value words = Value::NewArray();
    for (const CueWord& w : c.Words) {
      Value wv = Value::NewObject();
      wv.Set("text", str(w.Text));
      wv.Set("startMs", num(w.StartMs));
      wv.Set("durMs", num(w.DurMs));
      words.Append(wv);
    }
    o.Set("words", words);
  }
  if (!c.Speaker.empty()) o.Set("speaker", str(c.Speaker));
  if (!c.Alt.empty()) {
    Value alt = Value::NewObject();
    for (const AltText& a : c.Alt.List) alt.Set(a.Lang, str(a.Text));
    o.Set("alt", alt);
  }
  if (!c.Clip.empty()) o.Set("clip", str(c.Clip));
  if (!c.Src.empty()) {
    o.Set("src", str(c.Src));
    if (c.Line) o.Set("line", num(*c.Line));
    if (c.Part) o.Set("part", num(*c.Part));
  }
  return o;
}

Value CaptionsValue(const Captions& c) {
  Value o = Value::NewObject();
  Value cues = Value::NewArray();
  for (const Cue& q : c.Cues) cues.Append(CueValue(q));
  o.Set("cues", cues);
  // The key is written even when the language is unknown, then as null.
  o.Set("sourceLanguage", c.SourceLanguage ? str(*c.SourceLanguage) : Value::NewNull());
  o.Set("languages", strings(c.Languages));
  o.Set("untranscribed", strings(c.Untranscribed));
  return o;
}

std::string CaptionsJSON(const Captions& c) { return jsval::Stringify(CaptionsValue(c)); }

// Only text that fails to parse is an error. JSON that is no object gives an empty result, and
// members that are not strings are skipped.
Result<Alt> AltFromJSON(std::string_view text) {
  auto v = jsval::Parse(text);
  if (!v) return Fail(v.error());
  Alt alt;
  if (v->Kind() == jsval::kObject)
    for (const std::string& key : v->Keys())
      if (Value t = v->Get(key); t.Kind() == jsval::kString) alt.List.push_back({key, t.Str()});
  return alt;
}

Result<Captions> FilmCaptions(const ToolPaths& tools, const fs::path& root) {
  Captions caps;
  auto doc = filmDoc(root);
  if (!doc) return Fail(doc.error());
  // Both maps are keyed by source path. A missing transcript is remembered as well, so its files
  // are not looked for again for the next clip.
  std::map<std::string, std::optional<Spoken>> spoken;
  std::map<std::string, Length> lengths;
  for (const Value& clip : heardClips(root, *doc)) {
    std::string src = clip.Get("src").Str();
    auto known = spoken.find(src);
    if (known == spoken.end()) known = spoken.emplace(src, spokenOf(root, src)).first;
    // No cues can come from this source; it is reported only if it seems to hold speech.
    if (!known->second) {
      if (wantsTranscript(tools, root, src)) addOnce(caps.Untranscribed, src);
      continue;
    }
    const Spoken& sp = *known->second;
    auto len = lengths.find(src);
    if (len == lengths.end()) {
      Probe p = ffprobe(tools, root, src);
      len = lengths.emplace(src, Length{p.DurationSec, p.Worked && p.DurationSec > 0}).first;
    }
    // Lines running past the file's end suggest that the transcript belongs to other audio, so the
    // source is listed, but its cues are still made.
    if (TranscriptOutlasts(sp.Lines, len->second.Known, len->second.Sec)) addOnce(caps.Untranscribed, src);
    for (Cue& c : cuesOfClip(clip, src, sp, len->second)) caps.Cues.push_back(std::move(c));
  }
  finish(caps);
  return caps;
}

// Needs neither transcripts nor ffprobe: the sources come straight from the document, once each,
// in order.
Result<std::vector<std::string>> HeardSources(const fs::path& root) {
  auto doc = filmDoc(root);
  if (!doc) return Fail(doc.error());
  std::vector<std::string> srcs;
  for (const Value& clip : heardClips(root, *doc)) addOnce(srcs, clip.Get("src").Str());
  return srcs;
}

// Works out the part of the file a clip plays, in seconds. A missing end means the file's length,
// so without a known length both trim values are needed.
Result<ClipWindow> ClipSpan(const Value& clip, double fileSec) {
  std::vector<double> trim;
  if (Value t = clip.Get("time"); t.Kind() == jsval::kArray)
    for (const Value& x : t.Items()) trim.push_back(x.Num());
  double from = trim.empty() ? 0 : trim[0], to = 0;
  bool known = std::isfinite(fileSec) && fileSec > 0;
  if (known)
    to = trim.size() >= 2 ? trim[1] : fileSec;
  else if (trim.size() == 2)
    to = trim[1];
  else
    return Fail("no length to trim against");
  // The margin of a millionth of a second in these checks absorbs rounding in the document's
  // decimal numbers.
  if (from < -0.000001) return Fail("starts below 0");
  if (from > to + 0.000001) return Fail("has to end after it starts");
  if (known && to > fileSec + 0.000001) return Fail("ends past the file's length");
  if (known && from > fileSec + 0.000001) return Fail("starts past the file's length");
  double speed = filmdoc::ClipSpeed(clip);
  // The film length shrinks with speed: 2 to 8 at double speed takes 3 seconds.
  return ClipWindow{from, to, speed, (to - from) / speed};
}

std::vector<Cue> ClipCues(const std::vector<SpokenLine>& lines, const ClipSource& given) {
  ClipSource cs = given;
  // Written as a negation so that NaN also falls back to 1; the speed is a divisor below.
  if (!(cs.Speed > 0)) cs.Speed = 1;
  // Goes back from film time to file time: 3000 ms of film at speed 2 covers 6000 ms of the file.
  double winStart = cs.WinStartMs, winEnd = winStart + cs.FilmMs * cs.Speed;
  std::vector<Cue> cues;
  for (const SpokenLine& line : lines) {
    std::vector<Piece> pieces =
        cs.WholeLines ? std::vector<Piece>{Piece{line.Text, line.StartMs, line.EndMs, line.Marks, 0, 0,
                                                 static_cast<long>(toU16(line.Text).size())}}
                      : SegmentLine(line.Text, line.Marks, line.StartMs, line.EndMs);
    // A translation is spread over all pieces of the line before any is dropped by the window, so
    // that span i belongs to piece i whatever part of the line the clip plays.
    std::vector<std::pair<std::string, std::vector<Span>>> spans;
    if (cs.Alts)
      if (auto alt = cs.Alts->find(line.StartMs); alt != cs.Alts->end())
        for (const AltText& a : alt->second.List)
          spans.emplace_back(a.Lang, AlignTranslation(a.Text, pieces));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      double lo = std::max(p.StartMs, winStart), hi = std::min(p.EndMs, winEnd);
      std::string text =
          CaptionText(TrimToWindow(p.Text, p.Marks, p.StartMs, p.EndMs, winStart, winEnd), cs.UmIsWord);
      bool clipped = lo > p.StartMs || hi < p.EndMs;
      // The minimum length applies only to pieces the window cuts. A piece that is short by
      // itself, such as a quick "No", is still shown.
      if (!inWindow(p, winStart, winEnd) || text.empty() || lo >= hi ||
          (clipped && (hi - lo) / cs.Speed < kMinClippedMs))
        continue;
      Cue c;
      c.StartMs = jsval::Round((lo - winStart) / cs.Speed + cs.AtMs);
      c.DurMs = jsval::Round((hi - lo) / cs.Speed);
      c.Text = std::move(text);
      c.Words = cueWords(p, lo, hi, winStart, cs);
      // Word times serve nothing in a cue of a single word, whose own times already cover it.
      if (c.Words.size() < 2) c.Words.clear();
      c.Speaker = cs.Speaker;
      for (const auto& [lang, s] : spans)
        if (std::string t = SubtitleEnd(s[i].Text); !t.empty()) c.Alt.set(lang, t);
      c.Clip = cs.Clip;
      c.Src = cs.Src;
      if (!c.Src.empty()) {
        // Holds the start as the transcript has it, not the clipped one, because an edit finds its
        // line by that exact value.
        c.Line = line.StartMs;
        // The part is set only for a line shown as several pieces.
        if (pieces.size() >= 2) c.Part = p.Part;
      }
      cues.push_back(std::move(c));
    }
  }
  return cues;
}

// Keeps the words that start inside the window. For "one two three" with words at 0, 500 and 1000
// and a window from 400 to 1000, only "two" stays: 0 lies before 340, and 1000 is not below 940.
// Without marks, or when the piece fits within 60 ms, the text comes back whole.
std::string TrimToWindow(std::string_view text, const std::vector<Mark>& marks, double startMs, double endMs,
                         double winStart, double winEnd) {
  if (marks.empty() || (startMs >= winStart - kEdgeMs && endMs <= winEnd + kEdgeMs)) return std::string(text);
  std::size_t first = 0;
  while (first < marks.size() && marks[first].StartMs < winStart - kEdgeMs) ++first;
  if (first == marks.size()) return "";
  std::optional<std::size_t> last;
  for (std::size_t k = first; k < marks.size(); ++k)
    if (marks[k].StartMs < winEnd - kEdgeMs) last = k;
  if (!last) return "";
  u16 u = toU16(text);
  // Text before the first mark belongs to no word and is kept only while the first word is.
  long from = first == 0 ? 0 : marks[first].Index;
  long to = *last + 1 == marks.size() ? static_cast<long>(u.size()) : marks[*last + 1].Index;
  // Cutting between words can leave a comma or space at either edge, which is removed here.
  return edgePunct(String(jsSlice16(u, from, to)));
}

// Folders are tried before the file name, starting with the one nearest the file, so
// "music/hit.mp3" is music. Names match whole words only: "heartbeat.mp3" contains "beat" but
// stays voice, the answer when nothing matches.
std::string SoundRole(std::string_view path) {
  static const RE2 sfxDir("^(sfx|fx|effects?|sound-?effects?)$"), musicDir("^(music|bgm)$"),
      voiceDir("^(vo|voices?|voice-?over|narration)$"),
      musicName("(^|[^a-z])(bed|music|song|soundtrack|score|theme|loop|ambient|ambience|beat)([^a-z]|$)"),
      sfxName("(^|[^a-z])(sfx|fx|hit|whoosh|swoosh|riser|impact|ding|chime)([^a-z]|$)");
  std::string lower(path);
  // The cast matters because tolower is undefined for negative values, which the bytes of
  // non-ASCII letters can be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> parts;
  for (std::size_t i = 0;;) {
    std::size_t slash = lower.find('/', i);
    parts.push_back(lower.substr(i, slash == std::string::npos ? std::string::npos : slash - i));
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  // Starts at the last folder, skipping the file name; a bare file name gives no rounds at all.
  for (std::size_t k = parts.size() - 1; k-- > 0;) {
    if (matches(parts[k], sfxDir)) return "sfx";
    if (matches(parts[k], musicDir)) return "music";
    if (matches(parts[k], voiceDir)) return "voice";
  }
  if (matches(parts.back(), musicName)) return "music";
  if (matches(parts.back(), sfxName)) return "sfx";
  return "voice";
}

// Worked says that the text parsed as JSON, not that a length or a sound stream was found.
Probe probeOf(std::string_view json) {
  Probe p;
  auto v = jsval::Parse(json);
  if (!v) return p;
  p.Worked = true;
  if (Value streams = v->Get("streams"); streams.Kind() == jsval::kArray)
    for (const Value& s : streams.Items())
      if (Value t = s.Get("codec_type"); t.Kind() == jsval::kString && t.Str() == "audio") p.Sound = true;
  Value format = v->Get("format"), duration = format.Get("duration");
  double d = kNaN;
  if (duration.Kind() == jsval::kNumber) {
    d = duration.Num();
  } else if (duration.Kind() == jsval::kString) {
    std::string t = jsTrim(duration.Str());
    std::string_view s = t;
    // from_chars does not accept a leading plus sign.
    if (s.starts_with('+')) s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // The whole string has to be a number: "12.5" counts, "12.5s" does not.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) d = kNaN;
  }
  if (std::isfinite(d) && d > 0) {
    Value name = format.Get("format_name");
    static const RE2 picture("image|png|mjpeg");
    // A still picture can be reported with a duration, but it has no playing time, so its length
    // is 0.
    p.DurationSec =
        matches(name.Kind() == jsval::kString ? name.Str() : jsval::Stringify(name), picture) ? 0 : d;
  }
  return p;
}

// Each failure gives the same empty probe: a path outside the project, no regular file, no
// ffprobe, an error exit or more than 30 seconds. The call blocks until the process is done.
Probe ffprobe(const ToolPaths& tools, const fs::path& root, std::string_view rel) {
  auto abs = project::Inside(root, rel);
  if (!abs) return {};
  struct stat st {};
  if (::stat(abs->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !LookPath(tools.Ffprobe)) return {};
  auto run = ffmpeg::RunCtx(Context::Background(),
                            ProcessOptions{.argv = {tools.Ffprobe, "-v", "error", "-print_format", "json",
                                                    "-show_format", "-show_streams", abs->string()}},
                            std::chrono::seconds(30));
  if (!run || run->code != 0 || run->timedOut) return {};
  return probeOf(run->out);
}

// A sound file is judged by its path alone, without starting a process; other files count when
// ffprobe finds an audio stream.
bool wantsTranscript(const ToolPaths& tools, const fs::path& root, std::string_view rel) {
  if (filmdoc::ClipKind(rel) == "sound") return SoundRole(rel) == "voice";
  Probe p = ffprobe(tools, root, rel);
  return p.Worked && p.Sound;
}

// Allows one second of slack: for a file of 60 seconds an end at 61000 passes and 61001 does not.
// The lines need not be in order, and an empty list never outlasts anything.
bool TranscriptOutlasts(const std::vector<SpokenLine>& lines, bool known, double lengthSec) {
  if (!known || !(lengthSec > 0)) return false;
  double end = -std::numeric_limits<double>::infinity();
  for (const SpokenLine& l : lines) end = std::max(end, l.EndMs);
  return end > lengthSec * 1000 + 1000;
}

}  // namespace fw::captions
