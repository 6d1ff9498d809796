// The film write pipeline on a real studio while real outside programs write film.html: in place
// (cp, a writer that truncates at open) and by rename. Every outside write must survive, no
// acknowledged edit may start from the default film, and film.html must never hold a text that no
// writer wrote whole (at any instant no in-place outside write is under way).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "filmdoc/reader.h"
#include "filmwrite/filmwrite.h"
#include "studio/watch_testing.h"

namespace fw::studio {
namespace {
using namespace testing;
using steady = std::chrono::steady_clock;

std::string marker(int i) { return "<!-- outside " + std::to_string(i) + " -->"; }
std::string outsideText(int i) { return marker(i) + "\n" + FilmText(1000 + i % 500); }

struct Tally {
  std::atomic<int> outside{0}, lost{0}, acknowledged{0}, fromDefault{0}, refused{0}, halfSeen{0}, reads{0};
};

// How an outside program puts one text in place of film.html.
using OutsideWrite = std::function<void(int i, const fs::path& film)>;

void copyWith(const fs::path& dir, int i, const fs::path& film) {
  fs::path src = dir / ("src-" + std::to_string(i % 4) + ".txt");
  WriteFile(src, outsideText(i));
  auto r = Run(ProcessOptions{.argv = {"cp", src.string(), film.string()}});
  ASSERT_TRUE(r && r->code == 0);
}

void truncateAtOpen(int i, const fs::path& film) {
  std::string text = outsideText(i);
  int fd = ::open(film.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(std::chrono::microseconds(500));  // the empty file is what edits meet
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

void renameOver(const fs::path& dir, int i, const fs::path& film) {
  fs::path staged = dir / ("staged-" + std::to_string(i) + ".txt");
  WriteFile(staged, outsideText(i));
  fs::rename(staged, film);
}

// film.html as it stands between writes: the pipeline's writers hold its folder's lock from their
// comparison to the end of any exchange back.
Result<std::string> readSettled(const fs::path& film) {
  int dir = ::open(film.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Fail("open the folder");
  while (::flock(dir, LOCK_EX) != 0 && errno == EINTR) {
  }
  auto text = ReadFile(film);
  ::close(dir);
  return text;
}

// Runs `editors` studio editors, the outside writer and a reader of film.html for `span` or
// `most` outside writes, whichever ends first; on a loaded machine the writes go on past `span`
// (up to three minutes) until there have been 20 outside writes and 20 acknowledged edits, so the
// test always meets edits and outside writes crossing.
void stress(Tally& t, WatchStudio& st, int editors, const std::vector<OutsideWrite>& writers, bool inPlace,
            steady::duration span, int most, std::chrono::milliseconds pause) {
  fs::path film = st.proj / "film.html";
  // Every outside write here is merged with the person's stage edits, and the agent's text is kept
  // aside before the merge replaces it; the version store's own speed is measured elsewhere, so the
  // texts are kept in memory and counted.
  std::atomic<int> keptAside{0};
  st.s->writes().edits().Configure(
      0,
      [&](const std::string&, const personedits::KeptFiles& files, const std::string&) {
        if (files.size() == 2) keptAside++;
        return Status{};
      },
      nullptr);
  WriteFile(film, outsideText(0));
  auto page = st.socket();  // an open editor page: the watcher settles every outside write too
  page->next();
  std::atomic<bool> stop{false};

  std::vector<std::thread> threads;
  for (int e = 0; e < editors; e++) {
    threads.emplace_back([&, e] {
      for (int k = 0; !stop; k++) {
        std::string body = R"({"ops":[{"op":"stage","w":)" + std::to_string(100 + e) + R"(,"h":)" +
                           std::to_string(100 + k % 1000) + "}]}";
        Reply r = st.edit(body);
        if (r.status == 200) {
          t.acknowledged++;
          auto v = jsval::Parse(r.body);
          if (!v || v->Get("text").Str().find("<!-- outside ") == std::string::npos) t.fromDefault++;
        } else {
          t.refused++;  // a conflict or a film read half written: answered, never written
        }
      }
    });
  }
  // Odd while an outside program is writing. A read that overlaps an in-place write can meet pages
  // of two texts (Linux does not make a read atomic against a write of the same file): that text is
  // the outside program's doing, so only reads that no in-place write overlapped must be whole films.
  // Renaming writers never expose a file being written: every read must be a whole film.
  std::atomic<unsigned> writing{0};
  threads.emplace_back([&] {
    while (!stop) {
      unsigned before = writing;
      auto text = ReadFile(film);
      if (!text) continue;
      bool overlapped = inPlace && (before % 2 == 1 || writing != before);
      t.reads++;
      if (!overlapped && filmdoc::ReadFilmText(*text).Doc.IsUndefined()) t.halfSeen++;
    }
  });

  auto end = steady::now() + span, latest = steady::now() + std::chrono::minutes(3);
  auto goOn = [&](int i) {
    if (steady::now() >= latest) return false;
    return (i <= most && steady::now() < end) || t.acknowledged < 20 || t.outside < 20;
  };
  for (int i = 1; goOn(i); i++) {
    writing++;
    writers[i % writers.size()](i, film);
    writing++;
    t.outside++;
    // The write is lost when an older-based text replaced it. A studio write that is being swapped
    // back out stands there only while its writer holds the folder's lock, so the film is read
    // under that lock.
    auto text = readSettled(film);
    if (!text || text->find(marker(i)) == std::string::npos) t.lost++;
    std::this_thread::sleep_for(pause);  // outside programs write at a person's pace, not back to back
  }
  stop = true;
  for (auto& th : threads) th.join();
  st.s->writes().edits().Configure(0, filmwrite::KeepInHistory(st.s->writes().history()), nullptr);
  std::printf("kept aside %d times\n", keptAside.load());
}

void expectSound(const Tally& t) {
  EXPECT_EQ(t.lost.load(), 0) << "of " << t.outside.load() << " outside writes";
  EXPECT_EQ(t.fromDefault.load(), 0) << "of " << t.acknowledged.load() << " acknowledged edits";
  EXPECT_EQ(t.halfSeen.load(), 0) << "of " << t.reads.load() << " reads";
  EXPECT_GE(t.outside.load(), 20);
  EXPECT_GE(t.acknowledged.load(), 20);
  std::printf("outside %d, acknowledged %d, refused %d, reads %d\n", t.outside.load(), t.acknowledged.load(),
              t.refused.load(), t.reads.load());
}

TEST(FilmWriteStress, InPlaceWritersAreNeverWipedByAnEdit) {
  WatchStudio st("stress-inplace");
  fs::path dir = TempDir("stress-inplace-src");
  Tally t;
  stress(t, st, 3,
         {[&](int i, const fs::path& f) { copyWith(dir, i, f); },
          [](int i, const fs::path& f) { truncateAtOpen(i, f); }},
         true, std::chrono::seconds(4), 400, std::chrono::milliseconds(5));
  expectSound(t);
  fs::remove_all(dir);
}

TEST(FilmWriteStress, OutsideRenamesAreNeverUndone) {
  // A rename lands every few milliseconds, so the watcher's merge would wait its full 150 ms twenty
  // times over under the film lock while the editors queue behind it, and the run would go on for
  // minutes until 20 edits got through; a short wait lets edits cross the renames all along.
  WatchStudio st("stress-rename", {.Watch = {.Merge = 20ms}});
  fs::path dir = st.proj / "staging";
  fs::create_directories(dir);
  Tally t;
  stress(t, st, 4, {[&](int i, const fs::path& f) { renameOver(dir, i, f); }}, false, std::chrono::seconds(4),
         2000, std::chrono::milliseconds(5));
  expectSound(t);
}

}  // namespace
}  // namespace fw::studio
