/*
 * Checks project moves from the outside: a test lays out files under a studio's root, sends the
 * rename as a PATCH request, then compares the reply with the files on disk and the clip sources
 * read back from film.html. The helpers build a film, read one back and send a move, so the cases
 * differ mainly in the files they lay out. Refusals, an undone move, a half-finished one and two
 * races with threads are covered alongside the plain renames. The last test calls the path helpers
 * and the page walk directly, without a request.
 */
#include "projectfiles/moves.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "base/files.h"
#include "filmdoc/writer.h"
#include "filmwrite/filmwrite.h"
#include "filmwrite/locks.h"
#include "projectfiles/moves_internal.h"
#include "projectfiles/studio_testing.h"
#include "route/reply.h"

namespace fw::projectfiles {
namespace {
using namespace testing;
using jsval::Value;

// film.html text with one track of clips, each {id, src}.
std::string filmOf(const std::vector<std::pair<std::string, std::string>>& clips,
                   std::string_view klass = "") {
  // A non-empty klass goes on each clip, which lets a caller pad the film to a wanted size without
  // touching the clip sources.
  Value list = Value::NewArray();
  for (const auto& [id, src] : clips) {
    Value c = Value::NewObject();
    c.Set("id", Value::NewString(id));
    c.Set("src", Value::NewString(src));
    if (!klass.empty()) c.Set("class", Value::NewString(std::string(klass)));
    list.Append(c);
  }
  Value track = Value::NewObject();
  track.Set("clips", list);
  Value f = filmwrite::EmptyFilm();
  // The append has to reach the array inside f, because f is what gets written out as text.
  f.Get("tracks").Append(track);
  return *filmdoc::FilmHtml(f, "");
}

// Sources come back track by track in film order with duplicates kept, so expectations fix the
// order and the number of clips as well as the names.
std::vector<std::string> srcsOf(const fs::path& root) {
  std::vector<std::string> out;
  auto film = filmwrite::ReadProjectFilm(root);
  for (const Value& t : film->Value.Get("tracks").Items())
    for (const Value& c : t.Get("clips").Items()) out.push_back(c.Get("src").Str());
  return out;
}

// A file that can't be read yields a text no test writes, so a comparison fails with a readable
// message instead of stopping the test.
std::string read(const fs::path& p) { return ReadFile(p).value_or("<missing>"); }

// With check set, the same request asks for the list of links that can't be followed and moves
// nothing; otherwise the key is left out of the body altogether.
Reply move(const FilesStudio& st, const std::string& from, const std::string& to, bool check = false) {
  return st.of("PATCH", "/files",
               "{\"from\":" + route::QuoteJSON(from) + ",\"to\":" + route::QuoteJSON(to) +
                   (check ? ",\"check\":true}" : "}"));
}

// Two clips and two pages change here; film.html counts through its clips and not as a page. The
// closing rename to b.mov keeps the stem, so b.vtt and b.en.vtt keep their names: style.css has
// nothing to rewrite and only intro.html is counted.
TEST(Moves, RenamedVideoTakesItsSubtitlesAndEveryLink) {
  FilesStudio st("rename");
  fs::path a = st.root / "assets";
  WriteFile(a / "a.mp4", "video");
  WriteFile(a / "a.vtt", "WEBVTT\n");
  WriteFile(a / "a.en.vtt", "WEBVTT\n\nen");
  // Shares the "a." start with the video, but what stands between the stem and .vtt decides
  // whether a file goes along: "en" does, "notes.txt" does not.
  WriteFile(a / "a.notes.txt.vtt", "not a language tag");
  WriteFile(st.root / "film.html",
            filmOf({{"c1", "assets/a.mp4"}, {"c2", "assets/a.mp4"}, {"c3", "assets/other.mp4"}}));
  // The links are relative to shots/, so ../assets/a.mp4 must first be resolved to assets/a.mp4 to
  // be recognised. The picture's link has to come through untouched, and both quote styles must
  // survive.
  WriteFile(
      st.root / "shots" / "intro.html",
      "<video src='../assets/a.mp4'><track src=\"../assets/a.en.vtt\"></video><img src='../assets/x.png'>");
  WriteFile(st.root / "shots" / "style.css", "a{background:url(../assets/a.vtt)}");
  ::chmod((st.root / "shots" / "intro.html").c_str(), 0600);

  Reply r = move(st, "assets/a.mp4", "assets/b.mp4");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"path":"assets/b.mp4","clips":2,"pages":2})");
  EXPECT_EQ(read(a / "b.mp4"), "video");
  EXPECT_EQ(read(a / "b.en.vtt"), "WEBVTT\n\nen");
  EXPECT_TRUE(fs::exists(a / "b.vtt"));
  EXPECT_FALSE(fs::exists(a / "a.mp4") || fs::exists(a / "a.vtt") || fs::exists(a / "a.en.vtt"));
  EXPECT_TRUE(fs::exists(a / "a.notes.txt.vtt"));  // not a subtitle of a.mp4
  EXPECT_EQ(srcsOf(st.root), (std::vector<std::string>{"assets/b.mp4", "assets/b.mp4", "assets/other.mp4"}));
  EXPECT_EQ(
      read(st.root / "shots" / "intro.html"),
      "<video src='../assets/b.mp4'><track src=\"../assets/b.en.vtt\"></video><img src='../assets/x.png'>");
  EXPECT_EQ(read(st.root / "shots" / "style.css"), "a{background:url(../assets/b.vtt)}");
  // The page keeps its mode, and a later agent write of it is merged with this rewrite.
  struct stat s;
  ASSERT_EQ(::stat((st.root / "shots" / "intro.html").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  std::vector<std::string> tracked = st.s->writes().edits().Tracked(filmwrite::rootKey(st.root));
  EXPECT_NE(std::find(tracked.begin(), tracked.end(), "shots/intro.html"), tracked.end());

  // Another kind of ending is allowed only within the kind.
  EXPECT_EQ(move(st, "assets/b.mp4", "assets/b.mov").body, R"({"path":"assets/b.mov","clips":2,"pages":1})");
}

// All cases share one project and run in turn, so a refusal that changed something would also
// upset the cases after it. The reads at the end compare the files with their first contents.
TEST(Moves, RefusedMovesChangeNothing) {
  FilesStudio st("refused");
  fs::path a = st.root / "assets";
  WriteFile(a / "a.mp4", "video");
  WriteFile(a / "a.vtt", "WEBVTT\n");
  WriteFile(a / "c.vtt", "taken");
  WriteFile(a / "taken.png", "png");
  // Makes shots/inner a real folder, so the move of shots into it is refused for its nesting and
  // not for a missing parent.
  WriteFile(st.root / "shots" / "inner" / "p.html", "<p>");
  std::string film = filmOf({{"c1", "assets/a.mp4"}});
  WriteFile(st.root / "film.html", film);
  struct Case {
    std::string from, to;
    int status;
    std::string error;
  };
  // An empty error means only the status is compared. The move onto taken.png expects 400 although
  // that name is occupied: the change of kind is reported ahead of the conflict. For c.mp4 the
  // video's own target is free, but a.vtt would have to become c.vtt, which stands.
  for (const Case& c : std::vector<Case>{
           {"assets/a.mp4", "assets/a.png", 400,
            "a.mp4 can't be renamed a.png: the ending says what a file is (a picture, a video, a sound or a "
            "page), "
            "and this one would change it. Keep an ending of the same kind"},
           {"shots", "shots/inner/shots", 400, "a folder cannot go inside itself"},
           {"assets/none.mp4", "assets/n.mp4", 404, "assets/none.mp4 is not there"},
           {"assets/a.mp4", "assets/taken.png", 400, ""},
           {"assets/a.vtt", "assets/c.vtt", 409, "assets/c.vtt is already there"},
           {"assets/a.mp4", "assets/c.mp4", 409, "assets/c.vtt is already there"},  // its subtitle's new name
           {"assets/a.mp4", "../out.mp4", 400, "../out.mp4 is not a path inside the project"},
       }) {
    Reply r = move(st, c.from, c.to);
    EXPECT_EQ(r.status, c.status) << c.from << " -> " << c.to << ": " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(FilesStudio::json(r).Get("error").Str(), c.error) << c.to;
    }
  }
  EXPECT_EQ(read(a / "a.mp4"), "video");
  EXPECT_EQ(read(a / "a.vtt"), "WEBVTT\n");
  EXPECT_EQ(read(a / "c.vtt"), "taken");
  EXPECT_EQ(read(st.root / "film.html"), film);
}

TEST(Moves, SharedSubtitlesAreCopiedAndFoldersCarryTheirLinks) {
  FilesStudio st("folder");
  fs::path a = st.root / "assets";
  WriteFile(a / "a.mp4", "video");
  // A second medium with the stem "a" makes a.vtt shared, so renaming the video must copy the
  // subtitle instead of taking it from the sound.
  WriteFile(a / "a.wav", "sound");
  WriteFile(a / "a.vtt", "WEBVTT\n");
  WriteFile(st.root / "shots" / "one.html", "<link href='style.css'><img src='../assets/p.png'>");
  WriteFile(st.root / "shots" / "style.css", "@import '../base.css';");
  WriteFile(st.root / "base.css", "");
  // shotsx.html begins with the same letters as the folder shots but does not lie in it, so its
  // clip must stay as it is when the folder moves.
  WriteFile(st.root / "film.html",
            filmOf({{"c1", "shots/one.html"}, {"c2", "assets/a.mp4"}, {"c3", "shotsx.html"}}));

  EXPECT_EQ(move(st, "assets/a.mp4", "assets/v.mp4").body, R"({"path":"assets/v.mp4","clips":1,"pages":0})");
  EXPECT_EQ(read(a / "v.vtt"), "WEBVTT\n");
  EXPECT_EQ(read(a / "a.vtt"), "WEBVTT\n");  // still the sound's

  // The folder lands one level deeper, so links leaving it gain a "../": ../assets/p.png becomes
  // ../../assets/p.png. The link to style.css stays, since both ends move together.
  Reply r = move(st, "shots", "scenes/shots");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"path":"scenes/shots","clips":1,"pages":2})");
  EXPECT_EQ(srcsOf(st.root),
            (std::vector<std::string>{"scenes/shots/one.html", "assets/v.mp4", "shotsx.html"}));
  EXPECT_EQ(read(st.root / "scenes" / "shots" / "one.html"),
            "<link href='style.css'><img src='../../assets/p.png'>");
  EXPECT_EQ(read(st.root / "scenes" / "shots" / "style.css"), "@import '../../base.css';");
}

