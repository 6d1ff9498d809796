#include "gen/speech.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "gen/internal.h"
#include "gen/landing.h"
#include "gen/runners_testing.h"
#include "gen/speech_internal.h"
#include "gen/verbs_internal.h"

namespace fw::gen {
namespace {

using home::testing::FakeHome;
using testing::kGw;
using testing::RunnerTest;

// A WAV header with the byte rate, a data chunk declaring `declared` bytes, then `data` bytes.
std::string wav(std::uint32_t byteRate, std::uint32_t declared, std::size_t data, bool extraChunk = false) {
  // Writes the low `n` bytes of a number, lowest first, the order in which wavSeconds reads them
  // back.
  auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
  };
  // A 16-byte fmt body: format 1, one channel, sample rate, byte rate, 2 bytes a frame, 16 bits.
  // The sample rate is half the byte rate, so 48000 stands for 24000 Hz mono.
  std::string fmt =
      "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(byteRate / 2, 4) + le(byteRate, 4) + le(2, 2) + le(16, 2);
  // The chunk declares 3 bytes but is followed by a pad byte that its size does not count. The pad
  // is built as a one-character string because a "\0" literal would add nothing.
  std::string extra = extraChunk ? "LIST" + le(3, 4) + "abc" + std::string(1, '\0') : "";
  // The RIFF size stays 0, as wavSeconds does not read it. The declared and the real data length
  // are set apart from each other so that cases can make them disagree.
  return "RIFF" + le(0, 4) + "WAVE" + fmt + extra + "data" + le(declared, 4) + std::string(data, '\0');
}

TEST(WavSecondsTest, LengthsFromTheHeaderAndTheBytes) {
  EXPECT_EQ(wavSeconds(wav(48000, 96000, 96000)), 2.0);
  EXPECT_EQ(wavSeconds(wav(48000, 0xFFFFFFFF, 24000)), 0.5);   // streamed: the bytes that follow tell
  EXPECT_EQ(wavSeconds(wav(48000, 24000, 96000)), 0.5);        // the declared size when smaller
  // A declared 0 also means that the present bytes count: 1000 / 48000 = 0.0208, rounded to 0.021.
  EXPECT_EQ(wavSeconds(wav(48000, 0, 1000)), 0.021);           // rounded to three decimals
  EXPECT_EQ(wavSeconds(wav(32000, 32000, 32000, true)), 1.0);  // an odd chunk is padded
  EXPECT_EQ(wavSeconds(wav(0, 100, 100)), std::nullopt);
  EXPECT_EQ(wavSeconds("RIFX" + wav(48000, 96000, 96000).substr(4)), std::nullopt);
  // The first 36 bytes are the file header and the fmt chunk. The eight x's bring the total to 44,
  // enough to pass the length check, and read as an unknown chunk whose huge size leads past the
  // end.
  EXPECT_EQ(wavSeconds(wav(48000, 96000, 96000).substr(0, 36) + std::string(8, 'x')),
            std::nullopt);  // no data
  std::string real = FakeHome::speechWAV("one two three");
  auto file = std::filesystem::temp_directory_path() / ("fw-wav-" + std::to_string(::getpid()) + ".wav");
  ASSERT_TRUE(WriteFileAtomic(file, real));
  auto probed = fw::Run({.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                  "csv=p=0", file.string()}});
  // Removed before the assertion, so that a failed probe leaves no file behind.
  std::filesystem::remove(file);
  ASSERT_TRUE(probed && probed->code == 0);
  // The tolerance leaves room for wavSeconds rounding to whole milliseconds and for ffprobe's own
  // decimals.
  EXPECT_NEAR(*wavSeconds(real), std::stod(probed->out), 0.002);
}

