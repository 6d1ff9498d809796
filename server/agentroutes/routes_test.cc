#include "agentroutes/routes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <tuple>

#include "agent/gateway_testing.h"
#include "agentroutes/internal.h"
#include "agentroutes/studio_testing.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/process.h"
#include "home/fake_testing.h"
#include "home/gateway.h"

namespace fw::agentroutes {
namespace {

namespace st = studio::testing;
namespace fs = std::filesystem;
using agent::testing::answer;
using agent::testing::finish;
using agent::testing::kChat;
using agent::testing::text;
using jsval::Value;
using testing::AgentStudio;
using namespace std::chrono_literals;

// Builds a prompt or steer body; message("c_1") gives
// {"session":"c_1","turnId":"t_1","text":"hi","images":[]}. The session and extra are pasted in
// without escaping, so both must already be valid inside JSON, and extra has to bring its own
// leading comma.
std::string message(const std::string& session,
                    std::vector<std::pair<std::string, std::string>> pictures = {}, std::string extra = "") {
  Value imgs = Value::NewArray();
  for (auto& [mime, data] : pictures) {
    Value o = Value::NewObject();
    o.Set("mimeType", Value::NewString(mime));
    o.Set("data", Value::NewString(data));
    imgs.Append(o);
  }
  return R"({"session":")" + session + R"(","turnId":"t_1","text":"hi","images":)" + jsval::Stringify(imgs) +
         extra + "}";
}

// Covers the sixteen routes, seven under agent/ and nine under chat/. The same "{}" goes to all of
// them, so the 404 depends on neither the method nor a well-formed body.
TEST(AgentRoutes, WithoutAManagerEveryRouteIsUnavailable) {
  AgentStudio a("no-manager", false);
  const std::vector<std::pair<std::string, std::string>> routes{
      {"GET", "agent/options"},         {"POST", "agent/prompt"},
      {"POST", "agent/steer"},          {"POST", "agent/cancel"},
      {"POST", "agent/permission"},     {"POST", "agent/answer"},
      {"GET", "agent/running"},         {"GET", "chat"},
      {"PUT", "chat/sessions"},         {"PUT", "chat/turns/t1"},
      {"GET", "chat/log/t1"},           {"GET", "chat/changes/t1"},
      {"POST", "chat/restore-film/t1"}, {"POST", "chat/attachments"},
      {"PUT", "chat/refs/t1/1"},        {"GET", "chat/file"}};
  // "p1" exists and "nope" does not. Getting the same error for both shows that the missing
  // manager is reported ahead of an unknown project.
  for (const char* id : {"p1", "nope"})
    for (const auto& [method, path] : routes) {
      st::Reply r = a.call(method, "/api/projects/" + std::string(id) + "/" + path, "{}");
      EXPECT_EQ(r.status, 404) << method << " " << path;
      EXPECT_EQ(a.error(r), "the assistant is not available") << method << " " << path;
    }
}

// Without an account service the options, prompt and steer routes answer the one refusal at once,
// before the body is read and with nothing sent to any service.
TEST(AgentRoutes, WithoutAServiceTheAssistantSaysWhyAtOnce) {
  AgentStudio a("no-service", true, false);
  // The steer body is not JSON, which would normally be a 400. A 503 here proves that the account
  // check comes before the parse.
  for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"GET", "agent/options", ""},
           {"POST", "agent/prompt", message("s_1")},
           {"POST", "agent/steer", "not json"}}) {
    st::Reply r = a.call(method, "/api/projects/p1/" + path, body);
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_EQ(r.body,
              R"({"error":")" + std::string(home::kNoAccountService) + R"(","code":"no-account-service"})")
        << path;
  }
  EXPECT_TRUE(a.fake.requests().empty());
  // Asking for the running turn needs no account, so it still answers normally.
  EXPECT_EQ(a.call("GET", "/api/projects/p1/agent/running").body, R"({"turn":null})");
}