TEST(Moves, CheckListsLinksBuiltAtRunTime) {
  FilesStudio st("check");
  WriteFile(st.root / "shots" / "a.html", "<img src=\"${dir}/a.png\"><img src='x.png'>");
  WriteFile(st.root / "shots" / "b.html", "<img src='x.png'>");
  std::string before = read(st.root / "shots" / "a.html");
  Reply r = move(st, "shots", "scenes/shots", true);
  ASSERT_EQ(r.status, 200) << r.body;
  Value unseen = FilesStudio::json(r).Get("unseen");
  ASSERT_EQ(unseen.Len(), 1u) << r.body;
  // The path given is the page's present one, as nothing has moved. b.html is left out because its
  // only link is plain text that a rewrite can follow.
  EXPECT_EQ(unseen.Index(0).Get("file").Str(), "shots/a.html");
  EXPECT_GT(unseen.Index(0).Get("unseen").Len(), 0u);
  EXPECT_EQ(read(st.root / "shots" / "a.html"), before);
  EXPECT_FALSE(fs::exists(st.root / "scenes"));
  // Moving a single video carries no page along, so the answer is an empty list and not a missing
  // key.
  EXPECT_EQ(move(st, "assets/a.mp4", "assets/b.mp4", true).body, R"({"unseen":[]})");
}

