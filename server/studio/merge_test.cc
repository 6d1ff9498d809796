// The person's edits and an agent's writes of film.html on a real studio: the agent's write is
// merged with the person's edits, the agent is told what was kept through /api/kept, and nothing
// either side did is lost while both write at once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "base/files.h"
#include "base/process.h"
#include "filmdoc/reader.h"
#include "filmdoc/writer.h"
#include "filmwrite/filmwrite.h"
#include "studio/watch_testing.h"

namespace fw::studio {
namespace {
using namespace testing;
using jsval::Value;

// A still shown for one second from `at`.
Value still(const std::string& id, const std::string& src, double at) {
  Value c = Value::NewObject();
  c.Set("src", Value::NewString(src));
  c.Set("time", Value::NewArray({Value::NewNumber(0), Value::NewNumber(1)}));
  c.Set("at", Value::NewNumber(at));
  c.Set("id", Value::NewString(id));
  return c;
}

// An editor-style write: the new text goes to a temporary file that is renamed over film.html.
void agentWrite(const fs::path& proj, const std::string& text) {
  fs::path tmp = proj / ".film.html.agent~";
  WriteFile(tmp, text);
  fs::rename(tmp, proj / "film.html");
}

// The agent's change on what it read: fn changes the film value.
std::string agentEdit(const fs::path& proj, const std::function<void(const Value&)>& fn) {
  std::string text = *ReadFile(proj / "film.html");
  filmdoc::FilmText read = filmdoc::ReadFilmText(text);
  Value film = read.Film;
  if (film.Get("tracks").Index(1).Get("clips").Kind() != jsval::kArray) {
    ADD_FAILURE() << "the agent read no second track in:\n" << text;
    return "";
  }
  fn(film);
  auto out = filmdoc::FilmHtml(film, text);
  if (!out) {
    ADD_FAILURE() << out.error().text();
    return "";
  }
  agentWrite(proj, *out);
  return *out;
}

Value clipOf(const fs::path& proj, const std::string& id) {
  filmdoc::FilmText read = filmdoc::ReadFilmText(*ReadFile(proj / "film.html"));
  for (const Value& t : read.Film.Get("tracks").Items())
    for (const Value& c : t.Get("clips").Items())
      if (c.Get("id").Str() == id) return c;
  return Value();
}

std::string api(const WatchStudio& st, const std::string& method, const std::string& target,
                const std::string& body = "") {
  return request(st.port(), method, target,
                 {{"x-studio-key", st.s->Key}, {"Content-Type", "application/json"}}, body)
      .body;
}

// Waits for the film event whose revision is that of the text on disk once it stops changing.
bool settledEvent(WSClient& page, const fs::path& film) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    std::string f = page.nextOf("film", 10s);
    if (f.empty()) return false;
    if (WSClient::field(f, "rev") == filmdoc::RevOf(*ReadFile(film))) return true;
  }
  return false;
}

