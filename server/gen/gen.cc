/*
 * Carries generation and listing requests to a running studio over HTTP and turns the JSON that
 * comes back into a reply or a listing text. A generation is a POST to /api/get and a listing is a
 * GET on the same path. When no studio runs in the data folder, the listing is built here from the
 * session, the account's catalog and the choices on disk; it goes through ListingText just as the
 * studio's answer does. The last functions read a request body leniently into a MediaRequest, so a
 * malformed body gives empty members instead of an error.
 */
#include "gen/gen.h"

#include <algorithm>
#include <cmath>

#include "base/encode.h"
#include "base/format.h"
#include "gen/errors_internal.h"
#include "gen/internal.h"
#include "gen/verbs_internal.h"
#include "runinfo/call.h"

namespace fw::gen {

namespace {

constexpr size_t kMaxBody = 16u << 20;

// One request to the studio: a POST of the JSON body when there is one, else a GET.
Result<runinfo::StudioReply> call(const Context& ctx, const std::string& url, const std::string& key,
                                  const std::string* postJSON) {
  runinfo::StudioRequest req{
      .Method = postJSON ? "POST" : "GET", .Url = url, .Key = key, .MaxBody = kMaxBody};
  if (postJSON) req.JSONBody = *postJSON;
  auto r = runinfo::CallStudio(ctx, req);
  // A cancelled call keeps its own error, so callers can still test it for ErrCancelled; the
  // failures below are reworded into plain text.
  if (r || r.error().Is(ErrCancelled)) return r;
  if (r.error().Is(runinfo::ErrReplyTooLarge)) return Fail("gen: Studio's reply is larger than 16 MiB");
  return Fail("gen: asking Studio failed: " + r.error().text());
}

std::string textOf(const jsval::Value& v) { return v.Kind() == jsval::kString ? v.Str() : ""; }

}  // namespace

Result<GenReply> GenGet(const Context& ctx, const jsval::Value& request, const runinfo::RunInfo& run) {
  // The members go in alphabetical order, as the studio's own clients send them.
  std::vector<std::string> keys = request.Keys();
  std::sort(keys.begin(), keys.end());
  jsval::Value sorted = jsval::Value::NewObject();
  for (const auto& k : keys) sorted.Set(k, request.Get(k));
  std::string body = jsval::Stringify(sorted);
  auto r = call(ctx, run.Origin + "/api/get", run.Key, &body);
  if (!r) return Fail(r.error());
  auto v = jsval::Parse(r->Body);
  // A body that is not a JSON object counts as an empty one and so ends in the "did not say" reply
  // below.
  jsval::Value o = v && v->Kind() == jsval::kObject ? *v : jsval::Value::NewObject();
  jsval::Value text = o.Get("text");
  if (text.Kind() == jsval::kString) {
    GenReply out;
    out.ok = o.Get("ok").Kind() == jsval::kBoolean && o.Get("ok").Bool();
    jsval::Value code = o.Get("code");
    // Just a finite whole number is taken: 2 gives code 2, while 2.5 or "2" leaves it 0. Infinity
    // equals its own trunc, so isfinite has to rule it out.
    if (code.Kind() == jsval::kNumber && std::isfinite(code.Num()) && code.Num() == std::trunc(code.Num()))
      out.code = static_cast<int>(code.Num());
    out.text = text.Str();
    return out;
  }
  std::string err = textOf(o.Get("error"));
  return GenReply{false, 1, err.empty() ? "Studio did not say how it went" : err};
}

Result<std::string> GenListing(const Context& ctx, const std::string& verb,
                               const std::filesystem::path& data) {
  runinfo::RunInfo run;
  if (!runinfo::RunningIn(data, &run)) return localListing(ctx, verb, home::FromEnv(data));
  std::string url = run.Origin + "/api/get";
  if (!verb.empty()) url += "?verb=" + PercentEncode(verb, "-._~");
  auto r = call(ctx, url, run.Key, nullptr);
  if (!r) return Fail(r.error());
  if (r->Status != 200) {
    auto v = jsval::Parse(r->Body);
    std::string err = v && v->Kind() == jsval::kObject ? textOf(v->Get("error")) : "";
    if (!err.empty()) return Fail(err);
    return Fail(Sprintf("Studio answered %d", static_cast<int>(r->Status)));
  }
  return ListingText(r->Body, !verb.empty());
}

std::pair<bool, ModelsByVerb> providerCatalog(const Context& ctx, const home::Client& c) {
  auto s = c.session();
  // Without a token the answer is signed out and the catalog is not asked for.
  if (!s || s->Token.empty()) return {false, {}};
  auto catalog = c.Catalog(ctx);
  if (!catalog) return {true, {}};
  return {true, ModelsFor(*catalog)};
}

Result<std::string> localListing(const Context& ctx, const std::string& verb, const home::Config& cfg) {
  home::Client c = home::New(cfg);
  auto [connected, models] = providerCatalog(ctx, c);
  auto listing = Catalog(verb, connected, models, ReadChoices(cfg.Dir));
  if (!listing) return Fail(listing.error());
  return ListingText(jsval::Stringify(*listing), !verb.empty());
}

// Numbers and booleans come back as their JSON text, so a verb of 5 reads "5" and can be named in
// a refusal; null, arrays, objects and absent members give "".
std::string printedMember(const jsval::Value& v) {
  if (v.Kind() == jsval::kString) return v.Str();
  if (v.Kind() == jsval::kNumber || v.Kind() == jsval::kBoolean) return jsval::Stringify(v);
  return "";
}

MediaRequest requestFromBody(std::string_view body) {
  auto v = jsval::Parse(body);
  jsval::Value o = v && v->Kind() == jsval::kObject ? *v : jsval::Value::NewObject();
  jsval::Value args = o.Get("args");
  MediaRequest r;
  r.Folder = printedMember(o.Get("folder"));
  r.Verb = printedMember(o.Get("verb"));
  r.Args = args.Kind() == jsval::kObject ? args : jsval::Value::NewObject();
  r.Via = textOf(o.Get("via"));
  r.Model = textOf(o.Get("model"));
  // Agreement to a spend has to be a real JSON true; the string "true" or the number 1 leaves Yes
  // false.
  r.Yes = o.Get("yes").Kind() == jsval::kBoolean && o.Get("yes").Bool();
  return r;
}

}  // namespace fw::gen
