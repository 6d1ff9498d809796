/*
 * Pins what ReadFilm says about a film and what it gives back. Tables of JSON films go through
 * parse and ReadFilm: runCases takes films that have to be refused and compares their full problem
 * lists, while a second table compares the normalised doc, and in places the changed input, as
 * JSON text. A seeded random run then edits a good film and holds ReadFilm to rules instead of
 * fixed texts. Since ReadFilm changes its value, each read gets a freshly parsed or cloned film.
 * The last test calls the field and attribute checks directly.
 */
#include "filmdoc/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "filmdoc/internal.h"
#include "filmdoc/markup_internal.h"
#include "filmdoc/tagtext_internal.h"

namespace fw::filmdoc {
namespace {

using jsval::Value;

// A text that does not parse is recorded as a failure with the parser's message, but the test goes
// on with an undefined value, so a typo in a table shows up here first and may bring further
// failures after it.
Value parse(const std::string& json) {
  auto v = jsval::Parse(json);
  EXPECT_TRUE(v) << json << ": " << (v ? "" : v.error().text());
  return v ? *v : Value();
}

// A film of one track holding the given clips (JSON texts).
std::string oneTrack(const std::string& clips) { return R"({"tracks":[{"clips":[)" + clips + "]}]}"; }

// The separator goes before every item but the first, so n = 3 gives "a,a,a" and n = 0 gives an
// empty string. An empty sep runs the items together, which is how the long emoji selector is
// made.
std::string repeatJoin(const std::string& item, int n, const std::string& sep = ",") {
  std::string out;
  for (int i = 0; i < n; i++) out += (i ? sep : "") + item;
  return out;
}

// Keys run from "pa" on, one letter per property: 24 gives pa to px, 25 gives pa to py. Keep n at
// 26 or below; past "pz" the character is no longer a letter, and a refusal could then come from
// the name and not from the count.
std::string manyStyleProps(int n) {
  std::string out = "{";
  for (int i = 0; i < n; i++)
    out += (i ? "," : "") + std::string("\"p") + static_cast<char>('a' + i) + "\":1";
  return out + "}";
}

// One film that has to be refused. Cases about a track or a clip leave out the last field, so they
// also check that the problem is not marked as one with the whole film.
struct Case {
  std::string name, film;
  // The full list in the order ReadFilm finds them; a missing, extra or swapped line fails the
  // case.
  std::vector<std::string> problems;
  bool whole = false;
};

// For refused films only: it expects an undefined doc, so a film with no problems does not belong
// in these tables. The checks are EXPECTs, so one bad case does not hide those after it, and the
// case name in each message tells which one failed.
void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Value film = parse(c.film);
    FilmRead r = ReadFilm(film);
    EXPECT_THAT(r.problems, testing::ElementsAreArray(c.problems)) << c.name;
    EXPECT_EQ(r.whole, c.whole) << c.name;
    EXPECT_TRUE(r.doc.IsUndefined()) << c.name;
  }
}

// Each of these ends the reading with a single problem and whole set. A lone "clips" gets a hint
// about tracks, but beside "tracks" it is just an extra key. Extras come with number-like keys
// first and then as written, so b, 7, a is told as 7 · b · a. A null stage counts as no stage:
// that film is refused for its tracks.
TEST(ReadFilm, WholeFilmProblems) {
  // Shared by the fractional, non-object and zero-height stages, which all get the same text.
  const std::string stage =
      "film.html wants a picture size of positive whole numbers: <meta name=\"viewport\" "
      "content=\"width=1920, "
      "height=1080\"> (without one, it is 1920 × 1080).";
  runCases({
      {"array", "[]", {"film.html has to be read as a stage and its tracks."}, true},
      {"null", "null", {"film.html has to be read as a stage and its tracks."}, true},
      {"clips only",
       R"({"clips":[]})",
       {"film.html holds its clips in tracks: each <section> is a track."},
       true},
      {"clips beside tracks",
       R"({"clips":[],"tracks":[]})",
       {"film.html is a stage and its tracks; there is nothing else: clips"},
       true},
      {"extras in key order",
       R"({"tracks":[],"b":1,"7":2,"a":3})",
       {"film.html is a stage and its tracks; there is nothing else: 7 · b · a"},
       true},
      {"fractional stage", R"({"stage":{"w":1920.5,"h":1080},"tracks":[]})", {stage}, true},
      {"stage not object", R"({"stage":"1920x1080","tracks":[]})", {stage}, true},
      {"zero height", R"({"stage":{"w":1920,"h":0},"tracks":[]})", {stage}, true},
      {"no tracks", R"({"stage":null})", {"film.html needs its tracks: each <section> is one."}, true},
      {"tracks not array", R"({"tracks":{}})", {"film.html needs its tracks: each <section> is one."}, true},
  });
}

