// The caption routes on a real studio on loopback, through curl, with the account stand-in behind
// the transcribe and translate routes.
#include "captionroutes/routes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "captions/transcript.h"
#include "gen/catalog.h"
#include "gen/routes.h"
#include "home/fake_testing.h"
#include "projectfiles/studio_testing.h"

namespace fw::captionroutes {
namespace {
using projectfiles::testing::FilesStudio;
using projectfiles::testing::Reply;
namespace fs = std::filesystem;

// A film with one voice clip of assets/vo.wav, a real two-second sine.
void voiceFilm(const fs::path& root) {
  // ffmpeg makes no directories of its own, so assets/ has to exist before it writes there.
  fs::create_directories(root / "assets");
  // The real length matters: a 1500 ms line fits inside these two seconds, while the 9000 ms line
  // of a later test runs past them and makes the transcript count as wrong.
  ASSERT_TRUE(Run({.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "sine=d=2", (root / "assets/vo.wav").string()}}));
  // The stream is a temporary, closed at the end of the statement, so the film is complete on disk
  // before a request reads it. The src is written just as the requests below name it.
  std::ofstream(root / "film.html")
      << "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=160, height=90\">\n</head>\n<body>\n<section>\n"
         "  <audio id=\"v1\" src=\"assets/vo.wav\" at=\"0\"></audio>\n</section>\n</body>\n</html>\n";
}

// The adder keeps its own shared_ptr, so the client lives as long as the adder does. A null client
// is passed on as a null Home, and Tools keeps its defaults.
std::vector<routehost::RouteAdder> routes(std::shared_ptr<const home::Client> client) {
  return {[client](route::Router::Group& api, const routehost::RouteHost& h) {
    AddRoutes(api, {.Projects = h.Projects, .Writes = h.Writes, .Home = client});
  }};
}

// A signed-in account on the stand-in, with a speech and a text model.
struct Account {
  home::testing::FakeHome fake;
  // The process id keeps test processes running at once apart.
  // TranscribeAndTranslateThroughTheAccount uses the same name, so within one process each user
  // clears the directory first.
  fs::path data = fs::temp_directory_path() / ("fw-capgen-" + std::to_string(::getpid()));
  std::shared_ptr<home::Client> client;
  Account() {
    // Clears what an earlier user of the same path left, before the client is given the directory.
    fs::remove_all(data);
    client = std::make_shared<home::Client>(home::New(
        home::Config{.HomeBase = fake.origin(), .CloudBase = fake.origin(), .OEM = "drell", .Dir = data}));
  }
  // Leaves out of the constructor what needs an account, so a test can also start signed out, or
  // sign in again after a Logout.
  void signIn() {
    ASSERT_TRUE(client->Use(fake.tokenFor("138"), "138"));
    fake.catalog(
        R"({"data":[{"id":"asr-1","capabilities":["asr"]},{"id":"chat-1","capabilities":["text"]}]})");
  }
  // The next translation answers these line texts.
  void translation(const std::vector<std::string>& lines) {
    // The model's answer is JSON inside JSON: content is the text {"lines":["un"]}, which is then
    // stringified again as the message's string. Building it by hand in one step would lose the
    // inner escapes.
    std::string content = R"({"lines":[)";
    // The text ends in '[' only before the first line, so each later one gets a comma. A line that
    // itself ends in '[' does no harm, as its stringified form ends in a quote.
    for (const std::string& l : lines)
      content += (content.back() == '[' ? "" : ",") + jsval::Stringify(jsval::Value::NewString(l));
    content += "]}";
    fake.script("POST", std::string(home::testing::kGatewayPrefix) + "chat/completions",
                {.Body = R"({"choices":[{"message":{"content":)" +
                         jsval::Stringify(jsval::Value::NewString(content)) + "}}]}"});
  }
  ~Account() { fs::remove_all(data); }
};

// Runs with no account client at all: reading, editing and undoing subtitles need none, and the
// translate rows are refused for their language before an account matters.
TEST(CaptionRoutes, RefusalsAndEdits) {
  FilesStudio st("caproutes", routes(nullptr));
  voiceFilm(st.root);
  ASSERT_TRUE(captions::WriteTranscript(st.root, "assets/vo.wav", "", {.Lines = {{"Hello there", 0, 1500}}}));
  struct Case {
    std::string method, rest, body;
    int status;
    std::string error;
  };
  // The order counts: the row at index 11, the stale files PUT, is sent again by its index after
  // the loop. A row added before it shifts that index.
  std::vector<Case> cases = {
      {"PUT", "/captions/line", "", 400, "which line? { src, line, text }"},
      {"PUT", "/captions/line", "[1]", 400, "which line? { src, line, text }"},
      {"PUT", "/captions/source", "", 400, "which source? { src, cues }"},
      {"PUT", "/captions/files", "null", 400, "which source? { src, from, to }"},
      {"PUT", "/subtitles", "", 400, "which style? { style: { \u2026 } }"},
      {"PUT", "/captions/line", R"({"src":"assets/vo.wav","line":0,"text":"x","part":1.5})", 400,
       "no such part of a line: 1.5"},
      {"PUT", "/captions/line", R"({"src":"assets/vo.wav","line":0,"text":"x","part":"1"})", 400,
       "no such part of a line: 1"},
      {"PUT", "/captions/line", R"({"src":"assets/vo.wav","line":0,"text":"x","language":"EN"})", 400,
       "no such subtitle language: EN"},
      {"PUT", "/captions/line", R"({"src":"../vo.wav","line":0,"text":"x"})", 400,
       "../vo.wav is not a file inside the project"},
      {"PUT", "/captions/line", R"({"src":"assets/vo.wav","line":7,"text":"x","part":2})", 404,
       "assets/vo.wav has no line starting at 7 ms with a part 2"},
      {"GET", "/captions/source", "", 400, "which source? is not a file inside the project"},
      {"PUT", "/captions/files",
       R"({"src":"assets/vo.wav","from":{"files":{"assets/vo.vtt":null}},"to":{"files":{}}})", 409,
       "These subtitles were changed since, elsewhere: they are left as they are now."},
      {"POST", "/subtitles/translate", "{}", 400, "Subtitles cannot be translated into \"\"."},
      {"POST", "/subtitles/translate", R"({"language":5})", 400,
       "Subtitles cannot be translated into \"5\"."},
  };
  for (const Case& c : cases) {
    Reply r = st.curl(c.method, c.rest, {"--data-binary", c.body});
    // A GET row is asked again without a body, and only this second reply is checked.
    if (c.method == "GET") r = st.curl("GET", c.rest, {});
    EXPECT_EQ(r.status, c.status) << c.rest << " " << c.body;
    EXPECT_EQ(FilesStudio::json(r).Get("error").Str(), c.error) << c.rest << " " << c.body;
  }
  // The refusal wrote nothing, so the same request is refused again; this time its
  // machine-readable code is checked beside the text.
  EXPECT_EQ(st.curl("PUT", "/captions/files", {"--data-binary", cases[11].body})
                    .body.find("\"code\":\"changed\"") != std::string::npos,
            true);

  // The line PUT writes the transcript and is no person-edit report; source and files PUTs are.
  Reply line =
      st.curl("PUT", "/captions/line", {"--data-binary", R"({"src":"assets/vo.wav","line":0,"text":"Hi"})"});
  EXPECT_EQ(line.status, 200);
  // Read back from disk, not from the reply, to prove that the edit reached the transcript.
  EXPECT_EQ(captions::ReadTranscript(st.root, "assets/vo.wav", "")->Lines[0].Text, "Hi");
  std::string key = filmwrite::rootKey(st.root);
  // Has to be asked before the source PUT below, which does add an entry under this key.
  EXPECT_TRUE(st.s->writes().edits().Tracked(key).empty());
  Reply src = st.curl(
      "PUT", "/captions/source",
      {"--data-binary", R"({"src":"assets/vo.wav","cues":[{"startMs":0,"endMs":900,"text":"Mine"}]})"});
  // Stops here on failure, since the undo is built from this reply's before and after.
  ASSERT_EQ(src.status, 200) << src.body;
  // The tracked path is the subtitle file beside the sound, not the sound file the request named.
  EXPECT_EQ(st.s->writes().edits().Tracked(key), std::vector<std::string>{"assets/vo.vtt"});
  auto body = FilesStudio::json(src);
  // An undo is the same write turned round: from takes the state the write left (after), to the
  // state it found (before). The route writes only while the files still match from.
  std::string undo = R"({"src":"assets/vo.wav","undo":true,"from":)" + jsval::Stringify(body.Get("after")) +
                     R"(,"to":)" + jsval::Stringify(body.Get("before")) + "}";
  EXPECT_EQ(st.curl("PUT", "/captions/files", {"--data-binary", undo}).status, 200);
  // Back to "Hi", the text of the line PUT, and not to "Hello there": the undo takes back one
  // write only.
  EXPECT_EQ(captions::ReadTranscript(st.root, "assets/vo.wav", "")->Lines[0].Text, "Hi");
  // The same undo once more: the files now hold the before state, which no longer matches its
  // from, so it is refused instead of written twice.
  EXPECT_EQ(st.curl("PUT", "/captions/files", {"--data-binary", undo}).status, 409);

  Reply film = st.curl("GET", "/captions", {});
  EXPECT_EQ(film.status, 200);
  // The film's cues come from the same transcript, so they show the undone text too.
  EXPECT_EQ(FilesStudio::json(film).Get("cues").Index(0).Get("text").Str(), "Hi");
  Reply none = st.curl("GET", "/captions/source?src=assets/other.wav", {});
  // A source without subtitles answers with an empty list in the usual shape, not with an error.
  EXPECT_EQ(none.body, R"({"src":"assets/other.wav","cut":false,"cues":[]})");
  EXPECT_EQ(st.curl("GET", "/subtitles", {}).body, R"({"style":null})");
}

// No account service: transcribe and translate refuse with the one text once there is work, and
// answer as always when there is none.
TEST(CaptionRoutes, WithoutAServiceTranscribeAndTranslateSayWhy) {
  fs::path data = fs::temp_directory_path() / ("fw-capnone-" + std::to_string(::getpid()));
  // Neither HomeBase nor CloudBase is set, unlike the other clients here; this is a client without
  // a service, not the null client of the test above.
  auto client = std::make_shared<home::Client>(home::New(home::Config{.OEM = "drell", .Dir = data}));
  FilesStudio st("capnone", routes(client));
  voiceFilm(st.root);
  // The whole body is compared, so both routes have to give the same text and code, with nothing
  // added.
  std::string refusal =
      R"({"error":")" + std::string(home::kNoAccountService) + R"(","code":"no-account-service"})";
  // No transcript exists yet, so there is work to do and the missing service shows.
  Reply out = st.curl("POST", "/subtitles/transcribe", {});
  EXPECT_EQ(out.status, 503);
  EXPECT_EQ(out.body, refusal);
  // This one write turns both routes round: the sound now has its transcript, so transcribing has
  // nothing left to do, while translating has its first line to work on.
  ASSERT_TRUE(captions::WriteTranscript(st.root, "assets/vo.wav", "", {.Lines = {{"Hello there", 0, 1500}}}));
  Reply translated = st.curl("POST", "/subtitles/translate", {"--data-binary", R"({"language":"zh"})"});
  EXPECT_EQ(translated.status, 503);
  EXPECT_EQ(translated.body, refusal);
  // The same request that was refused with 503 above now succeeds, because the need for work is
  // looked at before the service.
  EXPECT_EQ(st.curl("POST", "/subtitles/transcribe", {}).body, R"({"transcribed":[],"failed":[]})");
  fs::remove_all(data);
}

TEST(CaptionRoutes, TranscribeAndTranslateThroughTheAccount) {
  home::testing::FakeHome fake;
  fs::path data = fs::temp_directory_path() / ("fw-capgen-" + std::to_string(::getpid()));
  // Account uses the same path, so this clears whatever another test in this process may have
  // left.
  fs::remove_all(data);
  auto client = std::make_shared<home::Client>(home::New(
      home::Config{.HomeBase = fake.origin(), .CloudBase = fake.origin(), .OEM = "drell", .Dir = data}));
  FilesStudio st("capgen", routes(client));
  voiceFilm(st.root);
  // Signed out: the voice file wants a transcript, and nothing can make one.
  Reply out = st.curl("POST", "/subtitles/transcribe", {});
  EXPECT_EQ(out.status, 409);
  EXPECT_EQ(FilesStudio::json(out).Get("code").Str(), "no-transcriber");

  // Signs in on the client the running studio already holds, so the next request finds the account
  // without a restart.
  ASSERT_TRUE(client->Use(fake.tokenFor("138"), "138"));
  fake.catalog(R"({"data":[{"id":"asr-1","capabilities":["asr"]},{"id":"chat-1","capabilities":["text"]}]})");
  Reply made = st.curl("POST", "/subtitles/transcribe", {});
  // The next checks read the list in this body and the file it left, so a failure stops the test
  // with the reply shown.
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(FilesStudio::json(made).Get("transcribed").Index(0).Str(), "assets/vo.wav");
  // Kept for later as well: these lines are written back once the overlong transcript has been
  // tried.
  auto lines = captions::ReadTranscript(st.root, "assets/vo.wav", "");
  ASSERT_TRUE(lines);
  // Nothing left to do: no gateway call.
  std::size_t calls = fake.requests().size();
  Reply again = st.curl("POST", "/subtitles/transcribe", {});
  EXPECT_EQ(again.body, R"({"transcribed":[],"failed":[]})");
  EXPECT_EQ(fake.requests().size(), calls);

  // A transcript newer than its file that still runs past the file's end wants a new one, which the
  // account passes over without error: it counts as transcribed, and nothing new is asked for.
  ASSERT_TRUE(
      captions::WriteTranscript(st.root, "assets/vo.wav", "", {.Lines = {{"Far too long", 0, 9000}}}));
  std::string asr = std::string(home::testing::kGatewayPrefix) + "audio/transcriptions";
  // Counts transcription requests only; what else is asked while the file is passed over is left
  // open.
  std::size_t heard = fake.to(asr).size();
  Reply passed = st.curl("POST", "/subtitles/transcribe", {});
  EXPECT_EQ(passed.status, 200);
  EXPECT_EQ(passed.body, R"({"transcribed":["assets/vo.wav"],"failed":[]})");
  EXPECT_EQ(fake.to(asr).size(), heard);
  // Puts back the transcript made above, so that the translation below starts from lines that fit
  // the file.
  ASSERT_TRUE(captions::WriteTranscript(st.root, "assets/vo.wav", "", *lines));

  // A translation with too few lines keeps nothing.
  fake.script("POST", std::string(home::testing::kGatewayPrefix) + "chat/completions",
              {.Body = R"({"choices":[{"message":{"content":"{\"lines\":[]}"}}]})"});
  Reply wrong = st.curl("POST", "/subtitles/translate", {"--data-binary", R"({"language":"fr"})"});
  // 502 because the only file failed; when one of two fails, the status stays 200, as
  // TranslationCountsAndKeeps shows.
  EXPECT_EQ(wrong.status, 502) << wrong.body;
  EXPECT_EQ(FilesStudio::json(wrong).Get("failed").Index(0).Get("error").Str(),
            "The translation came back with the wrong number of lines; nothing was kept. Try again.");
  EXPECT_FALSE(fs::exists(st.root / "assets/vo.fr.vtt"));
  fs::remove_all(data);
}

