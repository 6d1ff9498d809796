/*
 * Checks a film that was read into a value of a stage and tracks, and builds the normalised
 * document from it. ReadFilm first settles what concerns the whole film and gives up at the first
 * such problem; then it names the clips without an id and passes each clip to readClip, which
 * rounds times, picks the kind from src, runs the field checks and rebuilds the clip in a fixed
 * field order. Problems of tracks and clips gather in one shared list, so a single run reports
 * many of them, and a document is given only when that list is empty. Values share their records:
 * new ids and rounded numbers are written into the film that was passed in.
 */
#include "filmdoc/check.h"

#include <re2/re2.h>

#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/utf16.h"
#include "filmdoc/internal.h"
#include "filmdoc/markup.h"
#include "filmdoc/markup_internal.h"
#include "filmdoc/tagtext_internal.h"

namespace fw::filmdoc {

namespace {

using jsval::Value;
using Problems = std::vector<std::string>;

// A list of field names with their packed tags, so a record's members are matched against it by
// comparing words.
struct FieldList {
  // names and tags run in parallel: the same index means the same field, and find gives that
  // index.
  std::vector<std::string> names;
  std::vector<std::uint64_t> tags;

  FieldList(std::initializer_list<const char*> list) {
    for (const char* n : list) {
      names.emplace_back(n);
      tags.push_back(jsval::ObjectRec::TagOf(n));
    }
  }
  // The member name's place in the list, or -1.
  int find(const jsval::Member& m) const {
    // For a key of up to 7 bytes an equal tag settles the match. A longer one, such as
    // "overrides", is also compared in full, since its tag alone does not decide.
    for (std::size_t i = 0; i < tags.size(); i++)
      if (tags[i] == m.tag && (m.key.size() <= 7 || names[i] == m.key)) return static_cast<int>(i);
    return -1;
  }
};

// Used for spotting unknown members; ReadFilm writes a track's fields out itself.
const FieldList kTrackFields{"clips", "locked", "hidden", "muted", "attrs"};
const FieldList kBoxFields{"x", "y", "w", "h", "r"};
// The order in which an entry is written out. It covers both sorts of entry, the clip's own (fade)
// and an element's (at and the rest).
const FieldList kOverrideFields{"at", "n", "t", "s", "r", "style", "lock", "text", "fade"};
// What an element's entry may hold. Without fade in the list, a fade beside an at is reported as
// unrecognised.
const FieldList kOverrideFieldsNoFade{"at", "n", "t", "s", "r", "style", "lock", "text"};
const FieldList kOwnEntryFields{"fade"};

// For each kind, the fields a clip may have and also the order in which normalisedClip writes
// them, so moving a name changes the output.
const FieldList kPageFields{"src", "id", "at", "time", "box", "size", "class", "style", "overrides", "attrs"};
const FieldList kVideoFields{"src",   "id",    "at",    "time",      "box",  "volume",
                             "speed", "class", "style", "overrides", "attrs"};
const FieldList kStillFields{"src", "id", "at", "time", "box", "class", "style", "overrides", "attrs"};
const FieldList kSoundFields{"src", "id", "sound", "at", "time", "volume", "speed", "overrides", "attrs"};
// The union of the kinds' fields, for a clip whose src gives no kind: it then reports just the
// names that no kind knows.
const FieldList kAnyClipFields{"src",   "id",        "at",    "time",   "box",   "size", "class",
                               "style", "overrides", "attrs", "volume", "speed", "sound"};

const FieldList& clipFieldList(std::string_view kind) {
  if (kind == "page") return kPageFields;
  if (kind == "video") return kVideoFields;
  if (kind == "still") return kStillFields;
  if (kind == "sound") return kSoundFields;
  return kAnyClipFields;
}

// Several of these limits are also written as numbers in the problem texts (200 entries, 24
// properties, 2000 characters), so a change has to be made in both places.
constexpr std::size_t kMaxOverrides = 200;
constexpr std::size_t kMaxSelector = 512;
constexpr std::size_t kMaxStyleProps = 24;
constexpr std::size_t kMaxStyleText = 2000;
constexpr std::size_t kMaxOverrideText = 2000;
// Room for rounding when fades are held against a clip's length. 10 s at speed 3 lasts 3.3333 s,
// and two fades of 1.667 s make 3.334 s, which still counts as fitting.
constexpr double kFadeTolerance = 0.001;

const char* const kDot = " \xC2\xB7 ";  // " · "

bool has(const std::vector<std::string>& names, std::string_view n) {
  for (const auto& m : names)
    if (m == n) return true;
  return false;
}

// null counts as present; callers that take it for "not given" test for it themselves.
bool present(const Value& v) { return !v.IsUndefined(); }

// A member read in place; undefined when there is none. The reference holds while the object gains
// no member.
const Value& mem(const Value& row, std::string_view name) {
  // Static, so the reference given for a missing member outlives the call.
  static const Value none;
  const Value* v = row.Member(name);
  return v ? *v : none;
}

// A problem's place text, made only when a problem is found: checking a good film builds none.
template <class F>
class Lazy {
 public:
  explicit Lazy(F make) : make_(std::move(make)) {}
  // The text is made on the first call and kept, so what the maker captured by reference is read
  // at that moment and not again.
  const std::string& operator()() {
    if (!text_) text_.emplace(make_());
    return *text_;
  }

