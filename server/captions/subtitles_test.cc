/*
 * Holds the subtitle writers, the range cutting and the translated display to exact results, then
 * lets two independent readers confirm the SubRip files. That last test runs ffprobe, and
 * /usr/bin/python3 with its srt module, so both must be installed. Its expected times come from
 * SubtitleSequence, which SubtitleSrt uses too, so it proves the file format and the stamps; how
 * overlaps are cut is pinned by the literal strings in the first test.
 */
#include "captions/subtitles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/files.h"
#include "base/process.h"
#include "captions/internal.h"

namespace fw::captions {
namespace {
namespace fs = std::filesystem;

// Designated names must follow the order in which Cue declares its fields; those not named here
// keep their defaults, and tests set them afterwards where they matter.
Cue cue(double start, double dur, std::string text, std::string speaker = "") {
  return Cue{.StartMs = start, .DurMs = dur, .Text = std::move(text), .Speaker = std::move(speaker)};
}

TEST(SubtitleWriters, SrtVttAndTranscript) {
  // The second cue starts at 500, so the first ends there and not at its own 1000.
  EXPECT_EQ(SubtitleSrt({cue(0, 1000, "One"), cue(500, 1500, "Two")}),
            "1\n00:00:00,000 --> 00:00:00,500\nOne\n\n2\n00:00:00,500 --> 00:00:02,000\nTwo\n");
  // Of two cues starting together the later one in the list stays; blank and empty cues go.
  EXPECT_EQ(
      SubtitleSrt({cue(0, 900, "First"), cue(0, 800, "Second"), cue(900, 100, " \n "), cue(950, 0, "x")}),
      "1\n00:00:00,000 --> 00:00:00,800\nSecond\n");
  EXPECT_EQ(SubtitleSrt({cue(0, 500, "Hello", "Ana")}), "1\n00:00:00,000 --> 00:00:00,500\nAna:Hello\n");
  EXPECT_EQ(SubtitleVtt({cue(0, 500, "Hello", "Ana")}),
            "WEBVTT\n\n00:00:00.000 --> 00:00:00.500\n<v Ana>Hello\n");
  // Start 3723456.6 and end 3723556.6 are each rounded, to 457 and 557 ms. The arrow inside the
  // text has its bracket escaped, so it cannot pass for a timing line.
  EXPECT_EQ(SubtitleVtt({cue(3723456.6, 100, " a < b & c --> d ")}),
            "WEBVTT\n\n01:02:03.457 --> 01:02:03.557\na &lt; b &amp; c --&gt; d\n");
  EXPECT_EQ(SubtitleSrt({cue(3723456.6, 100, "a < b & c")}), "1\n01:02:03,457 --> 01:02:03,557\na < b & c\n");
  EXPECT_EQ(SubtitleSrt({}), "");
  EXPECT_EQ(SubtitleVtt({}), "");
  EXPECT_EQ(SubtitleTranscript({}), "");
  // A speaker is named again on returning after someone else, but not on a second cue in a row.
  EXPECT_EQ(SubtitleTranscript({cue(0, 1, "Hello", "A"), cue(1, 1, "Again", "A"), cue(2, 1, "Hi", "B"),
                                cue(3, 1, "Bye", "A")}),
            "A:Hello\nAgain\n\nB:Hi\n\nA:Bye\n");
  EXPECT_EQ(srtStamp(-5), "00:00:00,000");
  EXPECT_EQ(srtStamp(360000000), "100:00:00,000");
  // Capped at 2^53 = 9007199254740992 ms: 2501999792 whole hours leave 3540992 ms, which is 59
  // min, 0 s and 992 ms.
  EXPECT_EQ(srtStamp(1e300), "2501999792:59:00,992");
  EXPECT_EQ(pad(12345, 3), "12345");
}

TEST(SubtitleWriters, RangesAndShownLanguage) {
  // The first cue runs from 18000 to 32000 and meets both ranges below, the second falls wholly in
  // the gap between them, and the third lies inside the later one.
  std::vector<Cue> cues = {cue(18000, 14000, "across"), cue(21000, 8000, "between"),
                           cue(31000, 1000, "inside")};
  // The first range lasts 10000, so the second begins there: the rest of the first cue lands at
  // 10000 and the cue from 31000 at 11000.
  std::vector<Cue> got = CuesInRanges(cues, {{10000, 20000}, {30000, 35000}});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].StartMs, 8000);
  EXPECT_EQ(got[0].DurMs, 2000);
  EXPECT_EQ(got[1].StartMs, 10000);
  EXPECT_EQ(got[1].DurMs, 2000);
  EXPECT_EQ(got[2].Text, "inside");
  EXPECT_EQ(got[2].StartMs, 11000);

