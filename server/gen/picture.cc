/*
 * Makes a picture from a prompt through the gateway and turns the answer into a result ready for
 * landing. The arguments are checked before the request is sent, and the answer gives the bytes
 * either inline as base64 or as an address to download. Such an address must be https and is
 * refused when its host resolves to a private address; both rules are applied again at a redirect.
 * The receipt's width, height and transparency come from the bytes' own headers, not from the size
 * asked for.
 */
#include "gen/picture.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <cstdint>

#include "base/ascii.h"
#include "base/encode.h"
#include "base/format.h"
#include "gen/errors_internal.h"
#include "gen/internal.h"
#include "gen/landing.h"
#include "gen/picture_internal.h"
#include "gen/verbs.h"
#include "gen/verbs_internal.h"

namespace fw::gen {

namespace {

struct Ratio {
  std::string_view Name;
  int W, H;
};
// Each size is exactly its ratio, for example 1344 * 3 / 4 = 1008, and all sides are multiples of
// 16. The names are repeated in runImage's error text, which must change with them.
constexpr std::array<Ratio, 7> kSizes{{{"16:9", 1536, 864},
                                       {"9:16", 864, 1536},
                                       {"1:1", 1024, 1024},
                                       {"4:3", 1344, 1008},
                                       {"3:4", 1008, 1344},
                                       {"3:2", 1536, 1024},
                                       {"2:3", 1024, 1536}}};

std::uint32_t be32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}
std::uint32_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8 |
         static_cast<unsigned char>(b[at + 1]);
}
// Starts at the last byte, which weighs most: the bytes 00 06 give 0x06, then 0x0600 = 1536. The
// caller must make sure that at + bytes lies within b.
std::uint32_t le(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--)
    v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Needs more than 30 bytes, which imageSize checks. The first chunk's name at byte 12 decides the
// layout. VP8 stores plain 14-bit sides; VP8L packs both sides, each less one, into one number, so
// low bits of 1535 mean a width of 1536; VP8X stores each side less one in three bytes.
PixelSize webpSize(std::string_view b) {
  std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 ")
    return {static_cast<int>(le(b, 26, 2) & 0x3FFF), static_cast<int>(le(b, 28, 2) & 0x3FFF), true};
  if (chunk == "VP8L") {
    std::uint32_t bits = le(b, 21, 4);
    return {static_cast<int>((bits & 0x3FFF) + 1), static_cast<int>(((bits >> 14) & 0x3FFF) + 1), true};
  }
  if (chunk == "VP8X") return {static_cast<int>(le(b, 24, 3) + 1), static_cast<int>(le(b, 27, 3) + 1), true};
  return {};
}

// Walks the segments after the two-byte start marker until a frame header, which holds the height
// before the width. C4, C8 and CC lie in the same range but are no frame headers. A segment's
// length counts its own two bytes but not the marker, hence the 2 added: a length of 16 at offset
// 2 leads to offset 20.
PixelSize jpegSize(std::string_view b) {
  std::size_t i = 2;
  while (i + 9 < b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) {
      i++;
      continue;
    }
    auto marker = static_cast<unsigned char>(b[i + 1]);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return {static_cast<int>(be16(b, i + 7)), static_cast<int>(be16(b, i + 5)), true};
    i += be16(b, i + 2) + 2;
  }
  return {};
}

// Whether an address is one a download from the gateway's answer must never reach: loopback,
// link-local, private, unspecified (IPv4 inside IPv6 judged as IPv4).
bool privateAddress(const sockaddr* sa) {
  // Works on host byte order, comparing the leading bits of each range: 0xA9FE is 169.254, 0xAC1
  // covers 172.16 to 172.31, and 0xC0A8 is 192.168.
  auto v4 = [](std::uint32_t a) {
    return (a >> 24) == 0 || (a >> 24) == 10 || (a >> 24) == 127 || (a >> 16) == 0xA9FE ||
           (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8;
  };
  if (sa->sa_family == AF_INET) return v4(ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr));
  // A family that cannot be judged counts as private.
  if (sa->sa_family != AF_INET6) return true;
  const auto& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    std::uint32_t x = static_cast<std::uint32_t>(a.s6_addr[12]) << 24 | a.s6_addr[13] << 16 |
                      a.s6_addr[14] << 8 | a.s6_addr[15];
    return v4(x);
  }
  return IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a) ||
         (a.s6_addr[0] & 0xFE) == 0xFC;
}

// Where an https address points: its host as written (with the port) and the name or address to
// resolve.
struct Target {
  std::string Host, Name;
};

