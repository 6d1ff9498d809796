/*
 * Turns the markup of a film into a value with a stage and tracks of clips, or into a list of
 * problems that point at lines of film.html. Reader takes the stage from the head, then walks the
 * body, where a section element becomes a track and ClipOfTag turns a clip element inside it into
 * a value. Reading mostly goes on after a problem, so one pass can report several. Without
 * problems the value goes to ReadFilm, and placeLines rewrites the places its problems name as
 * file lines. Track values, layout places and line lists are appended together, because index i
 * must mean the same track in all three.
 */
#include "filmdoc/reader.h"

#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf16.h"
#include "filmdoc/check.h"
#include "filmdoc/internal.h"
#include "filmdoc/markup.h"
#include "filmdoc/markup_internal.h"
#include "filmdoc/tagtext_internal.h"

namespace fw::filmdoc {

using jsval::Value;

namespace {

// Opening tags that leave the reader in the head. An opening tag with another name starts the
// body, even where no body tag is written.
constexpr std::array<std::string_view, 9> kHeadTags = {"html",  "head", "meta",   "link",    "style",
                                                       "title", "base", "script", "noscript"};
// Elements that have no closing tag. passOver() steps over just the one mark for these; looking
// for a close of br, say, would swallow the rest of the film.
constexpr std::array<std::string_view, 14> kVoidTags = {"img",  "meta",  "link",   "br",    "hr",
                                                        "base", "input", "source", "track", "col",
                                                        "area", "embed", "param",  "wbr"};

// Compares exactly, with no folding of case, so the name has to come in the lower case the lists
// are written in.
template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view name) {
  for (auto s : set)
    if (s == name) return true;
  return false;
}

// The kind of clip of an element, "" for elements that are no clip.
std::string_view kindOfTag(std::string_view tag) {
  // These words are compared with what ClipKind() gives for a file in checkSrc(), so both must use
  // the same spelling. An empty result also serves as the test for "not a clip element".
  if (tag == "iframe") return "page";
  if (tag == "video") return "video";
  if (tag == "img") return "still";
  if (tag == "audio") return "sound";
  return "";
}

// Shared by head styles and a clip's own style attribute, so the wording names neither of them;
// the caller puts the place in front.
const std::string kStillCSS =
    "a film's CSS holds still — what moves is a web page of its own, a clip (its animation runs on "
    "the clip's time; in film.html it would run on the film's).";

const std::string kNoSoundText =
    "a page has no sound: a sound is a clip of its own, an <audio> (or a <video>'s own sound).";
const std::string kStillNoSoundText =
    "a still has no sound: a sound is a clip of its own, an <audio> (or a <video>'s own sound).";
const std::string kSizeText = "size is the px a web page is laid out at: a file has its own size.";

enum class Kind { kNone, kPage, kVideo, kStill, kSound };

// Done once per clip, so that the checks made for every attribute compare enum values and not
// text.
Kind kindOf(std::string_view kind) {
  if (kind == "page") return Kind::kPage;
  if (kind == "video") return Kind::kVideo;
  if (kind == "still") return Kind::kStill;
  if (kind == "sound") return Kind::kSound;
  return Kind::kNone;
}

// The attributes a clip element takes, told apart once per attribute.
enum class ClipAttr { kNone, kId, kSrc, kAt, kSpeed, kVolume, kMuted, kSize, kClass, kStyle, kOverrides };

// Switches on the length first, so a name is compared with four candidates at most (length 5) and
// an unknown length with none. A new attribute must go under the case of its own length, or it is
// never recognised.
ClipAttr clipAttrOf(std::string_view n) {
  switch (n.size()) {
    case 2:
      return n == "id" ? ClipAttr::kId : n == "at" ? ClipAttr::kAt : ClipAttr::kNone;
    case 3:
      return n == "src" ? ClipAttr::kSrc : ClipAttr::kNone;
    case 4:
      return n == "size" ? ClipAttr::kSize : ClipAttr::kNone;
    case 5:
      return n == "speed"   ? ClipAttr::kSpeed
             : n == "muted" ? ClipAttr::kMuted
             : n == "class" ? ClipAttr::kClass
             : n == "style" ? ClipAttr::kStyle
                            : ClipAttr::kNone;
    case 6:
      return n == "volume" ? ClipAttr::kVolume : ClipAttr::kNone;
    case 9:
      return n == "overrides" ? ClipAttr::kOverrides : ClipAttr::kNone;
    default:
      return ClipAttr::kNone;
  }
}

// What one kind of clip does not take, and why; null when it takes it.
const std::string* notOfKind(Kind kind, ClipAttr attr) {
  // These are static because the function hands out their addresses, which the caller reads after
  // the return.
  static const std::string pageSpeed = "a page has no speed: its own frame(t) decides how fast it moves.";
  static const std::string stillSpeed = "a still has no speed: it holds for as long as its #t=0,length.";
  static const std::string soundStyle = "a sound has no look: it is heard, not seen.";
  switch (kind) {
    // A page may take size, as the one kind that is laid out by it; the other three kinds refuse
    // it with kSizeText.
    case Kind::kPage:
      if (attr == ClipAttr::kVolume || attr == ClipAttr::kMuted) return &kNoSoundText;
      if (attr == ClipAttr::kSpeed) return &pageSpeed;
      break;
    case Kind::kVideo:
      if (attr == ClipAttr::kSize) return &kSizeText;
      break;
    case Kind::kStill:
      if (attr == ClipAttr::kVolume || attr == ClipAttr::kMuted) return &kStillNoSoundText;
      if (attr == ClipAttr::kSpeed) return &stillSpeed;
      if (attr == ClipAttr::kSize) return &kSizeText;
      break;
    // A sound's class does not get this far: readAttr() handles it before asking here.
    case Kind::kSound:
      if (attr == ClipAttr::kStyle) return &soundStyle;
      if (attr == ClipAttr::kSize) return &kSizeText;
      break;
    case Kind::kNone:
      break;
  }
  return nullptr;
}

const std::unordered_map<std::string_view, std::string_view>& attributeHints() {
  // Built on first use and kept. Keys and hints are views of string literals, which live as long
  // as the program, so the views stay valid after the lambda's own constants are gone.
  static const std::unordered_map<std::string_view, std::string_view> hints = [] {
    constexpr std::string_view at = "at=\"…\" (the film second it starts at)";
    constexpr std::string_view duration =
        "src=\"…#t=start,end\" (which seconds of the file it plays; a still, or a page without a "
        "duration: #t=0,length)";
    constexpr std::string_view track =
        "nothing: a clip's track is the <section> it is in (the first section is on top)";
    constexpr std::string_view speed = "speed=\"…\"";
    constexpr std::string_view plays = "nothing: the film plays its clips itself";
    constexpr std::string_view loads = "nothing: the film loads its clips itself";
    return std::unordered_map<std::string_view, std::string_view>{
        {"time",
         "the part of the file goes on src as a media fragment: src=\"a.mp4#t=2,6\" (its seconds "
         "2 to 6)"},
        {"start", at},
        {"data-start", at},
        {"offset", at},
        {"duration", duration},
        {"data-duration", duration},
        {"end", "src=\"…#t=start,end\" (which seconds of the file it plays)"},
        {"data-track-index", track},
        {"track", track},
        {"width", "style=\"width: …px\" (stage px)"},
        {"height", "style=\"height: …px\" (stage px)"},
        {"rate", speed},
        {"playbackrate", speed},
        {"gain", "volume=\"…\" (1 is the file's own level, 0 silent)"},
        {"autoplay", plays},
        {"controls", plays},
        {"playsinline", plays},
        {"loop", "nothing: the film plays its clips itself; a clip plays its part of the file once"},
        {"preload", loads},
        {"loading", loads},
        {"poster", "nothing: a video shows its own frames"},
        {"frameborder", "nothing: a page clip has no border"},
        {"scrolling", "nothing: a page clip never scrolls"},
        {"allow", "nothing"},
        {"allowfullscreen", "nothing"},
    };
  }();
  return hints;
}

// The box field of a placing style property, 0 when it is none.
char boxOfProp(std::string_view prop) {
  // The letter becomes the member's name in the box, and 'r' also selects degrees instead of px in
  // readBoxField().
  if (prop == "left") return 'x';
  if (prop == "top") return 'y';
  if (prop == "width") return 'w';
  if (prop == "height") return 'h';
  if (prop == "rotate") return 'r';
  return 0;
}

// Properties that would shift or hide a clip by another way than its box. They are refused and not
// kept in the style, so that the box stays the one source of a clip's place.
bool isPlacing(std::string_view prop) {
  static constexpr std::array<std::string_view, 11> placing = {
      "position",  "inset", "right",   "bottom",     "margin", "transform",
      "translate", "scale", "z-index", "visibility", "display"};
  return among(placing, prop);
}

bool startsWithFold(std::string_view s, std::size_t at, std::string_view word) {
  // Needs at <= s.size(): the subtraction is unsigned and would wrap to a huge length otherwise.
  // The loops that call it keep their index inside the text, and at == s.size() simply fails to
  // match.
  return s.size() - at >= word.size() && AsciiEqualFold(s.substr(at, word.size()), word);
}

// Style properties that move in time: animation or transition, alone or followed by "-".
bool isTimed(std::string_view prop) {
  for (std::string_view w : {std::string_view("animation"), std::string_view("transition")}) {
    // Checking the next character keeps longer words out: "animation" and "animation-name" match,
    // "animations" does not.
    if (prop.starts_with(w) && (prop.size() == w.size() || prop[w.size()] == '-')) return true;
  }
  return false;
}

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a white-space character ends just before pos.
bool spaceBefore(std::string_view s, std::size_t pos) {
  // White space takes one to three bytes in UTF-8, so each length is tried backwards from pos.
  // Comparing with len makes sure the character ends exactly at pos; a no-break space, for
  // example, is found at len 2.
  for (std::size_t len = 1; len <= 3 && len <= pos; len++)
    if (JSSpaceAt(s, pos - len) == len) return true;
  return false;
}

// Gives the first position that is not white space. That may be s.size(), so callers test the
// bound before they read a character.
std::size_t skipSpace(std::string_view s, std::size_t pos) {
  while (std::size_t n = JSSpaceAt(s, pos)) pos += n;
  return pos;
}

// A head style that moves in time: "@keyframes", or an animation or transition property.
bool movingCSS(std::string_view css) {
  for (std::size_t i = 0; i < css.size(); i++) {
    char c = css[i];
    // Counts anywhere in the text, without a look at what stands before it, unlike the property
    // names below.
    if (c == '@' && startsWithFold(css, i + 1, "keyframes")) return true;
    if (c != 'a' && c != 'A' && c != 't' && c != 'T') continue;
    // A property name starts the text or follows ";", "{" or white space. This keeps out names
    // that merely end in the word, such as "--my-animation".
    if (i > 0 && css[i - 1] != ';' && css[i - 1] != '{' && !spaceBefore(css, i)) continue;
    std::size_t j;
    if (startsWithFold(css, i, "animation"))
      j = i + 9;
    else if (startsWithFold(css, i, "transition"))
      j = i + 10;
    else
      continue;
    // Takes in a longhand name. In "transition-delay : 1s" j stands at the "-", k runs to the end
    // of "delay", and the space is skipped before the colon is looked for. A bare "-" with no
    // letters after it is no property.
    if (j < css.size() && css[j] == '-') {
      std::size_t k = j + 1;
      while (k < css.size() && (asciiLetter(css[k]) || css[k] == '-')) k++;
      if (k == j + 1) continue;
      j = k;
    }
    j = skipSpace(css, j);
    // The colon separates a property from a mere word: "transition" in a selector or a value does
    // not count unless a colon follows it.
    if (j < css.size() && css[j] == ':') return true;
  }
  return false;
}

// One dimension of a viewport's content: the digits of the first "{word}=" that stands at the
// start or after ",", ";" or white space; 0 when there is none.
double viewportDim(std::string_view content, std::string_view word) {
  // For "width=1920, height=1080" and the word "height", i stops at 12, where a space stands
  // before it, and the digits after "=" give 1080. For "width=device-width" the first match has no
  // digits and the second follows a "-", so the result is 0, which head() reports as a problem.
  for (std::size_t i = 0; i + word.size() <= content.size(); i++) {
    if (!startsWithFold(content, i, word)) continue;
    if (i > 0 && content[i - 1] != ',' && content[i - 1] != ';' && !spaceBefore(content, i)) continue;
    std::size_t j = skipSpace(content, i + word.size());
    if (j >= content.size() || content[j] != '=') continue;
    j = skipSpace(content, j + 1);
    std::size_t k = j;
    while (k < content.size() && asciiDigit(content[k])) k++;
    if (k == j) continue;
    // Takes the leading digits and ignores what follows them, so "1920px" gives 1920.
    return jsToNumber(content.substr(j, k - j)).value;
  }
  return 0;
}

const Attr* firstAttr(const Mark& m, std::string_view name) {
  // The first of several attributes with one name is the one a browser keeps, so this agrees with
  // ClipOfTag, which skips the repeats. The pointer is into the mark and lasts no longer than it.
  for (const Attr& a : m.attrs)
    if (a.name == name) return &a;
  return nullptr;
}

// How an element is called in a problem: <video id="intro">, <img src="a.png"> or <audio>.
std::string named(const Mark& m) {
  std::string out = "<" + m.name;
  const Attr* id = firstAttr(m, "id");
  const Attr* src = firstAttr(m, "src");
  // An empty id counts as none, and src is tried next. With neither, the tag's name stands alone.
  if (id && !id->value.empty())
    out += " id=\"" + id->value + "\"";
  else if (src && !src->value.empty())
    out += " src=\"" + src->value + "\"";
  return out + ">";
}

// A size attribute: W x H with optional white space, "x", "X" or "×" between.
bool readSize(std::string_view s, double* w, double* h) {
  // In "1920 x 1080" i is 0 and j stops at 4; the space, the "x" and the next space lead to 7,
  // where the second number starts. A missing number or sign gives false. *w may already be
  // written by then, so callers use the results only on true.
  std::size_t i = skipSpace(s, 0), j = i;
  while (j < s.size() && asciiDigit(s[j])) j++;
  if (j == i) return false;
  *w = jsToNumber(s.substr(i, j - i)).value;
  j = skipSpace(s, j);
  if (j < s.size() && (s[j] == 'x' || s[j] == 'X')) {
    j++;
  } else if (s.substr(j).starts_with("×")) {
    j += std::string_view("×").size();
  } else {
    return false;
  }
  i = skipSpace(s, j);
  j = i;
  while (j < s.size() && asciiDigit(s[j])) j++;
  if (j == i) return false;
  *h = jsToNumber(s.substr(i, j - i)).value;
  // Nothing but white space may follow the second number, so "1920x1080px" is refused.
  return skipSpace(s, j) == s.size();
}

// The four characters JavaScript counts as line ends; the last two take three bytes each in UTF-8,
// hence the prefix tests. Needs i < s.size().
bool lineTerminator(std::string_view s, std::size_t i) {
  return s[i] == '\n' || s[i] == '\r' || s.substr(i).starts_with("\u2028") ||
         s.substr(i).starts_with("\u2029");
}

std::string_view whatKind(std::string_view kind) {
  if (kind == "page") return "a web page, a clip of <iframe>";
  if (kind == "video") return "a video, a clip of <video>";
  if (kind == "still") return "a still, a clip of <img>";
  if (kind == "sound") return "a sound, a clip of <audio>";
  return "no clip a film plays (a web page, a video, a picture or a sound)";
}

std::string_view forTag(std::string_view tag) {
  if (tag == "iframe") return "a web page (.html)";
  if (tag == "video") return "a video";
  if (tag == "img") return "a still";
  // What is left for a clip element is audio, so the last case needs no test of its own.
  return "a sound";
}

// A clip's name in problems, made only when it has one: reading a good film builds none.
class ClipName {
 public:
  // Keeps a reference to the mark, so the mark must outlive this object. In Reader both belong to
  // marks_, which does not change after construction.
  ClipName(int line, const Mark& m) : line_(line), m_(m) {}
  const std::string& operator()() {
    // The text is built on the first call and reused, so several problems of one clip share it.
    if (!text_) text_.emplace("film.html:" + std::to_string(line_) + ": " + named(m_));
    return *text_;
  }

