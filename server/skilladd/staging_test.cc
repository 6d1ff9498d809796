// Staging on a real file system: the copy's limits and refusals, the checks of the staged skills,
// what a preview tells of each, and the sweeping of old stages.
#include "skilladd/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "fetch/source.h"
#include "skilladd/adding_internal.h"
#include "skilladd/staging_internal.h"

namespace fw::skilladd {
namespace {

// Every test builds its own tree, named after the process id and the test, so runs side by side do
// not meet. The constructor clears what a killed run with the same id may have left, and the
// destructor removes the tree even when an ASSERT ends the test early.
struct Dirs {
  fs::path base, mine, src;
  explicit Dirs(const std::string& name) {
    base = fs::temp_directory_path() / ("fw-skilladd-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(base);
    mine = base / "mine";
    src = base / "src";
    // Only `src` is made here. `mine` stays missing so that skillMine has to create it, or so that
    // a test can put a link at that path.
    fs::create_directories(src);
  }
  ~Dirs() { fs::remove_all(base); }
};

// The parents are made first because ofstream creates no folders. The stream is a temporary that
// closes at the end of its statement, so the bytes are on the file before a later size check or
// copy.
void putStaged(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// A file of that size without writing its bytes.
void sized(const fs::path& p, std::uintmax_t n) {
  // resize_file needs an existing file, hence the empty one first; the added length reads as
  // zeros.
  putStaged(p, "");
  fs::resize_file(p, n);
}
void stagedSkill(const fs::path& dir, std::string_view name) {
  putStaged(dir / "SKILL.md", "---\nname: " + std::string(name) + "\ndescription: d\n---\nBody");
}

// The fetch step without a network: the path it is handed is ignored and the prepared folder is
// returned. The folder is captured by value, so the function may outlive the argument.
StageFetch given(const fs::path& folder) {
  return [folder](const fs::path&) -> Result<fs::path> { return folder; };
}

std::string codeOf(const Error& e) { return e.Is(fetch::ErrFetch) ? e.Code() : ""; }

// What a staging of the folder gives: the code of its failure, or "" for success.
std::string stageCode(const fs::path& mine, const fs::path& folder) {
  SkillAdds adds;
  auto got = adds.stage(mine, "folder", folder.string(), given(folder));
  return got ? "" : codeOf(got.error());
}

TEST(Staging, LimitsPassAtTheirNumberAndFailOnePast) {
  Dirs d("limits");
  auto mine = skillMine(d.mine);
  ASSERT_TRUE(mine) << mine.error().text();
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> fill;
    std::string code;
  };
  // SKILL.md counts as one of the n files, so the loop starts at 1: files(500) writes SKILL.md and
  // f1 to f499.
  auto files = [](int n) {
    return [n](const fs::path& f) {
      stagedSkill(f, "s");
      for (int i = 1; i < n; i++) putStaged(f / ("f" + std::to_string(i) + ".txt"), "x");
    };
  };
  // Here the loop starts at 0, as the skill's own folder is not counted. 500 folders beside one
  // SKILL.md pass, which shows that files and folders are not added up against one limit.
  auto folders = [](int n) {
    return [n](const fs::path& f) {
      stagedSkill(f, "s");
      for (int i = 0; i < n; i++) fs::create_directories(f / ("d" + std::to_string(i)));
    };
  };
  const std::vector<Case> cases = {
      {"500-files", files(500), ""},
      {"501-files", files(501), "too-many"},
      {"500-folders", folders(500), ""},
      {"501-folders", folders(501), "too-many"},
      {"file-at-limit",
       [](const fs::path& f) {
         stagedSkill(f, "s");
         sized(f / "big.bin", kMaxFileBytes);
       },
       ""},
      {"file-past-limit",
       [](const fs::path& f) {
         stagedSkill(f, "s");
         sized(f / "big.bin", kMaxFileBytes + 1);
       },
       "too-big"},
      {"all-at-limit",
       [](const fs::path& f) {
         // This SKILL.md has 16 bytes, so `rest` starts at kMaxBytes - 16; three full-size files
         // come off it and the last file takes what remains. The total is then exactly kMaxBytes,
         // with no file above kMaxFileBytes.
         putStaged(f / "SKILL.md", "---\nname: s\n---\n");
         auto rest = kMaxBytes - fs::file_size(f / "SKILL.md");
         for (int i = 0; i < 3; i++) sized(f / ("p" + std::to_string(i)), kMaxFileBytes);
         sized(f / "rest", rest - 3 * kMaxFileBytes);
       },
       ""},
      {"all-past-limit",
       [](const fs::path& f) {
         // No file here is over its own limit, so the refusal can only come from the total. That
         // matters because both limits answer with the same code.
         stagedSkill(f, "s");
         for (int i = 0; i < 4; i++) sized(f / ("p" + std::to_string(i)), kMaxFileBytes);
         sized(f / "rest", 10);
       },
       "too-big"},
  };
  for (const auto& c : cases) {
    // The folders are named after their cases, and the lines after the loop stage "501-files" and
    // "500-files" again by those names.
    fs::path f = d.src / c.name;
    c.fill(f);
    EXPECT_EQ(stageCode(*mine, f), c.code) << c.name;
  }
  // A failed staging leaves nothing behind; a good one stays for its commit.
  fs::path bad = d.src / "501-files";
  SkillAdds adds;
  ASSERT_FALSE(adds.stage(*mine, "folder", bad.string(), given(bad)));
  auto good = adds.stage(*mine, "folder", "x", given(d.src / "500-files"));
  ASSERT_TRUE(good);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(*mine)) left.push_back(e.path().filename());
  // Four of the cases succeed (500-files, 500-folders, file-at-limit, all-at-limit) and `good` is
  // the fifth. A leftover of any refused staging would raise the count, since everything directly
  // in `mine` is listed.
  EXPECT_EQ(left.size(), 5u) << "one stage per successful staging";
}

// A refused name fails the whole staging at any depth: device names in either case and with an
// extension, and names that end in a dot or space. "console" passes because a device name must
// match whole, not as a prefix. Only the lower-case .git is passed over; .GIT is refused.
TEST(Staging, NamesRefusedAnywhereAndGitPassedOver) {
  Dirs d("names");
  auto mine = skillMine(d.mine);
  ASSERT_TRUE(mine);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lib/con.txt", "failed"}, {"Aux", "failed"},         {"deep/x/ends-with-dot.", "failed"},
      {"space ", "failed"},      {".GIT/config", "failed"}, {".git/config", ""},
      {"console", ""},
  };
  for (const auto& [rel, code] : cases) {
    // The tested path holds slashes and bad names, so its hash serves as a plain folder name for
    // each case.
    fs::path f = d.src / std::to_string(std::hash<std::string>{}(rel));
    stagedSkill(f, "s");
    putStaged(f / rel, "x");
    EXPECT_EQ(stageCode(*mine, f), code) << rel;
  }
  fs::path withGit = d.src / "with-git";
  stagedSkill(withGit, "s");
  putStaged(withGit / ".git" / "HEAD", "ref");
  SkillAdds adds;
  auto got = adds.stage(*mine, "folder", "x", given(withGit));
  ASSERT_TRUE(got);
  // The cases above show only that a .git folder does not fail the staging; this looks into the
  // staged copy to see that it was left out.
  EXPECT_FALSE(fs::exists(*mine / (std::string(kStagePrefix) + got->id) / "content" / ".git"));
}

TEST(Staging, LinksAndSpecialFilesAreLeftOutAndCounted) {
  Dirs d("links");
  auto mine = skillMine(d.mine);
  ASSERT_TRUE(mine);
  fs::path f = d.src / "s";
  stagedSkill(f, "linky");
  putStaged(d.src / "outside.txt", "secret");
  fs::create_symlink(d.src / "outside.txt", f / "leak.txt");
  // `up` points at the parent of the skill folder, so a copy that followed it would come back to
  // `s` again and again.
  fs::create_directory_symlink(d.src, f / "up");
  // Opening a pipe to read waits for a writer, so the copy has to judge an entry by its type
  // before opening it.
  ASSERT_EQ(::mkfifo((f / "pipe").c_str(), 0644), 0);
  SkillAdds adds;
  auto got = adds.stage(*mine, "folder", f.string(), given(f));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->skipped, 3);
  fs::path content = *mine / (std::string(kStagePrefix) + got->id) / "content";
  // symlink_status looks at the link itself. Plain exists would follow it, and a copied link with
  // a missing target would then pass for absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(content / "leak.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(content / "up")));
  EXPECT_EQ(got->id.size(), 24u);
  // The origin waits beside the copy for the commit.
  EXPECT_TRUE(fs::is_regular_file(*mine / (std::string(kStagePrefix) + got->id) / ".from"));
}

