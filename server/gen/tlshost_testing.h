// Test support: a picture host over HTTPS on loopback, as the addresses a picture gateway answers
// with are served (fetch::testing::TlsHost), each path answering a fixed status, body and redirect
// target.
//   gen::testing::TlsHost host(dir);
//   host.put("/a.png", {.Body = png});
//   deps.Client.CAFile = host.ca();  deps.PrivateHosts = {"127.0.0.1:" + host.port()};
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "fetch/tlshost_testing.h"

namespace fw::gen::testing {

class TlsHost {
 public:
  // A path's status, body and redirect target (sent as Location when not empty).
  using Page = fetch::testing::TlsHost::Reply;

  // Makes the host's certificates in `dir` and starts serving; ok() tells whether that worked.
  explicit TlsHost(const std::filesystem::path& dir);

  bool ok() const { return host_.ok(); }
  std::string port() const { return host_.port(); }
  std::string url(const std::string& path) const { return host_.url(path); }
  std::string ca() const { return host_.ca(); }
  // Sets what the path answers from now on (any thread).
  void put(const std::string& path, Page p);
  // How many requests came, answered or not.
  int asked() const { return asked_; }

 private:
  // The page of the request's path, or a 404; runs on the serving thread.
  Page answer(const std::string& head);

  std::atomic<int> asked_{0};
  std::mutex mu_;  // guards pages_, read by the serving thread
  std::map<std::string, Page> pages_;
  fetch::testing::TlsHost host_;  // last: it serves from its start and stops first
};

}  // namespace fw::gen::testing