 private:
  int line_;
  const Mark& m_;
  std::optional<std::string> text_;
};

// Reads one clip element into its value, collecting its problems under the clip's name.
class ClipOfTag {
 public:
  ClipOfTag(const Mark& tag, ClipName& clipName, std::vector<std::string>& problems)
      : tag_(tag), clipName_(clipName), problems_(problems), kind_(kindOfTag(tag.name)), k_(kindOf(kind_)) {}

  // The clip's value, or nothing when the element has a problem.
  std::optional<Value> read() {
    // The problem list is shared by the whole film, so success is judged by whether it grew during
    // this call and not by whether it is empty.
    std::size_t before = problems_.size();
    clip_.Reserve(8);
    for (std::size_t i = 0; i < tag_.attrs.size(); i++)
      if (!repeated(i)) readAttr(tag_.attrs[i]);
    // Runs after the loop because muted and the box must come out the same in whatever order the
    // attributes are written.
    finishMembers();
    checkSrc();
    // One problem withholds the whole clip, but only here at the end, so that the attributes after
    // the faulty one are still checked and reported.
    if (problems_.size() != before) return std::nullopt;
    // Moves the value out, so read() can be called once per object.
    return std::move(clip_);
  }

 private:
  void problem(const std::string& text) { problems_.push_back(clipName_() + ": " + text); }

