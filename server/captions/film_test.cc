/*
 * Checks the captions from a whole film down to single steps. The larger tests build a throwaway
 * project from ffmpeg media, transcripts and a film.html, then compare the resulting cues and JSON
 * exactly; Node prints the same JSON again to show that it matches JSON.stringify byte for byte.
 * The others hand made-up lines, clips and probe output straight to the inner functions, where the
 * time sums can be followed by hand. A project folder is removed towards the end of its test, so a
 * fatal assertion before that leaves it on disk.
 */
#include "captions/film.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "base/files.h"
#include "base/process.h"
#include "captions/internal.h"

namespace fw::captions {
namespace {
namespace fs = std::filesystem;

// The process id in the name keeps parallel test runs apart, and clearing the folder first stops
// leftovers under a reused id from adding transcripts or media to the project.
fs::path tempFilmProject(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("fw-filmcaps-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d / "assets");
  return d;
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Real media made by one ffmpeg run: sine sounds, and small videos with or without a sound stream.
struct Media {
  // Path below the project root; its extension tells ffmpeg which container to write.
  std::string rel;
  // At most 8, since both generated inputs end after 8 s.
  double sec;
  bool picture = false, sound = true;
};
// Builds a single command with two generated inputs, a tone (0) and a plain colour picture (1),
// and one output per file. A fatal assertion in here leaves only this helper, so the calling test
// still runs on.
void media(const fs::path& root, const std::vector<Media>& files) {
  std::vector<std::string> argv{
      "ffmpeg", "-hide_banner", "-nostdin",        "-loglevel", "error", "-y", "-f",
      "lavfi",  "-i",           "sine=r=8000:d=8", "-f",        "lavfi", "-i", "color=s=16x16:r=5:d=8"};
  for (const Media& m : files) {
    fs::create_directories((root / m.rel).parent_path());
    // ffmpeg applies options to the output path that follows them, so the maps and the length have
    // to be added before each file's path.
    if (m.sound) argv.insert(argv.end(), {"-map", "0:a"});
    if (m.picture) argv.insert(argv.end(), {"-map", "1:v", "-c:v", "mpeg4"});
    argv.insert(argv.end(), {"-t", std::to_string(m.sec), (root / m.rel).string()});
  }
  auto run = fw::Run(ProcessOptions{.argv = argv}, {}, std::chrono::seconds(120));
  ASSERT_TRUE(run && run->code == 0) << (run ? run->err : run.error().text());
}

std::string film(std::string_view body) {
  return "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=320, height=180\">\n</head>\n<body>\n" +
         std::string(body) + "</body>\n</html>\n";
}

constexpr const char* kEmpty = R"({"cues":[],"sourceLanguage":null,"languages":[],"untranscribed":[]})";

// The three films in the loop are an empty file, a file of white space and no file at all. The
// null entry stands for the missing file and works because the pass before it removed film.html.
TEST(FilmCaptions, NoFilmOrBlankFilmGivesEmptyCaptions) {
  fs::path root = tempFilmProject("empty");
  for (const char* text : {static_cast<const char*>(""), " \n\t", static_cast<const char*>(nullptr)}) {
    if (text) write(root / "film.html", text);
    auto caps = FilmCaptions(ToolPaths{}, root);
    ASSERT_TRUE(caps) << caps.error().text();
    EXPECT_EQ(CaptionsJSON(*caps), kEmpty);
    if (!text) break;
    fs::remove(root / "film.html");
  }
  write(root / "film.html", film("<section>\n</section>\n"));
  EXPECT_EQ(CaptionsJSON(*FilmCaptions(ToolPaths{}, root)), kEmpty);
  // film.html as a folder cannot be read: the one error.
  fs::remove(root / "film.html");
  fs::create_directories(root / "film.html");
  EXPECT_FALSE(FilmCaptions(ToolPaths{}, root));
  EXPECT_FALSE(HeardSources(root));
  fs::remove_all(root);
}

// Reads the JSON text in the file argv[1] and prints it again with JSON.stringify.
constexpr const char* kRestringify =
    "process.stdout.write(JSON.stringify(JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'))))";

// Prints the JSON text again through Node, so a caller comparing the result with its input finds
// any difference in number form, escaping or spacing. Gives "" when the program could not be
// started, after recording the failure.
std::string nodeStringify(const fs::path& dir, const std::string& json) {
  fs::path file = dir / "caps.json";
  write(file, json);
  auto node = fw::Run(ProcessOptions{.argv = {"node", "-e", kRestringify, file.string()}}, {},
                      std::chrono::seconds(60));
  EXPECT_TRUE(node && node->code == 0) << (node ? node->err : node.error().text());
  return node ? node->out : "";
}

TEST(FilmCaptions, HeardClipsOnTheFilmsTime) {
  fs::path root = tempFilmProject("film");
  media(root, {{"assets/vo/a.wav", 8},
               {"assets/vo/quiet.wav", 1},
               {"assets/vo/long.wav", 2},
               {"assets/vo/new.wav", 1},
               {"assets/music/bed.wav", 1},
               {"assets/theme-2.wav", 1},
               {"assets/talk.mp4", 0.4, true, true},
               {"assets/silent.mp4", 0.4, true, false}});
  // The clip plays 2 s to 6 s of this file at double speed from 10 s on the film. The first line
  // lands at 10000 + (3000 - 2000) / 2 = 10500 ms and lasts 1000 / 2 = 500 ms; the second starts
  // at 7000, past the window's end, and gives no cue.
  ASSERT_TRUE(WriteTranscript(root, "assets/vo/a.wav", "",
                              {{{"Hello.", 3000, 4000, {}}, {"Too late.", 7000, 7800, {}}}, "", false}));
  ASSERT_TRUE(WriteTranscript(root, "assets/vo/quiet.wav", "", {{{"Never heard.", 0, 900, {}}}, "", false}));
  // The line ends at 3500 ms in a 2 s file, more than 1 s too long, so the file is listed as
  // wanting a new transcript. Its cue is still made, cut to the clip's 2000 ms.
  ASSERT_TRUE(
      WriteTranscript(root, "assets/vo/long.wav", "", {{{"Runs on and on.", 0, 3500, {}}}, "", false}));
  write(root / "film.html",
        film("<section>\n"
             "  <audio id=\"c1\" src=\"assets/vo/a.wav#t=2,6\" at=\"10\" speed=\"2\"></audio>\n"
             "  <audio src=\"assets/vo/quiet.wav#t=0,1\" at=\"0\" volume=\"0\"></audio>\n"
             "  <audio id=\"l\" src=\"assets/vo/long.wav\" at=\"20\"></audio>\n"
             "  <audio src=\"assets/vo/new.wav\" at=\"30\"></audio>\n"
             "  <audio src=\"assets/music/bed.wav\" at=\"30\"></audio>\n"
             "  <audio src=\"assets/theme-2.wav\" at=\"30\"></audio>\n"
             "</section>\n"
             "<section muted>\n  <audio src=\"assets/vo/quiet.wav#t=0,1\" at=\"1\"></audio>\n"
             "  <audio src=\"assets/vo/muted.wav#t=0,1\" at=\"1\"></audio>\n</section>\n"
             "<section hidden>\n  <audio src=\"assets/vo/quiet.wav#t=0,1\" at=\"2\"></audio>\n</section>\n"
             "<section>\n  <video src=\"assets/talk.mp4\" at=\"40\"></video>\n"
             "  <video src=\"assets/silent.mp4\" at=\"41\"></video>\n</section>\n"));
  auto caps = FilmCaptions(ToolPaths{}, root);
  ASSERT_TRUE(caps) << caps.error().text();
  std::string json = CaptionsJSON(*caps);
  // Of the files without a transcript only new.wav, a voice by its folder, and talk.mp4, which has
  // a sound stream, are listed. The two music files and the silent video are heard clips but want
  // none.
  EXPECT_EQ(
      json,
      R"({"cues":[{"startMs":10500,"durMs":500,"text":"Hello.","clip":"c1","src":"assets/vo/a.wav","line":3000},)"
      R"({"startMs":20000,"durMs":2000,"text":"Runs on and on.","clip":"l","src":"assets/vo/long.wav","line":0}],)"
      R"("sourceLanguage":null,"languages":[],"untranscribed":["assets/vo/long.wav","assets/vo/new.wav",)"
      R"("assets/talk.mp4"]})");
  EXPECT_EQ(nodeStringify(root, json), json);
  auto heard = HeardSources(root);
  ASSERT_TRUE(heard);
  // Neither the role nor a sound stream matters here, so music and the silent video are included.
  // The files used only at volume 0 or in muted and hidden sections are left out.
  EXPECT_EQ(*heard, (std::vector<std::string>{"assets/vo/a.wav", "assets/vo/long.wav", "assets/vo/new.wav",
                                              "assets/music/bed.wav", "assets/theme-2.wav", "assets/talk.mp4",
                                              "assets/silent.mp4"}));
  fs::remove_all(root);
}

TEST(FilmCaptions, TranslationsSpeakersAndTwoClipsOfOneFile) {
  fs::path root = tempFilmProject("alt");
  media(root, {{"assets/vo/ana.wav", 4}, {"assets/vo/bo.wav", 4}});
  // Each mark pairs a text offset with a time: "there," begins at unit 6 and 1400 ms. A word lasts
  // until the next mark, the last one until the line's end, hence 400, 500 and 600 ms.
  ASSERT_TRUE(WriteTranscript(
      root, "assets/vo/ana.wav", "",
      {{{"Hello there, friend", 1000, 2500, {{0, 1000}, {6, 1400}, {13, 1900}}}}, "Ana", false}));
  ASSERT_TRUE(
      WriteTranscript(root, "assets/vo/ana.wav", "fr", {{{"Bonjour, mon ami", 1000, 2500, {}}}, "", false}));
  // Starts 1 ms before the spoken line. Translations are matched by the exact start, so this one
  // reaches no cue and "de" stays out of the languages.
  ASSERT_TRUE(WriteTranscript(root, "assets/vo/ana.wav", "de", {{{"Hallo", 999, 2500, {}}}, "", false}));
  ASSERT_TRUE(WriteTranscript(root, "assets/vo/bo.wav", "", {{{"我们到了。", 0, 1000, {}}}, "Bo", false}));
  write(root / "film.html", film("<section>\n"
                                 "  <audio id=\"a1\" src=\"assets/vo/ana.wav\" at=\"0\"></audio>\n"
                                 "  <audio id=\"a2\" src=\"assets/vo/ana.wav#t=0,3\" at=\"5\"></audio>\n"
                                 "  <audio src=\"assets/vo/bo.wav\" at=\"2\"></audio>\n"
                                 "</section>\n"));
  auto caps = FilmCaptions(ToolPaths{}, root);
  ASSERT_TRUE(caps) << caps.error().text();
  ASSERT_EQ(caps->Cues.size(), 3u);
  std::string words =
      R"("words":[{"text":"Hello","startMs":1000,"durMs":400},{"text":"there,","startMs":1400,)"
      R"("durMs":500},{"text":"friend","startMs":1900,"durMs":600}],"speaker":"Ana")";
  EXPECT_EQ(jsval::Stringify(CueValue(caps->Cues[0])),
            R"({"startMs":1000,"durMs":1500,"text":"Hello there, friend",)" + words +
                R"(,"alt":{"fr":"Bonjour, mon ami"},"clip":"a1","src":"assets/vo/ana.wav","line":1000})");
  EXPECT_EQ(
      jsval::Stringify(CueValue(caps->Cues[1])),
      R"({"startMs":2000,"durMs":1000,"text":"我们到了","speaker":"Bo","clip":"bo","src":"assets/vo/bo.wav","line":0})");
  // The second clip of the same file: its own cue, its own clip id, the words moved with it.
  EXPECT_EQ(caps->Cues[2].StartMs, 6000);
  // Cues are sorted by film time, so Bo's line at 2000 ms comes between the two clips of Ana's
  // file. Here 5 s is added to the file's times: the line moves from 1000 to 6000 and "friend"
  // from 1900 to 6900.
  EXPECT_EQ(caps->Cues[2].Clip, "a2");
  ASSERT_EQ(caps->Cues[2].Words.size(), 3u);
  EXPECT_EQ(caps->Cues[2].Words[2].StartMs, 6900);
  EXPECT_EQ(caps->Languages, std::vector<std::string>{"fr"});
  // Bo's Chinese line settles the language although Ana's is in Latin letters; once his transcript
  // is gone below, no language is named.
  EXPECT_EQ(caps->SourceLanguage, "zh");

  // One speaker in the whole film: no cue names it.
  fs::remove(root / "assets/vo/bo.vtt");
  caps = FilmCaptions(ToolPaths{}, root);
  ASSERT_TRUE(caps);
  for (const Cue& c : caps->Cues) EXPECT_EQ(c.Speaker, "") << c.Text;
  EXPECT_EQ(caps->SourceLanguage, std::nullopt);

  // Strings and numbers the browser prints in its own way.
  Captions odd;
  // Values whose printed form is easy to get wrong: 1e21 is where JavaScript turns to an exponent,
  // 0.1 + 0.2 needs 17 digits, negative zero prints as 0, and U+2028 stays raw while U+0001 is
  // escaped.
  Cue c{.StartMs = 1e21, .DurMs = 0.1 + 0.2, .Text = "a<b>&\"\u2028\u2029\x7f\x01 😀 \t", .Src = "s.wav"};
  c.Line = 59999.5;
  c.Part = 2;
  c.Alt.set("zh-TW", "好\n");
  c.Words = {{"x", -0.0, 5e-7}, {"y", 123456789012, 1}};
  odd.Cues = {c};
  odd.SourceLanguage = "ja";
  odd.Languages = {"zh-TW"};
  std::string json = CaptionsJSON(odd);
  EXPECT_EQ(nodeStringify(root, json), json);
  fs::remove_all(root);
}

TEST(ClipCues, WindowEdges) {
  // The marks are the starts of the four words, so "three" runs from 1800 to 2300 and "four" from
  // 2300 to the line's end at 2600.
  SpokenLine marked{"one two three four", 1000, 2600, {{0, 1000}, {4, 1400}, {8, 1800}, {14, 2300}}};
  SpokenLine bare{"Hi there.", 0, 1000, {}};
  struct Case {
    SpokenLine line;
    double winStart;
    std::string want;  // the cue's text, "" for none
    double start, dur;
  };
  // With the window at 1700 the limit is 1640, so "two" at 1400 goes and "three" at 1800 stays,
  // leaving 2600 - 1700 = 900 ms. At 2350 "four" passes the limit of 2290 but is too short; at
  // 2400 it misses 2340. The unmarked line has its middle at 500, inside a window from 400 but not
  // one from 600.
  const Case cases[] = {
      {marked, 0, "one two three four", 1000, 1600},
      // Straddling the window start: kept from the first word starting no earlier than 60 ms before it.
      {marked, 1700, "three four", 0, 900},
      {marked, 2250, "four", 0, 350},
      {marked, 2350, "", 0, 0},  // 250 ms left of it on the film
      {marked, 2400, "", 0, 0},  // no word starts in the window
      // Without marks the middle of the piece decides.
      {bare, 400, "Hi there.", 0, 600},
      {bare, 600, "", 0, 0},
  };
  for (const Case& c : cases) {
    // Start on the film and speed keep their defaults of 0 and 1, so film time is simply file time
    // less the window's start.
    ClipSource cs{.WinStartMs = c.winStart, .FilmMs = 10000, .Src = "a.wav"};
    std::vector<Cue> cues = ClipCues({c.line}, cs);
    if (c.want.empty()) {
      EXPECT_TRUE(cues.empty()) << c.winStart << " " << (cues.empty() ? "" : cues[0].Text);
      continue;
    }
    ASSERT_EQ(cues.size(), 1u) << c.winStart;
    EXPECT_EQ(cues[0].Text, c.want) << c.winStart;
    EXPECT_EQ(cues[0].StartMs, c.start) << c.winStart;
    EXPECT_EQ(cues[0].DurMs, c.dur) << c.winStart;
  }
  // Words of a cut piece start at the window; a single word gives no words; one piece gives no part.
  std::vector<Cue> cues = ClipCues({marked}, {.WinStartMs = 1700, .FilmMs = 10000, .Src = "a.wav"});
  ASSERT_EQ(cues[0].Words.size(), 2u);
  EXPECT_EQ(cues[0].Words[0].Text, "three");
  // 1800 - 1700 = 100 ms; the durations still come from the marks, 2300 - 1800 = 500 and 2600 -
  // 2300 = 300.
  EXPECT_EQ(cues[0].Words[0].StartMs, 100);
  EXPECT_EQ(cues[0].Words[0].DurMs, 500);
  EXPECT_EQ(cues[0].Words[1].DurMs, 300);
  EXPECT_EQ(jsval::Stringify(
                CueValue(ClipCues({marked}, {.WinStartMs = 2250, .FilmMs = 10000, .Src = "a.wav"})[0])),
            R"({"startMs":0,"durMs":350,"text":"four","src":"a.wav","line":1000})");
  // A line cut into pieces numbers them; without a file no line key is kept.
  SpokenLine two{"Hello there. How are you?", 0, 2000, {}};
  cues = ClipCues({two}, {.FilmMs = 10000, .Src = "a.wav"});
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[1].Part, 1);
  // Without marks the cut's time is estimated, and not by plain length: 12 of 25 units would give
  // 960 ms, not 774. The part goes missing together with the line key.
  EXPECT_EQ(jsval::Stringify(CueValue(ClipCues({two}, {.FilmMs = 10000})[0])),
            R"({"startMs":0,"durMs":774,"text":"Hello there."})");
  // A hand-cut transcript keeps each line whole.
  cues = ClipCues({two}, {.FilmMs = 10000, .Src = "a.wav", .WholeLines = true});
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_FALSE(cues[0].Part);
}

TEST(ClipCues, SpansRolesAndProbes) {
  // Four seconds of the file at double speed fill (6 - 2) / 2 = 2 s of film.
  jsval::Value clip = *jsval::Parse(R"({"src":"a.wav","time":[2,6],"speed":2})");
  auto w = ClipSpan(clip, 8);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->FilmSec, 2);
  EXPECT_FALSE(ClipSpan(clip, 5));  // ends past the file
  // An unknown length is accepted when both ends are given; the open end in the next check needs
  // the length to close it.
  EXPECT_TRUE(ClipSpan(clip, std::nan("")));
  EXPECT_FALSE(ClipSpan(*jsval::Parse(R"({"time":[1]})"), std::nan("")));
  EXPECT_EQ(ClipSpan(*jsval::Parse(R"({"time":[1]})"), 4)->To, 4);
  EXPECT_FALSE(ClipSpan(*jsval::Parse(R"({"time":[5]})"), 4));

  // "theme" counts as a separate word but not inside "themes", which falls to voice. In the rows
  // with two telling folders, the inner one's role is the answer.
  const std::pair<const char*, const char*> roles[] = {
      {"assets/vo/take1.wav", "voice"},      {"assets/Music/x.wav", "music"},
      {"assets/theme-2.wav", "music"},       {"assets/themes.wav", "voice"},
      {"assets/sound-effects/a.wav", "sfx"}, {"assets/sfx/vo/a.wav", "voice"},
      {"assets/door_hit.mp3", "sfx"},        {"narration/BGM/x.mp3", "music"},
  };
  for (auto [path, role] : roles) EXPECT_EQ(SoundRole(path), role) << path;

  struct ProbeCase {
    const char* json;
    bool worked, sound;
    double sec;
  };
  // The duration may be text with spaces around it or a number. A picture's 0.04 s and an infinite
  // length both become 0, while the probe still counts as having worked.
  const ProbeCase probes[] = {
      {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":" 2.5 ","format_name":"wav"}})", true,
       true, 2.5},
      {R"({"streams":[{"codec_type":"video"}],"format":{"duration":"0.04","format_name":"png_pipe"}})", true,
       false, 0},
      {R"({"format":{"duration":"inf"}})", true, false, 0},
      {R"({"format":{"duration":3}})", true, false, 3},
      {"not json", false, false, 0},
  };
  for (const ProbeCase& p : probes) {
    Probe got = probeOf(p.json);
    EXPECT_EQ(got.Worked, p.worked) << p.json;
    EXPECT_EQ(got.Sound, p.sound) << p.json;
    EXPECT_EQ(got.DurationSec, p.sec) << p.json;
  }
  // Paths out of the project and special files are never handed to ffprobe (a pipe would hold it).
  fs::path root = tempFilmProject("probe");
  ASSERT_EQ(::mkfifo((root / "assets/pipe.mp4").c_str(), 0600), 0);
  // This link makes assets/etc/passwd look like a project path although it resolves outside, so
  // checking the text of the path alone would let it through.
  fs::create_directory_symlink("/etc", root / "assets/etc");
  for (const char* rel :
       {"assets/pipe.mp4", "../etc/passwd", "assets/etc/passwd", "assets", "assets/none.wav"})
    EXPECT_FALSE(ffprobe(ToolPaths{}, root, rel).Worked) << rel;
  EXPECT_FALSE(wantsTranscript(ToolPaths{}, root, "assets/pipe.mp4"));
  fs::remove_all(root);

  auto alt = AltFromJSON(R"({"en":"Hi","fr":3,"de":"Hallo"})");
  ASSERT_TRUE(alt);
  ASSERT_EQ(alt->List.size(), 2u);
  EXPECT_EQ(alt->get("de"), "Hallo");
  EXPECT_FALSE(alt->get("fr"));
  EXPECT_TRUE(AltFromJSON("[1]")->empty());
  EXPECT_FALSE(AltFromJSON("{"));
}

}  // namespace
}  // namespace fw::captions
