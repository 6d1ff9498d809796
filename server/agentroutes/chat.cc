/*
 * Answers the requests about a project's stored chat: each handler checks what the request names,
 * asks a fresh agent::Store on the project's root to read or write, and turns the store's error
 * into a status. Small JSON bodies are read whole before the store sees them. An attachment is
 * streamed instead: the request's thread feeds a channel that a second thread drains into the
 * store. Kept files go back out through route::ServeContent from the descriptor the store opened.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "agent/store.h"
#include "agentroutes/handlers.h"
#include "agentroutes/handlers_internal.h"
#include "agentroutes/internal.h"
#include "base/ascii.h"
#include "base/chan.h"
#include "base/format.h"
#include "filmserve/filmserve.h"
#include "route/answer.h"
#include "route/files.h"

namespace fw::agentroutes {

using jsval::Value;
using route::Ctx;
using route::fail;
using route::Obj;
using route::RawJSON;
using route::writeJSON;

namespace {

// The request's body ended before its end (the person's connection broke).
constexpr ErrorId ErrBodyUnread{"could not read the body"};

// Sorts a store error by whose fault it is: a bad id or bad JSON is the caller's and gets a 400,
// the rest a 500 carrying the store's own text.
void chatFail(Ctx& c, const Error& e) {
  if (e.Is(agent::ErrBadID)) return fail(c, 400, "轮 id 不合法");
  if (e.Is(agent::ErrBadJSON)) return fail(c, 400, "内容不是合法的 JSON");
  fail(c, 500, e.text());
}

// The catch-all parameter without its leading "/".
std::string tailParam(const Ctx& c, std::string_view name) {
  std::string p = c.Param(name);
  // A request for ".../chat/log/t_1" gives "/t_1" here and leaves as "t_1". Only one slash goes,
  // so further ones stay for the id check to judge.
  if (!p.empty() && p[0] == '/') p.erase(0, 1);
  return p;
}

// Unlike logEvents this parses nothing, so each text must already be whole JSON: one broken text
// would spoil the entire answer.
std::vector<route::JSONValue> rawList(const std::vector<std::string>& texts) {
  std::vector<route::JSONValue> out;
  for (const std::string& t : texts) out.push_back(RawJSON{t});
  return out;
}

// The log's lines as raw JSON. A line that does not parse (the last one, cut short when the studio
// stopped while writing it) is left out, so the rest still reach the panel as JSON.
std::vector<route::JSONValue> logEvents(const std::vector<std::string>& lines) {
  std::vector<route::JSONValue> out;
  out.reserve(lines.size());
  for (const std::string& line : lines)
    if (jsval::Parse(line)) out.push_back(RawJSON{line});
  return out;
}

// Goes by the last dot, letter case ignored: "a.b.PNG" is image/png. "" means no known picture,
// which chatFile takes as a reason to send a download.
std::string_view pictureType(std::string_view name) {
  std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : AsciiLower(name.substr(dot));
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  return "";
}

// The request body as the store reads it: the pieces arrive on the request's task and are read on
// the saving task, so an upload is never held in memory whole.
class BodyPipe : public agent::Reader {
 public:
  explicit BodyPipe(Chan<std::string>& ch) : ch_(ch) {}
  // Set before the channel closes when the body could not be read to its end.
  std::atomic<bool> Broken{false};
  // Hands out the current piece bit by bit, then waits for the next: a 10-byte piece read with n =
  // 4 gives 4, 4 and 2. Empty pieces are passed over by the loop, because returning 0 means the
  // end of the body.
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    while (at_ == cur_.size()) {
      auto next = ch_.Receive();
      if (!next) {
        // Looked at only once the channel is closed and drained, so a cut upload ends in an error
        // and is not taken for a complete shorter file.
        if (Broken) return Fail(ErrBodyUnread);
        return std::size_t{0};
      }
      cur_ = std::move(*next);
      at_ = 0;
    }
    std::size_t k = std::min(n, cur_.size() - at_);
    std::memcpy(buf, cur_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  // Borrowed: the channel must outlive the pipe, as it does in saveStreamed.
  Chan<std::string>& ch_;
  std::string cur_;
  std::size_t at_ = 0;
};

// Runs the store on its own thread while this one reads the body. Either side closing the channel
// releases the other, and the join comes before the locals both threads use go away.
Result<std::string> saveStreamed(Ctx& c, const std::string& root) {
  Chan<std::string> ch;
  BodyPipe in(ch);
  Result<std::string> saved = Fail(ErrBodyUnread);
  std::string name = c.Query("name");
  std::thread saver([&] {
    saved = agent::Store(root).SaveAttachment(name, in, kAttachmentMax);
    ch.Close();  // a store that stopped early stops the reading too
  });
  bool tooLarge = false;
  bool read = c.ReadBodyTo(
      kAttachmentMax, [&](std::string_view piece) { return ch.Send(std::string(piece)); }, &tooLarge);
  // Must be set before Close: the saver checks it as soon as it sees the channel closed, and would
  // otherwise store the part that arrived as the whole file.
  if (!read) in.Broken = true;
  ch.Close();
  // The saver writes saved without a lock, so it may be read only after this join.
  saver.join();
  // Checked before saved, since an oversized body also leaves Broken set and the store would then
  // report an unread body, a 400 where a 413 is due.
  if (tooLarge) return Fail(agent::ErrTooLarge);
  return saved;
}

}  // namespace

void chatGet(const RouteDeps&, Ctx& c, const std::string& root) {
  auto chat = agent::Store(root).LoadChat();
  if (!chat) return fail(c, 500, chat.error().text());
  writeJSON(c, 200,
            {{"sessions", RawJSON{chat->Sessions}},
             {"last", RawJSON{chat->Last}},
             {"turns", rawList(chat->Turns)}});
}

void chatSessions(const RouteDeps&, Ctx& c, const std::string& root) {
  std::string body;
  if (!route::ReadBody(c, &body)) return;
  auto v = jsval::Parse(body);
  if (!v || v->Kind() != jsval::kObject) return fail(c, 400, "请求体不是合法的 JSON 对象");
  // Only a missing member takes the default. An explicit null is kept, so {"sessions":null} passes
  // "null" to the store, not "[]".
  auto raw = [&](std::string_view key, std::string_view absent) {
    Value m = v->Get(key);
    return m.Kind() == jsval::kUndefined ? std::string(absent) : jsval::Stringify(m);
  };
  if (auto st = agent::Store(root).SaveSessions(raw("sessions", "[]"), raw("last", "null")); !st)
    return chatFail(c, st.error());
  writeJSON(c, 200, {{"ok", true}});
}

void chatTurn(const RouteDeps&, Ctx& c, const std::string& root) {
  std::string turn = tailParam(c, "turnId");
  if (!agent::ValidID(turn)) return fail(c, 400, "轮 id 不合法");
  std::string body;
  if (!route::ReadBody(c, &body)) return;
  // Parsed only as a check; the store is given the text as it was received.
  if (!jsval::Parse(body)) return fail(c, 400, "the body is not JSON");
  if (auto st = agent::Store(root).SaveTurn(turn, body); !st) return chatFail(c, st.error());
  writeJSON(c, 200, {{"ok", true}});
}

void chatLog(const RouteDeps&, Ctx& c, const std::string& root) {
  auto lines = agent::Store(root).ReadLog(tailParam(c, "turnId"), kLogTail);
  if (!lines) return chatFail(c, lines.error());
  writeJSON(c, 200, {{"events", logEvents(*lines)}});
}

void chatChanges(const RouteDeps&, Ctx& c, const std::string& root) {
  auto rec = agent::Store(root).LoadChanges(tailParam(c, "turnId"));
  if (!rec) return chatFail(c, rec.error());
  // A turn without a record is answered as an empty one, so the panel gets files and cut either
  // way.
  Value v = agent::ChangesValue(*rec ? **rec : agent::Changes{});
  Obj out{{"files", RawJSON{jsval::Stringify(v.Get("files"))}}, {"cut", v.Get("cut").Bool()}};
  if (v.Get("filmLost").Bool()) out.Add("filmLost", true);
  writeJSON(c, 200, out);
}

void chatRestoreFilm(const RouteDeps&, Ctx& c, const std::string& root) {
  auto why = agent::Store(root).RestoreFilm(tailParam(c, "turnId"));
  if (!why) return chatFail(c, why.error());
  // An empty reason means the film was written. A refusal is still a 200, with the reason as its
  // code.
  if (why->empty()) return writeJSON(c, 200, {{"ok", true}});
  writeJSON(c, 200, {{"ok", false}, {"code", *why}});
}

void chatAttach(const RouteDeps&, Ctx& c, const std::string& root) {
  std::string declared = c.Get("Content-Length");
  if (!declared.empty()) {
    // strtoull never clears errno, so an ERANGE left by an earlier call would refuse a good
    // upload.
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(declared.c_str(), &end, 10);
    // An early refusal that saves reading the body. A missing or understated length gets past it
    // and meets the same limit in saveStreamed.
    if (errno == ERANGE || n > kAttachmentMax) return fail(c, 413, "the file is too large");
  }
  auto path = saveStreamed(c, root);
  if (!path) {
    if (path.error().Is(agent::ErrTooLarge)) return fail(c, 413, "the file is too large");
    if (path.error().Is(agent::ErrEmptyFile)) return fail(c, 400, "the file is empty");
    if (path.error().Is(ErrBodyUnread)) return fail(c, 400, "could not read the body");
    return fail(c, 500, path.error().text());
  }
  writeJSON(c, 200, {{"path", *path}});
}

void chatRef(const RouteDeps&, Ctx& c, const std::string& root) {
  std::string p = tailParam(c, "turnIdAndN");
  // Splits at the last slash: "t_1/3" is turn "t_1" and number "3".
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return fail(c, 400, "expected <turn id>/<number>");
  std::string turn = p.substr(0, slash), num = p.substr(slash + 1);
  char* end = nullptr;
  // Over ten characters strtol is not called and end stays null, which fails the next test.
  long n = num.size() <= 10 ? std::strtol(num.c_str(), &end, 10) : 0;
  // Writing the number back must give the same text, so "03", "+3", " 3" and "" are refused and a
  // picture has one spelling only.
  bool canonical = end && *end == '\0' && std::to_string(n) == num;
  if (!canonical) return fail(c, 400, "the reference number is not valid");
  std::string body;
  bool tooLarge = false;
  if (!c.ReadBody(8388609, &body, &tooLarge)) {
    // Longer than any picture the store keeps.
    if (tooLarge) return fail(c, 400, "not a valid reference picture");
    return fail(c, 400, "could not read the body");
  }
  // Ten digits can exceed an int: 9999999999 becomes 65 here, where a bare cast could wrap to
  // another picture's number.
  auto path = agent::Store(root).SaveRefImage(turn, static_cast<int>(std::clamp(n, -1L, 65L)), body);
  if (!path) {
    if (path.error().Is(agent::ErrBadID)) return fail(c, 400, "轮 id 不合法");
    if (path.error().Is(agent::ErrBadRefImage)) return fail(c, 400, "not a valid reference picture");
    return fail(c, 500, path.error().text());
  }
  writeJSON(c, 200, {{"path", *path}});
}

void chatFile(const RouteDeps&, Ctx& c, const std::string& root) {
  std::string rel = c.Query("path");
  auto f = agent::Store(root).OpenAttachment(rel);
  if (!f) {
    if (f.error().Is(agent::ErrNotAttachment)) return fail(c, 400, "not an attachment path");
    if (f.error().Is(agent::ErrNoFile)) return fail(c, 404, "no such file");
    return fail(c, 500, f.error().text());
  }
  std::string slashed = rel;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // Without a slash rfind gives npos, and npos + 1 is 0, so the whole text is the name.
  std::string name = slashed.substr(slashed.rfind('/') + 1);
  filmserve::Response res;
  std::string_view type = pictureType(name);
  route::SetFileHeaders(res, type.empty() ? "application/octet-stream" : type);
  // An unknown type is sent as a download under its own name, so the browser does not show it as a
  // page of the studio.
  if (type.empty()) res.set("Content-Disposition", "attachment; filename*=UTF-8''" + rfc5987(name));
  res.set("Cache-Control",
          rel.starts_with(".film/refs/") ? "private, max-age=31536000, immutable" : "no-store");
  res.set("Accept-Ranges", "bytes");
  // Sized through the open descriptor, so the length belongs to the file being sent even if its
  // name is replaced meanwhile.
  struct stat st {};
  ::fstat(f->fd(), &st);
  // The response gets its own descriptor because f goes out of scope when this handler returns.
  auto open = std::make_shared<filmserve::OpenFile>(::dup(f->fd()));
  route::ServeContent(c, {.File = open, .Size = static_cast<std::uint64_t>(st.st_size)}, std::move(res));
}

}  // namespace fw::agentroutes