  // Of an attribute written more than once a browser keeps the first: the repeats are not read, and
  // the first repeat of a name is a problem.
  bool repeated(std::size_t i) {
    // With id written three times, the second finds seen == 1 and reports it, while the third
    // finds 2 and is passed over in silence. Both return true, so the first value stands.
    const std::string& name = tag_.attrs[i].name;
    std::size_t seen = 0;
    for (std::size_t j = 0; j < i; j++)
      if (tag_.attrs[j].name == name) seen++;
    if (seen == 1)
      problem(name +
              " is written twice — a browser takes the first, while the film would take the last: "
              "write it once.");
    return seen > 0;
  }

  // Kept attributes are gathered apart and become the clip's attrs member at the end; the object
  // is made at the first one, so a clip without them gets no attrs.
  void keep(const Attr& a) {
    if (kept_.IsUndefined()) kept_ = Value::NewObject();
    kept_.Set(a.name, Value::NewString(a.value));
  }

  void readAttr(const Attr& a) {
    const ClipAttr attr = clipAttrOf(a.name);
    // Has to come before the check by kind and the switch: a sound's class goes to attrs as
    // written, while the other kinds get a class member with its white space tidied.
    if (k_ == Kind::kSound && attr == ClipAttr::kClass) {
      if (!JSBlank(a.value)) keep(a);
      return;
    }
    if (const std::string* why = notOfKind(k_, attr)) return problem(*why);
    switch (attr) {
      case ClipAttr::kNone:
        return readOther(a);
      case ClipAttr::kId:
        // An empty id is the same as none, and no problem.
        if (!a.value.empty()) clip_.Set("id", Value::NewString(a.value));
        return;
      case ClipAttr::kSrc:
        return readSrc(a.value);
      case ClipAttr::kClass:
        return readClass(a.value);
      case ClipAttr::kSize:
        return readSizeAttr(a.value);
      case ClipAttr::kMuted:
        // Just noted here: written straight into volume, it could be overwritten by a volume
        // attribute further on.
        muted_ = true;
        return;
      case ClipAttr::kOverrides:
        return readOverrides(a.value);
      case ClipAttr::kStyle:
        return readStyle(a.value);
      case ClipAttr::kAt:
      case ClipAttr::kSpeed:
      case ClipAttr::kVolume:
        return readNumber(a, attr);
    }
  }

