/*
 * Checks the transcript format from both sides: the exact text written, the cues read from varied
 * input, and that each survives the other. The first tests work on strings alone; the file tests
 * build a small project in a temporary folder and go through the public read, write and listing
 * calls. Expected lines are mostly given as JSON, which shows text, times and marks in one
 * comparison. The exact strings matter, since files must read back identically across builds.
 */
#include "captions/transcript.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "base/files.h"
#include "captions/transcript_internal.h"
#include "project/project.h"

namespace fw::captions {
namespace {
namespace fs = std::filesystem;

// One folder per instance, removed with all its contents when the test's scope ends, also after a
// failed ASSERT.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/captions-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  void put(const std::string& rel, std::string_view text = "") const {
    fs::create_directories((path / rel).parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the next call reads it.
    std::ofstream(path / rel) << text;
  }
};

// The marks sit on the first letters, units 0, 6 and 13. The one at 0 has the line's own start,
// the value reading gives it, so the line can make the round trip unchanged.
SpokenLine hello() { return {"Hello there, friend", 1000, 2500, {{0, 1000}, {6, 1400}, {13, 1900}}}; }

void expectSame(const Transcript& got, const Transcript& want) {
  EXPECT_EQ(got.Speaker, want.Speaker);
  EXPECT_EQ(got.Cut, want.Cut);
  // Must be an ASSERT, as the loop indexes both lists. It leaves this helper alone; the calling
  // test goes on.
  ASSERT_EQ(got.Lines.size(), want.Lines.size());
  for (std::size_t i = 0; i < got.Lines.size(); ++i)
    EXPECT_EQ(LineJSON(got.Lines[i]), LineJSON(want.Lines[i]));
}

// The less plain rows: just the last extension goes, a hidden name has none, empty and "."
// segments vanish, a backslash is an ordinary character, and a trailing dot counts as an
// extension.
TEST(TranscriptFiles, Paths) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"assets/voice.mp3", ""}, "assets/voice.vtt"},
      {{"assets/voice.mp3", "fr"}, "assets/voice.fr.vtt"},
      {{"assets/voice.mp3", "zh-TW"}, "assets/voice.zh-TW.vtt"},
      {{"voice", ""}, "voice.vtt"},
      {{"a/b.tar.gz", ""}, "a/b.tar.vtt"},
      {{"assets/.hidden", ""}, "assets/.hidden.vtt"},
      {{"a//./b/c.wav", ""}, "a/b/c.vtt"},
      {{"a\\b.wav", ""}, "a\\b.vtt"},
      {{"clip.", ""}, "clip.vtt"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TranscriptPath(in.first, in.second), want) << in.first;
}

TEST(TranscriptFiles, TimeText) {
  // 1499.5 shows that a half rounds up, and the last row that hours may take three digits.
  const std::pair<double, const char*> stamps[] = {{3723456, "01:02:03.456"},
                                                   {-5, "00:00:00.000"},
                                                   {1499.5, "00:00:01.500"},
                                                   {360000000, "100:00:00.000"}};
  for (auto [ms, want] : stamps) EXPECT_EQ(stampOf(ms), want) << ms;
  // Each part is read as a browser number: "0x10:00" is 16 minutes, "0b11:0o7" is 3 * 60 + 7 = 187
  // seconds and "1e1:00" is ten minutes. Four parts go on by 60s: 1:2:3:4 is 223384 seconds.
  const std::pair<const char*, double> times[] = {
      {"00:01.5", 1500}, {" 1:02:03.456 ", 3723456}, {"0x10:00", 960000}, {"1:2:3:4", 223384000},
      {":5", 5000},      {"0b11:0o7", 187000},       {"1e1:00", 600000},  {"00:00:01.000", 1000}};
  for (auto [text, want] : times) EXPECT_EQ(msOf(text), want) << text;
  // "12.5" and the empty text lack a colon. "Infinity:00" has a part that is a number but not
  // finite, and in "0x1g" the g stands for 16, one too many for base 16.
  for (const char* bad : {"12.5", "", "a:00", "Infinity:00", "0x1g:00", "1:2px"})
    EXPECT_TRUE(std::isnan(msOf(bad))) << bad;
  EXPECT_EQ(jsNumber("  "), 0);
  EXPECT_TRUE(std::isinf(jsNumber("-Infinity")));
  // Well formed but too large for a double, so it becomes infinity, not NaN.
  EXPECT_TRUE(std::isinf(jsNumber("1e400")));
  EXPECT_EQ(jsNumber(".5"), 0.5);
  EXPECT_TRUE(std::isnan(jsNumber("0x")));
}

