// Line edits and the source subtitles' write, clean-up and undo, on transcript files in a temporary
// project.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "base/files.h"
#include "captions/internal.h"
#include "captions/lines.h"
#include "captions/pieces.h"
#include "captions/source.h"

namespace fw::captions {
namespace {
namespace fs = std::filesystem;
using jsval::Value;

// The process id in the folder name keeps test programs running side by side apart, and the
// removal clears what an earlier run with the same id and name left. The assets folder has to
// exist before a test writes into it.
fs::path tempProject(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-capedits-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d / "assets");
  return d;
}
// A file that cannot be read gives a marker text, so a comparison fails with a readable message
// instead of stopping the program.
std::string slurp(const fs::path& p) { return ReadFile(p).value_or("<none>"); }
// The result is dereferenced unchecked, so pass only well-formed JSON.
Value parse(std::string_view t) { return *jsval::Parse(t); }

constexpr std::string_view kSrc = "assets/vo.mp3";

// The assertion sits in a void helper: when it fails it leaves the helper and marks the test
// failed, but the calling test goes on.
void writeLines(const fs::path& root, std::string_view lang, std::vector<SpokenLine> lines,
                bool cut = false) {
  ASSERT_TRUE(WriteTranscript(root, kSrc, lang, {.Lines = std::move(lines), .Cut = cut}));
}

// The returned flag says whether the line was found, not whether the file changed. A start that
// matches no line, NaN or a source without a transcript gives false rather than an error, which is
// why the results are dereferenced directly.
TEST(SetLine, FindsOnlyTheExactStartAndWritesNothingForTheSameText) {
  fs::path root = tempProject("exact");
  // The first line carries word times, so the later comparisons would notice if an edit without
  // effect dropped them.
  writeLines(root, "", {{"Hello there", 1000, 2000, {{0, 1000}, {6, 1500}}}, {"Second line", 3000, 4000}});
  fs::path vtt = root / "assets/vo.vtt";
  std::string before = slurp(vtt);
  fs::file_time_type at = fs::last_write_time(vtt);
  EXPECT_FALSE(*SetLine(root, kSrc, "x", "", std::nullopt, 1000.5));
  EXPECT_FALSE(*SetLine(root, kSrc, "x", "", std::nullopt, NAN));
  EXPECT_FALSE(*SetLine(root, "assets/none.mp3", "x", "", std::nullopt, 1000));
  // The spacing collapses to "Hello there", the text already stored, so the call reports true and
  // leaves both the bytes and the modification time alone.
  EXPECT_TRUE(*SetLine(root, kSrc, "  Hello \t  there ", "", std::nullopt, 1000));
  EXPECT_EQ(slurp(vtt), before);
  EXPECT_EQ(fs::last_write_time(vtt), at);
  // A retyped line loses its word times; the others keep theirs.
  EXPECT_TRUE(*SetLine(root, kSrc, "Hi  you", "", std::nullopt, 1000));
  auto t = ReadTranscript(root, kSrc, "");
  ASSERT_EQ(t->Lines.size(), 2u);
  EXPECT_EQ(t->Lines[0].Text, "Hi you");
  EXPECT_TRUE(t->Lines[0].Marks.empty());
  EXPECT_EQ(t->Lines[0].EndMs, 2000);
  // Emptying a line removes the cue; its translation stays.
  writeLines(root, "fr", {{"Deuxième", 3000, 4000}});
  EXPECT_TRUE(*SetLine(root, kSrc, " ", "", std::nullopt, 3000));
  EXPECT_EQ(ReadTranscript(root, kSrc, "")->Lines.size(), 1u);
  EXPECT_EQ(ReadTranscript(root, kSrc, "fr")->Lines.size(), 1u);
}

// A long line is shown as several subtitles, and the part number picks the one to edit; in a
// transcript cut by hand the part number plays no role.
TEST(SetLine, PiecesOfACutLineAndOfAHandCutTranscript) {
  fs::path root = tempProject("parts");
  std::string longText =
      "This is the first sentence of a long line. Here comes a second sentence that goes on. And a third one "
      "ends it.";
  writeLines(root, "", {{longText, 0, 9000}});
  // Three pieces mean the valid parts are 0 to 2. This pins the split, so that the refusal of 3
  // below tests the first number past the end.
  ASSERT_EQ(SegmentLine(longText, {}, 0, 9000).size(), 3u);
  EXPECT_FALSE(*SetLine(root, kSrc, "x", "", 5, 0));
  EXPECT_FALSE(*SetLine(root, kSrc, "x", "", 3, 0));
  EXPECT_TRUE(*SetLine(root, kSrc, "Changed.", "", 0, 0));
  EXPECT_TRUE(ReadTranscript(root, kSrc, "")->Lines[0].Text.starts_with("Changed."));
  // Hand-cut: each cue is one subtitle, so any part edits the whole line.
  writeLines(root, "", {{"One cue", 0, 1000}}, true);
  EXPECT_TRUE(*SetLine(root, kSrc, "Whole", "", 7, 0));
  EXPECT_EQ(ReadTranscript(root, kSrc, "")->Lines[0].Text, "Whole");
}

// A translated line is found by the start of the source line it belongs to, and takes its end from
// there too.
TEST(SetLine, TranslationEdits) {
  fs::path root = tempProject("translation");
  writeLines(root, "", {{"Hello", 1000, 2000}, {"World", 3000, 4500}});
  // No file yet: it is made holding that line with the source line's end.
  EXPECT_TRUE(*SetLine(root, kSrc, "Bonjour", "fr", std::nullopt, 1000));
  auto fr = ReadTranscript(root, kSrc, "fr");
  ASSERT_EQ(fr->Lines.size(), 1u);
  EXPECT_EQ(fr->Lines[0].Text, "Bonjour");
  EXPECT_EQ(fr->Lines[0].StartMs, 1000);
  EXPECT_EQ(fr->Lines[0].EndMs, 2000);
  // An old translation that ended elsewhere takes the source line's end.
  writeLines(root, "de", {{"Welt", 3000, 9999}});
  // The stored end of 9999 gives way to 4500, the end of "World" in the source transcript.
  EXPECT_TRUE(*SetLine(root, kSrc, "Die Welt", "de", std::nullopt, 3000));
  EXPECT_EQ(ReadTranscript(root, kSrc, "de")->Lines[0].EndMs, 4500);
  // An empty text removes the line; without a file, one without cues is written.
  EXPECT_TRUE(*SetLine(root, kSrc, "", "es", std::nullopt, 1000));
  EXPECT_TRUE(fs::exists(root / "assets/vo.es.vtt"));
  // The file exists but holds no cues, and reading such a file gives no transcript at all.
  EXPECT_FALSE(ReadTranscript(root, kSrc, "es"));
  EXPECT_EQ(ReadTranscript(root, kSrc, "")->Lines.size(), 2u);
}

// A refusal is reported without ending the test. The empty list returned then makes the size
// checks of the caller fail before it indexes into anything.
std::vector<SourceCue> clean(std::string_view json) {
  auto r = CleanCues(parse(json));
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : std::vector<SourceCue>{};
}
// Joins the message and the HTTP status, so one comparison covers both.
std::string cleanError(std::string_view json) {
  auto r = CleanCues(parse(json));
  return r ? "ok" : r.error().text() + " " + std::to_string(r.error().HttpStatus());
}

// The cleaned cues come out without overlap: the first one's end moves from 2000 back to 1000,
// where the second starts.
TEST(CleanCues, OverlapsTimesAndMarks) {
  auto two = clean(R"([{"startMs":0,"endMs":2000,"text":"A"},{"startMs":1000,"endMs":3000,"text":"B"}])");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].EndMs, 1000);
  EXPECT_EQ(two[1].StartMs, 1000);
  EXPECT_EQ(two[1].EndMs, 3000);
  // Of two cues with the same start the later one in the list wins, along with its own end.
  auto same = clean(R"([{"startMs":0,"endMs":1000,"text":"A"},{"startMs":0,"endMs":500,"text":"B"}])");
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].Text, "B");
  EXPECT_EQ(same[0].EndMs, 500);
  // A start of -20 becomes 0 and an end of 1234.5 rounds up to 1235. The cue with blank text and
  // the one that ends where it starts are both dropped.
  auto times = clean(R"([{"startMs":-20,"endMs":1234.5,"text":" a  b "},{"startMs":5,"endMs":9,"text":"  "},
      {"startMs":3000,"endMs":3000,"text":"x"}])");
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0].StartMs, 0);
  EXPECT_EQ(times[0].EndMs, 1235);
  EXPECT_EQ(times[0].Text, "a b");
  // Only the mark at index 3 survives, with its time of 5000 pulled back to the cue's end at 900.
  // Index 2 comes after 3 in the list, 5 lies past the four letters and 1.5 is no whole number.
  // Among the translations, the blank one and the one under "xx" go.
  auto marks = clean(R"([{"startMs":0,"endMs":900,"text":"abcd","alt":{"xx":"no","fr":" ","de":"ja"},
      "marks":[{"index":3,"startMs":5000},{"index":2,"startMs":1},{"index":5,"startMs":1},{"index":1.5,"startMs":1}]}])");
  ASSERT_EQ(marks[0].Marks.size(), 1u);
  EXPECT_EQ(marks[0].Marks[0].Index, 3);
  EXPECT_EQ(marks[0].Marks[0].StartMs, 900);
  ASSERT_EQ(marks[0].Alt.List.size(), 1u);
  EXPECT_EQ(marks[0].Alt.List[0].Lang, "de");
}

