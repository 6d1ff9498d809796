#include "agenttools/agenttools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "agent/prompt.h"
#include "agenttools/internal.h"
#include "base/encode.h"
#include "base/files.h"
#include "filmdoc/reader.h"
#include "filmdoc/writer.h"
#include "filmwrite/filmwrite.h"
#include "mcpserver/tools.h"

namespace fw::agenttools {
namespace {

namespace fs = std::filesystem;
using jsval::Value;
using namespace std::chrono_literals;

// With no fields declared, the tools taking this look at call.rawArguments instead.
struct NoIn {};
// `yes` is declared here so that the server really offers it; otherwise the checks that it is gone
// from the list would pass with nothing taken away.
struct MediaIn {
  std::optional<std::string> verb;
  std::optional<bool> yes;
  static mcpserver::Fields<MediaIn> fields() {
    return {mcpserver::Field("verb", &MediaIn::verb, "what to make"),
            mcpserver::Field("yes", &MediaIn::yes, "the person agreed")};
  }
};

// tools_ stays null until a test joins a server, so call() may be used only after that.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at once apart, the counter the tests within one:
    // the third fixture of process 4100 gets "fw-agenttools-4100-2".
    root_ = fs::temp_directory_path() /
            ("fw-agenttools-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
    // Process ids come round again, so a folder left by a run that died may already have this
    // name.
    fs::remove_all(root_);
    fs::create_directories(root_);
    ASSERT_TRUE(WriteFileAtomic(root_ / "film.html", "<!doctype html>\n<html>\n<body>\n</body>\n</html>\n"));
  }
  void TearDown() override {
    // The server works in root_, so it is closed before the folder goes. Null where a test kept
    // its tools in a local or reset them.
    if (tools_) tools_->Close();
    fs::remove_all(root_);
  }
  // The project's real server with the stand-ins of tools that need a running studio.
  void join() {
    auto srv = mcpserver::New(root_.string(), false, true);
    mcpserver::addTool<MediaIn>(
        srv->srv(), {"media_get", "makes media"},
        [](mcpserver::ToolCall& call, const MediaIn&) -> Result<mcpserver::ToolResult> {
          // Answers the arguments exactly as they reached the server, so a test can see what was
          // taken away on the way.
          return mcpserver::text("media_get got " + call.rawArguments);
        });
    mcpserver::addTool<NoIn>(srv->srv(), {"echo_raw", "answers its arguments"},
                             [](mcpserver::ToolCall& call, const NoIn&) -> Result<mcpserver::ToolResult> {
                               return mcpserver::text(call.rawArguments);
                             });
    mcpserver::addTool<NoIn>(srv->srv(), {"picture", "answers a picture between two texts"},
                             [](mcpserver::ToolCall&, const NoIn&) -> Result<mcpserver::ToolResult> {
                               mcpserver::ToolResult r = mcpserver::ToolResult::Text("sheet");
                               Value img = Value::NewObject();
                               img.Set("type", Value::NewString("image"));
                               // The length is given because the data holds a NUL: as a plain C
                               // string it would end after 4 of its 6 bytes.
                               img.Set("data", Value::NewString(Base64(std::string("\x89PNG\0x", 6))));
                               img.Set("mimeType", Value::NewString("image/png"));
                               r.content.push_back(img);
                               r.content.push_back(mcpserver::TextPart("end"));
                               return r;
                             });
    // Added with a null schema and without the typed helper, to bring out kDefaultSchema. It goes
    // in last, and the list test finds it by back().
    srv->srv().AddTool(
        {"bare", "has no schema", Value(),
         [](mcpserver::ToolCall&) -> Result<mcpserver::ToolResult> { return mcpserver::text("bare"); }});
    auto t = Join(std::move(srv));
    ASSERT_TRUE(t) << t.error().text();
    tools_ = std::move(*t);
  }
  // For calls that must get an answer. A tool's own failure is still an answer, with IsError set;
  // a call that is refused or cut short has no result, so tests expecting that use tools_->Call
  // directly.
  agent::ToolResult call(std::string_view name, std::string_view args, const agent::Asker& ask = nullptr) {
    auto r = tools_->Call(Context(), name, args, ask);
    EXPECT_TRUE(r) << name << ": " << r.error().text();
    return r ? *r : agent::ToolResult{};
  }
  static inline int n_ = 0;
  fs::path root_;
  std::unique_ptr<agent::Tools> tools_;
};

TEST_F(ToolsTest, ListsTheServersToolsWithoutTheMediaYes) {
  join();
  auto list = tools_->List(Context());
  ASSERT_TRUE(list) << list.error().text();
  std::vector<std::string> names;
  for (const auto& t : *list) names.push_back(t.Name);
  std::vector<std::string> want{"project_open", "project_status", "file_read",  "file_write",  "file_edit",
                                "file_search",  "assets_list",    "film_check", "film_review", "film_frames",
                                "film_render",  "list_skills",    "get_skill",  "ask_user",    "film_edit",
                                "media_get",    "echo_raw",       "picture",    "bare"};
  // The order counts too: the server's own tools first, then those of join() as they were added. A
  // new tool in the server moves the index used for media_get below.
  EXPECT_EQ(names, want);
  for (const auto& t : *list) {
    auto schema = jsval::Parse(t.Parameters);
    ASSERT_TRUE(schema) << t.Name;
    EXPECT_EQ(schema->Get("type").Str(), "object") << t.Name;
    EXPECT_FALSE(t.Description.empty()) << t.Name;
  }
  EXPECT_EQ(list->back().Parameters, kDefaultSchema);
  const auto& media = (*list)[15];
  auto schema = jsval::Parse(media.Parameters);
  EXPECT_FALSE(schema->Get("properties").Has("yes"));
  EXPECT_TRUE(schema->Get("properties").Has("verb"));
  // A search of the whole text also finds a `yes` left outside the properties, as in "required".
  EXPECT_EQ(media.Parameters.find("\"yes\""), std::string::npos) << media.Parameters;
  // The list is kept: the same answer without asking the server again.
  EXPECT_EQ(tools_->List(Context())->size(), list->size());
}

TEST_F(ToolsTest, CallsPassArgumentsAndStripWhatTheModelMustNotSet) {
  join();
  // Empty arguments reach the server as an empty object, not as an empty text.
  EXPECT_EQ(call("echo_raw", "").Text, "{}");
  EXPECT_EQ(call("media_get", R"({"verb":"video","yes":true})").Text, R"(media_get got {"verb":"video"})");
  agent::ToolResult status = call("project_status", "");
  EXPECT_TRUE(status.Text.starts_with("项目 " + root_.string())) << status.Text;
  EXPECT_FALSE(status.IsError);
  agent::ToolResult missing = call("file_read", R"({"path":"nope.txt"})");
  EXPECT_TRUE(missing.IsError);
  auto unknown = tools_->Call(Context(), "no_such_tool", "{}", nullptr);
  ASSERT_FALSE(unknown);  // the server refuses the call itself

  // Texts are joined by line feeds and pictures come back decoded, in order.
  agent::ToolResult sheet = call("picture", "{}");
  EXPECT_EQ(sheet.Text, "sheet\nend");
  ASSERT_EQ(sheet.Images.size(), 1u);
  EXPECT_EQ(sheet.Images[0].MIME, "image/png");
  EXPECT_EQ(sheet.Images[0].Data, std::string("\x89PNG\0x", 6));
}

TEST_F(ToolsTest, StudioLinkLinesNeverReachTheModel) {
  auto srv = mcpserver::New(root_.string(), false, true);
  // In place of the real project_status, whose link line needs a running studio.
  mcpserver::addTool<NoIn>(
      srv->srv(), {"project_status", "status"},
      [](mcpserver::ToolCall&, const NoIn&) -> Result<mcpserver::ToolResult> {
        // Only the middle line both starts with "Studio:" after its blanks and carries "key=". The
        // last has "key=" alone and must stay.
        return mcpserver::text("项目 x\n  Studio: http://127.0.0.1:9/projects/p?key=SECRET\nnote key=kept");
      });
  auto t = Join(std::move(srv));
  ASSERT_TRUE(t);
  tools_ = std::move(*t);
  EXPECT_EQ(call("project_status", "{}").Text, "项目 x\nnote key=kept");
  // The system prompt is the other text the model is given, so it is checked for a key as well.
  EXPECT_EQ(agent::SystemPrompt(mcpserver::InstructionsBuiltIn(), root_).find("key="), std::string::npos);
}

// The assistant reaches the real media tool, without its `yes`; with no studio of this data folder
// running it says so.
TEST_F(ToolsTest, TheRealMediaToolIsOffered) {
  fs::path home = root_ / "home";
  fs::create_directories(home);
  // The library looks in an empty folder inside root_, so a studio running on the machine is not
  // taken for this project's.
  auto t = New(root_, std::make_shared<const library::Library>(library::FromDirs({.Data = home})));
  ASSERT_TRUE(t) << t.error().text();
  tools_ = std::move(*t);
  auto list = tools_->List(Context());
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_FALSE(list->empty());
  EXPECT_EQ(list->back().Name, "media_get");
  EXPECT_EQ(list->back().Parameters.find("\"yes\""), std::string::npos) << list->back().Parameters;
  agent::ToolResult r = call("media_get", R"({"verb":"image","yes":true,"args":{"prompt":"cat"}})");
  EXPECT_TRUE(r.IsError);
  EXPECT_EQ(r.Text, "Studio 没在运行:先打开 Frindlewick 桌面版,或在终端运行 `frindlewick studio`");
}

// A film of two tracks: a0 on the first, b1 and b2 on the second.
constexpr std::string_view kTwoTracks =
    "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=640, height=360\">\n</head>\n<body>\n<section>\n"
    "  <img id=\"a0\" src=\"a.png#t=0,1\" at=\"1\">\n</section>\n<section>\n"
    "  <img id=\"b1\" src=\"b.png#t=0,1\" at=\"0\">\n  <img id=\"b2\" src=\"c.png#t=0,1\" at=\"5\">\n"
    "</section>\n</body>\n</html>\n";

// The film text with one member of one clip set, as a writer working on that text makes it.
std::string withClip(const std::string& text, const std::string& id, const std::string& member, Value v) {
  Value film = filmdoc::ReadFilmText(text).Film;
  // Set through these references has to change `film` itself, since that is what FilmHtml writes
  // next; a deep copy of the clips would lose the change.
  for (const Value& t : film.Get("tracks").Items())
    for (const Value& c : t.Get("clips").Items())
      if (c.Get("id").Str() == id) c.Set(member, v);
  auto out = filmdoc::FilmHtml(film, text);
  EXPECT_TRUE(out) << out.error().text();
  return out ? *out : text;
}

// Reads the film from disk, so it shows what the pipeline settled on rather than what a caller
// sent. A null value when no clip has the id.
Value clipOn(const fs::path& root, const std::string& id) {
  Value film = filmdoc::ReadFilmText(*ReadFile(root / "film.html")).Film;
  for (const Value& t : film.Get("tracks").Items())
    for (const Value& c : t.Get("clips").Items())
      if (c.Get("id").Str() == id) return c;
  return Value();
}

// The assistant writes film.html through the studio's own pipeline, so what each of its writes was
// made from reaches the store the studio merges with; no person edits. Its revert of its own move
// stands, and a copy it read before another agent moved b2 (its own revert included) leaves that move
// in place, also when it read a part of the newer film on the way.
TEST_F(ToolsTest, TheAssistantsWritesAreMergedFromWhatItReadOrWrote) {
  for (bool revert : {true, false})
    for (bool part : {false, true}) {
      SCOPED_TRACE(std::string(revert ? "its revert" : "its older copy") + (part ? ", a part read" : ""));
      ASSERT_TRUE(WriteFileAtomic(root_ / "film.html", std::string(kTwoTracks)));
      // Keeping files aside is answered with success and does nothing.
      auto writes = std::make_shared<filmwrite::Pipeline>(
          filmwrite::PipelineDeps{.KeepAside = [](const std::string&, const personedits::KeptFiles&,
                                                  const std::string&) { return Status{}; }});
      // Called by hand after each change of the film, so the pipeline sees the states in a fixed
      // order and not by timing.
      auto settle = [&] {
        auto s = writes->SettleProjectFilm(root_, false);
        EXPECT_TRUE(s) << s.error().text();
      };
      // The server and settle() share this one pipeline; that is how the merge learns what the
      // assistant's writes were made from.
      auto t = New(root_, nullptr, writes);
      ASSERT_TRUE(t) << t.error().text();
      tools_ = std::move(*t);
      auto write = [&](const std::string& text) {
        // Built as a value so that the quotes and line feeds of the film text are escaped.
        Value args = Value::NewObject();
        args.Set("path", Value::NewString("film.html"));
        args.Set("content", Value::NewString(text));
        EXPECT_FALSE(call("file_write", jsval::Stringify(args)).IsError);
        settle();
      };
      settle();  // the studio has seen the film
      EXPECT_FALSE(call("file_read", R"({"path":"film.html"})").IsError);
      // The film as the assistant has just read it: a0 at 1, b2 at 5. Both kinds of last write
      // start from this text.
      std::string copy = *ReadFile(root_ / "film.html");
      if (revert) {
        write(withClip(copy, "a0", "at", Value::NewNumber(4)));
        ASSERT_EQ(clipOn(root_, "a0").Get("at").Num(), 4);
      }
      // Another agent moves b2 on the film as it now stands.
      ASSERT_TRUE(WriteFileAtomic(
          root_ / "film.html", withClip(*ReadFile(root_ / "film.html"), "b2", "at", Value::NewNumber(5.25))));
      settle();
      ASSERT_EQ(clipOn(root_, "b2").Get("at").Num(), 5.25);
      if (part) {
        // Reading a part must not count as having seen the whole newer film, or the old b2 in the
        // next write would pass for a wish to move it back.
        EXPECT_FALSE(call("file_read", R"({"path":"film.html","offset":1,"limit":3})").IsError);
      }
      // The text written still has b2 at 5. Taken as it stands it would undo the other agent's
      // move; merged from what the assistant knew, b2 stays at 5.25 and only its own change
      // counts: a0 from 4 back to 1, or b1's picture.
      write(revert ? copy : withClip(copy, "b1", "src", Value::NewString("d.png")));
      EXPECT_EQ(clipOn(root_, "a0").Get("at").Num(), 1);
      EXPECT_EQ(clipOn(root_, "b2").Get("at").Num(), 5.25);
      EXPECT_EQ(clipOn(root_, "b1").Get("src").Str(), revert ? "b.png" : "d.png");
      tools_->Close();
      tools_.reset();
    }
}

TEST(KeyLinesTest, Cases) {
  // A dropped line takes one line feed with it, so no empty line is left and a dropped last line
  // leaves "a", not "a\n". A text with nothing to drop keeps its final line feed.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\nStudio: http://x/?key=1\nb", "a\nb"},
      {"a\n\t Studio: http://x/?key=1", "a"},
      {"Studio: http://x/ without a key", "Studio: http://x/ without a key"},
      {"x key=1\nStudio:key=2", "x key=1"},
      {"no keys here\n", "no keys here\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(dropKeyLines(c.in), c.out) << c.in;
  // Only the top level is touched: the `yes` inside "args" stays.
  EXPECT_EQ(stripYes(R"({"yes":true,"verb":"image","args":{"yes":1}})"),
            R"({"verb":"image","args":{"yes":1}})");
  EXPECT_EQ(stripYes(R"([{"yes":true}])"), R"([{"yes":true}])");
  EXPECT_EQ(stripYes("not json"), "not json");
  // The name must leave "required" too, every time it occurs, or the schema would demand a
  // property it no longer describes.
  EXPECT_EQ(dropYesProperty(*jsval::Parse(
                R"({"type":"object","properties":{"yes":{},"v":{}},"required":["yes","v","yes"]})")),
            R"({"type":"object","properties":{"v":{}},"required":["v"]})");
  // The number 1 and the entry without a const are skipped, which leaves a, b and c.
  auto opts = schemaOptions(*jsval::Parse(
      R"({"properties":{"answer":{"enum":["a",1,"b"],"oneOf":[{"const":"c","title":"see"},{"title":"no const"}]}}})"));
  ASSERT_TRUE(opts);
  ASSERT_EQ(opts->size(), 3u);
  EXPECT_EQ((*opts)[2].Label, "c");
  EXPECT_EQ((*opts)[2].Description, "see");
  // No choices gives nothing rather than an empty list, which marks the question as one to answer
  // in free text.
  EXPECT_FALSE(schemaOptions(*jsval::Parse(R"({"properties":{"answer":{"type":"string"}}})")));
}

TEST_F(ToolsTest, AskUserBecomesAQuestionToThePerson) {
  join();
  std::vector<agent::Question> asked;
  auto pick = [&](const Context&, const agent::Question& q) -> std::optional<Value> {
    asked.push_back(q);
    // The answer is keyed by the question's id, "answer", and a picked option comes under "label";
    // the tool hands the model the bare text.
    return jsval::Parse(R"({"answer":{"label":"red"}})").value();
  };
  agent::ToolResult r =
      call("ask_user", R"({"question":"Which colour?","options":["blue","red","green"]})", pick);
  EXPECT_EQ(r.Text, R"({"answer":"red","via":"elicitation"})");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(
      jsval::Stringify(agent::QuestionValue(asked[0])),
      R"({"message":"Which colour?","questions":[{"id":"answer","question":"Which colour?","header":null,)"
      R"("options":[{"label":"blue"},{"label":"red"},{"label":"green"}],"customId":null,"multi":false}]})");

  auto own = [&](const Context&, const agent::Question& q) -> std::optional<Value> {
    asked.push_back(q);
    return jsval::Parse(R"({"answer":{"text":"a warm orange"}})").value();
  };
  EXPECT_EQ(call("ask_user", R"({"question":"Which colour?"})", own).Text,
            R"({"answer":"a warm orange","via":"elicitation"})");
  // Without options the question has a customId for the person's own words, where the one with
  // options above has null.
  EXPECT_EQ(asked[1].Questions[0].CustomID, "answer_own");
  EXPECT_FALSE(asked[1].Questions[0].Options);

  // The person's wait runs out without an answer: the question is declined.
  auto noAnswer = [](const Context&, const agent::Question&) -> std::optional<Value> {
    std::this_thread::sleep_for(100ms);
    return std::nullopt;
  };
  EXPECT_TRUE(call("ask_user", R"({"question":"Still there?"})", noAnswer)
                  .Text.starts_with(R"({"answer":null,"via":"declined"})"));
  // The turn is cancelled while the person is asked: the call ends with it, the asker sees its end,
  // and the tools serve the next turn.
  auto [ctx, cancel] = Context::WithCancel(Context());
  // Written on the client's task and read here. The asker holds it by reference, so the test waits
  // for the asker before it returns.
  std::atomic<bool> askerSawEnd{false};
  auto wait = [&](const Context& c, const agent::Question&) -> std::optional<Value> {
    // This is the context handed to the asker, not the turn's own, so it shows that the cancel is
    // passed on.
    askerSawEnd = c.WaitFor(30s);
    return std::nullopt;
  };
  // The delay lets the question reach the asker before the turn is cancelled.
  std::thread stopper([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto gone = tools_->Call(ctx, "ask_user", R"({"question":"Still there?"})", wait);
  // Joined before the first ASSERT, which may return: destroying a thread still joinable ends the
  // program.
  stopper.join();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrCancelled)) << gone.error().text();
  // Well below the asker's 30 s, so it was the cancel that ended the call and not the wait running
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(call("echo_raw", "{}").Text, "{}");
  // A turn already stopped when the question would be asked: still the stop, never a decline.
  auto [stopped, stop] = Context::WithCancel(Context());
  stop();
  auto late = tools_->Call(stopped, "ask_user", R"({"question":"Still there?"})", wait);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrCancelled)) << late.error().text();
  // The asker runs on the client's own task and may still be returning.
  for (auto end = std::chrono::steady_clock::now() + 30s;
       !askerSawEnd && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(askerSawEnd);
  // With no asker at all the question is declined, not failed.
  EXPECT_TRUE(call("ask_user", R"({"question":"No asker?"})")
                  .Text.starts_with(R"({"answer":null,"via":"declined"})"));
}

TEST_F(ToolsTest, ClosedWhileACallWaitsTheCallFailsAndCloseReturns) {
  join();
  // A studio closing under a turn that did not stop: the call waits on the person when Close comes.
  auto [held, letGo] = Context::WithCancel(Context());
  std::atomic<bool> asked{false}, returned{false};
  // Waits on `held` and ignores its own context, so neither Close nor the end of the call can
  // release it: it stands for an asker that does not stop.
  auto wait = [&, held = held](const Context&, const agent::Question&) -> std::optional<Value> {
    // Tells the closer that the call is now waiting on the person.
    asked = true;
    (void)held.WaitFor(30s);
    returned = true;
    return std::nullopt;
  };
  std::thread closer([&] {
    while (!asked) std::this_thread::sleep_for(5ms);
    tools_->Close();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto r = tools_->Call(Context(), "ask_user", R"({"question":"Still there?"})", wait);
  closer.join();
  EXPECT_FALSE(r);
  // Less than the asker's 30 s, and measured after the join, so both the call and Close came back
  // while the asker was still held.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_FALSE(tools_->Call(Context(), "project_status", "{}", nullptr));
  tools_->Close();  // a second Close is nothing
  // Only now may the asker return; the loop below then waits for it, as it writes to this test's
  // locals.
  letGo();
  // The asker runs on the client's own task and may still be returning.
  for (auto end = std::chrono::steady_clock::now() + 30s;
       !returned && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(returned);
}

TEST_F(ToolsTest, NewJoinsTheProjectAndCloses) {
  auto t = New(root_, nullptr);
  ASSERT_TRUE(t) << t.error().text();
  // Null projects and no pipeline given: the server uses its own, and the write must still land in
  // the project folder.
  auto r = (*t)->Call(Context(), "file_write", R"({"path":"notes.md","content":"hi"})", nullptr);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->IsError) << r->Text;
  EXPECT_EQ(ReadFile(root_ / "notes.md").value_or(""), "hi");
  (*t)->Close();
  EXPECT_FALSE((*t)->Call(Context(), "project_status", "{}", nullptr));
}

}  // namespace
}  // namespace fw::agenttools