// The limits cover a number, a number given as text that rounds up to 2, a 0 raised to 1 and a 100
// lowered to the thirteen there are. Arguments that do not narrow the list leave it whole and add
// one note each.
TEST(VoiceTest, TheFirstVoicesAndNotesOfWhatDoesNotNarrowThem) {
  struct Case {
    std::string args, ids;
    int notes;
  } cases[] = {
      {R"({"limit":5})", "marin cedar alloy ash ballad", 0},
      {R"({"limit":"1.5"})", "marin cedar", 0},
      {R"({"limit":0})", "marin", 0},
      {R"({"language":"fr","gender":"x","prompt":"calm"})",
       "marin cedar alloy ash ballad coral echo fable nova onyx sage shimmer verse", 3},
      {R"({"limit":100,"language":"fr"})",
       "marin cedar alloy ash ballad coral echo fable nova onyx sage shimmer verse", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    jsval::Value s = runVoice(*jsval::Parse(c.args)).Receipt;
    std::string ids;
    const auto& voices = *s.Member("voices");
    for (std::size_t i = 0; i < voices.Len(); i++)
      ids += (i ? " " : "") + voices.Index(static_cast<int>(i)).Get("voiceId").Str();
    EXPECT_EQ(ids, c.ids);
    // Without notes the receipt has no "notes" member at all, hence the check for null before its
    // length is read.
    EXPECT_EQ(s.Member("notes") ? s.Member("notes")->Len() : 0u, static_cast<std::size_t>(c.notes));
  }
  // Pins the receipt as text, so the order of its members, the explicit nulls and the order of the
  // notes (language before prompt) are covered too.
  auto one = marshalPlain(runVoice(*jsval::Parse(R"({"limit":1,"language":"fr","prompt":"calm"})")).Receipt);
  EXPECT_EQ(
      *one,
      R"({"provider":"Frindlewick","voices":[{"voiceId":"marin","name":"Marin","language":null,"gender":null,)"
      R"("description":null}],"notes":["--language does not narrow Frindlewick's voices: they all speak every )"
      R"(language","--prompt does not narrow Frindlewick's voices: they all speak every language"]})");
}

class SpeechTest : public RunnerTest {};

TEST_F(SpeechTest, TtsLandsTheSpokenFileUnderTheTypeItCameAs) {
  auto r = runTTS(Context(), args(R"({"voice":"marin","text":"Hello there.","out":"hi"})"), rc_);
  ASSERT_TRUE(r) << r.error().text();
  auto sent = fake_.to(kGw + "audio/speech");
  ASSERT_EQ(sent.size(), 1u);
  // Compared as an ordered list: the request's members must arrive in the order in which runTTS
  // writes them.
  EXPECT_EQ(sent[0].Keys, (std::vector<std::string>{"model", "input", "voice", "response_format"}));
  EXPECT_EQ(sent[0].field("response_format"), "wav");
  ASSERT_EQ(r->Files.size(), 1u);
  EXPECT_EQ(r->Files[0].Path, "assets/audio/vo/hi.wav");
  EXPECT_GT(r->Rows.at(0).Dur, 0.1);
  EXPECT_EQ(r->Rows[0].Text, "Hello there.");
  // A known length is the same number in the row and in the receipt.
  EXPECT_EQ(r->Receipt.Member("dur")->Num(), r->Rows[0].Dur);

  // The answer's type decides the extension, so the file lands as hi.mp3. Its length is not read
  // from a WAV header, which leaves 0 in the row and null in the receipt.
  fake_.script("POST", kGw + "audio/speech", {.Body = "ID3 mp3 bytes", .Type = "audio/mpeg"});
  auto mp3 = runTTS(Context(), args(R"({"voice":"marin","text":"Hi.","out":"hi"})"), rc_);
  ASSERT_TRUE(mp3);
  EXPECT_EQ(mp3->Files[0].Path, "assets/audio/vo/hi.mp3");
  EXPECT_EQ(mp3->Rows[0].Dur, 0);
  EXPECT_EQ(mp3->Receipt.Member("dur")->Kind(), jsval::kNull);

  fake_.script("POST", kGw + "audio/speech", {.Body = "", .Type = "audio/wav"});
  EXPECT_EQ(failure(runTTS(Context(), args(R"({"voice":"marin","text":"Hi.","out":"x"})"), rc_)),
            "Frindlewick answered without audio.");
  // Clears the recorded requests, so that the last check of this test proves that none of the
  // three refusals below reached the gateway. The "..\" name is caught by the trial landing,
  // before the call.
  fake_.forget();
  EXPECT_EQ(failure(runTTS(Context(), args(R"({"out":"x"})"), rc_)), "--voice is required.");
  EXPECT_EQ(failure(runTTS(Context(), args(R"({"voice":"marin","out":"x"})"), rc_)), "--text is required.");
  EXPECT_EQ(failure(runTTS(Context(), args(R"({"voice":"marin","text":"t","out":".."})"), rc_)),
            "--out is a name (no folders, no extension), e.g. --out intro.");
  EXPECT_TRUE(fake_.to(kGw + "audio/speech").empty());
}

