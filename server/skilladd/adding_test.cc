// Adding skills through the studio's routes on loopback: previews of folders, commits with covers
// and replacements, discards, and the refusals each route answers.
#include "skilladd/adding.h"

#include <gtest/gtest.h>

#include "base/encode.h"
#include "fetch/fake_testing.h"
#include "projectfiles/studio_testing.h"
#include "skilladd/adding_internal.h"
#include "skilladd/routes.h"
#include "skills/routes.h"
#include "skills/store.h"

namespace fw::skilladd {
namespace {

using projectfiles::testing::FilesStudio;
using studio::testing::Reply;

// A studio with the skill and skill-adding routes and a person's skills folder of its own.
struct AddStudio {
  // Siblings under one base folder, so neither holds the other and a pick from `src` passes the
  // checks against the skills folder.
  fs::path mine, src;
  // Shared with the routes, so a test can change the hosts, the git runner or the library after
  // the studio has started.
  std::shared_ptr<SkillAdds> adds = std::make_shared<SkillAdds>();
  std::unique_ptr<FilesStudio> st;
  // `before` plants what the skills folder holds before the studio starts.
  explicit AddStudio(const std::string& name, const std::function<void(const fs::path& mine)>& before = {}) {
    // The process id and the test's name keep test programs running side by side out of each
    // other's folders.
    fs::path base =
        fs::temp_directory_path() / ("fw-skilladd-routes-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(base);
    mine = base / "mine";
    src = base / "src";
    fs::create_directories(src);
    // `mine` is not created here, only named: a test that needs something in it beforehand plants
    // it through this hook.
    if (before) before(mine);
    auto a = adds;
    // The library pointer set in the callback has a deleter that does nothing, since the route
    // host's library is not the adder's to free.
    st = std::make_unique<FilesStudio>(
        "skilladd-" + name,
        std::vector<routehost::RouteAdder>{[a](route::Router::Group& api, const routehost::RouteHost& h) {
          // The program hands the adder its library before the studio starts, as here.
          a->library = std::shared_ptr<const library::Library>(h.Library, [](const library::Library*) {});
          skills::AddRoutes(api, {.Library = h.Library});
          AddRoutes(api, {.Adds = a});
        }},
        projectfiles::testing::FilesOptions{.Skills = mine});
    // Replaces the unowned pointer from the callback with a shared one.
    adds->library = st->lib;
  }
  ~AddStudio() {
    // The studio goes first, so that nothing is still serving from the folders when they are
    // removed.
    st.reset();
    // The parent of `mine` is the base folder, so `src` goes with it.
    fs::remove_all(mine.parent_path());
  }
  // A reply that is not JSON comes back as a default Value, so the test fails on its expectations
  // and not in here.
  jsval::Value post(const std::string& route, const std::string& body, int* status = nullptr) const {
    Reply r = st->call("POST", "/api/skills/" + route, body);
    if (status) *status = r.status;
    auto v = jsval::Parse(r.body);
    return v ? *v : jsval::Value();
  }
  std::string folderBody(const fs::path& p) const {
    return R"({"folder":)" + route::QuoteJSON(p.string()) + "}";
  }
};

void put(const fs::path& p, std::string_view text) { studio::testing::WriteFile(p, text); }
// Name and folder are given separately, so a test can keep a skill under a folder that is called
// otherwise.
void skill(const fs::path& dir, std::string_view name, std::string_view description = "d") {
  put(dir / "SKILL.md",
      "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) + "\n---\nBody");
}

// The smallest PNG the cover reader takes, as a data address.
std::string pngAddress() {
  static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0,    0,    0,
                                      13,   'I', 'H', 'D', 'R',  0,    0,    0,    1,    0,    0,
                                      0,    1,   8,   6,   0,    0,    0,    0x1f, 0x15, 0xc4, 0x89};
  // The length is given explicitly because the bytes contain zeros, at which a plain C string
  // would end.
  return "data:image/png;base64," + Base64({reinterpret_cast<const char*>(png), sizeof png});
}

// Follows one skill the whole way: picked by its SKILL.md, staged, committed over an older skill
// of the same name, then read back from disk with its origin and cover.
TEST(SkillAdding, PreviewThenCommitMovesSkillsInWithOriginAndCover) {
  AddStudio s("commit");
  fs::path pick = s.src / "my-skill";
  skill(pick, "my-skill", "The new one");
  // A second file of four bytes: it accounts for the script, the file count of 2 and the "+ 4" in
  // the size expected below.
  put(pick / "run.sh", "echo");
  // The person already has a skill of that name, kept under another folder name, with an origin.
  skill(s.mine / "older", "my-skill", "The old one");
  // Origins are kept by folder name. This one is planted to show that it disappears together with
  // the folder it belongs to.
  ASSERT_TRUE(skills::skillNoteOrigins(
      *s.st->lib, s.mine, {{"older", skills::SkillOrigin{"link", "https://github.com/o/r", ""}}}));

  // Picking the SKILL.md stages the folder that holds it; both keys present: the folder road wins.
  int status = 0;
  auto preview = s.post(
      "preview",
      R"({"url":"https://github.com/x/y","folder":)" + route::QuoteJSON((pick / "SKILL.md").string()) + "}",
      &status);
  ASSERT_EQ(status, 200) << jsval::Stringify(preview);
  // `replaces` is true although the folders differ, since "older" holds a skill named "my-skill".
  EXPECT_EQ(
      jsval::Stringify(preview.Get("skills")),
      R"([{"name":"my-skill","description":"The new one","scripts":["run.sh"],"scriptsTruncated":false,"files":2,)"
      R"("size":)" +
          std::to_string(fs::file_size(pick / "SKILL.md") + 4) + R"(,"replaces":true}])");
  // With nothing skipped the key is left out, not sent as 0.
  EXPECT_FALSE(preview.Has("skipped"));
  std::string id = preview.Get("id").Str();

  // The cover for "other" matches no staged skill and must be ignored without failing the commit.
  auto done = s.post("commit",
                     R"({"id":")" + id + R"(","covers":{"my-skill":")" + pngAddress() + R"(","other":")" +
                         pngAddress() + R"("}})",
                     &status);
  ASSERT_EQ(status, 200) << jsval::Stringify(done);
  ASSERT_EQ(done.Get("skills").Len(), 1u);
  auto moved = done.Get("skills").Index(0);
  // The skill lands in a folder named after itself, not in "older", whose place it takes.
  EXPECT_EQ(moved.Get("folder").Str(), (s.mine / "my-skill").string());
  EXPECT_EQ(moved.Get("source").Str(), "mine");
  EXPECT_EQ(jsval::Stringify(moved.Get("scripts")), R"(["run.sh"])");
  EXPECT_FALSE(fs::exists(s.mine / "older")) << "the replaced skill went to the trash";
  EXPECT_TRUE(fs::exists(s.st->trash)) << "the trash holds it";
  auto origins = skills::skillOrigins(s.mine);
  // Exactly one record remains: the one for "older" was dropped and the new one added in the same
  // write.
  ASSERT_EQ(origins.size(), 1u);
  EXPECT_EQ(origins[0].first, "my-skill");
  EXPECT_EQ(origins[0].second.From, "folder");
  EXPECT_EQ(origins[0].second.Address, pick.string() /* the picked file's folder, as given */);
  // Ten characters of date, the T, twelve of time down to milliseconds and the Z: 10 + 1 + 12 + 1
  // = 24.
  EXPECT_EQ(origins[0].second.Added.size(), 24u);
  auto read = skills::At(s.mine / "my-skill", skills::Source::kMine);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->Cover.empty());
  // The stage is consumed: a second commit finds nothing.
  auto again = s.post("commit", R"({"id":")" + id + R"("})", &status);
  EXPECT_EQ(status, 404);
  // A failed commit still carries a `skills` list, so a caller can see what moved before the
  // failure; here nothing did.
  EXPECT_EQ(jsval::Stringify(again),
            R"({"ok":false,"error":"Nothing is waiting to be added.","code":"none","skills":[]})");
}

