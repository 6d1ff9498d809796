/*
 * Runs the skill store against real files, with data, skills, trash and project folders of each
 * test's own. A test writes prefs.json, .origins.json, SKILL.md or a manifest by hand, calls the
 * store through the one library object, then checks the returned value and what is left on disk,
 * often byte for byte. State passes between two calls through those files, so a test can rewrite
 * one midway and expect the next call to follow it. The refusal tests also check that a failed
 * change leaves the earlier files as they were.
 */
#include "skills/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/encode.h"
#include "base/files.h"
#include "browser/browser.h"
#include "jsval/value.h"
#include "skills/store_internal.h"

namespace fw::skills {
namespace {

// Missing parent folders are made and an existing file is replaced. The stream is a temporary, so
// it is flushed and closed by the end of the statement and the store can read the file at once.
void putStoreFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// A missing or unreadable file reads as "", so a comparison with expected text fails as a plain
// mismatch. Use fs::exists where missing and empty must be told apart.
std::string slurp(const fs::path& p) { return ReadFile(p).value_or(""); }

// A data folder, a person's skills folder and a trash folder of the test's own.
struct Store : ::testing::Test {
  // SetUp itself makes only mine and trashDir. The folders home and project appear when
  // putStoreFile first writes below them, so a test can start with no prefs.json at all.
  fs::path base, home, mine, trashDir, project;
  std::shared_ptr<const library::Library> lib;  // over home
  void SetUp() override {
    // The process id keeps test programs running side by side apart, and the test's name keeps the
    // tests within one program apart.
    base = fs::temp_directory_path() / ("fw-store-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that ended before TearDown may have left a folder of this
    // very name.
    fs::remove_all(base);
    home = base / "home";
    mine = base / "Skills";
    trashDir = base / "trash";
    project = base / "film";
    fs::create_directories(mine);
    fs::create_directories(trashDir);
    lib = std::make_shared<const library::Library>(
        library::FromDirs({.Data = home, .Skills = mine.string(), .Trash = trashDir.string()}));
  }
  void TearDown() override { fs::remove_all(base); }
  // Keeps the order UsableSkills gives, so the comparisons below check the order as well as the
  // choice.
  std::vector<std::string> usableNames(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& s : UsableSkills(*lib, root)) out.push_back(s.Name);
    return out;
  }
  void prefs(std::string_view text) { putStoreFile(home / "prefs.json", text); }
};

TEST_F(Store, UsableWithAndWithoutPrefs) {
  putStoreFile(mine / "my-own" / "SKILL.md", "x");
  putStoreFile(mine / "keynote" / "SKILL.md", "a personal keynote");
  putStoreFile(project / "skills" / "proj" / "SKILL.md", "x");
  // No prefs.json: no official skill is usable, every project and personal one is.
  EXPECT_EQ(usableNames(project), (std::vector<std::string>{"keynote", "my-own", "proj"}));
  // An empty root stands for no project: "proj" drops out and the personal skills stay.
  EXPECT_EQ(usableNames({}), (std::vector<std::string>{"keynote", "my-own"}));
  // Three kinds of damage: text that is no JSON, JSON that is no object, and a key whose value is
  // a string where a list belongs. Each must read as no preference, not as an error.
  for (const char* broken : {"not json", "[1]", R"({"skillsInstalled":"collage"})"}) {
    prefs(broken);
    EXPECT_EQ(usableNames({}), (std::vector<std::string>{"keynote", "my-own"})) << broken;
  }
  prefs(
      R"({"skillsInstalled":["collage","collage","Whiteboard",3,"lyric-video"],"skillsOff":["my-own","nobody"]})");
  // Of the five entries, the second "collage" is a repeat, "Whiteboard" has a capital and 3 is no
  // string, which leaves two. "nobody" in the other list matches no skill and changes nothing.
  EXPECT_EQ(skillsInstalled(*lib), (std::vector<std::string>{"collage", "lyric-video"}));
  EXPECT_EQ(usableNames(project), (std::vector<std::string>{"collage", "keynote", "lyric-video", "proj"}));
  // The personal keynote hides the official one, which was never installed, and is usable.
  auto ks = UsableSkills(*lib, {});
  auto k = std::find_if(ks.begin(), ks.end(), [](const Skill& s) { return s.Name == "keynote"; });
  ASSERT_NE(k, ks.end());
  EXPECT_EQ(k->Source, Source::kMine);
}

TEST_F(Store, KeepNameInstallAndOff) {
  prefs(
      "{\n  \"theme\": \"dark\",\n  \"skillsOff\": [\"zed\", \"zed\", 4, \"Caps\"],\n  \"proxies\": {\"on\": "
      "true}\n}\n");
  // From "zed", "zed", 4 and "Caps", only one "zed" survives, and "whiteboard" sorts before it.
  // The whole file is written anew in the indented form, which is why the untouched "proxies"
  // object also spreads over several lines below.
  ASSERT_TRUE(skillKeepName(*lib, kOffKey, "whiteboard", true));
  // The key keeps its place, the list is cleaned and sorted, other keys stay.
  EXPECT_EQ(slurp(home / "prefs.json"),
            "{\n  \"theme\": \"dark\",\n  \"skillsOff\": [\n    \"whiteboard\",\n    \"zed\"\n  ],\n"
            "  \"proxies\": {\n    \"on\": true\n  }\n}\n");
  // Installing an official skill that is off turns it on; uninstalling leaves off alone.
  ASSERT_TRUE(skillSetInstalled(*lib, "whiteboard", true));
  EXPECT_EQ(skillsInstalled(*lib), (std::vector<std::string>{"whiteboard"}));
  EXPECT_EQ(skillsOff(*lib), (std::vector<std::string>{"zed"}));
  // Turned off again, because the install above cleared it. The uninstall that follows can then
  // show that it touches only the installed list.
  ASSERT_TRUE(skillKeepName(*lib, kOffKey, "whiteboard", true));
  ASSERT_TRUE(skillSetInstalled(*lib, "whiteboard", false));
  EXPECT_EQ(skillsInstalled(*lib), (std::vector<std::string>{}));
  EXPECT_EQ(skillsOff(*lib), (std::vector<std::string>{"whiteboard", "zed"}));
  // A name no skill has is stored; a later skill of that name starts off.
  ASSERT_TRUE(skillKeepName(*lib, kOffKey, "later", true));
  putStoreFile(mine / "later" / "SKILL.md", "x");
  // "later" is the only personal skill here and no official one is installed, so turning it off
  // leaves nothing.
  EXPECT_EQ(usableNames({}), (std::vector<std::string>{}));
  // One name for each way to miss the pattern: a capital, a leading hyphen, no characters, and a
  // space.
  for (const char* bad : {"Caps", "-x", "", "a b"}) {
    auto st = skillKeepName(*lib, kOffKey, bad, true);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().text(), "\"" + std::string(bad) + "\" is not a skill's name.");
  }
  // A prefs.json that is not an object is replaced by one holding only the key.
  prefs("[1,2]");
  ASSERT_TRUE(skillKeepName(*lib, kInstalledKey, "collage", true));
  EXPECT_EQ(slurp(home / "prefs.json"), "{\n  \"skillsInstalled\": [\n    \"collage\"\n  ]\n}\n");
}

// Reading skips entries that are not valid, and a change writes back only what was read, so an
// invalid entry disappears from the file with the next change.
TEST_F(Store, Origins) {
  putStoreFile(
      mine / ".origins.json",
      R"({"b":{"from":"link","address":"https://g/x","added":"2026-01-02T03:04:05.678Z"},)"
      R"("bad":{"from":"web","address":"x"},"a":{"from":"folder","address":"/f","added":7},"7":{"from":"folder","address":"/s"}})");
  auto got = skillOrigins(mine);
  // Three of the four entries count: "bad" has a "from" other than link or folder. Entry "a" stays
  // although its "added" is a number, which reads as an empty time.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, "7");  // canonical array indexes come first in the value model
  EXPECT_EQ(got[1].first, "b");
  EXPECT_EQ(got[1].second.Added, "2026-01-02T03:04:05.678Z");
  EXPECT_EQ(got[2].second.Added, "");
  // One call forgets "b", adds "c" and replaces "a". "a" keeps its place ahead of the new "c", and
  // the empty time of "c" leaves the "added" key out of the file.
  ASSERT_TRUE(skillNoteOrigins(*lib, mine,
                               {{"b", std::nullopt},
                                {"c", SkillOrigin{"link", "https://h", ""}},
                                {"a", SkillOrigin{"folder", "/g", "2026-02-02T00:00:00.000Z"}}}));
  EXPECT_EQ(slurp(mine / ".origins.json"),
            "{\n  \"7\": {\n    \"from\": \"folder\",\n    \"address\": \"/s\"\n  },\n  \"a\": {\n    "
            "\"from\": \"folder\",\n"
            "    \"address\": \"/g\",\n    \"added\": \"2026-02-02T00:00:00.000Z\"\n  },\n  \"c\": {\n    "
            "\"from\": \"link\",\n"
            "    \"address\": \"https://h\"\n  }\n}\n");
  // A failed write is reported and leaves the old file whole.
  putStoreFile(base / "locked" / ".origins.json", "{}");
  ::chmod((base / "locked").c_str(), 0500);
  // Root may write in spite of the folder's mode, so the failure cannot be provoked when the test
  // runs as root.
  if (::access((base / "locked" / "probe").c_str(), F_OK) != 0 && ::geteuid() != 0) {
    // Mode 0500 lets the folder be entered and read but no file be created in it, so the
    // replacement file cannot be made. The mode is put back afterwards so that TearDown can delete
    // the folder.
    auto st = skillNoteOrigins(*lib, base / "locked", {{"x", SkillOrigin{"link", "https://x", ""}}});
    EXPECT_FALSE(st);
    EXPECT_EQ(slurp(base / "locked" / ".origins.json"), "{}");
  }
  ::chmod((base / "locked").c_str(), 0700);
  // Forgetting an unknown name would leave nothing to record, yet a missing skills folder is still
  // reported as an error.
  auto missing = skillNoteOrigins(*lib, base / "no-such-folder", {{"x", std::nullopt}});
  EXPECT_FALSE(missing);
}

TEST_F(Store, RemoveMovesToTrashAndForgetsOrigin) {
  putStoreFile(mine / "gone" / "SKILL.md", "x");
  putStoreFile(mine / "stays" / "SKILL.md", "x");
  ASSERT_TRUE(skillNoteOrigins(
      *lib, mine,
      {{"gone", SkillOrigin{"link", "https://x", ""}}, {"stays", SkillOrigin{"folder", "/y", ""}}}));
  Removed r = skillRemove(*lib, "gone");
  EXPECT_TRUE(r.removed);
  EXPECT_TRUE(r.status);
  EXPECT_FALSE(fs::exists(mine / "gone"));
  EXPECT_TRUE(fs::exists(trashDir / "gone" / "SKILL.md"));
  auto left = skillOrigins(mine);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].first, "stays");
  // An unknown name is neither a removal nor a failure, so a caller has to look at both fields.
  Removed none = skillRemove(*lib, "nobody");
  EXPECT_FALSE(none.removed);
  EXPECT_TRUE(none.status);
  // Origins that cannot be written leave a removal a success: the skill went to the trash.
  putStoreFile(mine / "also" / "SKILL.md", "x");
  // The file has to go first, since create_directories cannot make a folder where a file stands.
  // With a folder in its place, no file can be renamed over .origins.json and the write is bound
  // to fail.
  fs::remove(mine / ".origins.json");
  fs::create_directories(mine / ".origins.json");
  Removed also = skillRemove(*lib, "also");
  EXPECT_TRUE(also.removed);
  EXPECT_TRUE(also.status) << also.status.error().text();
  EXPECT_TRUE(fs::exists(trashDir / "also" / "SKILL.md"));
}

