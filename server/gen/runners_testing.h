// Test support for the runners: a project folder, the account stand-in with a signed-in person and
// the run context a runner gets, its gateway the real account client's.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/process.h"
#include "gen/errors.h"
#include "gen/verbs_internal.h"
#include "home/fake_testing.h"
#include "home/home.h"

namespace fw::gen::testing {

namespace fs = std::filesystem;

inline const std::string kGw = std::string(home::testing::kGatewayPrefix);

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("fw-run-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "film";
    fs::create_directories(root_ / "assets");
    client_.emplace(home::New(home::Config{
        .HomeBase = fake_.origin(), .CloudBase = fake_.origin(), .OEM = "drell", .Dir = base_ / "data"}));
    EXPECT_TRUE(client_->Use(fake_.tokenFor("138"), "138"));
    gateway_.emplace(*client_);
    rc_.Gateway = &*gateway_;
    rc_.Model = {.ID = "m-1", .Name = "Model One"};
    rc_.Root = root_.string();
    rc_.Say = [this](const std::string& line) { said_.push_back(line); };
  }
  void TearDown() override { fs::remove_all(base_); }
  void put(const std::string& rel, const std::string& content) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  static jsval::Value args(const std::string& json) { return *jsval::Parse(json); }
  // The text of a failure, "<worked>" when there was none.
  template <class R>
  static std::string failure(const R& r) {
    return r ? "<worked>" : r.error().text();
  }
  // What a program prints for the arguments, "" when it fails.
  static std::string tool(std::vector<std::string> argv) {
    auto r = fw::Run({.argv = std::move(argv)});
    return r && r->code == 0 ? r->out : "";
  }

  fs::path base_, root_;
  home::testing::FakeHome fake_;
  std::optional<home::Client> client_;
  std::optional<HomeGateway> gateway_;
  RunContext rc_;
  std::vector<std::string> said_;
};

}  // namespace fw::gen::testing