TEST(TranscriptFiles, WritesTheExactText) {
  Transcript t{{hello()}, "Ana", false};
  // No stamp stands before "Hello": the mark at 0 is left out, and the read that follows restores
  // it from the cue's start.
  EXPECT_EQ(
      VttOf(t),
      "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\n<v Ana>Hello <00:00:01.400>there, <00:00:01.900>friend\n");
  expectSame(ParseVtt(VttOf(t)), t);

  // Covers the hand-cut note, the three escaped characters and the single blank line between two
  // cues.
  Transcript two{{{"a < b & c > d", 0, 900, {}}, {"Two", 1000, 2000, {}}}, "", true};
  std::string text = VttOf(two);
  EXPECT_EQ(text,
            "WEBVTT\n\nNOTE Each cue is one subtitle, as cut by hand in Frindlewick Studio.\n\n"
            "00:00:00.000 --> 00:00:00.900\na &lt; b &amp; c &gt; d\n\n00:00:01.000 --> 00:00:02.000\nTwo\n");
  expectSame(ParseVtt(text), two);

  // Round trips: CJK marks, a speaker with a blank inside, surrogate pairs before a mark.
  Transcript cjk{{{"你好，世界", 60000, 61000, {{0, 60000}, {3, 60500}}},
                  {"\U0001F600 ok <go>", 62000, 63000, {{0, 62000}, {3, 62500}, {6, 62700}}}},
                 "Bo Li",
                 false};
  // Marks count units: the emoji takes two, so "ok" starts at 3 and the bracketed word at 6. That
  // word's "<" is escaped, or it would be read as a tag and lost.
  expectSame(ParseVtt(VttOf(cjk)), cjk);
  // With no cues, the header's blank line is followed by the closing line break.
  EXPECT_EQ(VttOf({}), "WEBVTT\n\n\n");
  EXPECT_EQ(VttOf({{}, "", true}),
            "WEBVTT\n\nNOTE Each cue is one subtitle, as cut by hand in Frindlewick Studio.\n\n\n");
  // A line break would end the cue and lose what follows: written as a blank, positions kept.
  Transcript broken{{{"one\n\ntwo\r\nthree", 0, 1000, {{0, 0}, {5, 400}}}}, "A\n\nB", false};
  // Each "\r" and "\n" becomes its own blank, so "two" stays at unit 5 and its stamp still stands
  // before it.
  EXPECT_EQ(VttOf(broken),
            "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n<v A  B>one  <00:00:00.400>two  three\n");
  // Reading collapses the two blanks after "one" into one, and the mark moves from 5 to 4 with its
  // word.
  EXPECT_EQ(
      LineJSON(ParseVtt(VttOf(broken)).Lines.at(0)),
      R"({"text":"one two three","startMs":0,"endMs":1000,"marks":[{"index":0,"startMs":0},{"index":4,"startMs":400}]})");
  // A mark past the text's end and the one at 0 are not written.
  EXPECT_EQ(VttOf({{{"Hi you", 0, 1000, {{0, 5}, {3, 500}, {40, 900}}}}, "", false}),
            "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHi <00:00:00.500>you\n");
}

