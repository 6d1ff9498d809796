/*
 * Turns the transcript and translations of a media file into one list of cues for the editor, and
 * writes an edited list back over those files. SourceSubtitlesOf reads: the lines of an uncut
 * transcript go through SegmentLine, and their translations are split over the same pieces.
 * WriteSourceSubtitles checks the list with CleanCues, takes a snapshot, writes the files and
 * returns the snapshots from before and after. RestoreSourceFiles takes two such snapshots and
 * moves the files from one state to the other, if they still match the first. Both put back what
 * they had written when a later step fails.
 */
#include "captions/source.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "base/files.h"
#include "captions/align.h"
#include "captions/internal.h"
#include "captions/pieces.h"
#include "captions/style.h"
#include "captions/text16.h"
#include "captions/text16_internal.h"
#include "captions/transcript_internal.h"
#include "project/project.h"

namespace fw::captions {
namespace fs = std::filesystem;
using jsval::Value;

namespace {

constexpr std::string_view kWhichSubtitles = "which subtitles? { src, cues: [{ startMs, endMs, text }] }";
// This limit counts the elements sent, unusable ones included, and refuses the whole list;
// kMaxText counts UTF-16 units and shortens the text instead.
constexpr std::size_t kMaxCues = 5000;
constexpr std::size_t kMaxText = 2000;

Error badRequest(std::string message) { return Error(std::move(message), ErrEdit, 400); }

Value marksValue(const std::vector<Mark>& marks) {
  Value a = Value::NewArray();
  for (const Mark& m : marks) {
    Value o = Value::NewObject();
    o.Set("index", Value::NewNumber(static_cast<double>(m.Index)));
    o.Set("startMs", Value::NewNumber(m.StartMs));
    a.Append(o);
  }
  return a;
}

// The translations of every language beside src, filed under their lines' starts.
AltLines altLinesOf(const fs::path& root, std::string_view src) {
  // The key is the exact start in milliseconds, so a translated line appears in the editor only if
  // a transcript line starts at the same time.
  AltLines alts;
  for (const std::string& lang : TranslationsOf(root, src))
    if (auto tr = ReadTranscript(root, src, lang))
      for (const SpokenLine& l : tr->Lines) alts[l.StartMs].set(lang, l.Text);
  return alts;
}

// The cues of one line cut into pieces, each translation split over the same pieces.
void pieceCues(const SpokenLine& line, const Alt* alts, std::vector<SourceCue>& out) {
  std::vector<Piece> pieces = SegmentLine(line.Text, line.Marks, line.StartMs, line.EndMs);
  std::vector<std::vector<Span>> split;
  // split[k] belongs to alts->List[k]; the loop below depends on both keeping the same order.
  if (alts)
    for (const AltText& a : alts->List) split.push_back(AlignTranslation(a.Text, pieces));
  for (std::size_t j = 0; j < pieces.size(); ++j) {
    SourceCue c{.StartMs = pieces[j].StartMs,
                .EndMs = pieces[j].EndMs,
                .Text = pieces[j].Text,
                .Marks = pieces[j].Marks,
                .Line = line.StartMs};
    for (std::size_t k = 0; k < split.size(); ++k)
      if (j < split[k].size() && !split[k][j].Text.empty()) c.Alt.set(alts->List[k].Lang, split[k][j].Text);
    // A line left whole carries no part number, so its cue is named by the line's start alone.
    if (pieces.size() > 1) c.Part = static_cast<int>(j);
    out.push_back(std::move(c));
  }
}

// The extra paths may name files that do not exist yet. They are recorded as none, which is how
// putBack knows to remove a translation that a failed write had created.
Snapshot snapshot(const fs::path& root, std::string_view src, const std::vector<std::string>& paths) {
  Snapshot s;
  std::vector<std::string> keys{TranscriptPath(src, "")};
  for (const std::string& lang : TranslationsOf(root, src)) keys.push_back(TranscriptPath(src, lang));
  keys.insert(keys.end(), paths.begin(), paths.end());
  for (const std::string& k : keys) s[k] = readIfInside(root, k);
  return s;
}

Result<fs::path> insideOrBad(const fs::path& root, const std::string& path) {
  auto abs = project::Inside(root, path);
  if (!abs) return Fail(badRequest(path + " is not a path inside the project"));
  return *abs;
}

// Writes the text in place, or removes the file for none (a file already gone is no failure).
Status putFile(const fs::path& root, const std::string& path, const std::optional<std::string>& text) {
  auto abs = insideOrBad(root, path);
  if (!abs) return Fail(abs.error());
  if (text) return WriteFileAtomic(*abs, *text, 0644);
  std::error_code ec;
  fs::remove(*abs, ec);
  if (ec) return Fail(Error("could not remove " + path + ": " + ec.message()));
  return {};
}

// After a failure part-way, the files already written as the snapshot had them (best effort: the
// first failure is what the caller answers).
void putBack(const fs::path& root, const Snapshot& was, const std::vector<std::string>& written) {
  for (const std::string& path : written)
    if (auto it = was.find(path); it != was.end()) (void)putFile(root, path, it->second);
}

// Mark indexes stay doubles until accepted has checked them against the text's length; only then
// is the cast to long sure to be in range.
struct RawCue {
  double Start = 0, End = 0;
  std::string Text;
  std::vector<std::pair<double, double>> Marks;  // index, start
  captions::Alt Alt;
};

// One element of the editor's list as a raw cue; none when it is unusable. Errors: the 400s.
Result<std::optional<RawCue>> rawCueOf(const Value& v) {
  if (v.Kind() != jsval::kObject) return Fail(badRequest("a subtitle is { startMs, endMs, text }"));
  double start = whole(v.Get("startMs")), end = whole(v.Get("endMs"));
  // NaN is not below 0, so a missing start passes this line and is refused by the next test.
  if (start < 0) start = 0;
  if (!std::isfinite(start) || !std::isfinite(end))
    return Fail(badRequest("a subtitle's times are milliseconds"));
  Value text = v.Get("text");
  RawCue c{.Start = start, .End = end, .Text = text.Kind() == jsval::kString ? cleanText(text.Str()) : ""};
  // The start is already raised to 0 here, so a cue from -500 to 0 has become 0 to 0 and is
  // dropped.
  if (c.Text.empty() || !(start < end)) return std::optional<RawCue>();
  if (Value alt = v.Get("alt"); alt.Kind() == jsval::kObject)
    for (const std::string& lang : alt.Keys()) {
      Value t = alt.Get(lang);
      if (IsLanguage(lang) && t.Kind() == jsval::kString && !jsTrim(t.Str()).empty())
        c.Alt.set(lang, cleanText(t.Str()));
    }
  if (Value marks = v.Get("marks"); marks.Kind() == jsval::kArray)
    for (const Value& m : marks.Items()) {
      // A malformed mark is skipped without failing the cue, as is a translation with an unknown
      // language or blank text above.
      if (m.Kind() != jsval::kObject) continue;
      Value idx = m.Get("index");
      double at = whole(m.Get("startMs"));
      if (idx.Kind() != jsval::kNumber || !std::isfinite(idx.Num()) || std::floor(idx.Num()) != idx.Num() ||
          !std::isfinite(at))
        continue;
      c.Marks.emplace_back(idx.Num(), at);
    }
  return std::optional<RawCue>(std::move(c));
}

// The sorted raw cues made not to overlap, each mark kept inside its cue.
std::vector<SourceCue> accepted(const std::vector<RawCue>& raw) {
  // An overlap is taken from the earlier cue: 0-3000 followed by 2000-4000 becomes 0-2000 and
  // 2000-4000. When two cues start together the earlier one shrinks to nothing and is dropped, so
  // the last of them in the list remains. The input must be sorted by start, since only the
  // neighbours are looked at.
  std::vector<SourceCue> out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const RawCue& r = raw[i];
    double s = out.empty() ? r.Start : std::max(r.Start, out.back().EndMs);
    double e = i + 1 < raw.size() ? std::min(r.End, std::max(raw[i + 1].Start, s)) : r.End;
    if (s >= e) continue;
    SourceCue c{.StartMs = s, .EndMs = e, .Text = r.Text, .Alt = r.Alt};
    // Marks must rise strictly and lie inside the text, counted in UTF-16 units: for "Hi you", 6
    // units long, the indexes 0, 4, 4, 9 leave 0 and 4. A time outside the cue is moved to its
    // nearer edge.
    double n = static_cast<double>(toU16(r.Text).size()), last = -1;
    for (const auto& [index, at] : r.Marks)
      if (index > last && index < n) {
        c.Marks.push_back({.Index = static_cast<long>(index), .StartMs = std::clamp(at, s, e)});
        last = index;
      }
    out.push_back(std::move(c));
  }
  return out;
}

// The languages a write rewrites: those beside src, then those the cues name first.
std::vector<std::string> languagesOf(const fs::path& root, std::string_view src,
                                     const std::vector<SourceCue>& cues) {
  // Languages already on disk are included even when no cue names them, so that texts deleted in
  // the editor also leave their files.
  std::vector<std::string> langs = TranslationsOf(root, src);
  for (const SourceCue& c : cues)
    for (const AltText& a : c.Alt.List)
      if (std::find(langs.begin(), langs.end(), a.Lang) == langs.end()) langs.push_back(a.Lang);
  return langs;
}

// The translation of one language as the cues carry it, with the old lines that no cue could show
// (their start is no transcript line's) kept where they were.
std::vector<SpokenLine> translationLines(const fs::path& root, std::string_view src, const std::string& lang,
                                         const std::vector<SourceCue>& cues, const std::set<double>& shown) {
  std::vector<SpokenLine> lines;
  for (const SourceCue& c : cues)
    if (auto t = c.Alt.get(lang); t && !t->empty())
      lines.push_back({.Text = *t, .StartMs = c.StartMs, .EndMs = c.EndMs});
  // With old transcript lines at 0 and 2400, a translated line at 1800 was never shown to the
  // editor and is kept. One at 2400 was shown, so it survives only if a cue still carries it.
  if (auto old = ReadTranscript(root, src, lang))
    for (const SpokenLine& l : old->Lines)
      if (!shown.contains(l.StartMs))
        lines.push_back({.Text = l.Text, .StartMs = l.StartMs, .EndMs = l.EndMs});
  std::stable_sort(lines.begin(), lines.end(),
                   [](const SpokenLine& a, const SpokenLine& b) { return a.StartMs < b.StartMs; });
  return lines;
}

// The new texts of every file a write puts down: the transcript first, then the translations.
std::vector<std::pair<std::string, std::string>> writtenFiles(const fs::path& root, std::string_view src,
                                                              const std::vector<SourceCue>& cues,
                                                              const std::vector<std::string>& langs) {
  // The old transcript and translations are read here while still on disk. The caller gets all the
  // new texts before it puts down the first file, so no text is built from a half-written state.
  std::optional<Transcript> old = ReadTranscript(root, src, "");
  std::set<double> shown;
  if (old)
    for (const SpokenLine& l : old->Lines) shown.insert(l.StartMs);
  // Marking the transcript as cut makes SourceSubtitlesOf return its lines as they stand next
  // time, without running them through SegmentLine again.
  Transcript t{.Speaker = old ? old->Speaker : "", .Cut = true};
  for (const SourceCue& c : cues)
    t.Lines.push_back({.Text = c.Text, .StartMs = c.StartMs, .EndMs = c.EndMs, .Marks = c.Marks});
  std::vector<std::pair<std::string, std::string>> files{{TranscriptPath(src, ""), VttOf(t)}};
  for (const std::string& lang : langs) {
    // A translation in no subtitle language cannot come back in the cues: its file stays as it is.
    if (!IsLanguage(lang)) continue;
    files.emplace_back(TranscriptPath(src, lang),
                       VttOf({.Lines = translationLines(root, src, lang, cues, shown)}));
  }
  return files;
}

// A snapshot the editor sent back, checked to name only transcript files of src.
Result<Snapshot> snapshotOf(const Value& v, std::string_view src) {
  Value files = v.Kind() == jsval::kObject ? v.Get("files") : Value();
  if (files.Kind() != jsval::kObject)
    return Fail(badRequest("a snapshot is { files: { path: text | null } }"));
  Snapshot s;
  for (const std::string& key : files.Keys()) {
    // These keys become paths that RestoreSourceFiles writes or removes, so a name that is not a
    // transcript of src must stop here.
    if (!transcriptOf(src, key)) return Fail(badRequest(key + " is not a transcript of " + std::string(src)));
    Value text = files.Get(key);
    if (text.Kind() == jsval::kNull)
      s[key] = std::nullopt;
    else if (text.Kind() == jsval::kString)
      s[key] = text.Str();
    else
      return Fail(badRequest("what goes in " + key + "?"));
  }
  return s;
}

Status srcInside(const fs::path& root, std::string_view src) {
  if (!project::Inside(root, src))
    return Fail(badRequest(std::string(src) + " is not a file inside the project"));
  return {};
}

}  // namespace

