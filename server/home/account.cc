/*
 * Reads the signed-in person's account details, credits and model catalog from the account
 * service, and sorts model names into text, image, video and audio lists. The Client methods fetch
 * through getJSON with the session's token, and a 401 from the service ends that session through
 * expired. Replies stay in a Decoded, which keeps numbers as they were written, for places where a
 * double would lose digits or hide the spelling. Models prefers the catalog and falls back on the
 * price list, which is fetched without a token. Failures come back as an error, as a Trouble text
 * or as empty lists, depending on the method.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "base/ascii.h"
#include "home/home.h"
#include "home/wire.h"
#include "home/wire_internal.h"

namespace fw::home {

namespace {

using jsval::Value;

Value str(std::string_view s) { return Value::NewString(std::string(s)); }

// GET with the service's language and, when given, the bearer token. Errors: the transport's.
Result<Got> getJSON(const Context& ctx, const httpclient::HttpClient& client, const std::string& url,
                    const std::string& token) {
  httpclient::HttpRequest req{.Url = url, .Headers = {{"Accept-Language", "zh-CN"}}};
  if (!token.empty()) req.Headers.emplace_back("Authorization", "Bearer " + token);
  return exchange(ctx, client, req);
}

bool is2xx(int status) { return status >= 200 && status < 300; }

// A whole decimal that fits in 64 bits is itself; another finite number is cut toward zero; the rest 0.
std::int64_t jsonInt(const Decoded& d, std::initializer_list<std::string_view> path, const Value& v) {
  if (v.Kind() != jsval::kNumber) return 0;
  // path must lead to the same place in d as v, because the digits are read from the text and not
  // from v. 9007199254740993 would become 9007199254740992 as a double.
  std::string text = d.numberText(path);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text has to be used up: for 1e3 the parse stops at the e, so the value goes through
  // the double and gives 1000. Digits too large for 64 bits report an error and also go on below.
  if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return n;
  double x = v.Num();
  if (!std::isfinite(x)) return 0;
  // The bounds come before the cast, since converting a double outside the range is undefined. The
  // constant is 2 to the 63rd, the first value too large; INT64_MAX itself has no exact double.
  if (x >= 9.2233720368547758e18) return INT64_MAX;
  if (x <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(std::trunc(x));
}

// Accepts the fields either under data or at the top level. A field of the wrong type does not
// fail the read: text becomes empty and a number 0.
AccountDetails normalizeAccount(const Decoded& d) {
  bool nested = d.V.Get("data").Kind() == jsval::kObject;
  Value src = nested ? d.V.Get("data") : d.V;
  // The path handed to jsonInt has to carry the data prefix exactly when src is the nested object,
  // or the number's text would be looked up in the wrong place.
  auto num = [&](std::string_view k) {
    return nested ? jsonInt(d, {"data", k}, src.Get(k)) : jsonInt(d, {k}, src.Get(k));
  };
  return AccountDetails{.LoggedIn = true,
                        .Username = textOf(src, "username"),
                        .DisplayName = textOf(src, "display_name"),
                        .Email = textOf(src, "email"),
                        .RequestCount = num("request_count"),
                        .Quota = num("quota"),
                        .UsedQuota = num("used_quota")};
}

// LoggedIn stays true: a failing service is reported without treating the person as signed out.
AccountDetails accountTrouble(std::string text) {
  return AccountDetails{.LoggedIn = true, .Trouble = std::move(text)};
}

// Items that are not strings are dropped and the rest kept, so ["chat",3] gives chat; a value that
// is not an array gives an empty list.
std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  if (list.Kind() != jsval::kArray) return out;
  for (const Value& item : list.Items())
    if (item.Kind() == jsval::kString) out.push_back(item.Str());
  return out;
}

// null counts as missing, so that callers go on to the next key.
bool present(const Value& v) { return !v.IsUndefined() && v.Kind() != jsval::kNull; }

// The catalog's entries from any of its three shapes.
std::vector<CatalogEntry> parseCatalog(const Value& body) {
  std::vector<CatalogEntry> out;
  if (body.Kind() != jsval::kObject) return out;
  Value list;
  // The order is models, data.models, then data itself. The first one present decides: if it is
  // not an array the catalog is empty, and the later places are not tried.
  if (present(body.Get("models"))) {
    list = body.Get("models");
  } else if (body.Get("data").Kind() == jsval::kObject && present(body.Get("data").Get("models"))) {
    list = body.Get("data").Get("models");
  } else {
    list = body.Get("data");
  }
  if (list.Kind() != jsval::kArray) return out;
  for (const Value& el : list.Items()) {
    if (el.Kind() != jsval::kObject) continue;
    Value id;
    // The first key that is present gives the id: {"id":null,"model":"wanx"} is wanx, while
    // {"id":7,"model":"x"} is dropped.
    for (const char* k : {"id", "model", "name"}) {
      if (present(el.Get(k))) {
        id = el.Get(k);
        break;
      }
    }
    if (id.Kind() != jsval::kString) continue;  // a later key is not tried
    // HasLabel keeps an empty label apart from a missing one; bucketCatalog uses the id only for
    // the missing one.
    CatalogEntry e{.ID = id.Str(),
                   .Label = textOf(el, "label"),
                   .Category = textOf(el, "category"),
                   .Capabilities = texts(el.Get("capabilities")),
                   .Tiers = texts(el.Get("tiers")),
                   .DefaultVariant = textOf(el, "default_variant"),
                   .HasLabel = el.Get("label").Kind() == jsval::kString};
    out.push_back(std::move(e));
  }
  return out;
}

// Words that settle on image before the video and audio words are looked at.
const std::vector<std::string_view> kImageStrong = {
    "图像", "图片",       "绘图",      "image",       "img",
    "t2i",  "qwen-image", "gpt-image", "nano-banana", "gemini-2.5-flash-image"};
// wan2 and wanx2 stand here while plain wanx is a weak image word, so wanx2.1-t2v is video and
// wanx-v1 is an image model.
const std::vector<std::string_view> kVideo = {"视频", "video",  "i2v",      "t2v",    "v2v",   "s2v",
                                              "r2v",  "数字人", "seedance", "wan2",   "wanx2", "kling",
                                              "sora", "veo",    "hailuo",   "runway", "vidu"};
const std::vector<std::string_view> kAudio = {"音频",    "语音",  "声音",  "tts", "speech",    "cosyvoice",
                                              "sambert", "audio", "voice", "asr", "paraformer"};
// Tried only after the video and audio words, because these also occur in the names of other kinds
// of model.
const std::vector<std::string_view> kImageWeak = {"画",   "flux", "dall", "seedream",        "seededit",
                                                  "wanx", "sd3",  "sdxl", "stable-diffusion"};

// Finds a word anywhere in the text, as written or with its ASCII letters lowered. Words in the
// lists must be lower case to match regardless of case, and a very short one would also match
// inside unrelated names.
bool hasAny(std::string_view text, const std::vector<std::string_view>& words) {
  std::string lower = AsciiLower(text);
  for (auto w : words)
    if (text.find(w) != std::string_view::npos || lower.find(w) != std::string::npos) return true;
  return false;
}

// word must be lower case. It may be part of a capability, so Image-Edit holds image.
bool capabilityHolds(const CatalogEntry& e, std::string_view word) {
  for (const auto& c : e.Capabilities)
    if (AsciiLower(c).find(word) != std::string::npos) return true;
  return false;
}

// Capabilities go before names, and image before video when an entry has both. Audio is told by
// the id alone, and whatever is left counts as text, even an id that the image or video words
// would match.
ModelLists bucketCatalog(const std::vector<CatalogEntry>& entries) {
  ModelLists m;
  for (const auto& e : entries) {
    ModelEntry me{e.ID, e.HasLabel ? e.Label : e.ID};
    if (capabilityHolds(e, "image")) {
      m.Image.push_back(me);
    } else if (capabilityHolds(e, "video")) {
      m.Video.push_back(me);
    } else if (hasAny(e.ID, kAudio)) {
      m.Audio.push_back(me);
    } else {
      m.Text.push_back(me);
    }
  }
  return m;
}

// Sorts by name and tags in a fixed order, strong image, video, audio, weak image, then text;
// moving a step changes the result for names that match several lists.
void classify(ModelLists& m, const std::string& name, const std::string& tags) {
  if (name.empty()) return;
  // The space keeps the end of the tags and the start of the name from forming a word together.
  std::string text = tags + " " + name;
  ModelEntry e{name, name};
  if (hasAny(text, kImageStrong)) {
    m.Image.push_back(e);
  } else if (hasAny(text, kVideo)) {
    m.Video.push_back(e);
  } else if (hasAny(text, kAudio)) {
    m.Audio.push_back(e);
  } else if (hasAny(text, kImageWeak)) {
    m.Image.push_back(e);
  } else {
    m.Text.push_back(e);
  }
}

// The comparison is exact, so OpenAI in capitals does not count.
bool servesOpenAI(const Value& item) {
  Value types = item.Get("supported_endpoint_types");
  if (types.Kind() != jsval::kArray) return false;
  for (const Value& t : types.Items())
    if (t.Kind() == jsval::kString && t.Str() == "openai") return true;
  return false;
}

// Failure is not reported: an unreachable service or a body without a data array gives empty
// lists, and an unusable item is skipped on its own.
ModelLists fetchPricing(const Context& ctx, const Config& cfg) {
  ModelLists m;
  if (cfg.CloudBase.empty()) return m;  // no price list configured: nothing to look up
  auto got = getJSON(ctx, *cfg.HTTP, cfg.CloudBase + "/api/pricing", "");
  if (!got) return m;
  Value data = got->Body.V.Get("data");
  if (data.Kind() != jsval::kArray) return m;
  for (const Value& item : data.Items()) {
    if (item.Kind() != jsval::kObject || !servesOpenAI(item) ||
        item.Get("model_name").Kind() != jsval::kString)
      continue;
    classify(m, item.Get("model_name").Str(), textOf(item, "tags"));
  }
  return m;
}

// Smaller comes first. The prefix is case-sensitive, so Qwen3 ranks with the others at 2.
int textRank(const std::string& id) {
  if (id.starts_with("qwen")) return 0;
  if (id.starts_with("minimax")) return 1;
  return 2;
}

Value entriesJSON(const std::vector<ModelEntry>& list) {
  Value a = Value::NewArray();
  for (const auto& e : list) {
    Value o = Value::NewObject();
    o.Set("id", str(e.ID));
    o.Set("label", str(e.Label));
    a.Append(o);
  }
  return a;
}

}  // namespace

// The three name checks are independent of each other, without the order classify uses, so one
// name can pass more than one.
bool IsImageName(std::string_view s) { return hasAny(s, kImageStrong); }
bool IsVideoName(std::string_view s) { return hasAny(s, kVideo); }
bool IsAudioName(std::string_view s) { return hasAny(s, kAudio); }

AccountDetails Client::Account(const Context& ctx) const {
  auto s = session();
  // The default result says signed out; no request is sent without a session.
  if (!s) return {};
  auto got = getJSON(ctx, *cfg_.HTTP, APIv1() + "/model-gateway/self", s->Token);
  if (!got) return accountTrouble("无法连接服务器：" + reason(got.error()));
  if (got->Status == 401) {
    expired(s->Token);
    return {};
  }
  // A body that is not an object, such as an HTML error page, is replaced by an empty object, so
  // the message lookup below ends in the fixed text.
  if (got->Body.V.Kind() != jsval::kObject) got->Body = Decoded{.V = Value::NewObject()};
  // The service can also refuse inside a 2xx reply, with the code -1, so the status alone does not
  // decide.
  if (!is2xx(got->Status) || isCodeMinusOne(got->Body))
    return accountTrouble(envelopeMsg(got->Body, "账户信息获取失败"));
  return normalizeAccount(got->Body);
}

// A signed-in read of `path` under APIv1: 401 signed out, 502 unreachable, and a 401 of the service
// ends the session first.
Result<Got> Client::signedInGet(const Context& ctx, const std::string& path) const {
  if (!Configured()) return Fail(NoAccountService());
  auto s = session();
  if (!s) return Fail(AccountError(401, "未登录，请先登录账号"));
  auto got = getJSON(ctx, *cfg_.HTTP, APIv1() + path, s->Token);
  if (!got) return Fail(AccountError(502, "无法连接服务器：" + reason(got.error())));
  if (got->Status == 401) {
    expired(s->Token);
    return Fail(AccountError(401, "登录已过期，请重新登录"));
  }
  return got;
}

// The amounts are passed on as text, exactly as the service wrote them; one sent as a JSON number
// comes out empty.
Result<CreditSummary> Client::Credits(const Context& ctx) const {
  auto got = signedInGet(ctx, "/credit/summary");
  if (!got) return Fail(got.error());
  const Decoded& d = got->Body;
  // Success is the digit 0 exactly as written: 0.0 or -0 is not the service's success.
  if (is2xx(got->Status) && d.V.Kind() == jsval::kObject && d.V.Get("code").Kind() == jsval::kNumber &&
      d.numberText({"code"}) == "0") {
    Value data = d.V.Get("data");
    return CreditSummary{textOf(data, "billing_backend"), textOf(data, "available_credits"),
                         textOf(data, "debt_credits")};
  }
  // A 2xx reply without the success code becomes 503, because a success status would make no sense
  // on an error; other statuses such as 429 are kept.
  return Fail(AccountError(is2xx(got->Status) ? 503 : got->Status, envelopeMsg(d, "积分查询暂不可用")));
}

Result<std::vector<CatalogEntry>> Client::Catalog(const Context& ctx) const {
  auto got = signedInGet(ctx, "/model-gateway/catalog");
  if (!got) return Fail(got.error());
  // A 2xx body of an unknown shape is an empty catalog and not an error.
  if (is2xx(got->Status)) return parseCatalog(got->Body.V);
  return Fail(AccountError(got->Status, envelopeMsg(got->Body, "模型目录获取失败")));
}

ModelLists Client::Models(const Context& ctx) const {
  ModelLists m;
  // Read before Catalog, which may end the session on a 401; the lists are then still empty, so
  // the price list is used all the same.
  bool signedIn = session().has_value();
  if (signedIn) {
    if (auto cat = Catalog(ctx)) m = bucketCatalog(*cat);
  }
  // The price list replaces the catalog only when all four lists are empty. A catalog with a
  // single model is used as it is.
  if (!signedIn || (m.Text.empty() && m.Image.empty() && m.Video.empty() && m.Audio.empty()))
    m = fetchPricing(ctx, cfg_);
  // Only the text list is sorted: qwen, then minimax, then the rest, by byte order within each
  // group, so capitals come before small letters. The other lists keep the order they arrived in.
  std::stable_sort(m.Text.begin(), m.Text.end(), [](const ModelEntry& a, const ModelEntry& b) {
    int ra = textRank(a.ID), rb = textRank(b.ID);
    return ra != rb ? ra < rb : a.ID < b.ID;
  });
  return m;
}

// category and capabilities are written even when empty; the other fields are left out then.
Value CatalogJSON(const CatalogEntry& e) {
  Value o = Value::NewObject();
  o.Set("id", str(e.ID));
  if (!e.Label.empty()) o.Set("label", str(e.Label));
  o.Set("category", str(e.Category));
  Value caps = Value::NewArray();
  for (const auto& c : e.Capabilities) caps.Append(str(c));
  o.Set("capabilities", caps);
  if (!e.Tiers.empty()) {
    Value tiers = Value::NewArray();
    for (const auto& t : e.Tiers) tiers.Append(str(t));
    o.Set("tiers", tiers);
  }
  if (!e.DefaultVariant.empty()) o.Set("default_variant", str(e.DefaultVariant));
  return o;
}

// All four keys are present whatever was found, with an empty array for a kind that has no models.
Value ModelsJSON(const ModelLists& m) {
  Value o = Value::NewObject();
  o.Set("text", entriesJSON(m.Text));
  o.Set("image", entriesJSON(m.Image));
  o.Set("video", entriesJSON(m.Video));
  o.Set("audio", entriesJSON(m.Audio));
  return o;
}

}  // namespace fw::home
