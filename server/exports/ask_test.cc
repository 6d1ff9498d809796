/*
 * Feeds JSON request bodies through `Checked` and folder values through `FolderOf`, comparing
 * exact refusal texts, filled records and cleaned paths. Bodies are written as JSON text and
 * parsed first, so a key that is absent, null or of the wrong type reaches the checks as a request
 * would bring it. The refusal table holds accepted rows next to refused ones to pin each side of a
 * limit. The folder test touches the disk, in a temporary folder of its own that it removes at the
 * end.
 */
#include "exports/ask.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "exports/queue.h"

namespace fw::exports {
namespace {

namespace fs = std::filesystem;
using jsval::Value;

// A text that does not parse is reported as a test failure with the text itself, and the caller
// goes on with a default value, so the remaining rows of a table still run.
Value parsed(const std::string& text) {
  auto v = jsval::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// Gives the refusal's message, or an empty string when `Checked` accepts the body, which is how a
// table row marks acceptance. The 400 status is checked here, so each refused row covers it
// without a column of its own.
std::string refusal(const std::string& body) {
  auto a = Checked(parsed(body));
  if (a) return "";
  EXPECT_EQ(a.error().HttpStatus(), 400) << body;
  return a.error().text();
}

// Builds a JSON list of n equal pairs: `pairs(2)` is `[[0,1],[0,1]]`. Since the 100-pair row is
// accepted, repeated ranges are no reason for refusal; only the count decides between 100 and 101.
std::string pairs(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + "[0,1]";
  return s + "]";
}

// Whether a value passes can depend on the kind: 60 fps is refused for a gif and accepted for a
// video, and `alpha` is judged against the chosen `format`. A change to one kind's limits
// therefore needs rows for the others too.
TEST(ExportAsk, RefusesWithTheFirstFailingTest) {
  const std::string kinds =
      "export one of: video, gif, audio, stills, poster, subtitles, slides, nle, project";
  // The shape of a range is tested before the kind's own rule: an nle request with a null range
  // gets this text, while one with the well-formed `[0,1]` gets the editor's message. A null range
  // counts as present.
  const std::string range = "a range is [from, to] in seconds, to after from";
  // The clip test comes before this one: an empty `clip` beside `ranges` is refused for the clip,
  // whereas the clip "a" passes that test and then meets this message.
  const std::string choose =
      "ranges: choose a whole-film video, GIF, audio or subtitle export without a single range";
  const std::string many = "ranges: 1 to 100 [from, to] pairs in seconds, to after from";
  // Both ends of the ratio are included: 1:4 (0.25) and 4:1 pass, 1:5 (0.2) does not. The written
  // form counts as well, so `1.2345:1` and `16 : 9` are refused although their ratios lie inside
  // the limits.
  const std::string frame = "frame: native, or a ratio W:H from 1:4 to 4:1 (16:9, 2.39:1)";
  struct Case {
    std::string body, error;  // an empty error: accepted
  } cases[] = {
      {R"({"kind":"Video"})", kinds},
      {R"([{"kind":"video"}])", kinds},
      {R"({"kind":7})", kinds},
      {R"({"kind":"video","extra":{"x":1}})", ""},
      {R"({"kind":"nle","range":null})", range},
      {R"({"kind":"video","range":[0,0]})", range},
      {R"({"kind":"video","range":[-1,2]})", range},
      {R"({"kind":"video","range":[0,1,2]})", range},
      {R"({"kind":"video","range":["0","1"]})", range},
      {R"({"kind":"video","range":[0,0.001]})", ""},
      {R"({"kind":"nle","range":[0,1]})", "an editor gets the whole timeline: no range"},
      {R"({"kind":"project","range":[0,1]})", "a project is exported whole: no range"},
      {R"({"kind":"stills","ranges":[[0,1]]})", choose},
      {R"({"kind":"video","clip":"a","ranges":[[0,1]]})", choose},
      {R"({"kind":"video","clip":"","ranges":[[0,1]]})", "clip: a clip id of film.html"},
      {R"({"kind":"video","ranges":[]})", many},
      {R"({"kind":"video","ranges":)" + pairs(101) + "}", many},
      {R"({"kind":"video","ranges":)" + pairs(100) + "}", ""},
      {R"({"kind":"video","label":")" + std::string(120, 'a') + R"("})", ""},
      {R"({"kind":"video","label":")" + std::string(121, 'a') + R"("})",
       "label: text, at most 120 characters"},
      {R"({"kind":"video","label":")" +
           [] {
             // Each round adds one emoji of four UTF-8 bytes, which is two UTF-16 units. The label
             // has only 61 code points but 122 units, so its refusal shows that the limit of 120
             // does not count code points.
             std::string s;
             for (int i = 0; i < 61; ++i) s += "\xF0\x9F\x98\x80";
             return s;
           }() +
           R"("})",
       "label: text, at most 120 characters"},
      {R"({"kind":"video","label":5})", "label: text, at most 120 characters"},
      {R"({"kind":"video","frame":"2.39:1"})", ""},
      {R"({"kind":"video","frame":"1:4"})", ""},
      {R"({"kind":"video","frame":"4:1"})", ""},
      {R"({"kind":"video","frame":"1:5"})", frame},
      {R"({"kind":"video","frame":"16 : 9"})", frame},
      {R"({"kind":"video","frame":"16:0"})", frame},
      {R"({"kind":"video","frame":"10000:9"})", frame},
      {R"({"kind":"video","frame":"1.2345:1"})", frame},
      {R"({"kind":"video","frame":"NATIVE"})", frame},
      {R"({"kind":"video","fill":"stretch"})", "fill: contain or cover"},
      {R"({"kind":"video","shortEdge":63.9})", "shortEdge: 64 to 4096 pixels"},
      {R"({"kind":"video","shortEdge":"720"})", "shortEdge: 64 to 4096 pixels"},
      {R"({"kind":"video","shortEdge":1e999})", "shortEdge: 64 to 4096 pixels"},
      {R"({"kind":"video","shortEdge":4096})", ""},
      {R"({"kind":"video","burnSubtitles":"yes"})", "burnSubtitles: true or false"},
      {R"({"kind":"gif","fps":60})", "fps: 1 to 50"},
      {R"({"kind":"video","fps":60})", ""},
      {R"({"kind":"gif","width":2000})", "width: 64 to 1920 pixels"},
      {R"({"kind":"nle","fps":100})", ""},
      {R"({"kind":"nle","fps":0.5})", "fps: 23.976, 24, 25, 29.97, 30, 50, 59.94, 60"},
      {R"({"kind":"nle","format":"fcpxml","alpha":"png"})", "alpha for fcpxml: prores4444"},
      {R"({"kind":"nle","alpha":"auto"})", "alpha for xml: prores4444, png"},
      {R"({"kind":"nle","format":"capcut","alpha":"prores"})", ""},
      {R"({"kind":"nle","audio":"mix"})", "audio: clips or stems"},
      {R"({"kind":"audio","format":["mp3"]})", ""},
      {R"({"kind":"audio","format":["wav","mp3"]})", "sound as wav, m4a or mp3"},
      {R"({"kind":"audio","format":null})", "sound as wav, m4a or mp3"},
      {R"({"kind":"audio","format":"MP3"})", "sound as wav, m4a or mp3"},
      {R"({"kind":"audio","mix":false,"stems":0})", "choose the mix, the stems, or both"},
      {R"({"kind":"audio","mix":false,"stems":"no"})", ""},
      {R"({"kind":"audio","mix":false,"stems":[]})", ""},
      {R"({"kind":"video","codec":"av1"})",
       "codec: h264, hevc, vp9, prores422hq, prores4444, hevc_alpha, png"},
      {R"({"kind":"video","quality":"low"})", "quality: standard, high or master"},
      {R"({"kind":"video","loudness":-4.5})", "loudness: -70 to -5 LUFS"},
      {R"({"kind":"video","loudness":-70})", ""},
      {R"({"kind":"video","sidecar":"ass"})", "sidecar: srt or vtt"},
      {R"({"kind":"slides","range":[0,1]})", "slides are moments: give `at`, not a range"},
      {R"({"kind":"slides","format":"key"})", "format: pptx or pdf"},
      {R"({"kind":"stills","at":[]})", ""},
      {R"({"kind":"stills","at":[-1]})", "at: a list of seconds"},
      {R"({"kind":"poster","at":[1]})", "at: a second of the film"},
      {R"({"kind":"poster","as":42})", ""},
      {R"({"kind":"project","parts":[]})", ""},
      {R"({"kind":"project","parts":["history","HISTORY"]})", "parts: some of history, chat, logs"},
      {R"({"kind":"project","parts":"chat"})", "parts: some of history, chat, logs"},
      {R"({"kind":"project","as":"tar"})", "as: zip or folder"},
      {R"({"kind":"subtitles","format":"ass"})", "format: srt, vtt or txt"},
  };
  // The body is printed with a mismatch because the rows carry no names, and a failing row does
  // not stop those after it.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.body), c.error) << c.body;
}

