#include "media/pageframe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/testpaths.h"
#include "library/covers.h"
#include "media/pageframe_internal.h"
#include "media/routes.h"
#include "studio/live_testing.h"

namespace fw::media {
namespace {

namespace st = studio::testing;
namespace fs = std::filesystem;

TEST(PageFrame, WidthsTweaksAddressesAndMoments) {
  struct Width {
    double in, out;
  } widths[] = {{0, 160}, {NAN, 160}, {0.9, 160}, {1000, 960}, {10, 32}, {481, 482}, {480, 480}};
  for (const Width& w : widths) EXPECT_EQ(pageWidth(w.in), w.out) << w.in;

  EXPECT_EQ(pageTweaks(""), "");
  EXPECT_EQ(pageTweaks("not json"), "");
  EXPECT_EQ(pageTweaks(R"({"at":"h1"})"), "");
  EXPECT_EQ(pageTweaks(R"([{"fade":[0,1]},{"opacity":0.5}])"), "");  // only the clip's own entries
  EXPECT_EQ(pageTweaks(R"([{"fade":[0,1]}, {"at":"h1","text":"Hi"}])"),
            R"([{"fade":[0,1]},{"at":"h1","text":"Hi"}])");
  EXPECT_EQ(pageTweaks(R"([[1,2]])"), "[[1,2]]");

  EXPECT_EQ(pageURL("http://localhost:9/p/tok/", "shots/a b/é.html"),
            "http://localhost:9/p/tok/shots/a%20b/%C3%A9.html");
  EXPECT_EQ(pageURL("http://localhost:9/p/tok", "it's (1).html"), "http://localhost:9/p/tok/it's%20(1).html");

  EXPECT_EQ(drawMoments(-1, std::nullopt), (std::vector<double>{2, 1.6, 2.48, 1.2}));
  EXPECT_EQ(drawMoments(-1, 10), (std::vector<double>{5, 4, 6.2, 3}));
  EXPECT_EQ(drawMoments(5000, 3), (std::vector<double>{3 - 0.001}));
  EXPECT_EQ(drawMoments(1500, std::nullopt), (std::vector<double>{1.5}));
}

TEST(PageFrame, StampsFollowTheFiles) {
  fs::path root = st::TempDir("stamp");
  st::WriteFile(root / "a.html", "a");
  std::string before = stampOf(root, {"a.html", "gone.css"});
  EXPECT_EQ(before.size(), 24u);
  EXPECT_EQ(stampOf(root, {"a.html", "gone.css"}), before);
  st::WriteFile(root / "gone.css", "body{}");
  EXPECT_NE(stampOf(root, {"a.html", "gone.css"}), before);
  fs::remove_all(root);
}

// A film origin and an editor origin with the page drawing wired as the studio wires it, serving a
// copy of the example film as project "p1".
struct DrawingStudio {
  // A loaded machine is slow, not wrong: the studio's own limits would fail a drawing that is only late.
  std::shared_ptr<PageFrames> frames =
      std::make_shared<PageFrames>(PageFrameDeps{.OpenWait = std::chrono::seconds(60),
                                                 .SeekWait = std::chrono::seconds(60),
                                                 .Overrun = std::chrono::seconds(240)});
  std::unique_ptr<st::Live> live;
  fs::path root;
  explicit DrawingStudio(const std::string& name) {
    live = std::make_unique<st::Live>(name, [this](studio::EditorDeps& d) {
      d.Routes.push_back([f = frames](route::Router::Group& api, const routehost::RouteHost& h) {
        AddRoutes(api, {.Derivation = std::make_shared<Media>(),
                        .Frames = f,
                        .Projects = h.Projects,
                        .FilmOrigin = h.FilmOrigin,
                        .Data = h.Library->deps().Data});
      });
      auto f = frames;
      d.PageFrame = [f](const fs::path& r, const std::string& origin, const std::string& rel, double ms,
                        double w) { return f->PageFrame(r, origin, rel, "", ms, w, std::nullopt); };
    });
    // Outside the data folder, which the film origin never serves from.
    root = st::TempDir(name + "-film") / "film";
    fs::copy(fs::path(fw::testpaths::SourceDir()) / "examples" / "hello", root, fs::copy_options::recursive);
    st::PutProject(*live->lib, {.ID = "p1", .Path = root.string()});
  }
  ~DrawingStudio() {
    frames->Close();
    fs::remove_all(root.parent_path());
  }
  st::Reply call(const std::string& method, const std::string& target, const std::string& body = "") const {
    return st::request(live->port, method, target, {{"x-studio-key", live->key}, {"Origin", live->origin}},
                       body);
  }
  std::string origin() const {
    return live->pages->Origin() + "/p/" + live->pages->serve({.ID = "p1", .Path = root.string()}) + "/";
  }
};

// Reads the width of a baseline or progressive JPEG from its frame header.
int jpegWidth(const std::string& j) {
  for (std::size_t i = 2; i + 9 < j.size();) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(j[k]); };
    if (b(i) != 0xFF) return -1;
    unsigned marker = b(i + 1);
    if (marker == 0xC0 || marker == 0xC2) return b(i + 7) << 8 | b(i + 8);
    i += 2 + (b(i + 2) << 8 | b(i + 3));
  }
  return -1;
}

