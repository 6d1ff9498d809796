// Reads film.html text into the film value, its checked form, every problem by line, and the byte
// places of its parts that the writer needs to write a changed value back over the old text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsval/value.h"

namespace fw::filmdoc {

// Byte offsets into the UTF-8 text, Start inclusive, End exclusive.
struct Span {
  std::size_t Start = 0;
  std::size_t End = 0;
  bool operator==(const Span&) const = default;
};

struct ClipPlace {
  std::size_t Start = 0;   // the clip's start tag
  std::size_t End = 0;     // the end of its end tag (of its start tag for <img> and "/>")
  std::vector<Span> Lead;  // comments between the previous clip (or the track's tag) and this one
  bool Named = false;      // the element had a non-empty id
};

struct TrackPlace {
  Span Open;               // the <section> start tag
  Span Close;              // its </section>
  std::vector<Span> Lead;  // comments between the previous track (or the body's start) and this one
  std::vector<Span> Tail;  // comments after the last clip, before </section>
  std::vector<ClipPlace> Clips;
};

struct Layout {
  std::size_t BodyStart = 0;  // the text before it is the head
  std::size_t BodyEnd = 0;    // the text from it on is the end of the page
  std::optional<Span> Viewport;
  std::vector<TrackPlace> Tracks;
  std::vector<Span> Tail;  // comments after the last track (all the body's when it has none)
  bool BodyTag = false;    // the body began after a <body> start tag
};

struct FilmText {
  jsval::Value Film;  // the film value after the checks filled ids and rounded times; else undefined
  jsval::Value Doc;   // the normalised film; undefined when there is any problem
  std::vector<std::string> Problems;      // "film.html:{line}: ..." in reading order; empty when good
  std::optional<filmdoc::Layout> Layout;  // none when there is any problem
};

FilmText ReadFilmText(std::string_view text);

}  // namespace fw::filmdoc
