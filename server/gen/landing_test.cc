/*
 * Checks, on a real folder tree, how generated results end up in a project: what is written, what
 * goes to the trash, which names change, and which transcripts and lengths follow. A shared
 * fixture builds a throwaway project with a recording trash and length probe. A landing test puts
 * older files in place, calls Land with a hand-made result, then inspects both the disk and the
 * result, since Land renames the result's own entries. Transcript currency and output names are
 * tested directly, without Land.
 */
#include "gen/landing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "captions/transcript.h"
#include "gen/internal.h"
#include "gen/verbs_internal.h"

namespace fw::gen {
namespace {

namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "new picture";
const std::string kJpeg = "\xff\xd8\xff\xe0 jpeg bytes";

// The project sits at base_/film, with room beside it for files that lie outside. binned_ and
// measured_ keep the calls to the two fakes in order.
class LandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests within one process
    // share the path, so the folder is cleared first.
    base_ = fs::temp_directory_path() / ("fw-land-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    root_ = base_ / "film";
    fs::create_directories(root_ / "assets");
    fs::create_directories(base_ / "bin");
    // The path is recorded before the move, so the count names the file in the bin: the first one
    // binned becomes bin/1, the second bin/2.
    deps_.Trash = [this](const fs::path& p) -> Status {
      binned_.push_back(fs::relative(p, root_).string());
      std::error_code ec;
      fs::rename(p, base_ / "bin" / std::to_string(binned_.size()), ec);
      if (ec) return Fail(Error("trash: " + ec.message()));
      return {};
    };
    // The fixed 2.5 differs from a row's default length of 0, which shows whether a length was
    // measured or left alone.
    deps_.Duration = [this](const fs::path&, std::string_view rel) {
      measured_.push_back(std::string(rel));
      return 2.5;
    };
  }
  void TearDown() override { fs::remove_all(base_); }
  void put(const std::string& rel, const std::string& content) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  std::string read(const fs::path& p) {
    auto t = ReadFile(p);
    return t ? *t : "<missing>";
  }
  static jsval::Value args(const std::string& json) { return *jsval::Parse(json); }
  fs::path base_, root_;
  LandingDeps deps_;
  std::vector<std::string> binned_, measured_;
};

TEST_F(LandTest, APersonsFileGoesToTheTrashAndALinkIsRemovedNotFollowed) {
  put("assets/image/intro.png", "the person's own picture");
  RunResult r{.Files = {{.Path = "assets/image/intro.png", .Bytes = kPng}}};
  ASSERT_TRUE(Land(root_, "image", args("{}"), r, deps_));
  EXPECT_EQ(read(root_ / "assets/image/intro.png"), kPng);
  ASSERT_EQ(binned_, std::vector<std::string>{"assets/image/intro.png"});
  EXPECT_EQ(read(base_ / "bin" / "1"), "the person's own picture");

  std::ofstream(base_ / "outside.png") << "not the project's";
  // If the link were followed, the new bytes would end up in outside.png, which the read of that
  // file below would show.
  fs::create_symlink(base_ / "outside.png", root_ / "assets/image/logo.png");
  RunResult linked{.Files = {{.Path = "assets/image/logo.png", .Bytes = kPng}}};
  ASSERT_TRUE(Land(root_, "image", args("{}"), linked, deps_));
  EXPECT_FALSE(fs::is_symlink(root_ / "assets/image/logo.png"));
  EXPECT_EQ(read(root_ / "assets/image/logo.png"), kPng);
  EXPECT_EQ(read(base_ / "outside.png"), "not the project's");
  EXPECT_EQ(binned_.size(), 1u);  // a link is removed, never binned
}

TEST_F(LandTest, OutsideFoldersTranscriptFilesAndTempsAreSkippedOrCleaned) {
  fs::create_directories(base_ / "elsewhere");
  fs::create_directory_symlink(base_ / "elsewhere", root_ / "assets/video");
  std::ofstream(base_ / "dl.tmp") << "video bytes";
  // Just the clip lands. The .vtt is skipped as a transcript, and the other two paths do not lie
  // under assets/ once the .. is resolved.
  RunResult r{.Files = {{.Path = "assets/video/clip.mp4", .From = (base_ / "dl.tmp").string()},
                        {.Path = "assets/image/intro.vtt", .Bytes = "WEBVTT"},
                        {.Path = "other/x.png", .Bytes = kPng},
                        {.Path = "assets/../x.png", .Bytes = kPng}},
              .Rows = {{.Src = "assets/video/clip.mp4"}},
              .Receipt = jsval::Object({{"src", "assets/video/clip.mp4"}})};
  ASSERT_TRUE(Land(root_, "video", args("{}"), r, deps_));
  EXPECT_TRUE(fs::is_empty(base_ / "elsewhere"));
  // The paid clip lands inside under a folder of its own, and everything naming it follows.
  EXPECT_EQ(read(root_ / "assets/video 2/clip.mp4"), "video bytes");
  // File, row and receipt each name the clip, so all three must be renamed; one left behind would
  // point at nothing.
  EXPECT_EQ(r.Files[0].Path, "assets/video 2/clip.mp4");
  EXPECT_EQ(r.Rows[0].Src, "assets/video 2/clip.mp4");
  EXPECT_EQ(r.Receipt.Member("src")->Str(), "assets/video 2/clip.mp4");
  EXPECT_FALSE(fs::exists(root_ / "assets/image/intro.vtt"));
  EXPECT_FALSE(fs::exists(root_ / "other"));
  EXPECT_FALSE(fs::exists(base_ / "x.png"));
  EXPECT_FALSE(fs::exists(base_ / "dl.tmp"));

  // A trash that refuses the older file keeps both: the paid one lands beside it and says so.
  fs::remove(root_ / "assets/video");
  // With the link removed above, put makes assets/video an ordinary folder. clip.mp4 and clip
  // 2.mp4 are both taken, so the first free name is clip 3.mp4.
  put("assets/video/clip.mp4", "older clip");
  put("assets/video/clip 2.mp4", "another older clip");
  deps_.Trash = [](const fs::path&) -> Status { return Fail(Error("no trash here")); };
  std::ofstream(base_ / "dl2.tmp") << "video bytes";
  RunResult refused{.Files = {{.Path = "assets/video/clip.mp4", .From = (base_ / "dl2.tmp").string()}},
                    .Rows = {{.Src = "assets/video/clip.mp4"}},
                    .Receipt = jsval::Object({{"src", "assets/video/clip.mp4"}})};
  ASSERT_TRUE(Land(root_, "video", args("{}"), refused, deps_));
  EXPECT_EQ(read(root_ / "assets/video/clip.mp4"), "older clip");  // nothing lost
  EXPECT_EQ(read(root_ / "assets/video/clip 2.mp4"), "another older clip");
  EXPECT_EQ(read(root_ / "assets/video/clip 3.mp4"), "video bytes");
  EXPECT_EQ(refused.Rows[0].Src, "assets/video/clip 3.mp4");
  const jsval::Value& receipt = refused.Receipt;
  EXPECT_EQ(receipt.Member("src")->Str(), "assets/video/clip 3.mp4");
  EXPECT_EQ(receipt.Member("note")->Str(),
            "assets/video/clip.mp4 was kept as it was (the trash would not take it: "
            "no trash here), so the new file is assets/video/clip 3.mp4.");
  EXPECT_FALSE(fs::exists(base_ / "dl2.tmp"));

  // A landing that fails for another reason (a folder put in the way meanwhile) keeps what was made,
  // and says where.
  deps_.Trash = [](const fs::path& p) -> Status {
    // Reports success but leaves a folder with something in it at the clip's path. A file cannot
    // be renamed over a folder, so the landing fails after the trash has agreed.
    fs::remove(p);
    fs::create_directories(p / "in the way");
    return {};
  };
  std::ofstream(base_ / "dl3.tmp") << "video bytes";
  RunResult failing{.Files = {{.Path = "assets/video/clip.mp4", .From = (base_ / "dl3.tmp").string()}}};
  auto st = Land(root_, "video", args("{}"), failing, deps_);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("What was made is kept at " + (base_ / "dl3.tmp").string() + "."),
            std::string::npos)
      << st.error().text();
  // After the failure the temporary file is the only copy of the clip, so it must outlive the
  // call, unlike the ones above.
  EXPECT_EQ(read(base_ / "dl3.tmp"), "video bytes");
}

