/*
 * Sends HTTP requests through libcurl's easy interface and follows redirects by hand. The public
 * calls go through sendChain(), which runs sendOnce() for each hop until an answer is not to be
 * followed. Within a hop, curl's callbacks share one Transfer: header lines fill the head, and the
 * head is judged once, at the first body byte or after the transfer. That judgement either follows
 * a redirect or hands the head to the caller, whose onHead result decides whether body pieces
 * reach onBody. Cancellation is polled through curl's progress callback.
 */
#include "httpclient/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <mutex>
#include <optional>

#include "base/format.h"

namespace fw::httpclient {

// Names match without regard to case, and the first of several equal headers wins.
std::string HttpHead::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return "";
}

namespace {

void initCurl() {
  static std::once_flag once;
  // curl_global_init is not thread-safe in older libcurl builds, so concurrent first requests wait
  // for a single call here.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer's state, shared with curl's callbacks on the sending task.
struct Transfer {
  CURL* h = nullptr;
  const Context* ctx = nullptr;
  HttpHead head;
  bool headDone = false;  // the head was judged (at the first body byte or at the end)
  bool redirect = false;  // a redirect to follow: its body is dropped
  bool wantBody = false;
  std::function<bool(const HttpHead&)> judge;  // decides redirect or hands the head on
  const std::function<Status(std::string_view)>* onBody = nullptr;
  // Keeps the caller's own error, because curl itself would report only a failed write.
  std::optional<Error> bodyError;
};

std::string trimHeader(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  return s.substr(i);
}

size_t onHeaderLine(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // curl's buffer is not NUL-terminated, so the length must be given. Returning anything but the
  // full byte count would abort the transfer.
  std::string line(p, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->head.Headers.clear();  // a new answer (after a 100 Continue, say)
    return size * n;
  }
  // Only the first colon splits: "X-Time: 10:20" gives the name "X-Time" and the value "10:20".
  // Lines without a colon, such as the blank one that ends the head, are skipped.
  size_t colon = line.find(':');
  if (colon != std::string::npos)
    t->head.Headers.emplace_back(line.substr(0, colon), trimHeader(line.substr(colon + 1)));
  return size * n;
}

void judgeHead(Transfer* t) {
  // sendOnce() calls this again after the transfer, so the guard keeps the caller's onHead from
  // running twice for one answer.
  if (t->headDone) return;
  t->headDone = true;
  long status = 0;
  curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &status);
  t->head.Status = static_cast<int>(status);
  t->wantBody = t->judge(t->head);
}

size_t onBodyPiece(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  judgeHead(t);
  // Must come before the wantBody test: a followed redirect also has wantBody false, but its body
  // is drained and not treated as an abort.
  if (t->redirect) return size * n;
  if (!t->wantBody) return 0;  // ends the transfer: the caller left the body unread
  auto st = (*t->onBody)(std::string_view(p, size * n));
  if (!st) {
    t->bodyError = st.error();
    return 0;
  }
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero result makes curl abort, so cancellation also takes effect while no data is
  // arriving.
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

// The outcome of one hop: followed is false when the chain ends here, otherwise next is the
// address to ask for.
struct Sent {
  bool followed = false;
  std::string next;
};

// One request of a redirect chain.
Result<Sent> sendOnce(const Context& ctx, const HttpClient& client, const std::string& url,
                      const std::string& first, int made, const HttpRequest& req,
                      const std::function<bool(const HttpHead&)>& onHead,
                      const std::function<Status(std::string_view)>& onBody, bool* gotHead, bool noBody) {
  const auto& headers = req.Headers;
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return Fail("http: could not make a request");
  curl_slist* list = nullptr;
  // curl_slist_append copies the text, so the temporary string may go at once.
  for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  // A body goes at once: no wait for a "100 Continue" the server may never send.
  if (req.Body) list = curl_slist_append(list, "Expect:");
  // curl does not copy the list, so it must stay alive until the transfer is over.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> hold(list, curl_slist_free_all);
  Transfer t;
  t.h = c.get();
  t.ctx = &ctx;
  t.onBody = &onBody;
  Sent sent;
  // Runs inside curl_easy_perform or in the judgeHead() call after it, while the locals it
  // captures by reference still exist.
  t.judge = [&](const HttpHead& head) {
    if (head.Status >= 300 && head.Status < 400) {
      char* loc = nullptr;
      // curl gives the target as an absolute address, resolved against the current one, or null
      // when the answer has no Location.
      curl_easy_getinfo(t.h, CURLINFO_REDIRECT_URL, &loc);
      if (loc) {
        std::string next = loc;
        // made counts requests from 1, so the default rule follows nine redirects; a redirect
        // answering the tenth request goes to the caller as an ordinary answer.
        bool follow = client.FollowRedirect ? client.FollowRedirect(made, first, next) : made < 10;
        if (follow) {
          t.redirect = true;
          sent = {true, next};
          return false;
        }
      }
    }
    // Set only for the head the caller gets to see, not for redirects that are followed.
    if (gotHead) *gotHead = true;
    return onHead(head);
  };
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (noBody) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (req.Body) {
    // curl keeps this pointer without copying, so req.Body must stay unchanged until the transfer
    // ends. The explicit size below lets the body hold NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.Body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body->size()));
  }
  // This replaces only the method word. HEAD is left to CURLOPT_NOBODY, which also tells curl not
  // to wait for a body.
  if (req.Method != "GET" && !noBody) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  // Zero means no limit on the whole transfer. The limit applies to each hop, not to the chain.
  if (client.Timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(client.Timeout.count()));
  // A redirect is followed by hand, so only web addresses may be asked for (never file: or others).
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for timeouts, which are unsuitable in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyPiece);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.ConnectTimeout.count()));
  if (client.KeepAlive.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(client.KeepAlive.count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(client.KeepAlive.count()));
  }
  if (!client.CAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, client.CAFile.c_str());
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  CURLcode rc = curl_easy_perform(h);
  // detail is destroyed before the handle, so the handle must not keep pointing at it.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  // The order of these checks matters: an abort by a callback also shows up as a curl error, so
  // cancellation and the caller's own error are tested first. A transfer that finished just as the
  // context ended also counts as cancelled.
  if (ctx.Done()) return Fail(ErrCancelled);
  if (t.bodyError) return Fail(*t.bodyError);
  // Declining the body makes onBodyPiece() return 0, which curl reports as a write error; here it
  // is the expected end, so the call succeeds.
  if (rc == CURLE_WRITE_ERROR && t.headDone && !t.wantBody) return sent;  // the body was left unread
  if (rc != CURLE_OK) {
    std::string reason = curl_easy_strerror(rc);
    // curl's own words name the address and the system's reason ("Connection refused"), which
    // its code alone does not.
    if (detail[0] != '\0' && reason != detail) reason += Sprintf(" (%s)", detail);
    // The bare reason becomes the cause, so callers that unwrap to the innermost error get it
    // without the prefix.
    return Fail(Error(Sprintf("http: %s", reason), Error(reason)));
  }
  // It may still find a redirect and fill in sent, so it has to run before the return.
  judgeHead(&t);  // an answer without a body
  return sent;
}

}  // namespace