TEST(Staging, WhatAPreviewTellsOfEachSkill) {
  Dirs d("looked");
  auto mine = skillMine(d.mine);
  ASSERT_TRUE(mine);
  fs::path f = d.src / "pack";
  stagedSkill(f / "a", "alpha");
  putStaged(f / "a" / "run.sh", "echo");
  putStaged(f / "a" / "notes.TXT", "n");
  putStaged(f / "a" / "lib" / "tool.PY", "print()");
  stagedSkill(f / "skills" / "b", "beta");
  // One file more than the 200 that a preview lists. The files have no extension and still count
  // as scripts.
  for (int i = 0; i < 201; i++) putStaged(f / "skills" / "b" / "bin" / ("t" + std::to_string(1000 + i)), "x");
  // A skill named like a plain file, and one named like another personal skill's folder.
  putStaged(*mine / "alpha", "a plain file");
  stagedSkill(*mine / "old-folder", "beta");
  SkillAdds adds;
  // The address is only recorded: given() hands over the local folder, so nothing is downloaded.
  auto got = adds.stage(*mine, "link", "https://github.com/a/b", given(f));
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->skills.size(), 2u);
  const SkillLooked& a = got->skills[0];
  EXPECT_EQ(a.Name, "alpha");
  EXPECT_EQ(a.Description, "d");
  // Paths are relative to the skill's folder and sorted. notes.TXT is missing from them and
  // tool.PY is kept, so upper-case extensions are judged like lower-case ones.
  EXPECT_EQ(a.Scripts, (std::vector<std::string>{"lib/tool.PY", "run.sh"}));
  EXPECT_EQ(a.Files, 4);
  // The bytes of all four files: SKILL.md, "echo" (4), "n" (1) and "print()" (7).
  EXPECT_EQ(a.Size, static_cast<std::int64_t>(fs::file_size(f / "a" / "SKILL.md")) + 4 + 1 + 7);
  EXPECT_TRUE(a.Replaces);
  const SkillLooked& b = got->skills[1];
  EXPECT_EQ(b.Name, "beta");
  EXPECT_EQ(b.Scripts.size(), 200u);
  EXPECT_TRUE(b.ScriptsTruncated);
  EXPECT_TRUE(b.Replaces);
  // The stage made above also lies in `mine` and holds a beta, but deeper down; only folders
  // directly in `mine` are matched.
  EXPECT_EQ(mineNamed(*mine, "beta"), std::vector<fs::path>{*mine / "old-folder"});
  EXPECT_TRUE(mineNamed(*mine, "gamma").empty());
}

