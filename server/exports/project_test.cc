/*
 * Runs the subtitles and project exports on real temporary folders and compares what they leave
 * with exact names and contents. Jobs go through a Queue by way of runOne, except for the
 * cancelled copies, which call ExportProject directly with a hand-made job and sink. trip builds
 * the project whose copies are checked, and zipNames reads archives with unzip and python. Output
 * folders are shared by the runs of a test, so expected names ending in " 2" depend on the order
 * of those runs.
 */
#include "exports/project.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "captions/transcript.h"
#include "exports/changes_test.h"

namespace fw::exports {
namespace {

namespace fs = std::filesystem;
using jsval::Value;

Value ask(const std::string& text) { return *jsval::Parse(text); }

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A temporary folder removed together with the object. The process id in its name keeps parallel
// runs apart, and clearing the path first drops what an earlier process with the same id left.
struct ProjectDir {
  fs::path path;
  explicit ProjectDir(const std::string& name) {
    path = fs::temp_directory_path() / ("fw-exp2-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ProjectDir() { fs::remove_all(path); }
};

using testing::Changes;

// Runs one ask to its end and gives the job as it ended.
Job runOne(Queue& q, const std::string& name, const fs::path& root, const std::string& body,
           const fs::path& out) {
  auto j = q.Start("p1", name, root.string(), ask(body), Value::NewString(out.string()));
  EXPECT_TRUE(j.has_value()) << (j ? "" : j.error().text());
  if (!j) return {};
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    // A final status alone is not enough. Busy stays true until the worker has ended and the kept
    // changes are handed on, so after it the test can read what the hooks recorded without a lock.
    for (const Job& x : q.List("p1"))
      if (x.ID == j->ID && (x.Status == "done" || x.Status == "failed" || x.Status == "cancelled") &&
          !q.Busy())
        return x;
    if (std::chrono::steady_clock::now() > until) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string film(std::string_view body) {
  return "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=320, height=180\">\n</head>\n<body>\n" +
         std::string(body) + "</body>\n</html>\n";
}

TEST(SubtitlesExport, WritesTheFilmsCuesAsSrtVttAndTranscript) {
  ProjectDir root("subs"), out("subs-out");
  fs::create_directories(root.path / "assets" / "vo");
  ASSERT_TRUE(
      captions::WriteTranscript(root.path, "assets/vo/a.wav", "",
                                {{{"Hello.", 0, 1000, {}}, {"How are you?", 1000, 2500, {}}}, "", false}));
  write(root.path / "film.html",
        film("<section>\n  <audio id=\"v\" src=\"assets/vo/a.wav\" at=\"0\"></audio>\n"
             "</section>\n"));
  // Declared before the queue and thus destroyed after it, since the queue's destructor can still
  // hand changes on.
  Changes ch;
  Queue q(ch.deps());
  EXPECT_EQ(q.Subtitles(root.path.string()), 2);
  Job done = runOne(q, "My film", root.path, R"({"kind":"subtitles"})", out.path);
  ASSERT_EQ(done.Status, "done") << done.Error.value_or("");
  fs::path srt = out.path / "My film.srt";
  auto text = ReadFile(srt);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "1\n00:00:00,000 --> 00:00:01,000\nHello.\n\n2\n00:00:01,000 --> 00:00:02,500\nHow are you?\n");
  EXPECT_EQ(done.Bytes, static_cast<std::int64_t>(fs::file_size(srt)));
  EXPECT_EQ(fs::status(srt).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Exactly: waiting; running "preparing"; the encoder; the out; done.
  std::vector<std::string> seen;
  for (const Job& j : ch.of(done.ID))
    seen.push_back(j.Status + "|" + j.Phase.value_or("") + "|" + j.Encoder.value_or("") + "|" +
                   j.Out.value_or("") + "|" + jsval::FormatNumber(j.Progress));
  // Finishing clears the phase and sets the progress to 1 in one change, hence the empty phase in
  // the last entry.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "waiting||||0", "running|preparing|||0", "running|preparing|srt||0",
                      "running|preparing|srt|" + srt.string() + "|0", "done||srt|" + srt.string() + "|1"}));
  EXPECT_EQ(runOne(q, "My film", root.path, R"({"kind":"subtitles"})", out.path).Out,
            (out.path / "My film 2.srt").string());