TEST_F(SpeechTest, AsrSizeGatesAndWaysToRead) {
  std::string src = "assets/audio/long.ogg";
  // An empty root makes runASR take its bytes from Read, so that sizes can be tried without ffmpeg
  // or real recordings.
  rc_.Root.clear();
  std::size_t size = 0;
  // Captures `size` by reference, so each case sets the length anew. The four-letter mark counts
  // towards it: "OggS" and size - 4 x's are exactly `size` bytes.
  rc_.Read = [&](const std::string&) -> Result<std::string> { return "OggS" + std::string(size - 4, 'x'); };
  struct Case {
    std::size_t size;
    std::string want;
  } cases[] = {
      {26214400, "<worked>"},
      {26214401,
       "Frindlewick transcribes files up to 25 MB and this speech is 26 MB: split it into parts first."},
      {60000000, src +
                     " is too long to transcribe in one go (60 MB of speech even compressed, about 6 hours). "
                     "Split it into parts first."},
  };
  // The first size is exactly the upload limit and passes; one byte more is refused, and 60000000
  // lies beyond the larger limit with its own sentence. A refused recording must cause no upload.
  for (const auto& c : cases) {
    size = c.size;
    fake_.forget();
    EXPECT_EQ(failure(runASR(Context(), args(R"({"src":")" + src + R"("})"), rc_)), c.want) << c.size;
    EXPECT_EQ(fake_.to(kGw + "audio/transcriptions").size(), c.want == "<worked>" ? 1u : 0u);
  }
  // The root is still empty here, so without Read neither way to the bytes is left.
  rc_.Read = nullptr;
  EXPECT_EQ(failure(runASR(Context(), args(R"({"src":"a.wav"})"), rc_)), "asr has no way to read a.wav.");
  rc_.Root = root_.string();
  auto outside = runASR(Context(), args(R"({"src":"../x.wav"})"), rc_);
  EXPECT_EQ(failure(outside), "../x.wav is not a path inside the project.");
  // Code 2 marks a mistake in the arguments, unlike a failure of the run.
  EXPECT_EQ(GetErrorOf(outside.error())->Code, 2);
  EXPECT_EQ(failure(runASR(Context(), args("{}"), rc_)), "--src is required.");
}

// The file part of a recorded multipart upload: its header lines and its bytes.
std::pair<std::string, std::string> filePart(const std::string& body) {
  // Finds the file part by its field name. The body's first line is the boundary with its leading
  // dashes, and the bytes end at the line break before its next appearance, so that break is not
  // counted as content.
  auto start = body.find("name=\"file\"");
  auto headEnd = body.find("\r\n\r\n", start);
  std::string boundary = body.substr(0, body.find("\r\n"));
  auto end = body.find("\r\n" + boundary, headEnd);
  // Steps back to the start of the line holding the name, so the returned head begins with
  // Content-Disposition.
  auto lineStart = body.rfind("\r\n", start) + 2;
  return {body.substr(lineStart, headEnd - lineStart), body.substr(headEnd + 4, end - headEnd - 4)};
}