TEST(Staging, StagedNamesAreChecked) {
  Dirs d("staged");
  struct Case {
    std::vector<std::string> skillFiles;  // one SKILL.md text per folder
    std::string code, message;
  };
  // com1 fits the allowed letters and digits and still fails, so the device check is separate. The
  // second twin has extra spaces, so names are compared after trimming.
  const std::vector<Case> cases = {
      {{}, "no-skill", "There is no SKILL.md in it: it is not a skill."},
      {{"---\ndescription: x\n---\n"}, "name", "A skill\u2019s SKILL.md does not give its name."},
      {{"---\nname: Bad_Name\n---\n"},
       "name",
       "The skill\u2019s name \u201cBad_Name\u201d cannot be used: names are lowercase letters, digits and "
       "dashes."},
      {{"---\nname: com1\n---\n"},
       "name",
       "The skill\u2019s name \u201ccom1\u201d cannot be used: Windows keeps it for a device."},
      {{"---\nname: twin\n---\n", "---\nname:  twin \n---\n"},
       "name",
       "Two skills in it are both named \u201ctwin\u201d."},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path content = d.src / std::to_string(n++);
    // The first case writes no file, so the folder must be made here to be empty rather than
    // missing.
    fs::create_directories(content);
    for (std::size_t i = 0; i < c.skillFiles.size(); i++)
      putStaged(content / ("s" + std::to_string(i)) / "SKILL.md", c.skillFiles[i]);
    auto got = skillsStaged(content);
    ASSERT_FALSE(got) << c.code;
    EXPECT_EQ(codeOf(got.error()), c.code);
    EXPECT_EQ(got.error().text(), c.message);
    EXPECT_EQ(got.error().HttpStatus(), 422);
  }
}