  // An attribute that is no clip's: kept when it says nothing to the film, else a problem with a hint.
  void readOther(const Attr& a) {
    auto& hints = attributeHints();
    // The hints are looked up before keptAttribute(), so a name in the table, such as data-start,
    // gets its hint even if keptAttribute() would accept it.
    if (auto it = hints.find(a.name); it != hints.end())
      problem(a.name + " is not an attribute of a clip → " + std::string(it->second) + ".");
    else if (keptAttribute(a.name))
      keep(a);
    else
      problem(a.name +
              " is not an attribute of a clip (a clip takes id, src, at, speed, volume, muted, "
              "class and style).");
  }

  // src: the file, and the seconds of it a "#t=start[,end]" fragment plays.
  void readSrc(std::string_view v) {
    std::size_t hash = v.find('#');
    // Set before the fragment is checked, so a bad fragment does not also make checkSrc() report a
    // missing file. Without a "#", hash is npos and substr takes the whole value.
    clip_.Set("src", Value::NewString(srcPath(v.substr(0, hash))));
    if (hash == std::string_view::npos) return;
    std::string_view frag = v.substr(hash + 1);
    bool form = frag.starts_with("t=");
    std::string_view startText, endText;
    bool hasEnd = false;
    if (form) {
      std::string_view rest = frag.substr(2);
      std::size_t comma = rest.find(',');
      // For "a.mp4#t=2,6" rest is "2,6" and comma is 1, which gives start "2" and end "6". Without
      // a comma the whole rest is the start and hasEnd stays false.
      startText = rest.substr(0, comma);
      if (comma != std::string_view::npos) {
        hasEnd = true;
        endText = rest.substr(comma + 1);
        for (std::size_t i = 0; i < endText.size() && form; i++)
          if (lineTerminator(endText, i)) form = false;
      }
    }
    NumOK start, end;
    if (form) {
      start = fragmentSeconds(startText);
      if (hasEnd) end = fragmentSeconds(endText);
    }
    if (!form || !start.ok || (hasEnd && !end.ok)) {
      std::string text =
          "src's fragment says which seconds of the file it plays, like src=\"a.mp4#t=2,6\" (2 s "
          "to 6 s) or \"#t=2\" (2 s to the end) — \"" +
          std::string(v.substr(hash)) + "\" is not that.";
      // The hint is added when the shape itself is wrong, as in "take#3.mp4", where the "#" was
      // probably meant as part of the name. A fragment of the right shape with bad seconds does
      // not get it.
      if (!form) text += " A # in the file's name is written %23.";
      return problem(text);
    }
    // "#t=2,6" becomes time [2, 6] and "#t=2" becomes [2]. A lone "#t=0" means the file from its
    // beginning to its end, so no time is set, just as without a fragment.
    if (hasEnd)
      clip_.Set("time", Value::NewArray({Value::NewNumber(start.value), Value::NewNumber(end.value)}));
    else if (start.value > 0)
      clip_.Set("time", Value::NewArray({Value::NewNumber(start.value)}));
  }

  void readClass(std::string_view v) {
    if (JSBlank(v)) return;
    std::string words;
    // Joins the words with single spaces, so "  a   b " is kept as "a b".
    for (auto w : JSFields(v)) {
      if (!words.empty()) words += ' ';
      words += w;
    }
    clip_.Set("class", Value::NewString(words));
  }

  void readSizeAttr(const std::string& v) {
    double w = 0, h = 0;
    if (!readSize(v, &w, &h))
      return problem("size is the px the page is laid out at, width x height, like size=\"1920x1080\" — \"" +
                     v + "\" is not.");
    Value size = Value::NewObject();
    size.Reserve(2);
    size.Set("w", Value::NewNumber(w));
    size.Set("h", Value::NewNumber(h));
    clip_.Set("size", size);
  }

  void readOverrides(const std::string& v) {
    auto parsed = jsval::Parse(v);
    if (!parsed)
      return problem(
          "overrides is Studio's list of the person's changes, as JSON — it does not read as "
          "JSON.");
    // Takes whatever JSON value was written; its shape is not checked here.
    clip_.Set("overrides", std::move(*parsed));
  }

  // style: the placing properties become the box, the rest stays the clip's own style.
  void readStyle(const std::string& v) {
    // For "left: 40px; color: red; opacity: 0.5" the box gets x = 40 and the style becomes "color:
    // red; opacity: 0.5". The kept declarations are joined anew, so the original spacing between
    // them is not preserved.
    std::string style;
    for (const Declaration& d : declarations(v)) {
      if (char field = boxOfProp(d.property)) {
        readBoxField(d, field);
      } else if (isPlacing(d.property)) {
        problem(d.property +
                " would move the clip — a picture is placed by left, top, width, height and "
                "rotate in its style.");
      } else if (isTimed(d.property)) {
        problem(kStillCSS);
      } else {
        if (!style.empty()) style += "; ";
        style += d.property + ": " + d.value;
      }
    }
    if (!style.empty()) clip_.Set("style", Value::NewString(style));
  }

  void readBoxField(const Declaration& d, char field) {
    // The unit depends on the field: degrees for rotate, stage px for the other four.
    NumOK n = amount(d.value, field == 'r' ? "deg" : "px");
    if (!n.ok) {
      if (field == 'r')
        problem("rotate is degrees, like rotate: 8deg — \"" + d.value + "\" is not.");
      else
        problem(d.property + " is stage px, like " + d.property + ": 120px — \"" + d.value + "\" is not.");
      return;
    }
    // The box takes its place among the members here; its value is built at the end.
    if (!hasBox_) clip_.Set("box", Value::NewNull());
    hasBox_ = true;
    // A property given twice keeps its first place in the list but takes the later value, as in
    // CSS: "left: 10px; left: 20px" gives x = 20.
    for (auto& [f, value] : box_)
      if (f == field) {
        value = n.value;
        return;
      }
    box_.emplace_back(field, n.value);
  }