// Two heard files, one spoken in English and one in Chinese: what the translation counts, keeps and
// answers.
TEST(CaptionRoutes, TranslationCountsAndKeeps) {
  // Declared before the studio, so the studio, whose routes use the client, is gone before the
  // account and its directory.
  Account acc;
  FilesStudio st("captrans", routes(acc.client));
  voiceFilm(st.root);
  // The sound is the same on purpose: only the transcripts written below tell the two files'
  // languages apart.
  fs::copy_file(st.root / "assets/vo.wav", st.root / "assets/zh.wav");
  std::ofstream(st.root / "film.html")
      << "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=160, height=90\">\n</head>\n<body>\n<section>\n"
         "  <audio id=\"v1\" src=\"assets/vo.wav\" at=\"0\"></audio>\n"
         "  <audio id=\"v2\" src=\"assets/zh.wav\" at=\"2\"></audio>\n</section>\n</body>\n</html>\n";
  // Two lines here and one in the other file: a translation has to bring back the same number,
  // which is what lets one file fail further down.
  ASSERT_TRUE(captions::WriteTranscript(st.root, "assets/vo.wav", "",
                                        {.Lines = {{"Good morning", 0, 800}, {"See you", 900, 1800}}}));
  ASSERT_TRUE(captions::WriteTranscript(st.root, "assets/zh.wav", "", {.Lines = {{"你好，世界", 0, 1500}}}));
  std::string chat = std::string(home::testing::kGatewayPrefix) + "chat/completions";
  // Sends only the language; which files to translate is worked out by the route from the film.
  auto translate = [&](const std::string& lang) {
    return st.curl("POST", "/subtitles/translate", {"--data-binary", R"({"language":")" + lang + R"("})"});
  };

  // Into Chinese: the Chinese file is "same", the English one is translated; a line that comes back
  // blank is left out and the other keeps its transcript's times.
  acc.signIn();
  // Two texts for two lines, so the count is right although the second is blank. Only one reply is
  // queued, as the Chinese file needs none.
  acc.translation({"早上好", "  "});
  Reply zh = translate("zh");
  EXPECT_EQ(zh.status, 200);
  EXPECT_EQ(zh.body, R"({"language":"zh","translated":["assets/vo.wav"],"already":0,"same":1,"failed":[]})");
  auto kept = captions::ReadTranscript(st.root, "assets/vo.wav", "zh");
  ASSERT_TRUE(kept);
  // Guards the reads of Lines[0] below. The second line, 900 to 1800 ms, is the one left out.
  ASSERT_EQ(kept->Lines.size(), 1u);
  EXPECT_EQ(kept->Lines[0].Text, "早上好");
  EXPECT_EQ(kept->Lines[0].StartMs, 0);
  EXPECT_EQ(kept->Lines[0].EndMs, 800);
  // A file already spoken in the asked language gets no translation file of its own; it is only
  // counted.
  EXPECT_FALSE(fs::exists(st.root / "assets/zh.zh.vtt"));

  // Again: nothing left to translate, no cloud call, and 200 though nothing was translated; signed
  // out makes no difference then.
  std::size_t calls = acc.fake.to(chat).size();
  ASSERT_TRUE(acc.client->Logout());
  Reply again = translate("zh");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, R"({"language":"zh","translated":[],"already":1,"same":1,"failed":[]})");
  EXPECT_EQ(acc.fake.to(chat).size(), calls);
  // The same signed-out client is refused here because neither file has French yet; the difference
  // from the call above is the work, not the account.
  Reply out = translate("fr");
  EXPECT_EQ(out.status, 409);
  EXPECT_EQ(FilesStudio::json(out).Get("code").Str(), "no-translator");

  // Into French, one file failing among two: 200, the other translated.
  acc.signIn();
  // The queued replies are taken in the order of the film's files: "un" is one text for the two
  // lines of vo.wav, which fails, and the next fits the single line of zh.wav.
  acc.translation({"un"});
  acc.translation({"你好"});
  Reply fr = translate("fr");
  EXPECT_EQ(fr.status, 200) << fr.body;
  auto frBody = FilesStudio::json(fr);
  EXPECT_EQ(frBody.Get("failed").Index(0).Get("src").Str(), "assets/vo.wav");
  EXPECT_EQ(frBody.Get("translated").Index(0).Str(), "assets/zh.wav");
  EXPECT_EQ(frBody.Get("translated").Len(), 1u);
  // The one usable text is not kept for a file that failed, so no half translation is left behind.
  EXPECT_FALSE(fs::exists(st.root / "assets/vo.fr.vtt"));
  EXPECT_EQ(captions::ReadTranscript(st.root, "assets/zh.wav", "fr")->Lines[0].Text, "你好");
}

