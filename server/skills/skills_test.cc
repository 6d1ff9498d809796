/*
 * Exercises the reading of skills against folders written to the system's temporary directory and
 * against the built-in official set. The disk tests own a temporary folder, fill it with small
 * SKILL.md and manifest files, call the readers and compare the records that come back. The parser
 * test works on strings alone, and the official test pins the shipped set field by field. Expected
 * names in the disk tests sometimes collide with official ones on purpose, so changing the
 * built-in set can break them too.
 */
#include "skills/skills.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "skills/internal.h"

namespace fw::skills {
namespace {

// The process id keeps parallel runs apart, and the name keeps tests of one process apart, so two
// live instances must not share a name. Removing the folder before making it clears what an
// earlier process with the same id may have left.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name) {
    path = fs::temp_directory_path() / ("fw-skills-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Makes the parent folders itself, so tests can name deep paths directly. Binary mode writes the
// bytes exactly as given, and a second write to the same path replaces the first.
void putSkillFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(ParseSkillFile, Forms) {
  struct Case {
    std::string text;
    std::map<std::string, std::string> keys;
    std::string body;
  };
  // Whole key maps are compared, so a line that should be skipped fails the row if it yields a
  // key. The `>` row folds line breaks and deeper indents into single spaces, while the `|-` row
  // strips the first line's four spaces from each line and so leaves two before "two". An unknown
  // escape keeps its backslash, and of two equal keys the later value stays.
  const std::vector<Case> cases = {
      {"# Hi\n\nbody  \n", {}, "# Hi\n\nbody"},
      // Two markers with nothing between them are no front matter, nor is an opener with a space.
      {"---\n---\nname: x\n", {}, "---\n---\nname: x"},
      {"--- \nname: x\n---\nB", {}, "--- \nname: x\n---\nB"},
      // A closer followed by blanks counts; four dashes do not close.
      {"---\nname: x\n---  \nB", {{"name", "x"}}, "B"},
      {"---\nname: x\n----\nB\n", {}, "---\nname: x\n----\nB"},
      {"---\nname: x\n----\n---\nB", {{"name", "x"}}, "B"},
      {"\xEF\xBB\xBF---\r\nname: a\r\ndescription: b c\r\n---\r\nBody\r\n",
       {{"name", "a"}, {"description", "b c"}},
       "Body"},
      {"---\nname: x\n---", {{"name", "x"}}, ""},
      {"---\ndescription: >\n  one\n    two\n\n  three\nname: n\n---\n",
       {{"description", "one two three"}, {"name", "n"}},
       ""},
      {"---\ndescription: |-\n    one\n      two\n\n    three\n---\n",
       {{"description", "one\n  two\n\nthree"}},
       ""},
      {"---\na: \"x\\u00e9\\n\"\nb: \"bad \\q\"\nc: 'it''s'\n---\n",
       {{"a", "x\u00e9\n"}, {"b", "bad \\q"}, {"c", "it's"}},
       ""},
      {"---\ndescription: first\n  second\n\tthird\nname: n\n---\n",
       {{"description", "first second third"}, {"name", "n"}},
       ""},
      {"---\ndescription:\n  cont\n---\n", {{"description", " cont"}}, ""},
      {"---\n# comment\n- item\n  indented: no\nname: a\nname: b\nkey-2_x: v:w\n---\n",
       {{"name", "b"}, {"key-2_x", "v:w"}},
       ""},
  };
  // The rows carry no index, so the input text is printed to tell which one failed.
  for (const auto& c : cases) {
    SkillFile f = ParseSkillFile(c.text);
    EXPECT_EQ(f.Keys, c.keys) << c.text;
    EXPECT_EQ(f.Body, c.body) << c.text;
  }
}

TEST(ReadSkillFolder, ManifestValuesKeptOrDropped) {
  TempDir t("manifest");
  struct Case {
    std::string manifest;
    std::function<void(const Skill&)> check;
  };
  // Each row pairs a manifest with the checks on the record read from it. Most rows put good and
  // bad values side by side, to show that one bad value does not cost the others.
  const std::vector<Case> cases = {
      {R"({"title":"Plain","summary":{"en":"  s  ","zh-CN":"总结","EN":"caps","en_US":"u","pt-BR":"ok","zh-Hant":"h","x":3}})",
       [](const Skill& s) {
         // A title given as a bare string is filed under "en".
         EXPECT_EQ(s.Title, (LangMap{{"en", "Plain"}}));
         // Language codes are matched strictly: "EN" (capitals) and "en_US" (underscore) go, and
         // "x" goes with its number value. The kept "  s  " is trimmed to "s".
         EXPECT_EQ(s.Summary, (LangMap{{"en", "s"}, {"pt-BR", "ok"}, {"zh-CN", "总结"}, {"zh-Hant", "h"}}));
       }},
      {R"({"title":")" + std::string(250, 'a') + R"(","details":{"en":" d "}})",
       [](const Skill& s) {
         // The title is cut to its limit rather than dropped: 250 letters in, 200 out.
         EXPECT_EQ(s.Title.at("en").size(), 200u);
         EXPECT_EQ(s.Details.at("en"), "d");
       }},
      {R"({"title":"   ","details":{"en":"d"}})",
       [](const Skill& s) {
         // A title of blanks counts as none, and the well-formed details are expected to go with
         // it.
         EXPECT_TRUE(s.Title.empty());
         EXPECT_TRUE(s.Details.empty());
       }},
      {R"({"order":"3","kind":"Style","version":"1.2.3-beta.1","icon":"Copy"})",
       [](const Skill& s) {
         // The order must be a JSON number, so the string "3" gives no order. Kind and icon are
         // case-sensitive, which is why "Style" and "Copy" come out empty.
         EXPECT_FALSE(s.Order.has_value());
         EXPECT_EQ(s.Kind, "");
         EXPECT_EQ(s.Version, "1.2.3-beta.1");
         EXPECT_EQ(s.Icon, "");
       }},
      {R"({"order":0,"kind":"style","version":"v1","icon":"pip","repository":"https://x.y/z"})",
       [](const Skill& s) {
         // Zero is a real order, distinct from a missing one, which is why the field is optional.
         EXPECT_EQ(s.Order, 0.0);
         EXPECT_EQ(s.Kind, "style");
         EXPECT_EQ(s.Version, "0.9");  // the front matter's, the manifest's being malformed
         EXPECT_EQ(s.Icon, "pip");
         EXPECT_EQ(s.Repository, "https://x.y/z");
       }},
      {R"({"order":-1.5,"repository":"http://x.y/z","cover":"../x/cover.jpg","preview":"./p.mp4"})",
       [](const Skill& s) {
         EXPECT_EQ(s.Order, -1.5);
         // An http address is dropped where the same address with https is kept in the row above.
         EXPECT_EQ(s.Repository, "");
         EXPECT_EQ(s.Cover, "");
         EXPECT_EQ(s.Preview, "");
       }},
      {R"({"cover":"pics/c.jpg","preview":"missing.mp4"})",
       [](const Skill& s) {
         // A reference must lead to an existing file: pics/c.jpg is written for each row below,
         // missing.mp4 is not.
         EXPECT_EQ(s.Cover, "pics/c.jpg");
         EXPECT_EQ(s.Preview, "");
       }},
      {R"({"cover":"pics//c.jpg","preview":"/pics/c.jpg"})",
       [](const Skill& s) {
         // The file pics/c.jpg does exist here, so it is the spelling that is refused: a doubled
         // slash in one, a leading slash in the other.
         EXPECT_EQ(s.Cover, "");
         EXPECT_EQ(s.Preview, "");
       }},
      {R"(["title"])", [](const Skill& s) { EXPECT_EQ(s.Version, "0.9"); }},
      {"not json", [](const Skill& s) { EXPECT_EQ(s.Version, "0.9"); }},
  };
  for (std::size_t i = 0; i < cases.size(); i++) {
    fs::path dir = t.path / ("s" + std::to_string(i));
    // The front matter gives no name, so the folder name has to serve. Its quoted version has
    // blanks around it, and the rows without a usable manifest version expect it trimmed to "0.9".
    putSkillFile(dir / "SKILL.md", "---\nversion: ' 0.9 '\n---\nbody");
    putSkillFile(dir / "frindlewick.json", cases[i].manifest);
    putSkillFile(dir / "pics" / "c.jpg", "x");
    auto s = At(dir, Source::kMine);
    // Must be an ASSERT, since the lines below dereference the record.
    ASSERT_TRUE(s) << i;
    EXPECT_EQ(s->Name, "s" + std::to_string(i));
    EXPECT_EQ(s->Description, "");
    EXPECT_EQ(s->Dir, dir.string());
    cases[i].check(*s);
  }
  EXPECT_FALSE(At(t.path / "nothing", Source::kMine));
}

TEST(ReadSkillFolder, Scripts) {
  TempDir t("scripts");
  fs::path d = t.path / "s";
  putSkillFile(d / "SKILL.md", "x");
  // Four of these nine count. Anything under `scripts` does, even a .md file, and extensions match
  // in any case (Make.PY). Dot names and node_modules are skipped, and a script four folders down
  // is found while one five down is not.
  for (const char* f : {"scripts/notes.md", "tools/Make.PY", "a.sh", "a.txt", "node_modules/x.js",
                        ".hidden/y.js", "tools/.z.js", "l1/l2/l3/l4/ok.js", "l1/l2/l3/l4/l5/deep.js"})
    putSkillFile(d / f, "");
  auto s = At(d, Source::kProject);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Scripts,
            (std::vector<std::string>{"a.sh", "l1/l2/l3/l4/ok.js", "scripts/notes.md", "tools/Make.PY"}));

  // No folder is entered once 50 scripts are known, but the one being read is read to its end.
  fs::path many = t.path / "many";
  putSkillFile(many / "SKILL.md", "x");
  for (int i = 0; i < 60; i++) putSkillFile(many / "a" / (std::to_string(100 + i) + ".js"), "");
  putSkillFile(many / "b" / "late.js", "");
  auto m = At(many, Source::kMine);
  ASSERT_TRUE(m);
  // Folder `a` alone brings 60, past the limit of 50, so `b` is not entered; had it been, late.js
  // would make 61.
  EXPECT_EQ(m->Scripts.size(), 60u);
}

// The temporary folder is declared first because the two paths are built from it. The project
// folder is not created here; it appears once a test writes into it.
struct Env {
  TempDir t;
  fs::path mine, project;
  explicit Env(const std::string& name) : t(name) {
    mine = t.path / "mine";
    project = t.path / "film";
    fs::create_directories(mine);
  }
};

// Joins the sources in their stored order, so comparing the string checks the order as well as the
// members.
std::string overOf(const Skill& s) {
  std::string out;
  for (auto o : s.Over) out += std::string(out.empty() ? "" : ",") + std::string(SourceName(o));
  return out;
}

TEST(List, PrecedenceAndOver) {
  Env e("list");
  // The same name in all three sources: the project's copy must win and note the other two. The
  // person's copy has no front matter and is matched by its folder name.
  putSkillFile(e.project / "skills" / "keynote" / "SKILL.md", "---\nname: keynote\n---\nproject keynote");
  putSkillFile(e.mine / "keynote" / "SKILL.md", "mine keynote");
  // Two folders of one source share a name. The folder a-dup is read first and kept, and its Over
  // then holds its own source, "mine".
  putSkillFile(e.mine / "a-dup" / "SKILL.md", "---\nname: twin\n---\n");
  putSkillFile(e.mine / "b-dup" / "SKILL.md", "---\nname: twin\n---\n");
  // This name does not fit NamePattern, yet it is listed: reading is more lenient than adding.
  putSkillFile(e.mine / "Big Name" / "SKILL.md", "---\nname: Big Name\n---\n");
  putSkillFile(e.mine / ".dot" / "SKILL.md", "x");
  putSkillFile(e.mine / "not-a-skill" / "README.md", "x");
  putSkillFile(e.mine / "file.md", "x");
  fs::create_directories(e.t.path / "elsewhere");
  putSkillFile(e.t.path / "elsewhere" / "SKILL.md", "---\nname: linked\n---\n");
  // A link to a folder is listed too, and its Dir is expected to be the link's path, not the
  // target's.
  fs::create_directory_symlink(e.t.path / "elsewhere", e.mine / "link");

  auto all = List(e.project, e.mine);
  std::map<std::string, const Skill*> by;
  // The map points into `all`, which must therefore stay unchanged while the map is in use.
  for (const auto& s : all) by[s.Name] = &s;
  ASSERT_TRUE(by.count("keynote"));
  EXPECT_EQ(by["keynote"]->Source, Source::kProject);
  EXPECT_EQ(overOf(*by["keynote"]), "mine,official");
  EXPECT_EQ(by["twin"]->Dir, (e.mine / "a-dup").string());
  EXPECT_EQ(overOf(*by["twin"]), "mine");
  EXPECT_TRUE(by.count("Big Name"));
  EXPECT_EQ(by["linked"]->Dir, (e.mine / "link").string());
  EXPECT_FALSE(by.count("not-a-skill"));
  EXPECT_EQ(by["collage"]->Source, Source::kOfficial);
  EXPECT_EQ(by["collage"]->Dir, "");
  // Strictly less proves both the byte-wise order and that no name appears twice.
  for (std::size_t i = 1; i < all.size(); i++) EXPECT_LT(all[i - 1].Name, all[i].Name);

  // Without a project root the person's keynote, hidden above, comes to the front.
  auto noProject = List({}, e.mine);
  auto k =
      std::find_if(noProject.begin(), noProject.end(), [](const Skill& s) { return s.Name == "keynote"; });
  ASSERT_NE(k, noProject.end());
  EXPECT_EQ(k->Source, Source::kMine);
  EXPECT_EQ(overOf(*k), "official");
}

TEST(Read, TextAndNames) {
  Env e("read");
  putSkillFile(e.mine / "mine-one" / "SKILL.md", "Run `npx frindlewick get image` or xnpx frindlewick.");
  auto got = Read({}, e.mine, "mine-one");
  ASSERT_TRUE(got);
  // The replacement works on plain text and ignores word borders, so "xnpx frindlewick" becomes
  // "xfrindlewick".
  EXPECT_EQ(got->Text, "Run `frindlewick get image` or xfrindlewick.");
  EXPECT_EQ(got->Record.Source, Source::kMine);
  auto wrongCase = Read({}, e.mine, "Mine-One");
  ASSERT_FALSE(wrongCase);
  EXPECT_EQ(wrongCase.error().text(), "没有这个 skill");
  auto official = Read({}, e.mine, "keynote");
  ASSERT_TRUE(official);
  EXPECT_TRUE(official->Text.starts_with("---\nname: keynote\n"));
  EXPECT_EQ(official->Text.find("npx frindlewick"), std::string::npos);
}

// Pins the shipped values, so a new version, icon or order of an official skill has to be entered
// here as well.
TEST(Official, TheTenAsShipped) {
  struct Row {
    std::string name, kind, icon, version;
    double order;
  };
  const std::vector<Row> rows = {
      {"replicate", "workflow", "copy", "0.1.0", 1},
      {"long-to-short", "workflow", "scissors", "0.1.0", 2},
      {"screen-demo", "workflow", "monitor", "0.1.1", 3},
      {"motion-graphics", "workflow", "shapes", "0.1.0", 4},
      {"presenter-pip", "workflow", "pip", "0.1.0", 5},
      {"whiteboard", "style", "pen", "0.1.0", 6},
      {"vintage-film", "style", "film", "0.1.0", 7},
      {"lyric-video", "style", "music", "0.1.0", 8},
      {"keynote", "style", "presentation", "0.1.1", 9},
      {"collage", "style", "layers", "0.1.0", 10},
  };
  // Kept in byte-wise order, because it is compared with the keys as the map yields them.
  const std::vector<std::string> langs = {"en", "es", "ja", "ko", "zh-CN"};
  for (const auto& r : rows) {
    EXPECT_EQ(OfficialDir(r.name), r.name);
    auto s = readSkillFolder(OfficialFS(), r.name, Source::kOfficial, "");
    ASSERT_TRUE(s) << r.name;
    EXPECT_EQ(s->Name, r.name);
    EXPECT_EQ(s->Kind, r.kind) << r.name;
    EXPECT_EQ(s->Icon, r.icon) << r.name;
    EXPECT_EQ(s->Version, r.version) << r.name;
    EXPECT_EQ(s->Order, r.order) << r.name;
    EXPECT_EQ(s->Cover, "cover.jpg") << r.name;
    EXPECT_EQ(s->Preview, "");
    EXPECT_EQ(s->Repository, "");
    // Its length in characters: every byte that does not continue a UTF-8 sequence.
    auto desc =
        static_cast<std::size_t>(std::count_if(s->Description.begin(), s->Description.end(), [](char ch) {
          return (static_cast<unsigned char>(ch) & 0xc0) != 0x80;
        }));
    EXPECT_GE(desc, 280u) << r.name;
    EXPECT_LE(desc, 440u) << r.name;
    for (const auto* m : {&s->Title, &s->Summary, &s->Details}) {
      std::vector<std::string> have;
      for (const auto& [k, v] : *m) have.push_back(k);
      EXPECT_EQ(have, langs) << r.name;
    }
    // Exactly one line break, so the details are two lines in each language.
    for (const auto& [k, v] : s->Details)
      EXPECT_EQ(std::count(v.begin(), v.end(), '\n'), 1) << r.name << " " << k;
    auto cover = OfficialFS().ReadFile(r.name + "/cover.jpg");
    ASSERT_TRUE(cover);
    // These three bytes open a JPEG file, so the content is checked and not just the file name.
    EXPECT_TRUE(cover->starts_with("\xFF\xD8\xFF")) << r.name;
    EXPECT_LE(cover->size(), 320u * 1024) << r.name;
    auto text = OfficialFS().ReadFile(r.name + "/SKILL.md");
    ASSERT_TRUE(text);
    SkillFile f = ParseSkillFile(*text);
    // Exactly two front-matter keys are expected, so adding a third to a shipped SKILL.md fails
    // here.
    EXPECT_EQ(f.Keys.size(), 2u) << r.name;
    EXPECT_TRUE(f.Body.starts_with("# ")) << r.name;
  }
  EXPECT_EQ(OfficialDir("nope"), "nope");
}

}  // namespace
}  // namespace fw::skills