TEST(TranscriptFiles, ReadsCues) {
  struct Case {
    const char* name;
    std::string vtt;
    std::string want;  // the lines as JSON, one after another
    std::string speaker;
  };
  // In the row with stamps out of order, 2.500 replaces 2.000 before "b" is reached, and 4.000
  // finds no visible character after it and gives no mark. The mark at 0 is not in the input; it
  // comes from the cue's start. In the first row the line "1" above the timing is passed over.
  const Case cases[] = {
      {"settings, entities and tags",
       "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000 align:start\nHi &amp; <b>bye</b>\n",
       R"({"text":"Hi & bye","startMs":1000,"endMs":2000})", ""},
      {"CRLF and BOM", "\xEF\xBB\xBFWEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\nOne\r\ntwo\r\n",
       R"({"text":"One two","startMs":1000,"endMs":2000})", ""},
      {"equal stamps", "WEBVTT\n\n00:01.000 --> 00:01.000\nx\n",
       R"({"text":"x","startMs":1000,"endMs":1001})", ""},
      {"inline stamps and voice",
       "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\n<v Ana>Hello <00:00:01.400>there\n",
       R"({"text":"Hello there","startMs":1000,"endMs":3000,"marks":[{"index":0,"startMs":1000},{"index":6,"startMs":1400}]})",
       "Ana"},
      {"first voice wins, classes",
       "WEBVTT\n\n00:01.000 --> 00:02.000\n<v.loud Bo Bo >a\n\n00:02.000 --> 00:03.000\n<v Cy>b\n",
       R"({"text":"a","startMs":1000,"endMs":2000}{"text":"b","startMs":2000,"endMs":3000})", "Bo Bo"},
      {"a voice with only classes", "WEBVTT\n\n00:01.000 --> 00:02.000\n<v.loud>a\n",
       R"({"text":"a","startMs":1000,"endMs":2000})", "v.loud"},
      {"notes skipped, NOTES not",
       "WEBVTT\n\nNOTE\n00:01.000 --> 00:02.000\nno\n\nNOTES\n00:03.000 --> 00:04.000\nyes\n",
       R"({"text":"yes","startMs":3000,"endMs":4000})", ""},
      {"blank, tag-only and untimed cues",
       "WEBVTT\n\n00:01.000 --> 00:02.000\n   \n\n00:01.000 --> 00:02.000\n<i></i>\n\n"
       "1.0 --> 2.0\nbad\n\n00:03.000 --> 00:04.000\n  a   <i>b</i>\tc \n",
       R"({"text":"a b c","startMs":3000,"endMs":4000})", ""},
      // A later stamp replaces a pending one; marks need rising positions, not rising times.
      {"stamps before spaces, after the last word, out of order",
       "WEBVTT\n\n00:01.000 --> 00:05.000\nA<00:02.000> <00:02.500> b <00:03.000>c<00:01.500>d <00:04.000>\n",
       R"({"text":"A b cd","startMs":1000,"endMs":5000,"marks":[{"index":0,"startMs":1000},{"index":2,"startMs":2500},{"index":4,"startMs":3000},{"index":5,"startMs":1500}]})",
       ""},
      {"a lone <", "WEBVTT\n\n00:01.000 --> 00:02.000\na < b\n",
       R"({"text":"a b","startMs":1000,"endMs":2000})", ""},
  };
  for (const Case& c : cases) {
    Transcript t = ParseVtt(c.vtt);
    // The lines' JSON is joined without a separator, so a missing or extra cue shows up as a
    // difference too.
    std::string got;
    for (const SpokenLine& l : t.Lines) got += LineJSON(l);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(t.Speaker, c.speaker) << c.name;
  }
  // The note may go on in other words after "subtitle", but the word itself must end there:
  // "subtitles" is an ordinary note.
  EXPECT_TRUE(ParseVtt("WEBVTT\n\nNOTE Each cue is one subtitle, as cut\n\n").Cut);
  EXPECT_FALSE(ParseVtt("WEBVTT\n\nNOTE Each cue is one subtitles\n\n").Cut);
}

