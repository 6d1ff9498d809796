// Prints what the engine makes of film cases read from standard input, one JSON line per case, for
// the comparison with the browser's film document module (server/jsassets/test/film-doc-agree.mjs).
// A case is a kind letter, the byte length of its body in decimal, a colon and the body:
//   R  a film.html text: its reading (problems, value, doc, the texts its layout spans), the clip
//      facts of its value, and the value written back over the text and as a new file
//   K  a film value as JSON, a NUL byte and an old text: the check of the value (problems, doc,
//      whole, the value as the check left it) and the clip facts of the value as given
//   C  as K, and the value written over the old text
// Layout places are printed as the texts they span, since the engine counts bytes where the browser
// counts UTF-16 units.
#include <optional>
#include <string>
#include <string_view>

#include "filmdoc/check.h"
#include "filmdoc/reader.h"
#include "filmdoc/typed.h"
#include "filmdoc/writer.h"
#include "jsval/cases.h"
#include "jsval/value.h"

namespace {

using fw::jsval::Value;
namespace fd = fw::filmdoc;

Value str(std::string_view s) { return Value::NewString(std::string(s)); }

Value orNull(const Value& v) { return v.IsUndefined() ? Value::NewNull() : v; }

Value texts(const std::vector<std::string>& list) {
  Value out = Value::NewArray();
  for (const auto& s : list) out.Append(str(s));
  return out;
}

Value slice(std::string_view text, const fd::Span& s) { return str(text.substr(s.Start, s.End - s.Start)); }

Value slices(std::string_view text, const std::vector<fd::Span>& spans) {
  Value out = Value::NewArray();
  for (const auto& s : spans) out.Append(slice(text, s));
  return out;
}

Value layoutOf(std::string_view text, const fd::Layout& l) {
  Value out = Value::NewObject();
  out.Set("head", str(text.substr(0, l.BodyStart)));
  out.Set("end", str(text.substr(l.BodyEnd)));
  out.Set("viewport", l.Viewport ? slice(text, *l.Viewport) : Value::NewNull());
  out.Set("bodyTag", Value::NewBool(l.BodyTag));
  Value tracks = Value::NewArray();
  for (const auto& t : l.Tracks) {
    Value track = Value::NewObject();
    track.Set("open", slice(text, t.Open));
    track.Set("close", slice(text, t.Close));
    track.Set("lead", slices(text, t.Lead));
    track.Set("tail", slices(text, t.Tail));
    Value clips = Value::NewArray();
    for (const auto& c : t.Clips) {
      Value clip = Value::NewObject();
      clip.Set("text", slice(text, fd::Span{c.Start, c.End}));
      clip.Set("lead", slices(text, c.Lead));
      clip.Set("named", Value::NewBool(c.Named));
      clips.Append(clip);
    }
    track.Set("clips", clips);
    tracks.Append(track);
  }
  out.Set("tracks", tracks);
  out.Set("tail", slices(text, l.Tail));
  return out;
}

// Kind, speed and fade of every clip in the film's track lists.
Value facts(const Value& film) {
  Value out = Value::NewArray();
  for (const Value& t : film.Get("tracks").Items()) {
    for (const Value& c : t.Get("clips").Items()) {
      Value row = Value::NewArray();
      row.Append(str(fd::KindOf(c)));
      row.Append(Value::NewNumber(fd::ClipSpeed(c)));
      fd::Fade f = fd::ClipFade(c);
      row.Append(f.Has ? Value::NewArray({Value::NewNumber(f.In), Value::NewNumber(f.Out)})
                       : Value::NewNull());
      out.Append(row);
    }
  }
  return out;
}

Value written(const Value& value, std::string_view before) {
  Value out = Value::NewObject();
  auto text = fd::FilmHtml(value, before);
  if (text)
    out.Set("text", str(*text));
  else
    out.Set("error", str(text.error().text()));
  return out;
}

Value readCase(std::string_view text) {
  fd::FilmText r = fd::ReadFilmText(text);
  Value out = Value::NewObject();
  out.Set("problems", texts(r.Problems));
  out.Set("value", orNull(r.Film));
  out.Set("doc", orNull(r.Doc));
  out.Set("layout", r.Layout ? layoutOf(text, *r.Layout) : Value::NewNull());
  if (r.Film.IsUndefined()) return out;
  out.Set("facts", facts(r.Film));
  out.Set("again", written(r.Film, text));
  out.Set("fresh", written(r.Film, ""));
  return out;
}

Value checkCase(std::string_view body, bool write) {
  std::size_t nul = body.find('\0');
  std::string_view json = body.substr(0, nul),
                   before = nul == std::string_view::npos ? "" : body.substr(nul + 1);
  auto parsed = fw::jsval::Parse(json);
  if (!parsed) {
    Value out = Value::NewObject();
    out.Set("bad", str(parsed.error().text()));
    return out;
  }
  Value value = *parsed;
  Value out = Value::NewObject();
  out.Set("facts", facts(value));
  Value checked = fw::jsval::Clone(value);
  fd::FilmRead r = fd::ReadFilm(checked);
  out.Set("problems", texts(r.problems));
  out.Set("doc", orNull(r.doc));
  out.Set("whole", Value::NewBool(r.whole));
  out.Set("value", checked);
  if (write) out.Set("write", written(value, before));
  return out;
}

std::optional<std::string> answer(char kind, std::string_view body) {
  Value result;
  if (kind == 'R') {
    result = readCase(body);
  } else if (kind == 'K' || kind == 'C') {
    result = checkCase(body, kind == 'C');
  } else {
    return std::nullopt;
  }
  std::string out;
  fw::jsval::StringifyTo(result, out);
  return out;
}

}  // namespace

int main() { return fw::jsval::AnswerCases("filmdoc-dump", answer); }
