// The studio's side of spend questions: a question is shown in every page that has the project
// open, waits for the person (15 minutes at most), and its outcome is told to those pages; notices
// need no answer; a page that opens late is handed the questions still open; closing the studio
// settles them all. It also counts the media requests running, so that no update starts under them.
//   gen::askState asks(pages);                     // one per studio, handed to every request
//   auto a = asks.Ask(ctx, root, spend);           // Allow, Deny, Timeout or None
//   asks.Answer(id, true);                         // from the page's dialog
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "gen/errors.h"
#include "jsval/value.h"

namespace fw::gen {

// One event for a project's pages: "ask" (Ask: {id, spend...}), "asked" (ID) or "notice" (Notice:
// {id, kind, provider, providerId}); the members a type does not use stay undefined or empty.
struct AskEvent {
  std::string Type;
  std::string ID;
  jsval::Value Ask;
  jsval::Value Notice;
};

// The studio's pages as the questions reach them.
struct Pages {
  // The project keys (absolute, links resolved) that have a page subscribed now; any thread.
  std::function<std::vector<std::string>()> Roots;
  // Delivers an event to the pages of a key from Roots; called outside every lock of askState.
  std::function<void(const std::string&, const AskEvent&)> Send;
};

// How long a question waits for the person.
inline constexpr std::chrono::milliseconds kAskWait = std::chrono::minutes(15);

class askState : public Asker {
 public:
  explicit askState(Pages pages, std::chrono::milliseconds wait = kAskWait)
      : pages_(std::move(pages)), wait_(wait) {}

  // Shows the question to the project's pages and blocks until the person answers, the wait ends or
  // ctx ends (both Timeout), or the studio closes (Timeout). None at once when no page shows the
  // project or the studio is closing. Never fails.
  Result<gen::Answer> Ask(const Context& ctx, const std::string& root, const Spend& s) override;
  // Sends the notice to the project's pages, or drops it when none is open. Does not block.
  void Tell(const std::string& root, const Notice& n) override;
  // Settles an open question with Allow or Deny; whether the id was open.
  bool Answer(const std::string& id, bool allow);
  // The "ask" events of the project's open questions, oldest first.
  std::vector<AskEvent> Pending(const std::string& root);
  // Settles every open question as Timeout and refuses new ones (the studio is closing).
  void Stop();
  // The key of a page root showing the project, "" when none does.
  std::string shown(const std::string& root) const;

  // Media requests running now; the generation route adds and takes away 1 around each.
  std::atomic<std::int64_t> making{0};

 private:
  // One open question; its answer is put by whoever unfiles it, exactly once.
  struct Waiting {
    std::uint64_t seq = 0;
    std::string root;
    AskEvent event;
    std::mutex m;  // guards answer and gone
    std::condition_variable cv;
    std::optional<gen::Answer> answer;
    bool gone = false;  // the asker's context ended
  };
  static void put(Waiting& w, gen::Answer a);
  gen::Answer await(const Context& ctx, const std::string& id, const std::shared_ptr<Waiting>& w);

  const Pages pages_;
  const std::chrono::milliseconds wait_;
  std::mutex mu_;  // guards waiting_, stopped_, next_
  std::map<std::string, std::shared_ptr<Waiting>> waiting_;
  bool stopped_ = false;
  std::uint64_t next_ = 0;
};

// Counts one media request in the studio's `making` for as long as it lives, on every way out.
class Making {
 public:
  explicit Making(askState& s) : s_(s) { s_.making++; }
  ~Making() { s_.making--; }
  Making(const Making&) = delete;
  Making& operator=(const Making&) = delete;

 private:
  askState& s_;
};

}  // namespace fw::gen