 private:
  F make_;
  std::optional<std::string> text_;
};
bool isObj(const Value& v) { return v.Kind() == jsval::kObject; }
bool isArr(const Value& v) { return v.Kind() == jsval::kArray; }
bool isText(const Value& v) { return v.Kind() == jsval::kString; }
bool isFiniteV(const Value& v) { return v.Kind() == jsval::kNumber && std::isfinite(v.Num()); }
bool isPositiveV(const Value& v) { return isFiniteV(v) && v.Num() > 0; }
// Also the test for a clip's at and volume, which share the rule of 0 or more.
bool fadeOK(const Value& v) { return isFiniteV(v) && v.Num() >= 0; }
// The finite test is needed because infinity equals its own truncation.
bool isIntegerV(const Value& v) { return isFiniteV(v) && v.Num() == std::trunc(v.Num()); }
// The length is tested before the items are read, so a shorter list fails without reaching
// Index(1).
template <class Test>
bool pairV(const Value& v, Test test) {
  return isArr(v) && v.Len() == 2 && test(v.Index(0)) && test(v.Index(1));
}
bool nonBlankText(const Value& v) { return isText(v) && !JSBlank(v.Str()); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); i++) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Reads the items as numbers, so callers first make sure that they are.
std::string joinNumbers(const Value& arr, std::string_view sep) {
  std::vector<std::string> parts;
  for (const Value& v : arr.Items()) parts.push_back(jsval::FormatNumber(v.Num()));
  return join(parts, sep);
}

// The prefix is a callable and runs only when there is something to report. A known name passes
// whatever its value; an unknown one is reported even when its value is undefined.
template <class Prefix>
void unknownKeys(const Value& row, const FieldList& allowed, Prefix&& prefix, Problems& problems) {
  bool any = false;
  for (const jsval::Member& m : row.Members()) any = any || allowed.find(m) < 0;
  if (!any) return;  // the common case, without sorting a copy of the keys
  std::vector<std::string> extra;
  // All unknown names go into one problem, in the order Keys gives them.
  for (auto& k : row.Keys())
    if (!has(allowed.names, k)) extra.push_back(k);
  if (!extra.empty()) problems.push_back(prefix() + "unrecognised field: " + join(extra, kDot));
}

// Whether rounding to the millisecond leaves every finite item as it is, bit for bit.
bool alreadyMs(const Value& arr) {
  for (const Value& v : arr.Items()) {
    // Items that are no finite numbers are passed over here, as msArray keeps them unchanged.
    if (!isFiniteV(v)) continue;
    double r = jsval::ToMs(v.Num());
    // -0 and 0 compare as equal, so the sign bit is what tells them apart.
    if (r != v.Num() || std::signbit(r) != std::signbit(v.Num())) return false;
  }
  return true;
}

// Gives a new list and leaves the given one alone. Bad items are copied as they are, so that the
// later checks still find and report them.
Value msArray(const Value& arr) {
  jsval::Array items;
  items.reserve(arr.Len());
  for (const Value& v : arr.Items())
    items.push_back(isFiniteV(v) ? Value::NewNumber(jsval::ToMs(v.Num())) : v);
  return Value::NewArray(std::move(items));
}

// Gives the record's known, present members in the order of the names. A box written r, x, y comes
// out as x, y, r; unknown and undefined members are dropped.
Value orderedV(const Value& row, const FieldList& names) {
  // One slot for each name by its index in the list, so a list passed here may have at most 16
  // names.
  std::array<const Value*, 16> at{};
  std::size_t n = 0;
  bool inOrder = true;  // every member a field, present, in the fields' order
  int last = -1;
  for (const jsval::Member& m : row.Members()) {
    int j = names.find(m);
    bool take = j >= 0 && present(m.val);
    if (take) at[static_cast<std::size_t>(j)] = &m.val, n++;
    // One unknown, undefined or out-of-order member is enough to lose the short way, and the flag
    // cannot turn true again.
    inOrder = inOrder && take && j > last;
    last = j;
  }
  // Most records come in order already (the reader builds them so): one copy of the members.
  if (inOrder && row.Kind() == jsval::kObject) return jsval::ShallowCopy(row);
  Value out = Value::NewObject();
  out.Reserve(n);
  for (std::size_t j = 0; j < names.names.size(); j++)
    if (at[j]) out.Set(names.names[j], *at[j]);
  return out;
}

Value shallowCopy(const Value& row) { return jsval::ShallowCopy(row); }

// True for an object whose keys all pass the rule and whose values are all text; an empty object
// passes. classToo is for sound clips, which have no class field and carry the class among their
// attributes.
bool textAttrs(const Value& attrs, bool (*kept)(std::string_view), bool classToo) {
  if (!isObj(attrs)) return false;
  for (const auto& k : attrs.InsertionKeys()) {
    if (!(kept(k) || (classToo && k == "class"))) return false;
    if (!isText(mem(attrs, k))) return false;
  }
  return true;
}

// Names are camelCase as in scripts: "fontSize" and "--accent" pass, "font-size" does not. The
// pattern is compiled once, on first use.
bool styleKey(std::string_view k) {
  static const RE2 re(R"([a-zA-Z]{1,40}|--[A-Za-z0-9_-]{1,60})");
  return RE2::FullMatch(k, re);
}

std::string trackPlace(std::size_t t) { return "tracks[" + std::to_string(t) + "]"; }

// Takes [start] or [start, end]. A wrong shape ends the check, because the tests after it read the
// items as numbers.
template <class P>
void checkTime(const Value& v, P& p, Problems& problems) {
  bool shape = isArr(v) && (v.Len() == 1 || v.Len() == 2);
  if (shape)
    for (const Value& item : v.Items()) shape = shape && isFiniteV(item);
  if (!shape) {
    problems.push_back(p() + "its part of the file has to be [start, end] in seconds (#t=start,end).");
    return;
  }
  if (v.Index(0).Num() < 0)
    problems.push_back(p() + "its part of the file (#t=" + joinNumbers(v, ",") + ") cannot start below 0.");
  // An end equal to the start is refused too. The times are already rounded here, so [1.0001,
  // 1.0004] arrives as [1, 1] and fails.
  if (v.Len() == 2 && !(v.Index(1).Num() > v.Index(0).Num()))
    problems.push_back(p() + "its part of the file (#t=" + joinNumbers(v, ",") +
                       ") has to end after it starts.");
}

// x and y are required and may be negative; w, h and r are optional. After the object test the
// rules run independently, so one box can give several problems.
template <class P>
void checkBox(const Value& v, P& p, Problems& problems) {
  if (!isObj(v)) {
    problems.push_back(p() +
                       "its place has to be left and top in px from the picture's top-left "
                       "(style=\"left: 200px; top: 300px\"), with a width and height if it has its own.");
    return;
  }
  unknownKeys(
      v, kBoxFields, [&] { return p() + "its place: "; }, problems);
  if (!isFiniteV(mem(v, "x")) || !isFiniteV(mem(v, "y")))
    problems.push_back(p() + "its place needs left and top: px from the picture's top-left.");
  if (present(mem(v, "w")) && !isPositiveV(mem(v, "w")))
    problems.push_back(p() + "width has to be px above 0.");
  if (present(mem(v, "h")) && !isPositiveV(mem(v, "h")))
    problems.push_back(p() + "height has to be px above 0.");
  if (present(mem(v, "r")) && !isFiniteV(mem(v, "r")))
    problems.push_back(p() + "rotate has to be a number of degrees.");
}

// Checks one entry, which is of one of two sorts: without at it belongs to the clip itself and
// holds a fade; with at it changes an element inside a page.
template <class P>
void checkOverride(const Value& e, P& ep, std::string_view kind, Problems& problems) {
  if (!isObj(e)) {
    problems.push_back(ep() + "an override has to be an object: { \"at\": \"#title\", \xE2\x80\xA6 }.");
    return;
  }
  const Value& at = mem(e, "at");
  if (!present(at)) {
    unknownKeys(
        e, kOwnEntryFields, [&] { return ep() + "the clip's own entry (no at) holds fade only: "; },
        problems);
    // The fade is required here: an entry with neither at nor fade would say nothing, and is
    // reported as well.
    if (!pairV(mem(e, "fade"), fadeOK))
      problems.push_back(ep() + "fade has to be [in, out]: seconds, 0 or more.");
    return;
  }
  // Ends at this one problem, since the rules below describe elements that a clip of another kind
  // does not have.
  if (kind != "page") {
    problems.push_back(ep() +
                       "at names an element inside a web page; this clip is not one (its own entry has "
                       "no at: { \"fade\": [in, out] }).");
    return;
  }
  unknownKeys(e, kOverrideFieldsNoFade, ep, problems);
  if (!(isText(at) && !at.Str().empty() && jsLen(at.Str()) <= kMaxSelector))
    problems.push_back(ep() + "at has to be a CSS selector of the element.");
  const Value& n = mem(e, "n");
  if (present(n) && !(isIntegerV(n) && n.Num() > 0))
    problems.push_back(ep() + "n has to be a whole number from 1.");
  const Value& t = mem(e, "t");
  if (present(t) && !pairV(t, isFiniteV)) problems.push_back(ep() + "t has to be [x, y] in px.");
  // Either one multiplier for both directions, such as 1.5, or a pair such as [1.5, 2]; zero is
  // refused in both forms.
  const Value& s = mem(e, "s");
  if (present(s) && !isPositiveV(s) && !pairV(s, isPositiveV))
    problems.push_back(ep() + "s has to be a multiplier above 0, or [x, y].");
  const Value& r = mem(e, "r");
  if (present(r) && !isFiniteV(r)) problems.push_back(ep() + "r has to be a number of degrees.");
  const Value& style = mem(e, "style");
  if (present(style)) {
    // The count is tested first, so an oversized style is refused without walking its properties.
    bool ok = isObj(style) && style.Len() <= kMaxStyleProps;
    if (ok) {
      for (const auto& k : style.InsertionKeys()) {
        const Value& sv = mem(style, k);
        bool valueOK = (isText(sv) && jsLen(sv.Str()) <= kMaxStyleText) || isFiniteV(sv);
        if (!styleKey(k) || !valueOK) {
          // The first bad property settles it: a style gives one problem, however many of its
          // properties are wrong.
          ok = false;
          break;
        }
      }
    }
    if (!ok)
      problems.push_back(
          ep() +
          "style has to be at most 24 properties, camelCase or custom (--name), each text or a "
          "number.");
  }
  // false is refused as well, which leaves a single way to write an unlocked element: no lock at
  // all.
  const Value& lock = mem(e, "lock");
  if (present(lock) && !(lock.Kind() == jsval::kBoolean && lock.Bool()))
    problems.push_back(ep() + "lock is true, or not written.");
  const Value& text = mem(e, "text");
  if (present(text) && !(isText(text) && jsLen(text.Str()) <= kMaxOverrideText))
    problems.push_back(ep() + "text has to be text (at most 2000 characters).");
}

// Also decides whether volume is checked. For the other kinds both fields are already reported as
// unrecognised, and a second problem about their value is spared.
bool allowsSpeed(std::string_view kind) { return kind == "video" || kind == "sound"; }

// The place of clip ci of a track in a check problem: "tracks[0].clips[2]".
std::string clipPlace(const std::string& tp, std::size_t ci) {
  return tp + ".clips[" + std::to_string(ci) + "]";
}

// Checks one clip; gives the normalised clip, or undefined when the clip is refused.
// A clip's members gathered in one walk over them, so each check reads its field without a lookup.
enum ClipField {
  kSrc,
  kId,
  kAt,
  kTime,
  kBox,
  kSize,
  kClass,
  kStyle,
  kOverrides,
  kAttrs,
  kVolume,
  kSpeed,
  kSound,
  // The number of fields, which sizes the slots of ClipFields, so it has to stay last.
  kFields
};

// Gives the field's slot, or -1; the length picks the few names worth comparing. A name added to
// the field lists needs its case here too, otherwise normalisedClip finds no slot for it and drops
// the field without a word.
int clipFieldOf(std::string_view n) {
  switch (n.size()) {
    case 2:
      return n == "id" ? kId : n == "at" ? kAt : -1;
    case 3:
      return n == "src" ? kSrc : n == "box" ? kBox : -1;
    case 4:
      return n == "time" ? kTime : n == "size" ? kSize : -1;
    case 5:
      return n == "class"   ? kClass
             : n == "style" ? kStyle
             : n == "attrs" ? kAttrs
             : n == "speed" ? kSpeed
             : n == "sound" ? kSound
                            : -1;
    case 6:
      return n == "volume" ? kVolume : -1;
    case 9:
      return n == "overrides" ? kOverrides : -1;
    default:
      return -1;
  }
}

class ClipFields {
 public:
  explicit ClipFields(const Value& clip) { gather(clip); }
  // Members replaced in place keep their places; a new record must be gathered again.
  void gather(const Value& clip) {
    // Cleared first, or a field missing from the new record would still point into the old one.
    slots_.fill(nullptr);
    for (const jsval::Member& m : clip.Members())
      if (int f = clipFieldOf(m.key); f >= 0) slots_[f] = &m.val;
  }
  const Value& operator()(ClipField f) const {
    static const Value none;
    return slots_[f] ? *slots_[f] : none;
  }
  // Null for a field the clip lacks and for the -1 of an unknown name, so the result of
  // clipFieldOf can be passed straight in.
  const Value* ptr(int f) const { return f >= 0 ? slots_[f] : nullptr; }

