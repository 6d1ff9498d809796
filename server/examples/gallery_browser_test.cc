// The launcher's examples gallery in a real browser: an example of a local examples index is
// started, fetched from a loopback stand-in for GitHub through the fetch jobs, and opened as a
// project in the editor.
#include <gtest/gtest.h>

#include "base/process.h"
#include "base/testpaths.h"
#include "examples/examples.h"
#include "examples/routes.h"
#include "fetch/fake_testing.h"
#include "jsval/value.h"
#include "library/library.h"
#include "studio/live_testing.h"
#include "studio/studio.h"
#include "studio/watch_testing.h"

namespace fw::examples {
namespace {

using namespace studio::testing;

TEST(GalleryBrowser, StartingAnExampleOpensItsFilm) {
  auto node = LookPath("node");
  ASSERT_TRUE(node) << "node is needed for the browser tests";
  fetch::testing::FakeHub hub;
  hub.repo("github", "ann/films", {{"intro/film.html", FilmText(320)}, {"intro/shots/a.html", "<p>a</p>"}});
  fs::path gallery = TempDir("gallery-index");
  WriteFile(gallery / "index.json", R"({"repo":"https://github.com/ann/films","examples":[)"
                                    R"({"folder":"intro","title":"The intro","duration":"0:12"}]})");
  // A whole studio (its editor-wide socket included) over an empty library of the test's own. It
  // has no account routes, so the editor shows no sign-in screen.
  fs::path home = TempDir("gallery-home");
  auto lib = LibraryIn(home);
  studio::StartOptions o{.Port = 0, .Advertise = false, .Library = lib};
  o.Fetch.Hosts = hub.hosts();
  o.Fetch.Git = hub.runner();
  o.Routes.push_back(
      [index = (gallery / "index.json").string()](route::Router::Group& api, const routehost::RouteHost& h) {
        AddRoutes(api, {.Lister = std::make_shared<ExampleLister>(),
                        .Data = h.Library->deps().Data,
                        .Index = [index] { return index; }});
      });
  auto started = studio::Start(o);
  ASSERT_TRUE(started) << started.error().text();
  auto st = std::move(*started);
  struct Closer {
    studio::Studio* s;
    fs::path home;
    ~Closer() {
      (void)s->Close();
      DropLibrary(home);
    }
  } closer{st.get(), home};

  fs::path script =
      fs::path(fw::testpaths::SourceDir()) / "server" / "examples" / "test" / "gallery_browser.mjs";
  auto run = fw::Run({.argv = {node->string(), script.string(), st->Origin, st->Key, "intro"}}, {},
                     std::chrono::seconds(240));
  ASSERT_TRUE(run) << run.error().text();
  auto out = jsval::Parse(run->out);
  ASSERT_TRUE(out) << run->out << run->err;
  ASSERT_FALSE(out->Has("error")) << out->Get("error").Str();
  EXPECT_EQ(out->Get("title").Str(), "The intro");
  EXPECT_EQ(out->Get("dialog").Str(), "The intro");

  // The film landed in the library as a listed project, and that is the project the editor opened.
  auto projects = lib->ListProjects();
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_EQ(out->Get("landed").Str(), "/projects/" + (*projects)[0].ID);
  EXPECT_TRUE(fs::exists(fs::path((*projects)[0].Path) / "shots" / "a.html"));
}

}  // namespace
}  // namespace fw::examples
