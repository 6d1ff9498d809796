// The caption routes on a real studio on loopback, through curl, with the account stand-in behind
// the transcribe and translate routes.
#include "captionroutes/routes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "captions/transcript.h"
#include "gen/catalog.h"
#include "home/fake_testing.h"
#include "projectfiles/studio_testing.h"

namespace fw::captionroutes {
namespace {
using projectfiles::testing::FilesStudio;
using projectfiles::testing::Reply;
namespace fs = std::filesystem;

// A film with one voice clip of assets/vo.wav, a real two-second sine.
void voiceFilm(const fs::path& root) {
  fs::create_directories(root / "assets");
  ASSERT_TRUE(Run({.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "sine=d=2", (root / "assets/vo.wav").string()}}));
  std::ofstream(root / "film.html")
      << "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=160, height=90\">\n</head>\n<body>\n<section>\n"
         "  <audio id=\"v1\" src=\"assets/vo.wav\" at=\"0\"></audio>\n</section>\n</body>\n</html>\n";
}

std::vector<studio::RouteAdder> routes(std::shared_ptr<const home::Client> client) {
  return {[client](route::Router::Group& api, const studio::RouteHost& h) {
    AddRoutes(api, {.Projects = h.Projects, .Writes = h.Writes, .Home = client});
  }};
}


TEST(CaptionRoutes, RefusalsAndEdits) {
  FilesStudio st("caproutes", routes(nullptr));
  voiceFilm(st.root);
  ASSERT_TRUE(captions::WriteTranscript(st.root, "assets/vo.wav", "", {.Lines = {{"Hello there", 0, 1500}}}));
  struct Case {
    std::string method, rest, body;
    int status;
    std::string error;
  };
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
      {"PUT", "/captions/files", R"({"src":"assets/vo.wav","from":{"files":{"assets/vo.vtt":null}},"to":{"files":{}}})",
       409, "These subtitles were changed since, elsewhere: they are left as they are now."},
      {"POST", "/subtitles/translate", "{}", 400, "Subtitles cannot be translated into \"\"."},
      {"POST", "/subtitles/translate", R"({"language":5})", 400, "Subtitles cannot be translated into \"5\"."},
  };
  for (const Case& c : cases) {
    Reply r = st.curl(c.method, c.rest, {"--data-binary", c.body});
    if (c.method == "GET") r = st.curl("GET", c.rest, {});
    EXPECT_EQ(r.status, c.status) << c.rest << " " << c.body;
    EXPECT_EQ(FilesStudio::json(r).Get("error").Str(), c.error) << c.rest << " " << c.body;
  }
  EXPECT_EQ(st.curl("PUT", "/captions/files", {"--data-binary", cases[11].body}).body.find("\"code\":\"changed\"") !=
                std::string::npos,
            true);

  // The line PUT writes the transcript and is no person-edit report; source and files PUTs are.
  Reply line = st.curl("PUT", "/captions/line", {"--data-binary", R"({"src":"assets/vo.wav","line":0,"text":"Hi"})"});
  EXPECT_EQ(line.status, 200);
  EXPECT_EQ(captions::ReadTranscript(st.root, "assets/vo.wav", "")->Lines[0].Text, "Hi");
  std::string key = filmwrite::rootKey(st.root);
  EXPECT_TRUE(st.s->writes().edits().Tracked(key).empty());
  Reply src = st.curl("PUT", "/captions/source",
                      {"--data-binary", R"({"src":"assets/vo.wav","cues":[{"startMs":0,"endMs":900,"text":"Mine"}]})"});
  ASSERT_EQ(src.status, 200) << src.body;
  EXPECT_EQ(st.s->writes().edits().Tracked(key), std::vector<std::string>{"assets/vo.vtt"});
  auto body = FilesStudio::json(src);
  std::string undo = R"({"src":"assets/vo.wav","undo":true,"from":)" + jsval::Stringify(body.Get("after")) +
                     R"(,"to":)" + jsval::Stringify(body.Get("before")) + "}";
  EXPECT_EQ(st.curl("PUT", "/captions/files", {"--data-binary", undo}).status, 200);
  EXPECT_EQ(captions::ReadTranscript(st.root, "assets/vo.wav", "")->Lines[0].Text, "Hi");
  EXPECT_EQ(st.curl("PUT", "/captions/files", {"--data-binary", undo}).status, 409);

  Reply film = st.curl("GET", "/captions", {});
  EXPECT_EQ(film.status, 200);
  EXPECT_EQ(FilesStudio::json(film).Get("cues").Index(0).Get("text").Str(), "Hi");
  Reply none = st.curl("GET", "/captions/source?src=assets/other.wav", {});
  EXPECT_EQ(none.body, R"({"src":"assets/other.wav","cut":false,"cues":[]})");
  EXPECT_EQ(st.curl("GET", "/subtitles", {}).body, R"({"style":null})");
}