// A path outside the project, something other than a regular file and a failed read all give none,
// just like a missing file.
std::optional<std::string> readIfInside(const fs::path& root, const std::string& path) {
  auto abs = project::Inside(root, path);
  std::error_code ec;
  if (!abs || !fs::is_regular_file(*abs, ec)) return std::nullopt;
  auto text = ReadFile(*abs);
  if (!text) return std::nullopt;
  return *text;
}

// NaN stands for a value that is not a number, so callers need only one isfinite test to refuse
// it.
double whole(const Value& v) {
  if (v.Kind() != jsval::kNumber) return std::numeric_limits<double>::quiet_NaN();
  return jsval::Round(v.Num());
}

std::string cleanText(std::string_view text) {
  u16 u = typedText16(text);
  // The limit applies to the text as typedText16 leaves it, not to the raw input.
  if (u.size() > kMaxText) u.resize(kMaxText);
  return String(u);
}

// For "assets/vo.mp3" the stem is "assets/vo.", so "assets/vo.pt-BR.vtt" leaves "pt-BR.vtt" and
// matches, while "assets/vo.old.txt" does not. The pattern has no slash, which rules out paths
// into other directories. The stem is compared before substr, so the offset cannot pass the end of
// path.
bool transcriptOf(std::string_view src, std::string_view path) {
  if (path == TranscriptPath(src, "")) return true;
  static const RE2 rest(R"(^[A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8})*\.vtt$)");
  std::string dir = nodeDirname(src);
  std::string stem = (dir == "." ? "" : dir + "/") + nodeBasename(src, nodeExtname(src)) + ".";
  return path.starts_with(stem) && RE2::FullMatch(path.substr(stem.size()), rest);
}

