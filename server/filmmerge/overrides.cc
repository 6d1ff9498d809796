#include <algorithm>

#include "filmmerge/rules.h"
#include "filmmerge/rules_internal.h"
#include "filmmerge/units_internal.h"
#include "filmmerge/write_internal.h"

namespace fw::filmmerge {

Value EntryList::get(const std::string& name) const {
  auto it = m.find(name);
  return it == m.end() ? Value() : it->second;
}

EntryList entriesOf(const Value& list) {
  EntryList out;
  for (const Value& e : itemsOf(list)) {
    std::string name = entryName(e);
    auto [it, fresh] = out.m.insert_or_assign(name, e);
    if (fresh) out.names.push_back(std::move(name));
  }
  return out;
}

namespace {

// Ours' names, then each name only the write has right after the write's previous name (a write's
// first name that ours lacks goes at the end).
std::vector<std::string> entryOrder(const EntryList& o, const EntryList& w) {
  std::vector<std::string> list = o.names;
  std::unordered_set<std::string> held(list.begin(), list.end());
  for (std::size_t i = 0; i < w.names.size(); i++) {
    const std::string& n = w.names[i];
    if (held.count(n)) continue;
    auto at = list.end();
    for (std::size_t j = i; j-- > 0;)
      if (held.count(w.names[j])) {
        at = std::find(list.begin(), list.end(), w.names[j]) + 1;
        break;
      }
    list.insert(at, n);
    held.insert(n);
  }
  return list;
}

struct EntryKeys {
  std::string entry;  // "entry", id, name
  std::string prop;   // "prop", id, name, NUL: the prefix of its prop keys
  std::string style;  // "style", id, name: the prefix of its style keys (without the last NUL)
};

// Both sides keep the entry: member by member, its style property by property.
Value mergeEntry(const EntryKeys& ek, const Value& be, const Value& oe, const Value& we, StrSet& kept,
                 const DoubtSet& doubts) {
  Value m = Value::NewObject();
  for (const std::string& k : keysOf({&oe, &we, &be})) {
    if (k == "style" && (isRecord(oe.Get("style")) || isRecord(we.Get("style")))) {
      Value s = mergeKeys(be.Get("style"), ek.style, kept, oe.Get("style"), we.Get("style"), doubts);
      if (!s.IsUndefined()) m.Set("style", s);
      continue;
    }
    const std::string key = ek.prop + k;
    Value w = we.Get(k);
    Pick p = pickWith(
        be.Get(k), has(doubts, key), [&] { return doubts.owns(key); }, oe.Get(k), w);
    if (p.fromOurs && !Alike(p.chosen, w)) kept.add(key);
    if (!p.chosen.IsUndefined()) m.Set(k, p.chosen);
  }
  return m;
}

// Ours has the entry and the write removed it: it stays when the person added it, touched it in a
// doubted unit they own, or changed one of its members and owns that change.
bool oursStays(const EntryKeys& ek, bool inB, const Value& be, const Value& oe, const DoubtSet& doubts) {
  if (!inB) return true;
  const std::string styleAt = ek.style + kSep;
  for (const std::string& u : doubts.doubted.list())
    if ((u == ek.entry || u.starts_with(ek.prop) || u.starts_with(styleAt)) && doubts.owns(u)) return true;
  if (Alike(oe, be)) return false;
  Value os = oe.Get("style"), bs = be.Get("style");
  for (const std::string& k : keysOf({&oe, &be, &os, &bs}))
    if (doubts.owns(ek.prop + k) || doubts.owns(styleAt + k)) return true;
  return false;
}

}  // namespace

Value mergeOverrides(std::string_view id, const Value& base, StrSet& kept, const Value& ours,
                     const Value& write, DoubtSet& doubts) {
  EntryList b = entriesOf(base), o = entriesOf(ours), w = entriesOf(write);
  jsval::Array out;
  for (const std::string& n : entryOrder(o, w)) {
    Value be = b.get(n), oe = o.get(n), we = w.get(n);
    const bool inB = truthy(be), inO = truthy(oe), inW = truthy(we);
    EntryKeys ek{unitKey({"entry", id, n}), unitKey({"prop", id, n, ""}), unitKey({"style", id, n})};
    if (!inO && !inW) continue;
    if (inO && inW) {
      out.push_back(mergeEntry(ek, be, oe, we, kept, doubts));
    } else if (inO) {
      if (!oursStays(ek, inB, be, oe, doubts)) continue;
      kept.add(ek.entry);
      out.push_back(jsval::Clone(oe));
    } else {
      if ((inB || has(doubts, ek.entry)) && doubts.owns(ek.entry)) {
        kept.add(ek.entry);  // the person's removal stands
        continue;
      }
      if (inB && Alike(we, be)) {
        // The write left as it was an entry ours lacks: the removal stands.
        if (doubts.tellAll) kept.add(ek.entry);
        continue;
      }
      out.push_back(jsval::Clone(we));
    }
  }
  if (out.empty()) return Value();
  std::stable_partition(out.begin(), out.end(), [](const Value& e) { return !e.Has("at"); });
  return Value::NewArray(std::move(out));
}

}  // namespace fw::filmmerge
