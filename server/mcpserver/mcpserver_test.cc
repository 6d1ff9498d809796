/*
 * These tests check the MCP server from its text helpers up to whole sessions. The first ones call
 * the instruction, schema and argument functions directly. The later ones build a Joined, which
 * runs a real server on its own thread and a client over a pipe in the same process, so each tool
 * call takes the full path of request, handler and result. The last test runs two such pairs on
 * one shared write pipeline and plays scripted steps, comparing the base revision that each film
 * write reports. Folders on disk carry the process id in their names, so parallel runs do not
 * meet.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "filmdoc/writer.h"
#include "filmwrite/filmwrite.h"
#include "library/library.h"
#include "mcpserver/internal.h"
#include "mcpserver/server.h"
#include "mcpserver/tools.h"

namespace fw::mcpserver {
namespace {

namespace fs = std::filesystem;
using jsval::Value;

// Dereferences the parse result unchecked, so the text must be valid JSON; the callers pass
// literals or arguments built in this file.
Value parse(std::string_view s) { return *jsval::Parse(s); }

// In each row the manual's last paragraph gives way to the media text, and the Tools block to the
// tools text with its trailing line feeds trimmed. In the second row "tail" is that last
// paragraph, so it becomes "X" and is not taken for part of the old tools block.
TEST(Instructions, ToolsBlockAndMediaParagraph) {
  struct Case {
    std::string manual, tools, media, want;
  };
  const Case cases[] = {
      // The block up to the second blank line gives way; what follows keeps one blank line.
      {"# M\n\n## Tools\n\nold block\n\nwords\n\nold media\n", "## Tools\n\nnew\n\n\n", "MEDIA\n",
       "# M\n\n## Tools\n\nnew\n\nwords\n\nMEDIA\n"},
      // Only one blank line after the heading: the heading line alone is replaced.
      {"# M\n\n## Tools\n\ntail", "## Tools\n\nT", "X", "# M\n\n## Tools\n\nT\n\nX"},
      // No heading: unchanged but for the media paragraph and the command's name.
      {"# M\n\nrun npx frindlewick get\n\nold media", "## Tools\n\nT", "new media",
       "# M\n\nrun frindlewick get\n\nnew media"},
      // The new tools text's own second paragraph survives.
      {"## Tools\n\nold\n\nafter\n\nmedia", "## Tools\n\nlist\n\nsecond paragraph\n", "M",
       "## Tools\n\nlist\n\nsecond paragraph\n\nafter\n\nM"},
  };
  for (const auto& c : cases) EXPECT_EQ(instructions(c.manual, c.tools, c.media), c.want) << c.manual;
}

// Pins phrases rather than whole texts, so the wording can change around them. The first loop
// holds what the three forms share; the checks after it hold what must differ, such as advice to
// delete intermediate pieces, which the folder form gives and the built-in form must not.
TEST(Instructions, ThreeForms) {
  std::string folder = Instructions(false), library = Instructions(true), builtIn = InstructionsBuiltIn();
  for (const std::string* s : {&folder, &library, &builtIn}) {
    EXPECT_TRUE(s->starts_with("# Frindlewick\n")) << *s;
    EXPECT_EQ(s->find("npx frindlewick"), std::string::npos);
    EXPECT_EQ(s->find("command line tools read"), std::string::npos);
    EXPECT_NE(s->find("WebVTT"), std::string::npos);
  }
  EXPECT_NE(folder.find("`ask_user` asks"), std::string::npos);
  EXPECT_NE(library.find("Once a project is open, the file tools take paths relative to it"),
            std::string::npos);
  EXPECT_NE(library.find("ask them in the conversation"), std::string::npos);
  EXPECT_NE(builtIn.find("`shell` runs"), std::string::npos);
  EXPECT_NE(builtIn.find("removing a file needs the person's approval"), std::string::npos);
  EXPECT_EQ(builtIn.find("delete the intermediate pieces"), std::string::npos);
  EXPECT_NE(folder.find("delete the intermediate pieces"), std::string::npos);
  EXPECT_NE(folder.find("Studio running"), std::string::npos);
  EXPECT_EQ(builtIn.find("Studio running"), std::string::npos);
}

// An argument record with one member of each kind that the schema tests need. The std::optional
// members may be left out of a call, while path and ops must be present.
struct AllIn {
  std::string path;
  std::optional<std::int64_t> offset;
  std::optional<double> at;
  std::optional<bool> all;
  std::optional<std::vector<std::string>> options;
  // Kept as raw JSON: the schema only says that it is an array, with no item type, and decoding
  // hands the elements over unchanged.
  Value ops;
  // The order here is the order of the properties in the schema, and the test below compares the
  // schema as text, so moving a line changes the expected string.
  static Fields<AllIn> fields() {
    return {Field("path", &AllIn::path, "the file"),
            Field("offset", &AllIn::offset, "first line"),
            Field("at", &AllIn::at, "a moment"),
            Field("all", &AllIn::all, ""),
            Field("options", &AllIn::options, "choices"),
            ValueField("ops", &AllIn::ops, FieldType::Array, false, "operations")};
  }
};

// Compares the exact JSON text, key order included. The empty description of "all" must leave the
// description key out rather than write an empty one.
TEST(Schema, DerivedFromTheRecord) {
  EXPECT_EQ(
      jsval::Stringify(SchemaOf<AllIn>()),
      R"({"type":"object","properties":{"path":{"type":"string","description":"the file"},)"
      R"("offset":{"type":"integer","description":"first line"},"at":{"type":"number","description":"a moment"},)"
      R"("all":{"type":"boolean"},"options":{"type":"array","items":{"type":"string"},"description":"choices"},)"
      R"("ops":{"type":"array","description":"operations"}},"required":["path","ops"],"additionalProperties":false})");
  // A record without a fields() function still yields a schema: no properties, no "required" key,
  // and extra properties refused.
  struct NoIn {};
  EXPECT_EQ(jsval::Stringify(SchemaOf<NoIn>()),
            R"({"type":"object","properties":{},"additionalProperties":false})");
}

// Covers the check and the decoding apart: the table goes through CheckArguments alone, and the
// record at the end is decoded without a check before it.
TEST(Schema, ChecksAndDecodes) {
  const Value schema = SchemaOf<AllIn>();
  struct Case {
    std::string args, error;  // "" when the arguments fit
  };
  // Null counts as absent: it fits the optional offset but makes the required path missing. Whole
  // numbers count as integers however they are written, so 3.0 fits offset while 1.5 is refused as
  // "a number". An error inside a list names the index, as in "options"[1] for the 2 after "x".
  const Case cases[] = {
      {R"({"path":"a","ops":[]})", ""},
      {R"({"path":"a","ops":[],"offset":3.0,"at":1.5,"all":true,"options":["x"]})", ""},
      {R"({"path":"a","ops":[],"offset":null})", ""},
      {R"({"ops":[]})", "missing property \"path\""},
      {R"({"path":null,"ops":[]})", "missing property \"path\""},
      {R"({"path":"a","ops":[],"offset":1.5})", "property \"offset\" must be an integer, not a number"},
      {R"({"path":"a","ops":[],"at":"1"})", "property \"at\" must be a number, not a string"},
      {R"({"path":"a","ops":{}})", "property \"ops\" must be an array, not an object"},
      {R"({"path":"a","ops":[],"options":["x",2]})",
       "property \"options\"[1] must be a string, not an integer"},
      {R"({"path":"a","ops":[],"extra":1})", "unexpected property \"extra\""},
      {R"([1])", "the arguments must be an object, not an array"},
  };
  for (const auto& c : cases) {
    auto ok = CheckArguments(schema, parse(c.args));
    EXPECT_EQ(ok ? "" : ok.error().text(), c.error) << c.args;
  }
  // The explicit null for at must decode to an empty optional, not to 0, so a handler can tell
  // "not given" from a real moment.
  AllIn in = Decode<AllIn>(parse(R"({"path":"a","ops":[1],"offset":3,"options":["x","y"],"at":null})"));
  EXPECT_EQ(in.path, "a");
  EXPECT_EQ(in.offset, 3);
  EXPECT_FALSE(in.at.has_value());
  EXPECT_EQ(in.options, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(jsval::Stringify(in.ops), "[1]");
}

// A server and an in-process client joined by a pipe pair.
struct Joined {
  std::unique_ptr<Server> server;
  std::thread serving;
  std::unique_ptr<Client> client;
  std::vector<std::string> notes;  // notification methods the client saw
  // Guards notes, which the client's callback fills while the test's thread reads it.
  std::mutex mu;
  std::condition_variable cv;

  // The serving thread starts before the client connects, so that someone is there to answer the
  // connection. The callback may run as soon as Connect is called; notes, mu and cv exist by then,
  // because members are built before the constructor's body.
  explicit Joined(std::unique_ptr<Server> s, Peer::RequestFn onRequest = {}) : server(std::move(s)) {
    auto [a, b] = PipePair();
    // Shared ownership lets the thread's lambda hold its own reference to the stream, beyond the
    // end of this constructor.
    std::shared_ptr<LineStream> serverEnd = std::move(a);
    serving = std::thread([this, serverEnd] { (void)server->Serve(serverEnd, Context()); });
    auto c = Client::Connect(std::move(b), {"frindlewick-agent", "0"}, Value::NewObject(),
                             std::move(onRequest), [this](const Incoming& in) {
                               std::lock_guard<std::mutex> l(mu);
                               notes.push_back(in.method);
                               cv.notify_all();
                             });
    // The streamed message is evaluated only when the expectation fails, so error() is not touched
    // on a good result; the same holds for the other checks of this form.
    EXPECT_TRUE(c.has_value()) << c.error().text();
    client = std::move(*c);
  }
  // The order matters: closing the client ends the stream that Serve reads, and only then can the
  // join return. Without the join, destroying a running std::thread would terminate the process.
  ~Joined() {
    client->Close();
    serving.join();
  }
  // Fails the test only when the call itself fails. A tool that reports an error still returns a
  // result, with isError set, so callers that care must look at that flag.
  Value call(std::string_view tool, std::string_view args) {
    auto r = client->CallTool(tool, parse(args), Context());
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return r ? *r : Value();
  }
};

// Reads only the first content item; anything a tool adds after it is not seen here.
std::string textOf(const Value& result) { return result.Get("content").Index(0).Get("text").Str(); }

struct NoIn {};

// The server is started in the shots subfolder, yet the status must name its parent, the folder
// that holds film.html. In-process mode must still serve the folder form of the instructions, not
// the built-in one.
TEST(InProcess, BuiltInModeServesTheFolderText) {
  fs::path dir = fs::temp_directory_path() / ("fw-mcp-" + std::to_string(::getpid()));
  fs::create_directories(dir / "shots");
  ASSERT_TRUE(WriteFileAtomic(dir / "film.html", "<!doctype html>\n<html>\n<body>\n</body>\n</html>\n"));
  Joined j(New((dir / "shots").string(), false, /*inProcess=*/true));
  EXPECT_EQ(j.client->Initialized().Get("instructions").Str(), Instructions(false));
  EXPECT_EQ(j.client->Initialized().Get("serverInfo").Get("name").Str(), "frindlewick");
  Value status = j.call("project_status", "{}");
  EXPECT_TRUE(textOf(status).starts_with("项目 " + dir.string() + "\nrev ")) << textOf(status);
  fs::remove_all(dir);
}

