// What passes between the generation requests, the model gateway, the person and the runners: the
// one error of generation (GetError, code 1 failed or 2 asked wrongly), the gateway and asker
// interfaces, the spend question and notice, the run context a runner gets and the result it
// gives. Every text is one English sentence for the agent that made the request.
//   auto raw = rc.Gateway->CallRaw(ctx, "POST", "images/generations", "application/json", body);
//   if (!raw) return Fail(mapHomeErr(raw.error()));        // 401: not connected, 402: ErrBalance
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tools.h"
#include "home/gateway.h"
#include "httpclient/http.h"
#include "jsval/value.h"

namespace fw::gen {

// The product name the texts give.
inline constexpr std::string_view kProduct = "Frindlewick";

// The identity of every generation error but the balance one and those with an identity of their
// own (ErrWrongLineCount).
inline constexpr ErrorId ErrGet{"generation failed"};
// The identity of every balance failure, however it was made: callers test Is(ErrBalance).
inline constexpr ErrorId ErrBalance{"Frindlewick doesn't have enough balance for this."};

// The record a generation error carries (read back with GetErrorOf).
struct GetError {
  int Code = 1;  // 1: the request failed; 2: it was asked wrongly (nothing was spent)
  std::string Msg;
  bool NotConnected = false;  // not signed in, or no model offered for the verb
  bool Balance = false;       // not enough credit
};

// The record of a generation error, null for any other error.
const GetError* GetErrorOf(const Error& e);

// One model the account offers.
struct Model {
  std::string ID, Name;
};

// The model gateway as the runners see it (the account client implements it).
class Gateway {
 public:
  virtual ~Gateway() = default;
  // One request whose whole answer is wanted. Errors: the gateway's (pass them through mapHomeErr).
  virtual Result<home::RawAnswer> CallRaw(const Context& ctx, std::string_view method, std::string_view path,
                                          std::string_view contentType, std::optional<std::string> body) = 0;
  // One download copied into `out`; gives its Content-Type. Errors as CallRaw's.
  virtual Result<std::string> CallStream(const Context& ctx, std::string_view method, std::string_view path,
                                         const home::Writer& out) = 0;
};

// The account client as a Gateway. The client must outlive it.
class HomeGateway : public Gateway {
 public:
  explicit HomeGateway(const home::Client& c) : c_(c) {}
  Result<home::RawAnswer> CallRaw(const Context& ctx, std::string_view method, std::string_view path,
                                  std::string_view contentType, std::optional<std::string> body) override {
    return home::CallRaw(c_, ctx, method, path, contentType, std::move(body));
  }
  Result<std::string> CallStream(const Context& ctx, std::string_view method, std::string_view path,
                                 const home::Writer& out) override {
    return home::CallStream(c_, ctx, method, path, out);
  }

 private:
  const home::Client& c_;
};

// A spend question; JSON keys kind, provider, model and prompt (left out when empty), seconds.
struct Spend {
  std::string Kind, Provider, Model;
  double Seconds = 0;
  std::string Prompt;
};
jsval::Value SpendJSON(const Spend& s);

// A notice for the person; JSON keys kind, provider, providerId.
struct Notice {
  std::string Kind, Provider, ProviderID;
};
jsval::Value NoticeJSON(const Notice& n);

// The person's answer to a spend question.
enum class Answer { Allow, Deny, Timeout, None };
// "allow", "deny", "timeout", "none".
std::string_view AnswerText(Answer a);

// The person, as the studio's spend questions reach them.
class Asker {
 public:
  virtual ~Asker() = default;
  // Asks and blocks until the person answers or the question ends. Errors: the question's own.
  virtual Result<Answer> Ask(const Context& ctx, const std::string& root, const Spend& s) = 0;
  // Shows a notice and returns at once.
  virtual void Tell(const std::string& root, const Notice& n) = 0;
};

// One timed word of a recording.
struct Word {
  std::string Token;
  double Start = 0, End = 0;
};
// One made or read recording: its project-relative path, spoken text, length (0: not measured)
// and timed words.
struct IndexRow {
  std::string Src, Text;
  double Dur = 0;
  std::vector<Word> Words;
};
// One file to land: Path under assets/, its content in Bytes or in the temporary file From.
struct File {
  std::string Path;
  std::string Bytes;
  std::string From;
};

// What a picture download needs of the machine.
struct DownloadDeps {
  // The client's settings (30 s for the whole exchange); its redirect rule is replaced by the
  // download's own.
  httpclient::HttpClient Client{.Timeout = std::chrono::milliseconds(30000)};
  // Hosts (as the address names them) that may resolve to loopback, link-local or private
  // addresses: only a test's stand-in belongs here.
  std::vector<std::string> PrivateHosts;
};

// What every runner gets besides the context and the clean arguments.
struct RunContext {
  gen::Gateway* Gateway = nullptr;
  gen::Model Model;
  std::string Root;  // the absolute project folder
  // Adds a progress line to the request's answer; called on the runner's task.
  std::function<void(const std::string&)> Say;
  // Reads a project file to send it; called on the runner's task.
  std::function<Result<std::string>(const std::string&)> Read;
  std::chrono::milliseconds Poll{0};  // zero: 5 s
  DownloadDeps Downloads;             // how pictures named by an address are fetched
  ToolPaths Tools;                    // the ffmpeg that cuts the speech out of a recording
  // Say the line when Say is set.
  void say(const std::string& line) const {
    if (Say) Say(line);
  }
};

// A runner's summary for the receipt: undefined for none, an object (the usual, written in the order
// its members were set) or any other value, printed as it is.
using Summary = jsval::Value;

// What every runner gives back.
struct RunResult {
  std::vector<File> Files;
  std::vector<IndexRow> Rows;
  Summary Receipt;
};

}  // namespace fw::gen