// Translation switched off in the provider settings translates nothing and spends nothing, as
// another provider chosen for it does; switched on again it translates.
TEST(CaptionRoutes, TranslationSwitchedOffFindsNoTranslator) {
  // The adder below holds a reference to this account, so it has to outlive the studio and is
  // declared first.
  Account acc;
  std::vector<routehost::RouteAdder> with = routes(acc.client);
  // The provider switch is one of these routes, so the studio needs them beside the caption
  // routes. They get the same client and directory as the account.
  with.push_back([&acc](route::Router::Group& api, const routehost::RouteHost& h) {
    gen::AddRoutes(api, {.Spends = std::make_shared<gen::Spending>(),
                         .Events = h.Events,
                         .Home = acc.client,
                         .Dir = acc.data});
  });
  FilesStudio st("capoff", with);
  voiceFilm(st.root);
  ASSERT_TRUE(captions::WriteTranscript(st.root, "assets/vo.wav", "", {.Lines = {{"Good morning", 0, 800}}}));
  acc.signIn();
  std::string chat = std::string(home::testing::kGatewayPrefix) + "chat/completions";
  // An empty provider switches translation off. The route is not under a project, hence call with
  // a full path instead of curl.
  auto use = [&](const std::string& provider) {
    Reply r =
        st.call("PUT", "/api/providers/use", R"({"verb":"translate","provider":")" + provider + R"("})");
    EXPECT_EQ(r.status, 200) << r.body;
  };
  auto translate = [&] {
    return st.curl("POST", "/subtitles/translate", {"--data-binary", R"({"language":"de"})"});
  };
  use("");
  // Queued before the refused try on purpose: had that try reached the cloud it would have found a
  // good answer, so the refusal and the empty request list prove that nothing was sent.
  acc.translation({"Guten Morgen"});
  Reply off = translate();
  // The account is signed in, yet status and code are those of a signed-out one: a translator that
  // is switched off counts as none.
  EXPECT_EQ(off.status, 409);
  EXPECT_EQ(
      off.body,
      R"({"error":"Sign in to Frindlewick to translate subtitles: the account button at the top right.",)"
      R"("code":"no-translator"})");
  EXPECT_TRUE(acc.fake.to(chat).empty());
  EXPECT_FALSE(fs::exists(st.root / "assets/vo.de.vtt"));

  use("home");
  // Takes the reply queued before the refused try.
  Reply on = translate();
  EXPECT_EQ(on.status, 200) << on.body;
  // One in all, counting both tries.
  EXPECT_EQ(acc.fake.to(chat).size(), 1u);
  EXPECT_EQ(captions::ReadTranscript(st.root, "assets/vo.wav", "de")->Lines[0].Text, "Guten Morgen");
}