TEST(TranscriptFiles, ReadWriteAndTranslations) {
  TempDir dir;
  dir.put("assets/voice.mp3");
  // Marked as cut, so that ReadTranscript returns the cues without considering whether to join
  // them.
  Transcript t{{hello()}, "Ana", true};
  ASSERT_TRUE(WriteTranscript(dir.path, "assets/voice.mp3", "", t).has_value());
  ASSERT_TRUE(
      WriteTranscript(dir.path, "assets/voice.mp3", "fr", {{{"Bonjour", 1000, 2000, {}}}, "", false}));
  struct stat st {};
  ASSERT_EQ(stat((dir.path / "assets/voice.vtt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto back = ReadTranscript(dir.path, "assets/voice.mp3", "");
  ASSERT_TRUE(back);
  expectSame(*back, t);
  EXPECT_EQ(ReadTranscript(dir.path, "assets/voice.mp3", "fr")->Lines.at(0).Text, "Bonjour");
  EXPECT_FALSE(ReadTranscript(dir.path, "assets/voice.mp3", "de"));
  EXPECT_FALSE(ReadTranscript(dir.path, "../voice.mp3", ""));
  std::size_t files = 0;
  for (auto& e : fs::directory_iterator(dir.path / "assets")) files += e.is_regular_file();
  // The sound file, its transcript and the French translation.
  EXPECT_EQ(files, 3u);  // no temporary file left behind

  auto refused = WriteTranscript(dir.path, "../out.mp3", "", t);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(project::ErrNotInside));
  EXPECT_FALSE(fs::exists(dir.path.parent_path() / "out.vtt"));

  // A language that is no code could lead the path elsewhere inside the project.
  for (const char* lang : {"../x", "fr/../../assets/voice", "fr.vtt", "f"}) {
    // "fr.vtt" fails for its dot and "f" for being one letter short; the others contain slashes.
    // Reading must refuse the same codes as writing.
    auto bad = WriteTranscript(dir.path, "assets/voice.mp3", lang, t);
    ASSERT_FALSE(bad) << lang;
    EXPECT_TRUE(bad.error().Is(ErrNotLanguage)) << lang;
    EXPECT_FALSE(ReadTranscript(dir.path, "assets/voice.mp3", lang)) << lang;
  }
  // Several hyphen-led parts are allowed.
  EXPECT_TRUE(WriteTranscript(dir.path, "assets/voice.mp3", "zh-Hant-TW", t));

  // Links out of the project are neither read nor written through; a pipe is no transcript.
  TempDir outside;
  // The target holds a valid transcript, so an empty answer below comes from the path and not from
  // text that could not be read.
  outside.put("secret.vtt", VttOf(t));
  fs::create_symlink(outside.path / "secret.vtt", dir.path / "leak.vtt");
  EXPECT_FALSE(ReadTranscript(dir.path, "leak.mp3", ""));
  EXPECT_FALSE(WriteTranscript(dir.path, "leak.mp3", "", {}));
  // The refused write must not have reached the link's target either.
  EXPECT_EQ(*ReadFile(outside.path / "secret.vtt"), VttOf(t));
  // Nothing ever writes to this pipe, so a read that opened it would hang the test instead of
  // failing it.
  ASSERT_EQ(mkfifo((dir.path / "pipe.vtt").c_str(), 0644), 0);
  EXPECT_FALSE(ReadTranscript(dir.path, "pipe.wav", ""));

  // The timing is valid but the text is blank, so the file exists, yet holds no cue.
  dir.put("blank.vtt", "WEBVTT\n\n00:01.000 --> 00:02.000\n \n");
  EXPECT_FALSE(ReadTranscript(dir.path, "blank.wav", ""));

  for (const char* name : {"clip.mp4", "clip.vtt", "clip.de.vtt", "clip.zh-TW.vtt", "clip.EN.vtt",
                           "clip.en.VTT", "clip.english.vtt", "clipper.fr.vtt", "clip.fr.srt"})
    dir.put(std::string("m/") + name);
  // Capitals come before small letters in byte order, hence "EN" first. Left out are "clip.vtt",
  // which has no code, "english" with its seven letters, the extensions "VTT" and "srt", and
  // "clipper", a different name.
  EXPECT_EQ(TranslationsOf(dir.path, "m/clip.mp4"), (std::vector<std::string>{"EN", "de", "zh-TW"}));
  EXPECT_TRUE(TranslationsOf(dir.path, "../clip.mp4").empty());
  // Here the path lies inside the project, but its folder does not exist and cannot be listed.
  EXPECT_TRUE(TranslationsOf(dir.path, "none/clip.mp4").empty());
}

TEST(TranscriptFiles, WordCuesAreCutIntoLinesOnReading) {
  TempDir dir;
  std::string vtt = "WEBVTT\n\n";
  const char* words[] = {"Hello", "there.", "How", "are", "you?"};
  // Word i runs from 400 * i to 400 * i + 300 ms, so "How" takes 800 to 1100 and 100 ms lie
  // between neighbours.
  for (int i = 0; i < 5; ++i)
    vtt += stampOf(i * 400) + " --> " + stampOf(i * 400 + 300) + "\n" + words[i] + "\n\n";
  dir.put("a.vtt", vtt);
  auto t = ReadTranscript(dir.path, "a.wav", "");
  ASSERT_TRUE(t);
  // The five words form two sentences, and the lines part after the first full stop.
  ASSERT_EQ(t->Lines.size(), 2u);
  EXPECT_EQ(t->Lines[0].Text, "Hello there.");
  EXPECT_EQ(t->Lines[1].Text, "How are you?");
  // A hand-cut file keeps its cues as they are.
  dir.put("b.vtt", "WEBVTT\n\nNOTE Each cue is one subtitle, as cut by hand.\n\n" + vtt.substr(8));
  // The same five cues follow the note; substr(8) took off the old header and its two line breaks,
  // since the new text starts with its own. The note alone makes the difference.
  EXPECT_EQ(ReadTranscript(dir.path, "b.wav", "")->Lines.size(), 5u);
}

TEST(TranscriptFiles, JSON) {
  // Quotes are escaped while "<", ">" and "&" are not. A whole number has no decimal point, and a
  // line without marks has no "marks" key at all.
  EXPECT_EQ(LineJSON({"<a> & \"b\"", 1.5, 2, {}}), R"({"text":"<a> & \"b\"","startMs":1.5,"endMs":2})");
  EXPECT_EQ(
      LineJSON(hello()),
      R"({"text":"Hello there, friend","startMs":1000,"endMs":2500,"marks":[{"index":0,"startMs":1000},)"
      R"({"index":6,"startMs":1400},{"index":13,"startMs":1900}]})");
}

}  // namespace
}  // namespace fw::captions