 private:
  std::array<const Value*, kFields> slots_{};
};

// A src written with backslashes, as a Windows path, read with slashes; the fields are gathered again.
void slashSrc(const Value& original, Value& clip, ClipFields& f, std::string_view& src) {
  std::string slashed(src);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  // A copy, because a Set on the shared record would also change the src of the film that was
  // passed in. The rounded at and time are from then on written into this copy.
  clip = shallowCopy(original);
  clip.Set("src", Value::NewString(std::move(slashed)));
  // Has to come before src is read again: until then the slots point at the old record with its
  // backslashes.
  f.gather(clip);
  src = f(kSrc).Str();
}

// The clip's kind from its file and its sound flag, or "" after a problem that refuses the clip.
template <class P>
std::string_view kindOfClip(std::string_view src, const ClipFields& f, P& p, Problems& problems) {
  std::string_view fileKind = ClipKind(src);
  const Value& sound = f(kSound);
  bool soundTrue = sound.Kind() == jsval::kBoolean && sound.Bool();
  // The flag is valid as true on a video file. false is refused too, and so is true on a page, a
  // picture or a plain sound file.
  if (present(sound) && !(soundTrue && fileKind == "video")) {
    problems.push_back(p() + "sound is true, on a clip of a video file's sound alone.");
    return {};
  }
  // The flag turns a video into the kind "sound", which then brings its own fields: no box, class
  // or style.
  std::string_view kind = soundTrue ? std::string_view("sound") : fileKind;
  if (kind.empty())
    problems.push_back(
        p() + "src has to be a web page (.html), a video, a picture or a sound file \xE2\x80\x94 \"" +
        std::string(src) + "\" is none of them.");
  return kind;
}

// The override entries' checks: each entry, one entry of the clip's own, and its fade within the clip.
template <class P>
void checkOverrides(const Value& overrides, const Value& time, const Value& speed, std::string_view kind,
                    P& p, Problems& problems) {
  // The rest is skipped for a list over the limit, so a huge one gives one problem and not one for
  // each entry.
  if (!isArr(overrides) || overrides.Len() > kMaxOverrides) {
    problems.push_back(p() + "overrides has to be a list (at most 200).");
    return;
  }
  // Fades are rounded first, so that the checks, the texts and the output see the same numbers.
  // Setting fade replaces a member the entry already has.
  for (const Value& e : overrides.Items()) {
    if (!isObj(e)) continue;
    const Value& fade = mem(e, "fade");
    if (isArr(fade) && !alreadyMs(fade)) e.Set("fade", msArray(fade));
  }
  std::size_t i = 0;
  for (const Value& e : overrides.Items()) {
    // The place text reads i when it is first called, so it has to be used before i moves on.
    Lazy ep([&] { return p() + "overrides[" + std::to_string(i) + "]: "; });
    checkOverride(e, ep, kind, problems);
    i++;
  }
  // Counts the entries without an at. The first is kept for the length check below, even when
  // there are more.
  std::size_t own = 0;
  const Value* firstOwn = nullptr;
  for (const Value& e : overrides.Items()) {
    if (isObj(e) && !present(mem(e, "at"))) {
      if (own == 0) firstOwn = &e;
      own++;
    }
  }
  if (own > 1)
    problems.push_back(p() + "overrides has one entry of the clip's own (without at), not " +
                       std::to_string(own) + ".");
  if (own == 0) return;
  const Value& fade = mem(*firstOwn, "fade");
  // Malformed pairs were reported above. With no end in time, the length is not known here and the
  // fade is not held against it.
  if (!pairV(fade, isFiniteV) || !pairV(time, isFiniteV)) return;
  double rate = allowsSpeed(kind) && isPositiveV(speed) ? speed.Num() : 1;
  // Source seconds over the rate give film seconds: [2, 8] at speed 2 lasts 3 s, so a fade of [1,
  // 2] fits and [1, 2.5] is refused.
  double length = (time.Index(1).Num() - time.Index(0).Num()) / rate;
  if (fade.Index(0).Num() + fade.Index(1).Num() > length + kFadeTolerance)
    problems.push_back(p() + "fade [" + joinNumbers(fade, ", ") + "] is longer than the clip (" +
                       jsval::FormatNumber(jsval::ToMs(length)) + " s): in + out fit in its length.");
}

// The checks of every field but src, at and time's types, for a clip of a known kind.
template <class P>
void checkClipFields(const Value& clip, const ClipFields& f, const Value& at, const Value& time,
                     std::string_view kind, const FieldList& fields, P& p, Problems& problems) {
  // The checks run on after a problem, so one pass names the faults of several fields; readClip
  // then refuses the clip if the list has grown.
  unknownKeys(clip, fields, p, problems);
  if (present(at) && !fadeOK(at))
    problems.push_back(p() + "at has to be seconds from the film's start (0 or more).");
  if (present(time)) checkTime(time, p, problems);
  const Value& volume = f(kVolume);
  if (present(volume) && allowsSpeed(kind) && !fadeOK(volume))
    problems.push_back(p() + "volume has to be 0 or more (1 is the original level).");
  const Value& speed = f(kSpeed);
  if (present(speed) && allowsSpeed(kind) &&
      !(isFiniteV(speed) && speed.Num() >= kSpeedMin && speed.Num() <= kSpeedMax))
    problems.push_back(p() + "speed has to be a number from " + jsval::FormatNumber(kSpeedMin) + " to " +
                       jsval::FormatNumber(kSpeedMax) + ".");
  const Value& box = f(kBox);
  // A sound has no place on the picture; its box was already reported as unrecognised.
  if (present(box) && kind != "sound") checkBox(box, p, problems);
  const Value& size = f(kSize);
  if (present(size)) {
    auto side = [](const Value& v) { return isIntegerV(v) && v.Num() >= 1 && v.Num() <= kPageSizeMax; };
    // Exactly w and h: the count of 2 refuses a further member, which the two tests alone would
    // let through.
    if (!(isObj(size) && size.Len() == 2 && side(mem(size, "w")) && side(mem(size, "h"))))
      problems.push_back(
          p() +
          "size is the px a page is laid out at, whole numbers up to 8192: { \"w\": 1920, \"h\": "
          "1080 }.");
  }
  const Value& overrides = f(kOverrides);
  if (present(overrides)) checkOverrides(overrides, time, speed, kind, p, problems);
  const Value& cls = f(kClass);
  if (present(cls) && !nonBlankText(cls)) problems.push_back(p() + "class has to be class names.");
  const Value& style = f(kStyle);
  if (present(style) && !nonBlankText(style)) problems.push_back(p() + "style has to be CSS declarations.");
  const Value& attrs = f(kAttrs);
  if (present(attrs) && !textAttrs(attrs, keptAttribute, kind == "sound"))
    problems.push_back(p() + "attrs has to be text attributes: alt, title, lang, dir, data-* or aria-*.");
}

// The normalised clip: the kind's fields in their order, with box, size and override entries
// rebuilt in theirs.
Value normalisedClip(const Value& clip, const ClipFields& f, const FieldList& fields) {
  // Called after the checks have passed, so the shapes of box, size and overrides are taken as
  // given.
  Value out = Value::NewObject();
  out.Reserve(std::min(fields.names.size(), clip.Len()));
  for (const std::string& n : fields.names) {
    const Value* v = f.ptr(clipFieldOf(n));
    if (!v || !present(*v)) continue;
    if (n == "box") {
      out.Set(n, orderedV(*v, kBoxFields));
    } else if (n == "size") {
      // Built by hand so that w comes before h, however the clip had them.
      Value s = Value::NewObject();
      s.Reserve(2);
      s.Set("w", mem(*v, "w"));
      s.Set("h", mem(*v, "h"));
      out.Set(n, std::move(s));
    } else if (n == "overrides") {
      jsval::Array entries;
      entries.reserve(v->Len());
      for (const Value& e : v->Items()) entries.push_back(orderedV(e, kOverrideFields));
      out.Set(n, Value::NewArray(std::move(entries)));
    } else {
      // Other values go in as they are, without being rebuilt.
      out.Set(n, *v);
    }
  }
  return out;
}

// Whenever undefined is returned, at least one problem has been added. ReadFilm relies on that: it
// skips such a clip silently, and the problem in the list keeps the film from being accepted.
Value readClip(const Value& original, const std::string& tp, std::size_t ci, Problems& problems) {
  if (!isObj(original)) {
    problems.push_back(clipPlace(tp, ci) +
                       ": a clip has to be an object: { \"src\": \xE2\x80\xA6, \"at\": \xE2\x80\xA6 }.");
    return {};
  }
  ClipFields f(original);
  // Refers to the member in the record as given, and the place text below reads it through this
  // reference.
  const Value& srcV = f(kSrc);
  Lazy p([&] {
    std::string place = clipPlace(tp, ci);
    if (isText(srcV)) place += " \"" + srcV.Str() + "\"";
    return place + ": ";
  });
  // Without a src there is no kind and so no field list to pick, hence the check against the
  // fields of all kinds.
  if (!isText(srcV) || srcV.Str().empty()) {
    unknownKeys(original, kAnyClipFields, p, problems);
    problems.push_back(p() + "src has to be a path, relative to film.html.");
    return {};
  }
  Value clip = original;
  std::string_view src = srcV.Str();
  // A src with a scheme is a URL and not a path, so its backslashes are left alone.
  if (src.find('\\') != std::string::npos && !hasScheme(src)) {
    // The place text names the src as the clip gave it; make it before a changed src replaces it.
    p();
    slashSrc(original, clip, f, src);
  }
  std::string_view kind = kindOfClip(src, f, p, problems);
  if (kind.empty()) return {};
  // The list is shared with the clips read earlier, so what counts is whether it grows from here
  // and not whether it is empty.
  const std::size_t before = problems.size();

  Value at = f(kAt);
  // Rounded before the checks, so what is checked is what is written out. The member exists
  // already, so Set replaces it in place and the slots in f stay valid.
  if (isFiniteV(at)) {
    at = Value::NewNumber(jsval::ToMs(at.Num()));
    clip.Set("at", at);
  }
  Value time = f(kTime);
  if (isArr(time) && !alreadyMs(time)) {
    time = msArray(time);
    clip.Set("time", time);
  }
  // Stops here for text such as "1+2", before the checks that read at as a number of seconds.
  if (present(at) && at.Kind() != jsval::kNumber) {
    problems.push_back(p() +
                       "at has to be a number of seconds from the film's start: work out the number before "
                       "writing it.");
    return {};
  }
  if (present(time) && time.Kind() != jsval::kNull && !isArr(time)) {
    problems.push_back(p() + "its part of the file has to be #t=start,end in seconds.");
    return {};
  }
  const FieldList& fields = clipFieldList(kind);
  checkClipFields(clip, f, at, time, kind, fields, p, problems);
  if (problems.size() != before) return {};
  return normalisedClip(clip, f, fields);
}

// Names every clip that has no usable id, in document order, after collecting the ids already taken.
void fillClipIds(const Value& tracks) {
  // Walks the clips in document order and steps over malformed tracks and clips in silence;
  // ReadFilm reports those later, with their places.
  auto eachClip = [&](auto&& fn) {
    for (const Value& t : tracks.Items()) {
      const Value& clips = mem(t, "clips");
      if (!isObj(t) || !isArr(clips)) continue;
      for (const Value& c : clips.Items())
        if (isObj(c)) fn(c, mem(c, "id"));
    }
  };
  // An id that is empty or not text counts as none and is replaced by a made one.
  auto named = [](const Value& id) { return isText(id) && !id.Str().empty(); };
  // Holds values that share their records with the film, so an id set on them later appears in the
  // film. Nothing is written during the walk itself.
  std::vector<Value> unnamed;
  eachClip([&](const Value& c, const Value& id) {
    if (!named(id)) unnamed.push_back(c);
  });
  // Only a film with unnamed clips pays for the set of the ids already taken.
  if (unnamed.empty()) return;
  std::unordered_set<std::string> taken;
  eachClip([&](const Value&, const Value& id) {
    if (named(id)) taken.insert(id.Str());
  });
  for (const Value& c : unnamed) {
    const Value& src = mem(c, "src");
    // Each new id joins the taken ones before the next is made, so two unnamed clips with the same
    // src do not get the same id. A src that is not text counts as empty.
    std::string id = ClipIDFor(isText(src) ? src.Str() : std::string(), taken);
    c.Set("id", Value::NewString(id));
    // Moved last, after Set has used the text.
    taken.insert(std::move(id));
  }
}

// For a film that cannot be read at all: one problem, no document, and the whole flag, which
// problems of single tracks and clips do not set.
FilmRead wholeProblem(std::string text) {
  FilmRead r;
  r.problems.push_back(std::move(text));
  r.whole = true;
  return r;
}

}  // namespace

