/*
 * Connects the studio's assistant to its HTTP routes. Assistant builds the agent manager from
 * callbacks for the model stream, tools and event sink, and its AddRoutes must supply the event
 * hub and write pipeline before those can reach a page or a film. Each route passes one guard that
 * finds the project, then a handler that checks the body and calls the manager or, for the chat
 * routes, the store. Model choice joins three sources: the account's catalogue, the model
 * remembered in agent.json, and the categories held in ModelCats, which the manager also consults
 * about pictures.
 */
#include "agentroutes/routes.h"

#include <utility>

#include "agentroutes/handlers.h"
#include "agentroutes/handlers_internal.h"
#include "agentroutes/internal.h"
#include "agenttools/agenttools.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/utf16.h"
#include "home/gateway.h"
#include "route/answer.h"

namespace fw::agentroutes {

using jsval::Value;
using route::Ctx;
using route::fail;
using route::Obj;
using route::writeJSON;

namespace {

constexpr std::string_view kNotSignedIn = "未登录,请先登录账号";
constexpr std::string_view kBadBody = "请求体不是合法的 JSON 对象";

// Looks only at the session held here. A token the account service no longer accepts still passes,
// and shows up later as a 401 from Catalog.
bool signedIn(const home::Client& h) {
  auto s = h.session();
  return s && !s->Token.empty();
}

// Without an account service the assistant cannot run at all: said at once, before a body is read.
bool refusedForNoService(const RouteDeps& d, Ctx& c) {
  // With no Home at all this does not refuse; the handlers' own checks then treat the person as
  // not signed in.
  if (!d.Home || d.Home->Configured()) return false;
  fail(c, home::NoAccountService());
  return true;
}

// A 401 from the account service is passed on so the page can ask for a sign-in; other failures
// are a 502, since the fault lies upstream of the studio.
int homeFailStatus(const Error& e) { return e.Is(home::ErrAccount) && e.HttpStatus() == 401 ? 401 : 502; }

// The text and vision categories count by themselves; an entry of another category still counts
// when its capabilities include "text".
bool chatModel(const home::CatalogEntry& e) {
  if (e.Category == "文本" || e.Category == kVisionCategory) return true;
  return std::find(e.Capabilities.begin(), e.Capabilities.end(), "text") != e.Capabilities.end();
}

// Holds one of three outcomes: signed out (all defaults), signed in with Err set, or signed in
// with Models, which may be empty. Callers look at Err first, then SignedIn.
struct Listed {
  std::vector<home::CatalogEntry> Models;
  bool SignedIn = false;
  std::optional<Error> Err;
};

Listed agentModels(const RouteDeps& d) {
  if (!d.Home || !signedIn(*d.Home)) return {};
  auto cat = d.Home->Catalog(Context());
  if (!cat) {
    // A rejected token counts as signed out, not as a failure: options then answers signedIn false
    // with a 200, and prompt a 401.
    if (cat.error().Is(home::ErrAccount) && cat.error().HttpStatus() == 401) return {};
    return {.SignedIn = true, .Err = cat.error()};
  }
  // Comes before the filter for two reasons: entries that are not chat models are noted as well,
  // and the loop below moves entries out of the list.
  d.Cats->Note(*cat);
  Listed l{.SignedIn = true};
  for (home::CatalogEntry& e : *cat)
    if (chatModel(e)) l.Models.push_back(std::move(e));
  return l;
}

// Picks the remembered model if the catalogue still lists it, else the first one, or null for an
// empty list. The pointer leads into models, so it is good only while that vector lives unchanged.
const home::CatalogEntry* agentCurrent(const RouteDeps& d, const std::vector<home::CatalogEntry>& models) {
  std::string remembered = readAgentModel(d.Data);
  for (const home::CatalogEntry& m : models)
    if (m.ID == remembered) return &m;
  return models.empty() ? nullptr : &models.front();
}

void options(const RouteDeps& d, Ctx& c) {
  if (refusedForNoService(d, c)) return;
  Listed l = agentModels(d);
  if (l.Err) return fail(c, homeFailStatus(*l.Err), l.Err->text());
  if (!l.SignedIn)
    return writeJSON(c, 200,
                     {{"configOptions", std::vector<route::JSONValue>{}},
                      {"steering", false},
                      {"images", false},
                      {"signedIn", false}});
  const home::CatalogEntry* cur = agentCurrent(d, l.Models);
  std::vector<route::JSONValue> config;
  // Signed in with no usable model leaves configOptions empty while signedIn stays true, so the
  // page can tell this from being signed out.
  if (cur) {
    std::vector<route::JSONValue> opts;
    for (const home::CatalogEntry& m : l.Models)
      opts.push_back(Obj{{"value", m.ID}, {"name", m.Label.empty() ? m.ID : m.Label}});
    config.push_back(Obj{{"id", "model"},
                         {"name", "Model"},
                         {"category", "model"},
                         {"type", "select"},
                         {"currentValue", cur->ID},
                         {"options", opts}});
  }
  writeJSON(c, 200,
            {{"configOptions", config},
             {"steering", false},
             {"images", cur && cur->Category == kVisionCategory},
             {"signedIn", true}});
}

// The checked body of a prompt or steer. HasModel is false for a model that is absent or null;
// prompt treats "" the same way and picks a model itself.
struct MessageIn {
  std::string Session, TurnID, Text, Model;
  bool HasModel = false;
  std::vector<agent::Image> Images;
};

// A member that must be a text when present.
bool textField(const Value& v, std::string_view key, std::string* out, bool* present = nullptr) {
  const Value* m = v.Member(key);
  // Set before the kind is checked, so a number sets it too; it means something only when the
  // function returns true.
  if (present) *present = m && m->Kind() != jsval::kUndefined && m->Kind() != jsval::kNull;
  // Absent and null both succeed and leave *out as it was, so callers pass in an empty string.
  if (!m || m->Kind() == jsval::kNull) return true;
  if (m->Kind() != jsval::kString) return false;
  *out = m->Str();
  return true;
}

// Decodes the pictures into in.Images, stopping at the first bad one. False means the answer has
// already been sent, so the caller must only return; pictures decoded before the bad one are
// dropped with the message.
bool checkPictures(Ctx& c, const Value& images, MessageIn& in) {
  if (images.Kind() == jsval::kUndefined || images.Kind() == jsval::kNull) return true;
  if (images.Kind() != jsval::kArray) return fail(c, 400, kBadBody), false;
  if (images.Len() > kMaxPictures) return fail(c, 400, "图片太多(至多 20 张)"), false;
  for (const Value& img : images.Items()) {
    std::string mime, data;
    if (img.Kind() != jsval::kObject || !textField(img, "mimeType", &mime) || !textField(img, "data", &data))
      return fail(c, 400, kBadBody), false;
    if (mime != "image/jpeg" && mime != "image/png" && mime != "image/webp")
      return fail(c, 400, "只支持 JPEG、PNG、WebP 图片"), false;
    // Measured on the base64 text, so an oversized picture is refused before memory is spent on
    // decoding it.
    if (data.size() > kPictureBase64) return fail(c, 400, "图片太大(每张至多 8 MB)"), false;
    auto bytes = DecodeBase64(data);
    if (!bytes || bytes->empty()) return fail(c, 400, "图片数据不是合法的 base64"), false;
    in.Images.push_back({mime, std::move(*bytes)});
  }
  return true;
}

// Reads and checks what prompt and steer share. An empty result means the failure has already been
// answered, and a second answer must not follow.
std::optional<MessageIn> readAgentMessage(Ctx& c) {
  std::string body;
  bool tooLarge = false;
  if (!c.ReadBody(kMessageBody, &body, &tooLarge)) {
    if (tooLarge)
      fail(c, 413, "请求体太大");
    else
      fail(c, 400, "could not read the body");
    return std::nullopt;
  }
  // A message is the body's first JSON value; anything after it is not read.
  auto v = jsval::ParseFirst(body);
  MessageIn in;
  if (!v || v->Kind() != jsval::kObject || !textField(*v, "session", &in.Session) ||
      !textField(*v, "turnId", &in.TurnID) || !textField(*v, "text", &in.Text) ||
      !textField(*v, "model", &in.Model, &in.HasModel)) {
    fail(c, 400, kBadBody);
    return std::nullopt;
  }
  // Only the session id is checked here. The turn id is left to prompt, as steer does not use one.
  if (!agent::ValidID(in.Session)) return fail(c, 400, "会话 id 不合法"), std::nullopt;
  Value images = v->Get("images");
  // Images of a wrong kind count as none, so with blank text the message is called empty; with
  // text, checkPictures refuses them as a bad body.
  bool none = images.Kind() != jsval::kArray || images.Len() == 0;
  if (JSBlank(in.Text) && none) return fail(c, 400, "消息是空的"), std::nullopt;
  if (!checkPictures(c, images, in)) return std::nullopt;
  return in;
}

// Starts a turn. The checks that need only the request come before the sign-in check and the
// catalogue call, so a malformed message costs no call to the account service.
void prompt(const RouteDeps& d, Ctx& c, const std::string& root) {
  if (refusedForNoService(d, c)) return;
  auto in = readAgentMessage(c);
  if (!in) return;
  if (!agent::ValidID(in->TurnID)) return fail(c, 400, "轮 id 不合法");
  if (!d.Home || !signedIn(*d.Home)) return fail(c, 401, kNotSignedIn);
  std::string model = in->Model;
  if (in->HasModel && !in->Model.empty()) {
    // The catalogue is fetched just to fill Cats, so that the manager's Vision question can be
    // answered for this model. The result is ignored: if the fetch fails the turn still starts,
    // and the model counts as one without vision.
    if (!d.Cats->Known(model)) (void)agentModels(d);
  } else {
    Listed l = agentModels(d);
    if (l.Err) return fail(c, homeFailStatus(*l.Err), l.Err->text());
    if (!l.SignedIn) return fail(c, 401, kNotSignedIn);
    const home::CatalogEntry* cur = agentCurrent(d, l.Models);
    if (!cur) return fail(c, 400, "没有可用的模型");
    // Copied because cur points into l.Models, which ends with this block.
    model = cur->ID;
  }
  auto st = d.Manager->Prompt(root, in->Session, in->TurnID, in->Text, std::move(in->Images), model);
  if (!st) {
    if (st.error().Is(agent::ErrBusy)) return fail(c, 409, "这个项目已有一轮对话在进行");
    return fail(c, 503, st.error().text());
  }
  // Only a model the request named is remembered, and only once the manager took the turn; a
  // default picked above is not. A failed save is ignored because the turn has already been
  // accepted.
  if (in->HasModel && !in->Model.empty()) (void)saveAgentModel(d.Data, model);
  writeJSON(c, 202, {{"ok", true}});
}

// Adds a message to a session without choosing a model, even if the body names one. When the
// manager has no model to go on with, the 409 asks the person to send the message as a new prompt.
void steer(const RouteDeps& d, Ctx& c, const std::string& root) {
  if (refusedForNoService(d, c)) return;
  auto in = readAgentMessage(c);
  if (!in) return;
  if (!d.Home || !signedIn(*d.Home)) return fail(c, 401, kNotSignedIn);
  auto started = d.Manager->Steer(root, in->Session, in->Text, std::move(in->Images));
  if (!started) {
    if (started.error().Is(agent::ErrNoModel)) return fail(c, 409, "没有在进行的对话,请重新发送");
    return fail(c, 503, started.error().text());
  }
  // "started" means the message began a turn, "queued" that it waits for the one in progress.
  writeJSON(c, 200, {{"ok", true}, {"outcome", *started ? "started" : "queued"}});
}

// The small bodies: ReadBody's limits, and an object whose members have the kinds asked.
bool smallBody(Ctx& c, Value* out) {
  std::string body;
  if (!route::ReadBody(c, &body)) return false;
  auto v = jsval::Parse(body);
  if (!v || v->Kind() != jsval::kObject) return fail(c, 400, kBadBody), false;
  *out = *v;
  return true;
}

// The answer is ok whether or not a turn was running, so pressing stop twice is no error.
void cancel(const RouteDeps& d, Ctx& c, const std::string& root) {
  Value v;
  std::string session;
  if (!smallBody(c, &v)) return;
  if (!textField(v, "session", &session)) return fail(c, 400, kBadBody);
  if (!agent::ValidID(session)) return fail(c, 400, "会话 id 不合法");
  d.Manager->Cancel(root, session);
  writeJSON(c, 200, {{"ok", true}});
}

void permission(const RouteDeps& d, Ctx& c, const std::string& root) {
  Value v;
  std::string id, option;
  // Tells no choice from a choice: an absent or null optionId reaches the manager as nullopt,
  // while "" is passed on as an option.
  bool chosen = false;
  if (!smallBody(c, &v)) return;
  if (!textField(v, "requestId", &id) || !textField(v, "optionId", &option, &chosen))
    return fail(c, 400, kBadBody);
  if (!d.Manager->Permission(root, id, chosen ? std::optional<std::string>(option) : std::nullopt))
    return fail(c, 409, "这个确认已经不在等待了");
  writeJSON(c, 200, {{"ok", true}});
}

void answerQuestion(const RouteDeps& d, Ctx& c, const std::string& root) {
  Value v;
  std::string id;
  if (!smallBody(c, &v)) return;
  Value answers = v.Get("answers");
  // Null (or none) is the person closing the question without an answer: the tool goes on at once.
  bool none = answers.Kind() == jsval::kNull || answers.Kind() == jsval::kUndefined;
  if (!textField(v, "requestId", &id) || !(none || answers.Kind() == jsval::kObject))
    return fail(c, 400, kBadBody);
  // False means the question is no longer waiting, for example because another page answered it
  // first; hence the 409.
  if (!d.Manager->Answer(root, id, none ? Value::NewNull() : answers))
    return fail(c, 409, "这个提问已经不在等待了");
  writeJSON(c, 200, {{"ok", true}});
}

// Gives the turn in progress with the events kept for it, so a page opened in the middle of a turn
// can show what came before. A null turn means nothing is running.
void running(const RouteDeps& d, Ctx& c, const std::string& root) {
  agent::RunningTurn r = d.Manager->Running(root);
  if (!r.Running) return writeJSON(c, 200, {{"turn", nullptr}});
  std::vector<route::JSONValue> events;
  for (const Value& e : r.Events) events.push_back(route::RawJSON{jsval::Stringify(e)});
  writeJSON(c, 200, {{"turn", Obj{{"key", r.Session}, {"turnId", r.TurnID}, {"events", events}}}});
}

}  // namespace

// Adds entries or updates their category and removes none, so a model that has left the catalogue
// stays Known.
void ModelCats::Note(const std::vector<home::CatalogEntry>& entries) {
  std::lock_guard lock(mu_);
  for (const home::CatalogEntry& e : entries) cats_[e.ID] = e.Category;
}

bool ModelCats::Known(std::string_view id) const {
  std::lock_guard lock(mu_);
  return cats_.find(id) != cats_.end();
}

// An id not noted yet is false, the same as a model known to lack vision; prompt therefore fills
// the notes first.
bool ModelCats::Vision(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = cats_.find(id);
  return it != cats_.end() && it->second == kVisionCategory;
}

// Each failure, from a missing file to a model that is no string, ends in "", which makes
// agentCurrent fall back to the first model.
std::string readAgentModel(const std::filesystem::path& data) {
  auto text = ReadFileAtMost(data / "agent.json", 65536);
  if (!text) return "";
  auto v = jsval::Parse(*text);
  if (!v || v->Kind() != jsval::kObject) return "";
  Value m = v->Get("model");
  return m.Kind() == jsval::kString ? m.Str() : "";
}

Status saveAgentModel(const std::filesystem::path& data, std::string_view model) {
  std::error_code ec;
  // A folder that already exists is no error here, so ec is set only when the folder could not be
  // made.
  std::filesystem::create_directories(data, ec);
  if (ec) return Fail(Sprintf("mkdir %s: %s", data.string(), ec.message()));
  Value v = Value::NewObject();
  v.Set("model", Value::NewString(std::string(model)));
  return WriteFileAtomic(data / "agent.json", jsval::Stringify(v) + "\n", 0644);
}

// A space, for example, is not kept: "a b.zip" becomes "a%20b.zip".
std::string rfc5987(std::string_view name) {
  // RFC 5987's attr-char: letters, digits and "!#$&+-.^_|~`".
  return PercentEncode(name, "!#$&+-.^_|~`");
}

// Builds the manager before the hub and pipeline are known. The callbacks therefore capture this
// and load hub_ and writes_ when called; copying the values here would fix them before AddRoutes
// has set them.
Assistant::Assistant(AssistantDeps d) : d_(std::move(d)) {
  agent::ManagerDeps m;
  auto home = d_.Home;
  m.Chat = [home](const Context& ctx, std::string body, const agent::ChatWriter& out) {
    return home::ChatStream(*home, ctx, std::move(body), out);
  };
  // Wraps the host's pipeline in a shared_ptr whose deleter does nothing, so tools letting go of
  // it never free what the host owns. Before AddRoutes the tools get null.
  m.Tools = [this](const std::filesystem::path& root) {
    // The studio's pipeline outlives the manager, which closes first.
    std::shared_ptr<filmwrite::Pipeline> writes(writes_.load(), [](filmwrite::Pipeline*) {});
    return agenttools::New(root, d_.Projects, writes_.load() ? writes : nullptr, d_.Tools);
  };
  m.Manual = d_.Manual;
  m.Sink = [this](const std::string& root) -> agent::Sink {
    routehost::ProjectHub* hub = hub_.load();
    if (!hub) return nullptr;
    // The hub pointer and root are captured by value because the sink is used after this callback
    // has returned.
    return [hub, root](const Value& e) {
      routehost::Event ev;
      ev.type = "agent";
      ev.agent = e;
      hub->Emit(root, ev);
    };
  };
  // Without a hub nobody can be watching, so the answer is false.
  m.Watching = [this](const std::string& root) {
    routehost::ProjectHub* hub = hub_.load();
    return hub && hub->Watching(root);
  };
  m.Vision = [cats = cats_](std::string_view model) { return cats->Vision(model); };
  m.ShellPath = d_.ShellPath;
  m.Stall = d_.Stall;
  manager_ = std::make_shared<agent::Manager>(std::move(m));
}

void Assistant::AddRoutes(route::Router::Group& api, const routehost::RouteHost& h) {
  // Both are stored before the routes are added, so the first prompt already finds its hub and
  // pipeline.
  hub_ = h.Events;
  writes_ = h.Writes;
  // The qualified name is needed: inside the class a plain AddRoutes would find only the member.
  agentroutes::AddRoutes(
      api, {.Manager = manager_, .Projects = h.Projects, .Home = d_.Home, .Data = d_.Data, .Cats = cats_});
}

void AddRoutes(route::Router::Group& api, RouteDeps d) {
  // Handlers use Cats without a null check, so a caller that gives none gets an empty set of
  // notes.
  if (!d.Cats) d.Cats = std::make_shared<ModelCats>();
  // The handlers share this one const copy and keep it alive for as long as the router holds them.
  auto deps = std::make_shared<const RouteDeps>(std::move(d));
  // The guard of all sixteen: the manager first, then the project (film.html not required).
  auto on = [deps](void (*h)(const RouteDeps&, Ctx&, const std::string&)) -> route::HandlerFn {
    return [deps, h](Ctx& c) {
      if (!deps->Manager) return fail(c, 404, "the assistant is not available");
      library::Project p;
      // A false here means Admit has already answered the request, so nothing more is written.
      if (!deps->Projects->Admit(c, false, &p)) return;
      h(*deps, c, RootKey(p.Path));
    };
  };
  // options takes no root, so a lambda without captures adapts it to the plain function pointer
  // that on expects.
  api.GET("/projects/:id/agent/options",
          {on([](const RouteDeps& d, Ctx& c, const std::string&) { options(d, c); })});
  api.POST("/projects/:id/agent/prompt", {on(prompt)});
  api.POST("/projects/:id/agent/steer", {on(steer)});
  api.POST("/projects/:id/agent/cancel", {on(cancel)});
  api.POST("/projects/:id/agent/permission", {on(permission)});
  api.POST("/projects/:id/agent/answer", {on(answerQuestion)});
  api.GET("/projects/:id/agent/running", {on(running)});
  api.GET("/projects/:id/chat", {on(chatGet)});
  api.PUT("/projects/:id/chat/sessions", {on(chatSessions)});
  // A catch-all value keeps its leading slash, which tailParam removes. The refs route below
  // depends on one, as its tail "t_1/3" itself holds a slash.
  api.PUT("/projects/:id/chat/turns/*turnId", {on(chatTurn)});
  api.GET("/projects/:id/chat/log/*turnId", {on(chatLog)});
  api.GET("/projects/:id/chat/changes/*turnId", {on(chatChanges)});
  api.POST("/projects/:id/chat/restore-film/*turnId", {on(chatRestoreFilm)});
  api.POST("/projects/:id/chat/attachments", {on(chatAttach)});
  api.PUT("/projects/:id/chat/refs/*turnIdAndN", {on(chatRef)});
  // The file is served as any file is: HEAD answers its headers and length without its bytes.
  for (const char* method : {"GET", "HEAD"}) api.Handle(method, "/projects/:id/chat/file", {on(chatFile)});
}

}  // namespace fw::agentroutes
