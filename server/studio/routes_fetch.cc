/*
 * Starts, reports and cancels background repository fetches over HTTP, keeping no state of its
 * own: the handlers share one job table through the shared_ptr their routes capture. A start takes
 * the url out of the JSON body as text and leaves judging it to the table, and start and lookup
 * answer through the same job-or-error step.
 */
#include "filmdoc/tagtext.h"
#include "jsval/convert.h"
#include "studio/routes_library.h"
#include "studio/routes_library_internal.h"

namespace fw::studio {
using route::Ctx;
using route::fail;
using route::JsonBody;
using route::Obj;
using route::RawJSON;
using route::Router;
using route::writeJSON;

void fetchFail(Ctx& c, const Error& err) {
  if (err.Is(fetch::ErrFetch)) return fail(c, err);
  fail(c, 500, err.text());
}

namespace {

void answerJob(Ctx& c, const Result<fetch::FetchJob>& job) {
  if (!job) {
    fetchFail(c, job.error());
    return;
  }
  writeJSON(c, 200, Obj{{"job", RawJSON{fetch::FetchJobJSON(*job)}}});
}

void startFetch(Ctx& c, fetch::Fetches& jobs) {
  jsval::Value body;
  if (!JsonBody(c, &body)) return;
  // Only an object carries an address; null and undefined read as no address at all.
  jsval::Value url = body.Kind() == jsval::kObject ? body.Get("url") : jsval::Value();
  // A number turns into its text, so 42 reaches the table as "42" and is refused there as no web
  // address.
  std::string text = jsval::nullish(url) ? "" : jsval::jsStr(url);
  answerJob(c, jobs.start(text));
}

}  // namespace

void fetchRoutes(Router::Group& api, const std::shared_ptr<fetch::Fetches>& jobs) {
  api.POST("/projects/fetch", {[jobs](Ctx& c) { startFetch(c, *jobs); }});
  api.GET("/projects/fetch/:jobId", {[jobs](Ctx& c) { answerJob(c, jobs->get(c.Param("jobId"))); }});
  api.DELETE("/projects/fetch/:jobId", {[jobs](Ctx& c) {
               // The answer does not depend on the id, so cancelling an unknown or ended job also
               // gets 200.
               jobs->cancel(c.Param("jobId"));
               writeJSON(c, 200, Obj{});
             }});
}

}  // namespace fw::studio
