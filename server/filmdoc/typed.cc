#include "filmdoc/typed.h"

#include <cmath>

#include "base/format.h"
#include "filmdoc/check.h"
#include "filmdoc/markup.h"
#include "filmdoc/markup_internal.h"
#include "filmdoc/reader.h"

namespace fw::filmdoc {

using jsval::Value;

namespace {

// A member's path in a decoding error, as pieces on the stack: the text is only made for an error.
struct Path {
  Path(const char* root) : part(root) {}  // NOLINT: a root path is written as its text
  Path(const Path* parent, std::string_view part) : parent(parent), part(part) {}
  std::string str() const { return parent ? parent->str() + std::string(part) : std::string(part); }

  const Path* parent = nullptr;
  std::string_view part;
};

Path operator+(const Path& p, std::string_view part) { return Path(&p, part); }

// Decoding of the checked film value into the records. Like a JSON decoder: keys without a field
// are ignored, absent and null members leave the field zero, and a member of the wrong kind or a
// number that does not fit its field is an error naming the member's path.
class Decoder {
 public:
  std::optional<Error> err;

  bool failed() const { return err.has_value(); }

  void fail(const Path& path, const Value& v, std::string_view want) {
    if (err) return;
    std::string what;
    switch (v.Kind()) {
      case jsval::kNumber:
        what = "number " + jsval::FormatNumber(v.Num());
        break;
      case jsval::kString:
        what = "string";
        break;
      case jsval::kBoolean:
        what = "bool";
        break;
      case jsval::kArray:
        what = "array";
        break;
      default:
        what = "object";
    }
    err = Error(Sprintf("cannot decode %s into %s of type %s", what, path.str(), want));
  }

  static bool absent(const Value& v) { return v.IsUndefined() || v.Kind() == jsval::kNull; }

  void integer(const Value& v, const Path& path, std::int64_t& out) {
    if (absent(v)) return;
    double n = v.Num();
    // The range of a 64-bit whole number: [-2^63, 2^63).
    if (v.Kind() != jsval::kNumber || !std::isfinite(n) || n != std::trunc(n) || n < -9223372036854775808.0 ||
        n >= 9223372036854775808.0) {
      fail(path, v, "int64");
      return;
    }
    out = static_cast<std::int64_t>(n);
  }

  void number(const Value& v, const Path& path, double& out) {
    if (absent(v)) return;
    if (v.Kind() != jsval::kNumber) return fail(path, v, "float64");
    out = v.Num();
  }

  void number(const Value& v, const Path& path, std::optional<double>& out) {
    if (absent(v)) return;
    double n = 0;
    number(v, path, n);
    if (!failed()) out = n;
  }

  void text(const Value& v, const Path& path, std::string& out) {
    if (absent(v)) return;
    if (v.Kind() != jsval::kString) return fail(path, v, "string");
    out = v.Str();
  }

  void boolean(const Value& v, const Path& path, bool& out) {
    if (absent(v)) return;
    if (v.Kind() != jsval::kBoolean) return fail(path, v, "bool");
    out = v.Bool();
  }

  bool object(const Value& v, const Path& path, std::string_view type) {
    if (absent(v)) return false;
    if (v.Kind() != jsval::kObject) {
      fail(path, v, type);
      return false;
    }
    return true;
  }

  bool array(const Value& v, const Path& path, std::string_view type) {
    if (absent(v)) return false;
    if (v.Kind() != jsval::kArray) {
      fail(path, v, type);
      return false;
    }
    return true;
  }

  void numbers(const Value& v, const Path& path, std::vector<double>& out) {
    if (!array(v, path, "[]float64")) return;
    out.clear();
    for (const Value& item : v.Items()) {
      double n = 0;
      number(item, path, n);
      out.push_back(n);
    }
  }

