// Sending a file's bytes as a reply, as the HTTP standard has content served: Last-Modified from its
// modification time, the conditional headers answered with 304 and 412, byte ranges with 206 and
// 416, and the content types of media files by their ending.
//   filmserve::Response res;
//   res.set("Content-Type", route::mediaType(".mp3"));   // "audio/mpeg"
//   route::ServeContent(c, {.File = open, .Size = st.st_size, .MtimeMs = ms}, std::move(res));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "filmserve/filmserve.h"
#include "route/wire.h"

namespace fw::route {

// What to send: an open regular file streamed from disk, or bytes held in memory.
struct Content {
  std::shared_ptr<filmserve::OpenFile> File;  // null: Text is sent
  std::string Text;
  std::uint64_t Size = 0;
  std::int64_t MtimeMs = 0;  // milliseconds since 1970; 0 when the content has none
};

// Answers with the content on top of the headers already in `res`: Last-Modified (when known), then
// 412 for an If-Unmodified-Since before it, 304 for an If-Modified-Since at or after it (unless an
// If-None-Match is given, which the caller weighs), 416 for an unsatisfiable Range, 206 with
// Content-Range for a Range that still holds (If-Range naming `tag` or the modification time), else
// 200 with Content-Length.
void ServeContent(Ctx& c, Content f, filmserve::Response res, const std::string& tag = "");

// Sets route::FileHeaders (route/answer.h) on a reply built for ServeContent.
void SetFileHeaders(filmserve::Response& res, std::string_view type);

// The content type of a lower-case file ending with its dot (".mp3"), or "" when it is not known.
std::string_view mediaType(std::string_view ext);

}  // namespace fw::route
