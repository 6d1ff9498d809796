/*
 * Runs the image verb against a fake gateway and a local TLS host, then tests its download and
 * header-reading steps on their own. The fake records what was sent, so a test can check the
 * request body or that a refused argument sent nothing. The TLS host sits on loopback, which the
 * download settings have to let through. The last tests feed bytes straight to imageSize and
 * madePicture. The programs `file` and `ffmpeg` must be installed.
 */
#include "gen/picture.h"

#include <gtest/gtest.h>

#include "base/encode.h"
#include "gen/internal.h"
#include "gen/landing.h"
#include "gen/picture_internal.h"
#include "gen/runners_testing.h"
#include "gen/tlshost_testing.h"
#include "gen/verbs.h"

namespace fw::gen {
namespace {

using testing::kGw;
using testing::RunnerTest;

class ImageTest : public RunnerTest {};

// Without a ratio the size is that of 3:2, 1536x1024, and without a quality it is low. "High" with
// a capital also ends as low: at this level an unknown spelling falls back instead of being
// refused.
TEST_F(ImageTest, TheRequestCarriesItsKeysInOrderAndLandsAPictureOfItsSize) {
  struct Case {
    std::string args;
    std::string size, quality;
    bool background;
  } cases[] = {
      {R"({"prompt":"a red fox","out":"fox"})", "1536x1024", "low", false},
      {R"({"prompt":"a red fox","out":"fox","ratio":"16:9","quality":"High"})", "1536x864", "low", false},
      {R"({"prompt":"a red fox","out":"fox","ratio":"1:1","quality":"high","transparent":true})", "1024x1024",
       "high", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    fake_.forget();
    // The runner's own defaults, as a request that skipped the checks would meet them.
    auto clean = std::optional(args(c.args));
    auto r = runImage(Context(), *clean, rc_);
    ASSERT_TRUE(r) << r.error().text();
    auto sent = fake_.to(kGw + "images/generations");
    ASSERT_EQ(sent.size(), 1u);
    std::vector<std::string> keys = {"model",   "prompt",        "size",
                                     "quality", "output_format", "response_format"};
    // Keys are compared as an ordered list, so background has to come last and be absent unless
    // transparency was asked for.
    if (c.background) keys.push_back("background");
    EXPECT_EQ(sent[0].Keys, keys);
    EXPECT_EQ(sent[0].field("model"), "m-1");
    EXPECT_EQ(sent[0].field("size"), c.size);
    EXPECT_EQ(sent[0].field("quality"), c.quality);
    EXPECT_EQ(sent[0].field("output_format"), "png");
    EXPECT_EQ(sent[0].field("response_format"), "b64_json");
    // runImage returns the bytes in memory; Land puts them on disk, where `file` judges the size
    // independently of imageSize.
    ASSERT_TRUE(Land(root_, "image", *clean, *r, MachineLanding({}, ToolPaths{})));
    std::string said = tool({"file", "-b", (root_ / "assets/image/fox.png").string()});
    std::string dims = c.size.substr(0, c.size.find('x')) + " x " + c.size.substr(c.size.find('x') + 1);
    EXPECT_TRUE(said.starts_with("PNG image data, " + dims)) << said;
    auto summary = marshalPlain(r->Receipt);
    // alpha is false even in the row that asks for transparency: it is read from the picture that
    // came back, not from the request.
    EXPECT_EQ(*summary,
              R"({"provider":"Frindlewick","model":"m-1","images":[{"src":"assets/image/fox.png","width":)" +
                  c.size.substr(0, c.size.find('x')) + R"(,"height":)" + c.size.substr(c.size.find('x') + 1) +
                  R"(,"alpha":false}]})");
  }
}

// An empty answer marks a row whose arguments must be refused before the gateway is called. The
// row with an empty b64_json beside a url must end as no picture, not as a failed download.
TEST_F(ImageTest, AnswersWithoutAPictureAndBadArgumentsFail) {
  struct Case {
    std::string args, answer, want;
  } cases[] = {
      {R"({"out":"x"})", "", "--prompt is required."},
      {R"({"prompt":"p","ratio":"5:4","out":"x"})", "",
       "--ratio is one of 16:9, 9:16, 1:1, 4:3, 3:4, 3:2, 2:3."},
      {R"({"prompt":"p","out":"a/b"})", "", "--out is a name (no folders, no extension), e.g. --out intro."},
      {R"({"prompt":"p","out":"x"})", R"({"data":[]})", "Frindlewick answered without a picture."},
      {R"({"prompt":"p","out":"x"})", "not json", "Frindlewick answered without a picture."},
      {R"({"prompt":"p","out":"x"})", R"({"data":[{"b64_json":"","url":"https://example.invalid/a.png"}]})",
       "Frindlewick answered without a picture."},
      {R"({"prompt":"p","out":"x"})", R"({"data":[{"b64_json":"@@@"}]})",
       "Frindlewick answered without a picture."},
      {R"({"prompt":"p","out":"x"})", R"({"data":[{"url":"http://example.com/a.png"}]})",
       "Frindlewick answered with a picture address that is not https."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args + " " + c.answer);
    fake_.forget();
    if (!c.answer.empty()) fake_.script("POST", kGw + "images/generations", {.Body = c.answer});
    auto r = runImage(Context(), args(c.args), rc_);
    EXPECT_EQ(failure(r), c.want);
    if (!r) {
      EXPECT_EQ(GetErrorOf(r.error())->Code, 1);
    }
    if (c.answer.empty()) {
      EXPECT_TRUE(fake_.to(kGw + "images/generations").empty());  // nothing was sent
    }
  }
  // Status 402 must surface as ErrBalance, which a caller can test with Is instead of reading the
  // text.
  fake_.script("POST", kGw + "images/generations", {.Status = 402, .Body = R"({"error":{"message":"no"}})"});
  auto poor = runImage(Context(), args(R"({"prompt":"p","out":"x"})"), rc_);
  ASSERT_FALSE(poor);
  EXPECT_TRUE(poor.error().Is(ErrBalance));
}

// Downloads go to an https picture host; the gateway's answer names the address.
class DownloadTest : public RunnerTest {
 protected:
  // Both settings are needed: without the host's own certificate authority the TLS handshake would
  // fail, and without the PrivateHosts entry the loopback address would be refused.
  void SetUp() override {
    RunnerTest::SetUp();
    host_.emplace(base_ / "tls");
    ASSERT_TRUE(host_->ok());
    deps_.Client.CAFile = host_->ca();
    deps_.PrivateHosts = {hostName()};
  }
  std::string hostName() const { return "127.0.0.1:" + host_->port(); }
  // A chain /hop<n> -> /hop<n-1> ... /hop1 -> `last`.
  void chain(int n, const std::string& last) {
    // With n = 2 this puts /hop1 -> `last` and /hop2 -> /hop1, so a download from /hop<n> takes n
    // redirects and n + 1 requests.
    for (int i = 1; i <= n; i++)
      host_->put("/hop" + std::to_string(i),
                 {.Status = 302, .Location = i == 1 ? last : "/hop" + std::to_string(i - 1)});
  }
  std::optional<testing::TlsHost> host_;
  DownloadDeps deps_;
};

// The gateway is asked for its default size, so the 40 in the receipt can come only from the
// header of the downloaded picture.
TEST_F(DownloadTest, TheGatewaysAddressIsFetchedAndLanded) {
  std::string png = home::testing::FakeHome::drawPNG(40, 30);
  host_->put("/p.png", {.Body = png});
  fake_.pictureAt(host_->url("/p.png"));
  rc_.Downloads = deps_;
  auto r = runImage(Context(), args(R"({"prompt":"p","out":"hosted"})"), rc_);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Files.at(0).Bytes, png);
  EXPECT_EQ(r->Receipt.Member("images")->Index(0).Get("width").Num(), 40);
  EXPECT_TRUE(fake_.to(kGw + "images/generations").at(0).header("Authorization").starts_with("Bearer "));
}

TEST_F(DownloadTest, RedirectsHttpsOnlyAndAtMostNine) {
  host_->put("/p.png", {.Body = "picture"});
  host_->put("/plain", {.Status = 302, .Location = "http://127.0.0.1:1/p.png"});
  host_->put("/gone", {.Status = 404});
  // Nine redirects make ten requests, /hop9 down to /hop1 and then the picture: the longest chain
  // that is followed.
  chain(9, "/p.png");
  EXPECT_EQ(*downloadPicture(Context(), host_->url("/hop9"), deps_), "picture");
  // Rewrites /hop1 to /hop9 with the same targets and adds /hop10, whose chain would need an
  // eleventh request and is refused after the tenth.
  chain(10, "/p.png");
  std::string from = "The picture could not be downloaded from " + hostName();
  EXPECT_EQ(failure(downloadPicture(Context(), host_->url("/hop10"), deps_)),
            from + " (it redirected too many times).");
  EXPECT_EQ(failure(downloadPicture(Context(), host_->url("/plain"), deps_)),
            from + " (it redirected to an address that is not https).");
  EXPECT_EQ(failure(downloadPicture(Context(), host_->url("/gone"), deps_)), from + " (404).");
}

TEST_F(DownloadTest, PrivateTargetsAreRefusedWithoutTheSeam) {
  host_->put("/p.png", {.Body = "picture"});
  // Keeps the certificate settings and drops just the exception, so the address is the cause of
  // the refusal.
  DownloadDeps plain = deps_;
  plain.PrivateHosts.clear();
  int before = host_->asked();
  EXPECT_EQ(failure(downloadPicture(Context(), host_->url("/p.png"), plain)),
            "The picture could not be downloaded from " + hostName() + " (it points to a private address).");
  // Covers private IPv4 ranges, link-local, IPv6 loopback, loopback written as IPv4-mapped IPv6,
  // and a host name.
  for (std::string addr : {"https://10.1.2.3/a.png", "https://169.254.169.254/latest", "https://[::1]:9/a",
                           "https://192.168.0.1/a", "https://172.20.0.1/a", "https://[::ffff:127.0.0.1]/a",
                           "https://localhost/a"})
    EXPECT_TRUE(
        failure(downloadPicture(Context(), addr, plain)).ends_with("(it points to a private address)."))
        << addr;
  // A redirect into the private network is refused as well.
  DownloadDeps onlyHost = deps_;
  // The exception covers the first host alone; a redirect's target is checked anew. This one
  // request is the + 1 in the count below.
  host_->put("/inside", {.Status = 302, .Location = "https://10.0.0.1/a.png"});
  EXPECT_EQ(failure(downloadPicture(Context(), host_->url("/inside"), onlyHost)),
            "The picture could not be downloaded from " + hostName() + " (it points to a private address).");
  EXPECT_EQ(host_->asked(), before + 1);
}

TEST_F(DownloadTest, ThePictureMayHoldAHundredMebibytes) {
  // The limit is inclusive: 100 x 1024 x 1024 = 104857600 bytes pass, one byte more is refused.
  host_->put("/full.png", {.Body = std::string(kPictureLimit, 'x')});
  host_->put("/over.png", {.Body = std::string(kPictureLimit + 1, 'x')});
  // 100 MiB through the TLS stand-in on a loaded machine can take longer than the client's 30 s.
  DownloadDeps patient = deps_;
  patient.Client.Timeout = std::chrono::minutes(5);
  auto full = downloadPicture(Context(), host_->url("/full.png"), patient);
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->size(), kPictureLimit);
  EXPECT_EQ(failure(downloadPicture(Context(), host_->url("/over.png"), patient)),
            "The picture from " + hostName() + " is larger than 100 MB.");
}

// Width and height differ in each row, so a parser that swapped them would fail.
TEST(ImageSizeTest, HeadersOfPicturesFfmpegMakes) {
  struct Case {
    std::string encoder, format, pix;
    int w, h;
  } cases[] = {
      {"png", "image2pipe", "rgba", 33, 17},
      {"mjpeg", "image2pipe", "yuvj420p", 320, 122},
      {"libwebp", "webp", "yuv420p", 100, 50},  // VP8
      {"libwebp", "webp", "bgra", 1023, 4},     // lossless: VP8L
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoder + " " + c.pix);
    std::vector<std::string> argv = {"ffmpeg",
                                     "-v",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "color=c=red:s=64x64",
                                     "-vf",
                                     "format=rgba,scale=" + std::to_string(c.w) + ":" + std::to_string(c.h),
                                     "-frames:v",
                                     "1",
                                     "-pix_fmt",
                                     c.pix,
                                     "-c:v",
                                     c.encoder};
    // This option belongs to the output, so it has to stand before the closing "-", which sends
    // the picture to standard output.
    if (c.pix == "bgra") argv.insert(argv.end(), {"-lossless", "1"});
    argv.insert(argv.end(), {"-f", c.format, "-"});
    auto made = fw::Run({.argv = argv});
    ASSERT_TRUE(made && made->code == 0);
    PixelSize s = imageSize(made->out);
    EXPECT_TRUE(s.Known);
    EXPECT_EQ(s.Width, c.w);
    EXPECT_EQ(s.Height, c.h);
  }
  // An extended WebP names its canvas less one in 24 bits.
  std::string vp8x =
      std::string("RIFF\0\0\0\0WEBPVP8X\x0a\0\0\0\x10\0\0\0", 24) + std::string("\xff\x03\0\x01\x02\0pad", 9);
  // The strings need explicit lengths because they hold zero bytes. The width is stored
  // little-endian as ff 03 00, 1023, so 1024; the height as 01 02 00, 513, so 514 (0x202).
  PixelSize x = imageSize(vp8x);
  EXPECT_EQ(x.Width, 1024);
  EXPECT_EQ(x.Height, 0x202);
  EXPECT_FALSE(imageSize("GIF89a and more bytes than twenty-five").Known);
}

