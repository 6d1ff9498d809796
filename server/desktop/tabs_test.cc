/*
 * Checks the tab model, the text of tabs.json and the two address helpers on values in memory; the
 * one file read is of a path meant to be absent. Model tests build a strip with withTabs, change
 * it by tab id and compare the outcome through strip and activeProject, which speak of projects,
 * not ids. Ids follow the order of opening, so after withTabs({"A", "B", "C"}) project A is tab-1,
 * and C, opened last, is tab-3 and active.
 */
#include "desktop/tabs.h"

#include <gtest/gtest.h>

namespace fw::desktop {
namespace {

std::vector<std::string> strip(const TabModel& m) {
  std::vector<std::string> out;
  for (const auto& e : m.Tabs()) out.push_back(e.ProjectId);
  return out;
}

// The active id has to name a listed tab, since the result of Find is dereferenced unchecked; no
// active tab gives an empty text.
std::string activeProject(TabModel& m) { return m.Active() ? m.Find(*m.Active())->ProjectId : ""; }

// Each id opens just after the one before it, which is active by then, so the strip keeps the
// order given.
TabModel withTabs(std::initializer_list<const char*> ids) {
  TabModel m;
  for (const char* id : ids) {
    m.ActivateOrAdd(id);
  }
  return m;
}

TEST(TabModel, OpensAfterTheActiveTabAndReusesAnOpenOne) {
  TabModel m = withTabs({"A", "B"});
  EXPECT_EQ(strip(m), (std::vector<std::string>{"A", "B"}));
  m.Find("tab-1")->Title = "kept";
  EXPECT_EQ(m.ActivateOrAdd("A"), "tab-1");
  // A is active again at this point, so C lands between A and B instead of at the end.
  EXPECT_EQ(m.ActivateOrAdd("C"), "tab-3");
  EXPECT_EQ(strip(m), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(m.ActivateOrAdd("A"), "tab-1");
  EXPECT_EQ(m.Find("tab-1")->Title, "kept");
  EXPECT_EQ(m.Tabs().size(), 3u);
}

// Closing the active tab hands over to its right neighbour, or to the left one when it was last;
// closing an inactive tab leaves the active one alone.
TEST(TabModel, ClosingPicksTheNextActiveTab) {
  struct Case {
    const char* close;
    const char* activeBefore;
    const char* activeAfter;
  } cases[] = {{"tab-2", "tab-2", "C"}, {"tab-3", "tab-3", "B"}, {"tab-1", "tab-3", "C"}};
  for (const auto& c : cases) {
    TabModel m = withTabs({"A", "B", "C"});
    m.Activate(c.activeBefore);
    EXPECT_TRUE(m.Close(c.close));
    EXPECT_EQ(activeProject(m), c.activeAfter) << c.close;
  }
  TabModel one = withTabs({"A"});
  EXPECT_FALSE(one.Close("tab-9"));
  EXPECT_TRUE(one.Close("tab-1"));
  EXPECT_FALSE(one.Active());
}

TEST(TabModel, HistoryKeepsTwentyAndReopensNewestFirstWithNewIds) {
  TabModel m;
  for (int i = 0; i < 25; ++i) {
    std::string id = m.ActivateOrAdd("p" + std::to_string(i));
    m.Find(id)->Title = "t" + std::to_string(i);
    m.Close(id);
  }
  // 25 closes against a limit of 20 push out the oldest five, p0 to p4, so p5 is now the oldest
  // record.
  EXPECT_EQ(m.Closed().size(), 20u);
  EXPECT_EQ(m.Closed().front().ProjectId, "p5");
  m.ActivateOrAdd("x");  // tab-26
  auto back = m.ReopenLastClosed();
  ASSERT_TRUE(back);
  // Reopening takes a new number instead of the old id: tab-1 to tab-25 are spent, x took tab-26,
  // so p24 returns as tab-27.
  EXPECT_EQ(*back, "tab-27");
  EXPECT_EQ(m.Find(*back)->Title, "t24");
  EXPECT_EQ(strip(m), (std::vector<std::string>{"p24", "x"}));  // its old index 0
  // A project opened again meanwhile is activated and the record consumed.
  m.ActivateOrAdd("p23");
  m.Activate("tab-26");
  // The expected id is p23's open tab, looked up by position so that it holds on either side of x.
  EXPECT_EQ(m.ReopenLastClosed(), m.Tabs()[1].Id == "tab-26" ? m.Tabs()[2].Id : m.Tabs()[1].Id);
  EXPECT_EQ(m.Tabs().size(), 3u);
  // Two records are used up, p24 by the first reopening and p23 by the second, though p23 gained
  // no new tab: 20 - 2 = 18.
  EXPECT_EQ(m.Closed().size(), 18u);
}

TEST(TabModel, MoveClampsAndAnswersTrueInPlace) {
  TabModel m = withTabs({"A", "B", "C"});
  EXPECT_TRUE(m.MoveTo("tab-3", -3));
  EXPECT_EQ(strip(m), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_TRUE(m.MoveTo("tab-3", 99));
  EXPECT_EQ(strip(m), (std::vector<std::string>{"A", "B", "C"}));
  // The tab already stands at index 2; the answer says that the id was found, not that the order
  // changed.
  EXPECT_TRUE(m.MoveTo("tab-3", 2));
  EXPECT_FALSE(m.MoveTo("tab-7", 0));
  EXPECT_EQ(*m.Active(), "tab-3");
}

// When the active tab goes, the next survivor to its right takes over, else the nearest to its
// left: dropping C and D with D active ends on B.
TEST(TabModel, DroppingGoneProjects) {
  struct Case {
    const char* active;
    std::vector<std::string> gone;
    std::vector<std::string> removed;
    const char* activeAfter;
  } cases[] = {
      {"tab-3", {"B", "C"}, {"tab-2", "tab-3"}, "D"},
      {"tab-4", {"C", "D"}, {"tab-3", "tab-4"}, "B"},
      {"tab-1", {"D"}, {"tab-4"}, "A"},
  };
  for (const auto& c : cases) {
    TabModel m = withTabs({"A", "B", "C", "D"});
    m.Activate(c.active);
    EXPECT_EQ(m.DropGoneProjects(c.gone), c.removed);
    EXPECT_EQ(activeProject(m), c.activeAfter);
  }
  TabModel h = withTabs({"A", "B"});
  h.Close("tab-2");
  // B is already closed, so no tab id is answered, yet its history record must go too, or it could
  // be reopened.
  EXPECT_TRUE(h.DropGoneProjects({"B"}).empty());
  EXPECT_TRUE(h.Closed().empty());
}

TEST(TabModel, IdsNeverRepeatInARun) {
  TabModel m = withTabs({"A", "B", "C"});
  for (const char* id : {"tab-1", "tab-2", "tab-3"}) m.Close(id);
  // The strip is empty here, but the numbering goes on from the highest number given out.
  EXPECT_EQ(m.ActivateOrAdd("D"), "tab-4");
}

TEST(TabModel, RecordsAndTitles) {
  TabModel m = withTabs({"a1", "b2"});
  m.Find("tab-2")->Exporting = 1;
  m.Find("tab-1")->Exporting = 0.37;
  // Progress is written as a fraction even when whole, so 1 appears as 1.0.
  EXPECT_EQ(
      m.RecordsJson(),
      R"([{"id":"tab-1","projectId":"a1","title":"","active":false,"working":false,"asking":false,"exporting":0.37},)"
      R"({"id":"tab-2","projectId":"b2","title":"","active":true,"working":false,"asking":false,"exporting":1.0}])");
  std::string han;
  for (int i = 0; i < 300; ++i) han += "片";
  TabEntry e = m.NewEntry("c", han);
  // The limit counts characters, not bytes: 200 of the 300 remain, at three UTF-8 bytes each.
  EXPECT_EQ(e.Title.size(), 600u);
  EXPECT_EQ(TabModel().RecordsJson(), "[]");
}

TEST(SavedTabs, WritesTheExactText) {
  TabModel m = withTabs({"a1", "b2"});
  m.Find("tab-2")->Title = "Trip";
  EXPECT_EQ(SavedTabsJson(m.Saved()),
            R"({"tabs":[{"projectId":"a1","title":""},{"projectId":"b2","title":"Trip"}],"active":1})");
  EXPECT_EQ(SavedTabsJson(TabModel().Saved()), R"({"tabs":[],"active":0})");
  TabModel zh = withTabs({"z"});
  zh.Find("tab-1")->Title = "旅行";
  EXPECT_EQ(SavedTabsJson(zh.Saved()), R"({"tabs":[{"projectId":"z","title":"旅行"}],"active":0})");
  // Titles with quotes, backslashes, control characters and a lone surrogate; a 64-bit index whole.
  SavedTabs odd{{{"p", "a\"b\\c\x01\t\xED\xA0\x80"}}, 18446744073709551615u};
  EXPECT_EQ(SavedTabsJson(odd),
            "{\"tabs\":[{\"projectId\":\"p\",\"title\":\"a\\\"b\\\\c\\u0001\\t\xED\xA0\x80\"}],"
            "\"active\":18446744073709551615}");
  // NewEntry takes number 2 from the model without inserting the entry, hence tab-2 below.
  TabEntry quoted = zh.NewEntry("q", "say \"hi\"\n");
  quoted.Exporting = 0;
  EXPECT_EQ(TabRecordJson(quoted, true),
            R"({"id":"tab-2","projectId":"q","title":"say \"hi\"\n","active":true,"working":false,)"
            R"("asking":false,"exporting":0.0})");
}

TEST(SavedTabs, RestoreSkipsInvalidAndRepeatedIds) {
  auto saved = ParseSavedTabs(
      R"({"tabs":[{"projectId":"a"},{"projectId":"a"},{"projectId":"b c"},{"projectId":"d","title":"T"}],"active":5})");
  ASSERT_TRUE(saved);
  TabModel m = TabModel::FromSaved(*saved);
  ASSERT_EQ(m.Tabs().size(), 2u);
  EXPECT_EQ(m.Tabs()[0].Id, "tab-1");
  EXPECT_EQ(m.Tabs()[0].Title, "");
  EXPECT_EQ(m.Tabs()[1].Id, "tab-2");
  EXPECT_EQ(m.Tabs()[1].Title, "T");
  // The saved index 5 lies beyond the two tabs kept, so the last one becomes active.
  EXPECT_EQ(*m.Active(), "tab-2");
  EXPECT_FALSE(TabModel::FromSaved({}).Active());
}

// Unknown members are allowed and both known ones may be missing, but a key repeated at any depth,
// even inside an unknown member, makes the text unreadable. The active index must be written as a
// plain whole number: 1.0 and 1e0 are refused although their value is whole.
TEST(SavedTabs, StrictReading) {
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {R"({"tabs":[],"active":0})", true},
      {"  \n{\"tabs\":[{\"projectId\":\"a\",\"x\":[1,{}]}],\"more\":null}\t", true},
      {"{}", true},
      {R"({"tabs":[],"active":1.0})", false},
      {R"({"tabs":[],"active":1e0})", false},
      {R"({"tabs":[],"active":-1})", false},
      {R"({"tabs":[{"projectId":"a","title":null}]})", false},
      {R"({"tabs":[{"projectId":"a","title":3}]})", false},
      {R"({"tabs":[{"title":"x"}]})", false},
      {R"({"tabs":null})", false},
      {R"({"tabs":[],"tabs":[]})", false},
      {R"({"tabs":[{"projectId":"a","x":{"k":1,"k":2}}]})", false},
      {R"({"tabs":[]} {})", false},
      {"{\"tabs\":[{\"projectId\":\"a\",\"title\":\"\xff\"}]}", false},
      {"[]", false},
      {"", false},
      {R"({"tabs":[],"active":01})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSavedTabs(c.text).has_value(), c.readable) << c.text;
  // The last two escapes are a surrogate pair and must join into one character.
  auto esc = ParseSavedTabs(R"({"tabs":[{"projectId":"a","title":"\u65c5\ud83c\udfac"}]})");
  ASSERT_TRUE(esc);
  EXPECT_EQ(esc->Tabs[0].Title, "旅🎬");
  EXPECT_FALSE(ReadSavedTabs("/nonexistent/tabs.json"));
}

// The id ends at '/', '?' or '#', the prefix is matched case-sensitively, and an id of 201
// characters is one over the limit.
TEST(TabPaths, ProjectIdFromPath) {
  std::string longRun(201, 'a');
  struct Case {
    std::string path;
    std::optional<std::string> id;
  } cases[] = {
      {"/projects/abc", "abc"},         {"/projects/abc/shots/intro.html", "abc"},
      {"/projects/abc?x=1", "abc"},     {"/projects/", std::nullopt},
      {"/projects//abc", std::nullopt}, {"/settings", std::nullopt},
      {"projects/abc", std::nullopt},   {"/projects/" + longRun, std::nullopt},
      {"/Projects/abc", std::nullopt},  {"/projects/a-b_C9#x", "a-b_C9"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectIdFromPath(c.path), c.id) << c.path;
}

TEST(TabPaths, TabUrl) {
  const std::string studio = "http://127.0.0.1:5555/?key=ab12";
  EXPECT_EQ(TabUrl(studio, "abc"), "http://127.0.0.1:5555/open?key=ab12&to=%2Fprojects%2Fabc");
  // One over the length limit, empty, a character outside the allowed set, and a letter outside
  // ASCII.
  for (std::string bad : {std::string(201, 'a'), std::string(), std::string("a.b"), std::string("é")})
    EXPECT_FALSE(TabUrl(studio, bad)) << bad;
  EXPECT_FALSE(TabUrl("http://127.0.0.1:5555/?other=1", "abc"));
  EXPECT_TRUE(TabUrl(studio, std::string(200, 'z')));
}

}  // namespace
}  // namespace fw::desktop