  // The start of the range becomes zero. With 0.5 to 3 s, "Hello." at 0 to 1000 ms is cut to 500
  // to 1000 and written as 0 to 500, and the second cue moves from 1000 to 2500 down to 500 to
  // 2000. The txt case drops the times and takes its file name from "name".
  struct Case {
    std::string body, file, text;
  } cases[] = {
      {R"({"kind":"subtitles","format":"vtt","range":[0.5,3]})", "My film 0.5-3s.vtt",
       "WEBVTT\n\n00:00:00.000 --> 00:00:00.500\nHello.\n\n00:00:00.500 --> 00:00:02.000\nHow are you?\n"},
      {R"({"kind":"subtitles","format":"txt","name":"Lines"})", "Lines.txt", "Hello.\nHow are you?\n"},
  };
  for (const Case& c : cases) {
    Job j = runOne(q, "My film", root.path, c.body, out.path);
    ASSERT_EQ(j.Status, "done") << c.body << j.Error.value_or("");
    EXPECT_EQ(j.Out, (out.path / c.file).string());
    EXPECT_EQ(ReadFile(out.path / c.file).value_or("?"), c.text) << c.body;
  }
  // Nothing in the range, or a film that cannot be read: the job fails and writes nothing.
  Job none = runOne(q, "My film", root.path, R"({"kind":"subtitles","range":[5,9]})", out.path);
  EXPECT_EQ(none.Status, "failed");
  EXPECT_EQ(none.Error, "this film has no subtitles");
  fs::remove(root.path / "film.html");
  // A folder in the film's place cannot be read as a file whatever rights the test runs with,
  // unlike a file whose permissions were removed.
  fs::create_directories(root.path / "film.html");
  EXPECT_EQ(q.Subtitles(root.path.string()), 0);
  EXPECT_EQ(runOne(q, "My film", root.path, R"({"kind":"subtitles"})", out.path).Status, "failed");
  // The four are "My film.srt", "My film 2.srt", the vtt file and "Lines.txt"; the failed runs
  // added none.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path), fs::directory_iterator()), 4);
}

// The Trip project: what a copy takes and leaves.
void trip(const fs::path& root, const fs::path& secret) {
  write(root / ".git" / "HEAD", "ref");
  write(root / "node_modules" / "x" / "index.js", "x");
  // Written out of order and in mixed case, so the sorted names expected later cannot come from
  // the order of creation. The sizes 3, 2 and 1 return in the ProjectSizes sum.
  write(root / "C.txt", "ccc");
  write(root / "b.txt", "bb");
  write(root / "A.txt", "a");
  write(root / "film.html", film(""));
  write(root / ".film" / "subtitles.json", "{}");
  write(root / ".film" / "history" / "v", "version");
  write(root / ".film" / "chat" / "c", "chat");
  write(root / ".film" / "cache" / "big", "cache");
  write(root / "shots" / ".DS_Store", "ds");
  write(secret, "secret");
  // A named pipe would hold the copy up forever if it were read.
  ::mkfifo((root / "pipe").c_str(), 0644);
}

// The archive's names as python's zipfile reads them, after unzip -t found it whole.
// (unzip calls an archive without entries empty and says so with exit code 1.)
std::string zipNames(const fs::path& zip, bool empty = false) {
  auto t = fw::Run(ProcessOptions{.argv = {"unzip", "-tq", zip.string()}}, {}, std::chrono::seconds(60));
  EXPECT_TRUE(t && t->code == (empty ? 1 : 0)) << (t ? t->out + t->err : t.error().text());
  auto py = fw::Run(ProcessOptions{.argv = {"python3", "-c",
                                            "import sys, zipfile\n"
                                            "z = zipfile.ZipFile(sys.argv[1])\n"
                                            "assert z.testzip() is None\n"
                                            "print(' '.join(z.namelist()))",
                                            zip.string()}},
                    {}, std::chrono::seconds(60));
  EXPECT_TRUE(py && py->code == 0) << (py ? py->err : py.error().text());
  // print ends its line, so an archive without entries yields a single newline rather than an
  // empty string.
  return py ? py->out : "";
}

TEST(ProjectExport, TripAsZipThenAsFolder) {
  ProjectDir root("Trip"), out("trip-out"), away("trip-away");
  trip(root.path, away.path / "secret.txt");
  // A link out of the project is taken only when the check allows it; a link inside is its file.
  fs::create_symlink(away.path / "secret.txt", root.path / "leak.txt");
  fs::create_symlink(root.path / "A.txt", root.path / "a-link.txt");
  // Links to folders are skipped before the outside check is reached, so this one does not show up
  // in `asked`.
  fs::create_symlink(away.path, root.path / "folder-link");
  // An export folder inside the project is not copied into itself.
  write(root.path / "exports" / "old.zip", "old");
  Changes ch;
  QueueDeps d = ch.deps();
  std::vector<std::string> asked;  // read on this task after the jobs end
  d.Outside = [&](const std::string& r, const std::string& path) {
    asked.push_back(fs::path(path).lexically_relative(r).string());
    return false;
  };
  Queue q(std::move(d));
  // The project named through a link to its folder: its export folder is still known as its own.
  fs::create_symlink(root.path, away.path / "Trip");
  // The root is spelled through the link and the output folder is not. Their texts differ, so
  // fs::equivalent has to recognise the folder; otherwise old.zip would be in the archive.
  Job zip = runOne(q, "Trip", away.path / "Trip", R"({"kind":"project","parts":["history"]})",
                   root.path / "exports");
  ASSERT_EQ(zip.Status, "done") << zip.Error.value_or("");
  EXPECT_EQ(zip.Out, (root.path / "exports" / "Trip.zip").string());
  // "a-link.txt" precedes "A.txt" because '-' (0x2D) sorts before '.' (0x2E) once case is ignored.
  // settings.json was not written, so it is absent.
  EXPECT_EQ(zipNames(*zip.Out),
            "Trip/a-link.txt Trip/A.txt Trip/b.txt Trip/C.txt Trip/film.html Trip/.film/subtitles.json "
            "Trip/.film/history/v\n");
  EXPECT_EQ(asked, std::vector<std::string>{"leak.txt"});
  EXPECT_EQ(zip.Bytes, static_cast<std::int64_t>(fs::file_size(*zip.Out)));
  auto steps = ch.of(zip.ID);
  ASSERT_GE(steps.size(), 4u);
  // The change before "done" is the report of the final path, which still carries the phase and
  // the 0.99 of the last copying step.
  EXPECT_EQ(steps[steps.size() - 2].Phase, "copying");
  EXPECT_DOUBLE_EQ(steps[steps.size() - 2].Progress, 0.99);
  EXPECT_EQ(
      runOne(q, "Trip", root.path, R"({"kind":"project","parts":["history"]})", root.path / "exports").Out,
      (root.path / "exports" / "Trip 2.zip").string());

  Job folder = runOne(q, "Trip", root.path, R"({"kind":"project","as":"folder","parts":["chat","history"]})",
                      out.path);
  ASSERT_EQ(folder.Status, "done") << folder.Error.value_or("");
  EXPECT_EQ(folder.Out, (out.path / "Trip").string());
  std::vector<std::string> copied;
  for (auto it = fs::recursive_directory_iterator(out.path / "Trip");
       it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) copied.push_back(it->path().lexically_relative(out.path / "Trip").string());
  // Directory iteration has no set order. This sort goes by bytes, so capitals come before small
  // letters here, unlike in the export's own order.
  std::sort(copied.begin(), copied.end());
  // This time the output lies outside the project, so exports is an ordinary folder and its
  // archives are copied too.
  EXPECT_EQ(copied, (std::vector<std::string>{".film/chat/c", ".film/history/v", ".film/subtitles.json",
                                              "A.txt", "C.txt", "a-link.txt", "b.txt", "exports/Trip 2.zip",
                                              "exports/Trip.zip", "exports/old.zip", "film.html"}));
  // A folder's bytes are what it holds.
  std::int64_t held = 0;
  for (auto& e : fs::recursive_directory_iterator(out.path / "Trip"))
    if (e.is_regular_file()) held += static_cast<std::int64_t>(e.file_size());
  EXPECT_EQ(folder.Bytes, held);
  EXPECT_EQ(runOne(q, "Trip", root.path, R"({"kind":"project","as":"folder"})", out.path).Out,
            (out.path / "Trip 2").string());

  fs::remove_all(root.path / "exports");
  Value sizes = ProjectSizes(root.path);
  // The sum is a-link.txt 1, A.txt 1, b.txt 2, C.txt 3, the film, and 2 for the "{}" of
  // subtitles.json. leak.txt adds nothing because no check was passed, and logs is null while its
  // folder is missing.
  EXPECT_EQ(jsval::Stringify(sizes), R"({"work":)" + std::to_string(1 + 1 + 2 + 3 + film("").size() + 2) +
                                         R"(,"history":7,"chat":4,"logs":null})");
  fs::create_directories(root.path / ".film" / "logs");
  EXPECT_EQ(ProjectSizes(root.path).Get("logs").Num(), 0);
}

TEST(ProjectExport, EmptyProjectsAndCancelledCopiesLeaveNothingBehind) {
  ProjectDir root("empty"), out("empty-out");
  Queue q(QueueDeps{});
  Job zip = runOne(q, "Nothing", root.path, R"({"kind":"project"})", out.path);
  ASSERT_EQ(zip.Status, "done") << zip.Error.value_or("");
  EXPECT_EQ(zipNames(*zip.Out, true), "\n");
  Job folder = runOne(q, "Nothing", root.path, R"({"kind":"project","as":"folder"})", out.path);
  ASSERT_EQ(folder.Status, "done");
  EXPECT_TRUE(fs::is_empty(*folder.Out));

  // A copy whose context ends stops at the next file: no staging folder, no partial archive.
  write(root.path / "a.txt", "a");
  write(root.path / "b.txt", "b");
  for (const char* as : {"folder", "zip"}) {
    ProjectDir into(std::string("cancel-") + as);
    // Built by hand and run without a queue, which would remove a failed job's outputs itself.
    // What stays behind here is down to ExportProject alone.
    Job job;
    job.ID = "0123456789ab";
    job.Name = "Trip";
    job.Kind = "project";
    job.Folder = root.path.string();
    job.Parsed =
        std::make_shared<const Ask>(*Checked(ask(std::string(R"({"kind":"project","as":")") + as + "\"}")));
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    Sink sink;
    sink.Folder = into.path.string();
    std::vector<std::string> listed;
    sink.Outputs = [&](const std::vector<std::string>& o) { listed = o; };
    // The first report comes before the first file, so the context has already ended when copying
    // starts.
    sink.Step = [&](const std::string&, double) { cancel(); };
    Status st = ExportProject(ctx, job, sink);
    ASSERT_FALSE(st.has_value()) << as;
    EXPECT_TRUE(st.error().Is(ErrCancelled)) << st.error().text();
    // gtest evaluates the message only when the check fails. That matters here, since the iterator
    // of an empty folder has no entry to dereference.
    EXPECT_TRUE(fs::is_empty(into.path)) << as << ": " << fs::directory_iterator(into.path)->path();
  }
}

}  // namespace
}  // namespace fw::exports