// One connection goes through a handler that throws, a request back to the client, a cancelled
// call and a late prompt. Calls between these steps show that the session still works after each
// failure.
TEST(InProcess, PanicsCancelsPromptsAndElicitation) {
  // The client answers any request with the request's own method name as the action, so the ask
  // tool's text proves which request arrived.
  Joined j(New("/", false, true), [](const Incoming& in) -> Result<Value> {
    auto answer = Value::NewObject();
    answer.Set("action", Value::NewString(in.method));
    return answer;
  });
  Server& s = *j.server;
  std::atomic<int> started{0};
  // The exception must not end the server: it becomes an error result whose text carries what(),
  // here "index 9".
  addTool<NoIn>(s.srv(), {"boom", "throws"},
                [](ToolCall&, const NoIn&) -> Result<ToolResult> { throw std::out_of_range("index 9"); });
  // Counts itself as started before it blocks, which lets the test cancel a call that is surely
  // running.
  addTool<NoIn>(s.srv(), {"wait", "waits for its cancel"},
                [&](ToolCall& call, const NoIn&) -> Result<ToolResult> {
                  started++;
                  call.req.ctx.Wait();
                  return Fail(ErrCancelled);
                });
  // Sends a request to the client while the client is still waiting for this tool's answer, so
  // both ends must keep handling messages during a pending call.
  addTool<NoIn>(s.srv(), {"ask", "asks"}, [](ToolCall& call, const NoIn&) -> Result<ToolResult> {
    auto got = call.req.session->Request("elicitation/create", Value::NewObject(), call.req.ctx);
    if (!got) return Fail(got.error());
    return text(got->Get("action").Str());
  });

  Value boom = j.call("boom", "{}");
  EXPECT_EQ(textOf(boom), "内部错误:index 9");
  EXPECT_TRUE(boom.Get("isError").Bool());
  EXPECT_EQ(textOf(j.call("project_status", "{}")),
            "还没有打开项目:先调用 project_open,传入影片所在(或要新建)的目录");
  EXPECT_EQ(textOf(j.call("ask", "{}")), "elicitation/create");

  auto [ctx, cancel] = Context::WithCancel(Context());
  std::thread waiter(
      [&, ctx = ctx] { EXPECT_FALSE(j.client->CallTool("wait", Value::NewObject(), ctx).has_value()); });
  while (started == 0) std::this_thread::yield();
  // Reached only after the handler has raised started; cancelling earlier could stop the call
  // before it got to the server and would not test the running handler.
  cancel();
  waiter.join();
  EXPECT_EQ(textOf(j.call("ask", "{}")), "elicitation/create");

  // Adding a prompt to a connected server must make it notify the client.
  s.srv().AddPrompt(
      {"film-a", "a skill", {}, [](const Value&) -> Result<Value> { return Value::NewObject(); }});
  {
    std::unique_lock<std::mutex> l(j.mu);
    // The predicate also covers a notification that came before the wait began; the 30 seconds are
    // only an upper limit for a slow machine.
    EXPECT_TRUE(j.cv.wait_for(l, std::chrono::seconds(30), [&] { return !j.notes.empty(); }));
    // Looks at the first notification of the session, so the tools added earlier must not have
    // caused one ahead of it.
    EXPECT_EQ(j.notes.front(), "notifications/prompts/list_changed");
  }
  auto prompts = j.client->Call("prompts/list", Value::NewObject(), Context());
  ASSERT_TRUE(prompts.has_value());
  EXPECT_EQ(jsval::Stringify(*prompts), R"({"prompts":[{"name":"film-a","description":"a skill"}]})");
}