TEST(PageFrame, PostersAndCoversDrawnInChromium) {
  DrawingStudio s("drawing");
  // The poster route waits for the drawing up to about 2 s, then answers 503 while it goes on.
  st::Reply poster;
  for (int i = 0; i < 60; i++) {
    poster = s.call("GET", "/api/projects/p1/poster");
    if (poster.status != 503) break;
    EXPECT_EQ(poster.header("Retry-After"), "5");
    EXPECT_EQ(poster.body,
              R"({"error":"the film's poster is being drawn; ask again in a few seconds","code":"drawing"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(poster.status, 200) << poster.body;
  EXPECT_EQ(poster.header("Content-Type"), "image/jpeg");
  // Drawn at the scale of 480 on a 1920 viewport: the film's own 640 pixels come out a quarter.
  EXPECT_EQ(jpegWidth(poster.body), 640 * 480 / 1920);
  EXPECT_EQ(ReadFile(library::FilmPosterCache(s.root)).value_or(""), poster.body);
  auto duration = jsval::Parse(ReadFile(s.root / ".film" / "cache" / "film-duration.json").value_or(""));
  ASSERT_TRUE(duration);
  EXPECT_EQ(duration->Get("duration").Num(), 3);
  // The library record now carries the film's duration.
  EXPECT_EQ(jsval::Parse(s.call("GET", "/api/projects/p1").body)->Get("project").Get("duration").Num(), 3);

  // Asked again while nothing changed: from the cache, no page opened.
  int opened = s.frames->Opened();
  auto again = s.frames->PageFrame(s.root, s.origin(), "film.html", "", -1, 480, std::nullopt);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, poster.body);
  EXPECT_EQ(s.frames->Opened(), opened);
  // A shot the film loaded changed: drawn again.
  st::WriteFile(s.root / "shots" / "title.html",
                *ReadFile(s.root / "shots" / "title.html") + "\n<!-- changed -->\n");
  ASSERT_TRUE(s.frames->PageFrame(s.root, s.origin(), "film.html", "", -1, 480, std::nullopt));
  EXPECT_EQ(s.frames->Opened(), opened + 1);

  // A moment of the film as the cover, 960 wide.
  st::Reply cover = s.call("POST", "/api/projects/p1/cover", R"({"ms":0})");
  ASSERT_EQ(cover.status, 200) << cover.body;
  auto c = library::readCover(s.root);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Type, "image/jpeg");
  EXPECT_EQ(jpegWidth(*ReadFile(c->Path)), 640 * 960 / 1920);

  // The media route draws pages and reads their facts; a page not there is 404.
  st::Reply facts = s.call("GET", "/api/projects/p1/media?what=probe&path=film.html");
  ASSERT_EQ(facts.status, 200) << facts.body;
  EXPECT_EQ(facts.body, R"({"duration":3,"width":640,"height":360})");
  st::Reply shot = s.call("GET", "/api/projects/p1/media?what=probe&path=shots/title.html");
  EXPECT_EQ(shot.body, R"({"duration":2,"width":1920,"height":1080,"reflows":true})");
  st::Reply none = s.call("GET", "/api/projects/p1/media?what=poster&path=shots/none.html");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, R"({"error":"shots/none.html is not there"})");
  auto missing = s.frames->PageFrame(s.root, s.origin(), "shots/none.html", "", 0, 160, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(filmorigin::ErrPageMissing));
}

