/*
 * Makes one HTTP exchange through libcurl's easy interface and turns the outcome into a reply or
 * an error. While `curl_easy_perform` blocks the caller, it hands arriving body bytes to `collect`
 * and asks `stopWhenDone` whether to go on. Either can end the transfer, and `CallStudio` then
 * works out from the sink and the context which reason to report.
 */
#include "runinfo/call.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace fw::runinfo {

namespace {

void initCurl() {
  static std::once_flag once;
  // call_once makes threads that arrive together wait until the one global setup has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::size_t max = 0;
  std::string body;
  bool tooLarge = false;
};

std::size_t collect(char* p, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  std::size_t take = size * n;
  // With a cap of 65536 and 65000 bytes held, a chunk of 600 is refused whole; a body of exactly
  // 65536 passes.
  if (s->body.size() + take > s->max) {
    s->tooLarge = true;
    return 0;  // ends the transfer
  }
  s->body.append(p, take);
  return take;
}

int stopWhenDone(void* ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Context*>(ctx)->Done() ? 1 : 0;
}

}  // namespace

Result<StudioReply> CallStudio(const Context& ctx, const StudioRequest& req) {
  if (ctx.Done()) return Fail(ErrCancelled);
  initCurl();
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return Fail("could not make an HTTP request");
  // A header without a value removes curl's own, so a large body is not held back waiting for "100
  // Continue".
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  if (!req.Key.empty()) headers = curl_slist_append(headers, ("x-studio-key: " + req.Key).c_str());
  if (req.JSONBody) headers = curl_slist_append(headers, "Content-Type: application/json");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> hold(headers, curl_slist_free_all);
  Sink sink{.max = req.MaxBody};
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, req.Url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  if (req.JSONBody) {
    // curl keeps this pointer without copying the bytes, so the body must stay unchanged until the
    // transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.JSONBody->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.JSONBody->size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.ConnectTimeout.count()));
  if (req.Timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.Timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // curl calls the progress callback only when NOPROGRESS is off.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stopWhenDone);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ctx);
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) return Fail(ErrCancelled);
  // Comes before the `rc` check, because curl reports a refused chunk as a mere write error.
  if (sink.tooLarge) return Fail(ErrReplyTooLarge);
  if (rc != CURLE_OK) return Fail(curl_easy_strerror(rc));
  StudioReply r;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.Status);
  r.Body = std::move(sink.body);
  return r;
}

}  // namespace fw::runinfo
