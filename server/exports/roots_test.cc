#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "exports/routes.h"

namespace fw::exports {
namespace {

// The project pages' hub as the exports see it: what it was told, by project folder.
struct Told : route::ProjectEvents {
  std::vector<std::pair<std::string, jsval::Value>> got;
  void ExportChanged(const std::string& root, const jsval::Value& job) override {
    got.emplace_back(root, job);
  }
};

TEST(ExportRoots, AJobsChangeReachesOnlyItsProjectsPagesOnceBothAreKnown) {
  Told told;
  Roots roots;
  Job j;
  j.ID = "0123456789ab";
  j.Project = "p1";
  j.Status = "running";
  roots.Set("p1", "/films/one");
  roots.Send(j);  // no hub yet
  roots.SetWatchers(&told);
  Job other = j;
  other.Project = "p2";
  roots.Send(other);  // a project whose folder is not known
  roots.Send(j);
  ASSERT_EQ(told.got.size(), 1u);
  EXPECT_EQ(told.got[0].first, "/films/one");
  EXPECT_EQ(told.got[0].second.Get("id").Str(), "0123456789ab");
  EXPECT_EQ(told.got[0].second.Get("status").Str(), "running");
}

}  // namespace
}  // namespace fw::exports
