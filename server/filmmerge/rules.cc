#include "filmmerge/rules.h"

#include <unordered_set>

#include "filmmerge/rules_internal.h"
#include "filmmerge/units_internal.h"

namespace fw::filmmerge {

Pick pickWith(const Value& base, bool doubted, const std::function<bool()>& mine, const Value& ours,
              const Value& write) {
  if (doubted && mine()) return {ours, true};
  if (Alike(ours, base)) return {write, false};
  // The write left the unit as it was in the film it was made from: ours stands, whoever gave ours its
  // value (another agent's newer write, say). A write that set the unit back on purpose is told
  // apart by its base: the film its writer last read or wrote.
  if (Alike(write, base) || Alike(write, ours)) return {ours, true};
  if (mine()) return {ours, true};
  return {write, false};
}

Pick pick(const Value& base, bool doubted, bool mine, const Value& ours, const Value& write) {
  return pickWith(
      base, doubted, [mine] { return mine; }, ours, write);
}

bool has(const DoubtSet& doubts, std::string_view key) {
  if (doubts.doubted.empty()) return false;
  if (doubts.doubted.has(key)) return true;
  if (doubts.doubted.has(unitKey({"clip", clipOf(key)}))) return true;
  std::string e = entryOf(key);
  return !e.empty() && doubts.doubted.has(e);
}

std::string rekey(const IdMap& renames, std::string_view key) {
  std::vector<std::string_view> parts = KeyParts(key);
  if (parts.size() < 2 || parts[1].empty()) return std::string(key);
  const std::string* to = renames.get(parts[1]);
  if (!to) return std::string(key);
  std::string out(parts[0]);
  out += kSep;
  out += *to;
  for (std::size_t i = 2; i < parts.size(); i++) {
    out += kSep;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> keysOf(std::initializer_list<const Value*> values) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const Value* v : values)
    forEachMember(*v, [&](const std::string& k, const Value&) {
      if (seen.insert(k).second) out.push_back(k);
    });
  return out;
}

Value orDefault(const Value& v, std::string_view member) { return v.IsUndefined() ? defaultOf(member) : v; }

Value mergeKeys(const Value& base, std::string_view prefix, StrSet& kept, const Value& ours,
                const Value& write, const DoubtSet& doubts) {
  Value out = Value::NewObject();
  for (const std::string& k : keysOf({&base, &ours, &write})) {
    std::string unit(prefix);
    unit += kSep;
    unit += k;
    Value w = write.Get(k);
    Pick p = pickWith(
        base.Get(k), has(doubts, unit), [&] { return doubts.owns(unit); }, ours.Get(k), w);
    if (p.fromOurs && !Alike(p.chosen, w)) kept.add(unit);
    if (!p.chosen.IsUndefined()) out.Set(k, p.chosen);
  }
  return out.Len() == 0 ? Value() : out;
}

}  // namespace fw::filmmerge