Value SourceCueValue(const SourceCue& c) {
  Value o = Value::NewObject();
  auto times = [&] {
    o.Set("startMs", Value::NewNumber(c.StartMs));
    o.Set("endMs", Value::NewNumber(c.EndMs));
  };
  // The key order depends on the cue: one read from a transcript line has its text first, one from
  // CleanCues, which has no line, has its times first.
  if (c.Line) {
    o.Set("text", Value::NewString(c.Text));
    times();
  } else {
    times();
    o.Set("text", Value::NewString(c.Text));
  }
  if (!c.Marks.empty()) o.Set("marks", marksValue(c.Marks));
  if (!c.Alt.empty()) {
    Value alt = Value::NewObject();
    for (const AltText& a : c.Alt.List) alt.Set(a.Lang, Value::NewString(a.Text));
    o.Set("alt", alt);
  }
  if (c.Line) {
    o.Set("line", Value::NewNumber(*c.Line));
    if (c.Part) o.Set("part", Value::NewNumber(*c.Part));
  }
  return o;
}

std::string SourceSubtitlesJSON(const SourceSubtitles& s) {
  Value o = Value::NewObject();
  o.Set("src", Value::NewString(s.Src));
  o.Set("cut", Value::NewBool(s.Cut));
  if (!s.Speaker.empty()) o.Set("speaker", Value::NewString(s.Speaker));
  Value cues = Value::NewArray();
  for (const SourceCue& c : s.Cues) cues.Append(SourceCueValue(c));
  o.Set("cues", cues);
  return jsval::Stringify(o);
}