TEST(Staging, OldStagesAreSweptYoungOnesKept) {
  Dirs d("sweep");
  auto mine = skillMine(d.mine);
  ASSERT_TRUE(mine);
  auto oldStage = newStage(*mine);
  auto youngStage = newStage(*mine);
  ASSERT_TRUE(oldStage && youngStage);
  putStaged(oldStage->second / "content" / "x", "x");
  // Set after the write above, because adding `content` to the stage renews the folder's time. 61
  // minutes is just past the one-hour limit.
  fs::last_write_time(oldStage->second, fs::file_time_type::clock::now() - std::chrono::minutes(61));
  // A file of that name is not a stage and stays.
  putStaged(*mine / ".adding-file", "x");
  // Two hours old, so its age would have it swept; being a file is what keeps it.
  fs::last_write_time(*mine / ".adding-file", fs::file_time_type::clock::now() - std::chrono::hours(2));
  SkillAdds adds;
  adds.sweepNow(*mine);
  EXPECT_FALSE(fs::exists(oldStage->second));
  EXPECT_TRUE(fs::exists(youngStage->second));
  EXPECT_TRUE(fs::exists(*mine / ".adding-file"));
}

TEST(Staging, SkillsFolderMustBeARealFolder) {
  Dirs d("mine");
  fs::create_directories(d.base / "elsewhere");
  // The link leads to a real folder and is refused all the same.
  fs::create_directory_symlink(d.base / "elsewhere", d.mine);
  auto got = skillMine(d.mine);
  ASSERT_FALSE(got);
  EXPECT_EQ(codeOf(got.error()), "mine");
  got = skillMine("relative/skills");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "Your skills folder is not a full path.");
  // A missing folder is made with its parents.
  ASSERT_TRUE(skillMine(d.base / "new" / "deep"));
  EXPECT_TRUE(fs::is_directory(d.base / "new" / "deep"));
}

// Paths are compared by whole parts after cleaning: /a/bc shares only letters with /a/b, /a/b/../c
// becomes /a/c, and /a/b/c/../../b/d comes back in as /a/b/d. The root itself is not inside.
TEST(Staging, InsideMeansStrictlyBelow) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"/a/b", "/a/b/c", true}, {"/a/b", "/a/b", false},     {"/a/b", "/a/b/../c", false},
      {"/a/b", "/a/bc", false}, {"/a/b/", "/a/b/./c", true}, {"/a/b", "/a/b/c/../../b/d", true},
  };
  for (const auto& [root, path, inside] : cases)
    EXPECT_EQ(skillInside(root, path), inside) << root << " " << path;
}

}  // namespace
}  // namespace fw::skilladd
