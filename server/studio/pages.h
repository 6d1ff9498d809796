// The film origin: the studio's second loopback server, where preview frames load a project's pages
// under "/p/" + token + "/", the token derived from the launch key so no address can be guessed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "studio/web.h"

namespace fw::studio {

// The least of a library project that the film origin reads.
struct ProjectRef {
  std::string ID;
  std::string Path;
};
using ProjectLister = std::function<Result<std::vector<ProjectRef>>()>;

class Pages {
 public:
  const std::string& Origin() const { return origin_; }
  std::uint16_t Port() const { return port_; }
  Status Close();

  // Registers the folder under the token of the id; gives the token.
  std::string serve(const ProjectRef& p);
  std::string tokenOf(const std::string& id) const;
  // The folder of a token; tokens not yet registered are looked up in the project library.
  bool rootOf(const std::string& token, std::string* root);

  // The request handler of the film origin.
  void handle(Ctx& c);

 private:
  friend Result<std::unique_ptr<Pages>> StartPages(std::uint16_t, std::function<std::string()>, std::string,
                                                   ProjectLister);
  std::unique_ptr<HttpServer> srv_;
  std::uint16_t port_ = 0;
  std::string origin_;
  std::function<std::string()> editorOrigin_;
  std::string secret_;
  ProjectLister projects_;
  std::mutex mu_;
  std::map<std::string, std::string> byToken_;
};

Result<std::unique_ptr<Pages>> StartPages(std::uint16_t port, std::function<std::string()> editorOrigin,
                                          std::string secret, ProjectLister projects);

// Whether the request was addressed to this loopback server: Host is 127.0.0.1, localhost or [::1]
// with the port (the bare names on port 80).
bool OwnHost(const Ctx& c, std::uint16_t port);
bool OwnHostText(std::string host, std::uint16_t port);

}  // namespace fw::studio