// The cases run in order on one tree and build on each other: assets/image 2 is first absent, then
// a folder, then a file. Moving a case changes what the later ones find.
TEST_F(LandTest, AFolderLeadingOutsideIsReplacedByAFreeOneInside) {
  fs::create_directories(base_ / "elsewhere");
  // Its path begins with the same characters as the project's, so comparing plain strings would
  // take it for a folder inside.
  fs::create_directories(base_ / "film-too");
  fs::create_directories(root_ / "assets/inner");
  fs::create_directory_symlink(base_ / "elsewhere", root_ / "assets/image");
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string rel, want;  // want "" for a refusal
  } cases[] = {
      {"a plain path", [] {}, "assets/audio/vo/a.wav", "assets/audio/vo/a.wav"},
      {"a link outside", [] {}, "assets/image/a.png", "assets/image 2/a.png"},
      {"a folder taken by an earlier result is used again",
       [&] { fs::create_directories(root_ / "assets/image 2"); }, "assets/image/b.png",
       "assets/image 2/b.png"},
      {"a file and a dangling link in the way",
       [&] {
         // Number 2 is now a file and number 3 a link to nothing. A test that follows links would
         // call number 3 free, so number 4 is expected.
         fs::remove_all(root_ / "assets/image 2");
         put("assets/image 2", "a file");
         fs::create_symlink(base_ / "gone", root_ / "assets/image 3");
       },
       "assets/image/c.png", "assets/image 4/c.png"},
      {"a link to a folder inside is kept",
       [&] { fs::create_directory_symlink(root_ / "assets/inner", root_ / "assets/pics"); },
       "assets/pics/d.png", "assets/pics/d.png"},
      {"a link into a sibling folder with the project's name as prefix",
       [&] { fs::create_directory_symlink(base_ / "film-too", root_ / "assets/near"); }, "assets/near/e.png",
       "assets/near 2/e.png"},
      {"assets itself outside",
       [&] {
         // This must stay the last case: from here on assets itself is a link outside, and the
         // refused landing after the loop relies on that.
         fs::rename(root_ / "assets", base_ / "assets-out");
         fs::create_directory_symlink(base_ / "assets-out", root_ / "assets");
       },
       "assets/video/f.mp4", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    auto got = insideLanding(root_, c.rel);
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(
          got.error().text(),
          "assets leads outside the project (or is not a folder), so generated media cannot land there. "
          "Make it a folder of the project and try again.");
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    }
  }
  RunResult r{.Files = {{.Path = "assets/image/g.png", .Bytes = kPng}}};
  EXPECT_FALSE(Land(root_, "image", args("{}"), r, deps_));  // refused, never skipped as if it landed
  EXPECT_TRUE(fs::is_empty(base_ / "elsewhere"));
}

