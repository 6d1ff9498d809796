/*
 * Checks name cleaning, the registry of outside agents and the open keys, mostly without a server.
 * A recorder stands in for the emit callback and turns each event into a line of text, so a whole
 * sequence can be compared. Expiry runs on a short idle time and a real timer thread; the other
 * registry tests use minutes so that nothing expires midway.
 */
#include "studio/agents.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "filmwrite/locks.h"
#include "studio/editor.h"
#include "studio/internal.h"

namespace fw::studio {
namespace {

TEST(ExternalAgents, CleanName) {
  struct Case {
    std::string in, want;
  };
  // The fourth name hides a soft hyphen, a zero-width space and a line separator, all of which
  // vanish without leaving a gap. The stray byte 0xFF becomes U+FFFD, and 100 letters are cut to
  // 64.
  const Case cases[] = {
      {"Claude\tCode\n  agent", "Claude Code agent"},
      {"  spaced  ", "spaced"},
      {"\x01\x02\x7f", ""},
      {"soft\xc2\xad\xe2\x80\x8bhy\xe2\x80\xa8phen", "softhyphen"},
      {"bad\xff byte", "bad\xef\xbf\xbd byte"},
      {std::string(100, 'a'), std::string(64, 'a')},
      {"画面 助手", "画面 助手"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanExternalName(c.in), c.want) << c.in;
}

struct Recorded {
  // Events come from the test's own thread and from the registry's timer thread, so the list needs
  // a lock.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  ExternalAgents::EmitFn fn() {
    return [this](const std::string& key, bool busy, const std::string& name) {
      std::lock_guard<std::mutex> l(mu);
      // The name is empty when an agent goes idle, so that line ends in a space: "/p idle ".
      events.push_back(key + (busy ? " busy " : " idle ") + name);
      cv.notify_all();
    };
  }
  bool waitFor(std::size_t n) {
    std::unique_lock<std::mutex> l(mu);
    // The 30 seconds are only a ceiling for a failing run; normally the wait ends with the nth
    // event.
    return cv.wait_for(l, std::chrono::seconds(30), [&] { return events.size() >= n; });
  }
};

TEST(ExternalAgents, EventsRenewalsAndExpiry) {
  Recorded r;
  ExternalAgents agents(std::chrono::milliseconds(300), r.fn());
  EXPECT_TRUE(agents.Seen("/p", "codex"));
  EXPECT_TRUE(agents.Seen("/p", "codex"));  // a renewal with the same name tells no one
  EXPECT_TRUE(agents.Seen("/p", "claude"));
  EXPECT_EQ(agents.State("/p"), std::make_pair(true, std::string("claude")));
  ASSERT_TRUE(r.waitFor(3));
  EXPECT_EQ(r.events, (std::vector<std::string>{"/p busy codex", "/p busy claude", "/p idle "}));
  // expire erases the entry before it announces the end, so State is already false once the third
  // event has been seen.
  EXPECT_EQ(agents.State("/p"), std::make_pair(false, std::string()));
}

TEST(ExternalAgents, FullMoveAndClose) {
  Recorded r;
  ExternalAgents agents(std::chrono::minutes(5), r.fn());
  for (std::size_t i = 0; i < ExternalAgents::kMaxEntries; i++)
    ASSERT_TRUE(agents.Seen("/p" + std::to_string(i), "a"));
  // All 256 places are taken, so a new project is refused while the known "/p0" can still be
  // renewed.
  EXPECT_FALSE(agents.Seen("/extra", "a"));
  EXPECT_TRUE(agents.Seen("/p0", "a"));
  agents.Move("/p0", "/renamed");
  EXPECT_EQ(agents.State("/renamed"), std::make_pair(true, std::string("a")));
  EXPECT_FALSE(agents.State("/p0").first);
  agents.Move("/p1", "/p2");  // the new key is taken: the moved entry goes
  EXPECT_FALSE(agents.State("/p1").first);
  EXPECT_TRUE(agents.State("/p2").first);
  std::size_t before = r.events.size();
  agents.Close();
  // "/p3" was recorded above, so the refusal and the empty state show that Close dropped the old
  // entries as well as barring new ones.
  EXPECT_FALSE(agents.Seen("/p3", "a"));
  EXPECT_FALSE(agents.State("/p3").first);
  EXPECT_EQ(r.events.size(), before);
}

TEST(ExternalAgents, RenameCarriesTheEntry) {
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / ("fw-agents-" + std::to_string(::getpid()));
  fs::create_directories(base / "old");
  Recorded r;
  ExternalAgents agents(std::chrono::minutes(5), r.fn());
  EditorDeps d;
  d.Agents = &agents;
  Editor e(std::move(d));
  std::string oldKey = filmwrite::rootKey(base / "old");
  ASSERT_TRUE(agents.Seen(oldKey, "codex"));
  fs::rename(base / "old", base / "new");
  // renameProject passes the old root through rootKey again, after the folder has gone from that
  // path. The entry is found only if a key maps to itself.
  e.renameProject(oldKey, base / "new");
  EXPECT_EQ(agents.State(filmwrite::rootKey(base / "new")), std::make_pair(true, std::string("codex")));
  EXPECT_FALSE(agents.State(oldKey).first);
  // An editor without the studio's registry keeps its own, and moves entries in it the same way.
  Editor alone(EditorDeps{});
  ASSERT_TRUE(alone.agents().Seen(filmwrite::rootKey(base / "new"), "x"));
  // No folder is renamed on disk this time; the entry moves by its key alone.
  alone.renameProject(filmwrite::rootKey(base / "new"), base / "old");
  EXPECT_TRUE(alone.agents().State(filmwrite::rootKey(base / "old")).first);
  fs::remove_all(base);
}

TEST(OpenKeys, SingleUse) {
  OpenKeys keys;
  std::string k = keys.Make("/projects/a");
  ASSERT_FALSE(k.empty());
  EXPECT_EQ(keys.Take(k), std::optional<std::string>("/projects/a"));
  EXPECT_EQ(keys.Take(k), std::nullopt);
  // An unknown key gets the same answer as a used one.
  EXPECT_EQ(keys.Take("made-up"), std::nullopt);
}

}  // namespace
}  // namespace fw::studio
