/*
 * Carries out a parsed get: finds the project around the working folder, then either prints the
 * listing or sends one request to the running studio and prints its reply. Listing needs neither a
 * project nor a running studio, so it is settled before the studio is looked for. Exit code 2
 * stands for a missing project, a failed listing or a reply with code 2; other failures give 1.
 */
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/context.h"
#include "cmd/frindlewick/get.h"
#include "cmd/frindlewick/internal.h"
#include "cmd/frindlewick/lifecycle.h"
#include "gen/gen.h"
#include "jsval/value.h"
#include "project/project.h"
#include "runinfo/runinfo.h"

namespace fw::cli {

namespace fs = std::filesystem;

namespace {

void print(std::FILE* out, const std::string& text) {
  std::fprintf(out, "%s\n", text.c_str());
  std::fflush(out);
}

jsval::Value valueOf(const std::optional<std::string>& v) {
  return v ? jsval::Value::NewString(*v) : jsval::Value::NewBool(true);
}

jsval::Value request(const GetArgs& args, const fs::path& root) {
  jsval::Value req = jsval::Value::NewObject();
  req.Set("folder", jsval::Value::NewString(root.string()));
  req.Set("verb", jsval::Value::NewString(args.verb));
  jsval::Value opts = jsval::Value::NewObject();
  for (const GetOption& o : args.options) {
    // These four steer the request itself and travel beside "args", not inside it.
    if (o.name == "help" || o.name == "via" || o.name == "model" || o.name == "yes") continue;
    if (o.IsList()) {
      jsval::Value list = jsval::Value::NewArray();
      for (const auto& v : o.values) list.Append(valueOf(v));
      opts.Set(o.name, list);
    } else {
      opts.Set(o.name, valueOf(o.values.front()));
    }
  }
  req.Set("args", opts);
  const GetOption* yes = args.Find("yes");
  // Only one bare --yes counts as consent: "--yes=true", "--yes cat" and a repeated --yes all send
  // false.
  req.Set("yes", jsval::Value::NewBool(yes && yes->values.size() == 1 && !yes->values[0]));
  for (std::string_view name : {"via", "model"}) {
    if (const GetOption* o = args.Find(name); o && o->SingleText() && !o->SingleText()->empty()) {
      req.Set(name, jsval::Value::NewString(*o->SingleText()));
    }
  }
  return req;
}

}  // namespace

int runGetWith(const GetArgs& args, bool listing, const runinfo::Dirs& dirs, std::FILE* out) {
  std::error_code ec;
  fs::path here = fs::absolute(".", ec).lexically_normal();
  // Normalizing "/a/b/." leaves "/a/b/", whose filename is empty; the parent path drops that last
  // slash for the message.
  if (!here.empty() && here.filename().empty()) here = here.parent_path();
  auto root = project::Locate(".");
  if (!root && !listing) {
    print(out, "frindlewick get: " + here.string() + " is not in a project; `frindlewick studio` opens one");
    return 2;
  }
  StopWatch stop;
  if (listing) {
    auto text = gen::GenListing(stop.ctx(), args.verb == "help" ? "" : args.verb, dirs.Data);
    if (!text) {
      print(out, "frindlewick get: " + text.error().text());
      return 2;
    }
    print(out, *text);
    return 0;
  }
  runinfo::RunInfo run;
  // Fills `run`, which GenGet needs to reach the studio.
  if (!runinfo::RunningIn(dirs.Data, &run)) {
    print(out, "frindlewick get: Studio is not running; start it with `frindlewick studio`");
    return 1;
  }
  fs::path abs = fs::absolute(*root, ec).lexically_normal();
  auto reply = gen::GenGet(stop.ctx(), request(args, abs), run);
  if (!reply) {
    print(out, "frindlewick get: " + reply.error().text());
    return 1;
  }
  print(out, reply->text);
  if (reply->ok) return 0;
  return reply->code == 2 ? 2 : 1;
}

}  // namespace fw::cli