// A film of white space has no clips to repoint, and its exact bytes must survive: parsing it and
// writing it back would replace them.
TEST(Moves, BlankFilmIsNotWritten) {
  FilesStudio st("blank");
  WriteFile(st.root / "film.html", "  \n");
  WriteFile(st.root / "assets" / "a.png", "png");
  EXPECT_EQ(move(st, "assets/a.png", "assets/b.png").body, R"({"path":"assets/b.png","clips":0,"pages":0})");
  EXPECT_EQ(read(st.root / "film.html"), "  \n");
}

TEST(Moves, AFilmThatCannotTakeTheNewNameUndoesTheMove) {
  FilesStudio st("undo");
  fs::path a = st.root / "assets";
  WriteFile(a / "a.mp4", "video");
  WriteFile(a / "a.vtt", "WEBVTT\n");
  // A film just under the size cap: the longer name pushes it over, so the film write is refused.
  std::string film;
  // Steps of 10 bytes can't jump over the 60-byte band below the cap, so the loop ends with a film
  // that still fits but has at most 59 bytes to spare.
  for (int n = 261000;; n += 10) {
    film = filmOf({{"c1", "assets/a.mp4"}}, std::string(static_cast<std::size_t>(n), 'x'));
    if (film.size() > filmwrite::kFilmMaxBytes - 60) break;
  }
  ASSERT_LE(film.size(), filmwrite::kFilmMaxBytes);
  WriteFile(st.root / "film.html", film);
  // The source grows from 12 to 111 bytes, 99 more than before and so past the 59 left. By then
  // the video and its subtitle have been renamed, and both must be put back.
  Reply r = move(st, "assets/a.mp4", "assets/" + std::string(100, 'b') + ".mp4");
  EXPECT_EQ(r.status, 422) << r.body.substr(0, 200);
  EXPECT_EQ(read(a / "a.mp4"), "video");
  EXPECT_EQ(read(a / "a.vtt"), "WEBVTT\n");
  // Compared as a plain truth value, so a failure doesn't print two films of more than 261,000
  // characters each.
  EXPECT_TRUE(read(st.root / "film.html") == film);
  // Exactly the video and its subtitle remain, so no file is left under the long name.
  EXPECT_EQ(std::distance(fs::directory_iterator(a), fs::directory_iterator()), 2);
}

