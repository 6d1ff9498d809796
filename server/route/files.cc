/*
 * Turns content and the request's conditional and range headers into a finished reply.
 * ServeContent sets Last-Modified, lets the date conditions end the request with 304 or 412, and
 * only then has sendBody weigh the Range; both ways end in Adopt, which hands the reply to the
 * context. Dates are compared in whole seconds, because an HTTP date carries no fraction.
 */
#include "route/files.h"

#include <map>

#include "route/answer.h"
#include "route/internal.h"

namespace fw::route {
namespace http = boost::beast::http;

namespace {

// Whether the conditional headers other than If-None-Match send the request to a 304 or a 412.
int conditionalStatus(const Ctx& c, std::int64_t mtimeMs) {
  // Without a modification time there is nothing to compare, so the date conditions are ignored.
  if (mtimeMs == 0) return 0;
  // Cut just as Last-Modified is: 1500 ms gives second 1 in both, so a client that sends the date
  // back gets its 304.
  std::time_t secs = static_cast<std::time_t>(mtimeMs / 1000);
  if (auto since = parseHttpDate(c.Get("If-Unmodified-Since")); since && secs > *since) return 412;
  // A tag is finer than a date: two versions within one second share the date, so an If-None-Match
  // keeps the date from giving a 304.
  if (c.Get("If-None-Match").empty())
    if (auto since = parseHttpDate(c.Get("If-Modified-Since")); since && secs <= *since) return 304;
  return 0;
}

// Whether a Range header still holds: no If-Range, or one that names this version.
bool rangeHolds(const Ctx& c, const std::string& tag, std::int64_t mtimeMs) {
  std::string ifRange = c.Get("If-Range");
  if (ifRange.empty()) return true;
  // A weak tag (W/"x") does not start with a quote and is no date either, so it ends as false and
  // the whole content is sent.
  if (ifRange.starts_with("\"")) return !tag.empty() && ifRange == tag;
  auto when = parseHttpDate(ifRange);
  return when && mtimeMs != 0 && *when == static_cast<std::time_t>(mtimeMs / 1000);
}

void sendBody(const Ctx& c, Content& f, filmserve::Response& res, const std::string& tag) {
  filmserve::ByteRange range;
  if (std::string h = c.Get("Range"); !h.empty() && rangeHolds(c, tag, f.MtimeMs))
    range = filmserve::parseRange(h, static_cast<std::int64_t>(f.Size));
  std::uint64_t offset = 0, length = f.Size;
  if (range.kind == filmserve::ByteRange::kUnsatisfiable) {
    res.result(http::status::range_not_satisfiable);
    res.set(http::field::content_range, "bytes */" + std::to_string(f.Size));
    res.content_length(0);
    return;
  }
  if (range.kind == filmserve::ByteRange::kRange) {
    offset = static_cast<std::uint64_t>(range.start);
    // Both ends are inclusive: 0-99 is 99 - 0 + 1 = 100 bytes.
    length = static_cast<std::uint64_t>(range.end - range.start + 1);
    res.result(http::status::partial_content);
    res.set(http::field::content_range, "bytes " + std::to_string(range.start) + "-" +
                                            std::to_string(range.end) + "/" + std::to_string(f.Size));
  } else {
    res.result(http::status::ok);
  }
  res.content_length(length);
  if (!f.File) {
    // Offset and length derive from Size, so the caller must set Size to the text's length for
    // in-memory content too; left at 0, nothing is sent.
    res.body().text = f.Text.substr(offset, length);
  } else {
    res.body().file = std::move(f.File);
    res.body().offset = offset;
    res.body().length = length;
  }
}

}  // namespace

void ServeContent(Ctx& c, Content f, filmserve::Response res, const std::string& tag) {
  res.version(11);
  if (f.MtimeMs != 0) res.set("Last-Modified", httpDate(static_cast<std::time_t>(f.MtimeMs / 1000)));
  if (int st = conditionalStatus(c, f.MtimeMs); st != 0) {
    res.result(static_cast<http::status>(st));
    return route::Adopt(c, std::move(res));
  }
  sendBody(c, f, res, tag);
  route::Adopt(c, std::move(res));
}

void SetFileHeaders(filmserve::Response& res, std::string_view type) {
  for (const auto& [name, value] : FileHeaders(type)) res.set(name, value);
}

std::string_view mediaType(std::string_view ext) {
  // Keys and values view string literals, so the returned view stays valid for the whole run.
  static const std::map<std::string_view, std::string_view> kTypes = {
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},       {".webp", "image/webp"},
      {".gif", "image/gif"},  {".avif", "image/avif"}, {".svg", "image/svg+xml"},   {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},  {".webm", "video/webm"}, {".mov", "video/quicktime"}, {".mp3", "audio/mpeg"},
      {".m4a", "audio/mp4"},  {".aac", "audio/aac"},   {".wav", "audio/wav"},       {".ogg", "audio/ogg"},
      {".opus", "audio/ogg"}, {".flac", "audio/flac"}};
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? std::string_view() : it->second;
}

std::string httpDate(std::time_t t) {
  std::tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  // The day and month names follow the process locale; the header needs the English ones of the
  // "C" locale.
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<std::time_t> parseHttpDate(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // strptime stops after the pattern, so text left over also means this is not a date.
  if (!end || *end) return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local zone.
  return timegm(&tm);
}

}  // namespace fw::route