// Keys that the kind does not use are recorded without being refused. The audio body below carries
// a codec and parts that a video or a project request would be refused for.
TEST(ExportAsk, FillsTheRecordAsTheBodyHoldsIt) {
  auto bare = Checked(parsed(R"({"kind":"video"})"));
  ASSERT_TRUE(bare);
  // Checks that absent keys stay empty, so that a later stage can still tell "not given" from a
  // given value.
  EXPECT_TRUE(bare->Codec.empty() && !bare->FPS && !bare->Mix && !bare->Range && bare->Ranges.empty());

  auto a = Checked(parsed(
      R"({"kind":"audio","mix":"false","stems":"no","audio":"x","shortEdge":719.5,"codec":"any","fps":1e999,"parts":[1,"chat"],"folder":"/o"})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Mix, true);  // a text is no boolean
  // The refusal table completes this rule: with the mix off, `stems` of 0 counts as off and the
  // request is refused, while "no" and an empty list count as on.
  EXPECT_EQ(a->Stems, true);
  EXPECT_EQ(a->AudioOn, true);
  EXPECT_EQ(a->ShortEdge, 719.5);
  EXPECT_EQ(a->Codec, "any");
  // 1e999 is beyond the range of a double and so is no finite number. Here the field stays empty,
  // while the same number as a video's `shortEdge` is refused.
  EXPECT_FALSE(a->FPS);
  // An entry that is not a text keeps its place as an empty string, so the list is as long as the
  // one in the request.
  EXPECT_EQ(a->Parts, (std::vector<std::string>{"", "chat"}));
  // The record has no field for the folder; it is read from `Raw`, in the form that `FolderOf`
  // takes.
  EXPECT_EQ(a->Raw.Get("folder").Str(), "/o");

  auto nle = Checked(parsed(R"({"kind":"nle","audio":"stems"})"));
  ASSERT_TRUE(nle);
  EXPECT_EQ(nle->Audio, "stems");
  // Tests that the optional is empty, not that it holds false: for nle the `audio` key is a text
  // and goes to `Audio` alone.
  EXPECT_FALSE(nle->AudioOn);

  auto poster = Checked(parsed(R"({"kind":"poster","at":2.5})"));
  ASSERT_TRUE(poster);
  EXPECT_EQ(poster->At, std::vector<double>{2.5});
  // A single second becomes a list of one, and this flag keeps the fact that it was given as a
  // bare number.
  EXPECT_TRUE(poster->AtOne);
}

TEST(ExportAsk, FolderOfAndTheDefaultFolder) {
  fs::path dir = fs::temp_directory_path() / ("fw-folderof-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // any row asks about it.
  std::ofstream(dir / "file") << "x";
  // A relative default is returned as it stands, and the first three rows expect it back
  // unchanged: the full-path rule applies to a request's folder, not to the default.
  const std::string root = ExportsRoot("rel/out", "/data", "/home/ann");
  // Strings with a NUL are built with an explicit length, since a plain literal would end at the
  // NUL and the row would test another path.
  struct Case {
    Value folder;
    std::string home, want, error;
  } cases[] = {
      {Value(), "/home/ann", "rel/out", ""},
      {Value::NewNull(), "/home/ann", "rel/out", ""},
      {Value::NewString(""), "/home/ann", "rel/out", ""},
      {Value::NewNumber(42), "/home/ann", "", "folder: a path"},
      {Value::NewString("exports"), "/home/ann", "", "folder: a full path, like ~/Movies/Exports"},
      {Value::NewString("~"), "", "", "folder: a full path, like ~/Movies/Exports"},
      {Value::NewString("~/Movies/Exports"), "/home/ann", "/home/ann/Movies/Exports", ""},
      {Value::NewString("~x"), "/home/ann", "", "folder: a full path, like ~/Movies/Exports"},
      {Value::NewString((dir / "file").string()), "", "", "folder: that is a file, not a folder"},
      {Value::NewString("/out/./a/.."), "", "/out", ""},
      {Value::NewString("/out//b/"), "", "/out/b", ""},
      // The system would read these cut short, or not at all: refused before the disk is asked.
      {Value::NewString(dir.string() + std::string("/\0x", 3)), "", "",
       "folder: that path holds a NUL character"},
      {Value::NewString(std::string("~/\0", 3)), "/home/ann", "", "folder: that path holds a NUL character"},
      {Value::NewString("/out/" + std::string(256, 'n')), "", "",
       "folder: that path has a name longer than 255 bytes"},
  };
  for (const Case& c : cases) {
    auto r = FolderOf(c.folder, c.home, root);
    // An unexpected refusal turns into "!" plus its message, which matches no wanted path and
    // shows the reason in the output. The inner test keeps `error()` from being called on a result
    // that holds a value.
    if (c.error.empty())
      EXPECT_EQ(r.value_or("!" + (r ? "" : r.error().text())), c.want);
    else
      EXPECT_EQ(r ? "" : r.error().text(), c.error);
  }
  EXPECT_EQ(ExportsRoot("", "/data", "/home/ann"), "/data/exports");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fw::exports