// Builds a library in a temporary folder, then tries to open folders that are the person's own,
// lie inside such a folder, or contain one or a project. Each must be refused and left without a
// new film.html.
TEST(InProcess, OpeningRefusesTheLibraryWhatHoldsProjectsAndSystemFolders) {
  fs::path base = fs::temp_directory_path() / ("fw-mcp-open-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::path home = base / "data", lib = base / "Projects", work = base / "work";
  // The person's own folders beside the library: the Saved library (its default place), the
  // skills folder, the trash and the exports folder.
  fs::path saved = base / "Saved", skills = base / "keep" / "Skills", trash = base / "trash",
           exported = base / "out" / "exports";
  for (const fs::path& p : {saved / "Intros", skills / "film-a", trash, exported}) fs::create_directories(p);
  // Starts from the environment's folders and replaces the ones this test needs, so the library,
  // data, skills, exports and trash lie under base and not in the person's real folders.
  runinfo::Dirs dirs = runinfo::DirsFromEnvironment();
  dirs.Data = home;
  dirs.Library = lib.string();
  dirs.Skills = skills.string();
  dirs.Exports = exported.string();
  dirs.Trash = trash.string();
  auto projects = std::make_shared<const library::Library>(library::FromDirs(dirs));
  const library::Library& l = *projects;
  ASSERT_TRUE(l.CreateProject("Trailer"));
  // Makes a project deep under work, which turns both work and work/films into folders that hold a
  // project and so must be refused.
  ASSERT_TRUE(l.OpenProject(work / "films" / "a", true));
  Joined j(New(base.string(), false, true, nullptr, projects));
  for (const fs::path& folder :
       {lib, base, work, work / "films", fs::path("/tmp"), home / "in", saved, saved / "Intros", skills,
        skills / "film-a", base / "keep", trash, trash / "x", exported, base / "out"}) {
    // Compared with the state after the call, because a shared folder such as /tmp might already
    // hold a film.html that is not this test's doing.
    bool hadFilm = fs::exists(folder / "film.html");
    Value r =
        j.call("project_open", "{\"folder\":" + jsval::Stringify(Value::NewString(folder.string())) + "}");
    EXPECT_TRUE(r.Get("isError").Bool()) << folder << " " << textOf(r);
    EXPECT_EQ(fs::exists(folder / "film.html"), hadFilm) << folder;
    std::error_code ec;
    // Clears a film left by a wrongly accepted folder, so that one failure does not change how the
    // next folders are judged.
    if (!hadFilm) fs::remove(folder / "film.html", ec);  // what the old opening wrote
  }
  EXPECT_FALSE(fs::exists(lib / "film.html"));
  // A folder beside them opens as before.
  Value fine = j.call("project_open",
                      "{\"folder\":" + jsval::Stringify(Value::NewString((work / "b").string())) + "}");
  // work/b is accepted although its parent work was refused: holding a project bars a folder, but
  // lying beside one does not.
  EXPECT_FALSE(fine.Get("isError").Bool()) << textOf(fine);
  fs::remove_all(base);
}

// A film of thirteen lines whose clip "card" starts at `at` (its ninth line): each text of a story
// below is a revision of its own.
std::string filmAt(int at) {
  // Only the ninth line depends on `at`, so the first eight lines are the same for each film. That
  // is why the stories split reads there: limit 8 ends just before the difference and offset 9
  // starts on it.
  return "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=640, height=360\">\n</head>\n<body>\n<section>\n"
         "  <img id=\"card\" src=\"card.png#t=0,1\" at=\"" +
         std::to_string(at) +
         "\">\n"
         "  <img id=\"end\" src=\"card.png#t=0,1\" at=\"20\">\n</section>\n</body>\n</html>\n";
}

// Negative, so they cannot be mistaken for a film number, which starts at 0. Both mean that no
// base may be reported; kFails also expects the tool to return an error.
constexpr int kNone = -1, kFails = -2;

// One step of a story of sessions. who: 'A' or 'B' a session's tool call, 'D' another writer puts
// filmAt(n) on disk, 'X' film.html becomes a folder, so that writes of it fail. For a write (and for
// film_edit and file_edit, which apply to the text on disk) want is the n of the film it names as its
// base.
struct SessionStep {
  char who;
  std::string tool;  // read, write, other (a read of another file), open, film_edit, file_edit
  int n = 0;         // write: the film written; open: project 1 or 2; D: the film put on disk
  // Reads and opens keep kNone, which for them only means that the call must succeed.
  int want = kNone;
  // Pasted as it stands into the JSON object after the path, so it must begin with a comma.
  std::string more = "";  // read: more arguments
  // Used by read and write steps only; the two edit tools have fixed targets in sessionCall.
  std::string path = "film.html";
};

// The tool call of a session's step in project p1 (p2 the other project).
Value sessionCall(Joined& j, const SessionStep& st, const fs::path& p1, const fs::path& p2) {
  Value args = Value::NewObject();
  if (st.tool == "read") return j.call("file_read", R"({"path":")" + st.path + "\"" + st.more + "}");
  if (st.tool == "other") return j.call("file_read", R"({"path":"shots/title.html"})");
  if (st.tool == "film_edit")
    return j.call("film_edit", R"({"ops":[{"op":"set","clip":"card","field":"at","value":7}]})");
  // The old text must occur once: it matches the "end" clip at 20, and the stories keep the card's
  // own number far below that.
  if (st.tool == "file_edit")
    return j.call("file_edit", R"({"path":"film.html","old":"at=\"20\"","new":"at=\"21\""})");
  if (st.tool == "open") {
    args.Set("folder", Value::NewString((st.n == 1 ? p1 : p2).string()));
    return j.call("project_open", jsval::Stringify(args));
  }
  // Whatever tool name was not matched above ends here as a write of filmAt(n).
  args.Set("path", Value::NewString(st.path));
  args.Set("content", Value::NewString(filmAt(st.n)));
  return j.call("file_write", jsval::Stringify(args));
}

