/*
 * Runs whole film texts through ReadFilmText and pins down what comes back. Bad texts are compared
 * by their complete list of messages, wording, order and line numbers included. Good texts are
 * compared by the JSON of the film value, which fixes the order of its members too. The layout's
 * byte offsets are checked by cutting them out of the very text that was read and comparing the
 * pieces. The tests share only constant strings and the fixture loader, so they can run in any
 * order.
 */
#include "filmdoc/reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/testpaths.h"
#include "filmdoc/tagtext_internal.h"

namespace fw::filmdoc {
namespace {

using jsval::Value;

// A file that cannot be opened gives an empty string and no error here, and an empty text reads as
// a good film without tracks. The name therefore has to be that of an existing file under films.
std::string fixture(const std::string& name) {
  // Binary mode keeps the line endings as they are on disk, so the byte offsets of a Layout fit
  // the string returned.
  std::ifstream in(fw::testpaths::TestData() + "/films/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Holds the end of a message, used both for a style sheet (right after the line number) and for a
// clip's own style (after the clip's name), so a change of wording has to suit both places.
const std::string kStillCSS =
    "a film's CSS holds still — what moves is a web page of its own, a clip (its animation runs on "
    "the clip's time; in film.html it would run on the film's).";
// Starts with the closing angle bracket because a case supplies only the tag's beginning. That
// lets one text serve a start tag, a stray end tag and a malformed declaration alike.
const std::string kStray =
    "> — a film's body is its tracks, each a <section> of clips (<iframe>, <video>, <img>, "
    "<audio>); anything else on screen is a web page of its own, a clip.";
// The counterpart of kStray for something found between a section's tags, where the advice is
// about clips and not about tracks. It is joined to the tag's beginning in the same way.
const std::string kInTrack =
    "> in a track — a track holds clips: <iframe> (a web page), <video>, <img> (a still) and "
    "<audio> (a sound).";

// One text with its complete expected outcome. The lists are compared whole, so a missing, extra
// or reordered message fails the case.
struct Case {
  std::string text;
  std::vector<std::string> problems;
};

TEST(ReadFilmText, ProblemsOfTheText) {
  const std::string S = "<section>\n";  // opens a track on line 1; the clip below is on line 2
  const std::string E = "\n</section>";
  Case cases[] = {
      {"<head>\n<script>x()</script>\n</head>",
       {"film.html:2: a film runs no script — what moves is a web page of its own, a clip "
        "(<iframe src=\"title.html\">)."}},
      {"<style>\n.a { color: red }</style>\n<style>.b{\n  TRANSITION : opacity 1s}</style>",
       {"film.html:3: " + kStillCSS}},
      {"<style>.a{animation-name:x}</style><style>@KeyFrames x {}</style>"
       "<style>.b{-webkit-animation: y}</style>",
       {"film.html:1: " + kStillCSS, "film.html:1: " + kStillCSS}},
      {"<base href=\"x/\">",
       {"film.html:1: a film has no <base>: its clips' files are relative to film.html."}},
      {"\n<meta name=\"VIEWPORT\" content=\"width=0, height=1080\">",
       {"film.html:2: the viewport is the film's frame, in px: <meta name=\"viewport\" "
        "content=\"width=1920, height=1080\">."}},
      {"<body>\n\n  words on screen\n</body>",
       {"film.html:1: text \"words on screen\" is outside any clip — words on screen are a web "
        "page of its own, a clip (<iframe src=\"title.html\">)."}},
      {"<body>" + std::string(39, 'a') + "\xF0\x9F\x98\x80 and more</body>",
       {"film.html:1: text \"" + std::string(39, 'a') +
        "\xEF\xBF\xBD\" is outside any clip — words on screen are a web page of its own, a clip "
        "(<iframe src=\"title.html\">)."}},
      {"<section foo=1 hidden='false' data-x=y>\n</section>",
       {"film.html:1: foo is not an attribute of a track — a <section> takes hidden, muted and "
        "locked (and id, class, title, data-*, aria-*, which say nothing to the film)."}},
      {"<video src=\"a.mp4\"></video>\n<section></section>",
       {"film.html:1: <video src=\"a.mp4\"> is outside any track — every clip is in a <section>, "
        "a track (the first section is on top)."}},
      {"<div>\n<section><img src=a.png></section>", {"film.html:1: <div" + kStray}},
      {"<body><style>a{}</style><link rel=x><script></script></body>",
       {"film.html:1: styles go in <head>.", "film.html:1: styles go in <head>.",
        "film.html:1: a film runs no script — what moves is a web page of its own, a clip "
        "(<iframe src=\"title.html\">)."}},
      {"<body>\n</section>\n<!x>", {"film.html:2: </section" + kStray, "film.html:3: <!x" + kStray}},
      {S + "  <div>\n<img src=a.png></div>\n  <img id=b src=b.png></img>" + E,
       {"film.html:2: <div" + kInTrack, "film.html:4: </img" + kInTrack}},
      {S + "<video id='v' src='a.mp4'>\n<section></section>",
       {"film.html:2: <video id=\"v\"> has no </video>.", "film.html:1: this <section> has no </section>."}},
      {S + "<video src='a.mp4' foo>\n<!-- c -->\n<source src='b.mp4'>\n</video>" + E,
       {"film.html:4: <video src=\"a.mp4\"> holds nothing: its file is its own src.",
        "film.html:2: <video src=\"a.mp4\">: foo is not an attribute of a clip (a clip takes id, "
        "src, at, speed, volume, muted, class and style)."}},
      {S + "<video src='a.mp4'><track src=a.vtt></video><img src=a.png>" + E,
       {"film.html:2: <video src=\"a.mp4\"> holds nothing: its words are a WebVTT beside its file "
        "(a.mp4 → a.vtt)."}},
      {S + "<iframe src=p.html volume=1 speed=2></iframe>" + E,
       {"film.html:2: <iframe src=\"p.html\">: a page has no sound: a sound is a clip of its own, "
        "an <audio> (or a <video>'s own sound).",
        "film.html:2: <iframe src=\"p.html\">: a page has no speed: its own frame(t) decides how "
        "fast it moves."}},
      {S + "<audio id=s src=s.mp3 style='x:y' size=1x2></audio>" + E,
       {"film.html:2: <audio id=\"s\">: a sound has no look: it is heard, not seen.",
        "film.html:2: <audio id=\"s\">: size is the px a web page is laid out at: a file has its "
        "own size."}},
      {S + "<video src=a.mp4 data-start=2 loop></video>" + E,
       {"film.html:2: <video src=\"a.mp4\">: data-start is not an attribute of a clip → at=\"…\" "
        "(the film second it starts at).",
        "film.html:2: <video src=\"a.mp4\">: loop is not an attribute of a clip → nothing: the "
        "film plays its clips itself; a clip plays its part of the file once."}},
      {S + "<video src='a.mp4#intro'></video><video src='b.mp4#t=a'></video>" + E,
       {"film.html:2: <video src=\"a.mp4#intro\">: src's fragment says which seconds of the file "
        "it plays, like src=\"a.mp4#t=2,6\" (2 s to 6 s) or \"#t=2\" (2 s to the end) — "
        "\"#intro\" is not that. A # in the file's name is written %23.",
        "film.html:2: <video src=\"b.mp4#t=a\">: src's fragment says which seconds of the file "
        "it plays, like src=\"a.mp4#t=2,6\" (2 s to 6 s) or \"#t=2\" (2 s to the end) — "
        "\"#t=a\" is not that."}},
      {S + "<iframe src=p.html size='big' overrides='[1,'></iframe>" + E,
       {"film.html:2: <iframe src=\"p.html\">: size is the px the page is laid out at, width x "
        "height, like size=\"1920x1080\" — \"big\" is not.",
        "film.html:2: <iframe src=\"p.html\">: overrides is Studio's list of the person's "
        "changes, as JSON — it does not read as JSON."}},
      {S + "<img src=a.png style='width: 50%; rotate: 8; margin: 0; transition: opacity 1s'>" + E,
       {"film.html:2: <img src=\"a.png\">: width is stage px, like width: 120px — \"50%\" is not.",
        "film.html:2: <img src=\"a.png\">: rotate is degrees, like rotate: 8deg — \"8\" is not.",
        "film.html:2: <img src=\"a.png\">: margin would move the clip — a picture is placed by "
        "left, top, width, height and rotate in its style.",
        "film.html:2: <img src=\"a.png\">: " + kStillCSS}},
      {S + "<video src=a.mp4 at=soon speed=' ' volume=1e999></video>" + E,
       {"film.html:2: <video src=\"a.mp4\">: at is a number of seconds (the film second it starts "
        "at) — \"soon\" is not.",
        "film.html:2: <video src=\"a.mp4\">: speed is a number — \" \" is not.",
        "film.html:2: <video src=\"a.mp4\">: volume is a number — \"1e999\" is not."}},
      {S + "<img alt=x>\n<video src='a.mp3'></video>\n<audio src=p.html></audio>" + E,
       {"film.html:2: <img>: a clip needs src, its file (relative to film.html).",
        "film.html:3: <video src=\"a.mp3\">: \"a.mp3\" is a sound, a clip of <audio> — <video> is "
        "for a video.",
        "film.html:4: <audio src=\"p.html\">: \"p.html\" is a web page, a clip of <iframe> — "
        "<audio> is for a sound."}},
      // Problems of the value check name the lines of their clips and tracks.
      {S + "  <img id=a src=a.png>\n  <img id=a src=b.png>\n  <video id=c src='a.mp4#t=4,4'></video>" + E,
       {"film.html:3 and film.html:2 both have the id \"a\" — every clip id has to be unique.",
        "film.html:4: its part of the file (#t=4,4) has to end after it starts."}},
      // A problem of the film as a whole names no line.
      {"<meta name=viewport content='width=" + std::string(400, '9') + ", height=1080'>",
       {"film.html wants a picture size of positive whole numbers: <meta name=\"viewport\" "
        "content=\"width=1920, height=1080\"> (without one, it is 1920 × 1080)."}},
  };
  for (const Case& c : cases) {
    FilmText r = ReadFilmText(c.text);
    EXPECT_EQ(r.Problems, c.problems) << c.text;
    // A single problem withholds the film, its normalised form and the layout together. This holds
    // even when the text itself read well and only the value check refused it, as with the
    // duplicate ids.
    EXPECT_TRUE(r.Film.IsUndefined());
    EXPECT_TRUE(r.Doc.IsUndefined());
    EXPECT_FALSE(r.Layout.has_value());
  }
}

// Texts that a browser parses otherwise than the reader: each would pair a clip with an element the
// film does not mean, so each is a problem.
TEST(ReadFilmText, FormsABrowserReadsOtherwise) {
  // A clip that raises no problem by itself, so the expected messages come only from the markup
  // around it. The texts that have to stay good use it too.
  const std::string A = "<img id=a src=a.png#t=0,1>";
  // Follows the comment's opening as it stands in the text. HTML ends a comment at once when its
  // opening is directly followed by a closing angle bracket, or by one dash and that bracket.
  // Reading on to the next regular end would hide a clip that the browser shows.
  const std::string kShows = " where it begins and shows what follows: write a comment as <!-- … -->.";
  // Stands between what was found too late and the end tag it came after. That tag is named twice
  // in the message, once on either side of this text.
  const std::string kAfter = " — a browser puts it into the body all the same, while the film ends at ";
  // Three rules show only in the expectations. A self-closed video is a problem when another clip
  // follows, even with a comment in between. An attribute written three times, like at, gives one
  // message and not two. A clip with two ids is named by the first, the one a browser would take.
  Case cases[] = {
      {"<section>\n<!--> " + A + " -->\n</section>",
       {"film.html:2: a browser ends the comment <!-->" + kShows}},
      {"<section><!---> " + A + " --></section>",
       {"film.html:1: a browser ends the comment <!--->" + kShows}},
      {"<head><!-- a --!> <body> --></head>\n<section>" + A + "</section>",
       {"film.html:1: a browser ends this comment at its --!> and shows what follows: end a comment with "
        "-->."}},
      {"<section><video id=v src=v.mp4#t=0,1>\n<!-->--></video></section>",
       {"film.html:2: a browser ends the comment <!-->" + kShows}},
      {"<section><video id=v src=v.mp4 />\n<!-- c -->\n" + A + "</section>",
       {"film.html:1: <video id=\"v\"> ends with />, which a browser does not take as its end: the clip "
        "after it "
        "would be inside it — write </video> after it."}},
      {"<section><audio src='s.mp3'/>\n" + A + "</section>",
       {"film.html:1: <audio src=\"s.mp3\"> ends with />, which a browser does not take as its end: the clip "
        "after it would be inside it — write </audio> after it."}},
      {"<section>\n<img\u00a0src=a.png#t=0,1></section>",
       {"film.html:2: <img is followed by U+00A0, which a browser takes as part of the tag's name: put a "
        "plain space after the name."}},
      {"<body\ufeff>\n<section>" + A + "</section\u3000>\n",
       {"film.html:1: <body is followed by U+FEFF, which a browser takes as part of the tag's name: put a "
        "plain space after the name.",
        "film.html:2: </section is followed by U+3000, which a browser takes as part of the tag's name: put "
        "a "
        "plain space after the name."}},
      {"<section>" + A + "</section>\n</body>\n<section><img id=b src=b.png#t=0,1></section>",
       {"film.html:3: <section> after </body>" + kAfter + "</body>: keep the film before it."}},
      {"<section>" + A + "</section></html>\n<!-- c -->\nwords",
       {"film.html:2: text \"words\" after </html>" + kAfter + "</html>: keep the film before it."}},
      {"<section><img id=a src=a.png#t=0,1 id=b src=b.png at=1 at=2 at=3></section>",
       {"film.html:1: <img id=\"a\">: id is written twice — a browser takes the first, while the film would "
        "take "
        "the last: write it once.",
        "film.html:1: <img id=\"a\">: src is written twice — a browser takes the first, while the film would "
        "take the last: write it once.",
        "film.html:1: <img id=\"a\">: at is written twice — a browser takes the first, while the film would "
        "take "
        "the last: write it once."}},
  };
  // Only the messages are compared here; that a problem also empties the other results is settled
  // by the test before.
  for (const Case& c : cases) EXPECT_EQ(ReadFilmText(c.text).Problems, c.problems) << c.text;

  // What a browser reads the same stays good: a plain space or tab after a name, an empty comment,
  // a self-closed clip that ends its track, comments and white space after the body.
  for (std::string text : {"<section\t>" + A + "<!----></section >",
                           std::string("<section><video src='v.mp4#t=0,1'/>\n</section>"),
                           "<section>" + A + "</section>\n</body>\n</html>\n<!-- kept -->\n"})
    EXPECT_EQ(ReadFilmText(text).Problems, std::vector<std::string>{}) << text;
}

// The smallest input: without a viewport tag the stage falls back to 1920 by 1080, and the track
// list is present but empty, not undefined.
TEST(ReadFilmText, EmptyTextIsAGoodFilm) {
  FilmText r = ReadFilmText("");
  ASSERT_TRUE(r.Problems.empty());
  EXPECT_EQ(jsval::Stringify(r.Film), R"({"stage":{"w":1920,"h":1080},"tracks":[]})");
  // Has to be an ASSERT, since reading through an empty optional in the lines below would be
  // undefined behaviour.
  ASSERT_TRUE(r.Layout.has_value());
  // Start and end meet at 0: the head, the body and the end of the page are all empty.
  EXPECT_EQ(r.Layout->BodyStart, 0u);
  EXPECT_EQ(r.Layout->BodyEnd, 0u);
  // No place is recorded for the stage, which tells a default size from one written in the text.
  EXPECT_FALSE(r.Layout->Viewport.has_value());
}

// Shows how written forms become values. A flag counts by its presence, so hidden='false' still
// hides and muted='no' gives volume 0. A part from 0 with no end is the whole file and leaves no
// time; ",4" becomes [0,4]; "1:30,2:00" becomes [90,120]. An at of 1.23456 is rounded to 1.235. A
// missing id is filled from the file's name, a.mp4 giving a. A width alone still makes a box, with
// x and y 0.
TEST(ReadFilmText, ClipValues) {
  // Hides the outer Case within this test. Plain literals are enough, as nothing is joined at run
  // time.
  struct Case {
    const char* clip;
    // JSON of the whole first track, not just of the clip, so flags on the section show up as
    // well.
    const char* value;
  } cases[] = {
      {"<section hidden='false' muted><video muted='no' src='a.mp4#t=2'></video></section>",
       R"({"clips":[{"src":"a.mp4","time":[2],"volume":0,"id":"a"}],"hidden":true,"muted":true})"},
      {"<section><audio src='a.mp4' class=' x '></audio></section>",
       R"({"clips":[{"src":"a.mp4","attrs":{"class":" x "},"sound":true,"id":"a"}]})"},
      {"<section><video src='a.mp4#t=0'></video><video src='b.mp4#t=,4'></video>"
       "<video src='c.mp4#t=1:30,2:00'></video></section>",
       R"({"clips":[{"src":"a.mp4","id":"a"},{"src":"b.mp4","time":[0,4],"id":"b"},)"
       R"({"src":"c.mp4","time":[90,120],"id":"c"}]})"},
      {"<section><img src='my%20clip.png' id=x><img src='a&amp;b.png' id=y></section>",
       R"({"clips":[{"src":"my clip.png","id":"x"},{"src":"a&b.png","id":"y"}]})"},
      {"<section><img src=a.png style='color: red; left: 10px;font-weight:'></section>",
       R"({"clips":[{"src":"a.png","box":{"x":10,"y":0},"style":"color: red; font-weight: ","id":"a"}]})"},
      {"<section><img src=a.png style='width: 100px' at=1.23456 data-note=n></section>",
       R"({"clips":[{"src":"a.png","box":{"x":0,"y":0,"w":100},"at":1.235,"attrs":{"data-note":"n"},"id":"a"}]})"},
      {"<section><iframe src=p.html overrides='[{\"fade\":[1,1]}]'></iframe></section>",
       R"({"clips":[{"src":"p.html","overrides":[{"fade":[1,1]}],"id":"p"}]})"},
  };
  for (const Case& c : cases) {
    FilmText r = ReadFilmText(c.clip);
    // Problems[0] is read only when the assertion fails, and then the list has at least one entry.
    // A failure ends the test, so later cases do not run.
    ASSERT_TRUE(r.Problems.empty()) << c.clip << ": " << r.Problems[0];
    EXPECT_EQ(jsval::Stringify(r.Film.Get("tracks").Index(0)), c.value) << c.clip;
  }
  // Read as written, then refused by the value check at the clip's line.
  FilmText bad = ReadFilmText(
      "<section>\n<video src='a.mp4#t=2,1'></video>\n<iframe src=p.html "
      "overrides='[&quot;x&quot;]'></iframe></section>");
  // Both values are well formed and fail only on their meaning: 2,1 is two numbers with the end
  // before the start, and the overrides decode to a JSON list whose entry 0 is a string. The
  // messages come with the lines of their clips, 2 and 3.
  EXPECT_EQ(bad.Problems,
            (std::vector<std::string>{
                "film.html:2: its part of the file (#t=2,1) has to end after it starts.",
                "film.html:3: overrides[0]: an override has to be an object: { \"at\": \"#title\", "
                "… }."}));
}

// Checks the offsets that a writer relies on to replace parts of the old text. The pieces compared
// include their own tags and comment marks, so an offset wrong by one byte fails.
TEST(ReadFilmText, StageAndLayout) {
  std::string text = fixture("comments.html");
  FilmText r = ReadFilmText(text);
  // Guards the dereference of Layout below, which is empty whenever there is a problem.
  ASSERT_TRUE(r.Problems.empty());
  EXPECT_EQ(jsval::Stringify(r.Doc.Get("stage")), R"({"w":1280,"h":720})");
  const Layout& l = *r.Layout;
  // Spans are half-open, so the length is End minus Start with nothing added.
  auto at = [&](Span s) { return text.substr(s.Start, s.End - s.Start); };
  // Puts a bar after each piece, so two comments cannot pass for one, and a missing or swapped
  // comment changes the result.
  auto all = [&](const std::vector<Span>& spans) {
    std::string out;
    for (Span s : spans) out += at(s) + "|";
    return out;
  };
  // The body starts just after its tag, so the six bytes before it are the tag itself, which
  // belongs to the head.
  EXPECT_EQ(text.substr(l.BodyStart - 6, 6), "<body>");
  // The body ends before its end tag, so that tag and what follows, down to the last newline, form
  // the end of the page.
  EXPECT_EQ(text.substr(l.BodyEnd), "</body>\n</html>\n");
  EXPECT_EQ(at(*l.Viewport), "<meta name=\"viewport\" content=\"width=1280, height=720\">");
  // The indexes 0 to 2 used below need exactly these three tracks, so a different count has to
  // stop the test.
  ASSERT_EQ(l.Tracks.size(), 3u);
  EXPECT_EQ(all(l.Tracks[0].Lead), "<!-- before the first track -->|<!-- a second note before it -->|");
  EXPECT_EQ(at(l.Tracks[0].Open), "<section id=\"titles\">");
  EXPECT_EQ(all(l.Tracks[0].Clips[0].Lead), "<!-- before the title -->|");
  EXPECT_EQ(all(l.Tracks[0].Clips[1].Lead), "<!-- before the logo -->|<!-- and another -->|");
  EXPECT_EQ(all(l.Tracks[0].Tail), "<!-- end of the titles track -->|");
  // A clip's range runs from its start tag through its end tag, and a comment inside the element
  // lies within it.
  EXPECT_EQ(at(Span{l.Tracks[1].Clips[0].Start, l.Tracks[1].Clips[0].End}),
            "<video id=\"intro\" src=\"assets/intro.mp4#t=2,6.5\" at=\"1\"><!-- inside the video "
            "--></video>");
  // The comment inside the video is part of the clip's own range and must not be listed as a lead
  // too, or it would have two places.
  EXPECT_TRUE(l.Tracks[1].Clips[0].Lead.empty());
  // With no clip to stand before, a comment in an empty track counts as the track's tail.
  EXPECT_EQ(all(l.Tracks[2].Tail), "<!-- only a comment in this track -->|");
  EXPECT_EQ(all(l.Tail), "<!-- after the last track -->|");

  // Without <body>, <head> or <html> the body begins at the first section.
  FilmText bare = ReadFilmText(fixture("bare.html"));
  ASSERT_TRUE(bare.Layout.has_value());
  EXPECT_EQ(bare.Layout->BodyStart, 0u);
  // A start offset alone does not say whether a body tag came before it; this flag does.
  EXPECT_FALSE(bare.Layout->BodyTag);
  EXPECT_EQ(jsval::Stringify(bare.Doc.Get("stage")), R"({"w":1920,"h":1080})");
}

}  // namespace
}  // namespace fw::filmdoc
