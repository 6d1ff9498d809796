#include "history/summary.h"

#include <gtest/gtest.h>

#include "history/internal.h"
#include "history/saving.h"
#include "history/testutil_test.h"

namespace fw::history {
namespace {
using namespace testing;

constexpr std::string_view kPages =
    "<iframe id=\"a\" src=\"shots/a.html#t=0,1\" at=\"0\"></iframe>\n"
    "<iframe id=\"b\" src=\"shots/b.html#t=0,1\" at=\"1\"></iframe>\n"
    "<iframe id=\"c\" src=\"shots/c.html#t=0,1\" at=\"2\"></iframe>\n"
    "<audio id=\"m\" src=\"assets/m.mp3#t=0,3\" at=\"0\"></audio>\n";

TEST(ClipsOf, ReadsKindsFilesAndStage) {
  FilmClips c = clipsOf(film(kPages));
  ASSERT_EQ(c.order.size(), 4u);
  EXPECT_EQ(c.order[0], "\"a\"");
  EXPECT_TRUE(c.clips["\"m\""].sound);
  EXPECT_EQ(c.clips["\"b\""].file, "shots/b.html");
  EXPECT_EQ(c.stage, "1920x1080");
  EXPECT_TRUE(clipsOf("  ").order.empty());
}

TEST(Summarize, AgainstNoVersionAndAgainstTheLastOne) {
  TempDir t;
  Put(t.path / "film.html", film(kPages));
  Summary first = summarize(t.stores, t.path, "", {"film.html"});
  EXPECT_EQ(first.Scenes.Added, 3);
  EXPECT_EQ(first.Sounds.Added, 1);
  EXPECT_FALSE(first.Stage);
  EXPECT_FALSE(first.Other);
  auto v = SaveVersion(t.stores, t.path, "", "", nullptr);
  ASSERT_TRUE(v) << v.error().text();

  // The sound's file was replaced under the same name, page b is gone, a page no clip uses and a
  // text file changed, and a ".film/" page never counts.
  std::string now(kPages);
  now.erase(now.find("<iframe id=\"b\""), now.find("<iframe id=\"c\"") - now.find("<iframe id=\"b\""));
  Put(t.path / "film.html", film(now));
  Summary s = summarize(t.stores, t.path, *v, {"assets/m.mp3", "film.html", "notes.txt", ".film/x.html"});
  EXPECT_EQ(s.Scenes.Removed, 1);
  EXPECT_EQ(s.Scenes.Edited, 0);
  EXPECT_EQ(s.Sounds.Edited, 1);
  EXPECT_FALSE(s.Other);
  EXPECT_FALSE(s.Stage);
  EXPECT_TRUE(summarize(t.stores, t.path, *v, {"shots/unused.html"}).Other);
  EXPECT_FALSE(summarize(t.stores, t.path, *v, {"shots/a.html"}).Other);  // counts with its clip
  EXPECT_EQ(summarize(t.stores, t.path, *v, {"shots/a.html"}).Scenes.Edited, 1);

  // A film that gains a problem reads as one without clips: all removed, and the stage differs.
  Put(t.path / "film.html", "<section><iframe></section");
  Summary broken = summarize(t.stores, t.path, *v, {"film.html"});
  EXPECT_EQ(broken.Scenes.Removed, 3);
  EXPECT_EQ(broken.Sounds.Removed, 1);
  EXPECT_TRUE(broken.Stage);
  EXPECT_EQ(jsval::Stringify(summaryValue(Summary{})),
            R"({"scenes":{"added":0,"removed":0,"edited":0},"sounds":{"added":0,"removed":0,"edited":0},)"
            R"("stage":false,"other":false})");
}

}  // namespace
}  // namespace fw::history
