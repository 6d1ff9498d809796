#include "gen/receipts.h"

#include <cmath>

#include "base/utf16.h"
#include "captions/transcript.h"
#include "gen/internal.h"
#include "gen/verbs.h"
#include "gen/verbs_internal.h"
#include "jsval/indent.h"

namespace fw::gen {
namespace {

// Writes `v` compactly, objects in insertion order, leaving out money keys when `dropMoney`.
Status writeValue(const jsval::Value& v, bool dropMoney, std::string& out) {
  switch (v.Kind()) {
    case jsval::kNumber:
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
      out += "null";
      return {};
    default:
      out += jsval::Stringify(v);
      return {};
  }
}

Result<std::string> objJSON(const Obj& o, bool dropMoney) {
  std::string out = "{";
  bool first = true;
  for (const auto& kv : o.KVs) {
    if (dropMoney && isMoneyKey(kv.K)) continue;
    if (!first) out += ',';
    first = false;
    out += jsval::Stringify(jsval::Value::NewString(kv.K)) + ":";
    if (auto st = writeValue(kv.V, dropMoney, out); !st) return Fail(st.error());
  }
  return out + "}";
}

bool hasValue(const jsval::Value* v) { return v && v->Kind() != jsval::kNull && !v->IsUndefined(); }

// The summary as an Obj for the verbs that shape it; none when another verb prints it as it is.
std::optional<Obj> summaryObj(std::string_view verb, const Summary& s) {
  if (std::holds_alternative<std::monostate>(s)) return Obj{};
  if (auto* o = std::get_if<Obj>(&s)) return *o;
  const auto& v = std::get<jsval::Value>(s);
  if (v.Kind() == jsval::kArray) return Obj{}.Add("results", v);
  if (verb == "tts" || verb == "asr") return Obj{};
  return std::nullopt;
}

}  // namespace

Result<std::string> Obj::JSON() const { return objJSON(*this, false); }

Result<std::string> marshalPlain(const jsval::Value& v) {
  std::string out;
  if (auto st = writeValue(v, false, out); !st) return Fail(st.error());
  return out;
}

bool isMoneyKey(std::string_view k) {
  static constexpr std::string_view keys[] = {"budget", "balance", "spent", "plan",    "planName", "price",
                                              "prices", "usd",     "cost",  "costUsd", "charged"};
  for (auto m : keys)
    if (k == m) return true;
  return false;
}

Result<std::string> show(const Summary& s) {
  std::string compact;
  if (auto* o = std::get_if<Obj>(&s)) {
    auto j = objJSON(*o, true);
    if (!j) return j;
    compact = *j;
  } else if (auto* v = std::get_if<jsval::Value>(&s)) {
    if (auto st = writeValue(*v, true, compact); !st) return Fail(st.error());
  } else {
    compact = "null";
  }
  return jsval::Indent(compact);
}

Summary receiptFor(const std::filesystem::path& root, std::string_view verb, const jsval::Value& args,
                   const RunResult& result) {
  auto obj = summaryObj(verb, result.Receipt);
  if (!obj) return result.Receipt;
  double firstDur = result.Rows.empty() ? 0 : result.Rows.front().Dur;
  if (verb == "video" && firstDur > 0)
    for (auto& kv : obj->KVs)
      if (kv.K == "dur") kv.V = jsval::Value::NewNumber(firstDur);
  if (verb == "tts" && !hasValue(obj->First("dur")) && firstDur > 0)
    obj->KVs.insert(obj->KVs.begin(), KV{"dur", jsval::Value::NewNumber(firstDur)});
  if (verb == "asr") return speechReceipt(root, verb, text(args.Get("src")), *obj);
  if (verb == "tts") {
    const jsval::Value* src = obj->First("src");
    return speechReceipt(root, verb, src ? text(*src) : "", *obj);
  }
  return *obj;
}

Obj speechReceipt(const std::filesystem::path& root, std::string_view verb, const std::string& src,
                  const Obj& summary) {
  auto t = captions::ReadTranscript(root, src, "");
  bool has = t && !t->Lines.empty();
  auto transcript =
      jsval::Value::NewString(has ? captions::TranscriptPath(src, "") : std::string(kNoTranscript));
  Obj r;
  r.Add("src", jsval::Value::NewString(src));
  if (auto* d = summary.First("dur")) r.Add("dur", *d);
  if (verb == "tts") {
    const jsval::Value* id = summary.First("voiceId");
    if (!hasValue(id)) id = summary.First("voice");
    if (id) r.Add("voiceId", *id);
  } else {
    std::string whole;
    if (has) {
      for (const auto& l : t->Lines) whole += (whole.empty() ? "" : " ") + l.Text;
    } else if (auto* tx = summary.First("text"); tx && tx->Kind() == jsval::kString) {
      whole = tx->Str();
    }
    std::size_t units = Utf16Len(whole);
    if (units <= 400) {
      r.Add("text", jsval::Value::NewString(whole));
    } else {
      r.Add("text", jsval::Value::NewString(Utf16Slice(whole, 400)));
      r.Add("textOmitted", jsval::Value::NewNumber(static_cast<double>(units - 400)));
    }
  }
  if (auto* s = summary.First("skip")) r.Add("skip", *s);
  if (auto* n = summary.First("note")) r.Add("note", *n);
  r.Add("transcript", transcript);
  return r;
}

}  // namespace fw::gen