// A recording goes through asr: the upload is mono 16 kHz PCM and the transcript lands beside it.
void transcribeRecording(const std::filesystem::path& root, FakeHome& fake, const RunContext& rc,
                         const std::string& recording) {
  std::filesystem::create_directories(root / "assets/audio");
  ASSERT_TRUE(WriteFileAtomic(root / "assets/audio/talk.wav", recording));
  auto clean = *jsval::Parse(R"({"src":"assets/audio/talk.wav"})");
  auto r = runASR(Context(), clean, rc);
  ASSERT_TRUE(r) << r.error().text();
  auto sent = fake.to(kGw + "audio/transcriptions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].header("Content-Type").starts_with("multipart/form-data; boundary="));
  const std::string& body = sent[0].Body;
  // Positions prove the order of the parts. A missing one gives npos, the largest value, which
  // breaks the chain anywhere but at its end; that is why `grain` is also compared with npos.
  auto model = body.find("name=\"model\""), file = body.find("name=\"file\""),
       format = body.find("name=\"response_format\"\r\n\r\nverbose_json"),
       grain = body.find("name=\"timestamp_granularities[]\"\r\n\r\nword");
  EXPECT_TRUE(model < file && file < format && format < grain && grain != std::string::npos);
  auto [head, bytes] = filePart(body);
  EXPECT_EQ(
      head,
      "Content-Disposition: form-data; name=\"file\"; filename=\"talk.wav\"\r\nContent-Type: audio/wav");
  // The uploaded bytes go to ffprobe on its standard input, so the format is judged from the
  // content and not from a file name.
  auto probed = fw::Run({.argv = {"ffprobe", "-v", "error", "-show_entries",
                                  "stream=channels,sample_rate,codec_name", "-of", "default=nw=1", "-"}},
                        bytes);
  ASSERT_TRUE(probed && probed->code == 0);
  EXPECT_EQ(probed->out, "codec_name=pcm_s16le\nsample_rate=16000\nchannels=1\n");
  ASSERT_EQ(r->Rows.size(), 1u);
  EXPECT_EQ(r->Rows[0].Text, "Hello from the stand-in.");
  EXPECT_EQ(r->Rows[0].Dur, 1.5);
  ASSERT_EQ(r->Rows[0].Words.size(), 4u);
  EXPECT_EQ(r->Rows[0].Words[2].End, r->Rows[0].Words[2].Start);  // a word without an end ends at its start
  ASSERT_TRUE(Land(root, "asr", clean, *r, MachineLanding({}, ToolPaths{})));
  // Converting the landed transcript to SRT shows that a reader other than this program accepts
  // it.
  auto srt = fw::Run(
      {.argv = {"ffmpeg", "-v", "error", "-i", (root / "assets/audio/talk.vtt").string(), "-f", "srt", "-"}});
  ASSERT_TRUE(srt && srt->code == 0) << (srt ? srt->err : "");
  EXPECT_NE(srt->out.find("Hello"), std::string::npos) << srt->out;
}

TEST_F(SpeechTest, ASineRecordingIsUploadedAsMonoPcmAndItsTranscriptLandsBesideIt) {
  // Made as stereo at 44100 Hz, so that the mono 16000 Hz upload expected by the helper shows a
  // real conversion.
  auto sine = fw::Run({.argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "sine=f=300:d=1:sample_rate=44100", "-ac", "2", "-f", "wav", "-"}});
  ASSERT_TRUE(sine && sine->code == 0);
  transcribeRecording(root_, fake_, rc_, sine->out);
}

TEST_F(SpeechTest, SpeechSpokenByEspeakGoesThroughAsr) {
  if (!FakeHome::canSpeak()) GTEST_SKIP() << "espeak-ng is not installed (scripts/packages.txt lists it)";
  transcribeRecording(root_, fake_, rc_, FakeHome::speechWAV("Hello from the speech test."));
}

TEST(SpeechNameTest, TheKindTheBytesShowAndHeaderSafeNames) {
  struct Case {
    std::string src, bytes, name, type;
  } cases[] = {
      {"assets/audio/talk.MP3", "OggS....", "talk.ogg", "audio/ogg"},
      {"a/b/clip.mov", "....ftypM4A ", "clip.m4a", "audio/mp4"},
      {"a/b/clip.mov", "....ftypisom", "clip.mp4", "audio/mp4"},
      {"x.bin", std::string("\xFF\xFB\x90", 3), "x.mp3", "audio/mpeg"},
      {"x.bin", "ID3....", "x.mp3", "audio/mpeg"},
      {"song.FLAC", "no magic", "song.flac", "audio/flac"},
      {"v.webm", "\x1A\x45\xDF\xA3", "v.webm", "audio/webm"},
      {"dir.d/noext", "??", "noext.", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speechName(c.src, c.bytes), c.name) << c.src;
    EXPECT_EQ(mimeOfAudio(c.name), c.type) << c.src;
  }
  // The name holds quotes, a backslash and a line break. The first two come out escaped and the
  // break as "__", so the text after it stays inside the quoted name and starts no header line.
  auto form = multipartForm({}, "say \"hi\"\\\r\nX-Evil: 1.wav", "audio/wav", "RIFF", {});
  EXPECT_NE(form.Body.find("filename=\"say \\\"hi\\\"\\\\__X-Evil: 1.wav\"\r\nContent-Type: audio/wav\r\n"),
            std::string::npos)
      << form.Body;
  EXPECT_EQ(form.Body.find("\r\nX-Evil"), std::string::npos);
}

}  // namespace
}  // namespace fw::gen