// Refers to a list that lives as long as the program, so callers may keep the reference. A kind it
// does not know gives the union of all fields.
const std::vector<std::string>& clipFields(std::string_view kind) { return clipFieldList(kind).names; }

namespace {

// "data-" and one or more of [a-z0-9-], or "aria-" and one or more of [a-z].
bool dataOrAria(std::string_view name) {
  bool data = name.starts_with("data-");
  if (!data && !name.starts_with("aria-")) return false;
  // Both prefixes are five characters long, so this size means that nothing follows the hyphen.
  if (name.size() == 5) return false;
  // Digits and further hyphens are for data- names: "data-x-1" passes, "aria-x-1" does not, and
  // capitals fail in both.
  for (char c : name.substr(5))
    if (!((c >= 'a' && c <= 'z') || (data && ((c >= '0' && c <= '9') || c == '-')))) return false;
  return true;
}

}  // namespace

bool keptAttribute(std::string_view name) {
  return name == "alt" || name == "title" || name == "lang" || name == "dir" || dataOrAria(name);
}

// id and class are kept here because a track has no fields of its own for them, while a clip has.
bool keptTrackAttribute(std::string_view name) {
  return name == "id" || name == "class" || name == "title" || name == "lang" || name == "dir" ||
         dataOrAria(name);
}