// A file that did not exist is written as null, which snapshotOf turns back into none; an empty
// file stays an empty string.
std::string SnapshotJSON(const Snapshot& s) {
  Value files = Value::NewObject();
  for (const auto& [path, text] : s) files.Set(path, text ? Value::NewString(*text) : Value::NewNull());
  Value o = Value::NewObject();
  o.Set("files", files);
  return jsval::Stringify(o);
}

SourceSubtitles SourceSubtitlesOf(const fs::path& root, std::string_view src) {
  SourceSubtitles out{.Src = std::string(src)};
  std::optional<Transcript> t = ReadTranscript(root, src, "");
  // Without a transcript the result has no cues, even if translations exist, because cues are
  // built only from transcript lines.
  if (!t) return out;
  out.Cut = t->Cut;
  out.Speaker = t->Speaker;
  AltLines alts = altLinesOf(root, src);
  for (const SpokenLine& line : t->Lines) {
    auto found = alts.find(line.StartMs);
    const Alt* alt = found == alts.end() ? nullptr : &found->second;
    if (t->Cut)
      out.Cues.push_back({.StartMs = line.StartMs,
                          .EndMs = line.EndMs,
                          .Text = line.Text,
                          .Marks = line.Marks,
                          .Alt = alt ? *alt : Alt{},
                          .Line = line.StartMs});
    else
      pieceCues(line, alt, out.Cues);
  }
  return out;
}

