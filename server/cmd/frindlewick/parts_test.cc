// The command line's pieces: the option grammar, the time argument of look, the get grammar and the
// shipped tools.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "cmd/frindlewick/bundle.h"
#include "cmd/frindlewick/flags.h"
#include "cmd/frindlewick/get.h"
#include "cmd/frindlewick/internal.h"
#include "cmd/frindlewick/when.h"

namespace fw::cli {
namespace {
namespace fs = std::filesystem;

// Parses each row into a fresh FlagSet holding one number, one switch and one text option, so no
// row sees values left by another.
TEST(Flags, Grammar) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    double count;  // NaN: not given
    bool alpha;
    std::string out;
    std::vector<std::string> rest;
  };
  const double nan = std::nan("");
  // The rows cover spellings of a value, the place where options end, and malformed input. Options
  // end at the first positional word, which a lone "-" also is, or at "--", which is dropped:
  // "--count 5 -- --" leaves a single "--" in rest. 1e999 fails because it is beyond the range of
  // a double.
  const Case cases[] = {
      {{"-count", "5"}, true, 5, false, "", {}},
      {{"--count", "5"}, true, 5, false, "", {}},
      {{"--count=5"}, true, 5, false, "", {}},
      {{"--count=1e1", "x"}, true, 10, false, "", {"x"}},
      {{"--count", "-3"}, true, -3, false, "", {}},  // a value option takes the next argument whatever it is
      {{"--alpha", "--out", "a.mp4"}, true, nan, true, "a.mp4", {}},
      {{"--alpha=false", "--alpha=T"}, true, nan, true, "", {}},
      {{"--alpha", "false"}, true, nan, true, "", {"false"}},  // a bare boolean takes no separate value
      {{"--out=", "p"}, true, nan, false, "", {"p"}},
      {{"p", "--count", "5"}, true, nan, false, "", {"p", "--count", "5"}},
      {{"--", "--count", "5"}, true, nan, false, "", {"--count", "5"}},
      {{"-", "--count=5"}, true, nan, false, "", {"-", "--count=5"}},
      {{"--count", "5", "--", "--"}, true, 5, false, "", {"--"}},
      {{"--count"}, false, nan, false, "", {}},
      {{"--count", " 5"}, false, nan, false, "", {}},
      {{"--count", "0x10"}, false, nan, false, "", {}},
      {{"--count=++5"}, false, nan, false, "", {}},
      {{"--count=1e999"}, false, nan, false, "", {}},
      {{"--nope"}, false, nan, false, "", {}},
      {{"-=x"}, false, nan, false, "", {}},
      {{"--help"}, false, nan, false, "", {}},
  };
  for (const Case& c : cases) {
    FlagSet fs("render");
    fs.Number("count", "范围 [1, 200]");
    fs.Bool("alpha", "b");
    fs.Text("out", "", "o");
    auto err = fs.Parse(c.args);
    std::string name = c.args.empty() ? "" : c.args[0];
    ASSERT_EQ(!err.has_value(), c.ok) << name << ": " << err.value_or("");
    if (!c.ok) {
      // The error carries the option list as well as the message, so each failing row, --help
      // included, must show the entry for --count.
      EXPECT_NE(err->find("--count <数字>\n        范围 [1, 200]  默认:不给"), std::string::npos) << *err;
      continue;
    }
    // NaN is not equal to itself, so an equality check could not confirm a number that was not
    // given.
    if (std::isnan(c.count)) {
      EXPECT_TRUE(std::isnan(fs.Num("count"))) << name;
    } else {
      EXPECT_EQ(fs.Num("count"), c.count) << name;
    }
    EXPECT_EQ(fs.On("alpha"), c.alpha) << name;
    EXPECT_EQ(fs.Str("out"), c.out) << name;
    EXPECT_EQ(fs.Args(), c.rest) << name;
  }
}

// A time is plain digits, with digits on both sides of the point if there is one, and a stretch
// needs its start below its end. So "1-3" gives a = 1 and b = 3, while "5-5", "1." and "1e1" give
// no time.
TEST(ParseWhen, MomentsAndStretches) {
  struct Case {
    std::string text;
    std::optional<double> a, b;  // a none: no time
  };
  const Case cases[] = {
      {"2", 2, std::nullopt},  {"2.5", 2.5, std::nullopt},
      {"0", 0, std::nullopt},  {"1-3", 1, 3},
      {"0.5-1.25", 0.5, 1.25}, {"5-3", {}, {}},
      {"5-5", {}, {}},         {"-1", {}, {}},
      {"+1", {}, {}},          {"1e1", {}, {}},
      {"1.", {}, {}},          {".5", {}, {}},
      {"1-2-3", {}, {}},       {"", {}, {}},
      {"1 ", {}, {}},          {"proj", {}, {}},
  };
  for (const Case& c : cases) {
    auto w = ParseWhen(c.text);
    // Stops the test on a mismatch, so that c.a surely holds a value when it is dereferenced
    // below.
    ASSERT_EQ(w.has_value(), c.a.has_value()) << c.text;
    if (!w) continue;
    EXPECT_EQ(w->a, *c.a) << c.text;
    EXPECT_EQ(w->b, c.b) << c.text;
  }
}