  // at, speed and volume.
  void readNumber(const Attr& a, ClipAttr attr) {
    NumOK n = jsToNumber(a.value);
    // JavaScript's number conversion reads blank text as 0, so blank is tested on its own;
    // otherwise an empty at could pass for the start of the film.
    if (JSBlank(a.value) || !n.ok) {
      if (attr == ClipAttr::kAt)
        problem("at is a number of seconds (the film second it starts at) — \"" + a.value + "\" is not.");
      else
        problem(a.name + " is a number — \"" + a.value + "\" is not.");
      return;
    }
    // The attribute's name is also the member's name. Whether the number lies in a sensible range
    // is not checked here.
    clip_.Set(a.name, Value::NewNumber(n.value));
  }

  // The members only known once every attribute is read: the box, muted's volume, kept attributes.
  void finishMembers() {
    if (hasBox_) {
      Value b = Value::NewObject();
      b.Reserve(2 + box_.size());
      // x and y start at 0, so a box always has a place. With "width: 300px; left: 40px" box_
      // holds w and then x; the loop adds w = 300 and replaces the 0 of x, which gives x 40, y 0,
      // w 300.
      b.Set("x", Value::NewNumber(0));
      b.Set("y", Value::NewNumber(0));
      for (auto& [f, v] : box_) b.Set(std::string_view(&f, 1), Value::NewNumber(v));
      clip_.Set("box", std::move(b));
    }
    // Comes after every attribute is read, so muted wins over a volume written before or after it.
    if (muted_) clip_.Set("volume", Value::NewNumber(0));
    if (!kept_.IsUndefined()) clip_.Set("attrs", std::move(kept_));
  }

  // A clip needs a file, and the file must be of the element's kind (an <audio> may play a video's sound).
  void checkSrc() {
    static const std::string noSrc;
    const Value* srcV = clip_.Member("src");
    const std::string& src = srcV ? srcV->Str() : noSrc;
    std::string_view srcKind = ClipKind(src);
    // The one mismatch that is allowed: an audio element with a video file plays that file's
    // sound, and the sound member marks it so that it is not taken for a picture.
    bool sound = tag_.name == "audio" && srcKind == "video";
    if (sound) {
      clip_.Set("sound", Value::NewBool(true));  // may move the members: src is read again
      srcV = clip_.Member("src");
    }
    const std::string& srcText = srcV ? srcV->Str() : noSrc;
    // Covers both a missing src and an empty one, and comes first so that an empty name is not
    // also reported as a wrong kind.
    if (srcText.empty()) {
      problem("a clip needs src, its file (relative to film.html).");
    } else if (srcKind != kind_ && !sound) {
      // For an img element with a video b.mp4 this reads: "b.mp4" is a video, a clip of <video> —
      // <img> is for a still.
      problem("\"" + srcText + "\" is " + std::string(whatKind(srcKind)) + " — <" + tag_.name + "> is for " +
              std::string(forTag(tag_.name)) + ".");
    }
  }

  const Mark& tag_;
  ClipName& clipName_;
  std::vector<std::string>& problems_;
  // kind_ must stay declared before k_: members are initialised in the order of declaration, and
  // k_ is computed from kind_.
  const std::string_view kind_;
  const Kind k_;
  Value clip_ = Value::NewObject();
  Value kept_;
  bool muted_ = false;
  bool hasBox_ = false;
  // Box fields in the order the style first gave them; x and y go first at the end.
  std::vector<std::pair<char, double>> box_;
};

// Where one track and its clips stand in the file. clips[j] is the line of the track's clip j, so
// an entry is added exactly when a clip is added to the track's value.
struct TrackLines {
  int line = 0;
  std::vector<int> clips;
};

bool wordChar(char c) { return asciiLetter(c) || asciiDigit(c) || c == '_'; }

// Reads "[digits]" at pos; the index and the position after "]".
bool bracketIndex(std::string_view s, std::size_t pos, std::size_t* index, std::size_t* after) {
  if (pos >= s.size() || s[pos] != '[') return false;
  std::size_t j = pos + 1, n = 0;
  while (j < s.size() && asciiDigit(s[j])) {
    // Stops before the number can overflow: n is at most 2^40 here, so n * 10 + 9 still fits in 64
    // bits.
    if (n > (std::size_t{1} << 40)) return false;
    n = n * 10 + (s[j] - '0');
    j++;
  }
  // Refuses "[]" and a bracket that is not closed after the digits. The two results are written
  // only on success.
  if (j == pos + 1 || j >= s.size() || s[j] != ']') return false;
  *index = n;
  *after = j + 1;
  return true;
}

// The end of a quoted text (a space, a double quote, no double quotes, a double quote) at pos.
std::size_t quotedAfter(std::string_view s, std::size_t pos) {
  // Skips the clip or track name that a problem may put after the place, since the file line
  // replaces both. Without a closing quote nothing is skipped.
  if (pos + 1 < s.size() && s[pos] == ' ' && s[pos + 1] == '"') {
    std::size_t close = s.find('"', pos + 2);
    if (close != std::string_view::npos) return close + 1;
  }
  return pos;
}

// Rewrites the value's places in a check problem as places in the file.
std::string placeLines(std::string_view p, const std::vector<TrackLines>& lines) {
  std::string out;
  std::size_t i = 0;
  while (i < p.size()) {
    // Take 'tracks[0].clips[1] "intro": …' with lines[0].clips[1] == 12. The first index ends at
    // 9, ".clips" leads to the second bracket at 15, which ends at 18, and the quoted name ends at
    // 26. Positions 0 to 26 are replaced by "film.html:12" and the rest is copied.
    std::size_t at = p.find("tracks[", i);
    if (at == std::string_view::npos) break;
    out.append(p.substr(i, at - i));
    std::size_t t, c, afterT, afterC;
    // "tracks[" inside a longer word, or without a proper index, is ordinary text: these 7
    // characters are copied and the search goes on after them, so the loop always moves forward.
    if ((at > 0 && wordChar(p[at - 1])) || !bracketIndex(p, at + 6, &t, &afterT)) {
      out.append(p.substr(at, 7));
      i = at + 7;
      continue;
    }
    if (p.substr(afterT).starts_with(".clips") && bracketIndex(p, afterT + 6, &c, &afterC)) {
      std::size_t end = quotedAfter(p, afterC);
      // An index beyond the known lines leaves the place as ReadFilm wrote it.
      if (t < lines.size() && c < lines[t].clips.size()) {
        out += "film.html:" + std::to_string(lines[t].clips[c]);
      } else {
        out.append(p.substr(at, end - at));
      }
      i = end;
      continue;
    }
    std::size_t end = quotedAfter(p, afterT);
    if (t < lines.size())
      out += "film.html:" + std::to_string(lines[t].line) + " <section>";
    else
      out.append(p.substr(at, end - at));
    i = end;
  }
  out.append(p.substr(i));
  return out;
}

class Reader {
 public:
  // The text is held as a view and marks are located by their offsets in it, so it must stay alive
  // and unchanged while the Reader is in use.
  explicit Reader(std::string_view text) : text_(text), marks_(markup(text)), lines_(text) {}

