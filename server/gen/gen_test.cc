/*
 * Checks how a request body becomes a MediaRequest and what listing is made when no studio runs.
 * The first part feeds bodies straight to requestFromBody. The second points a home client at a
 * fake account service and a temporary data folder, then lists signed out, signed in and for an
 * unknown verb, in that order, because signing in changes the folder's state for the steps after
 * it.
 */
#include "gen/gen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "gen/errors_internal.h"
#include "gen/internal.h"
#include "home/fake_testing.h"

namespace fw::gen {
namespace {

namespace fs = std::filesystem;

TEST(RequestFromBodyTest, MembersAreTakenOnlyInTheirOwnKinds) {
  struct Case {
    std::string body;
    std::string folder, verb, args, via, model;
    bool yes;
  } cases[] = {
      {R"({"folder":"/f","verb":"image","args":{"out":"a"},"via":"home","model":"m","yes":true})", "/f",
       "image", R"({"out":"a"})", "home", "m", true},
      {R"({"verb":5,"args":["x"],"yes":"true","via":3})", "", "5", "{}", "", "", false},
      {R"({"folder":true,"verb":null,"yes":1})", "true", "", "{}", "", "", false},
      {"[1,2]", "", "", "{}", "", "", false},
      {"not json", "", "", "{}", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    MediaRequest r = requestFromBody(c.body);
    EXPECT_EQ(r.Folder, c.folder);
    EXPECT_EQ(r.Verb, c.verb);
    EXPECT_EQ(jsval::Stringify(r.Args), c.args);
    EXPECT_EQ(r.Via, c.via);
    EXPECT_EQ(r.Model, c.model);
    EXPECT_EQ(r.Yes, c.yes);
  }
}

class LocalListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder;
    // remove_all clears what an earlier run with the same id left.
    dir_ = fs::temp_directory_path() / ("fw-listing-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    cfg_ = {.HomeBase = fake_.origin(), .CloudBase = fake_.origin(), .OEM = "drell", .Dir = dir_};
  }
  void TearDown() override { fs::remove_all(dir_); }
  home::testing::FakeHome fake_;
  fs::path dir_;
  home::Config cfg_;
};

TEST_F(LocalListingTest, WithoutAStudioTheAccountOnDiskIsListed) {
  auto out = localListing(Context(), "", cfg_);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_NE(out->find("(voice, tts, asr, image, video)."), std::string::npos) << *out;

  fake_.catalog(R"({"data":[{"id":"img-1","capabilities":["image"]}]})");
  ASSERT_TRUE(home::New(cfg_).Use(fake_.tokenFor("138"), "138"));
  auto in = localListing(Context(), "image", cfg_);
  ASSERT_TRUE(in) << in.error().text();
  EXPECT_NE(in->find("Make one picture."), std::string::npos) << *in;
  EXPECT_EQ(in->find(notConnected({"image"})), std::string::npos) << *in;
  // One request in total: the signed-out listing made none, since providerCatalog returns before
  // the catalog when there is no session token.
  EXPECT_EQ(fake_.to("/api/v1/model-gateway/catalog").size(), 1u);

  auto bad = localListing(Context(), "paint", cfg_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("there is no paint")) << bad.error().text();
}

}  // namespace
}  // namespace fw::gen