namespace fw::skills {
namespace {

TEST(SkillDirs, TopSkillWinsElseChildrenThenSkillsFolder) {
  TempDir t("dirs");
  auto skill = [](const fs::path& d) { putSkillFile(d / "SKILL.md", "---\nname: x\n---\n"); };
  // A top SKILL.md makes the folder one skill, its skills subfolder notwithstanding.
  skill(t.path / "top");
  skill(t.path / "top" / "skills" / "inner");
  // The inner skill must not appear beside the folder itself.
  EXPECT_EQ(skillDirs(t.path / "top"), std::vector<fs::path>{t.path / "top"});

  fs::path many = t.path / "many";
  skill(many / "b");
  skill(many / "a");
  skill(many / "skills" / "c");
  skill(many / ".hidden");
  putSkillFile(many / "plain" / "README.md", "no skill");
  // An ordinary folder whose skill sits one level too deep, so it must not be found.
  fs::create_directories(many / "linked");
  putSkillFile(many / "linked" / "real" / "SKILL.md", "x");
  fs::create_directory_symlink(many / "a", many / "alias");
  // A SKILL.md that is a link does not make a skill.
  fs::create_directories(many / "d");
  fs::create_symlink(many / "a" / "SKILL.md", many / "d" / "SKILL.md");
  // `b` was made before `a`, so this also checks the sorting by name, with the `skills` subfolder
  // coming last. The link `alias` is left out although its target is a skill.
  EXPECT_EQ(skillDirs(many), (std::vector<fs::path>{many / "a", many / "b", many / "skills" / "c"}));
  EXPECT_TRUE(skillDirs(t.path / "nothing").empty());
}

}  // namespace
}  // namespace fw::skills
