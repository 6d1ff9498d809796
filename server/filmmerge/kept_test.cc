/*
 * Checks how films are kept, hashed, measured and compared. Films are written as JSON text, turned
 * into values by V and kept by KeepFilm, in some tests against an earlier kept film so that
 * sharing can be seen. The kept film is then read through its fields, KeptValue, KeptHash,
 * KeptSize or Compare. Expectations rest on exact texts, on the order of keys, and on pointer
 * identity where sharing is the point. The last test has several threads read one kept film whose
 * hash is not yet computed.
 */
#include "filmmerge/kept.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "filmmerge/internal.h"
#include "filmmerge/rules_internal.h"
#include "filmmerge/testing.h"

namespace fw::filmmerge {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::K;
using testing::shown;
using testing::V;

// The middle track mixes true with the truthy number 1, so the tests cover flags that are not
// plain booleans. Several tests repeat this text with one edit, so a change here has to be made in
// those copies too.
const char* const kFilm = R"({"stage":{"w":640,"h":360},"tracks":[
  {"clips":[{"id":"a","src":"a.mp4","at":0},{"id":"b","src":"b.png","at":2}]},
  {"locked":true,"muted":1,"clips":[{"id":"c","src":"c.m4a"}]},
  {"clips":[{"id":"d","src":"d.html","box":{"x":1}}]}]})";

TEST(KeepFilm, RoundTripsTheFilmsShape) {
  KeptPtr k = KeepFilm(V(kFilm), nullptr);
  EXPECT_EQ(k->Stage, R"({"w":640,"h":360})");
  ASSERT_EQ(k->Tracks.size(), 3u);
  EXPECT_EQ(k->Tracks[1]->Flags, "locked muted");
  EXPECT_THAT(k->Tracks[0]->IDs, ElementsAre("a", "b"));
  // Only the names of truthy flags are kept, so "muted":1 comes back as true, and the flags follow
  // the clips whatever their place in the input.
  EXPECT_EQ(
      jsval::Stringify(KeptValue(*k)),
      R"({"stage":{"w":640,"h":360},"tracks":[{"clips":[{"id":"a","src":"a.mp4","at":0},)"
      R"({"id":"b","src":"b.png","at":2}]},{"clips":[{"id":"c","src":"c.m4a"}],"locked":true,"muted":true},)"
      R"({"clips":[{"id":"d","src":"d.html","box":{"x":1}}]}]})");
  // Without a stage, the stage is "-" and comes back absent; without tracks, there are none.
  KeptPtr bare = KeepFilm(V(R"({"tracks":[]})"), nullptr);
  EXPECT_EQ(bare->Stage, "-");
  EXPECT_EQ(jsval::Stringify(KeptValue(*bare)), R"({"tracks":[]})");
  // The hashed text is the stage, a line feed and the track hashes; with no tracks it ends after
  // the line feed.
  EXPECT_EQ(KeptHash(*bare), HashOf("-\n"));
}