// A PNG's colour type is byte 25: signature (8), chunk length and type (8), width and height (8)
// and bit depth (1) come before it. Type 2 is RGB, 6 is RGB with alpha.
TEST(MadePictureTest, AlphaComesFromThePngColourTypeAndUnknownSizesAreNull) {
  std::string rgb = home::testing::FakeHome::drawPNG(8, 8);  // colour type 2
  ASSERT_GT(rgb.size(), 25u);
  EXPECT_EQ(rgb[25], 2);
  std::string rgba = rgb;
  rgba[25] = 6;
  auto alphaOf = [](const RunResult& r) { return r.Receipt.Member("images")->Index(0).Get("alpha").Bool(); };
  EXPECT_FALSE(alphaOf(madePicture("assets/image/a.png", rgb, "m")));
  EXPECT_TRUE(alphaOf(madePicture("assets/image/a.png", rgba, "m")));
  // The extension is matched by case, so the same bytes under .PNG report no alpha.
  EXPECT_FALSE(alphaOf(madePicture("assets/image/a.PNG", rgba, "m")));
  auto unknown = madePicture("assets/image/a.png", "not a picture", "m");
  EXPECT_EQ(
      *marshalPlain(unknown.Receipt),
      R"({"provider":"Frindlewick","model":"m","images":[{"src":"assets/image/a.png","width":null,"height":null,"alpha":false}]})");
}

}  // namespace
}  // namespace fw::gen
