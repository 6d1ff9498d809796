// The studio's skill routes: the editor's skill gallery lists skills, reads a skill's text, cover
// and preview, installs official skills, turns skills on and off, removes skills and sets the covers
// of the person's own. The studio does not link this package; the program adds the routes:
//
//   skills::AddRoutes(api, {.Library = h.Library});
//   // GET /api/skills?project=<id>, PUT /api/skills/keynote/installed {"installed": true}, ...
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "jsval/value.h"
#include "library/library.h"
#include "route/web.h"
#include "skills/skills.h"

namespace fw::skills {

struct RouteDeps {
  // The studio's project library: its listed projects, in which the `project` query names the
  // project whose own skills join the list, and the person's skill choices in its data folder.
  // Never null; outlives the router.
  const library::Library* Library = nullptr;
};

// Adds the skill routes to the key group (/api).
void AddRoutes(route::Router::Group& api, const RouteDeps& d);

// Reads the JSON body of a skill route, at most `limit` bytes, as an object (an empty body or any
// JSON other than an object reads as an empty object). Answers 400 "could not read the body",
// 413 "request body too large" or 400 "the body is not JSON" and gives false when it cannot.
bool skillReadBody(route::Ctx& c, std::size_t limit, jsval::Value* out);

// A file that can be served: its bytes come from disk (fd) or from memory (text).
struct KeptFile {
  std::string name;  // its file name, for the content type
  int fd = -1;       // an open regular file, owned by the caller's OpenFile on success
  std::string text;
  bool inMemory = false;
  std::uint64_t size = 0;
  std::int64_t mtimeMs = 0;  // 0 when the file has none
};
using KeptOpener = std::function<std::optional<KeptFile>()>;
// Serves a file with its ETag (size and modification time in base 36), private caching for an hour,
// 304 for a matching If-None-Match, its content type by extension and byte ranges; 404 "no such
// file" when there is no way to open it, it cannot be opened or it is not a regular file.
void skillSendKept(route::Ctx& c, const KeptOpener& open);
// A file on disk opened for skillSendKept; none when it cannot be opened or is not a regular file.
std::optional<KeptFile> KeptOnDisk(const fs::path& p);

}  // namespace fw::skills
