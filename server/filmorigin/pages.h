// The film origin: the studio's second loopback server, where preview frames load a project's pages
// under "/p/" + token + "/", the token derived from the launch key so no address can be guessed.
// Pages get the film runtime's scripts put first, naming the editor origin they talk to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "filmorigin/media.h"
#include "filmorigin/origin.h"
#include "library/library.h"
#include "route/web.h"

namespace fw::filmserve {
class Handler;
}  // namespace fw::filmserve

namespace fw::filmorigin {

using ProjectLister = std::function<Result<std::vector<library::Project>>()>;

// The scripts put first in a page: `page` in every HTML page but film.html, `timeline` in film.html.
struct Injection {
  std::string page;
  std::string timeline;
};

// What the film origin tells its owner (tests) while it serves.
struct PageHooks {
  // Called with the editor origin whenever an injection is built (not when a built one is reused),
  // on the request task that built it.
  std::function<void(const std::string& editorOrigin)> InjectionBuilt;
  // The ffprobe that answers the pages' questions about media files.
  std::string Ffprobe = "ffprobe";
};

class Pages : public FilmOrigin {
 public:
  ~Pages() override;
  const std::string& Origin() const override { return origin_; }
  std::uint16_t Port() const { return port_; }
  Status Close();

  // Registers the folder under the token of the id; gives the token. Page addresses are
  // Origin() + "/p/" + token + "/".
  std::string serve(const library::Project& p) override;
  std::string tokenOf(const std::string& id) const;
  // The folder of a token; tokens not yet registered are looked up in the project library.
  bool rootOf(const std::string& token, std::string* root);

  Injection injectionFor();
  // The media derivation's services (the built-in ones unless replaced before serving).
  void setMedia(MediaServices m) override { media_ = std::move(m); }

 private:
  friend Result<std::unique_ptr<Pages>> StartPages(std::uint16_t, std::function<std::string()>, std::string,
                                                   ProjectLister, std::filesystem::path, PageHooks);
  // The film origin's routes: the policy headers and the host check before all, then GET and HEAD
  // of a page address; any other method answers 405, any other path 404.
  void addRoutes();
  void policy(route::Ctx& c) const;
  // A page address: a file, folder or derived media of the token's project.
  void page(route::Ctx& c);
  // Answers the derived media a page address may stand for (the sound of a file, a preview
  // stretch, the playable copy of an AIFF sound, a ready proxy of a video) and gives true; false
  // when it stands for the file itself.
  bool derived(route::Ctx& c, const std::filesystem::path& root, const std::string& rest,
               const std::string& rel) const;
  std::map<std::string, std::string> policyHeaders() const;
  Result<filmserve::Handler> filesOf(const std::filesystem::path& root);
  void filmServeOne(route::Ctx& c, const std::filesystem::path& folder, const std::string& name) const;

  route::Router router_;  // made before serving, only read after
  std::unique_ptr<route::HttpServer> srv_;
  std::uint16_t port_ = 0;
  std::string origin_;
  std::function<std::string()> editorOrigin_;
  std::string secret_;
  ProjectLister projects_;
  std::filesystem::path data_;  // the data folder: never served, its links file names the outside places
  PageHooks hooks_;
  std::mutex mu_;  // guards byToken_
  std::map<std::string, std::string> byToken_;
  std::mutex injMu_;  // guards inj_
  std::map<std::string, Injection> inj_;
  MediaServices media_ = BuiltInMedia();
};

Result<std::unique_ptr<Pages>> StartPages(std::uint16_t port, std::function<std::string()> editorOrigin,
                                          std::string secret, ProjectLister projects, std::filesystem::path data,
                                          PageHooks hooks = {});

// Whether the request was addressed to this loopback server: Host is 127.0.0.1, localhost or [::1]
// with the port (the bare names on port 80).
bool OwnHost(const route::Ctx& c, std::uint16_t port);
bool OwnHostText(std::string host, std::uint16_t port);

// The injection for an editor origin, and the scripts with the origin put in.
Injection buildInjection(const std::string& editorOrigin);

}  // namespace fw::filmorigin