TEST(AgentMerge, KeptEditIsNotedToTheAgentAndWithdrawnWhenSaid) {
  WatchStudio st("merge-note");
  WriteFile(st.proj / "film.html", kTwoTracks);
  auto page = st.socket();
  ASSERT_FALSE(page->next().empty());
  std::string agentBase = *ReadFile(st.proj / "film.html");

  Reply r = st.edit(R"({"ops":[{"op":"set","clip":"p0","field":"at","value":2}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_FALSE(page->nextOf("film").empty());
  // The agent worked from the film before the person's edit: it moves p0 too, and a0.
  filmdoc::FilmText read = filmdoc::ReadFilmText(agentBase);
  Value film = read.Film;
  film.Get("tracks").Index(0).Get("clips").Index(0).Set("at", Value::NewNumber(7));
  film.Get("tracks").Index(1).Get("clips").Index(0).Set("at", Value::NewNumber(3));
  agentWrite(st.proj, *filmdoc::FilmHtml(film, agentBase));
  ASSERT_TRUE(settledEvent(*page, st.proj / "film.html"));
  EXPECT_EQ(clipOf(st.proj, "p0").Get("at").Num(), 2);  // the person's move stands
  EXPECT_EQ(clipOf(st.proj, "a0").Get("at").Num(), 3);  // the agent's other change too

  std::string folder = "/api/kept?folder=" + st.proj.string() + "&agent=agent-a";
  auto note = jsval::Parse(api(st, "GET", folder));
  ASSERT_TRUE(note && note->Get("id").Kind() == jsval::kString) << api(st, "GET", folder);
  EXPECT_NE(note->Get("line").Str().find("stand over what you wrote: clip p0 at. Read the files"),
            std::string::npos)
      << note->Get("line").Str();
  EXPECT_EQ(api(st, "POST", "/api/kept/said", R"({"id":")" + note->Get("id").Str() + R"("})"),
            R"({"ok":true})");
  EXPECT_EQ(api(st, "GET", folder), R"({"line":null})");
  EXPECT_NE(api(st, "GET", "/api/kept?folder=" + st.proj.string() + "&agent=agent-b").find("clip p0 at"),
            std::string::npos);

  // The agent's text was kept aside in the project's version store before it was replaced.
  auto refs =
      fw::Run(ProcessOptions{.argv = {"git", "--git-dir", (st.proj / ".film" / "history").string(),
                                      "for-each-ref", "--format=%(refname)", "refs/frindlewick/merges/"}});
  ASSERT_TRUE(refs && refs->code == 0);
  EXPECT_NE(refs->out.find("refs/frindlewick/merges/"), std::string::npos);
}

// An agent sets its own change back: the write equals the film before that change, which the merge
// would take for a stale copy. Told which film the write was made from (/api/kept/from, before the
// write lands), the merge lets the revert stand; untold, the change stays and the agent hears of it.
TEST(AgentMerge, ARevertStandsWhenTheAgentSaidWhatItWasMadeFrom) {
  for (bool said : {true, false}) {
    WatchStudio st(said ? "merge-from-said" : "merge-from-unsaid");
    WriteFile(st.proj / "film.html", kTwoTracks);
    auto page = st.socket();
    ASSERT_FALSE(page->next().empty());
    ASSERT_EQ(st.edit(R"({"ops":[{"op":"set","clip":"p0","field":"at","value":2}]})").status, 200);
    ASSERT_FALSE(page->nextOf("film").empty());
    std::string before = *ReadFile(st.proj / "film.html");
    std::string moved = agentEdit(st.proj, [](const Value& f) {
      f.Get("tracks").Index(1).Get("clips").Index(0).Set("at", Value::NewNumber(4));
    });
    ASSERT_TRUE(settledEvent(*page, st.proj / "film.html"));
    ASSERT_EQ(clipOf(st.proj, "a0").Get("at").Num(), 4);
    // The film before the move, in a text of its own so that its landing is announced again.
    std::string revert = before + "\n";
    if (said) {
      std::string body = R"({"folder":")" + st.proj.string() + R"(","rev":")" + filmdoc::RevOf(revert) +
                         R"(","from":")" + filmdoc::RevOf(moved) + R"("})";
      EXPECT_EQ(api(st, "POST", "/api/kept/from", body), R"({"ok":true})");
    }
    agentWrite(st.proj, revert);
    ASSERT_TRUE(settledEvent(*page, st.proj / "film.html"));
    EXPECT_EQ(clipOf(st.proj, "a0").Get("at").Num(), said ? 0 : 4) << said;
    EXPECT_EQ(clipOf(st.proj, "p0").Get("at").Num(), 2);
    std::string note = api(st, "GET", "/api/kept?folder=" + st.proj.string() + "&agent=agent-a");
    EXPECT_EQ(note.find("clip a0 at") != std::string::npos, !said) << note;
  }
  WatchStudio st("merge-from-refused");
  for (const char* body : {R"({"folder":"films/a","rev":"0123456789abcdef","from":"0123456789abcdef"})",
                           R"({"folder":"/a","rev":"0123","from":"0123456789abcdef"})",
                           R"({"folder":"/a","rev":"0123456789abcdef","from":"0123456789ABCDEF"})"})
    EXPECT_EQ(request(st.port(), "POST", "/api/kept/from",
                      {{"x-studio-key", st.s->Key}, {"Content-Type", "application/json"}}, body)
                  .status,
              400)
        << body;
}

