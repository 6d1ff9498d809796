/*
 * Checks Media's derivations with real ffmpeg and ffprobe runs, and the pure steps behind them
 * (JSON facts, peaks, meter text, frame width) with literal input. Tests that need files work in a
 * project folder of their own, copied from the shared fixtures. Where a Counted supplies the
 * Media, the number of tool runs tells a cache hit from a new make; those counts add up through a
 * test, so the order of its calls matters. Cache files are located by asking source for the key of
 * the same relative path. ffmpeg with libx264, ffprobe and, for the waveform, node must be
 * installed.
 */
#include "media/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "base/testpaths.h"
#include "jsval/value.h"
#include "media/fixtures_test.h"
#include "media/internal.h"

namespace fw::media {
namespace {

using namespace testing;

// Feeds probeJSON hand-written ffprobe output and compares the whole text, so the order of the
// keys and the absence of unknown ones count as well as the values.
TEST(ProbeJSON, FactsFromFFprobeOutput) {
  // The extra text is spliced into the video stream right after pix_fmt, so it has to begin with a
  // comma. An audio stream always follows, hence "audio":true in the cases built with it.
  auto video = [](std::string extra) {
    return R"({"format":{"duration":"10.5","format_name":"mov,mp4"},"streams":[{"codec_type":"video","width":1920,)"
           R"("height":1080,"avg_frame_rate":"25/1","codec_name":"h264","pix_fmt":"yuv420p")" +
           extra + R"(},{"codec_type":"audio"}]})";
  };
  // A quarter turn swaps 1920x1080 to 1080x1920, whether it comes as side data or as a text tag,
  // while a half turn keeps the size. 30000/1001 is rounded to 29.97, and a rate of 0/0 or one
  // without a slash gives no fps key. A level of -99 is dropped, and so is the duration of a still
  // picture.
  struct Case {
    std::string name, in, want;
  } cases[] = {
      {"quarter turn in side data", video(R"(,"side_data_list":[{"x":1},{"rotation":-90}])"),
       R"({"duration":10.5,"width":1080,"height":1920,"fps":25,"codec":"h264","pixfmt":"yuv420p","audio":true})"},
      {"half turn", video(R"(,"side_data_list":[{"rotation":180}])"),
       R"({"duration":10.5,"width":1920,"height":1080,"fps":25,"codec":"h264","pixfmt":"yuv420p","audio":true})"},
      {"rotate tag as text", video(R"(,"tags":{"rotate":"90"})"),
       R"({"duration":10.5,"width":1080,"height":1920,"fps":25,"codec":"h264","pixfmt":"yuv420p","audio":true})"},
      {"profile and level", video(R"(,"profile":"High","level":40)"),
       R"({"duration":10.5,"width":1920,"height":1080,"fps":25,"codec":"h264","pixfmt":"yuv420p","profile":"High","level":40,"audio":true})"},
      {"level -99",
       R"({"format":{},"streams":[{"codec_type":"video","width":2,"height":2,"avg_frame_rate":"30000/1001","codec_name":"h264","level":-99}]})",
       R"({"width":2,"height":2,"fps":29.97,"codec":"h264","pixfmt":"","audio":false})"},
      {"0/0 and 25 give no fps",
       R"({"format":{"duration":"3","format_name":"mp3"},"streams":[{"codec_type":"video","avg_frame_rate":"0/0","codec_name":"mjpeg","pix_fmt":"yuvj420p","width":600,"height":600},{"codec_type":"video","avg_frame_rate":"25"},{"codec_type":"audio"}]})",
       R"({"duration":3,"width":600,"height":600,"codec":"mjpeg","pixfmt":"yuvj420p","audio":true})"},
      {"no slash", R"({"streams":[{"codec_type":"video","avg_frame_rate":"25"}]})", R"({"audio":false})"},
      {"still picture",
       R"({"format":{"duration":"0.04","format_name":"png_pipe"},"streams":[{"codec_type":"video","width":8,"height":4,"codec_name":"png","pix_fmt":"rgba"}]})",
       R"({"width":8,"height":4,"codec":"png","pixfmt":"rgba","audio":false})"},
      {"sound only",
       R"({"format":{"duration":"1.25","format_name":"wav"},"streams":[{"codec_type":"audio"}]})",
       R"({"duration":1.25,"audio":true})"},
      {"streams not a list", R"({"format":{"duration":"2"},"streams":{}})",
       R"({"duration":2,"audio":false})"},
  };
  for (const Case& c : cases) {
    auto got = probeJSON(c.in);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  EXPECT_FALSE(probeJSON("not json"));
}

// Follows one cache entry through making, reading back and damage, then checks that a failed probe
// leaves no entry.
TEST(Probe, RealFilesAndTheCache) {
  fs::path root = project("probe");
  Counted counted;
  auto m = counted.media();
  auto video = m->Probe(root, "assets/clip.mp4");
  ASSERT_TRUE(video) << video.error().text();
  auto v = *jsval::Parse(*video);
  EXPECT_EQ(v.Keys(), (std::vector<std::string>{"duration", "width", "height", "fps", "codec", "pixfmt",
                                                "profile", "level", "audio"}));
  EXPECT_EQ(v.Get("width").Num(), 320);
  EXPECT_EQ(v.Get("fps").Num(), 25);
  EXPECT_TRUE(v.Get("audio").Bool());
  EXPECT_EQ(*m->Probe(root, "assets/tone.wav"), R"({"duration":3,"audio":true})");
  EXPECT_EQ(*m->Probe(root, "assets/clip.mp4"), *video);
  // Three Probe calls, two runs: the second call for the clip was answered from the cache.
  EXPECT_EQ(counted.count("ffprobe"), 2);
  auto f = m->ProbeFacts(root, "assets/clip.mp4");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Height, 240);
  EXPECT_EQ(f->Codec, "h264");
  EXPECT_TRUE(f->Audio);

  auto src = source(root, "assets/tone.wav");
  fs::path cached = root / ".film/cache/probe" / (src->Key + ".4.json");
  // The source file is untouched, so its key stays the same and the next Probe reads this damaged
  // text instead of running ffprobe.
  writeText(cached, "{broken");
  auto bad = m->Probe(root, "assets/tone.wav");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "probe cache " + src->Key + ".4.json is not JSON");
  // Status 0 means a plain error, not a media error: the fault lies in the cache file, not in the
  // request or the source.
  EXPECT_EQ(statusOf(bad.error()), 0);
  // Probe reports the damaged file but neither repairs nor removes it.
  EXPECT_EQ(readText(cached), "{broken");
  // Valid JSON, but the duration is text where a number belongs, so reading it into a record has
  // to fail.
  writeText(cached, R"({"duration":"3","audio":true})");
  EXPECT_FALSE(m->ProbeFacts(root, "assets/tone.wav"));