  void pair(const Value& v, const Path& path, std::optional<std::array<double, 2>>& out) {
    if (!array(v, path, "[2]float64")) return;
    std::array<double, 2> p{0, 0};
    for (std::size_t i = 0; i < 2 && i < v.Len(); i++) number(v.Index(i), path, p[i]);
    out = p;
  }

  void texts(const Value& v, const Path& path, std::map<std::string, std::string>& out) {
    if (!object(v, path, "map[string]string")) return;
    for (auto& k : v.Keys()) {
      std::string s;
      text(v.Get(k), path + "." + k, s);
      out[k] = s;
    }
  }

  void size(const Value& v, const Path& path, filmdoc::Size& out) {
    if (!object(v, path, "Size")) return;
    integer(v.Get("w"), path + ".w", out.W);
    integer(v.Get("h"), path + ".h", out.H);
  }

  void box(const Value& v, const Path& path, FilmBox& out) {
    if (!object(v, path, "FilmBox")) return;
    number(v.Get("x"), path + ".x", out.X);
    number(v.Get("y"), path + ".y", out.Y);
    number(v.Get("w"), path + ".w", out.W);
    number(v.Get("h"), path + ".h", out.H);
    number(v.Get("r"), path + ".r", out.R);
  }

  void override(const Value& v, const Path& path, FilmOverride& out) {
    if (!object(v, path, "FilmOverride")) return;
    text(v.Get("at"), path + ".at", out.At);
    number(v.Get("n"), path + ".n", out.N);
    pair(v.Get("t"), path + ".t", out.T);
    Value s = v.Get("s");
    if (s.Kind() == jsval::kArray) {
      std::optional<std::array<double, 2>> p;
      pair(s, path + ".s", p);
      if (p) out.S = *p;
    } else if (!absent(s)) {
      double n = 0;
      number(s, path + ".s", n);
      out.S = n;
    }
    number(v.Get("r"), path + ".r", out.R);
    Value style = v.Get("style");
    if (object(style, path + ".style", "map[string]any")) {
      for (auto& k : style.Keys()) {
        Value sv = style.Get(k);
        if (sv.Kind() == jsval::kString)
          out.Style[k] = sv.Str();
        else if (sv.Kind() == jsval::kNumber)
          out.Style[k] = sv.Num();
        else if (!absent(sv))
          fail(path + ".style." + k, sv, "string or float64");
      }
    }
    boolean(v.Get("lock"), path + ".lock", out.Lock);
    text(v.Get("text"), path + ".text", out.Text);
    pair(v.Get("fade"), path + ".fade", out.Fade);
  }

  void clip(const Value& v, const Path& path, FilmClip& out) {
    if (!object(v, path, "FilmClip")) return;
    text(v.Get("src"), path + ".src", out.Src);
    text(v.Get("id"), path + ".id", out.ID);
    number(v.Get("at"), path + ".at", out.At);
    numbers(v.Get("time"), path + ".time", out.Time);
    Value b = v.Get("box");
    if (object(b, path + ".box", "FilmBox")) {
      out.Box.emplace();
      box(b, path + ".box", *out.Box);
    }
    Value sz = v.Get("size");
    if (object(sz, path + ".size", "Size")) {
      out.Size.emplace();
      size(sz, path + ".size", *out.Size);
    }
    number(v.Get("volume"), path + ".volume", out.Volume);
    number(v.Get("speed"), path + ".speed", out.Speed);
    text(v.Get("class"), path + ".class", out.Class);
    text(v.Get("style"), path + ".style", out.Style);
    boolean(v.Get("sound"), path + ".sound", out.Sound);
    Value ov = v.Get("overrides");
    if (array(ov, path + ".overrides", "[]FilmOverride")) {
      for (const Value& e : ov.Items()) {
        out.Overrides.emplace_back();
        override(e, path + ".overrides", out.Overrides.back());
      }
    }
    texts(v.Get("attrs"), path + ".attrs", out.Attrs);
  }