// Pages are kept open for the pictures asked next, but a page opened later hides the ones before,
// and a hidden page draws no frames: a kept page is shown again before it is drawn.
TEST(PageFrame, AKeptPageDrawsAfterANewerOne) {
  DrawingStudio s("kept");
  auto draw = [&](double ms, double width) {
    return s.frames->PageFrame(s.root, s.origin(), "film.html", "", ms, width, std::nullopt);
  };
  ASSERT_TRUE(draw(500, 160));
  ASSERT_TRUE(draw(500, 320));
  ASSERT_EQ(s.frames->Opened(), 2);
  auto again = draw(700, 160);  // a moment not drawn before, on the first page
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(s.frames->Opened(), 2);
}

// A shot edited while a page that loaded it is being drawn: that picture is answered but not kept,
// or it would stand for the edit it does not show. Once with the picture drawn before (its record
// lists the shot), once with no record (the shot is known only from what the page loaded).
TEST(PageFrame, AnEditDuringTheDrawingIsNotKeptAsDrawn) {
  DrawingStudio s("mid-edit");
  fs::path title = s.root / "shots" / "title.html";
  std::string text = *ReadFile(title);
  for (bool recorded : {true, false}) {
    SCOPED_TRACE(recorded ? "with a record" : "without a record");
    double ms = recorded ? 500 : 700;
    auto draw = [&] {
      return s.frames->PageFrame(s.root, s.origin(), "film.html", "", ms, 160, std::nullopt);
    };
    std::vector<std::string> watched{"film.html"};
    if (recorded) {
      ASSERT_TRUE(draw());
      fs::path dir = CacheDir(s.root) / "pageframes";
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".json") continue;
        auto record = jsval::Parse(*ReadFile(e.path()));
        ASSERT_TRUE(record);
        watched.clear();
        for (const auto& f : record->Get("files").Items()) watched.push_back(f.Str());
      }
      ASSERT_NE(std::find(watched.begin(), watched.end(), "shots/title.html"), watched.end());
      st::WriteFile(title, *ReadFile(title) + "<!-- one -->");
    }
    // The page the drawing will use, opened and held, as a drawing that began before the edit has it.
    std::promise<void> held, go;
    std::shared_future<void> released = go.get_future().share();
    std::thread holder([&] {
      auto r = s.frames->withPage(pageURL(s.origin(), "film.html"), stampOf(s.root, watched), std::nullopt,
                                  160, [&](browser::FilmPage&, const browser::Meta&) -> Result<Drawn> {
                                    held.set_value();
                                    released.wait_for(std::chrono::seconds(60));
                                    return Drawn{};
                                  });
      EXPECT_TRUE(r) << r.error().text();
    });
    ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    std::thread drawing([&] {
      auto r = draw();
      EXPECT_TRUE(r) << r.error().text();
    });
    for (int i = 0; i < 3000 && s.frames->Waiting() != 1; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(s.frames->Waiting(), 1);
    st::WriteFile(title, *ReadFile(title) + "<!-- two -->");
    go.set_value();
    holder.join();
    drawing.join();

    int opened = s.frames->Opened();
    ASSERT_TRUE(draw());
    EXPECT_EQ(s.frames->Opened(), opened + 1) << "the edit was taken as drawn";
    // Drawn on a page opened after the edit, that picture is kept.
    ASSERT_TRUE(draw());
    EXPECT_EQ(s.frames->Opened(), opened + 1);
  }
  st::WriteFile(title, text);
}

