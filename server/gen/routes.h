// The studio's generation and provider routes under /api: GET /get (what can be made now), POST /get
// (one media request run to its end, asking the person before a video spends), POST
// /get/asks/:askId (the person's answer from a page), GET /providers, PUT /providers/use and POST
// /providers/:providerId/billing (the provider and model chosen per verb, in providers.json).
// With no account service POST /get answers {"ok":false,"code":1,"text": the one refusal} where the
// request first needs the account (after the body, the project, the options and a current
// transcript); GET /providers answers the refusal itself (503, code "no-account-service"), and PUT
// /providers/use only for a choice of a provider: a verb is still switched off without one.
//
//   auto spends = std::make_shared<gen::Spending>();          // before the studio: sockets, update, close
//   gen::AddRoutes(api, {.Spends = spends, .Events = host.Events, .Home = client, .Dir = dirs.Data});
//   // POST /api/get {"folder":"/p","verb":"image","args":{"prompt":"cat","out":"intro"}}
//   //   -> {"ok":true,"text":"{\"images\":[...]}"}   or {"ok":false,"code":2,"text":"..."}
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "gen/ask.h"
#include "gen/get.h"
#include "home/home.h"
#include "route/events.h"
#include "route/web.h"

namespace fw::gen {

// The studio's one set of spend questions and its count of running media requests. It is made
// before the studio's router, since the project sockets replay its open questions, the update
// route reads `making` and the studio's close stops it; its questions reach the pages through the
// event hub that AddRoutes hands it. Safe to use from any task.
class Spending {
 public:
  explicit Spending(std::chrono::milliseconds wait = kAskWait);
  Spending(const Spending&) = delete;
  Spending& operator=(const Spending&) = delete;
  askState& Asks() { return asks_; }
  // Whether a media request runs now.
  bool Making() const { return asks_.making.load() > 0; }
  // The hub the questions are shown through; until it is given they find no page (None).
  void SetEvents(route::ProjectEvents* events);

 private:
  struct Hub {
    std::mutex mu;  // guards events
    route::ProjectEvents* events = nullptr;
  };
  std::shared_ptr<Hub> hub_;  // first: asks_ is built on it
  askState asks_;
};

struct RouteDeps {
  std::shared_ptr<Spending> Spends;          // the studio's one; outlives the router
  route::ProjectEvents* Events = nullptr;    // the studio's event hub; null: no page is ever asked
  std::shared_ptr<const home::Client> Home;  // the studio's one account client
  std::filesystem::path Dir;                 // the data folder holding providers.json
  GetDeps Get;                               // what each request needs of the machine
};

// Adds the generation and provider routes to the studio's key group and gives `Spends` the hub.
void AddRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::gen
