// Test support: a signed-in account client against the account service stand-in on loopback, a
// chat store in a temporary project and a cancellable turn context, for tests of model requests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/request.h"
#include "agent/store.h"
#include "base/context.h"
#include "home/fake_testing.h"
#include "home/gateway.h"
#include "home/home.h"

namespace fw::agent::testing {

inline const std::string kChat = std::string(home::testing::kGatewayPrefix) + "chat/completions";

// One answer as the gateway streams it: the frames, then [DONE] when `done`, `times` times.
inline home::testing::Canned answer(std::vector<std::string> frames, bool done = true, int times = 1) {
  std::vector<std::string> pieces;
  for (const std::string& f : frames) pieces.push_back(home::testing::SSE(f));
  if (done) pieces.push_back(home::testing::SSE("[DONE]"));
  return home::testing::Canned{
      .Status = 200, .Type = "text/event-stream", .Times = times, .Pieces = std::move(pieces)};
}
// A frame with a content delta (`t` already JSON-escaped).
inline std::string text(std::string_view t) {
  return R"({"choices":[{"delta":{"content":")" + std::string(t) + R"("}}]})";
}
// A frame with a finish reason.
inline std::string finish(std::string_view why) {
  return R"({"choices":[{"delta":{},"finish_reason":")" + std::string(why) + R"("}]})";
}

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("fw-agent-gw-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "project");
    client_.emplace(
        home::New(home::Config{.HomeBase = fake_.origin(), .OEM = "drell", .Dir = dir_ / "data"}));
    EXPECT_TRUE(client_->Use(fake_.tokenFor("138"), "138"));
    store_.emplace(dir_ / "project");
    std::tie(ctx_, cancel_) = Context::WithCancel(Context());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The gateway's streamed chat through the signed-in client.
  ChatFn chat() {
    return [this](const Context& ctx, std::string body, const ChatWriter& out) {
      return home::ChatStream(*client_, ctx, std::move(body), out);
    };
  }

  static inline int n_ = 0;
  std::filesystem::path dir_;
  home::testing::FakeHome fake_;
  std::optional<home::Client> client_;
  std::optional<Store> store_;
  Context ctx_;
  CancelFunc cancel_;
};

}  // namespace fw::agent::testing
