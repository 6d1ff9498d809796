/*
 * Writes film values over old film text and compares the result byte for byte, so that a change to
 * the writer that disturbs untouched markup shows up. Most tests read a text with ReadFilmText,
 * change the value through its shared handles or leave it alone, and pass it to FilmHtml with the
 * same text. Later tests damage texts and values at random from fixed seeds, and look for stable
 * output, or for an error of the writer's own kind, instead of exact text.
 */
#include "filmdoc/writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/testpaths.h"
#include "filmdoc/reader.h"
#include "filmdoc/tagtext_internal.h"

namespace fw::filmdoc {
namespace {

using jsval::Value;

// Binary mode keeps carriage returns, which the byte comparisons need. A file that cannot be
// opened is recorded as a failure and gives an empty string.
std::string fixture(const std::string& name) {
  std::ifstream in(fw::testpaths::TestData() + "/films/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// These films serve both as exact round trips and as the undamaged bases of the mangling test, so
// one added here must come back byte for byte.
const char* kFixtures[] = {"default.html", "comments.html", "kinds.html",
                           "crlf.html",    "nobody.html",   "bare.html"};

constexpr std::string_view kDefaultFilm =
    "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=1920, height=1080\">\n</head>\n<body>\n</body>\n"
    "</html>\n";

Value J(std::string_view json) {
  auto v = jsval::Parse(json);
  EXPECT_TRUE(v.has_value()) << json;
  return v ? *v : Value();
}

// Reads a text that must be a good film.
FilmText good(std::string_view text) {
  FilmText r = ReadFilmText(text);
  EXPECT_TRUE(r.Problems.empty()) << (r.Problems.empty() ? "" : r.Problems[0]);
  return r;
}

// For values that must be accepted: an error is recorded with its text, and the empty string
// returned then fails the caller's comparison too.
std::string write(const Value& v, std::string_view before) {
  auto out = FilmHtml(v, before);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text());
  return out ? *out : "";
}

TEST(FilmHtml, UnchangedValueGivesTheTextBack) {
  for (const char* name : kFixtures) {
    std::string text = fixture(name);
    FilmText r = good(text);
    // Holds only if each clip in the fixture names its own id, since a clip whose id was filled in
    // by the reader is written as a new tag.
    EXPECT_EQ(write(r.Film, text), text) << name;
  }
}

TEST(FilmHtml, EmptyFilmOverEmptyTextIsTheDefaultFilm) {
  std::string out = write(J(R"({"tracks":[]})"), "");
  EXPECT_EQ(out, kDefaultFilm);
  EXPECT_EQ(out, fixture("default.html"));
  // A value without a tracks array gives an empty body, and a missing stage gives the default one,
  // so both values end in the same text.
  EXPECT_EQ(write(Value(), ""), kDefaultFilm);

  // The revision is the start of the text's SHA-256 in hex (known answers).
  EXPECT_EQ(RevOf("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(RevOf(""), "e3b0c44298fc1c14");
  EXPECT_NE(RevOf(out), RevOf(out + " "));
}

// Writing what was written is stable whatever the film's shape, a film without <body> included.
TEST(FilmHtml, WritingAgainChangesNothing) {
  const char* shapes[] = {
      "<section><img id=\"a\" src=\"a.png\"></section>",
      "<!doctype html><section>\n<img src=\"a.png\">\n</section>",
      "<!doctype html>\n\n\n<section>\n  <img id=\"a\" src=\"a.png\">\n</section>\n",
      "  \n",
      "<!doctype html>",
      "<head></head>\r\n<section></section>",
  };
  // The first write may add line feeds or ids, so the shape itself is not expected back; only the
  // second write must repeat the first.
  for (const char* shape : shapes) {
    FilmText r = good(shape);
    std::string once = write(r.Film, shape);
    FilmText again = good(once);
    EXPECT_EQ(write(again.Film, once), once) << shape;
  }
  // The head's own line feed before the first track stands for the body's.
  std::string nobody = fixture("nobody.html");
  EXPECT_EQ(write(good(nobody).Film, nobody), nobody);
  // With no body tag and nothing before the section, no line feed is put in front. The old open
  // tag, a line feed and the closing tag with its own line feed make up the whole text.
  EXPECT_EQ(write(good("<section></section>").Film, "<section></section>"), "<section>\n</section>\n");
}

TEST(FilmHtml, OnlyTheChangedClipChanges) {
  std::string text = fixture("comments.html");
  FilmText r = good(text);
  // An edited clip keeps the comments before it and gets a new element.
  Value logo = r.Film.Get("tracks").Index(0).Get("clips").Index(1);
  // The handle shares its data with r.Film, so setting x here changes the film that is written
  // next. The clip then no longer equals the one read under its id, and its old bytes are not
  // reused.
  logo.Get("box").Set("x", Value::NewNumber(30));
  std::string edited = write(r.Film, text);
  std::string want = text;
  std::string oldTag =
      "<img id=\"logo\" src=\"assets/logo.png\" style=\"left: 20px; top: 20px; width: 200px\">";
  want.replace(want.find(oldTag), oldTag.size(),
               "<img id=\"logo\" src=\"assets/logo.png\" style=\"left: 30px; top: 20px; width: "
               "200px\">");
  EXPECT_EQ(edited, want);

  // An unchanged clip moved to another track keeps its bytes and the comments before it.
  r = good(text);
  Value tracks = r.Film.Get("tracks");
  Value title = tracks.Index(0).Get("clips").Splice(0, 1, {})[0];
  // Old clips are looked up by id across the tracks, so the title is found although its track
  // changed, and its leading comment comes along. Comments after the last clip belong to the
  // track's place, so the clip lands before the one already there.
  tracks.Index(2).Get("clips").Append(title);
  std::string moved = write(r.Film, text);
  std::string titleTag =
      "<iframe id=\"title\" src=\"shots/title.html\" at=\"0.5\" style=\"left: 0px; top: 0px\">"
      "</iframe>";
  EXPECT_EQ(moved,
            "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Comments "
            "everywhere</title>\n<!-- the head's own note -->\n<meta name=\"viewport\" "
            "content=\"width=1280, height=720\">\n<style>body { background: #000 }</style>\n"
            "</head>\n<body>\n<!-- before the first track -->\n<!-- a second note before it -->\n"
            "<section id=\"titles\">\n  <!-- before the logo -->\n  <!-- and another -->\n"
            "  <img id=\"logo\" src=\"assets/logo.png\" style=\"left: 20px; top: 20px; width: "
            "200px\">\n  <!-- end of the titles track -->\n</section>\n"
            "<!-- before the second track -->\n<section muted>\n  <video id=\"intro\" "
            "src=\"assets/intro.mp4#t=2,6.5\" at=\"1\"><!-- inside the video --></video>\n"
            "</section>\n<section>\n  <!-- before the title -->\n  " +
                titleTag +
                "\n  <!-- only a comment in this track -->\n</section>\n"
                "<!-- after the last track -->\n</body>\n</html>\n");
}

TEST(FilmHtml, TracksAndStage) {
  std::string text = fixture("kinds.html");
  FilmText r = good(text);
  Value tracks = r.Film.Get("tracks");
  // A flag added writes the start tag anew; the clips keep their bytes.
  tracks.Index(2).Set("hidden", Value::NewBool(true));
  std::string out = write(r.Film, text);
  std::string want = text;
  // 15 is the length of "<section muted>", the only part of the text that should differ.
  want.replace(want.find("<section muted>"), 15, "<section hidden muted>");
  EXPECT_EQ(out, want);

  // Removing the first track: the rest take the old places' comments and tags where they agree.
  std::string c = fixture("comments.html");
  r = good(c);
  // Tracks are matched to old places by index. The muted track moves from place 1 to 0 and takes
  // that place's comments, but its flags differ from the old tag, so its tag is written anew. The
  // empty track moves from 2 to 1 and loses the old muted tag in the same way. The intro clip is
  // still found by its id.
  r.Film.Get("tracks").Splice(0, 1, {});
  out = write(r.Film, c);
  EXPECT_NE(out.find("<!-- before the first track -->\n<!-- a second note before it -->\n"
                     "<section muted>\n  <video id=\"intro\""),
            std::string::npos)
      << out;
  // The third old place's comment goes with that place.
  EXPECT_NE(out.find("<!-- end of the titles track -->\n</section>\n<!-- before the second track "
                     "-->\n<section>\n</section>\n<!-- after the last track -->\n</body>"),
            std::string::npos)
      << out;

  // The cases follow the order in which a place for the stage is sought: an existing viewport meta
  // is replaced, else the new one goes after the head tag, else after a leading doctype, else at
  // the very start.
  struct Case {
    const char* before;
    const char* after;
  } stages[] = {
      {"<!doctype html>\n<html>\n<head>\n<meta name=\"viewport\" content=\"width=1920, "
       "height=1080\">\n</head>\n<body>\n</body>\n</html>\n",
       "<!doctype html>\n<html>\n<head>\n<meta name=\"viewport\" content=\"width=640, "
       "height=480\">\n</head>\n<body>\n</body>\n</html>\n"},
      {"<html><HEAD lang=en><title>x</title></head><body>\n</body>",
       "<html><HEAD lang=en>\n<meta name=\"viewport\" content=\"width=640, "
       "height=480\"><title>x</title></head><body>\n</body>"},
      {"\n <!DOCTYPE html><body>\n</body>",
       "\n <!DOCTYPE html>\n<meta name=\"viewport\" content=\"width=640, height=480\"><body>\n</body>"},
      {"<body>\n</body>", "\n<meta name=\"viewport\" content=\"width=640, height=480\"><body>\n</body>"},
  };
  for (const Case& s : stages)
    EXPECT_EQ(write(J(R"({"stage":{"w":640,"h":480},"tracks":[]})"), s.before), s.after) << s.before;
}

TEST(FilmHtml, OldTextWithProblemsIsNotCarriedOver) {
  // The script is a problem, so the old text gives no layout to write over, and its head and
  // comment are both dropped. The clip gets the id "a" from the check's copy, made from its src.
  std::string out = write(J(R"({"tracks":[{"clips":[{"src":"a.png"}]}]})"),
                          "<head><script>x()</script></head><body><!-- gone -->\n</body>");
  EXPECT_EQ(out,
            "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
            "content=\"width=1920, height=1080\">\n</head>\n<body>\n<section>\n"
            "  <img id=\"a\" src=\"a.png\">\n</section>\n</body>\n</html>\n");
}

TEST(FilmHtml, ClipWithoutIdIsWrittenOnceWithItsNewId) {
  std::string text = "<body>\n<section>\n  <img src=\"a.png\"   alt=\"x\">\n</section>\n</body>";
  FilmText r = good(text);
  // The id read here was filled in and is not in the markup, so the old bytes cannot be kept: the
  // tag is written anew and the extra spaces go. The second write finds the id in the text and
  // copies the tag.
  std::string once = write(r.Film, text);
  EXPECT_EQ(once, "<body>\n<section>\n  <img id=\"a\" src=\"a.png\" alt=\"x\">\n</section>\n</body>");
  EXPECT_EQ(write(good(once).Film, once), once);
}

TEST(FilmHtml, ValuesThatFailTheChecks) {
  // Failing the checks does not by itself stop a write: the clip is then taken from the value as
  // given. The error comes from making the tag, where a box that is a string has no x to format.
  auto out = FilmHtml(J(R"({"tracks":[{"clips":[{"src":"a.png","box":"left"}]}]})"), "");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "filmdoc: Cannot read properties of undefined (reading 'toFixed')");

  // The name would go into the tag as written, and its space and equals sign would start an
  // attribute of its own, so the writer refuses it and names it in the error.
  auto bad =
      FilmHtml(J(R"j({"tracks":[{"clips":[{"src":"a.png","attrs":{"x onload=alert(1)":"y"}}]}]})j"), "");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().text().find("x onload=alert(1)"), std::string::npos);

  // Written from the value itself: no id filled, src as it is.
  EXPECT_EQ(write(J(R"({"tracks":[{"clips":[{"src":"a\\b.png","at":-1}]},5],"x":1})"), ""),
            "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
            "content=\"width=1920, height=1080\">\n</head>\n<body>\n<section>\n"
            "  <img src=\"a\\b.png\" at=\"-1\">\n</section>\n<section>\n</section>\n</body>\n"
            "</html>\n");
}

}  // namespace
}  // namespace fw::filmdoc

namespace fw::filmdoc {
namespace {

// Broken and odd texts never make the reader or the writer fail, and whatever reads as a film
// writes back to a text that is stable under writing again.
TEST(FilmHtml, MangledTextsStayHarmless) {
  const char* pieces[] = {"<",
                          ">",
                          "\"",
                          "'",
                          "<!--",
                          "-->",
                          "</section>",
                          "<section>",
                          "<video src=a.mp4>",
                          "</video>",
                          "<body>",
                          "\r\n",
                          "&#x0;",
                          "=",
                          "\xF0\x9F",
                          " ",
                          "<img src=b.png>",
                          "#t=1,2"};
  std::uint32_t seed = 12345;
  // A fixed seed makes each run use the same texts, so a failure can be repeated. The shift drops
  // the low bits, which repeat quickly in a generator of this kind and would spoil the small
  // remainders taken below.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  // This counter hides the helper of the same name, so the loop calls ReadFilmText directly.
  int good = 0;
  for (const char* name : kFixtures) {
    std::string base = fixture(name);
    for (int round = 0; round < 150; round++) {
      std::string text = base;
      for (int k = 0, n = 1 + next() % 3; k < n; k++) {
        // The end of the text is a valid position for both insert and erase, and adding 1 keeps
        // the remainder defined when the text is empty.
        std::size_t at = next() % (text.size() + 1);
        if (next() % 2)
          text.insert(at, pieces[next() % std::size(pieces)]);
        else
          text.erase(at, 1 + next() % 8);
      }
      FilmText r = ReadFilmText(text);
      // A text that no longer reads has no value of its own, so a small film is written over it to
      // show that the broken text does not make the writer fail.
      Value v = r.Film.IsUndefined() ? J(R"({"tracks":[{"clips":[{"src":"a.png"}]}]})") : r.Film;
      auto out = FilmHtml(v, text);
      ASSERT_TRUE(out.has_value()) << text;
      if (r.Film.IsUndefined()) continue;
      good++;
      FilmText again = ReadFilmText(*out);
      ASSERT_TRUE(again.Problems.empty()) << *out << "\n" << again.Problems[0];
      EXPECT_EQ(write(again.Film, *out), *out) << text;
    }
  }
  // Of the 900 rounds, six fixtures with 150 each, enough must still read as films, or the check
  // for stable output would prove little.
  EXPECT_GT(good, 50);
}

}  // namespace
}  // namespace fw::filmdoc

namespace fw::filmdoc {
namespace {

// Values of any shape are written or refused with the writer's error, never anything else.
TEST(FilmHtml, ValuesOfAnyShape) {
  std::string text = fixture("kinds.html");
  const char* odd[] = {"null",           "5",    "\"x\\\"\"", "[]",        "{}", "true", "1e300", "[null]",
                       "{\"length\":2}", "\"\"", "[1,2]",     "{\"w\":1}", "0"};
  std::uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  // Replaces members and items at random, deepest first.
  std::function<void(const Value&)> mangle = [&](const Value& v) {
    if (v.Kind() == jsval::kObject) {
      for (const std::string& k : v.Keys()) {
        mangle(v.Get(k));
        if (next() % 6 == 0) v.Set(k, J(odd[next() % std::size(odd)]));
      }
    } else if (v.Kind() == jsval::kArray) {
      // Items are taken by reference so that the assignment below lands in the array itself.
      for (Value& item : v.Items()) {
        mangle(item);
        if (next() % 6 == 0) item = J(odd[next() % std::size(odd)]);
      }
    }
  };
  int refused = 0;
  for (int round = 0; round < 300; round++) {
    // Mangling changes the film in place, so each round needs a fresh reading.
    Value v = good(text).Film;
    mangle(v);
    std::string before = jsval::Stringify(v);
    // Odd rounds write over the old text and even ones over none, so both ways of building the
    // document meet the odd values.
    auto out = FilmHtml(v, round % 2 ? text : "");
    if (!out) {
      refused++;
      EXPECT_EQ(out.error().text().rfind("filmdoc: ", 0), 0u);
    }
    // The check fills ids and rounds times in place, so this fails if the writer hands it the
    // caller's value instead of a copy.
    EXPECT_EQ(jsval::Stringify(v), before) << "the writer changed its value";
  }
  // At least one refusal is needed, or the test of the error's prefix would never have run.
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace fw::filmdoc
