/*
 * Turns a runner's raw summary into the receipt and prints it as JSON. receiptFor first gets an
 * object it may change from summaryObj, fills in durations from the first row, and hands the
 * speech verbs to speechReceipt, which builds a new object in a fixed key order. Printing is
 * separate: show and marshalPlain share one recursive writer, and show alone drops the money keys
 * and indents.
 */
#include "gen/receipts.h"

#include <cmath>

#include "base/utf16.h"
#include "captions/transcript.h"
#include "gen/internal.h"
#include "gen/verbs.h"
#include "gen/verbs_internal.h"
#include "jsval/indent.h"
#include "jsval/object.h"

namespace fw::gen {
namespace {

// Writes `v` compactly, objects in insertion order, leaving out money keys when `dropMoney`.
Status writeValue(const jsval::Value& v, bool dropMoney, std::string& out) {
  switch (v.Kind()) {
    case jsval::kNumber:
      // JSON has no NaN or infinity, so the whole write fails; the callers then discard the
      // partial text in `out`.
      if (!std::isfinite(v.Num()))
        return Fail(Error("json: unsupported value: " + jsval::FormatNumber(v.Num())));
      out += jsval::FormatNumber(v.Num());
      return {};
    case jsval::kArray: {
      out += '[';
      bool first = true;
      for (const auto& item : v.Items()) {
        if (!first) out += ',';
        first = false;
        if (auto st = writeValue(item, dropMoney, out); !st) return st;
      }
      out += ']';
      return {};
    }
    case jsval::kObject: {
      out += '{';
      bool first = true;
      for (const auto& m : v.Members()) {
        // A skipped member leaves `first` untouched, so no stray comma appears. A money key goes
        // together with its whole value, nested objects included.
        if (m.val.IsUndefined() || (dropMoney && isMoneyKey(m.key))) continue;
        if (!first) out += ',';
        first = false;
        out += jsval::Stringify(jsval::Value::NewString(std::string(m.key))) + ":";
        if (auto st = writeValue(m.val, dropMoney, out); !st) return st;
      }
      out += '}';
      return {};
    }
    case jsval::kUndefined:
      // Reached for an array item or a top-level value, where a gap would break the JSON; object
      // members that are undefined were skipped above.
      out += "null";
      return {};
    default:
      out += jsval::Stringify(v);
      return {};
  }
}

bool hasValue(const jsval::Value* v) { return v && v->Kind() != jsval::kNull && !v->IsUndefined(); }

// The summary as an object of its own (the members shared) for the verbs that shape it; none when
// another verb prints it as it is.
std::optional<jsval::Value> summaryObj(std::string_view verb, const Summary& s) {
  if (s.IsUndefined()) return jsval::Value::NewObject();
  // The copy lets receiptFor call Set without changing the result's own Receipt.
  if (s.Kind() == jsval::kObject) return jsval::ShallowCopy(s);
  if (s.Kind() == jsval::kArray) return jsval::Object({{"results", s}});
  if (verb == "tts" || verb == "asr") return jsval::Value::NewObject();
  return std::nullopt;
}

}  // namespace

Result<std::string> marshalPlain(const jsval::Value& v) {
  std::string out;
  if (auto st = writeValue(v, false, out); !st) return Fail(st.error());
  return out;
}

bool isMoneyKey(std::string_view k) {
  // Matched exactly and by case, at any depth. A new money field has to be added here, or show
  // will print it.
  static constexpr std::string_view keys[] = {"budget", "balance", "spent", "plan",    "planName", "price",
                                              "prices", "usd",     "cost",  "costUsd", "charged"};
  for (auto m : keys)
    if (k == m) return true;
  return false;
}

Result<std::string> show(const Summary& s) {
  std::string compact;
  if (auto st = writeValue(s, true, compact); !st) return Fail(st.error());
  return jsval::Indent(compact);
}

Summary receiptFor(const std::filesystem::path& root, std::string_view verb, const jsval::Value& args,
                   const RunResult& result) {
  auto obj = summaryObj(verb, result.Receipt);
  if (!obj) return result.Receipt;
  double firstDur = result.Rows.empty() ? 0 : result.Rows.front().Dur;
  // The measured length replaces the summary's, but a video summary without a dur key does not
  // gain one: dur 0 with a row of 5.04 becomes 5.04.
  if (verb == "video" && firstDur > 0 && obj->Has("dur")) obj->Set("dur", jsval::Value::NewNumber(firstDur));
  // Unlike video, a missing or null dur is filled in here, while a dur that is present, even 0, is
  // kept.
  if (verb == "tts" && !hasValue(obj->Member("dur")) && firstDur > 0)
    obj->Set("dur", jsval::Value::NewNumber(firstDur));
  if (verb == "asr") return speechReceipt(root, verb, text(args.Get("src")), *obj);
  if (verb == "tts") {
    const jsval::Value* src = obj->Member("src");
    return speechReceipt(root, verb, src ? text(*src) : "", *obj);
  }
  return *obj;
}

jsval::Value speechReceipt(const std::filesystem::path& root, std::string_view verb, const std::string& src,
                           const jsval::Value& summary) {
  // A transcript that can't be read and one without lines count the same: the receipt carries
  // kNoTranscript instead of a path.
  auto t = captions::ReadTranscript(root, src, "");
  bool has = t && !t->Lines.empty();
  auto transcript =
      jsval::Value::NewString(has ? captions::TranscriptPath(src, "") : std::string(kNoTranscript));
  jsval::Value r = jsval::Object({{"src", src}});
  if (auto* d = summary.Member("dur")) r.Set("dur", *d);
  if (verb == "tts") {
    const jsval::Value* id = summary.Member("voiceId");
    // The voice's name stands in when the summary has no id, still under the key voiceId.
    if (!hasValue(id)) id = summary.Member("voice");
    if (id) r.Set("voiceId", *id);
  } else {
    std::string whole;
    if (has) {
      // The transcript's lines win over the summary's own text, which is used when there is no
      // transcript.
      for (const auto& l : t->Lines) whole += (whole.empty() ? "" : " ") + l.Text;
    } else if (auto* tx = summary.Member("text"); tx && tx->Kind() == jsval::kString) {
      whole = tx->Str();
    }
    std::size_t units = Utf16Len(whole);
    if (units <= 400) {
      r.Set("text", jsval::Value::NewString(whole));
    } else {
      // Lengths are in UTF-16 units, as JavaScript counts them: a text of 1000 units shows 400 and
      // reports textOmitted 600.
      r.Set("text", jsval::Value::NewString(Utf16Slice(whole, 400)));
      r.Set("textOmitted", jsval::Value::NewNumber(static_cast<double>(units - 400)));
    }
  }
  if (auto* s = summary.Member("skip")) r.Set("skip", *s);
  if (auto* n = summary.Member("note")) r.Set("note", *n);
  r.Set("transcript", transcript);
  return r;
}

}  // namespace fw::gen
