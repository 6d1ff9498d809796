#include "filmdoc/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>

#include "base/digest.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "filmdoc/check.h"
#include "filmdoc/internal.h"
#include "filmdoc/reader.h"
#include "filmdoc/tagtext.h"
#include "filmdoc/tagtext_internal.h"
#include "jsval/convert.h"

namespace fw::filmdoc {

using jsval::Value;

namespace {

struct KeptClip {
  Value clip;
  const ClipPlace* place = nullptr;
  bool named = false;
};

bool isArray(const Value& v) { return v.Kind() == jsval::kArray; }

// What a value writes as in JSON text: null for NaN and the infinities (and array holes).
bool jsonNull(const Value& v) {
  return v.Kind() == jsval::kNull || v.Kind() == jsval::kUndefined ||
         (v.Kind() == jsval::kNumber && !std::isfinite(v.Num()));
}

bool hasIndexName(const Value& o) {
  for (const jsval::Member& m : o.Members())
    if (m.key[0] >= '0' && m.key[0] <= '9' && jsval::IsArrayIndex(m.key)) return true;
  return false;
}

// Whether two defined values have the same JSON text, without writing either: jsval::Equal
// without its two texts, for the many clips a write compares.
bool sameJSON(const Value& a, const Value& b) {
  if (jsonNull(a) || jsonNull(b)) return jsonNull(a) && jsonNull(b);
  if (a.Kind() != b.Kind()) return false;
  switch (a.Kind()) {
    case jsval::kBoolean:
      return a.Bool() == b.Bool();
    case jsval::kNumber:
      return a.Num() == b.Num();  // finite here; 0 and -0 both write 0
    case jsval::kString:
      return a.Str() == b.Str();
    case jsval::kArray: {
      const jsval::Array& x = a.Items();
      const jsval::Array& y = b.Items();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); i++)
        if (!sameJSON(x[i], y[i])) return false;
      return true;
    }
    case jsval::kObject: {
      // Members holding undefined write nothing; index names list first, so fall back to the
      // sorted order only when there are any.
      if (hasIndexName(a) || hasIndexName(b)) {
        std::vector<std::string> na = a.Keys(), nb = b.Keys();
        std::size_t i = 0, j = 0;
        const Value* va = nullptr;
        const Value* vb = nullptr;
        while (true) {
          while (i < na.size() && (va = a.Member(na[i]))->IsUndefined()) i++;
          while (j < nb.size() && (vb = b.Member(nb[j]))->IsUndefined()) j++;
          if (i == na.size() || j == nb.size()) return i == na.size() && j == nb.size();
          if (na[i] != nb[j] || !sameJSON(*va, *vb)) return false;
          i++, j++;
        }
      }
      std::span<const jsval::Member> ma = a.Members(), mb = b.Members();
      std::size_t i = 0, j = 0;
      while (true) {
        while (i < ma.size() && ma[i].val.IsUndefined()) i++;
        while (j < mb.size() && mb[j].val.IsUndefined()) j++;
        if (i == ma.size() || j == mb.size()) return i == ma.size() && j == mb.size();
        if (ma[i].tag != mb[j].tag || ma[i].key != mb[j].key || !sameJSON(ma[i].val, mb[j].val)) return false;
        i++, j++;
      }
    }
    default:
      return false;
  }
}

Value shallowObject(const Value& o) { return jsval::ShallowCopy(o); }

// A copy of the value for the check to change: the check fills clip ids and rounds clip times and
// override fades in place, so the film, its tracks, their clips and the clips' override entries are
// copied (each place on its own, as a deep copy would) and all else is shared, being only read.
Value checkCopy(const Value& film) {
  if (film.Kind() != jsval::kObject) return film;
  Value out = shallowObject(film);
  const Value* tracks = film.Member("tracks");
  if (!tracks || !isArray(*tracks)) return out;
  jsval::Array outTracks;
  outTracks.reserve(tracks->Len());
  for (const Value& t : tracks->Items()) {
    if (t.Kind() != jsval::kObject) {
      outTracks.push_back(t);
      continue;
    }
    Value track = shallowObject(t);
    const Value* clips = t.Member("clips");
    if (clips && isArray(*clips)) {
      jsval::Array outClips;
      outClips.reserve(clips->Len());
      for (const Value& c : clips->Items()) {
        if (c.Kind() != jsval::kObject) {
          outClips.push_back(c);
          continue;
        }
        Value clip = shallowObject(c);
        const Value* overrides = c.Member("overrides");
        if (overrides && isArray(*overrides)) {
          jsval::Array entries;
          entries.reserve(overrides->Len());
          for (const Value& e : overrides->Items())
            entries.push_back(e.Kind() == jsval::kObject ? shallowObject(e) : e);
          clip.Set("overrides", Value::NewArray(std::move(entries)));
        }
        outClips.push_back(std::move(clip));
      }
      track.Set("clips", Value::NewArray(std::move(outClips)));
    }
    outTracks.push_back(std::move(track));
  }
  out.Set("tracks", Value::NewArray(std::move(outTracks)));
  return out;
}

