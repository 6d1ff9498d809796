/*
 * Answers a request with the page put for its path, or a 404, and counts it either way; put and
 * the serving thread share the pages under one mutex.
 */
#include "gen/tlshost_testing.h"

namespace fw::gen::testing {

TlsHost::TlsHost(const std::filesystem::path& dir)
    : host_(dir, [this](const std::string& head) { return answer(head); }) {}

void TlsHost::put(const std::string& path, Page p) {
  std::lock_guard<std::mutex> l(mu_);
  pages_[path] = std::move(p);
}

TlsHost::Page TlsHost::answer(const std::string& head) {
  asked_++;
  std::lock_guard<std::mutex> l(mu_);
  auto it = pages_.find(fetch::testing::TlsHost::PathOf(head));
  if (it == pages_.end()) return {.Status = 404, .Body = "no such picture"};
  return it->second;
}

}  // namespace fw::gen::testing