  writeText(root / "assets/fake.mp4", "not a video");
  auto failed = m->Probe(root, "assets/fake.mp4");
  ASSERT_FALSE(failed);
  EXPECT_EQ(statusOf(failed.error()), 422);
  // A failure is not cached, so no file may exist under the key of the fake video.
  EXPECT_FALSE(fs::exists(root / ".film/cache/probe" / (source(root, "assets/fake.mp4")->Key + ".4.json")));
}

// Covers empty input, full buckets, a bucket begun by a single sample and a stray last byte.
TEST(Peaks, BucketsOf200Samples) {
  // Writes each value as two bytes, low byte first, the layout peaksOf reads; masking keeps the
  // two's complement bits of negative values.
  auto samples = [](std::vector<int> values) {
    std::string s;
    for (int v : values) {
      s += static_cast<char>(v & 0xff);
      s += static_cast<char>((v >> 8) & 0xff);
    }
    return s;
  };
  EXPECT_EQ(peaksOf(""), R"({"duration":0,"peaks":[]})");
  std::vector<int> thousand(1000, 0);
  // Sample 450 lies in the third bucket (400 to 599) and gives 16384 / 32768 = 0.5. Sample 999
  // ends the fifth, where the most negative value must give exactly 1.
  thousand[450] = 16384;
  thousand[999] = -32768;
  EXPECT_EQ(peaksOf(samples(thousand)), R"({"duration":0.125,"peaks":[0,0,0.5,0,1]})");
  // The 1001st sample opens a sixth bucket of its own: 100 / 32768 rounds to 0.003 and the
  // duration becomes 1001 / 8000 = 0.125125. The added "x" is half a sample and changes nothing.
  thousand.push_back(-100);
  EXPECT_EQ(peaksOf(samples(thousand) + "x"), R"({"duration":0.125125,"peaks":[0,0,0.5,0,1,0.003]})");
}

TEST(LoudnessOf, ReadsTheSummary) {
  // The progress line ahead of the summary carries its own "I: -19.0 LUFS", so a reader that took
  // the first match would return -19 in each case built here.
  auto summary = [](std::string i, std::string peak) {
    return "[Parsed_ebur128_0 @ 0x1] t: 1 M: -20 S: -20 I: -19.0 LUFS\n[Parsed_ebur128_0 @ 0x1] Summary:\n\n"
           "  Integrated loudness:\n    I:         " +
           i +
           " LUFS\n    Threshold: -30.0 LUFS\n\n  True peak:\n"
           "    Peak:      " +
           peak + " dBFS\n";
  };
  // Loudness counts only above -70, so -70.0 itself gives null, while the peak has no such floor
  // and -90.5 is kept. The last case has a loudness line but no summary, and nothing may be read
  // from it.
  struct Case {
    std::string text, want;
  } cases[] = {
      {summary("-23.4", "-3.2"), R"({"lufs":-23.4,"peak":-3.2})"},
      {summary("-75.2", "-20.1"), R"({"lufs":null,"peak":-20.1})"},
      {summary("-70.0", "-90.5"), R"({"lufs":null,"peak":-90.5})"},
      {summary("-inf", "-inf"), R"({"lufs":null,"peak":null})"},
      {"I: -19.0 LUFS\n", R"({"lufs":null,"peak":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(loudnessJSON(LoudnessOf(c.text)), c.want) << c.text;
}

// What ffmpeg's own meter prints for the same stretch, as the loudness JSON.
std::string meterSays(const fs::path& file, const std::string& cut) {
  // The meter writes to standard error, so it is redirected into the output that shOut collects.
  std::string text = shOut("ffmpeg -nostdin -hide_banner -nostats " + cut + " -i '" + file.string() +
                           "' -af ebur128=peak=true -f null - 2>&1");
  // Progress lines also contain "I: ... LUFS"; cutting at the last "Summary:" keeps the search
  // below from matching one of them.
  text = text.substr(text.rfind("Summary:"));
  std::smatch i, p;
  EXPECT_TRUE(std::regex_search(text, i, std::regex(R"(I:\s+(-?[\d.]+) LUFS)")));
  EXPECT_TRUE(std::regex_search(text, p, std::regex(R"(Peak:\s+(-?[\d.]+) dBFS)")));
  // Going through a number drops a trailing zero, so that "-20.0" is written as -20, as Stringify
  // writes it.
  return R"({"lufs":)" + jsval::FormatNumber(std::stod(i[1])) + R"(,"peak":)" +
         jsval::FormatNumber(std::stod(p[1])) + "}";
}

// Compares Loudness with a direct ffmpeg run, then checks the cache names, the run counts and the
// refusal of bad stretches.
TEST(Loudness, EqualsFFmpegsMeterAndCachesByStretch) {
  fs::path root = project("loudness");
  Counted counted;
  auto m = counted.media();
  fs::path tone = root / "assets/tone.wav";
  auto key = source(root, "assets/tone.wav")->Key;
  auto whole = m->Loudness(root, "assets/tone.wav", 0, std::nullopt);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(*whole, meterSays(tone, ""));
  EXPECT_TRUE(fs::exists(root / ".film/cache/loudness" / (key + "-0-end.json")));
  auto part = m->Loudness(root, "assets/tone.wav", 1.5, 3);
  ASSERT_TRUE(part);
  // The stretch from 1.5 to 3 is a seek to 1.5 with a length of 1.5. It covers the louder half of
  // the tone, so its result must differ from that of the whole file.
  EXPECT_EQ(*part, meterSays(tone, "-ss 1.5 -t 1.5"));
  EXPECT_NE(*part, *whole);
  EXPECT_TRUE(fs::exists(root / ".film/cache/loudness" / (key + "-1500-3000.json")));

  EXPECT_EQ(*m->Loudness(root, "assets/short.mp4", 0, std::nullopt), R"({"lufs":null,"peak":null})");
  int ffmpegRuns = counted.count("ffmpeg");
  // The two runs are the whole tone and its second half.
  EXPECT_EQ(ffmpegRuns, 2);  // the silent video needed only its probe
  EXPECT_EQ(*m->Loudness(root, "assets/tone.wav", 0, std::nullopt), *whole);
  EXPECT_EQ(counted.count("ffmpeg"), ffmpegRuns);

  // The file named in these calls does not exist, so getting 400 and not 404 shows that the
  // stretch is checked before the source. The pairs are an empty and a reversed stretch, a
  // negative start, and values that are not finite.
  for (auto [from, to] : std::vector<std::pair<double, std::optional<double>>>{{2, 2},
                                                                               {3, 2},
                                                                               {-1, std::nullopt},
                                                                               {NAN, std::nullopt},
                                                                               {0, INFINITY},
                                                                               {INFINITY, std::nullopt}}) {
    auto r = m->Loudness(root, "assets/nothing.wav", from, to);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "which part? from < to, in seconds");
    EXPECT_EQ(statusOf(r.error()), 400);
  }
}

// Has node compute the expected JSON from the same samples and compares the text exactly, so
// number formatting and rounding must agree too. The clip shows that the sound of a video is read
// as well.
TEST(Waveform, EqualsTheBrowsersJSONOfFFmpegsSamples) {
  fs::path root = project("wave");
  Media m;
  for (std::string rel : {"assets/tone.wav", "assets/clip.mp4"}) {
    auto got = m.Waveform(root, rel);
    ASSERT_TRUE(got) << got.error().text();
    fs::path raw = root / "raw.s16";
    // These conversion arguments have to stay equal to those in Media::Waveform; another rate or
    // channel mix would give other samples.
    ASSERT_TRUE(sh("ffmpeg -v error -y -i '" + (root / rel).string() + "' -vn -ac 1 -ar 8000 -f s16le '" +
                   raw.string() + "'"));
    std::string want = shOut("node '" + fw::testpaths::TestData() + "/peaks.mjs' '" + raw.string() + "'");
    EXPECT_EQ(*got, want) << rel;
    EXPECT_EQ(readText(root / ".film/cache/waves" / (source(root, rel)->Key + ".json")), want);
  }
}

TEST(Frame, MomentWidthAndCacheName) {
  // Halves round up before doubling: 33 / 2 = 16.5 becomes 17 and gives 34, and 321 gives 322.
  // Zero, NaN and 0.4 fall back to 160, while -5 gives -4 and is raised to 32.
  for (auto [w, want] : std::vector<std::pair<double, double>>{{0, 160},
                                                               {7, 32},
                                                               {33, 34},
                                                               {1000, 640},
                                                               {-5, 32},
                                                               {NAN, 160},
                                                               {321, 322},
                                                               {200, 200},
                                                               {0.4, 160}})
    EXPECT_EQ(frameWidth(w), want) << w;
  fs::path root = project("frame");
  Counted counted;
  auto m = counted.media();
  // The missing file shows that the moment is checked first: the answer is 400, where a good
  // moment on the same file gives 404 further down.
  for (double ms : std::vector<double>{-1.0, NAN, INFINITY}) {
    auto bad = m->Frame(root, "assets/missing.mp4", ms, 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "which moment?");
    EXPECT_EQ(statusOf(bad.error()), 400);
  }
  auto jpg = m->Frame(root, "assets/clip.mp4", 1234.6, 0);
  ASSERT_TRUE(jpg) << jpg.error().text();
  // FF D8 is the start marker of a JPEG.
  EXPECT_EQ(jpg->substr(0, 2), "\xFF\xD8");
  auto key = source(root, "assets/clip.mp4")->Key;
  EXPECT_EQ(readText(root / ".film/cache/frames" / (key + "-1235-160.jpg")), *jpg);
  EXPECT_EQ(*m->Frame(root, "assets/clip.mp4", 1234.6, 0), *jpg);
  // The second call with the same moment and width was read from the cache, and the refused
  // moments started no run.
  EXPECT_EQ(counted.count("ffmpeg"), 1);
  auto missing = m->Frame(root, "assets/missing.mp4", 0, 0);
  EXPECT_EQ(missing.error().text(), "assets/missing.mp4 is not there");
  EXPECT_EQ(statusOf(missing.error()), 404);
}

// Checks the fallback to the first picture, a single make shared by simultaneous callers, and a
// new make after the source changes.
TEST(Poster, ShortVideosAndOneRunForManyAskers) {
  fs::path root = project("poster");
  Counted counted;
  auto m = counted.media();
  auto shortPoster = m->Poster(root, "assets/short.mp4");
  ASSERT_TRUE(shortPoster) << shortPoster.error().text();
  EXPECT_EQ(shortPoster->substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(counted.count("ffmpeg"), 2);  // nothing at 1 s, then the picture at 0 s

  std::vector<std::thread> ts;
  // Sized before the threads start, so each thread writes its own element without a lock and no
  // reallocation moves them.
  std::vector<std::string> got(20);
  for (int i = 0; i < 20; ++i)
    ts.emplace_back([&, i] {
      auto r = m->Poster(root, "assets/clip.mp4");
      // Keeping the error text makes a failed call show up in the comparisons below.
      got[i] = r ? *r : r.error().text();
    });
  for (auto& t : ts) t.join();
  // Twenty callers add one run to the two of the short video; the clip lasts 2 s, so its picture
  // at 1 s needs no second try.
  EXPECT_EQ(counted.count("ffmpeg"), 3);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(got[0].substr(0, 2), "\xFF\xD8");

  // A changed source is a new state: its poster is made again.
  fs::path clip = root / "assets/clip.mp4";
  // The modification time is part of the key, so moving it gives a new cache name even though the
  // bytes are the same.
  fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(3));
  ASSERT_TRUE(m->Poster(root, "assets/clip.mp4"));
  EXPECT_EQ(counted.count("ffmpeg"), 4);
}

}  // namespace
}  // namespace fw::media
