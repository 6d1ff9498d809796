// The built-in assistant of every project the studio serves: one turn at a time per project with
// a queue for the messages that arrive meanwhile, cancelling, the person's answers to permission
// requests and questions, every event sent to the project's pages and kept for pages that join
// late, one tool session per project, and the file changes of each turn recorded after it.
//
//   agent::Manager m(deps);
//   (void)m.Prompt(root, "c_1", "t_1", "make it blue", {}, "model-x");  // the turn runs on its own task
//   auto r = m.Running(root);                                           // for a page that opens now
//   m.Close();                                                          // at the studio's shutdown
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/message.h"
#include "agent/request.h"
#include "agent/tools.h"
#include "base/error.h"
#include "jsval/value.h"

namespace fw::agent {

inline constexpr ErrorId ErrBadTurn{"agent: 会话 id、轮 id 不合法或没有选模型"};
inline constexpr ErrorId ErrClosed{"agent: 引擎已关闭"};
inline constexpr ErrorId ErrBusy{"agent: a turn is already running in this project"};
inline constexpr ErrorId ErrNoModel{"agent: no turn is running and no model is remembered"};
inline constexpr ErrorId ErrNotPending{"agent: no such pending request"};

inline constexpr std::chrono::milliseconds kAskWait{900000};
inline constexpr std::chrono::milliseconds kCloseWait{5000};

// Takes one assistant event of the project; called on the task that emitted it, never under a lock.
using Sink = std::function<void(const jsval::Value& event)>;

struct ManagerDeps {
  ChatFn Chat;  // the model gateway's streamed chat
  // Makes a project's tool session, on a turn's task.
  std::function<Result<std::unique_ptr<agent::Tools>>(const std::filesystem::path& root)> Tools;
  std::string Manual;                                        // the film-making manual
  std::function<agent::Sink(const std::string& root)> Sink;  // absent or empty: events go nowhere
  std::function<bool(const std::string& root)> Watching;     // an editor page follows the project
  std::function<bool(std::string_view model)> Vision;        // the model sees pictures
  std::filesystem::path ShellPath;                           // first on a shell command's search path
  SleepFn Sleep;                                             // absent: a real wait
  std::chrono::milliseconds Stall{0};                        // 0 or less: 300 s
  std::chrono::milliseconds Wait{0};                         // 0 or less: 900 s
};

// "local:" and 10 random characters of 0-9a-z.
std::string NewTurnID();

struct RunningTurn {
  std::string Session, TurnID;
  std::vector<jsval::Value> Events;  // every event so far, each the one that went out (shared, not copied)
  bool Running = false;
};

class Manager {
 public:
  explicit Manager(ManagerDeps deps);
  ~Manager();  // closes
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts a turn. Errors: ErrBadTurn, ErrClosed, ErrBusy.
  Status Prompt(const std::string& root, std::string_view session, std::string_view turn, std::string text,
                std::vector<Image> images, std::string_view model);
  // Queues the message behind the running turn (false), or starts it as a turn of its own with the
  // project's model (true). Errors: ErrBadTurn, ErrClosed, ErrNoModel.
  Result<bool> Steer(const std::string& root, std::string_view session, std::string text,
                     std::vector<Image> images);
  // Drops the session's queued messages and ends its running turn.
  void Cancel(const std::string& root, std::string_view session);
  // The person's choice for a permission request (none: dismissed). Errors: ErrNotPending.
  Status Permission(const std::string& root, std::string_view requestId, std::optional<std::string> option);
  // The person's answers to a question (null: closed without an answer). Errors: ErrNotPending.
  Status Answer(const std::string& root, std::string_view requestId, jsval::Value answers);
  RunningTurn Running(const std::string& root) const;
  bool Working(const std::string& root) const;
  // Refuses new work, ends every turn, waits for them up to 5 s and closes every tool session, also
  // one that a turn which did not stop still holds.
  void Close();

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace fw::agent