// The target of an https address, none when it is no https address with a host.
std::optional<Target> httpsHost(std::string_view address) {
  auto u = boost::urls::parse_uri(address);
  if (!u || AsciiLower(u->scheme()) != "https" || u->encoded_host().empty()) return std::nullopt;
  return Target{std::string(u->encoded_host_and_port()), std::string(u->host_address())};
}

// Why the host may not be reached ("it points to a private address"), none when it may. A name
// that does not resolve is left to the transfer to fail.
std::optional<std::string> privateRefusal(const Target& t, const DownloadDeps& deps) {
  // Hosts listed here are exempt and not even resolved. The comparison uses the host as written,
  // so a port in the address must be in the list too.
  if (std::ranges::find(deps.PrivateHosts, t.Host) != deps.PrivateHosts.end()) return std::nullopt;
  std::string name = t.Name;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  bool refused = false;
  // One private address among the results refuses the host, since the transfer might pick any of
  // them.
  for (addrinfo* a = found; a; a = a->ai_next) refused = refused || privateAddress(a->ai_addr);
  ::freeaddrinfo(found);
  if (refused) return "it points to a private address";
  return std::nullopt;
}

Error downloadFailed(const std::string& host, const std::string& cause) {
  return failed(Sprintf("The picture could not be downloaded from %s (%s).", host, cause));
}

// The request body of the picture endpoint, keys in the gateway's expected order.
jsval::Value imageBody(const RunContext& rc, const std::string& prompt, const Ratio& size,
                       const jsval::Value& args) {
  jsval::Value body = jsval::Object({{"model", rc.Model.ID},
                                     {"prompt", prompt},
                                     {"size", Sprintf("%dx%d", size.W, size.H)},
                                     {"quality", text(args.Get("quality")) == "high" ? "high" : "low"},
                                     {"output_format", "png"},
                                     {"response_format", "b64_json"}});
  // Only a real boolean true asks for transparency; a text such as "true" does not.
  auto t = args.Get("transparent");
  if (t.Kind() == jsval::kBoolean && t.Bool()) body.Set("background", jsval::Value::NewString("transparent"));
  return body;
}

// The picture bytes the gateway's answer holds or names.
Result<std::string> answeredPicture(const Context& ctx, const std::string& answer, const RunContext& rc) {
  Error none = failed(Sprintf("%s answered without a picture.", kProduct));
  auto v = jsval::Parse(answer);
  jsval::Value first = v ? v->Get("data").Index(0) : jsval::Value();
  if (first.Kind() != jsval::kObject) return Fail(none);
  std::string bytes;
  // Inline bytes win over an address. If the text is there but empty, the address is not tried and
  // the answer counts as having no picture.
  if (auto b = first.Get("b64_json"); b.Kind() == jsval::kString) {
    auto d = DecodeBase64(b.Str());
    if (!d) return Fail(none);
    bytes = std::move(*d);
  } else if (auto u = first.Get("url"); u.Kind() == jsval::kString && !u.Str().empty()) {
    auto got = downloadPicture(ctx, u.Str(), rc.Downloads);
    if (!got) return Fail(got.error());
    bytes = std::move(*got);
  }
  if (bytes.empty()) return Fail(none);
  return bytes;
}

}  // namespace

std::optional<std::pair<int, int>> pictureSize(std::string_view ratio) {
  for (const auto& r : kSizes)
    if (r.Name == ratio) return std::pair{r.W, r.H};
  return std::nullopt;
}

// A bad prompt, ratio or name fails before the gateway is called, so no picture is made that could
// not be landed under its name.
Result<RunResult> runImage(const Context& ctx, const jsval::Value& args, const RunContext& rc) {
  auto prompt = needed(args, "prompt");
  if (!prompt) return Fail(prompt.error());
  std::string ratio = text(args.Get("ratio"));
  if (ratio.empty()) ratio = "3:2";
  auto size = std::ranges::find(kSizes, ratio, &Ratio::Name);
  if (size == kSizes.end()) return Fail(failed("--ratio is one of 16:9, 9:16, 1:1, 4:3, 3:4, 3:2, 2:3."));
  auto path = landing("image", args.Get("out"), "png");
  if (!path) return Fail(path.error());
  auto body = marshalPlain(imageBody(rc, *prompt, *size, args));
  if (!body) return Fail(body.error());
  auto raw = rc.Gateway->CallRaw(ctx, "POST", "images/generations", "application/json", std::move(*body));
  if (!raw) return Fail(mapHomeErr(raw.error()));
  auto bytes = answeredPicture(ctx, raw->Bytes, rc);
  if (!bytes) return Fail(bytes.error());
  return madePicture(*path, std::move(*bytes), rc.Model.ID);
}

