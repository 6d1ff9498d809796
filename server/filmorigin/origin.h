// What the route packages ask of the film origin, the studio's second loopback server, where preview
// frames load a project's pages: a project's folder address on it, and the media derivation its
// page addresses answer with (media.h), and the rule of what a page address may serve. The
// studio's Pages (pages.h) is the one in use; a test may bring its own.
//   std::string folder = origin->FolderOf(project);   // "http://127.0.0.1:4748/p/<token>/"
#pragma once

#include <filesystem>
#include <string>

#include "filmorigin/media.h"
#include "library/project.h"

namespace fw::filmorigin {

class FilmOrigin {
 public:
  virtual ~FilmOrigin() = default;
  // The origin's address, "http://127.0.0.1:<port>". Called on any thread.
  virtual const std::string& Origin() const = 0;
  // Registers the project's folder under the token of its id and gives the token; the folder's
  // address is Origin() + "/p/" + token + "/". Called on any thread.
  virtual std::string serve(const library::Project& p) = 0;
  // Puts the media derivation's services in place of the built-in ones; called before serving.
  virtual void setMedia(MediaServices m) = 0;

  // The project's folder address on the origin (registering it), ending in "/".
  std::string FolderOf(const library::Project& p) { return Origin() + "/p/" + serve(p) + "/"; }
};

// Whether the decoded rest of a page address may be served from the root: no dot or ":" segment,
// nothing inside the data folder `data` ("" for none), and nothing outside the root but links under
// assets/ into an outside place the data folder allows.
bool servable(const std::filesystem::path& data, const std::filesystem::path& root, const std::string& rest);

}  // namespace fw::filmorigin
