// The skill routes against a real studio on loopback, asked with curl and with a plain client.
#include "skills/routes.h"

#include <gtest/gtest.h>

#include "base/encode.h"
#include "base/process.h"
#include "browser/browser.h"
#include "projectfiles/studio_testing.h"
#include "skills/store.h"
#include "skills/store_internal.h"

namespace fw::skills {
namespace {

using projectfiles::testing::FilesStudio;
using studio::testing::Reply;

// A studio with the skill routes, a person's skills folder of its own and one project.
struct SkillsStudio {
  // The path holds the process id and the test's name, so two test processes running at once do
  // not share it. The constructor empties it and the destructor removes it.
  fs::path mine;
  std::unique_ptr<FilesStudio> st;
  explicit SkillsStudio(const std::string& name) {
    mine = fs::temp_directory_path() / ("fw-skill-routes-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(mine);
    fs::create_directories(mine);
    // The folder is made first, then handed to the studio as the person's skills folder. The tests
    // fill it through `put` afterwards, while the studio is already running.
    st = std::make_unique<FilesStudio>(
        "skills-" + name,
        std::vector<routehost::RouteAdder>{[](route::Router::Group& api, const routehost::RouteHost& h) {
          AddRoutes(api, {.Library = h.Library});
        }},
        projectfiles::testing::FilesOptions{.Skills = mine});
  }
  ~SkillsStudio() {
    // The studio goes before its folder. Members are destroyed only after this body, so without
    // the reset it would still be alive while remove_all deletes the files under it.
    st.reset();
    fs::remove_all(mine);
  }
  Reply call(const std::string& method, const std::string& target, const std::string& body = "") const {
    return st->call(method, "/api" + target, body);
  }
  jsval::Value json(const std::string& target) const { return FilesStudio::json(call("GET", target)); }
  // curl against the studio: status, headers and body of one request.
  Reply curl(const std::vector<std::string>& extra, const std::string& target) const {
    // `-D -` writes the response head to standard output ahead of the body, so one stream holds
    // both and is split below; `-s` turns the progress meter off. `extra` goes in before the
    // address and can add headers such as Range.
    std::vector<std::string> argv = {
        "curl", "-s", "-D", "-", "-H", "x-studio-key: " + st->s->Key, "-H", "Origin: " + st->s->Origin};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(st->s->Origin + "/api" + target);
    auto r = Run({.argv = argv});
    Reply out;
    // Without `-f`, curl exits with 0 for a 404 as well, so error statuses are still parsed. Only
    // a request that failed altogether leaves the reply as constructed, with no headers and no
    // body.
    if (!r || r->code != 0) return out;
    // The first blank line ends the head. Later ones belong to the body, which is kept as it came,
    // binary bytes included.
    std::size_t end = r->out.find("\r\n\r\n");
    std::string head = r->out.substr(0, end);
    out.body = end == std::string::npos ? "" : r->out.substr(end + 4);
    // In "HTTP/1.1 200 OK" the first space is at 8, so atoi starts at 9 and stops at the space
    // after 200.
    out.status = std::atoi(head.c_str() + head.find(' ') + 1);
    std::size_t at = head.find("\r\n");
    // `at` stands on the line break before a header, so the name starts at at + 2 and the line is
    // next - at - 2 long. The last header has no break after it, since the head was cut before the
    // blank line; it takes the rest and ends the loop.
    while (at != std::string::npos) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      if (auto colon = line.find(':'); colon != std::string::npos)
        out.headers.emplace_back(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
      at = next;
    }
    return out;
  }
};

void put(const fs::path& p, std::string_view text) { studio::testing::WriteFile(p, text); }

// Null when no entry has the name, which the tests use to show that a skill is not listed.
const jsval::Value* skillNamed(const jsval::Value& list, std::string_view name) {
  for (const auto& s : list.Get("skills").Items())
    if (s.Get("name").Str() == name) return &s;
  return nullptr;
}

// The first entry is compared as exact text, so the order of its fields and the encoding of its
// addresses are tested along with the values.
TEST(SkillRoutes, Listing) {
  SkillsStudio s("list");
  // List sorts by name and this name comes before those of the other skills, so its entry opens
  // the reply and can be matched as a prefix.
  put(s.mine / "aaa-first" / "SKILL.md", "---\nname: aaa-first\ndescription: d\n---\nx");
  // An empty file still counts as a script: it is known by its place under scripts/ or by its
  // extension, not by its content.
  put(s.mine / "aaa-first" / "scripts" / "run.sh", "");
  put(s.mine / "aaa-first" / "frindlewick.json",
      R"({"summary":{"ja":"要約","en":"S"},"version":"1.0","kind":"style",)"
      R"("order":2.5,"icon":"pen","repository":"https://x.example/r","cover":"img/c.png","preview":"p.mp4"})");
  // Both files must exist, or readManifest drops the cover and the preview and their addresses are
  // missing from the entry.
  put(s.mine / "aaa-first" / "img" / "c.png", "x");
  put(s.mine / "aaa-first" / "p.mp4", "x");
  // There is no front matter here, so the skill's name falls back to that of its folder,
  // linked-one, which is also the name its origin is noted under.
  put(s.mine / "linked-one" / "SKILL.md", "x");
  ASSERT_TRUE(skillNoteOrigins(
      *s.st->lib, s.mine,
      {{"linked-one", SkillOrigin{"link", "https://github.com/a/b", "2026-01-02T03:04:05.678Z"}}}));
  put(s.st->root / "skills" / "proj" / "SKILL.md", "x");
  ASSERT_TRUE(skillKeepName(*s.st->lib, kOffKey, "proj", true));

  Reply r = s.call("GET", "/skills");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  // The manifest has ja before en, the reply en before ja. The cover's path goes into the query
  // with its slash encoded, img/c.png as img%2Fc.png, and a personal skill with no noted origin
  // reads as "made".
  std::string firstWant =
      R"({"skills":[{"name":"aaa-first","description":"d","source":"mine","scripts":1,)"
      R"("shown":{"title":{},"summary":{"en":"S","ja":"要約"}},"version":"1.0","kind":"style","order":2.5,"icon":"pen",)"
      R"("repository":"https://x.example/r","cover":"/api/skills/aaa-first/cover?v=img%2Fc.png",)"
      R"("preview":"/api/skills/aaa-first/preview","origin":{"from":"made"},"installed":true},)";
  EXPECT_TRUE(r.body.starts_with(firstWant)) << r.body.substr(0, 600);
  auto list = FilesStudio::json(r);
  EXPECT_EQ(list.Get("mine").Str(), s.mine.string());
  EXPECT_EQ(jsval::Stringify(skillNamed(list, "linked-one")->Get("origin")),
            R"({"from":"link","address":"https://github.com/a/b","added":"2026-01-02T03:04:05.678Z"})");
  const jsval::Value* keynote = skillNamed(list, "keynote");
  ASSERT_TRUE(keynote);
  // An official skill is listed even while it is not installed, and its entry has no origin field
  // at all.
  EXPECT_EQ(keynote->Get("installed").Bool(), false);
  EXPECT_FALSE(keynote->Has("origin"));
  EXPECT_EQ(keynote->Get("cover").Str(), "/api/skills/keynote/cover?v=cover.jpg");
  EXPECT_FALSE(skillNamed(list, "proj"));  // no project asked for

  auto withProject = s.json("/skills?project=" + s.st->id);
  const jsval::Value* proj = skillNamed(withProject, "proj");
  ASSERT_TRUE(proj);
  // Turned off above, yet still in the list: `off` marks the entry instead of hiding it.
  EXPECT_EQ(proj->Get("off").Bool(), true);
  EXPECT_EQ(skillNamed(withProject, "aaa-first")->Get("cover").Str(),
            "/api/skills/aaa-first/cover?project=" + s.st->id + "&v=img%2Fc.png");

  // An id of no project: no project skills, but the addresses still carry it.
  auto unknown = s.json("/skills?project=no%20such");
  EXPECT_FALSE(skillNamed(unknown, "proj"));
  EXPECT_EQ(skillNamed(unknown, "aaa-first")->Get("preview").Str(),
            "/api/skills/aaa-first/preview?project=no%20such");
}

TEST(SkillRoutes, TextIsCutOnAWholeCharacter) {
  SkillsStudio s("text");
  // 300,000 bytes of three-byte characters after a short head: the cut falls inside one.
  std::string big = "---\nname: big\n---\n";
  while (big.size() < 300000) big += "影";
  put(s.mine / "big" / "SKILL.md", big);
  Reply r = s.curl({}, "/skills/big/text");
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  auto v = jsval::Parse(r.body);
  ASSERT_TRUE(v);
  std::string text = v->Get("text").Str();
  // The head is 18 bytes and each character 3, so 87,375 characters end at 18 + 262,125 = 262,143.
  // A cut at exactly 262,144 would take one stray byte of the next character, so the text has to
  // stop a byte short.
  EXPECT_LE(text.size(), 262144u);
  EXPECT_GE(text.size(), 262144u - 3);
  EXPECT_TRUE(text.ends_with("影"));
  EXPECT_EQ(v->Get("folder").Str(), (s.mine / "big").string());
  EXPECT_EQ(v->Keys(), (std::vector<std::string>{"name", "folder", "text"}));

  // Listed but not usable: an official skill not installed, a skill turned off.
  EXPECT_EQ(s.call("GET", "/skills/keynote/text").status, 404);
  ASSERT_TRUE(skillSetInstalled(*s.st->lib, "keynote", true));
  auto official = FilesStudio::json(s.call("GET", "/skills/keynote/text"));
  // A built-in skill has no folder on disk, so its folder is given as an empty string.
  EXPECT_EQ(official.Get("folder").Str(), "");
  EXPECT_TRUE(official.Get("text").Str().starts_with("---\nname: keynote"));
  // The same skill gave its text above. The choice alone now makes it answer as if it did not
  // exist, with no restart in between.
  ASSERT_TRUE(skillKeepName(*s.st->lib, kOffKey, "big", true));
  Reply off = s.call("GET", "/skills/big/text");
  EXPECT_EQ(off.status, 404);
  EXPECT_EQ(off.body, R"({"error":"no such skill"})");
}

TEST(SkillRoutes, CoverCachedByETag) {
  SkillsStudio s("cover");
  // The requests below leave `v` out and still get the same file, as the tag from this reply
  // matches theirs.
  Reply first = s.curl({}, "/skills/collage/cover?v=cover.jpg");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(first.header("Cache-Control"), "private, max-age=3600");
  EXPECT_EQ(first.header("Accept-Ranges"), "bytes");
  std::string tag = first.header("ETag");
  EXPECT_TRUE(tag.ends_with("-0\"")) << tag;  // the built-in files have no time
  EXPECT_TRUE(first.body.starts_with("\xFF\xD8\xFF"));
  Reply again = s.curl({"-H", "If-None-Match: " + tag}, "/skills/collage/cover");
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  // Both ends of a byte range are included, so 0-1 asks for two bytes, the first two of the JPEG
  // marker checked above.
  Reply part = s.curl({"-H", "Range: bytes=0-1"}, "/skills/collage/cover");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "\xFF\xD8");

  // A personal skill's cover from disk: its tag carries its time, and it answers 304 too.
  put(s.mine / "mine-a" / "SKILL.md", "x");
  // This is not a real picture. The content type comes from the extension, so these bytes still go
  // out as image/webp.
  put(s.mine / "mine-a" / "pic.webp", "RIFF....WEBP");
  // The preview names a folder. fileRef asks only whether the path exists, so the manifest keeps
  // it and the refusal comes when the file is to be served.
  put(s.mine / "mine-a" / "frindlewick.json", R"({"cover":"pic.webp","preview":"sub"})");
  fs::create_directories(s.mine / "mine-a" / "sub");
  Reply disk = s.curl({}, "/skills/mine-a/cover");
  ASSERT_EQ(disk.status, 200);
  EXPECT_EQ(disk.header("Content-Type"), "image/webp");
  EXPECT_EQ(disk.header("X-Content-Type-Options"), "nosniff");
  // An ordinary picture gets no sandbox header, unlike the SVG below.
  EXPECT_EQ(disk.header("Content-Security-Policy"), "");
  EXPECT_FALSE(disk.header("Last-Modified").empty());
  EXPECT_EQ(s.curl({"-H", "If-None-Match: " + disk.header("ETag")}, "/skills/mine-a/cover").status, 304);
  // A preview that names a folder, and a skill with no preview.
  EXPECT_EQ(s.call("GET", "/skills/mine-a/preview").body, R"({"error":"no such file"})");
  EXPECT_EQ(s.call("GET", "/skills/collage/preview").status, 404);
  EXPECT_EQ(s.call("GET", "/skills/nobody/cover").status, 404);

  // A cover that can hold script is sandboxed, so opened as a page it reaches no API.
  put(s.mine / "mine-b" / "SKILL.md", "x");
  put(s.mine / "mine-b" / "c.svg",
      "<svg xmlns='http://www.w3.org/2000/svg'><script>fetch('/api/projects')</script></svg>");
  put(s.mine / "mine-b" / "frindlewick.json", R"({"cover":"c.svg","preview":"c.svg"})");
  // One SVG is both cover and preview, so the two routes are held to the same headers.
  for (const char* what : {"cover", "preview"}) {
    Reply svg = s.curl({}, std::string("/skills/mine-b/") + what);
    ASSERT_EQ(svg.status, 200) << what;
    EXPECT_EQ(svg.header("Content-Type"), "image/svg+xml") << what;
    EXPECT_EQ(svg.header("X-Content-Type-Options"), "nosniff") << what;
    EXPECT_EQ(svg.header("Content-Security-Policy"), "sandbox") << what;
  }
}

// A cloned project carries whatever links its author put in its skills: a skill's cover, preview and
// text are read only as real files of its own folder, and a link there is never followed.
TEST(SkillRoutes, ASkillsFilesAreReadOnlyAsItsOwnRealFiles) {
  SkillsStudio s("links");
  fs::path dir = s.st->root / "skills";
  put(s.st->home / "secret", "of the data folder");
  put(s.st->work / "outside" / "c.png", "\x89PNG outside");
  put(dir / "evil" / "SKILL.md", "---\nname: evil\ndescription: d\n---\nx");
  put(dir / "evil" / "own.png", "\x89PNG own");
  // The names c.png and p.txt have the form a manifest allows and their targets exist, so
  // readManifest keeps them. The 404s below therefore come from opening the file, not from a
  // dropped manifest field.
  fs::create_symlink(s.st->home / "secret", dir / "evil" / "c.png");
  fs::create_symlink("/etc/passwd", dir / "evil" / "p.txt");
  // In img/c.png the last step is a real file and the link is the folder before it, so a check of
  // the last step alone would not refuse it.
  fs::create_directory_symlink(s.st->work / "outside", dir / "evil" / "img");
  // A skill folder that is a link to a folder is a skill still; only what lies below it is checked.
  put(s.st->work / "kept" / "SKILL.md", "---\nname: kept\n---\nkept text");
  put(s.st->work / "kept" / "own.png", "\x89PNG kept");
  put(s.st->work / "kept" / "frindlewick.json", R"({"cover":"own.png"})");
  fs::create_directory_symlink(s.st->work / "kept", dir / "kept");
  const std::string q = "?project=" + s.st->id;
  struct Case {
    std::string manifest, what;
    int status;
    std::string body;
  } cases[] = {
      {R"({"cover":"c.png"})", "cover", 404, R"({"error":"no such file"})"},
      {R"({"preview":"p.txt"})", "preview", 404, R"({"error":"no such file"})"},
      {R"({"cover":"img/c.png"})", "cover", 404, R"({"error":"no such file"})"},
      {R"({"cover":"own.png"})", "cover", 200, "\x89PNG own"},
  };
  // The manifest is written anew for each case and the next request has to see it, since skills
  // are read from disk each time. The last case shows that a real file beside the links is still
  // served.
  for (const auto& c : cases) {
    put(dir / "evil" / "frindlewick.json", c.manifest);
    Reply r = s.call("GET", "/skills/evil/" + c.what + q);
    EXPECT_EQ(r.status, c.status) << c.manifest;
    EXPECT_EQ(r.body, c.body) << c.manifest;
  }
  Reply kept = s.call("GET", "/skills/kept/cover" + q);
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, "\x89PNG kept");
  EXPECT_EQ(s.json("/skills/kept/text" + q).Get("text").Str(), "---\nname: kept\n---\nkept text");

  // A SKILL.md, or a manifest, that is a link makes no skill: nothing of it reaches an agent.
  put(s.st->work / "outside" / "SKILL.md", "---\nname: linked\n---\nthe outside file");
  fs::create_directories(dir / "linked");
  fs::create_symlink(s.st->work / "outside" / "SKILL.md", dir / "linked" / "SKILL.md");
  // The folder is left out of the list altogether, so the text route answers that there is no such
  // skill instead of reporting a file error.
  EXPECT_FALSE(skillNamed(s.json("/skills" + q), "linked"));
  Reply text = s.call("GET", "/skills/linked/text" + q);
  EXPECT_EQ(text.status, 404);
  EXPECT_EQ(text.body, R"({"error":"no such skill"})");
  put(s.st->work / "outside" / "frindlewick.json", R"({"cover":"own.png"})");
  // create_symlink fails where a file already exists, so the manifest left by the last case goes
  // first. The linked manifest names own.png, which evil does have: a missing cover then shows
  // that the manifest was not read, not that the picture was absent.
  fs::remove(dir / "evil" / "frindlewick.json");
  fs::create_symlink(s.st->work / "outside" / "frindlewick.json", dir / "evil" / "frindlewick.json");
  // evil itself is still listed, because its SKILL.md is a real file. An unreadable manifest costs
  // a skill its manifest fields, not its place in the list.
  EXPECT_FALSE(skillNamed(s.json("/skills" + q), "evil")->Has("cover"));
}

TEST(SkillRoutes, ChoicesAndRefusals) {
  SkillsStudio s("choices");
  put(s.mine / "mine-a" / "SKILL.md", "x");
  put(s.st->root / "skills" / "proj" / "SKILL.md", "x");
  // The eight bytes of the PNG signature and ten digits make no picture that could be decoded, but
  // the cover route accepts them below.
  std::string png = "data:image/png;base64," + Base64(std::string("\x89PNG\r\n\x1a\n", 8) + "0123456789");
  struct Case {
    std::string method, target, body;
    int status;
    std::string answer;
  };
  std::string pq = "?project=" + s.st->id;
  // The cases run in this order on one studio, and the choices accepted with 200 are checked after
  // the loop. `[true]` is JSON but not an object, so it reads as an empty object and fails for
  // want of `on`. The oversized cover has 7,340,033 letters, one more than 7 MiB, even before the
  // JSON around it is counted.
  const std::vector<Case> cases = {
      {"PUT", "/skills/keynote/installed", R"({"installed":"yes"})", 400,
       R"({"error":"installed: true or false"})"},
      {"PUT", "/skills/mine-a/installed", R"({"installed":true})", 404,
       R"({"error":"no such official skill"})"},
      {"PUT", "/skills/keynote/installed", "{not json", 400, R"({"error":"the body is not JSON"})"},
      {"PUT", "/skills/keynote/installed", R"({"installed":true})", 200, R"({"installed":true})"},
      {"PUT", "/skills/keynote/on", R"([true])", 400, R"({"error":"on: true or false"})"},
      {"PUT", "/skills/Bad/on", R"({"on":false})", 400, R"({"error":"\"Bad\" is not a skill's name."})"},
      {"PUT", "/skills/no-skill-yet/on", R"({"on":false})", 200, R"({"on":false})"},
      {"DELETE", "/skills/keynote", "", 400, R"({"error":"An official skill is uninstalled, not removed."})"},
      {"DELETE", "/skills/nobody", "", 404, R"({"error":"no such skill"})"},
      {"PUT", "/skills/keynote/cover", R"({"cover":null})", 403,
       R"({"error":"Only your own skills can have their cover changed."})"},
      {"PUT", "/skills/proj/cover" + pq, R"({"cover":null})", 403,
       R"({"error":"Only your own skills can have their cover changed."})"},
      {"PUT", "/skills/mine-a/cover", "", 400, R"({"error":"Skill cover exceeds 5 MB."})"},
      {"PUT", "/skills/mine-a/cover", R"({"cover":5})", 400, R"({"error":"Skill cover exceeds 5 MB."})"},
      {"PUT", "/skills/mine-a/cover", R"({"cover":"data:image/gif;base64,R0lGODlhAQ=="})", 400,
       R"({"error":"Skill cover must be a PNG, JPEG or WebP image."})"},
      {"PUT", "/skills/mine-a/cover", R"({"cover":")" + std::string(7340033, 'a') + R"("})", 413,
       R"({"error":"request body too large"})"},
      {"PUT", "/skills/mine-a/cover", R"({"cover":null})", 200, R"({"cover":null})"},
  };
  for (const auto& c : cases) {
    Reply r = s.call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 60);
    EXPECT_EQ(r.body, c.answer) << c.method << " " << c.target;
  }
  // The refused requests for keynote and mine-a left nothing behind; keynote is here because of
  // the one that answered 200.
  EXPECT_EQ(skillsInstalled(*s.st->lib), (std::vector<std::string>{"keynote"}));
  // Turning a skill off needs a well-formed name, not an existing skill: no-skill-yet was accepted
  // and kept, while Bad failed on its capital letter.
  EXPECT_EQ(skillsOff(*s.st->lib), (std::vector<std::string>{"no-skill-yet"}));