TEST(KeepFilm, SharesUnchangedTracksAndTexts) {
  KeptPtr v1 = KeepFilm(V(kFilm), nullptr);
  // Same film: every track shared.
  KeptPtr same = KeepFilm(V(kFilm), v1.get());
  // These are shared pointers, so equality means the very same track object and not merely equal
  // contents.
  for (std::size_t i = 0; i < 3; i++) EXPECT_EQ(same->Tracks[i], v1->Tracks[i]);
  EXPECT_EQ(KeptHash(*same), KeptHash(*v1));
  // One clip changed: its track is new, the other clip text of it is the same stored text.
  KeptPtr edited = KeepFilm(V(R"({"stage":{"w":640,"h":360},"tracks":[
    {"clips":[{"id":"a","src":"a.mp4","at":0},{"id":"b","src":"b.png","at":3}]},
    {"locked":true,"muted":1,"clips":[{"id":"c","src":"c.m4a"}]},
    {"clips":[{"id":"d","src":"d.html","box":{"x":1}}]}]})"),
                            v1.get());
  // One changed clip makes a new track object, yet clip a inside it still points at the stored
  // text of v1.
  EXPECT_NE(edited->Tracks[0], v1->Tracks[0]);
  EXPECT_EQ(edited->Tracks[0]->Clips[0], v1->Tracks[0]->Clips[0]);
  EXPECT_NE(edited->Tracks[0]->Clips[1], v1->Tracks[0]->Clips[1]);
  EXPECT_EQ(edited->Tracks[1], v1->Tracks[1]);
  EXPECT_NE(KeptHash(*edited), KeptHash(*v1));
  // Tracks reordered: each found by its ids and shared.
  KeptPtr reordered = KeepFilm(V(R"({"stage":{"w":640,"h":360},"tracks":[
    {"clips":[{"id":"d","src":"d.html","box":{"x":1}}]},
    {"clips":[{"id":"a","src":"a.mp4","at":0},{"id":"b","src":"b.png","at":2}]},
    {"locked":true,"muted":1,"clips":[{"id":"c","src":"c.m4a"}]}]})"),
                               v1.get());
  EXPECT_EQ(reordered->Tracks[0], v1->Tracks[2]);
  EXPECT_EQ(reordered->Tracks[1], v1->Tracks[0]);
  EXPECT_EQ(reordered->Tracks[2], v1->Tracks[1]);
  // A flag alone changes the hash; sharing does not.
  KeptPtr unlocked = KeepFilm(V(R"({"stage":{"w":640,"h":360},"tracks":[
    {"clips":[{"id":"a","src":"a.mp4","at":0},{"id":"b","src":"b.png","at":2}]},
    {"muted":1,"clips":[{"id":"c","src":"c.m4a"}]},
    {"clips":[{"id":"d","src":"d.html","box":{"x":1}}]}]})"),
                              v1.get());
  // Ids and clip texts are the same as in v1 here, so finding a track by its ids is not enough to
  // share it: the flags must agree as well.
  EXPECT_NE(unlocked->Tracks[1], v1->Tracks[1]);
  EXPECT_NE(KeptHash(*unlocked), KeptHash(*v1));
  // A film kept with no previous film hashes the same as v1, so the hash depends on content and
  // not on how the film was stored.
  EXPECT_EQ(KeptHash(*KeepFilm(V(kFilm), nullptr)), KeptHash(*v1));
}

TEST(KeptHash, IsTheHashOfStageAndTrackHashes) {
  KeptPtr k =
      KeepFilm(V(R"({"stage":1,"tracks":[{"hidden":true,"clips":[{"id":"a"},{"id":"b"}]}]})"), nullptr);
  // A track's own text is its flags, then each clip text, joined by line feeds. The film hash
  // takes in the digest of that text, not the text itself.
  std::string track = HashOf("hidden\n{\"id\":\"a\"}\n{\"id\":\"b\"}");
  EXPECT_EQ(KeptHash(*k), HashOf("1\n" + track));
}

TEST(KeptSize, CountsUtf16Units) {
  KeptPtr k = KeepFilm(V(R"({"tracks":[{"clips":[{"id":"é"}]},{"clips":[{"id":"😀"}]}]})"), nullptr);
  // "-" is 1; {"id":"é"} is 10 units, {"id":"😀"} 11.
  EXPECT_EQ(KeptSize(*k), 1 + 10 + 11);
  EXPECT_EQ(KeptSize(*k), 22);  // cached
  // The stage text counts even with a predicate: 1 for "-" plus 10 for the accepted track. A total
  // of 22 here would mean the cached full size had been returned in place of the filtered one.
  EXPECT_EQ(KeptSize(*k, [](const KeptTrack& t) { return t.IDs[0] == "é"; }), 11);
  EXPECT_EQ(jsLength("\xC3\xA9"), 1);
  EXPECT_EQ(jsLength("\xF0\x9F\x98\x80"), 2);
}