// The old transcripts hold the words of the old take. Left in place, the English one would sit
// beside a recording that no longer says them.
TEST_F(LandTest, ANewVoiceOverBinsTheOldTranscriptsFirstAndWritesItsOwn) {
  put("assets/audio/vo/intro.mp3", "old take");
  put("assets/audio/vo/intro.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nold words\n");
  put("assets/audio/vo/intro.en.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nold english\n");
  RunResult r{.Files = {{.Path = "assets/audio/vo/intro.mp3", .Bytes = "ID3 new take"}},
              .Rows = {{.Src = "assets/audio/vo/intro.mp3",
                        .Text = "Hello there.",
                        .Words = {{"Hello", 0, 0.4}, {"there.", 0.5, 1.0}}}}};
  ASSERT_TRUE(Land(root_, "tts", args("{}"), r, deps_));
  EXPECT_EQ(binned_, (std::vector<std::string>{"assets/audio/vo/intro.mp3", "assets/audio/vo/intro.vtt",
                                               "assets/audio/vo/intro.en.vtt"}));
  EXPECT_EQ(r.Rows[0].Dur, 2.5);  // measured on the landed file
  auto t = captions::ReadTranscript(root_, "assets/audio/vo/intro.mp3", "");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Lines[0].Text, "Hello there.");
  EXPECT_FALSE(fs::exists(root_ / "assets/audio/vo/intro.en.vtt"));

  // Text without word times gives nothing to place on a timeline, so no .vtt is expected.
  RunResult untimed{.Files = {{.Path = "assets/audio/vo/plain.mp3", .Bytes = "ID3 x"}},
                    .Rows = {{.Src = "assets/audio/vo/plain.mp3", .Text = "No timing.", .Dur = 1}}};
  ASSERT_TRUE(Land(root_, "tts", args("{}"), untimed, deps_));
  EXPECT_FALSE(fs::exists(root_ / "assets/audio/vo/plain.vtt"));
}

