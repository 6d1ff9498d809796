/*
 * Turns a film's cues into what an export writes: load cues and style, put the cues into the
 * style's language, flatten them into a sequence without overlaps, and format that as SubRip,
 * WebVTT or a transcript. The three writers call SubtitleSequence themselves but not
 * SubtitleShown, so a caller who wants translations applies that first. Cutting to ranges also
 * happens on plain cues before writing. Nothing is shared between calls: each step leaves its
 * input cues alone and returns new ones.
 */
#include "captions/subtitles.h"

#include <algorithm>

#include "captions/internal.h"
#include "captions/text16.h"
#include "captions/text16_internal.h"
#include "jsval/value.h"

namespace fw::captions {

namespace {

std::string trimmed(const std::string& s) { return jsTrim(s); }

// WebVTT wants a dot before the milliseconds where SubRip has a comma; the stamp holds one comma,
// so 00:00:01,500 becomes 00:00:01.500.
std::string vttStamp(double ms) {
  std::string s = srtStamp(ms);
  if (auto comma = s.find(','); comma != std::string::npos) s[comma] = '.';
  return s;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

// The last shown cue takes this one in when both show the same translation of the same line.
bool mergesInto(const Cue& last, const Cue& c, const std::string& lang, const std::string& tr) {
  // Src, Line and Clip together identify the spoken line. A missing translation in last cannot
  // match, because the caller passes a non-empty tr.
  return last.Src == c.Src && last.Line == c.Line && last.Clip == c.Clip && last.Alt.get(lang) == tr &&
         last.Text == tr;
}

}  // namespace

Result<ExportSubtitles> SubtitlesForExport(const ToolPaths& tools, const std::filesystem::path& root) {
  auto caps = FilmCaptions(tools, root);
  if (!caps) return Fail(caps.error());
  auto style = ReadStyle(root);
  // An unreadable style does not stop the export: an empty object parses to the default one.
  return ExportSubtitles{std::move(caps->Cues), style ? *style : ParseStyle(jsval::Value::NewObject())};
}

std::vector<Cue> SubtitleShown(const std::vector<Cue>& cues, const Style& style) {
  if (!style.Language || style.Language->empty()) return cues;
  const std::string& lang = *style.Language;
  std::vector<Cue> out;
  for (const Cue& c : cues) {
    std::string tr = c.Alt.get(lang).value_or("");
    // A cue without this translation keeps its spoken text and word times. It also ends a run,
    // since later pieces are compared with it and no longer with the cue before it.
    if (tr.empty()) {
      out.push_back(c);
      continue;
    }
    // Bilingual pieces stay apart because their spoken halves differ. Cues without a source are
    // left out, as two empty names would compare equal.
    if (!style.Bilingual && !out.empty() && !c.Src.empty() && mergesInto(out.back(), c, lang, tr)) {
      Cue& last = out.back();
      // Reaches to the later of the two ends: 0 to 1000 and 1000 to 2500 give 2500. The max keeps
      // a piece lying inside the last cue from shortening it.
      last.DurMs = std::max(last.DurMs, c.StartMs + c.DurMs - last.StartMs);
      continue;
    }
    Cue shown = c;
    // The word times follow the spoken words, which the shown text no longer matches.
    shown.Words.clear();
    shown.Text = style.Bilingual ? c.Text + "\n" + tr : tr;
    out.push_back(std::move(shown));
  }
  return out;
}

std::vector<SeqCue> SubtitleSequence(const std::vector<Cue>& cues) {
  std::vector<Cue> kept;
  // Dropped before the ends are cut, so a blank cue cannot shorten the one before it.
  for (const Cue& c : cues)
    if (!trimmed(c.Text).empty() && c.DurMs > 0) kept.push_back(c);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Cue& a, const Cue& b) { return a.StartMs < b.StartMs; });
  std::vector<SeqCue> seq;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    double end = kept[i].StartMs + kept[i].DurMs;
    if (i + 1 < kept.size()) end = std::min(end, kept[i + 1].StartMs);
    // Cues sharing a start are cut to zero length, except the last, and go: 0 to 900 followed by 0
    // to 800 ends at 0.
    if (end > kept[i].StartMs) seq.push_back({kept[i], end});
  }
  return seq;
}