namespace {

// One request and the redirects the client's rule follows.
Status sendChain(const Context& ctx, const HttpClient& client, const HttpRequest& req,
                 const std::function<bool(const HttpHead&)>& onHead,
                 const std::function<Status(std::string_view piece)>& onBody, bool* gotHead, bool noBody) {
  initCurl();
  if (gotHead) *gotHead = false;
  const std::string& url = req.Url;
  // at moves along the chain while url stays the first address, which the client's redirect rule
  // receives next to the new target. Each hop uses the method, headers and body of the same req.
  std::string at = url;
  for (int made = 1;; made++) {
    auto sent = sendOnce(ctx, client, at, url, made, req, onHead, onBody, gotHead, noBody);
    if (!sent) return Fail(sent.error());
    if (!sent->followed) return {};
    at = sent->next;
  }
}

}  // namespace

Status HttpGet(const Context& ctx, const HttpClient& client, const std::string& url,
               const std::vector<std::pair<std::string, std::string>>& headers,
               const std::function<bool(const HttpHead&)>& onHead,
               const std::function<Status(std::string_view piece)>& onBody, bool* gotHead) {
  return sendChain(ctx, client, HttpRequest{.Url = url, .Headers = headers}, onHead, onBody, gotHead, false);
}

Status HttpSend(const Context& ctx, const HttpClient& client, const HttpRequest& req,
                const std::function<bool(const HttpHead&)>& onHead,
                const std::function<Status(std::string_view piece)>& onBody, bool* gotHead) {
  return sendChain(ctx, client, req, onHead, onBody, gotHead, false);
}

Result<HttpHead> HttpHeadOf(const Context& ctx, const HttpClient& client, const std::string& url) {
  HttpHead got;
  auto keep = [&](const HttpHead& h) {
    got = h;
    // Refusing the body is harmless for HEAD: no body piece arrives, and the head is judged after
    // the transfer. With redirects followed, got holds the last answer's head.
    return false;
  };
  auto none = [](std::string_view) -> Status { return {}; };
  if (auto st = sendChain(ctx, client, HttpRequest{.Method = "HEAD", .Url = url}, keep, none, nullptr, true);
      !st)
    return Fail(st.error());
  return got;
}

}  // namespace fw::httpclient