Value orEmpty(const Value& v) { return nullish(v) ? Value::NewObject() : v; }

Value checkedClip(const Value& doc, std::size_t ti, std::size_t ci) {
  if (doc.IsUndefined()) return Value();
  Value track = doc.Get("tracks").Index(static_cast<std::int64_t>(ti));
  Value clips = track.Get("clips");
  if (!isArray(clips)) return Value();
  return clips.Index(static_cast<std::int64_t>(ci));
}

void copyComments(std::string_view before, const std::vector<Span>& spans, std::string_view indent,
                  std::string& out) {
  for (const Span& s : spans) {
    std::string_view c = before.substr(s.Start, s.End - s.Start);
    out += indent;
    out += c;
    // A comment left open runs to the end of the text: a line feed after it would join it and
    // make it grow with every write.
    if (c.size() >= 7 && c.ends_with("-->")) out += '\n';
  }
}

bool asciiFoldEq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x |= 0x20;
    if (y >= 'A' && y <= 'Z') y |= 0x20;
    if (x != y) return false;
  }
  return true;
}

bool wordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where the viewport meta goes in a head without one: after the first <head> start tag, else after
// a doctype at the very start, else at the start; npos for the start.
std::size_t viewportSpot(std::string_view head) {
  for (std::size_t i = head.find('<'); i != std::string_view::npos; i = head.find('<', i + 1)) {
    if (!asciiFoldEq(head.substr(i + 1, 4), "head")) continue;
    if (i + 5 < head.size() && wordByte(head[i + 5])) continue;
    std::size_t gt = head.find('>', i + 5);
    if (gt == std::string_view::npos) break;
    return gt + 1;
  }
  // White space as the head pattern knows it, then "<!doctype".
  static const std::string_view spaces[] = {
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u00A0", "\u1680", "\u2000",
      "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009",
      "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF"};
  std::size_t i = 0;
  for (bool more = true; more;) {
    more = false;
    for (auto sp : spaces) {
      if (head.substr(i).starts_with(sp)) {
        i += sp.size();
        more = true;
        break;
      }
    }
  }
  if (head.substr(i, 2) == "<!" && asciiFoldEq(head.substr(i + 2, 7), "doctype")) {
    std::size_t gt = head.find('>', i + 9);
    if (gt != std::string_view::npos) return gt + 1;
  }
  return std::string_view::npos;
}