// Every refusal here carries status 400, and input that is no list gives the same message as a
// list that is too long.
TEST(CleanCues, Refusals) {
  const std::string which = "which subtitles? { src, cues: [{ startMs, endMs, text }] } 400";
  EXPECT_EQ(cleanError("null"), which);
  EXPECT_EQ(cleanError("{}"), which);
  EXPECT_EQ(cleanError("[1]"), "a subtitle is { startMs, endMs, text } 400");
  EXPECT_EQ(cleanError(R"([{"startMs":0,"endMs":"1000","text":"a"}])"),
            "a subtitle's times are milliseconds 400");
  // The cues last 5 ms and start 10 ms apart, so they never overlap and only their number can
  // decide the outcome.
  auto many = [](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i)
      s += std::string(i ? "," : "") + R"({"startMs":)" + std::to_string(i * 10) + R"(,"endMs":)" +
           std::to_string(i * 10 + 5) + R"(,"text":"x"})";
    return s + "]";
  };
  // 5000 cues is the most that is accepted.
  EXPECT_EQ(cleanError(many(5001)), which);
  EXPECT_EQ(cleanError(many(5000)), "ok");
}

// Writes, undoes, tries the undo again and redoes, using the two snapshots the write returns.
TEST(SourceSubtitles, WriteThenUndoAndRedo) {
  fs::path root = tempProject("undo");
  writeLines(root, "", {{"Hello", 1000, 2000}, {"World", 3000, 4000}});
  // A line of a translation that starts at no transcript line cannot be shown, so it is kept.
  writeLines(root, "fr", {{"Bonjour", 1000, 2000}, {"Orphelin", 7000, 8000}});
  auto shown = SourceSubtitlesOf(root, kSrc);
  ASSERT_EQ(shown.Cues.size(), 2u);
  EXPECT_EQ(shown.Cues[0].Alt.get("fr"), "Bonjour");
  captions::Snapshot heardBefore, heardAfter;
  // The callback is handed the files' state before and after the write; its second snapshot has to
  // equal the one returned.
  auto written = WriteSourceSubtitles(
      root, kSrc, [&](const Snapshot& b, const Snapshot& a) { heardBefore = b, heardAfter = a; },
      parse(R"([{"startMs":1000,"endMs":2500,"text":"Hello you","alt":{"fr":"Salut"}}])"));
  ASSERT_TRUE(written) << written.error().text();
  auto t = ReadTranscript(root, kSrc, "");
  EXPECT_TRUE(t->Cut);
  ASSERT_EQ(t->Lines.size(), 1u);
  auto fr = ReadTranscript(root, kSrc, "fr");
  ASSERT_EQ(fr->Lines.size(), 2u);
  EXPECT_EQ(fr->Lines[0].Text, "Salut");
  EXPECT_EQ(fr->Lines[1].Text, "Orphelin");
  EXPECT_EQ(heardAfter, written->second);
  EXPECT_TRUE(heardBefore.contains("assets/vo.fr.vtt"));

  // The snapshots pass through JSON because restoring takes parsed values, so this also checks
  // that they survive the round trip.
  Value before = parse(SnapshotJSON(written->first)), after = parse(SnapshotJSON(written->second));
  // The first snapshot is the state expected on disk, the second the state to put there. Undo
  // therefore goes from after to before.
  ASSERT_TRUE(RestoreSourceFiles(root, kSrc, nullptr, after, before));
  EXPECT_EQ(ReadTranscript(root, kSrc, "")->Lines.size(), 2u);
  // The disk now holds the earlier state, so expecting the later one no longer fits: the call is
  // refused with 409 and changes nothing.
  auto again = RestoreSourceFiles(root, kSrc, nullptr, after, before);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().HttpStatus(), 409);
  EXPECT_EQ(again.error().Code(), "changed");
  EXPECT_EQ(again.error().text(), kChangedMessage);
  EXPECT_EQ(ReadTranscript(root, kSrc, "")->Lines.size(), 2u);
  // Redo is the same call with the two snapshots swapped.
  ASSERT_TRUE(RestoreSourceFiles(root, kSrc, nullptr, before, after));
  EXPECT_EQ(ReadTranscript(root, kSrc, "")->Lines[0].Text, "Hello you");
}