// The https check must stay: downloadPicture takes the target of next apart without checking again
// once this returns none. With made at 9 a redirect still passes, at 10 it is refused.
std::optional<std::string> pictureRedirect(std::string_view next, int made) {
  if (!httpsHost(next)) return "it redirected to an address that is not https";
  if (made >= 10) return "it redirected too many times";
  return std::nullopt;
}

Result<std::string> downloadPicture(const Context& ctx, const std::string& address,
                                    const DownloadDeps& deps) {
  auto target = httpsHost(address);
  if (!target)
    return Fail(failed(Sprintf("%s answered with a picture address that is not https.", kProduct)));
  const std::string* host = &target->Host;
  if (auto no = privateRefusal(*target, deps)) return Fail(downloadFailed(*host, *no));
  // The rule's refusal is kept here, so that the answer it leaves (a 3xx) fails with its reason.
  std::optional<std::string> refusal;
  httpclient::HttpClient client = deps.Client;
  // Set on a copy of the client, so the caller's keeps its own rule. A redirect's host is resolved
  // and judged like the first one, as a public address could otherwise lead to a private one.
  client.FollowRedirect = [&](int made, const std::string&, const std::string& next) {
    refusal = pictureRedirect(next, made);
    if (!refusal) refusal = privateRefusal(*httpsHost(next), deps);
    return !refusal;
  };
  int status = 0;
  std::string bytes;
  bool over = false;
  auto st = httpclient::HttpSend(
      ctx, client, {.Url = address},
      [&](const httpclient::HttpHead& h) {
        status = h.Status;
        return !refusal && status >= 200 && status <= 299;
      },
      [&](std::string_view piece) -> Status {
        // Checked before appending, so bytes never grows past the limit whatever size the answer
        // announces.
        if (bytes.size() + piece.size() > kPictureLimit) {
          over = true;
          return Fail("too large");
        }
        bytes.append(piece);
        return {};
      });
  // The order of these checks picks the message: the size limit and a refused redirect each have
  // their own reason, which the general transfer error or the bare status would hide.
  if (over) return Fail(failed(Sprintf("The picture from %s is larger than %d MB.", *host, 100)));
  if (!st) {
    if (ctx.Done()) return Fail(st.error());
    return Fail(downloadFailed(*host, st.error().cause() ? st.error().cause()->text() : st.error().text()));
  }
  if (refusal) return Fail(downloadFailed(*host, *refusal));
  if (status < 200 || status > 299)
    return Fail(failed(Sprintf("The picture could not be downloaded from %s (%d).", *host, status)));
  return bytes;
}

RunResult madePicture(const std::string& path, std::string bytes, const std::string& model) {
  using V = jsval::Value;
  // Byte 25 of a PNG is the colour type, after the signature, the chunk head, both sides and the
  // bit depth. Types 4 and 6 carry an alpha channel.
  bool alpha = path.ends_with(".png") && bytes.size() > 25 && (bytes[25] == 4 || bytes[25] == 6);
  // Must be read before bytes is moved into the result below. An unknown size becomes null in the
  // receipt, not 0.
  PixelSize size = imageSize(bytes);
  auto picture = V::NewObject();
  picture.Set("src", V::NewString(path));
  picture.Set("width", size.Known ? V::NewNumber(size.Width) : V::NewNull());
  picture.Set("height", size.Known ? V::NewNumber(size.Height) : V::NewNull());
  picture.Set("alpha", V::NewBool(alpha));
  RunResult r;
  r.Files.push_back({.Path = path, .Bytes = std::move(bytes)});
  r.Receipt = jsval::Object({{"provider", kProduct}, {"model", model}, {"images", V::NewArray({picture})}});
  return r;
}

// The length checks cover the fixed offsets read afterwards: a PNG's height ends at byte 23, and
// the WebP layouts reach byte 29. Unrecognised or too short input gives a size that is not Known.
PixelSize imageSize(std::string_view b) {
  if (b.size() > 24 && b.starts_with("\x89PNG"))
    return {static_cast<int>(be32(b, 16)), static_cast<int>(be32(b, 20)), true};
  if (b.size() > 30 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP")
    if (auto s = webpSize(b); s.Known) return s;
  if (b.size() > 4 && b.starts_with("\xFF\xD8")) return jpegSize(b);
  return {};
}

}  // namespace fw::gen
