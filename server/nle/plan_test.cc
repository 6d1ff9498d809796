/*
 * Checks PlanNleTimeline on small films built in memory, all at 25 frames a second, so an expected
 * frame count is seconds times 25. The helpers build pictures and sounds with their measured facts
 * filled in; a test changes a field or two, plans the film and compares tracks, clips, files and
 * jobs. Paths such as /p/clip.mp4 are only text, since planning opens no file. Clips and files are
 * numbered as they are planned, pictures before sounds, so reordering a test's input shifts the
 * IDs it expects.
 */
#include "nle/plan.h"

#include <gtest/gtest.h>

#include "jsval/value.h"
#include "nle/prepare_internal.h"

namespace fw::nle {
namespace {

SourceFacts video(double seconds, bool audio = true) {
  SourceFacts f;
  f.W = 1920;
  f.H = 1080;
  f.Duration = seconds;
  f.Fps = 25;
  f.HasVideo = true;
  f.HasAudio = audio;
  // The comma keeps both assignments under the one if; a silent video leaves both at their
  // defaults.
  if (audio) f.Channels = 2, f.SampleRate = 44100;
  return f;
}

// Kind follows from the extension and the facts from Kind: a video measures 10 s, a still 800 by
// 600, a page has none. Any other extension, such as .webm or .mov, counts as a video.
NlePicture picture(std::string id, std::string src, double at, double end, std::int64_t track = 0) {
  NlePicture p;
  p.ID = std::move(id);
  p.Src = std::move(src);
  p.Kind = p.Src.ends_with(".png") || p.Src.ends_with(".jpg") || p.Src.ends_with(".gif") ? "still"
           : p.Src.ends_with(".html")                                                    ? "page"
                                                                                         : "video";
  p.Path = "/p/" + p.Src;
  p.At = at;
  p.End = end;
  p.Track = track;
  if (p.Kind == "video") p.Facts = video(10);
  if (p.Kind == "still") p.Facts = SourceFacts{.W = 800, .H = 600};
  return p;
}

// The seconds argument becomes To, the out-point in the source, not the length on the timeline: 4
// at Speed 2 lasts 2 s.
NleSound sound(std::string id, std::string src, double at, double seconds, std::string role = "voice") {
  NleSound s;
  s.ID = std::move(id);
  s.Src = std::move(src);
  s.Path = "/p/" + s.Src;
  s.At = at;
  s.To = seconds;
  s.Role = std::move(role);
  s.Facts =
      SourceFacts{.Duration = 30, .HasVideo = false, .HasAudio = true, .Channels = 1, .SampleRate = 44100};
  return s;
}

NlePlanOptions options() { return {.Name = "Cut", .Fps = 25, .MediaDir = "/out/media"}; }

// A refused plan is recorded as a failure and replaced by an empty timeline. Reading that with
// at(0) throws and ends the test, where [0] would be undefined behaviour.
NleTimeline plan(const std::vector<NlePicture>& pictures, const std::vector<NleSound>& sounds,
                 NlePlanOptions o = options(), double duration = 10) {
  auto t = PlanNleTimeline(1920, 1080, duration, pictures, sounds, o);
  EXPECT_TRUE(t) << t.error().text();
  return t ? *t : NleTimeline{};
}

std::vector<std::string> trackNames(const std::vector<NleTrack>& tracks) {
  std::vector<std::string> out;
  for (const NleTrack& t : tracks) out.push_back(t.Name);
  return out;
}

std::vector<std::string> fileNames(const NleTimeline& t) {
  std::vector<std::string> out;
  for (const NleFile& f : t.Files) out.push_back(f.Name);
  return out;
}

using Names = std::vector<std::string>;

// A film of 0 s still gets one frame, and the JSON writes its empty lists instead of leaving them
// out.
TEST(NlePlan, AnEmptyFilm) {
  NleTimeline t = plan({}, {}, {.Fps = 25}, 0);
  EXPECT_EQ(t.Name, "Frindlewick");
  EXPECT_EQ(t.DurationFrames, 1);
  EXPECT_EQ(
      jsval::Stringify(ToValue(t)),
      R"({"name":"Frindlewick","rate":{"timebase":25,"ntsc":false,"fps":25},"width":1920,"height":1080,)"
      R"("durationFrames":1,"video":[],"audio":[],"files":[]})");
}

TEST(NlePlan, SourcesShareOneFileAndFitIt) {
  // Two uses of one measured video: one file of the probed length.
  NleTimeline t = plan({picture("a", "clip.mp4", 0, 2), picture("b", "clip.mp4", 3, 4)}, {});
  ASSERT_EQ(t.Files.size(), 1u);
  EXPECT_EQ(t.Files[0].Name, "clip.mp4");
  EXPECT_EQ(t.Files[0].Path, "/out/media/clip.mp4");
  EXPECT_EQ(t.Files[0].Job.Kind, "copy");
  // The length is the measured 10 s times 25, although the clips use no more than the first 50
  // frames.
  EXPECT_EQ(t.Files[0].DurationFrames, 250);
  ASSERT_EQ(t.Video.size(), 1u);
  ASSERT_EQ(t.Video[0].Clips.size(), 2u);
  EXPECT_EQ(t.Video[0].Clips[1].ID, "clipitem-2");
  EXPECT_EQ(t.Video[0].Clips[1].FileID, "file-1");

  struct Case {
    const char* name;
    std::optional<double> probed;  // seconds
    double from;                   // the in-point, seconds
    std::int64_t fileFrames, out, end;
  };
  // The clip lasts 4 s from in-point 1 s, so it wants source frames 25 to 125. A source of 4.96 s
  // has 124 frames: one missing frame is tolerated and the file counts as 125. At 4.92 s it has
  // 123, so the clip stops there and ends at 123 - 25 = 98. At 0.8 s it has 20, which lies before
  // the in-point.
  const Case cases[] = {
      {"unmeasured: the largest need", std::nullopt, 1, 125, 125, 100},
      {"one frame short: stretched", 4.96, 1, 125, 125, 100},
      {"two frames short: clipped", 4.92, 1, 123, 123, 98},
      {"in-point past the end: no clip", 0.8, 1, 20, 0, 0},
  };
  for (const Case& c : cases) {
    NlePicture p = picture("v", "clip.mp4", 0, 4);
    p.From = c.from;
    p.Facts->Duration = c.probed;
    NleTimeline one = plan({p, picture("w", "clip.mp4", 5, 6)}, {});
    ASSERT_EQ(one.Files.size(), 1u) << c.name;
    EXPECT_EQ(one.Files[0].DurationFrames, c.fileFrames) << c.name;
    // An out of 0 marks the row whose first clip is dropped, which leaves just w.
    if (c.out == 0) {
      EXPECT_EQ(one.Video.at(0).Clips.size(), 1u) << c.name;
      EXPECT_EQ(one.Video[0].Clips[0].ID, "clipitem-1") << c.name;  // the dropped one took no number
      continue;
    }
    const NleClip& clip = one.Video.at(0).Clips.at(0);
    EXPECT_EQ(clip.In, 25) << c.name;
    EXPECT_EQ(clip.Out, c.out) << c.name;
    EXPECT_EQ(clip.End, c.end) << c.name;
  }
  // A picture between two frames, which no frame shows, is skipped and takes no clip number.
  NleTimeline skipped = plan({picture("x", "a.png", 1.01, 1.02), picture("y", "a.png", 2, 3)}, {});
  // 1.01 s and 1.02 s are 25.25 and 25.5 frames, with no whole frame between them.
  EXPECT_EQ(skipped.Video.at(0).Clips.size(), 1u);
  EXPECT_EQ(skipped.Video[0].Clips[0].ID, "clipitem-1");
}

TEST(NlePlan, VideoTracksAndLanes) {
  NleTimeline t =
      plan({picture("a", "a.mp4", 0, 3, 2), picture("b", "b.mp4", 1, 4, 2), picture("c", "c.mp4", 2, 5, 2),
            picture("d", "d.png", 0, 1, 0), picture("e", "e.png", 0, 1, 1)},
           {});
  // The first three overlap on one film track, so each needs its own lane; a track with a single
  // lane gets no lane number. The list runs from the highest film track down, not in input order:
  // d is given before e but comes last.
  EXPECT_EQ(trackNames(t.Video), (Names{"Track 3 (1)", "Track 3 (2)", "Track 3 (3)", "Track 2", "Track 1"}));
  NlePicture hidden = picture("h", "h.png", 0, 1, 0);
  hidden.Hidden = true;
  NleTimeline off = plan({hidden}, {});
  // Hiding the only picture switches off the clip and its track but removes neither.
  EXPECT_FALSE(off.Video.at(0).Enabled);
  EXPECT_FALSE(off.Video[0].Clips.at(0).Enabled);
}

TEST(NlePlan, WhatIsRenderedAndWhatIsShown) {
  NlePicture fast = picture("fast", "clip.mp4", 0, 2);
  fast.Speed = 2;
  NlePicture turned = picture("turned", "clip.mp4", 0, 2);
  // The fifth box field alone makes this clip a render. The clip named small leaves it unset, so
  // its place and width become a motion on the source itself.
  turned.Box = filmdoc::FilmBox{0, 0, std::nullopt, std::nullopt, 15.0};
  NlePicture small = picture("small", "clip.mp4", 0, 2);
  small.Box = filmdoc::FilmBox{960, 0, 960, std::nullopt, std::nullopt};
  NleSound fastSound = sound("fast-sound", "clip.mp4", 0, 4, "footage");
  fastSound.Speed = 2;
  fastSound.Picture = "fast";
  NleTimeline t = plan({fast, turned, picture("page", "shots/a.html", 0, 1), small}, {fastSound});
  // Renders are named after the clip, not the source: fast and turned both use clip.mp4 yet get a
  // .mov each, and small is the picture that still shows clip.mp4.
  EXPECT_EQ(fileNames(t), (Names{"fast.mov", "turned.mov", "page.mov", "clip.mp4", "clip x2.wav"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.Files[i].Job.Kind, "render") << i;
    EXPECT_TRUE(t.Files[i].Video->Alpha);
  }
  EXPECT_EQ(t.Files[0].Job.Clip, "fast");
  EXPECT_EQ(t.Files[0].Job.Frames, 50);
  const NleFile& wav = t.Files[4];
  EXPECT_EQ(wav.Job.Kind, "transcode");
  EXPECT_EQ(wav.Job.To, "wav");
  ASSERT_TRUE(wav.Job.Segment);
  // Seconds is the length on the timeline and To the out-point in the source: 4 s read at speed 2
  // last 2 s.
  EXPECT_EQ(wav.Job.Segment->Seconds, 2);
  EXPECT_EQ(wav.Job.Segment->To, 4);
  // The source has 44100; the plan states the rate that the wav will be written with.
  EXPECT_EQ(wav.Audio->SampleRate, 48000);
  const NleClip* shown = nullptr;
  for (const NleTrack& track : t.Video)
    for (const NleClip& c : track.Clips)
      if (c.Name == "small") shown = &c;
  ASSERT_TRUE(shown && shown->Motion);
  // The box is 960 wide for a source of 1920, hence 50 percent, and so 540 high. Its centre (1440,
  // 270) lies 480 right of and 270 above the stage's centre (960, 540). Divided by the stage size
  // that is 480 / 1920 = 0.25 and -270 / 1080 = -0.25.
  EXPECT_EQ(shown->Motion->Scale, 50);
  EXPECT_EQ(shown->Motion->Center.H, 0.25);
  EXPECT_EQ(shown->Motion->Center.V, -0.25);

  // Sources an editing program does not take are transcoded or rasterized; case-colliding stems.
  SourceFacts alpha = video(5, false);
  alpha.Alpha = true;
  NlePicture webm = picture("w", "a/Name.webm", 0, 1);
  webm.Facts = alpha;
  NlePicture gif = picture("g", "name.gif", 1, 2);
  NleTimeline foreign = plan({picture("m", "b/name.mov", 0, 1), webm, gif, picture("j", "x.jpg", 0, 1)}, {});
  // Name.webm turns into a .mov and then meets name.mov once case is ignored, so it is numbered.
  // The gif shares the stem but ends in .png and needs no number.
  EXPECT_EQ(fileNames(foreign), (Names{"name.mov", "Name (2).mov", "name.png", "x.jpg"}));
  EXPECT_EQ(foreign.Files[1].Job.To, "prores4444");
  EXPECT_EQ(foreign.Files[2].Job.Kind, "raster");
  EXPECT_EQ(foreign.Files[2].Job.W, 800);
  EXPECT_TRUE(foreign.Files[2].Video->Alpha);
  EXPECT_FALSE(foreign.Files[3].Video->Alpha);

  // Names are compared in lower case after NFC: a decomposed "é" meets a composed "É".
  NleTimeline nfc = plan({picture("c1", "caf\u00e9.mov", 0, 1), picture("c2", "x/CAFE\u0301.mov", 0, 1)}, {});
  // Only the comparison is normalized: the second file keeps its capitals and its decomposed
  // accent.
  EXPECT_EQ(fileNames(nfc), (Names{"caf\u00e9.mov", "CAFE\u0301 (2).mov"}));

  // Linked media keep their own names and paths and reserve none.
  NlePlanOptions linkOpts = options();
  linkOpts.Media = "link";
  NleTimeline linked = plan({picture("m", "b/name.mov", 0, 1), webm}, {}, linkOpts);
  // The linked name.mov stays in its own folder, so the transcoded webm can be Name.mov without a
  // number.
  EXPECT_EQ(fileNames(linked), (Names{"name.mov", "Name.mov"}));
  EXPECT_EQ(linked.Files[0].Path, "/p/b/name.mov");
  EXPECT_EQ(linked.Files[0].Job.Kind, "link");
}

TEST(NlePlan, SoundsByRole) {
  NlePicture pic = picture("v", "clip.mp4", 1, 3);
  pic.From = 0.5;
  // This uses the same source span as the picture, 0.5 to 2.5 s, and starts at frame 25.025
  // against the picture's 25, which still links. The copy below starts at 25.25: it stays
  // unlinked, and takes a second lane because the two overlap.
  NleSound own = sound("v-sound", "clip.mp4", 1.001, 2.5, "footage");
  own.From = 0.5;
  own.Facts = pic.Facts;
  own.Picture = "v";
  NleSound late = own;
  late.ID = "late";
  late.At = 1.01;
  NleSound loud = sound("loud", "voice.mp3", 0, 2);
  loud.Volume = 5;
  NleSound faded = sound("soft", "music.ogg", 0, 4, "music");
  faded.Fade = std::array<double, 2>{1, 1};
  faded.Volume = 0.5;
  NleTimeline t = plan({pic}, {own, late, loud, faded, sound("other", "voice.mp3", 1, 1)});
  EXPECT_EQ(trackNames(t.Audio), (Names{"Footage 1", "Footage 2", "Voice 1", "Voice 2", "Music"}));
  const NleClip& linked = t.Audio[0].Clips.at(0);
  EXPECT_EQ(linked.Name, "v-sound");
  EXPECT_EQ(linked.FileID, "file-1");
  EXPECT_EQ(linked.LinkGroup, "link-clipitem-1");
  EXPECT_EQ(t.Video.at(0).Clips.at(0).LinkGroup, "link-clipitem-1");
  EXPECT_EQ(t.Audio[1].Clips.at(0).Name, "late");
  EXPECT_EQ(t.Audio[1].Clips[0].LinkGroup, "");
  // Volume 5 is held at this ceiling, about 12 dB.
  EXPECT_EQ(t.Audio[2].Clips.at(0).Gain, 3.98109);
  // With no volume set the clip carries no gain at all, rather than a gain of 1.
  EXPECT_FALSE(t.Audio[3].Clips.at(0).Gain);
  const NleClip& soft = t.Audio[4].Clips.at(0);
  EXPECT_EQ(soft.Gain, 0.5);
  // Each level is a frame and a volume: 4 s are 100 frames, a 1 s fade takes 25 at each end, and
  // the middle holds the clip's 0.5, not 1.
  EXPECT_EQ(soft.Levels, (std::vector<NleLevel>{{0, 0}, {25, 0.5}, {75, 0.5}, {100, 0}}));
  EXPECT_EQ(fileNames(t), (Names{"clip.mp4", "voice.mp3", "music fade.wav"}));

  // A sound whose file has no sound gives no clip.
  NleSound mute = sound("m", "silent.mp4", 0, 1);
  mute.Facts = video(5, false);
  EXPECT_TRUE(plan({}, {mute}).Audio.empty());
}

TEST(NlePlan, JSONForm) {
  NlePicture still = picture("s", "a.png", 0, 1);
  still.Box = filmdoc::FilmBox{0, 0, 960, std::nullopt, std::nullopt};
  NleSound loud = sound("v", "voice.mp3", 0, 1);
  loud.Volume = 2;
  // The exact text pins the key order and the absent members that are left out, such as gain on
  // the picture and motion on the sound. Scale is 960 / 800 = 120 percent, which makes the still
  // 720 high; its centre (480, 360) gives -480 / 1920 = -0.25 and -180 / 1080 = -0.166667.
  EXPECT_EQ(
      jsval::Stringify(ToValue(plan({still}, {loud}, options(), 1))),
      R"({"name":"Cut","rate":{"timebase":25,"ntsc":false,"fps":25},"width":1920,"height":1080,"durationFrames":25,)"
      R"("video":[{"name":"Track 1","enabled":true,"clips":[{"id":"clipitem-1","name":"s","fileId":"file-1",)"
      R"("start":0,"end":25,"in":0,"out":25,"enabled":true,"motion":{"scale":120,"center":{"h":-0.25,"v":-0.166667}}}]}],)"
      R"("audio":[{"name":"Voice","enabled":true,"clips":[{"id":"clipitem-2","name":"v","fileId":"file-2","start":0,)"
      R"("end":25,"in":0,"out":25,"enabled":true,"gain":2}]}],"files":[{"id":"file-1","name":"a.png",)"
      R"("path":"/out/media/a.png","job":{"kind":"copy","from":"/p/a.png"},"durationFrames":25,)"
      R"("video":{"w":800,"h":600,"alpha":true,"still":true}},{"id":"file-2","name":"voice.mp3",)"
      R"("path":"/out/media/voice.mp3","job":{"kind":"copy","from":"/p/voice.mp3"},"durationFrames":750,)"
      R"("audio":{"channels":1,"sampleRate":44100}}]})");
}

TEST(NlePlan, StemsAndSourceGroups) {
  NlePlanOptions stems = options();
  stems.Audio = "stems";
  stems.Stems = {"music", "voice"};
  NleTimeline t = plan({}, {sound("x", "voice.mp3", 0, 1)}, stems, 4);
  // Voice comes before music although the options list them the other way round, and the voice.mp3
  // clip yields neither a track nor a file. Each stem spans the whole film, here 4 s or 100
  // frames.
  EXPECT_EQ(trackNames(t.Audio), (Names{"Voice", "Music"}));
  EXPECT_EQ(fileNames(t), (Names{"Cut - voice.wav", "Cut - music.wav"}));
  EXPECT_EQ(t.Audio[0].Role, "voice");
  EXPECT_EQ(t.Audio[0].Clips.at(0).Name, "Voice stem");
  EXPECT_EQ(t.Audio[0].Clips[0].End, 100);
  EXPECT_EQ(t.Files[1].Job.Role, "music");
  stems.Name = "";
  EXPECT_EQ(plan({}, {}, stems).Files.at(0).Name, "Film - voice.wav");

  NlePlanOptions source = options();
  source.Grouping = "source";
  NleSound a = sound("a", "voice.mp3", 0, 1), b = sound("b", "music.mp3", 0, 1, "music");
  a.Track = 3;
  b.Track = 1;
  b.SourceRow = "A2";
  NleTimeline grouped = plan({}, {a, b}, source);
  // Groups are numbered by rising film track, so b on track 1 becomes A1. Its SourceRow is carried
  // through as given and does not name the group.
  EXPECT_EQ(trackNames(grouped.Audio), (Names{"A1", "A2"}));
  EXPECT_EQ(grouped.Audio[0].SourceTrack, 1);
  EXPECT_EQ(grouped.Audio[0].Clips.at(0).SourceRow, "A2");
  EXPECT_EQ(grouped.Audio[1].SourceTrack, 3);
  a.Track.reset();
  // The role grouping plans sounds without a film track; here one missing track refuses the whole
  // plan, although b still has its own.
  auto refused = PlanNleTimeline(1920, 1080, 10, {}, {a, b}, source);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "audio clip a has no source track");
  EXPECT_TRUE(refused.error().Is(ErrNoSourceTrack));
  EXPECT_EQ(refused.error().HttpStatus(), 400);
}

}  // namespace
}  // namespace fw::nle