// The library gives up on a poster after a few tries of about 2 s each, while the editor's pictures
// of a timeline can queue up behind a slow one: a poster asked later is drawn before them.
TEST(PageFrame, APosterGoesAheadOfPicturesWaitingForTheirTurn) {
  DrawingStudio s("turns");
  std::string shot = pageURL(s.origin(), "shots/title.html");
  std::promise<void> started, go;
  std::shared_future<void> released = go.get_future().share();
  std::thread holder([&] {
    auto r = s.frames->withPage(shot, "k", std::nullopt, 160,
                                [&](browser::FilmPage&, const browser::Meta&) -> Result<Drawn> {
                                  started.set_value();
                                  released.wait_for(std::chrono::seconds(40));
                                  return Drawn{};
                                });
    EXPECT_TRUE(r) << r.error().text();
  });
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto waiting = [&](int n) {
    for (int i = 0; i < 3000 && s.frames->Waiting() != n; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return s.frames->Waiting();
  };
  // Pictures of the page already open: drawing them opens nothing, so the pages opened before each
  // tell whether the poster's film.html went first.
  int before = s.frames->Opened();
  std::mutex mu;
  std::vector<int> openedAtEach;
  std::vector<std::thread> pictures;
  for (int i = 0; i < 3; i++)
    pictures.emplace_back([&] {
      auto r = s.frames->withPage(shot, "k", std::nullopt, 160,
                                  [&](browser::FilmPage&, const browser::Meta&) -> Result<Drawn> {
                                    std::lock_guard<std::mutex> l(mu);
                                    openedAtEach.push_back(s.frames->Opened());
                                    return Drawn{};
                                  });
      EXPECT_TRUE(r) << r.error().text();
    });
  ASSERT_EQ(waiting(3), 3);
  // The route gives up after about 2 s; the drawing it asked for waits on.
  EXPECT_EQ(s.call("GET", "/api/projects/p1/poster").status, 503);
  ASSERT_EQ(waiting(4), 4);
  go.set_value();
  holder.join();
  for (auto& t : pictures) t.join();
  EXPECT_EQ(openedAtEach, std::vector<int>(3, before + 1));

  st::Reply poster;
  for (int i = 0; i < 120 && (poster = s.call("GET", "/api/projects/p1/poster")).status == 503; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(poster.status, 200) << poster.body;
  EXPECT_EQ(jpegWidth(poster.body), 640 * 480 / 1920);
}

// A page without the film runtime never opens: found once, by whichever drawing comes first, it
// holds the drawing turn no more, whether its facts, its poster or a frame at another width or stage
// size is asked for next, until the page file changes.
TEST(PageFrame, APageThatNeverOpensIsTriedOncePerVersion) {
  DrawingStudio s("plain");
  st::WriteFile(s.root / "shots" / "plain.html", "<!doctype html><p>no runtime</p>");
  PageFrames frames(PageFrameDeps{.OpenWait = std::chrono::milliseconds(1500)});
  auto facts = frames.PageFacts(s.root, s.origin(), "shots/plain.html");
  ASSERT_FALSE(facts);
  EXPECT_EQ(frames.Tried(), 1);
  auto poster = frames.PageFrame(s.root, s.origin(), "shots/plain.html", "", -1, 480, std::nullopt);
  auto frame = frames.PageFrame(s.root, s.origin(), "shots/plain.html", R"([{"at":"p","text":"x"}])", 500,
                                160, browser::Size{640, 360});
  ASSERT_FALSE(poster);
  ASSERT_FALSE(frame);
  EXPECT_EQ(poster.error().text(), facts.error().text());
  EXPECT_EQ(frame.error().text(), facts.error().text());
  EXPECT_EQ(frames.Tried(), 1);
  // A new version of the page is tried again.
  st::WriteFile(s.root / "shots" / "plain.html", "<!doctype html><p>still no runtime here</p>");
  EXPECT_FALSE(frames.PageFrame(s.root, s.origin(), "shots/plain.html", "", -1, 480, std::nullopt));
  EXPECT_EQ(frames.Tried(), 2);
  frames.Close();
}

TEST(PageFrame, FailedOpeningsAreRemembered) {
  fs::path root = st::TempDir("remember");
  PageFrameDeps d;
  d.OpenWait = std::chrono::milliseconds(1500);
  PageFrames frames(d);
  // A page without the film runtime never gets ready.
  std::string address = "data:text/html,<p>nothing</p>";
  auto first =
      frames.withPage(address, "x", std::nullopt, 160,
                      [](browser::FilmPage&, const browser::Meta&) -> Result<Drawn> { return Drawn{}; });
  ASSERT_FALSE(first);
  int launched = frames.Launched();
  auto second =
      frames.withPage(address, "x", std::nullopt, 160,
                      [](browser::FilmPage&, const browser::Meta&) -> Result<Drawn> { return Drawn{}; });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), first.error().text());
  EXPECT_EQ(frames.Launched(), launched);
  frames.Close();
  auto closed =
      frames.withPage(address, "y", std::nullopt, 160,
                      [](browser::FilmPage&, const browser::Meta&) -> Result<Drawn> { return Drawn{}; });
  EXPECT_EQ(closed.error().text(), "the drawing browser is closed");
  fs::remove_all(root);
}

}  // namespace
}  // namespace fw::media
