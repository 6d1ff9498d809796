#include "nle/export.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/files.h"
#include "exports/queue.h"
#include "jsval/value.h"
#include "medialinks/medialinks.h"
#include "nle/internal.h"
#include "nle/tools_test.h"
#include "nle/xml_lint_test.h"

namespace fw::nle {
namespace {

namespace fs = std::filesystem;
using testing::MakeMedia;
using testing::Scratch;
using testing::Tool;

TEST(NleExportRate, NearestCommonRate) {
  struct Case {
    std::optional<double> asked;
    double want;
  };
  for (const Case& c : std::vector<Case>{{24.5, 24},
                                         {40, 30},
                                         {59, 59.94},
                                         {120, 60},
                                         {48, 50},  // a project rate editing programs do not take
                                         {std::nullopt, 30},
                                         {27, 25},
                                         {23.976, 23.976},
                                         {1, 23.976}})
    EXPECT_EQ(NleNearestFps(c.asked), c.want) << (c.asked ? *c.asked : -1);
}

// A tiny film of a page, a gap, a video with its sound, a faded voice at half volume with its
// transcript and music, names holding & < > " '; a queue
// whose nle kind is the real export, whose every change is kept, and whose drafts folder a test chooses.
struct Studio {
  Scratch root, out, data;  // data: the data folder whose links.json names the allowed outside places
  std::mutex mu;            // guards changes, drafts and mix
  std::vector<exports::Job> changes;
  std::string drafts;
  std::function<Status(const Context&)> mix;
  std::unique_ptr<exports::Queue> q;