// The cloud call is made without the project's file lock, and ends when the editor closes its request.
TEST(CaptionRoutes, TranscriptionHoldsNoLockAndEndsWithItsRequest) {
  Account acc;
  acc.signIn();
  FilesStudio st("caphang", routes(acc.client));
  voiceFilm(st.root);
  // The first piece arrives at once and the rest only after 60 seconds, longer than any wait
  // below, so nothing here can pass just because the transcription finished.
  acc.fake.script(
      "POST", std::string(home::testing::kGatewayPrefix) + "audio/transcriptions",
      {.Pieces = {"{", R"("text":"late","duration":1,"words":[]})"}, .Gap = std::chrono::seconds(60)});
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The request blocks until it is stopped, so it needs its own thread. The context is captured as
  // a copy, and the address given to the run is that of the copy in the thread's own closure.
  std::thread editor([&, ctx = ctx] {
    // Curl is started by hand, with the studio's key and origin as headers, because this run needs
    // a stop context.
    std::vector<std::string> argv = {"curl",
                                     "-s",
                                     "-X",
                                     "POST",
                                     "-H",
                                     "x-studio-key: " + st.s->Key,
                                     "-H",
                                     "Origin: " + st.s->Origin,
                                     st.s->Origin + "/api/projects/" + st.id + "/subtitles/transcribe"};
    (void)RunWith({.argv = argv}, {}, std::chrono::milliseconds(0),
                  {.out = [](std::string_view) { return true; }, .stop = &ctx});
  });
  // Without this wait the save below could run before the cloud call had begun and prove nothing
  // about the lock.
  ASSERT_TRUE(acc.fake.waitStreamed(1, 0, std::chrono::seconds(30)));
  // The 20 seconds are well under the 60 second gap: a save that waited for the transcription
  // would run out of time and not come back with 200.
  Reply saved = st.curl(
      "PUT", "/page", {"--max-time", "20", "--data-binary", R"({"path":"shots/a.html","text":"<p>a</p>"})"});
  EXPECT_EQ(saved.status, 200) << "a page save waits for no transcription";
  // Comes before the join, which would otherwise wait for a reply that is still held back.
  // Stopping curl closes its connection, as an editor closing its request does.
  cancel();
  editor.join();
  // Ended within 20 seconds, so by the closed request and not by the end of the 60 second gap.
  EXPECT_TRUE(acc.fake.waitStreamed(1, 1, std::chrono::seconds(20))) << "the cloud call was not ended";
  // Checked after the call has ended, so no transcript can still be on its way.
  EXPECT_FALSE(fs::exists(st.root / "assets/vo.vtt"));
}

}  // namespace
}  // namespace fw::captionroutes
