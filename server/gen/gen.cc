#include "gen/gen.h"

#include <curl/curl.h>

#include <cmath>
#include <memory>
#include <mutex>

#include "base/format.h"

namespace fw::gen {

namespace {

constexpr size_t kMaxBody = 16u << 20;

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string body;
  bool tooLarge = false;
};

size_t collect(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t take = size * n;
  if (s->body.size() + take > kMaxBody) {
    s->tooLarge = true;
    return 0;  // ends the transfer
  }
  s->body.append(p, take);
  return take;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Context*>(user)->Done() ? 1 : 0;
}

struct HttpReply {
  long status = 0;
  std::string body;
};

// One request to the studio on loopback: no proxy, no redirects followed, ended by the context.
Result<HttpReply> call(const Context& ctx, const std::string& url, const std::string& key,
                       const std::string* postJSON) {
  initCurl();
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return Fail("gen: could not make an HTTP request");
  Sink sink;
  curl_slist* headers = nullptr;
  std::string keyHeader = "x-studio-key: " + key;
  headers = curl_slist_append(headers, keyHeader.c_str());
  if (postJSON) headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> hold(headers, curl_slist_free_all);
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ctx);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  if (postJSON) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, postJSON->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postJSON->size()));
  }
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) return Fail(ErrCancelled);
  if (sink.tooLarge) return Fail("gen: Studio's reply is larger than 16 MiB");
  if (rc != CURLE_OK) return Fail(Sprintf("gen: asking Studio failed: %s", curl_easy_strerror(rc)));
  HttpReply r;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  r.body = std::move(sink.body);
  return r;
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

}  // namespace

Result<GenReply> GenGet(const Context& ctx, const jsval::Value& request, const runinfo::RunInfo& run) {
  std::string body = jsval::Stringify(request);
  auto r = call(ctx, run.Origin + "/api/get", run.Key, &body);
  if (!r) return Fail(r.error());
  auto v = jsval::Parse(r->body);
  if (!v || v->Kind() != jsval::kObject) {
    return Fail(Sprintf("gen: Studio answered %d without a JSON reply", static_cast<int>(r->status)));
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
    return head + " is listed by the running studio, and none is running.\n"
                  "Start it with `frindlewick studio`, then ask again: frindlewick get" +
           (verb.empty() ? std::string() : " " + verb + " -h");
  }
  std::string url = run.Origin + "/api/get";
  if (!verb.empty()) {
    initCurl();
    char* esc = curl_easy_escape(nullptr, verb.data(), static_cast<int>(verb.size()));
    if (!esc) return Fail("gen: could not write the verb into the address");
    url += "?verb=" + std::string(esc);
    curl_free(esc);
  }
  auto r = call(ctx, url, run.Key, nullptr);
  if (!r) return Fail(r.error());
  if (r->status != 200) {
    auto v = jsval::Parse(r->body);
    std::string err = v && v->Kind() == jsval::kObject && v->Get("error").Kind() == jsval::kString
                          ? v->Get("error").Str()
                          : "";
    if (!err.empty()) return Fail(err);
    return Fail(Sprintf("Studio answered %d", static_cast<int>(r->status)));
  }
  return listingOf(r->body, !verb.empty());
}

}  // namespace fw::gen