  Studio() {
    fs::create_directories(root / "shots");
    fs::create_directories(root / "assets");
    MakeMedia({"-f", "lavfi", "-i", "testsrc=s=64x36:r=30:d=1", "-f", "lavfi", "-i", "sine=f=440:d=1", "-c:v",
               "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
              root / "assets/v.mp4");
    MakeMedia({"-f", "lavfi", "-i", "sine=f=300:d=1"}, root / "assets/voice.wav");
    MakeMedia({"-f", "lavfi", "-i", "sine=f=500:d=2"}, root / "assets/music.wav");
    EXPECT_TRUE(WriteFileAtomic(root / "assets/voice.vtt",
                                "WEBVTT\n\n00:00.000 --> 00:00.800\nHello & bye \"1 &lt; 2 &gt; 0\" 'a'\n"));
    EXPECT_TRUE(
        WriteFileAtomic(root / "shots/p.html",
                        "<!doctype html><style>html,body{margin:0;background:transparent}</style>"
                        "<div id=d style=\"width:8px;height:8px;background:red\"></div>"
                        "<script>window.film = {duration: 1, frame(t) {"
                        "document.getElementById('d').style.marginLeft = (t * 40) + 'px'; }};</script>"));
    writeFilm(R"(<section>
  <iframe id="page" src="shots/p.html#t=0,1"></iframe>
  <video id="vid &amp; &lt;cut&gt; &quot;one&quot; 'a'" src="assets/v.mp4#t=0,1" at="1.5"></video>
</section>
<section>
  <audio id="voice" src="assets/voice.wav#t=0,1" at="0" volume="0.5" overrides='[{"fade":[0.2,0.3]}]'></audio>
</section>
<section>
  <audio id="music" src="assets/music.wav#t=0,2" at="0"></audio>
</section>)");
    exports::QueueDeps d;
    // As the studio's queue: a link of the project may be followed to a place the person allowed.
    d.Outside = [this](const std::string& root, const std::string& path) {
      return medialinks::ReadableLink(data.path, root, path);
    };
    d.Changed = [this](const exports::Job& j) {
      std::lock_guard<std::mutex> g(mu);
      changes.push_back(j);
    };
    d.Drafts = [this](const std::string&) {
      std::lock_guard<std::mutex> g(mu);
      return drafts;
    };
    ExportDeps deps;
    // The real mixer, unless a test holds the mix to cancel it.
    deps.Mix = [this](const Context& ctx, const std::vector<ffmpeg::Clip>& clips, const fs::path& outPath,
                      std::vector<std::string> codec, double duration) -> Status {
      std::function<Status(const Context&)> m;
      {
        std::lock_guard<std::mutex> g(mu);
        m = mix;
      }
      if (m) return m(ctx);
      return ffmpeg::MixClipsContext(ctx, ToolPaths{}, clips, outPath, std::move(codec), duration);
    };
    d.Kinds["nle"] = NleKind(deps);
    q = std::make_unique<exports::Queue>(std::move(d));
  }
  ~Studio() { q->StopAll(); }

  void writeFilm(const std::string& sections) {
    EXPECT_TRUE(WriteFileAtomic(
        root / "film.html",
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=64, "
        "height=36\"></head><body>\n" +
            sections + "\n</body></html>\n"));
  }

  // Runs one export of the ask to its end and answers the job as it ended.
  exports::Job run(const std::string& ask) {
    auto a = jsval::Parse(ask);
    EXPECT_TRUE(a);
    auto job =
        q->Start("p1", "Tiny film", root.path.string(), *a, jsval::Value::NewString(out.path.string()));
    EXPECT_TRUE(job) << (job ? "" : job.error().text());
    if (!job) return {};
    return wait(job->ID);
  }
  exports::Job wait(const std::string& id) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while ((q->Running("p1") || q->Busy()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& j : q->List("p1"))
      if (j.ID == id) return j;
    ADD_FAILURE() << "no job " << id;
    return {};
  }
  // The job's first change in `phase`.
  std::optional<exports::Job> firstIn(const std::string& id, const std::string& phase) {
    std::lock_guard<std::mutex> g(mu);
    for (const auto& j : changes)
      if (j.ID == id && j.Phase == phase) return j;
    return std::nullopt;
  }
  std::set<std::string> phasesOf(const std::string& id) {
    std::lock_guard<std::mutex> g(mu);
    std::set<std::string> out;
    for (const auto& j : changes)
      if (j.ID == id && j.Phase) out.insert(*j.Phase);
    return out;
  }
  // No hidden partial in the export folder and no scratch folder of the project is left.
  void expectNoLeftovers() {
    for (const auto& e : fs::directory_iterator(out.path))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    std::error_code ec;
    fs::path scratch = root / ".film/cache/export";
    if (fs::exists(scratch, ec))
      for (const auto& e : fs::directory_iterator(scratch)) ADD_FAILURE() << "left " << e.path();
  }
};

std::string names(const std::vector<std::string>& paths, const fs::path& base) {
  std::string s;
  for (const auto& p : paths) s += fs::relative(p, base).string() + "\n";
  return s;
}

// Every file URL of the document (after `prefix`) names a file on disk, and it names at least one.
void expectNamedFilesExist(const std::string& doc, const std::string& prefix) {
  int n = 0;
  for (std::size_t at = doc.find(prefix); at != std::string::npos; at = doc.find(prefix, at + 1)) {
    std::size_t end = doc.find_first_of("\"<", at);
    std::string url = doc.substr(at + prefix.size(), end - at - prefix.size()), path;
    for (std::size_t i = 0; i < url.size(); ++i)
      if (url[i] == '%' && i + 2 < url.size()) {
        path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        path += url[i];
      }
    EXPECT_TRUE(fs::exists(path)) << path;
    ++n;
  }
  EXPECT_GT(n, 0);
}

TEST(NleExportJob, EveryKindThroughTheQueue) {
  Studio st;
  // FCPXML: the document first, then its SRT, then the media files in byte order.
  exports::Job fcp = st.run(R"({"kind":"nle","format":"fcpxml"})");
  ASSERT_EQ(fcp.Status, "done") << fcp.Error.value_or("");
  fs::path folder = st.out / "Tiny film \u00b7 Final Cut Pro";
  ASSERT_GE(fcp.Outputs.size(), 3u) << names(fcp.Outputs, st.out.path);
  EXPECT_EQ(fcp.Outputs[0], (folder / "Tiny film.fcpxml").string());
  EXPECT_EQ(fcp.Outputs[1], (folder / "Tiny film.srt").string());
  EXPECT_EQ(fcp.Out, fcp.Outputs[0]);
  std::vector<std::string> media(fcp.Outputs.begin() + 2, fcp.Outputs.end());
  EXPECT_TRUE(std::is_sorted(media.begin(), media.end()));
  for (const auto& m : media) {
    EXPECT_EQ(fs::path(m).parent_path(), folder / "media");
    EXPECT_GT(fs::file_size(m), 0u) << m;
  }
  // The media files are made after the pages are drawn, with no drawing rate.
  auto encoding = st.firstIn(fcp.ID, "encoding");
  ASSERT_TRUE(encoding);
  EXPECT_EQ(encoding->Rate, 0);
  EXPECT_DOUBLE_EQ(encoding->Progress, 0.9);
  std::string doc = *ReadFile(folder / "Tiny film.fcpxml");
  EXPECT_EQ(LintErrors(doc), "");
  ExpectValidFcpxml(doc);
  // What the DTD judged: a gap, a video's own sound inside it, levels, a subtitle as a title, and
  // names that must be escaped.
  EXPECT_EQ(XPath(doc, "count(//spine/gap)"), "1\n");
  EXPECT_EQ(XPath(doc, "count(//spine/clip/video/audio)"), "1\n");
  EXPECT_EQ(XPath(doc, "count(//adjust-volume//keyframe)"), "4\n");
  EXPECT_EQ(XPath(doc, "string(//title/@name)"), "Hello & bye \"1 < 2 > 0\" 'a'\n");
  EXPECT_EQ(XPath(doc, "string(//spine/clip[2]/@name)"), "vid & <cut> \"one\" 'a'\n");
  expectNamedFilesExist(doc, "file://");
  std::string vtt = Tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i",
                          (folder / "Tiny film.srt").string(), "-f", "webvtt", "-"});
  EXPECT_NE(vtt.find("Hello & bye"), std::string::npos) << vtt;
  std::set<std::string> phases = st.phasesOf(fcp.ID);
  for (const char* p : {"preparing", "rendering", "encoding", "finishing"})
    EXPECT_TRUE(phases.contains(p)) << p;
  EXPECT_FALSE(phases.contains("audio"));