// Unknown keys are gathered into one line ahead of the missing clips, even when one of them is
// written after "clips". A bad flag ends its track: with hidden "yes", the equally wrong muted and
// attrs are not told. For a duplicate id the later clip is named first and the one that had the id
// before it second, and the two may be in different tracks.
TEST(ReadFilm, TrackProblems) {
  runCases({
      {"not object",
       R"({"tracks":[5,{"clips":[]},null]})",
       {"tracks[0]: a track is a <section> of clips.", "tracks[2]: a track is a <section> of clips."}},
      {"unknown keys then no clips",
       R"({"tracks":[{"x":1,"clips":5,"y":2}]})",
       {"tracks[0]: unrecognised field: x · y",
        "tracks[0]: a track is a <section> of clips; this one has none to read."}},
      {"flag stops the track",
       R"({"tracks":[{"clips":[],"locked":true,"hidden":"yes","muted":1,"attrs":5}]})",
       {"tracks[0]: hidden has to be true / false."}},
      {"attrs",
       R"({"tracks":[{"clips":[],"attrs":{"onclick":"x"}},{"clips":[],"attrs":{"id":1}}]})",
       {"tracks[0]: attrs has to be text attributes: id, class, title, lang, dir, data-* or aria-*.",
        "tracks[1]: attrs has to be text attributes: id, class, title, lang, dir, data-* or aria-*."}},
      {"duplicate ids across tracks",
       R"({"tracks":[{"clips":[{"src":"a.mp4","id":"x"}]},{"clips":[{"src":"b.png","id":"y"},{"src":"c.png","id":"x"}]}]})",
       {"tracks[1].clips[1] and tracks[0].clips[0] both have the id \"x\" — every clip id has to be "
        "unique."}},
  });
}