// No turn runs in this studio, so a steer that passes every check of the route ends in the
// manager's 409. In the table below 409 therefore means "accepted by the route", and 400 means it
// was stopped earlier.
TEST(AgentRoutes, MessagesAndPicturesAreCheckedBeforeTheManager) {
  AgentStudio a("messages", true);
  const std::string steer = "/api/projects/p1/agent/steer";
  // Valid base64, 8 bytes becoming 12 characters, so the rows that use it with a wrong type can
  // fail on the type but not on the data.
  std::string png = Base64("\x89PNG....");
  // One more than kMaxPictures, and of a refused type as well: the expected error is the count,
  // which pins the order of the two checks.
  std::vector<std::pair<std::string, std::string>> many(21, {"image/gif", png});
  // Exactly kPictureBase64 characters, counted before decoding; they decode to 6,291,456 bytes.
  // The length is a multiple of four, so it is valid base64. With one more "A" it is both too long
  // and undecodable, and the size error must win.
  std::string limit(8388608, 'A');
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {message("c_1", many), 400, "图片太多(至多 20 张)"},
      {message("c_1", {{"image/gif", png}}), 400, "只支持 JPEG、PNG、WebP 图片"},
      {message("c_1", {{"IMAGE/PNG", png}}), 400, "只支持 JPEG、PNG、WebP 图片"},
      {message("c_1", {{"image/png", limit + "A"}}), 400, "图片太大(每张至多 8 MB)"},
      // Exactly 8,388,608 characters pass every picture check: the manager answers.
      {message("c_1", {{"image/png", limit}}), 409, "没有在进行的对话,请重新发送"},
      {message("c_1", {{"image/png", "@@@@"}}), 400, "图片数据不是合法的 base64"},
      {message("bad id"), 400, "会话 id 不合法"},
      {R"({"session":"c_1","text":"   "})", 400, "消息是空的"},
      {"[1]", 400, "请求体不是合法的 JSON 对象"},
      // The message is the first JSON value: what follows it is not read.
      {message("c_1") + "\n{\"more\":1} trailing", 409, "没有在进行的对话,请重新发送"},
      {R"({"session":"c_1","text":"hi")", 400, "请求体不是合法的 JSON 对象"},
      {R"({"session":"c_1","text":5})", 400, "请求体不是合法的 JSON 对象"},
  };
  for (const Case& c : cases) {
    st::Reply r = a.call("POST", steer, c.body);
    EXPECT_EQ(r.status, c.status) << c.error << ": " << r.body.substr(0, 200);
    EXPECT_EQ(a.error(r), c.error);
  }
  // A prompt needs a valid turn id and an empty one is refused. A steer needs none, as the queued
  // steer in the last test shows.
  st::Reply badTurn =
      a.call("POST", "/api/projects/p1/agent/prompt", R"({"session":"c_1","turnId":"","text":"x"})");
  EXPECT_EQ(badTurn.status, 400);
  EXPECT_EQ(a.error(badTurn), "轮 id 不合法");
  // Also proves that the refused prompt above left no turn behind.
  st::Reply none = a.call("GET", "/api/projects/p1/agent/running");
  EXPECT_EQ(none.body, R"({"turn":null})");
  // Cancelling a session that has nothing running is a success, so a caller can cancel without
  // first asking whether a turn is still there.
  st::Reply cancel = a.call("POST", "/api/projects/p1/agent/cancel", R"({"session":"c_9"})");
  EXPECT_EQ(cancel.body, R"({"ok":true})");
  // A null optionId is a well-formed body. The 409 is about the request id, which no turn is
  // waiting on.
  st::Reply perm =
      a.call("POST", "/api/projects/p1/agent/permission", R"({"requestId":"r_x","optionId":null})");
  EXPECT_EQ(perm.status, 409);
  EXPECT_EQ(a.error(perm), "这个确认已经不在等待了");
  // A question closed without answers (null) is a skip, not a bad body; only other kinds are refused.
  for (std::string answers : {"null", "{}"}) {
    st::Reply skip =
        a.call("POST", "/api/projects/p1/agent/answer", R"({"requestId":"r_x","answers":)" + answers + "}");
    EXPECT_EQ(skip.status, 409) << answers;
    EXPECT_EQ(a.error(skip), "这个提问已经不在等待了") << answers;
  }
  // An array is the wrong kind of answers and gets 400, although the request id is just as unknown
  // as in the 409 cases above: the body is judged first.
  EXPECT_EQ(a.call("POST", "/api/projects/p1/agent/answer", R"({"requestId":"r_x","answers":[1]})").status,
            400);
  // No model has been chosen yet, so currentValue is the catalog's single entry. Its category is
  // not kVisionCategory, which agrees with images being false.
  st::Reply opts = a.call("GET", "/api/projects/p1/agent/options");
  EXPECT_EQ(
      opts.body,
      R"({"configOptions":[{"id":"model","name":"Model","category":"model","type":"select","currentValue":"m-text",)"
      R"("options":[{"value":"m-text","name":"Text"}]}],"steering":false,"images":false,"signedIn":true})");
}