  FilmText read() {
    // Stand for an empty body at the end of the text until head() and body() find the real bounds.
    layout_.BodyStart = text_.size();
    layout_.BodyEnd = text_.size();
    // Must be set before head(), which replaces it when the viewport gives both dimensions.
    stage_ = defaultStage();
    std::size_t i = head();
    body(i);

    FilmText out;
    Value film = Value::NewObject();
    film.Set("stage", stage_);
    film.Set("tracks", tracks_);
    // Problems in the markup end the reading here. ReadFilm would otherwise judge a value from
    // which the faulty clips are missing and whose clip numbers no longer match what was written.
    if (!problems_.empty()) {
      out.Problems = std::move(problems_);
      return out;
    }
    FilmRead checked = ReadFilm(film);
    if (checked.doc.IsUndefined()) {
      for (auto& p : checked.problems) out.Problems.push_back(placeLines(p, trackLines_));
      return out;
    }
    // Film, Doc and Layout are filled only on this path; on the two returns above just Problems is
    // set.
    out.Film = film;
    out.Doc = checked.doc;
    out.Layout = std::move(layout_);
    return out;
  }

 private:
  int line(const Mark& m) const { return lines_.lineAt(m.start); }
  std::string at(const Mark& m) const { return "film.html:" + std::to_string(line(m)) + ": "; }

  std::string scriptText(const Mark& m) const {
    return at(m) +
           "a film runs no script — what moves is a web page of its own, a clip (<iframe "
           "src=\"title.html\">).";
  }

  // Walks the head; gives the index of the body's first mark.
  std::size_t head() {
    for (std::size_t i = 0; i < marks_.size(); i++) {
      const Mark& m = marks_[i];
      // The body tag is consumed here, so its own check must be made here too and reading resumes
      // at the mark after it.
      if (m.isOpen("body")) {
        readAsBrowser(m);
        layout_.BodyStart = m.end;
        layout_.BodyTag = true;
        return i + 1;
      }
      // The body starts without a tag at the first foreign element or at the first words. That
      // mark is returned unread and unchecked, because body() reads it again and would report its
      // problems twice. Raw text, such as a style's content, does not count as words.
      if ((m.typ == MarkType::kOpen && !among(kHeadTags, m.name)) ||
          (m.typ == MarkType::kText && !m.raw && !JSBlank(m.text))) {
        layout_.BodyStart = m.start;
        return i;
      }
      readAsBrowser(m);
      if (m.typ != MarkType::kOpen) continue;
      if (m.name == "script") {
        problems_.push_back(scriptText(m));
      } else if (m.name == "style") {
        // The content of a style element is the raw text mark right after it; an empty style may
        // have none.
        if (i + 1 < marks_.size() && marks_[i + 1].typ == MarkType::kText && marks_[i + 1].raw &&
            movingCSS(marks_[i + 1].text))
          problems_.push_back(at(m) + kStillCSS);
      } else if (m.name == "base") {
        problems_.push_back(at(m) + "a film has no <base>: its clips' files are relative to film.html.");
      } else if (m.name == "meta") {
        const Attr* name = firstAttr(m, "name");
        if (!name || jsLower(name->value) != "viewport") continue;
        layout_.Viewport = Span{m.start, m.end};
        const Attr* content = firstAttr(m, "content");
        // A missing content attribute acts as an empty one: both dimensions come out 0 and the
        // problem below is given.
        std::string_view c = content ? std::string_view(content->value) : std::string_view();
        double w = viewportDim(c, "width"), h = viewportDim(c, "height");
        if (w > 0 && h > 0) {
          stage_ = Value::NewObject();
          stage_.Set("w", Value::NewNumber(w));
          stage_.Set("h", Value::NewNumber(h));
        } else {
          problems_.push_back(at(m) +
                              "the viewport is the film's frame, in px: <meta name=\"viewport\" "
                              "content=\"width=1920, height=1080\">.");
        }
      }
    }
    return marks_.size();
  }

  // Problems of a mark that a browser reads otherwise than the film: a comment that ends sooner in
  // a browser, and a tag's name followed by white space that only JavaScript counts as such.
  void readAsBrowser(const Mark& m) {
    if (m.typ == MarkType::kComment) return commentEnd(m);
    if (m.typ == MarkType::kOpen || m.typ == MarkType::kClose) nameEnd(m);
  }

  void commentEnd(const Mark& m) {
    std::string_view c = text_.substr(m.start, m.end - m.start);
    // The two short forms are told apart by character 4: ">" ends the five-character form, while
    // "-" belongs to the six-character one.
    if (c.starts_with("<!-->") || c.starts_with("<!--->")) {
      std::string form(c.substr(0, c[4] == '>' ? 5 : 6));
      problems_.push_back(at(m) + "a browser ends the comment " + form +
                          " where it begins and shows what follows: write a comment as <!-- … -->.");
    } else if (c.find("--!>", 4) != std::string_view::npos) {
      problems_.push_back(at(m) +
                          "a browser ends this comment at its --!> and shows what follows: end a comment "
                          "with -->.");
    }
  }