  // Two pieces of one line translated alike show as one cue; bilingual shows each over it.
  Cue a = cue(0, 1000, "We walked", ""), b = cue(1000, 1500, "along the river", "");
  // Merging needs a source that is not empty and the same line in both. The words are there so
  // that their removal can be seen.
  for (Cue* c : {&a, &b}) {
    c->Src = "v.wav";
    c->Line = 0;
    c->Alt.set("fr", "Nous avons marché le long de la rivière");
    c->Words = {{"w", 0, 1}, {"x", 1, 1}};
  }
  Cue other = cue(3000, 500, "Untranslated");
  Style fr = ParseStyle(*jsval::Parse(R"({"language":"fr"})"));
  std::vector<Cue> shown = SubtitleShown({a, b, other}, fr);
  // The pieces 0 to 1000 and 1000 to 2500 become one cue of 2500 ms; the untranslated cue stays
  // separate with its own text.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Text, "Nous avons marché le long de la rivière");
  EXPECT_EQ(shown[0].DurMs, 2500);
  EXPECT_TRUE(shown[0].Words.empty());
  EXPECT_EQ(shown[1].Text, "Untranslated");
  fr.Bilingual = true;
  shown = SubtitleShown({a, b}, fr);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].Text, "along the river\nNous avons marché le long de la rivière");
  // The default style has no language, so the cue comes back as it was, word times included.
  EXPECT_EQ(SubtitleShown({a}, DefaultStyle())[0].Words.size(), 2u);
}

TEST(SubtitleWriters, ExportSourceIsTheFilmAndItsStyle) {
  fs::path root = fs::temp_directory_path() / ("fw-subs-export-" + std::to_string(::getpid()));
  fs::create_directories(root);
  // A project folder without a film gives no cues and the default style, not an error.
  auto subs = SubtitlesForExport(ToolPaths{}, root);
  ASSERT_TRUE(subs) << subs.error().text();
  EXPECT_TRUE(subs->Cues.empty());
  EXPECT_EQ(jsval::Stringify(StyleValue(subs->Style)), jsval::Stringify(StyleValue(DefaultStyle())));
  ASSERT_TRUE(WriteStyle(root, *jsval::Parse(R"({"language":"fr","bilingual":true})")).second);
  subs = SubtitlesForExport(ToolPaths{}, root);
  ASSERT_TRUE(subs);
  EXPECT_EQ(subs->Style.Language, "fr");
  // A folder in the film's place makes reading it fail, which, unlike a missing film, has to come
  // back as an error.
  fs::create_directories(root / "film.html");
  EXPECT_FALSE(SubtitlesForExport(ToolPaths{}, root));
  fs::remove_all(root);
}