TEST(Compare, DistancesAndKeys) {
  KeptPtr a = KeepFilm(V(kFilm), nullptr);
  // A film compared with itself is the zero point: no cost, no keys and no moved clips.
  Comparison self = Compare(*a, *a, nullptr);
  EXPECT_EQ(self.Distance, 0);
  EXPECT_THAT(self.Apart, IsEmpty());
  EXPECT_THAT(self.Moved, IsEmpty());

  // A clip only b has costs nothing; one only a has costs its weight and 1.
  KeptPtr more = KeepFilm(V(R"({"stage":{"w":640,"h":360},"tracks":[
    {"clips":[{"id":"a","src":"a.mp4","at":0},{"id":"b","src":"b.png","at":2},{"id":"e"}]},
    {"locked":true,"muted":1,"clips":[{"id":"c","src":"c.m4a"}]},
    {"clips":[{"id":"d","src":"d.html","box":{"x":1}}]}]})"),
                          nullptr);
  Comparison onlyB = Compare(*a, *more, nullptr);
  // Clip e joins the track of a and b, yet they do not count as moved: a newcomer known to one
  // film only adds nothing to the distance.
  EXPECT_EQ(onlyB.Distance, 0);
  EXPECT_THAT(shown(onlyB.Apart), ElementsAre("clip|e"));
  CompareMemo memo;
  memo.weight["e"] = 3;
  Comparison onlyA = Compare(*more, *a, &memo);
  // Weight 3 from the memo plus 1 for the missing clip gives 4.
  EXPECT_EQ(onlyA.Distance, 4);
  EXPECT_THAT(shown(onlyA.Apart), ElementsAre("clip|e"));

  // Changed units, a flag and the stage.
  KeptPtr changed = KeepFilm(V(R"({"stage":{"w":640,"h":361},"tracks":[
    {"clips":[{"id":"a","src":"a.mp4","at":1},{"id":"b","src":"b.png","at":2}]},
    {"muted":1,"clips":[{"id":"c","src":"c.m4a"}]},
    {"clips":[{"id":"d","src":"d.html","box":{"x":1,"y":2}}]}]})"),
                             nullptr);
  Comparison c = Compare(*a, *changed, nullptr);
  // Four differing units cost 1 each. The flag is keyed by the clip c on its track, not by a track
  // number, and the box difference names only y because x is equal in both films.
  EXPECT_THAT(shown(c.Apart), ElementsAre("stage", "field|a|at", "flag|c|locked", "box|d|y"));
  EXPECT_EQ(c.Distance, 4);
}

TEST(Compare, MovingOneClipBetweenTracksIsFour) {
  KeptPtr a =
      KeepFilm(V(R"({"tracks":[{"clips":[{"id":"y"},{"id":"x"}]},{"clips":[{"id":"z"}]}]})"), nullptr);
  KeptPtr b =
      KeepFilm(V(R"({"tracks":[{"clips":[{"id":"y"}]},{"clips":[{"id":"z"},{"id":"x"}]}]})"), nullptr);
  Comparison c = Compare(*a, *b, nullptr);
  EXPECT_EQ(c.Distance, 4);
  // y loses a track-mate, z gains one and x has a different one, so all three are listed although
  // only x changed place. The expected order y, z, x is that of the clips in b; in a it would be
  // y, x, z.
  EXPECT_THAT(c.Moved, ElementsAre("y", "z", "x"));
  EXPECT_THAT(c.Apart, IsEmpty());
  // Skipped clips take no part.
  CompareMemo memo;
  // Without x, both y and z stand alone on their tracks in each film, so nothing has moved.
  memo.skip = {"x"};
  EXPECT_EQ(Compare(*a, *b, &memo).Distance, 0);
}

TEST(UnitsApart, EntriesAddedAndRemoved) {
  // Removing the entry "#t" lists its entry key only (cost 1); adding "#u" lists it at no cost; the
  // changed own entry lists its prop.
  ClipsApart ap =
      unitsApart(V(R"({"id":"a","overrides":[{"text":"x"},{"at":"#t","text":"y","style":{"c":1}}]})"),
                 V(R"({"id":"a","overrides":[{"text":"z"},{"at":"#u","text":"y"}]})"));
  // The own entry has no "at", which leaves the part between the bars empty in its prop key. The
  // text and style of the removed entry get no keys of their own.
  EXPECT_THAT(shown(ap.keys),
              ElementsAre("entry|a|[\"#t\",null,null]", "entry|a|[\"#u\",null,null]", "prop|a||text"));
  // One for the removed "#t" and one for the changed text; the added "#u" counts 0.
  EXPECT_EQ(ap.n, 2);
}

TEST(KeptTrack, CachesFillOnceUnderThreads) {
  KeptPtr k = KeepFilm(V(kFilm), nullptr);
  // Sized before the threads start, so each thread writes its own slot and the vector never
  // reallocates under them.
  std::vector<std::string> got(8);
  std::vector<std::thread> ts;
  // Nothing has asked for this film's hash before, so the threads may compute it at the same time;
  // whichever copy is published, they must all return the same text.
  for (int i = 0; i < 8; i++) ts.emplace_back([&, i] { got[i] = KeptHash(*k); });
  for (auto& t : ts) t.join();
  for (const auto& h : got) EXPECT_EQ(h, got[0]);
  EXPECT_EQ(got[0].size(), 24u);
}

}  // namespace
}  // namespace fw::filmmerge