// Follows attachments and reference pictures through their whole path: the size limit, storing,
// serving by GET and HEAD, refused paths, name clashes and picture numbers.
TEST(AgentRoutes, AnUploadDeclaringTooManyBytesIsRefusedUnread) {
  AgentStudio a("upload", true);
  // The length declared below, 209715201, is kAttachmentMax plus one, while curl is given only
  // 1,024 bytes. The 413 must come from the header alone; a route that waited for the whole body
  // would run into curl's ten-second limit instead.
  std::string url =
      "http://127.0.0.1:" + std::to_string(a.s->port()) + "/api/projects/p1/chat/attachments?name=a.txt";
  // curl sends the declared length and waits for the answer before it would send the body.
  auto r = fw::Run({.argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-X",
                             "POST", "-H", "x-studio-key: " + a.s->s->Key, "-H", "Content-Length: 209715201",
                             "-H", "Expect:", "--data-binary", "@-", url}},
                   std::string(1024, 'x'));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "413");
  st::Reply empty = a.call("POST", "/api/projects/p1/chat/attachments?name=a.txt", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(a.error(empty), "the file is empty");
  // The name arrives percent-encoded. The download header further down must encode the space
  // again, because the filename* form does not allow a raw one.
  st::Reply up = a.call("POST", "/api/projects/p1/chat/attachments?name=my%20notes.txt", "hello");
  ASSERT_EQ(up.status, 200) << up.body;
  std::string path = jsval::Parse(up.body)->Get("path").Str();
  st::Reply file = a.call("GET", "/api/projects/p1/chat/file?path=" + route::QueryEscape(path));
  EXPECT_EQ(file.body, "hello");
  EXPECT_EQ(file.header("Content-Disposition"), "attachment; filename*=UTF-8''my%20notes.txt");
  // Attachments must not be cached, unlike the reference picture at the end of this test, which
  // may be kept for a year (31536000 seconds).
  EXPECT_EQ(file.header("Cache-Control"), "no-store");
  EXPECT_EQ(file.header("X-Content-Type-Options"), "nosniff");
  // HEAD answers what GET does without the bytes, the length included.
  st::Reply head = a.call("HEAD", "/api/projects/p1/chat/file?path=" + route::QueryEscape(path));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), "5");
  EXPECT_EQ(head.header("Content-Disposition"), "attachment; filename*=UTF-8''my%20notes.txt");
  EXPECT_EQ(a.call("HEAD", "/api/projects/p1/chat/file?path=.film/attachments/nope.txt").status, 404);
  // film.html is a real file of the project, so this refusal is about where it lies. The next path
  // starts with the right folder but climbs back out to the same film.html, which a bare prefix
  // test would let through.
  EXPECT_EQ(a.error(a.call("GET", "/api/projects/p1/chat/file?path=film.html")), "not an attachment path");
  EXPECT_EQ(a.error(a.call("GET", "/api/projects/p1/chat/file?path=.film/attachments/../../film.html")),
            "not an attachment path");
  // A body of many pieces is stored whole, under a free name beside the first.
  std::string big;
  // Makes 1,988,890 bytes in which no line repeats, so a piece that is lost, doubled or out of
  // order breaks the comparison below.
  for (int i = 0; i < 300000; ++i) big += std::to_string(i) + "\n";
  st::Reply second = a.call("POST", "/api/projects/p1/chat/attachments?name=my%20notes.txt", big);
  ASSERT_EQ(second.status, 200) << second.body;
  std::string secondPath = jsval::Parse(second.body)->Get("path").Str();
  // A second upload under the same name must get another path, or it would overwrite the first.
  EXPECT_NE(secondPath, path);
  EXPECT_EQ(*ReadFile(a.s->proj / secondPath), big);
  // A missing number, a leading zero, a plus sign and a letter are all refused. The bytes are the
  // opening of a JPEG, the same ones accepted below, so the path is what fails.
  for (const char* ref : {"t_1", "t_1/07", "t_1/+7", "t_1/x"})
    EXPECT_EQ(a.call("PUT", "/api/projects/p1/chat/refs/" + std::string(ref), "\xff\xd8\xff").status, 400)
        << ref;
  // 65 is written correctly but is out of range; the same turn and bytes with 7 are accepted next.
  EXPECT_EQ(a.error(a.call("PUT", "/api/projects/p1/chat/refs/local:t/65", "\xff\xd8\xff")),
            "not a valid reference picture");
  st::Reply ref = a.call("PUT", "/api/projects/p1/chat/refs/local:t/7", "\xff\xd8\xff");
  ASSERT_EQ(ref.status, 200) << ref.body;
  st::Reply pic =
      a.call("GET", "/api/projects/p1/chat/file?path=" + jsval::Parse(ref.body)->Get("path").Str());
  EXPECT_EQ(pic.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(pic.header("Cache-Control"), "private, max-age=31536000, immutable");
}

