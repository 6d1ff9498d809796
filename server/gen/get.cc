#include "gen/get.h"

#include <cmath>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/utf16.h"
#include "gen/errors_internal.h"
#include "gen/internal.h"
#include "gen/picture.h"
#include "gen/picture_internal.h"
#include "gen/receipts.h"
#include "gen/speech.h"
#include "gen/speech_internal.h"
#include "gen/verbs.h"
#include "gen/verbs_internal.h"
#include "gen/video.h"

namespace fw::gen {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kInputMax = 50331648;
constexpr std::string_view kSkipNote =
    "It has a transcript already, made since the file last changed (--force makes it again).";

// The GetError of any failure: the record found in its chain, else code 1 with its text.
Error asGetError(const Error& e) {
  if (const GetError* g = GetErrorOf(e)) return makeError(*g);
  return failed(e.text());
}

// The project root of a folder: absolute where the working folder is known.
fs::path rootOf(const std::string& folder) {
  std::error_code ec;
  fs::path abs = fs::absolute(folder, ec);
  return ec ? fs::path(folder) : abs;
}

// The receipt of an asr whose transcript is current, or none when it has to run.
std::optional<Result<std::string>> skippedASR(const fs::path& root, std::string_view verb,
                                              const jsval::Value& clean) {
  if (verb != "asr" || clean.Get("force").Bool()) return std::nullopt;
  std::string src = text(clean.Get("src"));
  if (!transcriptIsCurrent(root, src)) return std::nullopt;
  return show(speechReceipt(root, "asr", src, jsval::Object({{"skip", true}, {"note", kSkipNote}})));
}

// Whether the account can serve `key` through the account service for this request.
bool connectedFor(const MediaRequest& req, const std::string& key) {
  if (!req.Connected) return false;
  auto it = req.Models.find(key);
  if (it == req.Models.end() || it->second.empty()) return false;
  if (!req.Via.empty()) return true;
  return HomeServes(req.Choices, key);
}

// The model the request runs with. Errors: code 2 for a --model the account does not offer.
Result<Model> chooseModel(const MediaRequest& req, const std::string& key) {
  const auto& models = req.Models.at(key);
  if (req.Model.empty()) {
    auto choice = req.Choices.Model.find(key);
    return *ModelFor(models, choice == req.Choices.Model.end() ? "" : choice->second);
  }
  std::string ids;
  for (const auto& m : models) {
    if (m.ID == req.Model) return m;
    ids += (ids.empty() ? "" : ", ") + m.ID;
  }
  return Fail(usage("--model is one of " + ids + " with " + std::string(kProduct)));
}

// Asks the person about a video's cost, the deadline's clock stopped meanwhile. An agreement the
// caller passed holds only where no page can ask: a prompt inside a fetched film or skill must not
// spend the person's credit unseen while they have the project open. Errors: Ask's, and approved's
// for any answer but allow (none too, unless agreed beforehand).
Status askSpend(const Context& ctx, const MediaRequest& req, const std::string& root, const Model& model,
                const jsval::Value& clean, Deadline& deadline) {
  Spend s{.Kind = "video",
          .Provider = std::string(kProduct),
          .Model = modelLabel(model),
          .Seconds = number(clean.Get("duration")).value_or(0),
          .Prompt = spendPrompt(text(clean.Get("prompt")))};
  Answer a = Answer::None;
  deadline.Pause();
  if (req.Asker) {
    auto asked = req.Asker->Ask(ctx, root, s);
    deadline.Resume();
    if (!asked) return Fail(asked.error());
    a = *asked;
  } else {
    deadline.Resume();
  }
  if (a == Answer::None && req.Yes) return {};
  if (auto refusal = approved(a)) return Fail(*refusal);
  return {};
}

// The error of a failed run: the timeout's when the deadline ended it, the balance one (told to
// the person too) for ErrBalance, else the runner's own.
Error runFailure(const Error& e, const MediaRequest& req, const std::string& root, int limitSec,
                 const Deadline& deadline) {
  if (deadline.TimedOut())
    return failed(std::string(kProduct) + " did not finish within " + std::to_string(limitSec) +
                  " s, so Studio stopped waiting. Nothing landed in the project; try again later.");
  if (!e.Is(ErrBalance)) return e;
  if (req.Asker) req.Asker->Tell(root, balanceNotice());
  return makeError({.Code = 1,
                    .Msg = "This did not run: " + std::string(kProduct) +
                           " doesn't have enough balance. The person can top it up in Studio (the account "
                           "button at the top right). Nothing was made. Stop and tell them; do not run it "
                           "again until they say so.",
                    .Balance = true});
}

// Removes a result's temporary files when the request ends, whichever way it ends.
struct TempsGone {
  const RunResult* r = nullptr;
  ~TempsGone() {
    if (r) removeTemps(*r);
  }
};

// Lands the result and makes the answer: the progress lines, then the receipt.
Result<std::string> landAndAnswer(const fs::path& root, const std::string& verb, const jsval::Value& clean,
                                  RunResult& result, const MediaRequest& req,
                                  const std::vector<std::string>& said) {
  if (auto st = Land(root, verb, clean, result,
                     req.Deps.Landing.Trash ? req.Deps.Landing : MachineLanding({}, req.Deps.Tools));
      !st)
    return Fail(st.error());
  auto receipt = show(receiptFor(root, verb, clean, result));
  if (!receipt) return Fail(receipt.error());
  std::string out;
  for (const auto& line : said) out += line + "\n";
  return out + *receipt;
}

// The steps from a checked model on: deadline, question, run, landing, receipt.
Result<std::string> runRequest(const Context& ctx, const MediaRequest& req, const fs::path& root,
                               const jsval::Value& clean, const Model& model) {
  int limitSec = DefOf(req.Verb)->TimeoutSec + 60;
  Deadline deadline(ctx, req.Deps.Budget.count() > 0 ? req.Deps.Budget : milliseconds(limitSec * 1000LL));
  // Before anything is spent: a result that could not land would be paid for and lost.
  if (const std::string& dir = DefOf(req.Verb)->Dir; !dir.empty())
    if (auto in = insideLanding(root, dir + "/result"); !in) return Fail(in.error());
  if (req.Verb == "video" && (!req.Yes || req.Asker))
    if (auto st = askSpend(ctx, req, root.string(), model, clean, deadline); !st) return Fail(st.error());
  std::vector<std::string> said;
  RunContext rc{.Gateway = req.Gateway,
                .Model = model,
                .Root = root.string(),
                .Say = [&said](const std::string& line) { said.push_back(line); },
                .Read = [root](const std::string& p) { return readInput(root, p); },
                .Poll = req.Deps.Poll,
                .Downloads = req.Deps.Downloads,
                .Tools = req.Deps.Tools};
  auto result = Run(deadline.Ctx(), req.Verb, clean, rc);
  if (!result) return Fail(runFailure(result.error(), req, root.string(), limitSec, deadline));
  TempsGone gone{&*result};
  return landAndAnswer(root, req.Verb, clean, *result, req, said);
}

// Get's steps; any failure, GetError or not.
Result<std::string> getSteps(const Context& ctx, const MediaRequest& req) {
  fs::path root = rootOf(req.Folder);
  std::error_code ec;
  if (!fs::is_regular_file(root / "film.html", ec))
    return Fail(usage(root.string() + " is not a project; `frindlewick studio` opens one"));
  auto clean = CheckArgs(root, req.Verb, req.Args);
  if (!clean) return Fail(clean.error());
  if (auto skipped = skippedASR(root, req.Verb, *clean)) return *skipped;
  if (!req.Via.empty() && req.Via != "home")
    return Fail(usage("There is no provider \"" + req.Via + "\": use home."));
  if (!req.Unserved.empty()) return Fail(failed(req.Unserved));
  std::string key = kindOf(req.Verb);
  if (!connectedFor(req, key))
    return Fail(makeError({.Code = 1,
                           .Msg = notConnected({req.Verb}) +
                                  " Tell the person. Until then, make it in code, and save it under assets/.",
                           .NotConnected = true}));
  auto model = chooseModel(req, key);
  if (!model) return Fail(model.error());
  return runRequest(ctx, req, root, *clean, *model);
}

}  // namespace

