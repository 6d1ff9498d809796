// One media request run from start to end: the project and the arguments checked, the provider and
// the model chosen, the person asked before a video is paid for, the verb's runner run against the
// account's gateway under a deadline that the question does not use up, the results landed under
// assets/ and the receipt answered to the agent.
//   gen::MediaRequest req{.Folder = root, .Verb = "image", .Args = args, .Gateway = &gw, ...};
//   auto text = gen::Get(ctx, req);   // progress lines, then the receipt
//   if (!text) gen::GetErrorOf(text.error())->Code;   // 2: asked wrongly, nothing spent
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "gen/catalog.h"
#include "gen/errors.h"
#include "gen/landing.h"
#include "jsval/value.h"

namespace fw::gen {

// What a request needs of the machine besides the gateway; tests shorten the waits.
struct GetDeps {
  std::chrono::milliseconds Poll{0};    // the video poll interval; zero: the runner's own
  std::chrono::milliseconds Budget{0};  // the running time allowed; zero: the verb's limit plus 60 s
  DownloadDeps Downloads;               // how pictures named by an address are fetched
  ToolPaths Tools;                      // the ffmpeg and ffprobe the runners and the landing start
  LandingDeps Landing;                  // with no Trash: MachineLanding({}, Tools); the studio's gives
                                        // its library's trash
};

// One media request.
struct MediaRequest {
  std::string Folder;               // the project folder
  std::string Verb;                 // one of the five verbs
  jsval::Value Args;                // the options given (an object, or undefined)
  std::string Via;                  // "" (the person's choice) or "home"
  std::string Model;                // a model id for this request; "": the chosen or first model
  bool Yes = false;                 // the person already agreed to the spend
  gen::Gateway* Gateway = nullptr;  // the account's model gateway
  gen::Choices Choices;             // the person's provider and model per verb
  ModelsByVerb Models;              // the models the account offers, per verb
  bool Connected = false;           // the person is signed in
  gen::Asker* Asker = nullptr;      // where spend questions and notices go; null: nowhere
  // Not empty when there is no account service at all: the refusal (code 1) said where the account
  // is first needed, after the checks that need none.
  std::string Unserved;
  GetDeps Deps;
};

// The answer of one request: its progress lines, then its receipt, joined by line feeds. Errors:
// always a GetError (code 2: the request can be put right; 1: the rest, NotConnected and Balance
// marking the account's two conditions).
Result<std::string> Get(const Context& ctx, const MediaRequest& req);

// Transcribes a project-relative recording with the spend agreed (the answer is dropped). Errors:
// Get's, or the not-connected one for asr when the account cannot transcribe.
Status Transcribe(const Context& ctx, const std::string& src, const MediaRequest& req);

// Hands the verb to its runner. Errors: the runner's; code 1 for a verb none serves.
Result<RunResult> Run(const Context& ctx, std::string_view verb, const jsval::Value& args,
                      const RunContext& rc);

// The model of `choice` among `models`, else the first; none when there are no models.
std::optional<Model> ModelFor(const std::vector<Model>& models, const std::string& choice);

// A time budget whose clock can be paused: Ctx() ends when the running time is used up, and
// TimedOut() tells afterwards that this (not the parent) ended it. Dropping it ends Ctx().
class Deadline {
 public:
  Deadline(const Context& parent, std::chrono::milliseconds budget);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  const Context& Ctx() const { return ctx_; }
  // Stops the clock; the time since the last resume is taken off the time left.
  void Pause();
  // Starts the clock again for the time left (ending at once when none is left).
  void Resume();
  bool TimedOut() const;

 private:
  void tick();  // the timer's task

  using Clock = std::chrono::steady_clock;
  Context ctx_;
  CancelFunc cancel_;
  mutable std::mutex mu_;  // guards left_, since_, running_, fired_, stop_
  std::condition_variable cv_;
  Clock::duration left_;
  Clock::time_point since_;
  bool running_ = false, fired_ = false, stop_ = false;
  std::thread timer_;  // waits on cv_ until the clock runs out or the deadline is dropped
};

}  // namespace fw::gen
