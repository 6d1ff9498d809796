#include "gen/routes.h"

#include <algorithm>

#include "gen/gen.h"
#include "gen/internal.h"
#include "gen/verbs_internal.h"
#include "route/answer.h"

namespace fw::gen {

namespace {

using route::Ctx;
using route::Obj;

// The provider verbs joined by ", ", as the refusal of an unknown one lists them.
std::string providerVerbList() {
  std::string out;
  for (const auto& v : providerVerbs()) out += (out.empty() ? "" : ", ") + v;
  return out;
}

// The ids of the account's models for a verb.
const std::vector<Model>& modelsOf(const ModelsByVerb& models, const std::string& verb) {
  static const std::vector<Model> none;
  auto it = models.find(verb);
  return it == models.end() ? none : it->second;
}

struct Shared {
  RouteDeps d;
  std::mutex providersMu;  // serialises the read-modify-write of providers.json
};

void catalogRoute(Ctx& c, const Shared& s) {
  auto [connected, models] = providerCatalog(Context(), *s.d.Home);
  auto listing = Catalog(c.Query("verb"), connected, models, ReadChoices(s.d.Dir));
  if (!listing) return route::fail(c, 400, listing.error().text());
  route::writeJSON(c, 200, *listing);
}

// POST /get: the body's request with the studio's account, choices and spend questions, run to its
// end; every outcome is a 200 so the caller always gets the pipeline's own text.
void getRoute(Ctx& c, const Shared& s) {
  Making counted(s.d.Spends->Asks());
  std::string body;
  if (!route::ReadBody(c, &body)) return;
  MediaRequest req = requestFromBody(body);
  // The request ends with its caller: a client that hangs up withdraws the question and spends
  // nothing.
  Context ctx = c.Lifetime();
  HomeGateway gateway(*s.d.Home);
  req.Gateway = &gateway;
  req.Choices = ReadChoices(s.d.Dir);
  // Every verb is made through the account: without a service the pipeline still checks the
  // project and the request, and answers a current transcript, before it says so.
  if (s.d.Home->Configured()) {
    auto [connected, models] = providerCatalog(ctx, *s.d.Home);
    req.Models = std::move(models);
    req.Connected = connected;
  } else {
    req.Unserved = home::kNoAccountService;
  }
  req.Asker = &s.d.Spends->Asks();
  req.Deps = s.d.Get;
  auto text = Get(ctx, req);
  if (!text) {
    const GetError* g = GetErrorOf(text.error());
    return route::writeJSON(c, 200,
                            Obj{{"ok", false}, {"code", g ? g->Code : 1}, {"text", text.error().text()}});
  }
  route::writeJSON(c, 200, Obj{{"ok", true}, {"text", *text}});
}

void answerRoute(Ctx& c, const Shared& s) {
  jsval::Value body;
  if (!route::ObjectBody(c, &body)) return;
  jsval::Value allow = body.Get("allow");
  bool yes = allow.Kind() == jsval::kBoolean && allow.Bool();
  route::writeJSON(c, 200, Obj{{"answered", s.d.Spends->Asks().Answer(c.Param("askId"), yes)}});
}

void providersRoute(Ctx& c, const Shared& s) {
  if (!s.d.Home->Configured()) return route::fail(c, home::NoAccountService());
  auto [connected, models] = providerCatalog(Context(), *s.d.Home);
  route::writeJSON(c, 200, State(connected, models, ReadChoices(s.d.Dir)));
}

// The checks of a choice change, before any lock or file: the refusal's text, or none.
std::optional<std::string> refusal(const std::string& verb, const std::string& provider,
                                   const std::optional<std::string>& model, bool connected,
                                   const std::vector<Model>& offered) {
  const auto& verbs = providerVerbs();
  if (std::find(verbs.begin(), verbs.end(), verb) == verbs.end()) return "verb: one of " + providerVerbList();
  if (!provider.empty() && (provider != "home" || !connected || offered.empty()))
    return provider + " cannot do " + verb;
  if (model) {
    bool known = std::any_of(offered.begin(), offered.end(), [&](const Model& m) { return m.ID == *model; });
    if (!known || provider.empty())
      return (provider.empty() ? std::string("no provider") : provider) + " has no model " + *model +
             " for " + verb;
  }
  return std::nullopt;
}

// PUT /providers/use: one verb's provider and model changed, the other verbs' kept.
void useRoute(Ctx& c, Shared& s) {
  jsval::Value body;
  if (!route::ObjectBody(c, &body)) return;
  std::string verb = body.Get("verb").Kind() == jsval::kString ? body.Get("verb").Str() : "";
  std::string provider = printedMember(body.Get("provider"));
  jsval::Value m = body.Get("model");
  std::optional<std::string> model;
  if (!m.IsUndefined() && m.Kind() != jsval::kNull && !(m.Kind() == jsval::kString && m.Str().empty()))
    model = printedMember(m);
  const auto& verbs = providerVerbs();
  if (std::find(verbs.begin(), verbs.end(), verb) == verbs.end())
    return route::fail(c, 400, "verb: one of " + providerVerbList());
  // Without an account service only a choice of a provider needs the account: a verb can still be
  // switched off, and a model without a provider is refused as ever.
  bool served = s.d.Home->Configured();
  if (!served && !provider.empty()) return route::fail(c, home::NoAccountService());
  auto [connected, models] = served ? providerCatalog(Context(), *s.d.Home) : std::pair<bool, ModelsByVerb>{};
  const std::vector<Model>& offered = modelsOf(models, verb);
  if (auto no = refusal(verb, provider, model, connected, offered)) return route::fail(c, 400, *no);
  std::lock_guard<std::mutex> l(s.providersMu);
  Choices choices = ReadChoices(s.d.Dir);
  choices.Use[verb] = provider;
  if (!model || offered.front().ID == *model)
    choices.Model.erase(verb);
  else
    choices.Model[verb] = *model;
  if (!WriteChoices(s.d.Dir, choices)) return route::fail(c, 500, "保存失败");
  route::writeJSON(c, 200, State(connected, models, choices));
}

void billingRoute(Ctx& c) {
  if (c.Param("providerId") != "home") return route::fail(c, 404, "no such provider");
  route::writeJSON(c, 200, Obj{});
}

}  // namespace

Spending::Spending(std::chrono::milliseconds wait)
    : hub_(std::make_shared<Hub>()),
      asks_(Pages{.Roots =
                      [hub = hub_] {
                        std::lock_guard<std::mutex> l(hub->mu);
                        return hub->events ? hub->events->Roots() : std::vector<std::string>{};
                      },
                  .Send =
                      [hub = hub_](const std::string& root, const AskEvent& e) {
                        route::ProjectEvents* events;
                        {
                          std::lock_guard<std::mutex> l(hub->mu);
                          events = hub->events;
                        }
                        if (events) events->SpendChanged(root, e.Type, e.ID, e.Ask, e.Notice);
                      }},
            wait) {}

void Spending::SetEvents(route::ProjectEvents* events) {
  std::lock_guard<std::mutex> l(hub_->mu);
  hub_->events = events;
}

void AddRoutes(route::Router::Group& api, const RouteDeps& d) {
  auto s = std::make_shared<Shared>();
  s->d = d;
  d.Spends->SetEvents(d.Events);
  api.GET("/get", {[s](Ctx& c) { catalogRoute(c, *s); }});
  api.POST("/get", {[s](Ctx& c) { getRoute(c, *s); }});
  api.POST("/get/asks/:askId", {[s](Ctx& c) { answerRoute(c, *s); }});
  api.GET("/providers", {[s](Ctx& c) { providersRoute(c, *s); }});
  api.PUT("/providers/use", {[s](Ctx& c) { useRoute(c, *s); }});
  api.POST("/providers/:providerId/billing", {[](Ctx& c) { billingRoute(c); }});
}

}  // namespace fw::gen