Result<std::vector<SourceCue>> CleanCues(const Value& cues) {
  if (cues.Kind() != jsval::kArray || cues.Len() > kMaxCues)
    return Fail(badRequest(std::string(kWhichSubtitles)));
  std::vector<RawCue> raw;
  for (const Value& v : cues.Items()) {
    auto c = rawCueOf(v);
    if (!c) return Fail(c.error());
    if (*c) raw.push_back(std::move(**c));
  }
  // accepted needs this order, and a stable sort keeps cues with equal starts as they were sent,
  // which settles which of them remains.
  std::stable_sort(raw.begin(), raw.end(),
                   [](const RawCue& a, const RawCue& b) { return a.Start < b.Start; });
  return accepted(raw);
}

// The request is checked in full before any file is touched. The callback runs only after every
// file is written, and it gets the same two snapshots as the caller.
Result<std::pair<Snapshot, Snapshot>> WriteSourceSubtitles(const fs::path& root, std::string_view src,
                                                           const OnWritten& onWritten, const Value& cues) {
  if (auto st = srcInside(root, src); !st) return Fail(st.error());
  auto clean = CleanCues(cues);
  if (!clean) return Fail(clean.error());
  std::vector<std::string> langs = languagesOf(root, src, *clean);
  std::vector<std::string> paths{TranscriptPath(src, "")};
  for (const std::string& lang : langs) paths.push_back(TranscriptPath(src, lang));
  // This must come before the first write, since putBack restores from it. It covers the languages
  // the cues bring in as well as the files already there.
  Snapshot before = snapshot(root, src, paths);
  std::vector<std::string> written;
  for (const auto& [path, text] : writtenFiles(root, src, *clean, langs)) {
    written.push_back(path);  // a failed write may have replaced the file before failing
    if (auto st = putFile(root, path, text); !st) {
      putBack(root, before, written);
      return Fail(st.error());
    }
  }
  Snapshot after = snapshot(root, src, paths);
  if (onWritten) onWritten(before, after);
  return std::pair{std::move(before), std::move(after)};
}

// from is the state the files are expected to be in and to is the state wanted, so undoing a write
// passes its after snapshot first and its before snapshot second. A path missing from one side
// counts as no file there: it must be absent now, or it is removed.
Status RestoreSourceFiles(const fs::path& root, std::string_view src, const OnWritten& onWritten,
                          const Value& fromV, const Value& toV) {
  if (auto st = srcInside(root, src); !st) return st;
  auto from = snapshotOf(fromV, src);
  if (!from) return Fail(from.error());
  auto to = snapshotOf(toV, src);
  if (!to) return Fail(to.error());
  std::vector<std::string> paths;
  for (const auto& [p, _] : *from) paths.push_back(p);
  for (const auto& [p, _] : *to)
    if (!from->contains(p)) paths.push_back(p);
  Snapshot now = snapshot(root, src, paths);
  // Every path is compared before anything is written, so a mismatch found here leaves all files
  // untouched. None and an empty text are not equal, so a file that was emptied is told apart from
  // one that was removed.
  for (const std::string& p : paths) {
    auto was = from->find(p);
    std::optional<std::string> expected = was == from->end() ? std::nullopt : was->second;
    if (now[p] != expected) return Fail(Error(std::string(kChangedMessage), ErrEdit, 409, "changed"));
  }
  std::vector<std::string> written;
  for (const std::string& p : paths) {
    // Another program's write landing since the comparison is caught here, before it is replaced.
    if (readIfInside(root, p) != now[p]) {
      putBack(root, now, written);
      return Fail(Error(std::string(kChangedMessage), ErrEdit, 409, "changed"));
    }
    // The path is noted only after the check above, so a conflict leaves the other program's text
    // in place, and before the write, so a write that fails half-way is put back too.
    written.push_back(p);
    auto next = to->find(p);
    if (auto st = putFile(root, p, next == to->end() ? std::nullopt : next->second); !st) {
      putBack(root, now, written);
      return st;
    }
  }
  if (onWritten) {
    // This state is assembled from the request, not read from disk again; a path that to does not
    // name is recorded as removed.
    Snapshot after;
    for (const std::string& p : paths) after[p] = to->contains(p) ? to->at(p) : std::nullopt;
    onWritten(now, after);
  }
  return {};
}

}  // namespace fw::captions