// What a session's write of film.html tells the studio it was made from: the session's film, the
// text it last read or wrote whole; a write made from a part, from another file or from nothing
// names no film, or the film it was made from stays as it was. Two sessions write through one
// pipeline whose Placing hook hears every film write that is not the person's.
TEST(Sessions, AFilmWriteNamesTheFilmItsSessionLastReadOrWroteWhole) {
  struct Case {
    std::string name;
    std::vector<SessionStep> steps;
  };
  // The number after a write is the film it must name as its base. With two sessions, both read
  // film 0 and A writes 1; B then writes 2 and must still name 0, although 1 is on disk. In the
  // last story film_edit names 1, the text on disk, yet the next whole write names 0, because the
  // edit did not change what the session last read.
  const Case cases[] = {
      {"a write after a read is made from what was read", {{'A', "read"}, {'A', "write", 1, 0}}},
      {"a write after the session's own write is made from that write, so a revert stands",
       {{'A', "read"}, {'A', "write", 1, 0}, {'A', "write", 0, 1}}},
      {"a session that never read the film names none", {{'A', "write", 1, kNone}}},
      {"a read of another file leaves the film as it was",
       {{'A', "read"}, {'D', "", 1}, {'A', "other"}, {'A', "write", 2, 0}}},
      {"a failed write leaves the film as it was",
       {{'A', "read"}, {'X', ""}, {'A', "write", 1, kFails}, {'D', "", 0}, {'A', "write", 2, 0}}},
      {"two sessions on one project each name their own",
       {{'A', "read"},
        {'B', "read"},
        {'A', "write", 1, 0},
        {'B', "write", 2, 0},
        {'A', "write", 3, 1},
        {'B', "read"},
        {'B', "write", 4, 3}}},
      {"paths that name the film count",
       {{'A', "read", 0, kNone, "", "./film.html"}, {'A', "write", 1, 0, "", "shots/../film.html"}}},
      {"a part of a newer film leaves the film as it was",
       {{'A', "read"},
        {'D', "", 1},
        {'A', "read", 0, kNone, R"(,"offset":1,"limit":3)"},
        {'A', "write", 2, 0}}},
      {"a newer film read in pieces from its first line to its last counts",
       {{'A', "read"},
        {'D', "", 1},
        {'A', "read", 0, kNone, R"(,"limit":8)"},
        {'A', "read", 0, kNone, R"(,"offset":9)"},
        {'A', "write", 2, 1}}},
      {"pieces of two films do not make one",
       {{'A', "read"},
        {'D', "", 1},
        {'A', "read", 0, kNone, R"(,"limit":8)"},
        {'D', "", 2},
        {'A', "read", 0, kNone, R"(,"offset":9)"},
        {'A', "write", 3, 0}}},
      {"opening the same project keeps the film, opening another forgets it",
       {{'A', "read"},
        {'A', "open", 1},
        {'A', "write", 1, 0},
        {'A', "open", 2},
        {'A', "open", 1},
        {'A', "write", 2, kNone}}},
      {"film_edit and file_edit are made from the text they change and leave the film as it was",
       {{'A', "read"},
        {'D', "", 1},
        {'A', "film_edit", 0, 1},
        {'A', "write", 2, 0},
        {'D', "", 3},
        {'A', "file_edit", 0, 3},
        {'A', "write", 4, 2}}},
  };
  fs::path base = fs::temp_directory_path() / ("fw-mcp-sessions-" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each story starts from fresh folders with film 0 in both projects, so nothing carries over
    // from the one before.
    fs::remove_all(base);
    const fs::path p1 = base / "p1", p2 = base / "p2";
    for (const fs::path& p : {p1, p2}) {
      fs::create_directories(p / "shots");
      ASSERT_TRUE(WriteFileAtomic(p / "film.html", filmAt(0)));
    }
    ASSERT_TRUE(WriteFileAtomic(p1 / "shots" / "title.html", "<p>title</p>\n"));
    std::mutex mu;
    std::map<std::string, std::string> told;  // guarded by mu: a film write's revision -> its base's
    // Both sessions share this pipeline, and its hook records each reported write as new revision
    // to base revision. The hook may run on a server's thread, hence the lock.
    auto writes = std::make_shared<filmwrite::Pipeline>(filmwrite::PipelineDeps{
        .Placing = [&](const fs::path&, const std::string& rev, const std::string& from) {
          std::lock_guard<std::mutex> l(mu);
          told[rev] = from;
        }});
    // Declared after told, mu and writes, so they are destroyed first: their serving threads are
    // joined while the hook's targets still exist.
    Joined a(New(p1.string(), false, true, writes)), b(New(p1.string(), false, true, writes));
    for (std::size_t i = 0; i < c.steps.size(); i++) {
      const SessionStep& st = c.steps[i];
      SCOPED_TRACE(i);
      if (st.who == 'D') {
        // An earlier X step may have left a folder under this name; remove_all clears either a
        // file or a folder, and the write then has a free path.
        fs::remove_all(p1 / "film.html");
        ASSERT_TRUE(WriteFileAtomic(p1 / "film.html", filmAt(st.n)));
        continue;
      }
      if (st.who == 'X') {
        fs::remove(p1 / "film.html");
        fs::create_directories(p1 / "film.html");
        continue;
      }
      {
        std::lock_guard<std::mutex> l(mu);
        // Leaves only this step's report in the map, so the count of one below is exact.
        told.clear();
      }
      // Needed only for the failure message; it stays empty while film.html is a folder.
      std::string before = fs::is_regular_file(p1 / "film.html") ? *ReadFile(p1 / "film.html") : "";
      Value r = sessionCall(st.who == 'A' ? a : b, st, p1, p2);
      EXPECT_EQ(r.Get("isError").Bool(), st.want == kFails) << textOf(r);
      // Reads and opens report no base; their effect shows in the base that a later write names.
      if (st.tool == "read" || st.tool == "other" || st.tool == "open") continue;
      std::lock_guard<std::mutex> l(mu);
      // Covers writes without a known base and failed writes alike: the hook must not have been
      // called.
      if (st.want < 0) {
        EXPECT_TRUE(told.empty()) << told.begin()->second;
        continue;
      }
      // An assertion rather than an expectation, because the lines below dereference the first
      // entry.
      ASSERT_EQ(told.size(), 1u);
      // A whole write must place exactly the text it sent. For the edits the resulting text is not
      // known beforehand, so it is read back from disk.
      std::string placed =
          st.tool == "write" ? filmdoc::RevOf(filmAt(st.n)) : filmdoc::RevOf(*ReadFile(p1 / "film.html"));
      EXPECT_EQ(told.begin()->first, placed);
      // The added message singles out the likeliest mix-up, naming the film found on disk instead
      // of the one this session last read or wrote.
      EXPECT_EQ(told.begin()->second, filmdoc::RevOf(filmAt(st.want)))
          << (told.begin()->second == filmdoc::RevOf(before) ? "named the film on disk before the write"
                                                             : "");
    }
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace fw::mcpserver