// Only the leading signature is real and the rest is filler. That is enough because the store
// knows a picture by its first bytes and these tests never need one that can be displayed.
std::string pngBytes() { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\x01'); }
std::string jpgBytes() { return std::string("\xFF\xD8\xFF\xE0", 4) + std::string(40, '\x02'); }

TEST_F(Store, CoverPictures) {
  std::string png = Base64(pngBytes()), jpg = Base64(jpgBytes());
  std::string unpadded = png;
  while (unpadded.back() == '=') unpadded.pop_back();
  const std::string notPicture = "Skill cover must be a PNG, JPEG or WebP image.",
                    tooBig = "Skill cover exceeds 5 MB.";
  // An empty error means the address must be accepted with the given ext; otherwise the error text
  // must match exactly.
  struct Case {
    std::string address, ext, error;
  };
  // The WebP header holds zero bytes, so its length of 16 is given outright; a plain C string
  // would end at the first zero. The two last cases are too big in different ways: 7340033
  // characters is one more than 7 * 1024 * 1024, and the picture is 48 bytes over 5 * 1024 * 1024.
  // The run of 'A's is no picture either, so size must be reported ahead of format.
  const std::vector<Case> cases = {
      {"data:image/png;base64," + png, "png", ""},
      {"data:image/png;base64," + jpg, "jpg", ""},  // the declared type is not compared
      {"data:image/png;base64," + unpadded, "png", ""},
      {"data:image/png;base64," + unpadded + "=", "png", ""},
      {"data:image/webp;base64," + Base64(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "webp", ""},
      {"data:image/gif;base64," + Base64("GIF89a" + std::string(10, 'x')), "", notPicture},
      {"data:image/png;base64," + png + "===", "", notPicture},
      {"data:text/plain;base64," + png, "", notPicture},
      {"data:image/png;base64,@@@@", "", notPicture},
      {"data:image/png;base64,A", "", notPicture},
      {"data:image/png;base64," + std::string(7340033, 'A'), "", tooBig},
      {"data:image/png;base64," + Base64(pngBytes() + std::string(5242880, 'z')), "", tooBig},
  };
  for (const auto& c : cases) {
    auto got = skillCoverPicture(c.address);
    if (c.error.empty()) {
      // Cut to 60 characters because some addresses are megabytes long and would flood a failure
      // message.
      ASSERT_TRUE(got) << c.address.substr(0, 60) << ": " << got.error().text();
      EXPECT_EQ(got->ext, c.ext);
    } else {
      ASSERT_FALSE(got) << c.address.substr(0, 60);
      EXPECT_EQ(got.error().text(), c.error) << c.address.substr(0, 60);
    }
  }
}

TEST_F(Store, SetCoverReplacesOnlyStoreMadePictures) {
  fs::path d = mine / "mine-a";
  putStoreFile(d / "SKILL.md", "x");
  putStoreFile(d / "cover.jpg", jpgBytes());
  putStoreFile(d / "frindlewick.json", R"({"title":"T","cover":"cover.jpg","order":2})");
  std::string address = "data:image/png;base64," + Base64(pngBytes());
  auto first = skillSetCover(*lib, "mine-a", address);
  ASSERT_TRUE(first) << first.error().text();
  // The file name holds a random part, so the test asks storeCover about it instead of comparing
  // it with a fixed name.
  EXPECT_TRUE(storeCover(first->Cover)) << first->Cover;
  EXPECT_TRUE(first->Cover.ends_with(".png"));
  EXPECT_TRUE(fs::exists(d / "cover.jpg"));  // the skill's own picture is left, only no longer named
  EXPECT_EQ(slurp(d / first->Cover), pngBytes());
  auto m = jsval::Parse(slurp(d / "frindlewick.json"));
  ASSERT_TRUE(m);
  // Replacing the value must not move the key: "cover" stays between "title" and "order".
  EXPECT_EQ(m->Keys(), (std::vector<std::string>{"title", "cover", "order"}));

  auto second = skillSetCover(*lib, "mine-a", "data:image/jpeg;base64," + Base64(jpgBytes()));
  ASSERT_TRUE(second);
  // The first picture was made by the store, so unlike cover.jpg it leaves the skill's folder once
  // it is replaced.
  EXPECT_FALSE(fs::exists(d / first->Cover));
  EXPECT_EQ(slurp(trashDir / first->Cover), pngBytes());  // the replaced picture can be had back
  EXPECT_TRUE(fs::exists(d / second->Cover));

  auto removed = skillSetCover(*lib, "mine-a", std::nullopt);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->Cover, "");
  EXPECT_FALSE(fs::exists(d / second->Cover));
  // The key itself is gone, not set to an empty string.
  EXPECT_FALSE(jsval::Parse(slurp(d / "frindlewick.json"))->Has("cover"));
  // No temporary manifest stays behind.
  for (const auto& e : fs::directory_iterator(d))
    EXPECT_FALSE(e.path().filename().string().starts_with(".frindlewick-"));

  // A cover in a subfolder that happens to look store-made is not the store's: never deleted.
  std::string lookalike = "sub/frindlewick-cover-00000000-0000-4000-8000-000000000000.png";
  putStoreFile(d / lookalike, "x");
  putStoreFile(d / "frindlewick.json", R"({"cover":")" + lookalike + R"("})");
  // A check of the last path part alone would take this file for a store-made one; the folder in
  // front of it has to count.
  ASSERT_TRUE(skillSetCover(*lib, "mine-a", std::nullopt));
  EXPECT_TRUE(fs::exists(d / lookalike));
}

TEST_F(Store, SetCoverRefusals) {
  std::string address = "data:image/png;base64," + Base64(pngBytes());
  auto none = skillSetCover(*lib, "nobody", address);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "No personal skill with that name.");

  putStoreFile(mine / "broken" / "SKILL.md", "x");
  putStoreFile(mine / "broken" / "frindlewick.json", "{not json");
  auto broken = skillSetCover(*lib, "broken", address);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "Cannot update the skill's frindlewick.json.");
  EXPECT_EQ(slurp(mine / "broken" / "frindlewick.json"), "{not json");
  // Just SKILL.md and the broken manifest may remain. A third file would be the new picture or a
  // temporary manifest left behind by the failed change.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(mine / "broken")) files++;
  EXPECT_EQ(files, 2u);

  putStoreFile(base / "outside" / "SKILL.md", "---\nname: linked\n---\n");
  // The skill is reached through the skills folder, but its files lie elsewhere. A cover set here
  // would change a folder outside the skills folder.
  fs::create_directory_symlink(base / "outside", mine / "linked");
  auto linked = skillSetCover(*lib, "linked", address);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), "The skill must be kept inside your skills folder.");

  // A skill without a manifest gets one holding only the cover.
  putStoreFile(mine / "bare" / "SKILL.md", "x");
  auto bare = skillSetCover(*lib, "bare", address);
  ASSERT_TRUE(bare);
  auto m = jsval::Parse(slurp(mine / "bare" / "frindlewick.json"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Keys(), (std::vector<std::string>{"cover"}));
}

TEST_F(Store, UUIDs) {
  // The fixed 4 marks the version, and the 8, 9, a or b opening the fourth group marks the
  // variant.
  const RE2 v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; i++) {
    std::string u = skillUUID();
    EXPECT_TRUE(RE2::FullMatch(u, v4)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
  fs::path p = base / "excl";
  ASSERT_TRUE(skillWriteExcl(p, "a"));
  // The second write has to fail without truncating the file, so the first content is still there
  // below.
  EXPECT_FALSE(skillWriteExcl(p, "b"));
  EXPECT_EQ(slurp(p), "a");
}

}  // namespace
}  // namespace fw::skills
