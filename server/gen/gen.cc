#include "gen/gen.h"

#include <cmath>

#include "base/encode.h"
#include "base/format.h"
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
  if (r || r.error().Is(ErrCancelled)) return r;
  if (r.error().Is(runinfo::ErrReplyTooLarge)) return Fail("gen: Studio's reply is larger than 16 MiB");
  return Fail("gen: asking Studio failed: " + r.error().text());
}

std::string pad(std::string s, size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

// The listing of a catalog: one line per entry (name and what it makes) for every verb; for one
// verb each entry with all it says. A catalog that is already text is shown as it is.
std::string listingOf(const std::string& body, bool detailed) {
  auto v = jsval::Parse(body);
  if (!v) return body;
  if (v->Kind() == jsval::kString) return v->Str();
  std::vector<jsval::Value> entries;
  if (v->Kind() == jsval::kArray) {
    entries = v->Items();
  } else if (v->Kind() == jsval::kObject) {
    jsval::Value list = v->Get("verbs");
    if (list.Kind() != jsval::kArray) list = v->Get("entries");
    if (list.Kind() == jsval::kArray) entries = list.Items();
  }
  if (entries.empty()) return jsval::Stringify(*v);
  std::string out;
  for (const auto& e : entries) {
    if (e.Kind() != jsval::kObject) {
      out += "  " + (e.Kind() == jsval::kString ? e.Str() : jsval::Stringify(e)) + "\n";
      continue;
    }
    std::string name = e.Get("verb").Str();
    if (name.empty()) name = e.Get("name").Str();
    if (name.empty()) name = e.Get("id").Str();
    std::string about = e.Get("summary").Str();
    if (about.empty()) about = e.Get("description").Str();
    out += "  " + pad(name, 10) + " " + about + "\n";
    if (!detailed) continue;
    for (const auto& k : e.Keys()) {
      if (k == "verb" || k == "name" || k == "id" || k == "summary" || k == "description") continue;
      jsval::Value f = e.Get(k);
      out += "      " + k + ": " + (f.Kind() == jsval::kString ? f.Str() : jsval::Stringify(f)) + "\n";
    }
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// A member as text: a text unchanged, a number or boolean as printed, else "".
std::string printed(const jsval::Value& v) {
  if (v.Kind() == jsval::kString) return v.Str();
  if (v.Kind() == jsval::kNumber || v.Kind() == jsval::kBoolean) return jsval::Stringify(v);
  return "";
}

std::string textOf(const jsval::Value& v) { return v.Kind() == jsval::kString ? v.Str() : ""; }

}  // namespace

Result<GenReply> GenGet(const Context& ctx, const jsval::Value& request, const runinfo::RunInfo& run) {
  std::string body = jsval::Stringify(request);
  auto r = call(ctx, run.Origin + "/api/get", run.Key, &body);
  if (!r) return Fail(r.error());
  auto v = jsval::Parse(r->Body);
  if (!v || v->Kind() != jsval::kObject) {
    return Fail(Sprintf("gen: Studio answered %d without a JSON reply", static_cast<int>(r->Status)));
  }
  jsval::Value text = v->Get("text");
  if (text.Kind() == jsval::kString && !text.Str().empty()) {
    GenReply out;
    out.ok = v->Get("ok").Kind() == jsval::kBoolean && v->Get("ok").Bool();
    jsval::Value code = v->Get("code");
    if (code.Kind() == jsval::kNumber && std::isfinite(code.Num())) {
      out.code = static_cast<int>(code.Num());
    } else {
      out.code = out.ok ? 0 : 1;
    }
    out.text = text.Str();
    return out;
  }
  std::string err = v->Get("error").Kind() == jsval::kString ? v->Get("error").Str() : "";
  return GenReply{false, 1, err.empty() ? "Studio did not say how it went" : err};
}

Result<std::string> GenListing(const Context& ctx, const std::string& verb) {
  runinfo::RunInfo run;
  if (!runinfo::Running(&run)) {
    // The catalog of what can be generated belongs to the studio's generation service and the
    // person's account, neither of which this program carries: without a studio there is only
    // this much to say.
    std::string head = verb.empty() ? "What can be generated" : "What " + verb + " can generate";
    return head +
           " is listed by the running studio, and none is running.\n"
           "Start it with `frindlewick studio`, then ask again: frindlewick get" +
           (verb.empty() ? std::string() : " " + verb + " -h");
  }
  std::string url = run.Origin + "/api/get";
  if (!verb.empty()) {
    url += "?verb=" + PercentEncode(verb, "-._~");
  }
  auto r = call(ctx, url, run.Key, nullptr);
  if (!r) return Fail(r.error());
  if (r->Status != 200) {
    auto v = jsval::Parse(r->Body);
    std::string err = v && v->Kind() == jsval::kObject && v->Get("error").Kind() == jsval::kString
                          ? v->Get("error").Str()
                          : "";
    if (!err.empty()) return Fail(err);
    return Fail(Sprintf("Studio answered %d", static_cast<int>(r->Status)));
  }
  return listingOf(r->Body, !verb.empty());
}

std::pair<bool, ModelsByVerb> providerCatalog(const Context& ctx, const home::Client& c) {
  auto s = c.session();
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

MediaRequest requestFromBody(std::string_view body) {
  auto v = jsval::Parse(body);
  jsval::Value o = v && v->Kind() == jsval::kObject ? *v : jsval::Value::NewObject();
  jsval::Value args = o.Get("args");
  MediaRequest r;
  r.Folder = printed(o.Get("folder"));
  r.Verb = printed(o.Get("verb"));
  r.Args = args.Kind() == jsval::kObject ? args : jsval::Value::NewObject();
  r.Via = textOf(o.Get("via"));
  r.Model = textOf(o.Get("model"));
  r.Yes = o.Get("yes").Kind() == jsval::kBoolean && o.Get("yes").Bool();
  return r;
}

}  // namespace fw::gen