  void nameEnd(const Mark& m) {
    bool close = m.typ == MarkType::kClose;
    // The position right after the name: one character for "<", or two for "</", and then the
    // name. This relies on m.name having as many bytes as the name in the text.
    std::size_t pos = m.start + (close ? 2 : 1) + m.name.size();
    std::size_t n = JSSpaceAt(text_, pos);
    // One-byte white space separates the name for a browser as well, except the vertical tab,
    // which HTML does not count as white space.
    if (n == 0 || (n == 1 && text_[pos] != '\v')) return;
    auto b = [&](std::size_t k) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(text_[pos + k]));
    };
    // Puts the code point together from its UTF-8 bytes. A no-break space is C2 A0: (0xC2 & 0x1F)
    // << 6 gives 0x80, and 0xA0 & 0x3F adds 0x20, so cp is 0xA0 and the text reads "U+00A0".
    std::uint32_t cp = n == 1   ? b(0)
                       : n == 2 ? ((b(0) & 0x1F) << 6) | (b(1) & 0x3F)
                                : ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    std::string code = "U+";
    for (int shift = cp > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4)
      code += "0123456789ABCDEF"[(cp >> shift) & 15];
    problems_.push_back(at(m) + "<" + (close ? "/" : "") + m.name + " is followed by " + code +
                        ", which a browser takes as part of the tag's name: put a plain space after the "
                        "name.");
  }

  // A <video/> or <audio/> goes on in a browser: a clip right after it would be inside it.
  void selfClosedBeforeClip(const Mark& m, std::size_t next, ClipName& clipName) {
    if (!m.selfClosing || (m.name != "video" && m.name != "audio")) return;
    std::size_t k = next;
    // Comments and blank text do not separate the two elements for a browser, so the search looks
    // past them to the next real mark.
    while (k < marks_.size() && (marks_[k].typ == MarkType::kComment ||
                                 (marks_[k].typ == MarkType::kText && JSBlank(marks_[k].text))))
      k++;
    if (k < marks_.size() && marks_[k].typ == MarkType::kOpen && !kindOfTag(marks_[k].name).empty())
      problems_.push_back(clipName() +
                          " ends with />, which a browser does not take as its end: the clip after it " +
                          "would be inside it — write </" + m.name + "> after it.");
  }

  // What follows the body's end: a browser still puts an element or words there into the body.
  void afterBody(std::size_t i) {
    const std::string& end = marks_[i].name;
    for (std::size_t k = i + 1; k < marks_.size(); k++) {
      const Mark& m = marks_[k];
      readAsBrowser(m);
      std::string what;
      if (m.typ == MarkType::kOpen)
        what = "<" + m.name + ">";
      else if (m.typ == MarkType::kText && !m.raw && !JSBlank(m.text))
        what = "text \"" + jsSlice16(JSTrimView(m.text), 40) + "\"";
      else
        continue;
      problems_.push_back(at(m) + what + " after </" + end +
                          "> — a browser puts it into the body all the same, while the film ends at </" +
                          end + ">: keep the film before it.");
      // One problem is enough: the first element or words after the end are reported and the rest
      // is left unread. Comments, blank text and closing tags do not stop the search.
      return;
    }
  }

  std::string tagName(const Mark& m) const {
    std::string slash = m.typ == MarkType::kClose ? "/" : "";
    if (m.typ == MarkType::kDoctype) {
      // A declaration has no element name: it is shown as "!" or "?" and its first word.
      std::string out(text_.substr(m.start + 1, 1));
      // Setting bit 0x20 makes an ASCII letter lower case, and the loop stops at the first
      // character that is no letter, so a doctype is shown as "!doctype".
      for (std::size_t i = m.start + 2; i < m.end && asciiLetter(text_[i]); i++)
        out += static_cast<char>(text_[i] | 0x20);
      return out;
    }
    return slash + m.name;
  }

  std::string strayText(const Mark& m) const {
    if (m.typ == MarkType::kOpen && (m.name == "style" || m.name == "link"))
      return at(m) + "styles go in <head>.";
    if (m.typ == MarkType::kOpen && m.name == "script") return scriptText(m);
    return at(m) + "<" + tagName(m) +
           "> — a film's body is its tracks, each a <section> of clips (<iframe>, <video>, <img>, "
           "<audio>); anything else on screen is a web page of its own, a clip.";
  }

  // Passes over an element after its problem; gives the index of the next mark to read, or the
  // number of marks when nothing after it is to be read.
  std::size_t passOver(std::size_t i) {
    const Mark& m = marks_[i];
    // Closing tags, self-closed elements and void elements have no content to skip, so just the
    // one mark is passed.
    if (m.typ != MarkType::kOpen || m.selfClosing || among(kVoidTags, m.name)) return i + 1;
    // Counts nested elements of the same name, so an inner close does not end the skip. For a div
    // inside a div, depth goes 1, 2, 1, 0 and the index after the outer close is returned. The
    // marks in between go unread, so a stray element gives one problem and not one for each of its
    // children.
    int depth = 1;
    for (std::size_t j = i + 1; j < marks_.size(); j++) {
      const Mark& n = marks_[j];
      if (n.name != m.name) continue;
      if (n.typ == MarkType::kOpen)
        depth++;
      else if (n.typ == MarkType::kClose && --depth == 0)
        return j + 1;
    }
    return marks_.size();
  }

  void openTrack(const Mark& m) {
    open_ = true;
    openMark_ = &m;
    track_ = Value::NewObject();
    clips_ = Value::NewArray();
    // clip() appends to clips_ alone and closeTrack() does not set the member again, so track_ and
    // clips_ have to refer to the same array.
    track_.Set("clips", clips_);
    Value attrs;
    for (const Attr& a : m.attrs) {
      // These three count by being present; their value is not looked at, as with HTML's boolean
      // attributes, so hidden="false" hides the track too.
      if (a.name == "hidden" || a.name == "muted" || a.name == "locked") {
        track_.Set(a.name, Value::NewBool(true));
      } else if (keptTrackAttribute(a.name)) {
        if (attrs.IsUndefined()) {
          attrs = Value::NewObject();
          track_.Set("attrs", attrs);
        }
        attrs.Set(a.name, Value::NewString(a.value));
      } else {
        problems_.push_back(at(m) + a.name +
                            " is not an attribute of a track — a <section> takes hidden, muted "
                            "and locked (and id, class, title, data-*, aria-*, which say nothing "
                            "to the film).");
      }
    }
    place_ = TrackPlace{};
    place_.Open = Span{m.start, m.end};
    // The comments since the last element belong to this track. The list is cleared explicitly,
    // because a moved-from vector is not guaranteed to be empty.
    place_.Lead = std::move(pending_);
    pending_.clear();
    lines_of_ = TrackLines{line(m), {}};
  }

  void closeTrack(const Mark& m) {
    // The value, the layout place and the lines are added in the same call, so their indexes
    // agree; placeLines() depends on that when it looks up tracks[i].
    tracks_.Append(track_);
    place_.Close = Span{m.start, m.end};
    // Comments after the track's last clip stay with the track as its tail.
    place_.Tail = std::move(pending_);
    pending_.clear();
    layout_.Tracks.push_back(std::move(place_));
    trackLines_.push_back(std::move(lines_of_));
    open_ = false;
  }

  // Reads a clip element at i; gives the index after it, or the number of marks to stop.
  std::size_t clip(std::size_t i) {
    const Mark& m = marks_[i];
    int ln = line(m);
    ClipName clipName(ln, m);
    std::size_t end = m.end, next = i + 1;
    // An img has no closing tag and a self-closed element ends at once; for the others everything
    // up to the first close of the same name belongs to the clip.
    if (m.name != "img" && !m.selfClosing) {
      std::size_t j = i + 1;
      while (j < marks_.size() && !marks_[j].isClose(m.name)) j++;
      if (j == marks_.size()) {
        problems_.push_back(clipName() + " has no </" + m.name + ">.");
        // Without a close there is no telling where the clip ends, so reading stops here instead
        // of taking later clips for its content.
        return marks_.size();
      }
      // Reports the first thing found inside and then stops. The clip's attributes are still read
      // afterwards, so their problems show up in the same pass.
      for (std::size_t k = i + 1; k < j; k++) {
        const Mark& in = marks_[k];
        if (in.typ == MarkType::kComment || (in.typ == MarkType::kText && JSBlank(in.text))) continue;
        std::string reason = in.name == "source"  ? "its file is its own src"
                             : in.name == "track" ? "its words are a WebVTT beside its file (a.mp4 → a.vtt)"
                                                  : "a clip is its file";
        problems_.push_back("film.html:" + std::to_string(line(in)) + ": " + named(m) +
                            " holds nothing: " + reason + ".");
        break;
      }
      // body() continues after the closing tag and never sees these marks, so their browser checks
      // are made here, including the one for the closing tag itself.
      for (std::size_t k = i + 1; k <= j; k++) readAsBrowser(marks_[k]);
      end = marks_[j].end;
      next = j + 1;
    }
    if (auto c = ClipOfTag(m, clipName, problems_).read()) {
      ClipPlace cp;
      // Has to be read before the value is moved into the track on the next line.
      cp.Named = c->Has("id");
      clips_.Append(std::move(*c));
      cp.Start = m.start;
      cp.End = end;
      cp.Lead = std::move(pending_);
      place_.Clips.push_back(std::move(cp));
      lines_of_.clips.push_back(ln);
    }
    selfClosedBeforeClip(m, next, clipName);
    // Also drops the comments when the clip was refused, so that they are not taken for the lead
    // of the next one.
    pending_.clear();
    return next;
  }

  void body(std::size_t i) {
    // Each branch moves i forward, by one or by an index from clip() or passOver() that lies
    // beyond it, so the loop ends.
    while (i < marks_.size()) {
      const Mark& m = marks_[i];
      readAsBrowser(m);
      if (m.typ == MarkType::kComment) {
        // Comments wait in pending_ until an opening section, a clip or a closing section takes
        // them; what is left at the end becomes the layout's tail.
        pending_.push_back(Span{m.start, m.end});
        i++;
        continue;
      }
      if (m.typ == MarkType::kText) {
        std::string_view t = JSTrimView(m.text);
        if (!t.empty())
          problems_.push_back(at(m) + "text \"" + jsSlice16(t, 40) +
                              "\" is outside any clip — words on screen are a web page of its "
                              "own, a clip (<iframe src=\"title.html\">).");
        i++;
        continue;
      }
      // Tested before the track state, so the body also ends inside an open section, which is then
      // reported after the loop.
      if (m.isClose("body") || m.isClose("html")) {
        layout_.BodyEnd = m.start;
        afterBody(i);
        break;
      }
      bool clipTag = m.typ == MarkType::kOpen && !kindOfTag(m.name).empty();
      if (!open_) {
        if (m.isOpen("section")) {
          openTrack(m);
          i++;
        } else if (clipTag) {
          problems_.push_back(at(m) + named(m) +
                              " is outside any track — every clip is in a <section>, a track "
                              "(the first section is on top).");
          i = passOver(i);
        } else {
          problems_.push_back(strayText(m));
          i = passOver(i);
        }
        continue;
      }
      if (m.isClose("section")) {
        closeTrack(m);
        i++;
      } else if (clipTag) {
        i = clip(i);
      } else {
        // A section inside a section ends up here as well. passOver() skips it together with its
        // own close, so the outer track is still closed by the right tag.
        if (m.isOpen("script") || m.isOpen("style"))
          problems_.push_back(strayText(m));
        else
          problems_.push_back(at(m) + "<" + tagName(m) +
                              "> in a track — a track holds clips: <iframe> (a web page), "
                              "<video>, <img> (a still) and <audio> (a sound).");
        i = passOver(i);
      }
    }
    if (open_)
      problems_.push_back("film.html:" + std::to_string(line(*openMark_)) +
                          ": this <section> has no </section>.");
    layout_.Tail = std::move(pending_);
    pending_.clear();
  }

  std::string_view text_;
  std::vector<Mark> marks_;
  LineIndex lines_;
  std::vector<std::string> problems_;
  Layout layout_;
  Value stage_;
  Value tracks_ = Value::NewArray();
  std::vector<Span> pending_;
  std::vector<TrackLines> trackLines_;
  bool open_ = false;
  // Points into marks_, which is not changed after construction; it is read only while open_ is
  // true, so it is set by then.
  const Mark* openMark_ = nullptr;
  Value track_;
  Value clips_;  // track_'s clips
  TrackPlace place_;
  TrackLines lines_of_;
};

}  // namespace

// Makes a new object on each call, so a caller that changes its stage does not change anyone
// else's.
Value defaultStage() {
  Value s = Value::NewObject();
  s.Set("w", Value::NewNumber(kDefaultStageW));
  s.Set("h", Value::NewNumber(kDefaultStageH));
  return s;
}

// A Reader serves for one reading: read() moves its lists into the result, so a fresh one is made
// for each text.
FilmText ReadFilmText(std::string_view text) { return Reader(text).read(); }

}  // namespace fw::filmdoc