// No account service: transcribe and translate refuse with the one text once there is work, and
// answer as always when there is none.
TEST(CaptionRoutes, WithoutAServiceTranscribeAndTranslateSayWhy) {
  fs::path data = fs::temp_directory_path() / ("fw-capnone-" + std::to_string(::getpid()));
  auto client = std::make_shared<home::Client>(home::New(home::Config{.OEM = "drell", .Dir = data}));
  FilesStudio st("capnone", routes(client));
  voiceFilm(st.root);
  std::string refusal = R"({"error":")" + std::string(home::kNoAccountService) + R"(","code":"no-account-service"})";
  Reply out = st.curl("POST", "/subtitles/transcribe", {});
  EXPECT_EQ(out.status, 503);
  EXPECT_EQ(out.body, refusal);
  ASSERT_TRUE(captions::WriteTranscript(st.root, "assets/vo.wav", "", {.Lines = {{"Hello there", 0, 1500}}}));
  Reply translated = st.curl("POST", "/subtitles/translate", {"--data-binary", R"({"language":"zh"})"});
  EXPECT_EQ(translated.status, 503);
  EXPECT_EQ(translated.body, refusal);
  EXPECT_EQ(st.curl("POST", "/subtitles/transcribe", {}).body, R"({"transcribed":[],"failed":[],"skipped":[]})");
  fs::remove_all(data);
}

TEST(CaptionRoutes, TranscribeAndTranslateThroughTheAccount) {
  home::testing::FakeHome fake;
  fs::path data = fs::temp_directory_path() / ("fw-capgen-" + std::to_string(::getpid()));
  fs::remove_all(data);
  auto client = std::make_shared<home::Client>(home::New(
      home::Config{.HomeBase = fake.origin(), .CloudBase = fake.origin(), .OEM = "drell", .Dir = data}));
  FilesStudio st("capgen", routes(client));
  voiceFilm(st.root);
  // Signed out: the voice file wants a transcript, and nothing can make one.
  Reply out = st.curl("POST", "/subtitles/transcribe", {});
  EXPECT_EQ(out.status, 409);
  EXPECT_EQ(FilesStudio::json(out).Get("code").Str(), "no-transcriber");

  ASSERT_TRUE(client->Use(fake.tokenFor("138"), "138"));
  fake.catalog(R"({"data":[{"id":"asr-1","capabilities":["asr"]},{"id":"chat-1","capabilities":["text"]}]})");
  Reply made = st.curl("POST", "/subtitles/transcribe", {});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(FilesStudio::json(made).Get("transcribed").Index(0).Str(), "assets/vo.wav");
  auto lines = captions::ReadTranscript(st.root, "assets/vo.wav", "");
  ASSERT_TRUE(lines);
  // Nothing left to do: no gateway call.
  std::size_t calls = fake.requests().size();
  Reply again = st.curl("POST", "/subtitles/transcribe", {});
  EXPECT_EQ(again.body, R"({"transcribed":[],"failed":[],"skipped":[]})");
  EXPECT_EQ(fake.requests().size(), calls);

  // A transcript newer than its file that still runs past the file's end wants a new one, which the
  // account passes over: it is reported skipped, not transcribed.
  ASSERT_TRUE(captions::WriteTranscript(st.root, "assets/vo.wav", "", {.Lines = {{"Far too long", 0, 9000}}}));
  Reply skipped = st.curl("POST", "/subtitles/transcribe", {});
  EXPECT_EQ(skipped.body, R"({"transcribed":[],"failed":[],"skipped":["assets/vo.wav"]})");
  ASSERT_TRUE(captions::WriteTranscript(st.root, "assets/vo.wav", "", *lines));

  // A translation with too few lines keeps nothing.
  fake.script("POST", std::string(home::testing::kGatewayPrefix) + "chat/completions",
              {.Body = R"({"choices":[{"message":{"content":"{\"lines\":[]}"}}]})"});
  Reply wrong = st.curl("POST", "/subtitles/translate", {"--data-binary", R"({"language":"fr"})"});
  EXPECT_EQ(wrong.status, 502) << wrong.body;
  EXPECT_EQ(FilesStudio::json(wrong).Get("failed").Index(0).Get("error").Str(),
            "The translation came back with the wrong number of lines; nothing was kept. Try again.");
  EXPECT_FALSE(fs::exists(st.root / "assets/vo.fr.vtt"));
  fs::remove_all(data);
}

}  // namespace
}  // namespace fw::captionroutes