// A connection that breaks off before the declared body is whole: the upload is refused as unread,
// and no file, whole or part, is kept.
TEST(AgentRoutes, AnUploadCutOffMidBodyIsRefusedAndLeavesNoFile) {
  // Uses a raw socket because the test must stop sending in the middle of a body and still read
  // the reply.
  AgentStudio a("cut-upload", true);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(a.s->port()));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // Declares 100,000 body bytes and carries 1,000.
  std::string ask = "POST /api/projects/p1/chat/attachments?name=cut.txt HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(a.s->port()) + "\r\nx-studio-key: " + a.s->s->Key +
                    "\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x');
  // MSG_NOSIGNAL makes a write to a closed connection fail here instead of killing the test
  // program with SIGPIPE. The shutdown after it ends only the sending side: the studio sees the
  // body stop early, and its answer can still be received.
  ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  // Reads until the studio closes the connection, as the reply may come in several pieces.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
  EXPECT_NE(answer.find(R"({"error":"could not read the body"})"), std::string::npos) << answer;
  // The attachments folder may never have been made. With an error code the iterator is then
  // simply at its end, so a missing folder passes like an empty one.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(a.s->proj / ".film" / "attachments", ec))
    ADD_FAILURE() << "left behind: " << e.path();
}

// Runs one whole turn, from prompt through tool call, film edit and events to the saved log and
// changes, then checks what is refused or queued while another turn runs.
TEST(AgentRoutes, APromptEditsTheFilmAndItsEventsReachThePage) {
  AgentStudio a("end-to-end", true);
  // A model reply that calls film_edit. The arguments are JSON inside a JSON string, hence the
  // second layer of escapes.
  const std::string edit =
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"e1","function":{"name":"film_edit","arguments":)"
      R"("{\"ops\":[{\"op\":\"stage\",\"w\":320,\"h\":180}]}"}}]}}]})";
  // One turn takes two model requests: this reply asks for the tool, and the next one is given
  // after the tool's result has gone back.
  a.fake.script("POST", kChat, answer({edit, finish("tool_calls")}));
  a.fake.script("POST", kChat, answer({text("Made it "), text("smaller."), finish("stop")}));
  // A second, slow answer keeps the next turn running long enough to be seen busy.
  auto ws = a.s->socket();
  // Read before the prompt is sent, since the edit may already be under way when the 202 arrives.
  std::string before = *ReadFile(a.s->proj / "film.html");
  st::Reply r =
      a.call("POST", "/api/projects/p1/agent/prompt",
             R"({"session":"c_1","turnId":"local:e2e","text":"make it 320 wide","model":"m-text"})");
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, R"({"ok":true})");
  std::vector<std::string> seen;
  // The limit of 200 frames keeps a turn that never reports "done" from looping without end.
  for (int i = 0; i < 200; ++i) {
    std::string frame = ws->nextOf("agent", 10s);
    ASSERT_FALSE(frame.empty()) << "no done event; seen " << seen.size();
    auto v = jsval::Parse(frame);
    Value ev = v->Get("agent");
    std::string kind = ev.Get("kind").Str();
    // Updates are noted by their inner sessionUpdate and other events by their kind, so one flat
    // list shows the order of both.
    seen.push_back(kind == "update" ? ev.Get("update").Get("sessionUpdate").Str() : kind);
    if (kind == "done") {
      EXPECT_EQ(ev.Get("stopReason").Str(), "end_turn") << frame;
      break;
    }
  }
  // The edit gives the first two events and each of the two scripted text pieces its own chunk;
  // "done" must be last.
  EXPECT_EQ(seen, (std::vector<std::string>{"tool_call", "tool_call_update", "agent_message_chunk",
                                            "agent_message_chunk", "done"}));
  std::string after = *ReadFile(a.s->proj / "film.html");
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("320"), std::string::npos);
  // The model named in the prompt is remembered in the data folder.
  EXPECT_EQ(agentroutes::readAgentModel(a.data), "m-text");
  st::Reply changes = a.call("GET", "/api/projects/p1/chat/changes/local:e2e");
  ASSERT_EQ(changes.status, 200);
  auto rec = jsval::Parse(changes.body);
  ASSERT_TRUE(rec) << changes.body;
  // The turn also wrote its log under .film, yet only the film itself counts as a changed file.
  ASSERT_EQ(rec->Get("files").Len(), 1u) << changes.body;
  EXPECT_EQ(rec->Get("files").Index(0).Get("path").Str(), "film.html");
  EXPECT_EQ(rec->Get("files").Index(0).Get("change").Str(), "changed");
  st::Reply log = a.call("GET", "/api/projects/p1/chat/log/local:e2e");
  EXPECT_NE(log.body.find(R"("kind":"prompt")"), std::string::npos);
  // A last line cut short (the studio stopped while writing it) leaves the rest readable.
  auto events = jsval::Parse(log.body);
  ASSERT_TRUE(events) << log.body;
  // The colon of the turn id "local:e2e" becomes a hyphen in file names.
  fs::path logFile = a.s->proj / ".film/logs/local-e2e.jsonl";
  ASSERT_TRUE(fs::exists(logFile));
  // The stream is a temporary that closes at the end of this statement, so the torn line is on
  // disk before the next request reads the log.
  std::ofstream(logFile, std::ios::app) << R"({"kind":"upd)";
  st::Reply torn = a.call("GET", "/api/projects/p1/chat/log/local:e2e");
  auto tornEvents = jsval::Parse(torn.body);
  ASSERT_TRUE(tornEvents) << torn.body;
  // An equal count means the torn line was dropped and every whole line kept.
  EXPECT_EQ(tornEvents->Get("events").Len(), events->Get("events").Len());
  EXPECT_TRUE(fs::exists(a.s->proj / ".film/chat/changes/local-e2e.json"));

  // While a turn holds the project, a second prompt is refused and a steer is queued.
  a.fake.script(
      "POST", kChat,
      home::testing::Canned{.Status = 200,
                            .Type = "text/event-stream",
                            .Pieces = {home::testing::SSE(text("slow")), home::testing::SSE(finish("stop")),
                                       home::testing::SSE("[DONE]")},
                            .Gap = 1500ms});
  // Reply for the steer that is queued below, should it get to run before the test ends.
  a.fake.script("POST", kChat, answer({text("queued ran"), finish("stop")}));
  ASSERT_EQ(
      a.call("POST", "/api/projects/p1/agent/prompt", R"({"session":"c_1","turnId":"t_2","text":"again"})")
          .status,
      202);
  // The refusal is for the whole project, so even the session that owns the running turn cannot
  // start another.
  st::Reply busy =
      a.call("POST", "/api/projects/p1/agent/prompt", R"({"session":"c_1","turnId":"t_3","text":"x"})");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(a.error(busy), "这个项目已有一轮对话在进行");
  EXPECT_EQ(a.call("POST", "/api/projects/p1/agent/steer", R"({"session":"c_1","text":"then this"})").body,
            R"({"ok":true,"outcome":"queued"})");
  // Still t_2: neither the refused prompt nor the queued steer replaced the running turn.
  auto running = jsval::Parse(a.call("GET", "/api/projects/p1/agent/running").body);
  EXPECT_EQ(running->Get("turn").Get("turnId").Str(), "t_2");
}

}  // namespace
}  // namespace fw::agentroutes