  // The same name again lands beside it with " 2".
  exports::Job again = st.run(R"({"kind":"nle","format":"fcpxml"})");
  ASSERT_EQ(again.Status, "done") << again.Error.value_or("");
  EXPECT_EQ(again.Outputs[0], (st.out / "Tiny film \u00b7 Final Cut Pro 2" / "Tiny film.fcpxml").string());

  // xmeml, with mixed stems: the document names one file per stem.
  exports::Job xml = st.run(R"({"kind":"nle","format":"xml","audio":"stems","fps":24.5})");
  ASSERT_EQ(xml.Status, "done") << xml.Error.value_or("");
  fs::path xfolder = st.out / "Tiny film \u00b7 Editor XML";
  EXPECT_EQ(xml.Outputs[0], (xfolder / "Tiny film.xml").string());
  std::string xdoc = *ReadFile(xfolder / "Tiny film.xml");
  EXPECT_EQ(LintErrors(xdoc), "");
  expectNamedFilesExist(xdoc, "file://localhost");
  EXPECT_NE(xdoc.find("<timebase>24</timebase>"), std::string::npos);
  EXPECT_TRUE(st.phasesOf(xml.ID).contains("audio"));
  EXPECT_EQ(testing::ProbeEntry(xfolder / "media" / "Tiny film - voice.wav", "a:0", "stream=codec_name"),
            "pcm_s16le");