// The stages are planted before the studio starts, so whatever is gone once the constructor
// returns was removed by the start itself.
TEST(SkillAdding, StagesAKilledStudioLeftGoAtTheNextStart) {
  AddStudio s("start-sweep", [](const fs::path& mine) {
    for (const char* stage : {".adding-0123456789ab", ".adding-ba9876543210"})
      put(mine / stage / "content/SKILL.md", "x");
    // Set after the files are written, since adding an entry to a folder renews its time. Two
    // hours puts this stage past the one hour a leftover may stay; the other keeps its fresh time.
    fs::last_write_time(mine / ".adding-0123456789ab",
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
  });
  EXPECT_FALSE(fs::exists(s.mine / ".adding-0123456789ab"));
  EXPECT_TRUE(fs::exists(s.mine / ".adding-ba9876543210"));  // young: maybe another studio's, waiting
}

// A cover that cannot be used must not cost the person the preview: the same id still has to work
// afterwards.
TEST(SkillAdding, ARefusedCoverKeepsTheStageAndDiscardDropsIt) {
  AddStudio s("discard");
  fs::path pick = s.src / "k";
  skill(pick, "k-skill");
  // The link leads back to the folder that holds the pick, so following it would never end. It is
  // left out of the copy and counted as the one skipped entry below.
  fs::create_directory_symlink(s.src, pick / "loop");
  int status = 0;
  auto preview = s.post("preview", s.folderBody(pick), &status);
  ASSERT_EQ(status, 200) << jsval::Stringify(preview);
  EXPECT_EQ(preview.Get("skipped").Num(), 1);
  std::string id = preview.Get("id").Str();

  // The covers are refused before the commit begins, so the stage is not consumed as it would be
  // by a commit failing midway.
  auto bad = s.post("commit", R"({"id":")" + id + R"(","covers":{"k-skill":"data:text/plain;base64,eA=="}})",
                    &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(
      jsval::Stringify(bad),
      R"({"ok":false,"error":"Skill cover must be a PNG, JPEG or WebP image.","code":"cover","skills":[]})");
  // A list in place of an object is refused with another text, and this reply has no `skills`
  // list.
  bad = s.post("commit", R"({"id":")" + id + R"(","covers":[1]})", &status);
  EXPECT_EQ(jsval::Stringify(bad), R"({"ok":false,"error":"Invalid skill covers.","code":"cover"})");
  // Still there after two refused commits.
  EXPECT_TRUE(fs::exists(s.mine / (".adding-" + id)));

  EXPECT_EQ(jsval::Stringify(s.post("discard", R"({"id":")" + id + R"("})", &status)), R"({"ok":true})");
  EXPECT_FALSE(fs::exists(s.mine / (".adding-" + id)));
  // The first discard removed the folder, and as the folder is the whole record of a stage, the
  // same id now finds nothing.
  auto twice = s.post("discard", R"({"id":")" + id + R"("})", &status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(twice.Get("code").Str(), "none");
  // Refused by its form with 400, before a path is made from it.
  auto malformed = s.post("discard", R"({"id":"../x"})", &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(malformed.Get("code").Str(), "id");
  // Neither the refused commits nor the discard moved the skill in.
  EXPECT_FALSE(fs::exists(s.mine / "k-skill"));
}

// Runs bad picks and addresses through the route, then looks for stages left behind.
TEST(SkillAdding, PreviewRefusals) {
  AddStudio s("refusals");
  fs::create_directories(s.mine);
  skill(s.mine / "inside", "inside");
  put(s.src / "plain.txt", "x");
  // Lies outside the skills folder by its path but leads into it, so it is refused only because
  // paths are resolved first.
  fs::create_directory_symlink(s.mine, s.src / "mine-link");
  // A data folder inside a folder that looks like a skill: a copy of it would carry the launch key
  // and the session along.
  const fs::path holder = s.mine.parent_path() / "holder", data = holder / "data";
  skill(holder, "holder");
  put(data / "key", "the launch key");
  skill(data / "inner", "inner");
  // The studio's own library stays as it is; the adder alone gets a copy whose data folder is the
  // planted one.
  library::LibraryDeps d = s.st->lib->deps();
  d.Data = data;
  s.adds->library = std::make_shared<const library::Library>(d);
  // An empty `error` means that the text is not compared, only the status and the code.
  struct Case {
    std::string body;
    int status;
    std::string code, error;
  };
  auto folder = [&](const fs::path& p) { return s.folderBody(p); };
  // The order of checks shows in some cases. The base folder holds both the skills folder and the
  // data folder, and the answer names the skills folder, which is checked first. `src` passes
  // every path check and fails in staging with 422, having no SKILL.md. The upper-case HTTPS
  // address passes the scheme check and is refused for its host. The NUL string is built with its
  // length of 3, as it would otherwise end at once.
  const std::vector<Case> cases = {
      {R"({"folder":5})", 400, "folder", "Pick a folder that holds a SKILL.md."},
      {R"({"folder":"relative/path"})", 400, "folder", "Pick a folder that holds a SKILL.md."},
      {folder(s.src / "missing"), 400, "folder", "That folder is not there."},
      {folder(s.src / "plain.txt"), 400, "folder", "Pick a folder, or a SKILL.md, not another file."},
      {folder(s.mine), 400, "folder", "This folder is among your skills already."},
      {folder(s.mine / "inside"), 400, "folder", "This folder is among your skills already."},
      {folder(s.src / "mine-link"), 400, "folder", "This folder is among your skills already."},
      {folder(s.mine.parent_path()), 400, "folder",
       "This folder holds your skills folder: pick the skill\u2019s own folder."},
      {folder(s.src), 422, "no-skill", "There is no SKILL.md in it: it is not a skill."},
      {folder(holder), 400, "folder",
       "This folder holds Studio\u2019s own data folder: pick the skill\u2019s own folder."},
      {folder(data), 400, "folder",
       "This folder holds Studio\u2019s own data folder: pick the skill\u2019s own folder."},
      {folder(data / "inner"), 400, "folder",
       "This folder is in Studio\u2019s own data folder: pick a skill\u2019s folder elsewhere."},
      {folder("/proc/self"), 400, "folder",
       "This folder is one of the system\u2019s own places: pick the skill\u2019s own folder."},
      // Read cut at the NUL, the path would stage the folder before it.
      {R"({"folder":)" + route::QuoteJSON((holder / "data").string() + std::string("\0/x", 3)) + "}", 400,
       "folder", "That folder\u2019s path holds a NUL character."},
      {R"({"url":"http://github.com/a/b"})", 400, "url",
       "Paste the https address of a skill on GitHub or GitLab."},
      {R"({"url":"github.com/a/b"})", 400, "url", "Paste the https address of a skill on GitHub or GitLab."},
      {R"({"url":"HTTPS://example.com/a/b"})", 400, "host", ""},
  };
  // The body is printed with each failed expectation to tell which case it was.
  for (const auto& c : cases) {
    int status = 0;
    auto v = s.post("preview", c.body, &status);
    EXPECT_EQ(status, c.status) << c.body;
    EXPECT_FALSE(v.Get("ok").Bool()) << c.body;
    EXPECT_EQ(v.Get("code").Str(), c.code) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(v.Get("error").Str(), c.error) << c.body;
    }
  }
  // Nothing was staged by any of them.
  for (const auto& e : fs::directory_iterator(s.mine))
    EXPECT_FALSE(e.path().filename().string().starts_with(".adding-"));
}

TEST(SkillAdding, ALinkIsFetchedFromGitHubAndRecordedWithoutQueryOrFragment) {
  AddStudio s("link");
  fetch::testing::FakeHub hub;
  // The repository holds two skills, so the test can tell fetching the addressed folder from
  // fetching everything.
  hub.repo("github", "ann/skills",
           {{"tools/cutter/SKILL.md", "---\nname: cutter\ndescription: cuts\n---\nCut."},
            {"tools/cutter/cut.sh", "echo cut"},
            {"tools/other/SKILL.md", "---\nname: other\n---\n"}});
  // Hosts and git runner both point at the fake, so no request leaves for the real service.
  s.adds->hosts = hub.hosts();
  s.adds->git = hub.runner();
  int status = 0;
  // Spaces around it, an upper-case scheme, a query and a fragment: each has to be accepted here
  // and gone from the recorded address.
  auto preview = s.post(
      "preview", R"({"url":"  HTTPS://github.com/ann/skills/tree/main/tools/cutter?tab=1#top "})", &status);
  ASSERT_EQ(status, 200) << jsval::Stringify(preview);
  // Only the skill under tools/cutter counts; tools/other lies outside the address.
  ASSERT_EQ(preview.Get("skills").Len(), 1u);
  EXPECT_EQ(preview.Get("skills").Index(0).Get("name").Str(), "cutter");
  EXPECT_EQ(jsval::Stringify(preview.Get("skills").Index(0).Get("scripts")), R"(["cut.sh"])");
  // Only the copy stays in the stage: the fetch's working folder is gone.
  fs::path stage = s.mine / (".adding-" + preview.Get("id").Str());
  EXPECT_FALSE(fs::exists(stage / ".raw"));

  // Without a `covers` key the commit goes through with no pictures.
  auto done = s.post("commit", R"({"id":")" + preview.Get("id").Str() + R"("})", &status);
  ASSERT_EQ(status, 200) << jsval::Stringify(done);
  auto origins = skills::skillOrigins(s.mine);
  ASSERT_EQ(origins.size(), 1u);
  EXPECT_EQ(origins[0].second.From, "link");
  // Trimming drops the spaces, the cut at the first ? takes "?tab=1#top" away, and the scheme is
  // lower-cased.
  EXPECT_EQ(origins[0].second.Address, "https://github.com/ann/skills/tree/main/tools/cutter");

  // A folder of the repository without a skill is refused, and leaves no stage behind.
  hub.repo("github", "ann/plain", {{"docs/readme.md", "no skill"}});
  // The fetch itself works here; it is the missing SKILL.md that refuses the folder, after a stage
  // was begun.
  auto none = s.post("preview", R"({"url":"https://github.com/ann/plain/tree/main/docs"})", &status);
  EXPECT_EQ(status, 422) << jsval::Stringify(none);
  EXPECT_EQ(none.Get("code").Str(), "no-skill");
  for (const auto& e : fs::directory_iterator(s.mine))
    EXPECT_FALSE(e.path().filename().string().starts_with(".adding-"));
}

// Calls the redirect rule directly, so no server is needed.
TEST(SkillAdding, SkillClientFollowsOnlySameOriginRedirectsAFewTimes) {
  auto follow = skillClient()->FollowRedirect;
  ASSERT_TRUE(follow);
  // Another path on the same scheme and host is followed.
  EXPECT_TRUE(follow(1, "https://api.github.com/repos/a/b", "https://api.github.com/repositories/1"));
  // Four is the last count allowed, and the host is compared without regard to case.
  EXPECT_TRUE(follow(4, "https://API.github.com/x", "https://api.github.com/y"));
  EXPECT_FALSE(follow(5, "https://api.github.com/x", "https://api.github.com/y"));
  EXPECT_FALSE(follow(1, "https://api.github.com/x", "https://elsewhere.example/y"));
  // The same host under http is another origin, so a redirect cannot drop the encryption.
  EXPECT_FALSE(follow(1, "https://api.github.com/x", "http://api.github.com/y"));
  // The port belongs to the origin: 8443 and 8444 on one host do not match.
  EXPECT_FALSE(follow(1, "https://127.0.0.1:8443/x", "https://127.0.0.1:8444/y"));
}

}  // namespace
}  // namespace fw::skilladd