// Some faults end a clip's check and others let it go on. An "at" that is text or a "time" that is
// no list is told alone, though the same clips also hold an unknown zz. A negative "at" is a
// problem of range and is told in its turn. Fields the clip's kind does not have are told as
// unrecognised; volume, speed and box are then not judged by value, but size on a video gets both
// lines.
TEST(ReadFilm, ClipProblems) {
  // The place as problems give it: the indexes, then the src as the film wrote it. A src with a
  // backslash keeps it here, while the message after it shows the path with forward slashes.
  const std::string p = "tracks[0].clips[0] \"a.mp4\": ";
  const std::string pg = "tracks[0].clips[0] \"t.html\": ";
  // A picture refuses "class" inside attrs, since it has a class field of its own, while the mp3
  // in the last case may carry it there.
  const std::string st = "tracks[0].clips[0] \"s.png\": ";
  // Fades are held against the time the clip plays, after speed: [0,1] at speed 3 lasts 1/3 s,
  // told as 0.333, so 0.2 + 0.2 = 0.4 is too long. Limits are tried on both sides: a selector of
  // 512 letters passes and 513 fails, 24 style properties pass and 25 fail. The 300 emoji fail
  // too, so selector length is not counted in code points, which would be under 512. Of the own
  // entries, {} and the one with a fade make the "not 2"; the bare 5 is not counted.
  runCases({
      {"not object",
       oneTrack("3"),
       {"tracks[0].clips[0]: a clip has to be an object: { \"src\": …, \"at\": … }."}},
      {"no src",
       oneTrack(R"({"at":1,"zz":1,"box":{}})"),
       {"tracks[0].clips[0]: unrecognised field: zz",
        "tracks[0].clips[0]: src has to be a path, relative to film.html."}},
      {"empty src",
       oneTrack(R"({"src":""})"),
       {"tracks[0].clips[0] \"\": src has to be a path, relative to film.html."}},
      {"src not text",
       oneTrack(R"({"src":5})"),
       {"tracks[0].clips[0]: src has to be a path, relative to film.html."}},
      {"sound on a sound file",
       oneTrack(R"({"src":"a.mp3","sound":true})"),
       {"tracks[0].clips[0] \"a.mp3\": sound is true, on a clip of a video file's sound alone."}},
      {"sound false",
       oneTrack(R"({"src":"a.mp4","sound":false})"),
       {p + "sound is true, on a clip of a video file's sound alone."}},
      {"no kind",
       oneTrack(R"({"src":"notes\\x.txt","zz":1})"),
       {"tracks[0].clips[0] \"notes\\x.txt\": src has to be a web page (.html), a video, a picture or a "
        "sound file — "
        "\"notes/x.txt\" is none of them."}},
      {"at as text stops",
       oneTrack(R"({"src":"a.mp4","at":"3","zz":1,"volume":-1})"),
       {p +
        "at has to be a number of seconds from the film's start: work out the number before writing it."}},
      {"time not list stops",
       oneTrack(R"({"src":"a.mp4","time":5,"zz":1})"),
       {p + "its part of the file has to be #t=start,end in seconds."}},
      {"fields of the kind",
       oneTrack(R"({"src":"a.mp4","size":{"w":0,"h":1},"q":1})"),
       {p + "unrecognised field: size · q",
        p + "size is the px a page is laid out at, whole numbers up to 8192: { \"w\": 1920, \"h\": 1080 }."}},
      {"at below 0",
       oneTrack(R"({"src":"a.mp4","at":-1})"),
       {p + "at has to be seconds from the film's start (0 or more)."}},
      {"null time",
       oneTrack(R"({"src":"a.mp4","time":null})"),
       {p + "its part of the file has to be [start, end] in seconds (#t=start,end)."}},
      {"three times",
       oneTrack(R"({"src":"a.mp4","time":[1,2,3]})"),
       {p + "its part of the file has to be [start, end] in seconds (#t=start,end)."}},
      {"empty time",
       oneTrack(R"({"src":"a.mp4","time":[]})"),
       {p + "its part of the file has to be [start, end] in seconds (#t=start,end)."}},
      {"ends where it starts",
       oneTrack(R"({"src":"a.mp4","time":[4,4]})"),
       {p + "its part of the file (#t=4,4) has to end after it starts."}},
      {"starts below 0",
       oneTrack(R"({"src":"a.mp4","time":[-1]})"),
       {p + "its part of the file (#t=-1) cannot start below 0."}},
      {"both time faults",
       oneTrack(R"({"src":"a.mp4","time":[-1,-2.5]})"),
       {p + "its part of the file (#t=-1,-2.5) cannot start below 0.",
        p + "its part of the file (#t=-1,-2.5) has to end after it starts."}},
      {"volume",
       oneTrack(R"({"src":"a.mp4","volume":-0.5})"),
       {p + "volume has to be 0 or more (1 is the original level)."}},
      {"volume on a page is only unknown",
       oneTrack(R"({"src":"t.html","volume":-1,"speed":0})"),
       {pg + "unrecognised field: volume · speed"}},
      {"speed",
       oneTrack(R"({"src":"a.mp4","speed":0.05})"),
       {p + "speed has to be a number from 0.1 to 100."}},
      {"speed too fast",
       oneTrack(R"({"src":"a.mp4","speed":100.5})"),
       {p + "speed has to be a number from 0.1 to 100."}},
      {"box not object",
       oneTrack(R"({"src":"a.mp4","box":[1,2]})"),
       {p + "its place has to be left and top in px from the picture's top-left (style=\"left: 200px; top: "
            "300px\"), "
            "with a width and height if it has its own."}},
      {"box fields",
       oneTrack(R"({"src":"a.mp4","box":{"x":0,"w":0,"h":-1,"r":"8deg","z":1}})"),
       {p + "its place: unrecognised field: z",
        p + "its place needs left and top: px from the picture's top-left.",
        p + "width has to be px above 0.", p + "height has to be px above 0.",
        p + "rotate has to be a number of degrees."}},
      {"box on a sound is only unknown",
       oneTrack(R"({"src":"a.mp3","box":5})"),
       {"tracks[0].clips[0] \"a.mp3\": unrecognised field: box"}},
      {"page size",
       oneTrack(R"({"src":"t.html","size":{"w":8193,"h":1080}})"),
       {pg +
        "size is the px a page is laid out at, whole numbers up to 8192: { \"w\": 1920, \"h\": 1080 }."}},
      {"page size of three keys",
       oneTrack(R"({"src":"t.html","size":{"w":10,"h":10,"d":1}})"),
       {pg +
        "size is the px a page is laid out at, whole numbers up to 8192: { \"w\": 1920, \"h\": 1080 }."}},
      {"overrides not list",
       oneTrack(R"({"src":"t.html","overrides":{}})"),
       {pg + "overrides has to be a list (at most 200)."}},
      {"201 overrides",
       oneTrack(R"({"src":"t.html","overrides":[)" + repeatJoin(R"({"at":"#a"})", 201) + "]}"),
       {pg + "overrides has to be a list (at most 200)."}},
      {"own entries",
       oneTrack(R"({"src":"a.mp4","overrides":[5,{},{"fade":[1,-1],"x":1}]})"),
       {p + "overrides[0]: an override has to be an object: { \"at\": \"#title\", … }.",
        p + "overrides[1]: fade has to be [in, out]: seconds, 0 or more.",
        p + "overrides[2]: the clip's own entry (no at) holds fade only: unrecognised field: x",
        p + "overrides[2]: fade has to be [in, out]: seconds, 0 or more.",
        p + "overrides has one entry of the clip's own (without at), not 2."}},
      {"at on a video",
       oneTrack(R"({"src":"a.mp4","overrides":[{"at":null,"zz":1}]})"),
       {p +
        "overrides[0]: at names an element inside a web page; this clip is not one (its own entry has no at: "
        "{ \"fade\": [in, out] })."}},
      {"page entry fields",
       oneTrack(
           R"({"src":"t.html","overrides":[{"at":"","n":0,"t":[1],"s":0,"r":"x","lock":false,"text":5,"fade":[0,0]},)"
           R"({"at":"#a","n":1.5,"s":[1,0],"style":{"background-color":"red"}},{"at":"#b","style":[]}]})"),
       {pg + "overrides[0]: unrecognised field: fade",
        pg + "overrides[0]: at has to be a CSS selector of the element.",
        pg + "overrides[0]: n has to be a whole number from 1.",
        pg + "overrides[0]: t has to be [x, y] in px.",
        pg + "overrides[0]: s has to be a multiplier above 0, or [x, y].",
        pg + "overrides[0]: r has to be a number of degrees.",
        pg + "overrides[0]: lock is true, or not written.",
        pg + "overrides[0]: text has to be text (at most 2000 characters).",
        pg + "overrides[1]: n has to be a whole number from 1.",
        pg + "overrides[1]: s has to be a multiplier above 0, or [x, y].",
        pg + "overrides[1]: style has to be at most 24 properties, camelCase or custom (--name), each text "
             "or a number.",
        pg + "overrides[2]: style has to be at most 24 properties, camelCase or custom (--name), each text "
             "or a number."}},
      {"selector lengths",
       oneTrack(R"({"src":"t.html","overrides":[{"at":")" + std::string(512, 'a') + R"("},{"at":")" +
                std::string(513, 'a') + R"("},{"at":")" + repeatJoin("😀", 300, "") + R"("}]})"),
       {pg + "overrides[1]: at has to be a CSS selector of the element.",
        pg + "overrides[2]: at has to be a CSS selector of the element."}},
      {"style limits",
       oneTrack(R"({"src":"t.html","overrides":[{"at":"#a","style":)" + manyStyleProps(24) +
                R"(},{"at":"#a","style":)" + manyStyleProps(25) +
                R"(},{"at":"#a","style":{"--brand-1":"x","opacity":0.5,"mask":")" + std::string(2000, 'm') +
                R"("}},{"at":"#a","style":{"mask":")" + std::string(2001, 'm') +
                R"("}},{"at":"#a","style":{"opacity":true}},{"at":"#a","text":")" + std::string(2001, 't') +
                R"("}]})"),
       {pg + "overrides[1]: style has to be at most 24 properties, camelCase or custom (--name), each text "
             "or a number.",
        pg + "overrides[3]: style has to be at most 24 properties, camelCase or custom (--name), each text "
             "or a number.",
        pg + "overrides[4]: style has to be at most 24 properties, camelCase or custom (--name), each text "
             "or a number.",
        pg + "overrides[5]: text has to be text (at most 2000 characters)."}},
      {"fade longer than a still",
       oneTrack(R"({"src":"s.png","time":[0,2],"overrides":[{"fade":[1.5,0.6]}]})"),
       {st + "fade [1.5, 0.6] is longer than the clip (2 s): in + out fit in its length."}},
      {"fade on a fast video",
       oneTrack(R"({"src":"a.mp4","time":[0,1],"speed":3,"overrides":[{"fade":[0.2,0.2]}]})"),
       {p + "fade [0.2, 0.2] is longer than the clip (0.333 s): in + out fit in its length."}},
      {"class and style",
       oneTrack(R"({"src":"s.png","class":" \u00a0","style":""},{"src":"b.png","class":5,"style":1})"),
       {st + "class has to be class names.", st + "style has to be CSS declarations.",
        "tracks[0].clips[1] \"b.png\": class has to be class names.",
        "tracks[0].clips[1] \"b.png\": style has to be CSS declarations."}},
      {"clip attrs",
       oneTrack(R"({"src":"s.png","attrs":{"onclick":"x"}},{"src":"b.png","attrs":{"class":"x"}},)"
                R"({"src":"c.png","attrs":{"alt":1}},{"src":"d.mp3","attrs":{"class":"bed","data-x":"1"}})"),
       {st + "attrs has to be text attributes: alt, title, lang, dir, data-* or aria-*.",
        "tracks[0].clips[1] \"b.png\": attrs has to be text attributes: alt, title, lang, dir, data-* or "
        "aria-*.",
        "tracks[0].clips[2] \"c.png\": attrs has to be text attributes: alt, title, lang, dir, data-* or "
        "aria-*."}},
  });
}