TEST_F(LandTest, TranscriptionFromWordsAndLengthsOnlyForRecordings) {
  put("assets/rec.wav", "RIFF....WAVE");
  // There is no file to land: the transcript belongs to the src in the arguments, not to the row's
  // Src. The third word has no text and must leave no trace in "one two".
  RunResult r{.Rows = {{.Src = "ignored.wav", .Words = {{"one", 0, 0.3}, {"two", 0.4, 0.8}, {"", 1, 2}}}}};
  ASSERT_TRUE(Land(root_, "asr", args(R"({"src":"assets/rec.wav"})"), r, deps_));
  auto t = captions::ReadTranscript(root_, "assets/rec.wav", "");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Lines[0].Text, "one two");
  EXPECT_EQ(measured_, std::vector<std::string>{"assets/rec.wav"});

  // Cleared because the transcription above left an entry. A picture has no length, so even under
  // the video verb it must not be measured.
  measured_.clear();
  RunResult pic{.Files = {{.Path = "assets/image/a.png", .Bytes = kPng}},
                .Rows = {{.Src = "assets/image/a.png"}}};
  ASSERT_TRUE(Land(root_, "video", args("{}"), pic, deps_));
  EXPECT_TRUE(measured_.empty());
  EXPECT_EQ(pic.Rows[0].Dur, 0);
}

TEST_F(LandTest, FilesAreNamedByTheTypeTheirBytesShow) {
  RunResult r{.Files = {{.Path = "assets/image/intro.png", .Bytes = kJpeg}},
              .Rows = {{.Src = "assets/image/intro.png"}}};
  ASSERT_TRUE(Land(root_, "image", args("{}"), r, deps_));
  EXPECT_EQ(r.Files[0].Path, "assets/image/intro.jpg");
  EXPECT_EQ(r.Rows[0].Src, "assets/image/intro.jpg");
  EXPECT_EQ(read(root_ / "assets/image/intro.jpg"), kJpeg);
  EXPECT_FALSE(fs::exists(root_ / "assets/image/intro.png"));

  // Headers holding zero bytes are given a length, as the text would otherwise end at the first
  // zero. The ftyp literals are split because the f would be read as another digit of the hex
  // escape. The two RIFF forms are told apart by the name at byte 8.
  struct Case {
    std::string head, ext;
  } cases[] = {{kPng, "png"},
               {kJpeg, "jpg"},
               {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "webp"},
               {std::string("RIFF\0\0\0\0WAVEfmt ", 16), "wav"},
               {std::string("\0\0\0\x18"
                            "ftypisom",
                            12),
                "mp4"},
               {std::string("\0\0\0\x14"
                            "ftypqt  ",
                            12),
                "mov"},
               {"\x1a\x45\xdf\xa3", "webm"},
               {"ID3\x04", "mp3"},
               {"plain text", ""}};
  for (const auto& c : cases) EXPECT_EQ(sniffExt(c.head), c.ext) << c.ext;
}

TEST_F(LandTest, TranscriptCurrency) {
  put("assets/a.wav", "x");
  put("assets/a.vtt", "WEBVTT");
  auto t = fs::last_write_time(root_ / "assets/a.wav");
  // Equal times count as current, one second older does not. The times are set by hand because two
  // writes in a row need not get the same stamp.
  fs::last_write_time(root_ / "assets/a.vtt", t);
  EXPECT_TRUE(transcriptIsCurrent(root_, "assets/a.wav"));
  fs::last_write_time(root_ / "assets/a.vtt", t - std::chrono::seconds(1));
  EXPECT_FALSE(transcriptIsCurrent(root_, "assets/a.wav"));
  fs::remove(root_ / "assets/a.wav");
  EXPECT_FALSE(transcriptIsCurrent(root_, "assets/a.wav"));
  EXPECT_FALSE(transcriptIsCurrent(root_, "../a.wav"));
}

TEST(LandingPathTest, NamesAndEndings) {
  auto s = [](const char* v) { return jsval::Value::NewString(v); };
  // Blanks around the name are dropped. A media ending is replaced, so intro.MP3 asked for as wav
  // gives intro.wav, while .final stays part of the name.
  EXPECT_EQ(*landing("image", s(" intro "), "png"), "assets/image/intro.png");
  EXPECT_EQ(*landing("audio/vo", s("intro.MP3"), "wav"), "assets/audio/vo/intro.wav");
  EXPECT_EQ(*landing("video", s("intro.final"), "mp4"), "assets/video/intro.final.mp4");
  // None of these leaves a usable name: empty, the parent folder, a separator of either kind, a
  // control character, or an ending with nothing before it.
  for (const char* bad : {"", "..", "a/b", "a\\b", "a\tb", ".png"}) {
    auto r = landing("image", s(bad), "png");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "--out is a name (no folders, no extension), e.g. --out intro.");
  }
  // Case, blanks and the parameters after the semicolon do not count. A type without a known
  // ending gives the fallback passed in.
  EXPECT_EQ(extOf(" Audio/MPEG ; charset=x", "wav"), "mp3");
  EXPECT_EQ(extOf("image/jpeg", "png"), "jpg");
  EXPECT_EQ(extOf("application/octet-stream", "wav"), "wav");
}

}  // namespace
}  // namespace fw::gen