// The film is repointed before the pages, hence 1 clip and 0 pages when a page fails. Unlike a
// refused film write, this failure leaves the move standing, and the reply carries the counts
// beside the error.
TEST(Moves, AFailureAfterTheMoveSaysWhatWasDone) {
  FilesStudio st("partly");
  WriteFile(st.root / "assets" / "a.png", "png");
  WriteFile(st.root / "film.html", filmOf({{"c1", "assets/a.png"}}));
  WriteFile(st.root / "notes" / "odd:name.html", "<img src='../assets/a.png'>");  // no project path names it
  Reply r = move(st, "assets/a.png", "assets/b.png");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(
      r.body,
      R"({"error":"assets/a.png was moved to assets/b.png, 1 clips and 0 pages were repointed, and then: )"
      R"(notes/odd:name.html is not a path inside the project","path":"assets/b.png","clips":1,"pages":0})");
  EXPECT_TRUE(fs::exists(st.root / "assets" / "b.png"));
  EXPECT_EQ(srcsOf(st.root), std::vector<std::string>{"assets/b.png"});
}

// The file goes back and forth between a and b, and the round's number in the page keeps a text
// left from an earlier round from passing. The person's text must not survive in either order, as
// the agent's write replaces it.
TEST(Moves, AnAgentsWriteDuringTheRewriteIsKept) {
  FilesStudio st("race");
  WriteFile(st.root / "assets" / "a.mp4", "video");
  for (int i = 0; i < 20; i++) {
    std::string from = i % 2 ? "b" : "a", to = i % 2 ? "a" : "b";
    auto page = [&](const std::string& name, const std::string& who) {
      return "<video src='../assets/" + name + ".mp4'></video><!-- " + who + " " + std::to_string(i) + " -->";
    };
    WriteFile(st.root / "shots" / "p.html", page(from, "person"));
    std::thread agent(
        [&] { ASSERT_TRUE(st.s->writes().WriteProjectFile(st.root, "shots/p.html", page(from, "agent"))); });
    Reply r = move(st, "assets/" + from + ".mp4", "assets/" + to + ".mp4");
    // Joined before the assertion, which returns from the test on failure: destroying a thread
    // that is still joinable ends the whole process.
    agent.join();
    ASSERT_EQ(r.status, 200) << r.body;
    // Whichever came first, the agent's text stands: rewritten when it came before the rewrite's write.
    std::string now = read(st.root / "shots" / "p.html");
    EXPECT_TRUE(now == page(from, "agent") || now == page(to, "agent")) << now;
  }
}