Result<std::string> Get(const Context& ctx, const MediaRequest& req) {
  auto r = getSteps(ctx, req);
  if (!r) return Fail(asGetError(r.error()));
  return r;
}

Status Transcribe(const Context& ctx, const std::string& src, const MediaRequest& req) {
  auto models = req.Models.find("asr");
  if (!req.Connected || models == req.Models.end() || models->second.empty() ||
      !HomeServes(req.Choices, "asr"))
    return Fail(makeError({.Code = 1, .Msg = notConnected({"asr"}), .NotConnected = true}));
  MediaRequest one = req;
  one.Verb = "asr";
  one.Args = jsval::Value::NewObject();
  one.Args.Set("src", jsval::Value::NewString(src));
  one.Yes = true;
  auto r = Get(ctx, one);
  if (!r) return Fail(r.error());
  return {};
}

Result<RunResult> Run(const Context& ctx, std::string_view verb, const jsval::Value& args,
                      const RunContext& rc) {
  if (verb == "asr") return runASR(ctx, args, rc);
  if (verb == "tts") return runTTS(ctx, args, rc);
  if (verb == "voice") return runVoice(args);
  if (verb == "image") return runImage(ctx, args, rc);
  if (verb == "video") return runVideo(ctx, args, rc);
  return Fail(failed("there is no runner for " + std::string(verb) + "."));
}