// The id "a.mp4" on the third clip equals the first clip's src, not its id, so it is no duplicate
// and adds no line.
TEST(ReadFilm, ProblemOrder) {
  // Track keys, then its clips in order, then its flags; later tracks after.
  runCases(
      {{"order",
        R"({"tracks":[{"x":1,"clips":[{"src":"a.mp4","at":-1},3,{"src":"b.mp4","id":"a.mp4"}],"muted":"no"},)"
        R"({"clips":[{"src":"c.mp4","speed":0}]}]})",
        {"tracks[0]: unrecognised field: x",
         "tracks[0].clips[0] \"a.mp4\": at has to be seconds from the film's start (0 or more).",
         "tracks[0].clips[1]: a clip has to be an object: { \"src\": …, \"at\": … }.",
         "tracks[0]: muted has to be true / false.",
         "tracks[1].clips[0] \"c.mp4\": speed has to be a number from 0.1 to 100."}}});
}

// Covers what a good film turns into. Keys come out in a fixed order whatever order they were
// written in, and fields that say nothing (empty attrs, null or false flags) are dropped, as is an
// extra key of the stage. Rounding comes before the range checks: a start of -0.0004 becomes 0 and
// passes. Fades have a little room: 0.5009 becomes 0.501, and 1.5 + 0.501 = 2.001 still fits a
// clip of 2 s.
TEST(ReadFilm, NormalisesTheFilm) {
  // An empty doc means the film has to be refused; an empty valueAfter means the input is not
  // looked at afterwards. Ids already written are known before any are filled: the first clip
  // would be "a" from its src, but the third has that id, so it becomes "a-2" and the next a.mp4
  // "a-3". An id of 5 or "" counts as missing. For the src with a backslash, the value keeps its
  // own src, at and time, while its fade is rounded and its id filled.
  struct Norm {
    std::string name, film, doc, valueAfter;
  } cases[] = {
      {"default stage", R"({"tracks":[]})", R"({"stage":{"w":1920,"h":1080},"tracks":[]})", ""},
      {"stage keeps w and h", R"({"stage":{"h":720,"w":1280,"dpr":2},"tracks":[]})",
       R"({"stage":{"w":1280,"h":720},"tracks":[]})", ""},
      {"track flags and attrs",
       R"({"tracks":[{"attrs":{},"muted":null,"hidden":false,"locked":true,"clips":[]},{"clips":[],"attrs":{"data-x":"1"}}]})",
       R"({"stage":{"w":1920,"h":1080},"tracks":[{"clips":[],"locked":true},{"clips":[],"attrs":{"data-x":"1"}}]})",
       ""},
      {"clip field order",
       oneTrack(
           R"({"attrs":{"alt":"x"},"style":"color: red","overrides":[{"lock":true,"at":"#t","s":[1,2]},{"fade":[0,1]}],)"
           R"("box":{"w":10,"r":5,"y":2,"x":1},"size":{"h":720,"w":1280},"class":"a b","at":1,"id":"t","src":"t.html","time":[0,3]})"),
       R"({"stage":{"w":1920,"h":1080},"tracks":[{"clips":[{"src":"t.html","id":"t","at":1,"time":[0,3],)"
       R"("box":{"x":1,"y":2,"w":10,"r":5},"size":{"w":1280,"h":720},"class":"a b","style":"color: red",)"
       R"("overrides":[{"at":"#t","s":[1,2],"lock":true},{"fade":[0,1]}],"attrs":{"alt":"x"}}]}]})",
       ""},
      {"video sound",
       oneTrack(R"({"volume":0.5,"sound":true,"src":"a.mp4","speed":2,"attrs":{"class":"bed"}})"),
       R"({"stage":{"w":1920,"h":1080},"tracks":[{"clips":[{"src":"a.mp4","id":"a","sound":true,"volume":0.5,"speed":2,"attrs":{"class":"bed"}}]}]})",
       ""},
      {"ids filled in the value",
       R"({"tracks":[{"clips":[{"src":"x/a.mp4"},{"src":"b.png","id":5},{"src":"c.png","id":"a"}]},{"clips":[{"src":"a.mp4","id":""}]}]})",
       R"({"stage":{"w":1920,"h":1080},"tracks":[{"clips":[{"src":"x/a.mp4","id":"a-2"},{"src":"b.png","id":"b"},{"src":"c.png","id":"a"}]},)"
       R"({"clips":[{"src":"a.mp4","id":"a-3"}]}]})",
       R"({"tracks":[{"clips":[{"src":"x/a.mp4","id":"a-2"},{"src":"b.png","id":"b"},{"src":"c.png","id":"a"}]},)"
       R"({"clips":[{"src":"a.mp4","id":"a-3"}]}]})"},
      {"times to the millisecond",
       oneTrack(
           R"({"src":"a.mp4","id":"a","at":1.23456,"time":[0.0004,1.2345,"x"],"overrides":[{"fade":[0.12345,0.1]}]})"),
       "",  // the odd time item is refused; the value still shows the rounding
       R"({"tracks":[{"clips":[{"src":"a.mp4","id":"a","at":1.235,"time":[0,1.235,"x"],"overrides":[{"fade":[0.123,0.1]}]}]}]})"},
      {"rounded times pass", oneTrack(R"({"src":"a.mp4","id":"a","at":1.23456,"time":[-0.0004,2.0004]})"),
       R"({"stage":{"w":1920,"h":1080},"tracks":[{"clips":[{"src":"a.mp4","id":"a","at":1.235,"time":[0,2]}]}]})",
       R"({"tracks":[{"clips":[{"src":"a.mp4","id":"a","at":1.235,"time":[0,2]}]}]})"},
      {"backslashes",
       oneTrack(
           R"({"src":"shots\\a.mp4","at":1.23456,"time":[0,1.00001],"overrides":[{"fade":[0.00001,0]}]})"),
       R"({"stage":{"w":1920,"h":1080},"tracks":[{"clips":[{"src":"shots/a.mp4","id":"a","at":1.235,"time":[0,1],"overrides":[{"fade":[0,0]}]}]}]})",
       R"({"tracks":[{"clips":[{"src":"shots\\a.mp4","at":1.23456,"time":[0,1.00001],"overrides":[{"fade":[0,0]}],"id":"a"}]}]})"},
      {"fades that fit",
       oneTrack(R"({"src":"s.png","id":"s","time":[0,2],"overrides":[{"fade":[1.5,0.5009]}]})"),
       R"({"stage":{"w":1920,"h":1080},"tracks":[{"clips":[{"src":"s.png","id":"s","time":[0,2],"overrides":[{"fade":[1.5,0.501]}]}]}]})",
       ""},
      {"limits that pass",
       oneTrack(R"({"src":"a.mp4","id":"a","speed":0.1,"volume":0},{"src":"b.mp4","id":"b","speed":100},)"
                R"({"src":"t.html","id":"t","size":{"w":8192,"h":1}})"),
       R"({"stage":{"w":1920,"h":1080},"tracks":[{"clips":[{"src":"a.mp4","id":"a","volume":0,"speed":0.1},)"
       R"({"src":"b.mp4","id":"b","speed":100},{"src":"t.html","id":"t","size":{"w":8192,"h":1}}]}]})",
       ""},
  };
  for (const auto& c : cases) {
    Value film = parse(c.film);
    FilmRead r = ReadFilm(film);
    // Asks only that something was refused, not which text; the wording is pinned in the tables
    // above.
    if (c.doc.empty()) {
      EXPECT_FALSE(r.problems.empty()) << c.name;
    } else {
      EXPECT_THAT(r.problems, testing::IsEmpty()) << c.name;
      // Comparing the text and not the values makes the order of keys part of the test.
      EXPECT_EQ(jsval::Stringify(r.doc), c.doc) << c.name;
    }
    // film was handed to ReadFilm itself, not a clone, so it shows the ids and rounding done in
    // place, even when the film was refused.
    if (!c.valueAfter.empty()) {
      EXPECT_EQ(jsval::Stringify(film), c.valueAfter) << c.name;
    }
  }
}