  Reply set = s.call("PUT", "/skills/mine-a/cover", R"({"cover":")" + png + R"("})");
  ASSERT_EQ(set.status, 200) << set.body;
  std::string address = FilesStudio::json(set).Get("cover").Str();
  // `v` carries the name of the stored cover file, which starts with frindlewick-cover- whatever
  // the picture was called.
  EXPECT_TRUE(address.starts_with("/api/skills/mine-a/cover?v=frindlewick-cover-")) << address;
  // The address already starts with /api, which `call` adds by itself, so its four characters are
  // dropped first.
  EXPECT_EQ(s.call("GET", address.substr(4)).status, 200);
  // DELETE on the cover gives the same answer as a PUT with null.
  Reply cleared = s.call("DELETE", "/skills/mine-a/cover");
  EXPECT_EQ(cleared.body, R"({"cover":null})");

  // Removing: a personal skill and a project skill go to the trash.
  EXPECT_EQ(s.call("DELETE", "/skills/mine-a").body, "{}");
  EXPECT_FALSE(fs::exists(s.mine / "mine-a"));
  // The project has to be named here as it is for the listing, where proj appears only with the
  // project query.
  EXPECT_EQ(s.call("DELETE", "/skills/proj" + pq).body, "{}");
  EXPECT_FALSE(fs::exists(s.st->root / "skills" / "proj"));
  // The removed folder keeps its own name inside the trash, with its files below it.
  EXPECT_TRUE(fs::exists(s.st->trash / "files" / "proj" / "SKILL.md"));
}

}  // namespace
}  // namespace fw::skills