std::optional<Error> approved(Answer a) {
  switch (a) {
    case Answer::Allow:
      return std::nullopt;
    case Answer::Timeout:
      return failed(
          "The person did not confirm this video clip in time, so it was not made. Carry on without it (a "
          "still picture or motion graphics instead) and mention it in one line.");
    case Answer::None:
      return failed(
          "A video clip is expensive, so the person confirms it first, and no Studio page is showing this "
          "project to ask them in. Ask the person; once they agree, run the same command again with --yes.");
    case Answer::Deny:
      break;
  }
  return failed(
      "The person chose not to make this video clip. Carry on without it (a still picture or motion "
      "graphics instead); do not run it again unless they ask.");
}

Result<std::string> readInput(const fs::path& root, const std::string& path) {
  auto abs = inProject(root, path);
  if (!abs) return Fail(usage(path + " is not a path inside the project"));
  // A pipe or device would block the read or never end; a huge file is refused before it is read.
  std::error_code ec;
  auto st = fs::status(*abs, ec);
  if (!ec && fs::exists(st) && !fs::is_regular_file(st))
    return Fail(failed(path + " is not a regular file."));
  auto tooLarge = [&](std::uintmax_t n) {
    auto mb = static_cast<long long>(std::llround(static_cast<double>(n) / 1e6));
    return failed(path + " is too large to send (" + std::to_string(mb) + " MB); use a smaller picture.");
  };
  if (auto n = fs::file_size(*abs, ec); !ec && n > kInputMax) return Fail(tooLarge(n));
  auto bytes = ReadFile(*abs);
  if (!bytes) return Fail(bytes.error());
  if (bytes->size() > kInputMax) return Fail(tooLarge(bytes->size()));
  return bytes;
}

std::string kindOf(std::string_view verb) { return verb == "voice" ? "tts" : std::string(verb); }

std::optional<Model> ModelFor(const std::vector<Model>& models, const std::string& choice) {
  if (models.empty()) return std::nullopt;
  for (const auto& m : models)
    if (!choice.empty() && m.ID == choice) return m;
  return models.front();
}

std::string spendPrompt(std::string_view prompt) {
  if (Utf16Len(prompt) <= 200) return std::string(prompt);
  std::string head = Utf16Slice(prompt, 199);
  return std::string(JSTrimEndView(head)) + "…";
}

Deadline::Deadline(const Context& parent, milliseconds budget) : left_(budget) {
  std::tie(ctx_, cancel_) = Context::WithCancel(parent);
  timer_ = std::thread([this] { tick(); });
  Resume();
}

Deadline::~Deadline() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  timer_.join();
  cancel_();
}

void Deadline::Pause() {
  std::lock_guard<std::mutex> l(mu_);
  if (!running_) return;
  running_ = false;
  left_ -= Clock::now() - since_;
  cv_.notify_all();
}

void Deadline::Resume() {
  std::lock_guard<std::mutex> l(mu_);
  since_ = Clock::now();
  running_ = true;
  cv_.notify_all();
}

bool Deadline::TimedOut() const {
  std::lock_guard<std::mutex> l(mu_);
  return fired_;
}

void Deadline::tick() {
  std::unique_lock<std::mutex> l(mu_);
  while (!stop_ && !fired_) {
    if (!running_) {
      cv_.wait(l);
      continue;
    }
    auto due = since_ + left_;
    if (Clock::now() < due) {
      cv_.wait_until(l, due);
      continue;
    }
    fired_ = true;
    l.unlock();
    cancel_();
    return;
  }
}

}  // namespace fw::gen
