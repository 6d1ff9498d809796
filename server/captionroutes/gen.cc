// Transcription and translation of the film's heard files through the account, one file after the
// other, answering what each file came to.
#include "gen/gen.h"

#include <filesystem>

#include "base/context.h"
#include "captionroutes/internal.h"
#include "captionroutes/routes.h"
#include "captions/film.h"
#include "captions/source.h"
#include "captions/style.h"
#include "captions/text16.h"
#include "captions/transcript.h"
#include "gen/catalog.h"
#include "gen/get.h"
#include "gen/transcribe.h"
#include "home/home.h"
#include "jsval/convert.h"
#include "route/answer.h"

namespace fw::captionroutes {
using guard::ProjectGuard;
using jsval::Value;
using route::Ctx;
using route::fail;
using route::Obj;

namespace {

constexpr std::string_view kNoTranscriber =
    "Sign in to Frindlewick to transcribe: the account button at the top right.";
constexpr std::string_view kNoTranslator =
    "Sign in to Frindlewick to translate subtitles: the account button at the top right.";
constexpr std::string_view kWrongCount =
    "The translation came back with the wrong number of lines; nothing was kept. Try again.";

struct Failure {
  std::string Src, Error;
};
route::JSONValue failuresJSON(const std::vector<Failure>& fs) {
  std::vector<route::JSONValue> out;
  for (const Failure& f : fs) out.emplace_back(Obj{{"src", f.Src}, {"error", f.Error}});
  return out;
}

// The text a failed file shows.
std::string captionGenError(const Error& e) {
  if (const gen::GetError* g = gen::GetErrorOf(e); g && g->Balance)
    return "Frindlewick doesn't have enough balance for this. Top it up in Studio (the account button at the "
           "top "
           "right), then try again.";
  return e.text();
}

// No account service at all: refused before any file is tried, with the one text that names it.
bool refusedForNoService(Ctx& c, const RouteDeps& d) {
  if (!d.Home || d.Home->Configured()) return false;
  fail(c, home::NoAccountService());
  return true;
}

bool notConnected(const Error& e) {
  const gen::GetError* g = gen::GetErrorOf(e);
  return g && g->NotConnected;
}

// The signed-in account's media request for the project; the gateway must outlive it.
gen::MediaRequest genRequest(const Context& ctx, const home::Client* client, gen::Gateway* gw,
                             const std::filesystem::path& root, const ToolPaths& tools) {
  gen::MediaRequest req{.Folder = root.string(), .Gateway = gw, .Deps = {.Tools = tools}};
  if (!client) return req;
  auto [connected, models] = gen::providerCatalog(ctx, *client);
  req.Connected = connected;
  req.Models = std::move(models);
  req.Choices = gen::ReadChoices(client->config().Dir);
  return req;
}

// Transcribes one file and reports the transcript it wrote to the person's edits; gives whether a
// new transcript landed (false: the old one was left as it was). No project lock is held: the cloud
// call may take minutes, and the transcript lands by atomic replacement.
Result<bool> transcribeOne(const Context& ctx, const RouteDeps& d, const std::filesystem::path& root,
                           const std::string& src, const gen::MediaRequest& req) {
  std::string path = captions::TranscriptPath(src, "");
  std::optional<std::string> before = captions::readIfInside(root, path);
  if (auto st = gen::Transcribe(ctx, src, req); !st) return Fail(st.error());
  std::optional<std::string> after = captions::readIfInside(root, path);
  if (!after || after == before) return false;
  d.Writes->edits().FilesWritten(filmwrite::rootKey(root), {{path, before}}, {{path, after}});
  return true;
}

void subtitleTranscribe(Ctx& c, const RouteDeps& d) {
  library::Project p;
  if (!d.Projects->Admit(c, true, &p)) return;
  auto caps = captions::FilmCaptions(d.Tools, p.Path);
  if (!caps) return fail(c, caps.error());
  std::vector<std::string> done;
  std::vector<Failure> failed;
  if (!caps->Untranscribed.empty()) {
    if (refusedForNoService(c, d)) return;
    Context ctx = c.Lifetime();
    std::unique_ptr<gen::Gateway> gw = d.Home ? std::make_unique<gen::HomeGateway>(*d.Home) : nullptr;
    gen::MediaRequest req = genRequest(ctx, d.Home.get(), gw.get(), p.Path, d.Tools);
    for (const std::string& src : caps->Untranscribed) {
      auto landed = transcribeOne(ctx, d, p.Path, src, req);
      // The editor went away: what landed stays, and there is no one to answer.
      if (ctx.Done()) throw route::AbortResponse{};
      if (!landed && notConnected(landed.error()))
        return fail(c, 409, kNoTranscriber, {{"code", "no-transcriber"}});
      // A file the account passed over (its transcript not older than it) counts as transcribed.
      if (!landed)
        failed.push_back({src, captionGenError(landed.error())});
      else
        done.push_back(src);
    }
  }
  int status = !failed.empty() && done.empty() ? 502 : 200;
  route::writeJSON(c, status, Obj{{"transcribed", done}, {"failed", failuresJSON(failed)}});
}

struct Work {
  std::string Src;
  captions::Transcript T;
};

// Translates one file's lines and writes its translation; no project lock, as for a transcript.
Status translateOne(const Context& ctx, const RouteDeps& d, const std::filesystem::path& root, const Work& w,
                    const std::string& lang, gen::RunContext rc) {
  gen::TranslationRequest tr{.Run = std::move(rc), .Src = w.Src, .Language = lang};
  for (const captions::SpokenLine& l : w.T.Lines) {
    tr.Lines.push_back(l.Text);
    tr.Times.emplace_back(l.StartMs, l.EndMs);
  }
  auto texts = gen::TranslateLines(ctx, tr);
  // The translator's own count check says the same in its words: the person gets one sentence.
  if (!texts && texts.error().Is(gen::ErrWrongLineCount)) return Fail(Error(std::string(kWrongCount)));
  if (!texts) return Fail(texts.error());
  if (texts->size() != w.T.Lines.size()) return Fail(Error(std::string(kWrongCount)));
  captions::Transcript out;
  for (std::size_t i = 0; i < texts->size(); ++i)
    if (std::string t = captions::jsTrim((*texts)[i]); !t.empty())
      out.Lines.push_back({.Text = t, .StartMs = w.T.Lines[i].StartMs, .EndMs = w.T.Lines[i].EndMs});
  std::string path = captions::TranscriptPath(w.Src, lang);
  captions::Snapshot before = {{path, captions::readIfInside(root, path)}};
  if (auto st = captions::WriteTranscript(root, w.Src, lang, out); !st) return st;
  d.Writes->edits().FilesWritten(filmwrite::rootKey(root), before, {{path, captions::VttOf(out)}});
  return {};
}

struct TranslateReply {
  std::string Language;
  std::vector<std::string> Translated;
  int Already = 0, Same = 0;
  std::vector<Failure> Failed;
};

void answerTranslate(Ctx& c, const TranslateReply& r) {
  int status = !r.Failed.empty() && r.Translated.empty() && r.Already == 0 ? 502 : 200;
  route::writeJSON(c, status,
                   Obj{{"language", r.Language},
                       {"translated", r.Translated},
                       {"already", r.Already},
                       {"same", r.Same},
                       {"failed", failuresJSON(r.Failed)}});
}

// The heard files with a transcript that is not yet in the language, the others counted.
Result<std::vector<Work>> workOf(const std::filesystem::path& root, TranslateReply& r) {
  auto sources = captions::HeardSources(root);
  if (!sources) return Fail(sources.error());
  std::vector<Work> work;
  for (const std::string& src : *sources) {
    auto t = captions::ReadTranscript(root, src, "");
    if (!t) continue;
    std::string all;
    for (const captions::SpokenLine& l : t->Lines) all += (all.empty() ? "" : " ") + l.Text;
    std::string spoken = captions::LanguageOf(all).value_or("");
    std::vector<std::string> present = captions::TranslationsOf(root, src);
    if (captions::SameLanguage(spoken, r.Language))
      ++r.Same;
    else if (std::find(present.begin(), present.end(), r.Language) != present.end())
      ++r.Already;
    else
      work.push_back({src, std::move(*t)});
  }
  return work;
}

void subtitleTranslate(Ctx& c, const RouteDeps& d) {
  library::Project p;
  if (!d.Projects->Admit(c, true, &p)) return;
  Value body;
  if (!captionBody(c, &body)) return;
  Value lang = body.Get("language");
  TranslateReply r;
  r.Language = lang.Kind() == jsval::kUndefined || lang.Kind() == jsval::kNull ? "" : jsval::jsStr(lang);
  if (!captions::IsLanguage(r.Language))
    return fail(c, 400, "Subtitles cannot be translated into \"" + r.Language + "\".");
  auto work = workOf(p.Path, r);
  if (!work) return fail(c, work.error());
  if (work->empty()) return answerTranslate(c, r);
  if (refusedForNoService(c, d)) return;
  Context ctx = c.Lifetime();
  std::unique_ptr<gen::Gateway> gw = d.Home ? std::make_unique<gen::HomeGateway>(*d.Home) : nullptr;
  gen::MediaRequest req = genRequest(ctx, d.Home.get(), gw.get(), p.Path, d.Tools);
  if (ctx.Done()) throw route::AbortResponse{};
  auto models = req.Models.find("translate");
  std::optional<gen::Model> model;
  if (models != req.Models.end()) model = gen::ModelFor(models->second, req.Choices.Model["translate"]);
  // Translation switched off (an empty provider) is no translator, as another provider is.
  if (!model || !req.Connected || !gen::HomeServes(req.Choices, "translate"))
    return fail(c, 409, kNoTranslator, {{"code", "no-translator"}});
  for (const Work& w : *work) {
    Status st = translateOne(ctx, d, p.Path, w, r.Language,
                             {.Gateway = gw.get(), .Model = *model, .Root = p.Path, .Tools = d.Tools});
    if (ctx.Done()) throw route::AbortResponse{};
    if (!st && notConnected(st.error())) return fail(c, 409, kNoTranslator, {{"code", "no-translator"}});
    if (!st)
      r.Failed.push_back({w.Src, captionGenError(st.error())});
    else
      r.Translated.push_back(w.Src);
  }
  answerTranslate(c, r);
}

}  // namespace

void genRoutes(route::Router::Group& api, const RouteDeps& d) {
  api.POST("/projects/:id/subtitles/transcribe", {[d](Ctx& c) { subtitleTranscribe(c, d); }});
  api.POST("/projects/:id/subtitles/translate", {[d](Ctx& c) { subtitleTranslate(c, d); }});
}

}  // namespace fw::captionroutes