TEST(SourceSubtitles, ControlCharactersAreLeftOutSoTheFileReadsBackAsWritten) {
  fs::path root = tempProject("controls");
  auto written = WriteSourceSubtitles(
      root, kSrc, nullptr,
      parse(R"([{"startMs":0,"endMs":1000,"text":"A\u0000B\u001b[1m\tC\u007f\u0085 ","alt":{"fr":"x\u0000y"}},
                {"startMs":2000,"endMs":3000,"text":"\u0000\u0001"}])"));
  ASSERT_TRUE(written) << written.error().text();
  for (const char* file : {"assets/vo.vtt", "assets/vo.fr.vtt"}) {
    std::string vtt = slurp(root / file);
    // Line feeds are allowed because they structure the file. Where char is signed, the bytes of
    // non-ASCII letters are negative, and the test for zero keeps them from counting as control
    // characters.
    EXPECT_FALSE(std::any_of(vtt.begin(), vtt.end(), [](char c) { return c != '\n' && c >= 0 && c < 0x20; }))
        << file;
    // These two bytes are the UTF-8 form of U+0085, which the byte check above cannot see.
    EXPECT_EQ(vtt.find("\xC2\x85"), std::string::npos) << file;
  }
  auto shown = SourceSubtitlesOf(root, kSrc);
  ASSERT_EQ(shown.Cues.size(), 1u);  // a cue of control characters alone has no text
  EXPECT_EQ(shown.Cues[0].Text, "AB[1m C");
  EXPECT_EQ(shown.Cues[0].Alt.get("fr"), "xy");
  // A line retyped through the line route is kept the same way.
  EXPECT_TRUE(*SetLine(root, kSrc, std::string("D\0E", 3), "", std::nullopt, 0));
  EXPECT_EQ(ReadTranscript(root, kSrc, "")->Lines[0].Text, "DE");
}

// A name counts as the source's transcript when it is the source's path with .vtt, or with a short
// language code before it. A longer word there or another folder does not fit.
TEST(SourceSubtitles, SnapshotsNameOnlyTranscriptsOfTheSource) {
  EXPECT_TRUE(transcriptOf("media/clip.mp4", "media/clip.vtt"));
  EXPECT_TRUE(transcriptOf("media/clip.mp4", "media/clip.en.vtt"));
  EXPECT_FALSE(transcriptOf("media/clip.mp4", "media/clip.english.vtt"));
  EXPECT_FALSE(transcriptOf("media/clip.mp4", "clip.en.vtt"));
  fs::path root = tempProject("snap");
  // Only the expected state varies; the state to restore is an empty but valid snapshot, so the
  // message can only be about the first.
  auto bad = [&](std::string_view from) {
    auto st = RestoreSourceFiles(root, "media/clip.mp4", nullptr, parse(from), parse(R"({"files":{}})"));
    return st ? std::string("ok") : st.error().text();
  };
  EXPECT_EQ(bad(R"({"files":{"media/other.vtt":null}})"),
            "media/other.vtt is not a transcript of media/clip.mp4");
  EXPECT_EQ(bad(R"({"files":{"media/clip.vtt":5}})"), "what goes in media/clip.vtt?");
  EXPECT_EQ(bad(R"({"nofiles":1})"), "a snapshot is { files: { path: text | null } }");
  // A null in to removes the file; one already gone is no failure.
  fs::create_directories(root / "media");
  std::ofstream(root / "media/clip.vtt") << "WEBVTT\n";
  // The expected text has to equal the file just written, or the call would be refused as changed.
  ASSERT_TRUE(RestoreSourceFiles(root, "media/clip.mp4", nullptr,
                                 parse(R"({"files":{"media/clip.vtt":"WEBVTT\n"}})"),
                                 parse(R"({"files":{"media/clip.vtt":null,"media/clip.de.vtt":null}})")));
  EXPECT_FALSE(fs::exists(root / "media/clip.vtt"));
  // A source path that leads out of the project is refused even with no cues to write.
  auto outside = WriteSourceSubtitles(root, "../x.mp3", nullptr, parse("[]"));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(), "../x.mp3 is not a file inside the project");
}

// A write touches several files, so a failure partway has to restore those already replaced, and
// the French file must come through unchanged as well.
TEST(SourceSubtitles, AFailedWritePutsTheFilesBack) {
  fs::path root = tempProject("failed");
  writeLines(root, "", {{"Hello", 1000, 2000}});
  writeLines(root, "fr", {{"Bonjour", 1000, 2000}});
  std::string was = slurp(root / "assets/vo.vtt"), wasFr = slurp(root / "assets/vo.fr.vtt");
  // The German file's place is a folder: the write fails after the transcript was replaced.
  fs::create_directories(root / "assets/vo.de.vtt");
  auto w = WriteSourceSubtitles(root, kSrc, nullptr,
                                parse(R"([{"startMs":0,"endMs":900,"text":"New","alt":{"de":"Neu"}}])"));
  ASSERT_FALSE(w);
  EXPECT_EQ(slurp(root / "assets/vo.vtt"), was);
  EXPECT_EQ(slurp(root / "assets/vo.fr.vtt"), wasFr);
}

}  // namespace
}  // namespace fw::captions