// Every SRT written here is read back by ffmpeg's SubRip demuxer, which must find each cue at its time.
// Holds the file to the SubRip grammar (numbered blocks from 1, a timing line with minutes and
// seconds below 60, one or more non-empty text lines, one blank line between blocks), then prints
// each cue's start and end in whole ms as Debian's srt module reads them.
constexpr const char* kStrictSrt =
    "import re, srt, sys\n"
    "from datetime import timedelta\n"
    "text = open(sys.argv[1], encoding='utf-8').read()\n"
    "t = r'\\d{2,}:[0-5]\\d:[0-5]\\d,\\d{3}'\n"
    "block = r'\\d+\\n%s --> %s\\n(?:[^\\n]+\\n)+' % (t, t)\n"
    "if not re.fullmatch(r'(?:%s)(?:\\n%s)*' % (block, block), text): sys.exit('not SubRip: ' + repr(text))\n"
    "idx = [int(m.group(1)) for m in re.finditer(r'(?m)^(\\d+)\\n' + t, text)]\n"
    "if idx != list(range(1, len(idx) + 1)): sys.exit('blocks not numbered from 1: %r' % idx)\n"
    "ms = timedelta(milliseconds=1)\n"
    "for s in srt.parse(text, ignore_errors=False):\n"
    "    print('%d,%d' % (s.start // ms, s.end // ms))\n";

TEST(SubtitleWriters, FfmpegAndAStrictReaderReadTheSrt) {
  // In turn: an overlap, a speaker with an arrow in the text, a two-line cue at a fractional time
  // beside one past 99 hours in Chinese, and a cue cut into two touching pieces by ranges.
  std::vector<std::vector<Cue>> samples = {
      {cue(0, 1000, "One"), cue(500, 1500, "Two")},
      {cue(0, 500, "Hello", "Ana"), cue(600, 700, "a < b & c --> d", "Bo")},
      {cue(3723456.6, 1000, "Late\nand bilingual"), cue(360000000, 1000, "你好，世界")},
      CuesInRanges({cue(18000, 14000, "across")}, {{10000, 20000}, {30000, 35000}}),
  };
  fs::path dir = fs::temp_directory_path() / ("fw-srt-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    fs::path srt = dir / ("s" + std::to_string(i) + ".srt");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ffprobe opens it.
    std::ofstream(srt) << SubtitleSrt(samples[i]);
    auto run = fw::Run(
        ProcessOptions{.argv = {"ffprobe", "-v", "error", "-f", "srt", "-show_packets", "-show_entries",
                                "packet=pts_time,duration_time", "-of", "csv=p=0", srt.string()}},
        {}, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error().text();
    ASSERT_EQ(run->code, 0) << run->err;
    // At this log level ffprobe prints errors only, so any output here means that it objected to
    // the file.
    EXPECT_TRUE(run->err.empty()) << run->err;
    std::string want;
    for (const SeqCue& s : SubtitleSequence(samples[i])) {
      char line[64];
      // Both ends are rounded to whole ms before subtracting, as the file stores them: 3723456.6
      // lasting 1000 gives 3723.457 and 3724.457, a duration of 1.000000.
      double start = jsval::Round(s.Cue.StartMs) / 1000, dur = jsval::Round(s.End) / 1000 - start;
      std::snprintf(line, sizeof line, "%.6f,%.6f\n", start, dur);
      want += line;
    }
    EXPECT_EQ(run->out, want) << SubtitleSrt(samples[i]);
    // ffmpeg's reader forgives a malformed block; the grammar check does not, and a second reader
    // must find the same cues at the same times.
    auto strict = fw::Run(ProcessOptions{.argv = {"/usr/bin/python3", "-c", kStrictSrt, srt.string()}}, {},
                          std::chrono::seconds(60));
    ASSERT_TRUE(strict) << strict.error().text();
    // The script leaves through sys.exit with a message when the grammar fails, which gives code 1
    // and puts the reason in err.
    ASSERT_EQ(strict->code, 0) << strict->err << SubtitleSrt(samples[i]);
    // The script prints start and end, not start and duration, so this list is built apart from
    // the one for ffprobe.
    std::string wantMs;
    for (const SeqCue& s : SubtitleSequence(samples[i]))
      wantMs += std::to_string(static_cast<long long>(jsval::Round(s.Cue.StartMs))) + "," +
                std::to_string(static_cast<long long>(jsval::Round(s.End))) + "\n";
    EXPECT_EQ(strict->out, wantMs) << SubtitleSrt(samples[i]);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fw::captions
