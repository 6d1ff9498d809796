// The studio's account routes (/api/home/...: sign-in state, the sign-in calls, sign-out, account
// and credits, models), the sign-in of sibling programs (POST /sign-in outside the key group, the
// pending offer and the person's answer), and the studio's one account client. With no account
// service the status says "configured": false and every other call answers the one refusal
// (NoAccountService, 503).
//   auto bell = std::make_shared<home::PageBell>();
//   auto client = home::newHomeClient(std::nullopt, dirs.Data, bell);
//   home::AddRoutes(api, {.Home = client, .Root = host.Root, .Bell = bell, .Key = host.Key});
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "home/home.h"
#include "home/signin.h"
#include "route/web.h"

namespace fw::home {

// The editor-wide events, wired to the studio's sockets once they exist. Safe from any thread.
class PageBell {
 public:
  // Connects the bell: `send` sends an event of the type to every open page, `pages` counts them.
  void wire(std::function<void(const std::string&)> send, std::function<int()> pages);
  // Sends the event; nothing before wiring.
  void ring(const std::string& type) const;
  int pages() const;

 private:
  mutable std::mutex mu_;  // guards the two functions
  std::function<void(const std::string&)> send_;
  std::function<int()> pages_;
};

// The studio's one account client: a copy of `given` (its empty Dir the data folder `home`) or the
// environment's settings, whose OnExpired tells every open page "home-auth-expired".
std::shared_ptr<const Client> newHomeClient(const std::optional<Config>& given,
                                            const std::filesystem::path& home,
                                            std::shared_ptr<PageBell> bell);

struct RouteDeps {
  std::shared_ptr<const Client> Home;
  route::Router* Root = nullptr;    // for POST /sign-in, outside the key group
  std::shared_ptr<PageBell> Bell;   // the editor-wide events
  std::string Key;                  // the launch key a sibling program shows as its bearer
  std::shared_ptr<SignIns> Offers;  // null: no offers (no card, or sign-in not required)
  // Resyncs the app card after an adoption (null without offers); on the request's task.
  std::function<void()> CardSync;
  // Writes one line to the log (standard error with date and time when null); any thread.
  std::function<void(const std::string& line)> Log;
};

void AddRoutes(route::Router::Group& api, const RouteDeps& d);

}  // namespace fw::home