TEST(AgentMerge, PersonAndAgentWritingAtOnceLoseNothing) {
  // The watcher's and the merge's pauses are for people's pace; at the default ones the 300 rounds
  // spend most of their time waiting, and shorter ones only make the writes cross more often.
  WatchStudio st("merge-stress", {.Watch = {.Gather = 20ms, .Stable = 20ms, .Merge = 20ms}});
  // The version store's own speed is not what this measures: the texts are kept aside in memory.
  std::atomic<int> keptAside{0};
  st.s->writes().edits().Configure(
      0,
      [&](const std::string&, const personedits::KeptFiles&, const std::string&) {
        keptAside++;
        return Status{};
      },
      nullptr);
  WriteFile(st.proj / "film.html", kTwoTracks);
  fs::path film = st.proj / "film.html";
  auto page = st.socket();
  ASSERT_FALSE(page->next().empty());

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, halfSeen{0};
  std::thread reader([&] {
    while (!stop) {
      auto text = ReadFile(film);
      if (!text) continue;
      reads++;
      if (filmdoc::ReadFilmText(*text).Doc.IsUndefined()) halfSeen++;
    }
  });

  constexpr int kRounds = 300;
  std::set<int> acknowledged;
  int unsettled = 0;
  for (int r = 1; r <= kRounds; r++) {
    // The agent reads, changes its own track and renames its text in while the person inserts a clip
    // on the other track; either may land first.
    std::thread agent([&] {
      agentEdit(st.proj, [&](const Value& f) {
        f.Get("tracks").Index(1).Get("clips").Append(still("a" + std::to_string(r), "assets/a.png", r));
      });
    });
    std::string body = R"({"ops":[{"op":"insert","clip":{"id":"p)" + std::to_string(r) +
                       R"(","src":"assets/p.png","time":[0,1]},"at":)" + std::to_string(r) +
                       R"(,"track":0}]})";
    Reply e = st.edit(body);
    agent.join();
    if (e.status == 200) acknowledged.insert(r);
    if (!settledEvent(*page, film)) unsettled++;
  }
  stop = true;
  reader.join();
  st.s->writes().edits().Configure(0, filmwrite::KeepInHistory(st.s->writes().history()), nullptr);

  EXPECT_EQ(unsettled, 0) << "rounds whose last film event did not name the film on disk";
  EXPECT_EQ(halfSeen.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GE(acknowledged.size(), static_cast<std::size_t>(kRounds * 9 / 10));
  filmdoc::FilmText read = filmdoc::ReadFilmText(*ReadFile(film));
  EXPECT_TRUE(read.Problems.empty()) << read.Problems.front();
  std::set<std::string> ids;
  for (const Value& t : read.Film.Get("tracks").Items())
    for (const Value& c : t.Get("clips").Items()) ids.insert(c.Get("id").Str());
  int lostPerson = 0, lostAgent = 0;
  for (int r : acknowledged) lostPerson += ids.count("p" + std::to_string(r)) ? 0 : 1;
  for (int r = 1; r <= kRounds; r++) lostAgent += ids.count("a" + std::to_string(r)) ? 0 : 1;
  EXPECT_EQ(lostPerson, 0);
  EXPECT_EQ(lostAgent, 0);
  std::printf("rounds %d, acknowledged %zu, merges kept aside %d, reads %d\n", kRounds, acknowledged.size(),
              keptAside.load(), reads.load());
}

}  // namespace
}  // namespace fw::studio