std::string SubtitleSrt(const std::vector<Cue>& cues) {
  std::vector<std::string> blocks;
  for (const SeqCue& s : SubtitleSequence(cues)) {
    std::string text = s.Cue.Speaker.empty() ? s.Cue.Text : s.Cue.Speaker + ":" + s.Cue.Text;
    // Numbered from the blocks already made, so the numbers run from 1 without gaps.
    blocks.push_back(std::to_string(blocks.size() + 1) + "\n" + srtStamp(s.Cue.StartMs) + " --> " +
                     srtStamp(s.End) + "\n" + trimmed(text));
  }
  return blocks.empty() ? "" : joined(blocks, "\n\n") + "\n";
}

std::string SubtitleVtt(const std::vector<Cue>& cues) {
  std::vector<std::string> blocks;
  for (const SeqCue& s : SubtitleSequence(cues)) {
    // Name and text are escaped on their own so that the voice tag keeps its real angle brackets.
    std::string voice = s.Cue.Speaker.empty() ? "" : "<v " + String(escape(toU16(s.Cue.Speaker))) + ">";
    blocks.push_back(vttStamp(s.Cue.StartMs) + " --> " + vttStamp(s.End) + "\n" + voice +
                     String(escape(toU16(trimmed(s.Cue.Text)))));
  }
  return blocks.empty() ? "" : "WEBVTT\n\n" + joined(blocks, "\n\n") + "\n";
}

std::string SubtitleTranscript(const std::vector<Cue>& cues) {
  std::vector<std::string> lines;
  std::optional<std::string> previous;
  for (const SeqCue& s : SubtitleSequence(cues)) {
    // The empty optional makes the first cue count as a change even when it has no speaker.
    bool changed = !previous || *previous != s.Cue.Speaker;
    if (changed && !lines.empty()) lines.push_back("");
    std::string text = trimmed(s.Cue.Text);
    lines.push_back(changed && !s.Cue.Speaker.empty() ? s.Cue.Speaker + ":" + text : text);
    previous = s.Cue.Speaker;
  }
  return lines.empty() ? "" : joined(lines, "\n") + "\n";
}

std::vector<Cue> CuesInRange(const std::vector<Cue>& cues, double from, double to) {
  std::vector<Cue> out;
  for (const Cue& c : cues) {
    double start = std::max(c.StartMs, from), end = std::min(c.StartMs + c.DurMs, to);
    // Also drops cues that only touch an edge of the range.
    if (!(start < end)) continue;
    Cue k = c;
    k.StartMs = start - from;
    k.DurMs = end - start;
    out.push_back(std::move(k));
  }
  return out;
}

std::vector<Cue> CuesInRanges(const std::vector<Cue>& cues,
                              const std::vector<std::array<double, 2>>& ranges) {
  std::vector<Cue> out;
  double offset = 0;
  for (const auto& [from, to] : ranges) {
    for (Cue c : CuesInRange(cues, from, to)) {
      c.StartMs += offset;
      out.push_back(std::move(c));
    }
    // Adds the range's full length, with or without cues in it, so the next range starts where
    // this one stops playing.
    offset += to - from;
  }
  return out;
}

// Never shortens: 12345 at width 3 stays whole. Meant for n of 0 or more, as zeros would land
// before a minus sign.
std::string pad(long long n, int width) {
  std::string s = std::to_string(n);
  return s.size() < static_cast<std::size_t>(width) ? std::string(width - s.size(), '0') + s : s;
}

std::string srtStamp(double ms) {
  // Past 2^53 ms the whole numbers run out long before the integer does; beyond it a cast would be
  // undefined, so the stamp stops there.
  constexpr double kLast = 9007199254740992.0;
  // Rounds first, then lifts negative times to 0. 3723456.6 becomes 3723457, which splits into 1
  // h, 2 min, 3 s and 457 ms.
  long long t = static_cast<long long>(std::min(kLast, std::max(0.0, jsval::Round(ms))));
  return pad(t / 3600000, 2) + ":" + pad(t % 3600000 / 60000, 2) + ":" + pad(t % 60000 / 1000, 2) + "," +
         pad(t % 1000, 3);
}

}  // namespace fw::captions