  void track(const Value& v, const Path& path, FilmTrack& out) {
    if (!object(v, path, "FilmTrack")) return;
    Value clips = v.Get("clips");
    if (array(clips, path + ".clips", "[]FilmClip")) {
      for (const Value& c : clips.Items()) {
        out.Clips.emplace_back();
        clip(c, path + ".clips", out.Clips.back());
      }
    }
    boolean(v.Get("locked"), path + ".locked", out.Locked);
    boolean(v.Get("hidden"), path + ".hidden", out.Hidden);
    boolean(v.Get("muted"), path + ".muted", out.Muted);
    texts(v.Get("attrs"), path + ".attrs", out.Attrs);
  }

  void doc(const Value& v, FilmDoc& out) {
    if (!object(v, "film", "FilmDoc")) return;
    size(v.Get("stage"), "stage", out.Stage);
    Value tracks = v.Get("tracks");
    if (array(tracks, "tracks", "[]FilmTrack")) {
      for (const Value& t : tracks.Items()) {
        out.Tracks.emplace_back();
        track(t, "tracks", out.Tracks.back());
      }
    }
  }
};

}  // namespace

Value ToValue(const FilmBox& box) {
  Value v = Value::NewObject();
  v.Set("x", Value::NewNumber(box.X));
  v.Set("y", Value::NewNumber(box.Y));
  if (box.W) v.Set("w", Value::NewNumber(*box.W));
  if (box.H) v.Set("h", Value::NewNumber(*box.H));
  if (box.R) v.Set("r", Value::NewNumber(*box.R));
  return v;
}

FilmFile ReadFilmFile(std::string_view text) {
  FilmText read = ReadFilmText(text);
  FilmFile out;
  out.Problems = std::move(read.Problems);
  if (read.Film.IsUndefined()) return out;
  // The value as read (ids filled and times rounded by the checks), not the normalised doc: a src
  // written with backslashes keeps them here.
  Decoder d;
  FilmDoc doc;
  d.doc(read.Film, doc);
  if (d.err) {
    out.Problems.push_back("film.html:读出的值无法装入类型化结构:" + d.err->text());
    out.Err = d.err;
    return out;
  }
  out.Doc = std::move(doc);
  return out;
}

std::string_view KindOfView(const Value& clip) {
  const Value* src = clip.Member("src");
  if (!src || src->Kind() != jsval::kString) return "";
  std::string_view kind = ClipKind(src->Str());
  if (kind == "video") {
    const Value* sound = clip.Member("sound");
    if (sound && sound->Kind() == jsval::kBoolean && sound->Bool()) return "sound";
  }
  return kind;
}

std::string KindOf(const Value& clip) { return std::string(KindOfView(clip)); }

double ClipSpeed(const Value& clip) {
  std::string kind = KindOf(clip);
  if (kind == "page" || kind == "still") return 1;
  Value speed = clip.Get("speed");
  if (speed.Kind() != jsval::kNumber) return 1;
  double s = speed.Num();
  if (!std::isfinite(s) || s < kSpeedMin || s > kSpeedMax) return 1;
  return s;
}

Fade ClipFade(const Value& clip) {
  Value overrides = clip.Get("overrides");
  if (overrides.Kind() != jsval::kArray) return {};
  for (const Value& e : overrides.Items()) {
    if (e.Kind() != jsval::kObject || e.Has("at")) continue;
    Value fade = e.Get("fade");
    if (fade.Kind() != jsval::kArray || fade.Len() != 2) return {};
    Value a = fade.Index(0), b = fade.Index(1);
    if (a.Kind() != jsval::kNumber || b.Kind() != jsval::kNumber) return {};
    double in = a.Num(), out = b.Num();
    if (!std::isfinite(in) || !std::isfinite(out) || in < 0 || out < 0) return {};
    if (in <= 0 && out <= 0) return {};
    return {true, in, out};
  }
  return {};
}

}  // namespace fw::filmdoc