std::string filmHtml(const Value& value, std::string_view before, const FilmText* given) {
  FilmText read;
  const FilmText& old = given ? *given : read;
  if (!before.empty() && !given) read = ReadFilmText(before);
  Value copy = ReadFilm(checkCopy(value)).doc;
  bool counts = !before.empty() && !old.Doc.IsUndefined() && old.Layout.has_value();
  Value stage = value.Get("stage");
  if (nullish(stage)) stage = defaultStage();

  std::unordered_map<std::string, KeptClip> kept;
  if (counts) {
    Value oldTracks = old.Doc.Get("tracks");
    for (std::size_t ti = 0; ti < old.Layout->Tracks.size(); ti++) {
      const TrackPlace& tp = old.Layout->Tracks[ti];
      Value clips = oldTracks.Index(static_cast<std::int64_t>(ti)).Get("clips");
      for (std::size_t ci = 0; ci < tp.Clips.size(); ci++) {
        Value c = clips.Index(static_cast<std::int64_t>(ci));
        kept[jsStr(c.Get("id"))] = KeptClip{c, &tp.Clips[ci], tp.Clips[ci].Named};
      }
    }
  }

  std::string body;
  body.reserve(before.size() + 256);
  Value tracks = value.Get("tracks");
  if (isArray(tracks)) {
    Value oldTracks = counts ? old.Doc.Get("tracks") : Value();
    for (std::size_t ti = 0; ti < tracks.Len(); ti++) {
      Value track = tracks.Index(static_cast<std::int64_t>(ti));
      const TrackPlace* oldPlace =
          counts && ti < old.Layout->Tracks.size() ? &old.Layout->Tracks[ti] : nullptr;
      Value oldTrack = oldPlace ? oldTracks.Index(static_cast<std::int64_t>(ti)) : Value();
      if (oldPlace) copyComments(before, oldPlace->Lead, "", body);
      bool sameTag = oldPlace && !oldTrack.IsUndefined();
      for (const char* flag : {"hidden", "muted", "locked"})
        if (sameTag && truthy(oldTrack.Get(flag)) != truthy(track.Get(flag))) sameTag = false;
      if (sameTag && !jsval::Equal(orEmpty(oldTrack.Get("attrs")), orEmpty(track.Get("attrs"))))
        sameTag = false;
      if (sameTag)
        body += before.substr(oldPlace->Open.Start, oldPlace->Open.End - oldPlace->Open.Start);
      else
        appendSectionTag(track, body);
      body += '\n';
      Value clips = track.Get("clips");
      if (isArray(clips)) {
        for (std::size_t ci = 0; ci < clips.Len(); ci++) {
          Value clip = checkedClip(copy, ti, ci);
          if (nullish(clip)) clip = clips.Index(static_cast<std::int64_t>(ci));
          const KeptClip* entry = nullptr;
          Value id = clip.Get("id");
          if (id.Kind() == jsval::kString) {
            auto it = kept.find(id.Str());
            if (it != kept.end()) entry = &it->second;
          }
          if (entry) copyComments(before, entry->place->Lead, "  ", body);
          body += "  ";
          if (entry && entry->named && !clip.IsUndefined() && sameJSON(entry->clip, clip))
            body += before.substr(entry->place->Start, entry->place->End - entry->place->Start);
          else
            appendClipTag(clip, body);
          body += '\n';
        }
      }
      if (oldPlace) copyComments(before, oldPlace->Tail, "  ", body);
      body += "</section>\n";
    }
  }
  if (counts) copyComments(before, old.Layout->Tail, "", body);

  if (!counts) {
    std::string out = "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n" + viewportTag(stage) +
                      "\n</head>\n<body>";
    out += '\n';
    out += body;
    out += "</body>\n</html>\n";
    return out;
  }

  const Layout& layout = *old.Layout;
  std::string head(before.substr(0, layout.BodyStart));
  Value oldStage = old.Doc.Get("stage");
  if (!jsval::StrictEqual(oldStage.Get("w"), stage.Get("w")) ||
      !jsval::StrictEqual(oldStage.Get("h"), stage.Get("h"))) {
    std::string tag = viewportTag(stage);
    if (layout.Viewport) {
      head.replace(layout.Viewport->Start, layout.Viewport->End - layout.Viewport->Start, tag);
    } else {
      std::size_t spot = viewportSpot(head);
      head.insert(spot == std::string_view::npos ? 0 : spot, "\n" + tag);
    }
  }
  std::string out;
  out.reserve(head.size() + body.size() + before.size() - layout.BodyEnd + 1);
  out += head;
  // The body begins with a line feed of its own. A film whose body began without a <body> tag
  // keeps the white space before its first track in its head: a line feed already ending the head
  // stands for the body's, so writing the same value again gives the same text.
  if (layout.BodyTag || (!head.empty() && head.back() != '\n')) out += '\n';
  out += body;
  out += before.substr(layout.BodyEnd);
  return out;
}

}  // namespace

Result<std::string> FilmHtml(const Value& value, std::string_view before) {
  try {
    return filmHtml(value, before, nullptr);
  } catch (const TypeError& e) {
    return std::unexpected(e.AsError());
  }
}

Result<std::string> FilmHtmlOver(const Value& value, std::string_view before, const FilmText& read) {
  try {
    return filmHtml(value, before, &read);
  } catch (const TypeError& e) {
    return std::unexpected(e.AsError());
  }
}

namespace {

// A rev is the first 8 bytes of the SHA-256 digest, in hex.
std::string revDigits(std::string_view hex) { return std::string(hex.substr(0, 16)); }

}  // namespace

std::string RevOf(std::string_view text) { return revDigits(Sha256Hex(text)); }

Result<std::string> RevOfFile(const std::filesystem::path& path) {
  auto hex = FileDigestHex(DigestKind::SHA256, path);
  if (!hex) return Fail(hex.error());
  return revDigits(*hex);
}

}  // namespace fw::filmdoc