TEST(GetArgs, Grammar) {
  // The -h does not take -x as its value, and a single dash does not make -x an option, so the
  // parse fails there.
  auto p = parseGetArgs({"picture", "--prompt", "a", "--prompt=b", "--yes", "--size=", "-h", "-x"});
  ASSERT_FALSE(p.has_value());  // "-x" is a second positional word
  EXPECT_EQ(p.error(), "frindlewick get: unexpected -x: options are written --name value");

  // A repeated option keeps its values in order, "--size=" gives an empty text, and a bare flag
  // gives an entry with no value. --yes stays bare because another option follows it, --flag
  // because nothing does.
  auto q = parseGetArgs(
      {"picture", "--prompt", "a", "--prompt=b", "--yes", "--size=", "-h", "--via", "home", "--flag"});
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->verb, "picture");
  using V = std::vector<std::optional<std::string>>;
  EXPECT_EQ(q->Find("prompt")->values, (V{"a", "b"}));
  EXPECT_EQ(q->Find("yes")->values, (V{std::nullopt}));
  EXPECT_EQ(q->Find("size")->values, (V{""}));
  // The short -h is filed under the long name.
  EXPECT_EQ(q->Find("help")->values, (V{std::nullopt}));
  EXPECT_EQ(*q->Find("via")->SingleText(), "home");
  EXPECT_EQ(q->Find("flag")->values, (V{std::nullopt}));

  // A bare flag followed by a word takes the word as its value.
  auto r = parseGetArgs({"picture", "--yes", "cat"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r->Find("yes")->SingleText(), "cat");
}

// Lays out three folders: app has the program with its deps beside it, links has only a link to
// that program, and bare has a program without deps.
TEST(ShippedTools, PathAndChromium) {
  // mkdtemp fills in the X's in place, so the template has to be a writable string and holds the
  // real name afterwards.
  std::string tmpl = (fs::path(::testing::TempDir()) / "bundle-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  // Resolved first, so that a temporary folder reached through a link does not make the expected
  // paths differ from resolved ones.
  fs::path dir = fs::canonical(tmpl);
  fs::create_directories(dir / "app" / "deps" / "bin");
  fs::create_directories(dir / "app" / "deps" / "chromium" / "chrome-linux");
  std::ofstream(dir / "app" / "frindlewick") << "x";
  // Written without execute permission, and still expected to be found: the search for Chromium
  // does not ask for that bit.
  std::ofstream(dir / "app" / "deps" / "chromium" / "chrome-linux" / "chrome") << "x";
  fs::create_directories(dir / "links");
  fs::create_symlink(dir / "app" / "frindlewick", dir / "links" / "frindlewick");
  fs::create_directories(dir / "bare");
  std::ofstream(dir / "bare" / "frindlewick") << "x";
  fs::path bin = dir / "app" / "deps" / "bin";
  fs::path chrome = dir / "app" / "deps" / "chromium" / "chrome-linux" / "chrome";

  // Found through a link to the program too.
  for (fs::path program : {dir / "app" / "frindlewick", dir / "links" / "frindlewick"}) {
    ShippedTools t = FindShippedTools(program);
    // The bin folder is still empty at this point, so the folder itself is what gets reported,
    // whatever tools it holds.
    EXPECT_EQ(t.bin, bin);
    EXPECT_EQ(t.chromium, chrome);
  }
  ShippedTools none = FindShippedTools(dir / "bare" / "frindlewick");
  EXPECT_FALSE(none.bin || none.chromium);

  // The tools: the shipped ffmpeg comes before the one on the search path (a tool the folder lacks
  // stays looked up there); a Chromium the environment already names stays.
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n";
  // A file made by ofstream is not executable, so the permission is added for ffmpeg to pass as a
  // program.
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  ToolPaths t = ShippedToolPaths(dir / "app" / "frindlewick", ToolPaths{});
  EXPECT_EQ(t.Ffmpeg, (bin / "ffmpeg").string());
  EXPECT_EQ(t.Ffprobe, "ffprobe");
  EXPECT_EQ(t.Chromium, chrome.string());
  // Starting from the link must give the same paths as starting from the program, not paths under
  // links.
  EXPECT_EQ(ShippedToolPaths(dir / "links" / "frindlewick", ToolPaths{}), t);
  // Chromium and ffmpeg are settled separately: a Chromium named beforehand is kept, while ffmpeg
  // still comes from the shipped folder.
  ToolPaths named = ShippedToolPaths(dir / "app" / "frindlewick", ToolPaths{.Chromium = "/opt/other/chrome"});
  EXPECT_EQ(named.Chromium, "/opt/other/chrome");
  EXPECT_EQ(named.Ffmpeg, (bin / "ffmpeg").string());
  // With no deps beside the program, the tools passed in come back unchanged.
  EXPECT_EQ(ShippedToolPaths(dir / "bare" / "frindlewick", ToolPaths{}), ToolPaths{});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fw::cli