// The stage, the tracks list and stray members are settled first, each ending the read at once.
// After that, problems are collected track by track.
FilmRead ReadFilm(const jsval::Value& film) {
  if (!isObj(film)) return wholeProblem("film.html has to be read as a stage and its tracks.");
  // This test comes before the one for stray members, so a film of bare clips gets the more
  // helpful text.
  if (film.Has("clips") && !film.Has("tracks"))
    return wholeProblem("film.html holds its clips in tracks: each <section> is a track.");
  std::vector<std::string> extra;
  for (auto& k : film.Keys())
    if (k != "stage" && k != "tracks") extra.push_back(k);
  if (!extra.empty())
    return wholeProblem("film.html is a stage and its tracks; there is nothing else: " + join(extra, kDot));
  Value stage = film.Get("stage");
  double w = kDefaultStageW, h = kDefaultStageH;
  // A stage that is missing or null takes the default size; one that is there but wrong is refused
  // rather than replaced.
  if (present(stage) && stage.Kind() != jsval::kNull) {
    auto side = [](const Value& v) { return isIntegerV(v) && v.Num() > 0; };
    if (!isObj(stage) || !side(stage.Get("w")) || !side(stage.Get("h")))
      return wholeProblem(
          "film.html wants a picture size of positive whole numbers: <meta name=\"viewport\" "
          "content=\"width=1920, "
          "height=1080\"> (without one, it is 1920 \xC3\x97 1080).");
    w = stage.Get("w").Num();
    h = stage.Get("h").Num();
  }
  Value tracks = film.Get("tracks");
  if (!isArr(tracks)) return wholeProblem("film.html needs its tracks: each <section> is one.");

  // Has to run before the clips are read: the duplicate check below reads the id of every accepted
  // clip as text.
  fillClipIds(tracks);

  FilmRead r;
  Problems& problems = r.problems;
  // Each id's first clip, by track and place, so a good film builds no place texts.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> firstHolder;
  jsval::Array outTracks;
  outTracks.reserve(tracks.Len());
  std::size_t ti = 0;
  for (const Value& track : tracks.Items()) {
    // ti has already moved on after this line, which is why the track's own index is ti - 1
    // further down.
    const std::string tp = trackPlace(ti++);
    if (!isObj(track)) {
      problems.push_back(tp + ": a track is a <section> of clips.");
      continue;
    }
    unknownKeys(
        track, kTrackFields, [&] { return tp + ": "; }, problems);
    const Value& clips = mem(track, "clips");
    if (!isArr(clips)) {
      problems.push_back(tp + ": a track is a <section> of clips; this one has none to read.");
      continue;
    }
    jsval::Array outClips;
    outClips.reserve(clips.Len());
    std::size_t ci = 0;
    for (const Value& c : clips.Items()) {
      const std::size_t at = ci++;
      Value clip = readClip(c, tp, at, problems);
      // A refused clip does not claim its id, so a later clip with the same id is not reported as
      // its double.
      if (clip.IsUndefined()) continue;
      const std::string& id = mem(clip, "id").Str();
      // The first clip with an id stays in the map, so a third one is reported against the first
      // and not against the second.
      auto [it, fresh] = firstHolder.try_emplace(id, ti - 1, at);
      if (!fresh) {
        problems.push_back(clipPlace(tp, at) + " and " +
                           clipPlace(trackPlace(it->second.first), it->second.second) +
                           " both have the id \"" + id + "\" \xE2\x80\x94 every clip id has to be unique.");
        continue;
      }
      outClips.push_back(std::move(clip));
    }
    bool flagsOK = true;
    for (const char* flag : {"locked", "hidden", "muted"}) {
      const Value& f = mem(track, flag);
      // null passes as not given; text such as "true" does not.
      if (present(f) && f.Kind() != jsval::kNull && f.Kind() != jsval::kBoolean) {
        problems.push_back(tp + ": " + flag + " has to be true / false.");
        flagsOK = false;
        break;
      }
    }
    // A track with a bad flag is left out here, and its attributes are not looked at in this run.
    if (!flagsOK) continue;
    const Value& attrs = mem(track, "attrs");
    if (present(attrs) && !textAttrs(attrs, keptTrackAttribute, false)) {
      problems.push_back(tp +
                         ": attrs has to be text attributes: id, class, title, lang, dir, data-* or aria-*.");
      continue;
    }
    Value out = Value::NewObject();
    out.Set("clips", Value::NewArray(std::move(outClips)));
    for (const char* flag : {"locked", "hidden", "muted"}) {
      // Written only when true, so a flag given as false leaves the same output as one left out.
      if (mem(track, flag).Bool()) out.Set(flag, Value::NewBool(true));
    }
    // An empty attrs object is dropped, again so that equal tracks come out alike.
    if (isObj(attrs) && attrs.Len() > 0) out.Set("attrs", attrs);
    outTracks.push_back(std::move(out));
  }
  // Tracks built so far are thrown away: the caller gets the problems or a document, not half of
  // each.
  if (!problems.empty()) return r;
  Value doc = Value::NewObject();
  Value st = Value::NewObject();
  st.Set("w", Value::NewNumber(w));
  st.Set("h", Value::NewNumber(h));
  doc.Set("stage", st);
  doc.Set("tracks", Value::NewArray(std::move(outTracks)));
  r.doc = doc;
  return r;
}

}  // namespace fw::filmdoc