// The check for a free name and the rename were two steps: of two moves onto one name at once both
// answered 200 and the first one's bytes were gone.
TEST(Moves, TwoMovesOntoOneNameNeverLoseAFile) {
  FilesStudio st("paired");
  int lost = 0;
  for (int i = 0; i < 100; i++) {
    std::string n = std::to_string(i);
    WriteFile(st.root / "assets" / ("a" + n + ".txt"), "a" + n);
    WriteFile(st.root / "assets" / ("b" + n + ".txt"), "b" + n);
    // The other thread fills rb, so it may be read only after the join.
    Reply ra, rb;
    std::thread other([&] { rb = move(st, "assets/b" + n + ".txt", "assets/t" + n + ".txt"); });
    ra = move(st, "assets/a" + n + ".txt", "assets/t" + n + ".txt");
    other.join();
    // Either move may win, so the statuses are compared as a set; two equal answers would shrink
    // it to one element and fail.
    std::set<std::string> statuses{std::to_string(ra.status), std::to_string(rb.status)};
    EXPECT_EQ(statuses, (std::set<std::string>{"200", "409"})) << i << ra.body << rb.body;
    const Reply& loser = ra.status == 409 ? ra : rb;
    EXPECT_EQ(FilesStudio::json(loser).Get("error").Str(), "assets/t" + n + ".txt is already there");
    // Every byte is somewhere: the winner at the target, the loser where it was.
    std::set<std::string> kept;
    // Looks at contents, not names, since each file was filled with its own name. If a7 wins, t7
    // holds "a7" and b7 still holds "b7", giving both texts; an overwritten file would leave only
    // one.
    for (const std::string& f : {"a" + n, "b" + n, "t" + n}) {
      auto text = ReadFile(st.root / "assets" / (f + ".txt"));
      if (text) kept.insert(*text);
    }
    if (kept != std::set<std::string>{"a" + n, "b" + n}) lost++;
  }
  EXPECT_EQ(lost, 0);
}

// Names of 120 characters of a three-byte script are past a name's 255 bytes: they are cut on a
// whole character, their ending kept, for uploads and renames alike.
TEST(Moves, LongNamesFitTheFileSystem) {
  FilesStudio st("long-names");
  std::string longName;
  for (int i = 0; i < 120; i++) longName += "画";
  WriteFile(st.root / "assets" / "a.png", "a");
  Reply r = move(st, "assets/a.png", "assets/" + longName + ".png");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string landed = FilesStudio::json(r).Get("path").Str();
  std::string name = landed.substr(std::string("assets/").size());
  // With four bytes for .png, 240 leaves room for at most 78 whole characters of three bytes. It
  // also leaves space below 255 for a number added to the name.
  EXPECT_LE(name.size(), 240u);
  EXPECT_TRUE(name.ends_with("画.png")) << name;
  EXPECT_EQ(read(st.root / landed), "a");
  Reply up = st.curl("PUT", "/files?path=" + route::QueryEscape("assets/" + longName + ".png"),
                     {"--data-binary", "other"});
  ASSERT_EQ(up.status, 200) << up.body;
  // The upload's name is cut to the same text, which the moved file now holds. An upload then
  // takes a numbered name, placed before the ending, where a move would answer 409.
  EXPECT_EQ(FilesStudio::json(up).Get("path").Str(), landed.substr(0, landed.size() - 4) + " 2.png");
}

// A path counts as inside the folder only when a slash follows its name, so shotsx/a.html comes
// back unchanged. A leading dot starts no ending, which keeps .env whole.
TEST(Moves, Names) {
  EXPECT_EQ(movedTo("shots", "scenes/shots", "shots/a.html"), "scenes/shots/a.html");
  EXPECT_EQ(movedTo("shots", "scenes/shots", "shots"), "scenes/shots");
  EXPECT_EQ(movedTo("shots", "scenes/shots", "shotsx/a.html"), "shotsx/a.html");
  EXPECT_EQ(stemOf("assets/clip.en.vtt"), "clip.en");
  EXPECT_EQ(stemOf("a/.env"), ".env");
  FilesStudio st("linked");
  WriteFile(st.root / "b.html", "");
  // The upper-case ending must still count as a script, and the path keeps its spelling in the
  // list.
  WriteFile(st.root / "a" / "x.JS", "");
  WriteFile(st.root / ".hidden" / "h.html", "");
  WriteFile(st.root / "node_modules" / "m.js", "");
  WriteFile(st.root / "notes.txt", "");
  fs::create_symlink(st.root / "b.html", st.root / "l.html");
  // film.html is expected though nothing here writes it, so it comes with the studio's project.
  // The link l.html is skipped, which keeps b.html from being listed under two names.
  EXPECT_EQ(linkedFiles(st.root), (std::vector<std::string>{"a/x.JS", "b.html", "film.html"}));
}

}  // namespace
}  // namespace fw::projectfiles