// Two clips written with the same id are told, never renamed, but the missing id is still filled
// although the film is refused. The third clip would be "x" from its src; that is taken, so it
// gets "x-2".
TEST(ReadFilm, DuplicateIdsStayAsWritten) {
  Value film = parse(oneTrack(R"({"src":"a.mp4","id":"x"},{"src":"b.mp4","id":"x"},{"src":"x.mp4"})"));
  FilmRead r = ReadFilm(film);
  EXPECT_THAT(r.problems, testing::ElementsAre("tracks[0].clips[1] and tracks[0].clips[0] both have the id "
                                               "\"x\" — every clip id has to be unique."));
  // Reads the input and not r.doc, which is undefined for a refused film.
  auto clips = film.Get("tracks").Index(0).Get("clips");
  EXPECT_EQ(clips.Index(1).Get("id").Str(), "x");
  EXPECT_EQ(clips.Index(2).Get("id").Str(), "x-2");
}

// Random changes deep inside a good film: the check never throws, gives a doc exactly when it finds no
// problem, and a doc it gives reads back as itself.
TEST(ReadFilm, AnyValueIsJudged) {
  // Holds a page, two videos, one of them for its sound alone, and a sound file, with most of the
  // optional fields, so that an edit can land in many branches. Several clips have no id, so
  // filling runs too. It has to stay free of problems, or the count at the end falls short.
  const std::string good =
      R"({"stage":{"w":1280,"h":720},"tracks":[{"clips":[{"src":"t.html","id":"t","at":0,"time":[0,4],)"
      R"("size":{"w":1280,"h":720},"box":{"x":0,"y":0,"w":640},"class":"a","style":"color: red",)"
      R"("overrides":[{"at":"#a","t":[1,2],"s":2,"style":{"opacity":0.5}},{"fade":[1,1]}],"attrs":{"alt":"x"}},)"
      R"({"src":"a.mp4","at":1.5,"volume":0.5,"speed":2,"time":[1]}],"hidden":true},)"
      R"({"clips":[{"src":"a.mp4","sound":true},{"src":"m.mp3","attrs":{"class":"bed"}}],"attrs":{"id":"x"}}]})";
  // The fixed seed makes a build draw the same edits on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(99);
  auto randomValue = [&]() -> Value {
    switch (rng() % 9) {
      case 0:
        // Undefined, like the NaN below, cannot be written in JSON, so the tables above cannot
        // bring it in.
        return Value();
      case 1:
        return Value::NewNull();
      case 2:
        return Value::NewBool(rng() % 2);
      case 3:
        // Whole numbers from -2 to 4, which takes in values below, at and above the usual lower
        // limits. The draw is unsigned, so it becomes a double before the 2 is taken off; 0 - 2
        // would otherwise wrap to a huge number.
        return Value::NewNumber(static_cast<double>(static_cast<int>(rng() % 7)) - 2);
      case 4:
        return Value::NewNumber(std::numeric_limits<double>::quiet_NaN());
      case 5:
        // The second text is a usable picture path with a backslash: as a src it changes the
        // clip's kind and needs its slashes turned.
        return Value::NewString(rng() % 2 ? "" : "b\\c.png");
      case 6:
        return Value::NewArray({Value::NewNumber(1)});
      case 7:
        return Value::NewObject();
      default:
        return Value::NewString("x");
    }
  };
  // Every object and array inside the value, to pick one to change.
  std::function<void(const Value&, std::vector<Value>&)> nodes = [&](const Value& v,
                                                                     std::vector<Value>& out) {
    // The copies put in the list share their contents with the film, so a Set on one of them
    // changes the film itself. The walk ends because edits put in fresh values only and cannot
    // make a loop.
    if (v.Kind() == jsval::kObject) {
      out.push_back(v);
      for (const auto& k : v.Keys()) nodes(v.Get(k), out);
    } else if (v.Kind() == jsval::kArray) {
      out.push_back(v);
      for (const Value& item : v.Items()) nodes(item, out);
    }
  };
  // A name is put on whichever object was picked, so it may replace a good field, add one that was
  // left out, or land where it is unknown, such as "clips" on the film.
  static const char* const names[] = {"src",    "id",    "at",    "time",  "box",       "size",
                                      "fade",   "x",     "w",     "style", "overrides", "clips",
                                      "tracks", "stage", "sound", "attrs", "muted"};
  int goodDocs = 0;
  for (int round = 0; round < 1500; round++) {
    Value film = parse(good);
    // None, one or two edits. About a third of the rounds leave the film as it is, which keeps
    // good docs coming for the read-back below.
    int edits = static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; e++) {
      // Gathered again for each edit, since the one before may have cut a branch off, and a change
      // to that branch would no longer reach the film. The film itself is an object and always in
      // the list, so the modulo below never divides by zero.
      std::vector<Value> all;
      nodes(film, all);
      const Value& target = all[rng() % all.size()];
      if (target.Kind() == jsval::kObject) {
        target.Set(names[rng() % std::size(names)], randomValue());
      } else if (target.Len() > 0) {
        // Writes into the array's own items, so the film changes too. The length check before it
        // keeps the modulo from dividing by zero.
        target.Items()[rng() % target.Len()] = randomValue();
      }
    }
    // Declared outside the macro, which runs its statement in a block of its own; a result
    // declared in there would be gone by the next line.
    FilmRead r;
    ASSERT_NO_THROW(r = ReadFilm(film));
    // Holds both ways: a doc with problems fails, and so does a missing doc with none. The ASSERTs
    // end the test at the first bad round.
    ASSERT_EQ(r.doc.IsUndefined(), !r.problems.empty());
    if (r.whole) {
      ASSERT_EQ(r.problems.size(), 1u);
    }
    if (r.doc.IsUndefined()) continue;
    goodDocs++;
    // Reads a clone because ReadFilm changes its value; given r.doc itself, the comparison below
    // could be with a doc that had just been altered.
    FilmRead again = ReadFilm(jsval::Clone(r.doc));
    ASSERT_THAT(again.problems, testing::IsEmpty());
    // Ids, rounding, defaults and key order all have to be settled after one read, so that a
    // second changes nothing.
    ASSERT_EQ(jsval::Stringify(again.doc), jsval::Stringify(r.doc));
  }
  // Guards against a run that proves little: if nearly every film were refused, the read-back
  // checks would hardly be reached. Unedited rounds alone should give about 500 of the 1500.
  EXPECT_GT(goodDocs, 100);
}

// These helpers are tested directly because a film shows only the outcome, not which name was let
// through.
TEST(ReadFilm, SharedFields) {
  // The order counts as well as the names. A sound has no box, size, class or style, which is why
  // a box on an mp3 is told as unrecognised.
  EXPECT_THAT(clipFields("sound"), testing::ElementsAre("src", "id", "sound", "at", "time", "volume", "speed",
                                                        "overrides", "attrs"));
  EXPECT_EQ(clipFields("").size(), 13u);
  // A digit is fine after "data-", but "aria-x1" below is refused for one. A bare "data-" has no
  // name after it, and capitals are refused.
  EXPECT_TRUE(keptAttribute("data-a-1"));
  EXPECT_TRUE(keptAttribute("aria-label"));
  EXPECT_FALSE(keptAttribute("data-"));
  // A clip's id is a field of its own and so not an attribute to keep, while a track has its id
  // among its attributes, as the line for tracks below shows.
  EXPECT_FALSE(keptAttribute("id"));
  EXPECT_FALSE(keptAttribute("data-X"));
  EXPECT_TRUE(keptTrackAttribute("id"));
  EXPECT_FALSE(keptTrackAttribute("aria-x1"));
}

}  // namespace
}  // namespace fw::filmdoc