  // A draft whose drafts folder cannot be written lands in the export folder, refused folder told.
  ASSERT_TRUE(WriteFileAtomic(st.out / "not-a-folder", "x"));
  st.drafts = (st.out / "not-a-folder" / "drafts").string();
  exports::Job draft = st.run(R"({"kind":"nle","format":"capcut","name":"Cut"})");
  ASSERT_EQ(draft.Status, "done") << draft.Error.value_or("");
  EXPECT_EQ(draft.DraftsRefused, st.drafts);
  fs::path dfolder = st.out / "Cut";
  EXPECT_EQ(draft.Outputs[0], (dfolder / "draft_info.json").string());
  EXPECT_EQ(*ReadFile(dfolder / "draft_info.json"), *ReadFile(dfolder / "draft_content.json"));
  EXPECT_TRUE(fs::exists(dfolder / "draft_meta_info.json"));
  for (const auto& e : fs::directory_iterator(dfolder)) {
    EXPECT_NE(e.path().extension(), ".srt");
    EXPECT_NE(e.path().extension(), ".xml");
  }
  auto content = jsval::Parse(*ReadFile(dfolder / "draft_content.json"));
  ASSERT_TRUE(content);
  // The draft's subtitle is in the draft itself.
  EXPECT_NE(ReadFile(dfolder / "draft_content.json")->find("Hello & bye"), std::string::npos);
  st.expectNoLeftovers();
}

// A clip whose file is a link to an allowed place outside the project exports as the video export
// plays it; a link to a place not allowed is refused.
TEST(NleExportJob, ALinkedOutsideClipIsExportedWhereItsPlaceIsAllowed) {
  Studio st;
  Scratch elsewhere;
  MakeMedia({"-f", "lavfi", "-i", "testsrc=s=64x36:r=30:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
            elsewhere / "far.mp4");
  fs::create_symlink(elsewhere / "far.mp4", st.root / "assets/far.mp4");
  st.writeFilm(R"(<section><video id="far" src="assets/far.mp4#t=0,1" at="0"></video></section>)");
  exports::Job refused = st.run(R"({"kind":"nle","format":"fcpxml"})");
  EXPECT_EQ(refused.Status, "failed");
  EXPECT_EQ(refused.Error.value_or(""), "assets/far.mp4 is not a file inside the project");

  ASSERT_TRUE(medialinks::Add(st.data.path, {elsewhere.path}));
  exports::Job fcp = st.run(R"({"kind":"nle","format":"fcpxml"})");
  ASSERT_EQ(fcp.Status, "done") << fcp.Error.value_or("");
  fs::path folder = st.out / "Tiny film \u00b7 Final Cut Pro";
  std::string doc = *ReadFile(folder / "Tiny film.fcpxml");
  EXPECT_EQ(LintErrors(doc), "");
  ExpectValidFcpxml(doc);
  expectNamedFilesExist(doc, "file://");
  // One asset, the video, copied into the export's media, and one clip of it on the spine.
  EXPECT_EQ(XPath(doc, "count(//asset)"), "1\n");
  EXPECT_EQ(XPath(doc, "string(//asset/@name)"), "far.mp4\n");
  EXPECT_EQ(XPath(doc, "count(//spine//video[@ref=//asset/@id])"), "1\n");
  EXPECT_TRUE(fs::is_regular_file(folder / "media" / "far.mp4"));
  st.expectNoLeftovers();
}

// A project of one page and no film.html exports at the size the page itself declares.
TEST(NleExportJob, APageOnlyProjectTakesThePagesOwnStage) {
  Studio st;
  fs::remove(st.root / "film.html");
  ASSERT_TRUE(WriteFileAtomic(
      st.root / "index.html",
      "<!doctype html><style>html,body{margin:0;background:#204}</style><div id=d>portrait</div>"
      "<script>window.film = {duration: 1, width: 360, height: 640, frame(t) {"
      "document.getElementById('d').style.marginTop = (t * 100) + 'px'; }};</script>"));
  exports::Job fcp = st.run(R"({"kind":"nle","format":"fcpxml"})");
  ASSERT_EQ(fcp.Status, "done") << fcp.Error.value_or("");
  std::string doc = *ReadFile(st.out / "Tiny film \u00b7 Final Cut Pro" / "Tiny film.fcpxml");
  EXPECT_EQ(LintErrors(doc), "");
  ExpectValidFcpxml(doc);
  expectNamedFilesExist(doc, "file://");
  EXPECT_EQ(XPath(doc, "string(//format[@id='sequence-format']/@width)"), "360\n");
  EXPECT_EQ(XPath(doc, "string(//format[@id='sequence-format']/@height)"), "640\n");
  // The page clip is drawn at that size too.
  int drawn = 0;
  for (const auto& m : fcp.Outputs)
    if (fs::path(m).parent_path().filename() == "media") {
      EXPECT_EQ(testing::ProbeEntry(m, "v:0", "stream=width,height"), "360\n640") << m;
      ++drawn;
    }
  EXPECT_GT(drawn, 0);
  st.expectNoLeftovers();
}

TEST(NleExportJob, RefusalsAndCancelLeaveNothing) {
  Studio st;
  // A film with nothing in it.
  st.writeFilm("<section></section>");
  exports::Job empty = st.run(R"({"kind":"nle"})");
  EXPECT_EQ(empty.Status, "failed");
  EXPECT_EQ(empty.Error.value_or(""), "the film is empty");
  // A clip whose source lies outside the project.
  st.writeFilm(R"(<section><video id="v" src="../elsewhere.mp4" at="0"></video></section>)");
  exports::Job outside = st.run(R"({"kind":"nle"})");
  EXPECT_EQ(outside.Status, "failed");
  EXPECT_NE(outside.Error.value_or("").find("is not a file inside the project"), std::string::npos)
      << outside.Error.value_or("");

  // Cancelled while the stems mix, after the partial folder was made.
  st.writeFilm(R"(<section><audio id="voice" src="assets/voice.wav" at="0"></audio></section>)");
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  st.mix = [&](const Context& ctx) -> Status {
    {
      std::lock_guard<std::mutex> g(m);
      started = true;
    }
    cv.notify_all();
    while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Fail(Error("cancelled", ErrCancelled));
  };
  auto job = st.q->Start("p1", "Tiny film", st.root.path.string(),
                         *jsval::Parse(R"({"kind":"nle","audio":"stems"})"),
                         jsval::Value::NewString(st.out.path.string()));
  ASSERT_TRUE(job);
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(120), [&] { return started; }));
  }
  bool partial = false;
  for (const auto& e : fs::directory_iterator(st.out.path))
    partial |= e.path().filename().string().starts_with(".Tiny film \u00b7 Editor XML.partial-");
  EXPECT_TRUE(partial);
  EXPECT_TRUE(st.q->Cancel(job->ID));
  exports::Job ended = st.wait(job->ID);
  EXPECT_EQ(ended.Status, "cancelled");
  EXPECT_TRUE(ended.Outputs.empty());
  EXPECT_FALSE(fs::exists(st.out / "Tiny film \u00b7 Editor XML"));
  st.expectNoLeftovers();
}

}  // namespace
}  // namespace fw::nle
