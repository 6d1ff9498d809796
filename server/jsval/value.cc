/*
 * Implements the JSON value and the record behind its objects. Arrays and objects sit behind
 * shared pointers, so a change made through one handle shows in the others, and Clone or
 * ShallowCopy is needed to part them. An ObjectRec keeps its members in a vector in insertion
 * order, beside the name bits in seen_ and, for larger records, a hash index of positions; code
 * that changes the names must renew both. Reading the wrong kind gives an empty result, while
 * Delete, Append, SetItems and Splice raise Misuse.
 */
#include "jsval/value.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/random.h"

namespace fw::jsval {
namespace {

const std::string kEmptyString;

[[noreturn]] void misuse(const char* op, const char* what) {
  throw Misuse(std::string("jsval: ") + op + " on " + what);
}

// Whether destroying this value would free a record that holds items.
bool ownsItems(const std::shared_ptr<Array>& a, const std::shared_ptr<ObjectRec>& o) {
  // A count of 1 means this handle is the last one; a shared record outlives it, and an empty one
  // has nothing nested to free.
  if (a) return !a->empty() && a.use_count() == 1;
  if (o) return !o->members.empty() && o.use_count() == 1;
  return false;
}

// How deep the nested destructors of this thread run at the moment; past kFreeDepth a value is taken
// apart with a stack of its own instead, so no nesting can overflow the thread's stack.
thread_local int freeDepth = 0;
constexpr int kFreeDepth = 256;

// Seeded per process, so that names sent from outside cannot be picked to collide.
std::uint64_t makeSeed() {
  std::uint64_t seed = 0;
  std::string bytes = RandomBytes(sizeof seed);
  std::memcpy(&seed, bytes.data(), sizeof seed);
  return seed | 1;
}
// Names are short: a multiply-mix over 8-byte words.
std::size_t hashName(std::string_view s) {
  static const std::uint64_t seed = makeSeed();  // made on first use, also before main
  // The length goes into the start value because the last word is padded with zeros: "a" and "a"
  // followed by a zero byte would otherwise hash alike.
  std::uint64_t h = seed ^ s.size();
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
  }
  // The 0 to 7 bytes left over, padded with zeros.
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = (h ^ w) * 0x94D049BB133111EBULL;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

}  // namespace

// Probes slot after slot from the name's hash. A slot holds a member's position plus one, so 0
// means free and ends the search. The index must not be empty, and its size must be a power of two
// for the mask to work; being at most half full, it has a free slot to stop at.
std::ptrdiff_t ObjectRec::findIndexed(std::string_view name, std::uint64_t tag) const {
  std::size_t mask = index_.size() - 1;
  for (std::size_t h = hashName(name) & mask;; h = (h + 1) & mask) {
    std::uint32_t e = index_[h];
    if (e == 0) return -1;
    const jsval::Member& m = members[e - 1];
    // The tag is compared first, so the full key is compared only where the tags agree.
    if (m.tag == tag && m.key == name) return static_cast<std::ptrdiff_t>(e - 1);
  }
}

void Value::misuseSet() { misuse("Set", "non-object"); }

// Rebuilds the index from the members. The capacity must be a power of two larger than the number
// of members, or the search for a free slot would not end.
void ObjectRec::reindex(std::size_t capacity) {
  index_.assign(capacity, 0);
  std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::size_t h = hashName(members[i].key) & mask;
    while (index_[h] != 0) h = (h + 1) & mask;
    index_[h] = static_cast<std::uint32_t>(i + 1);
  }
}

// Brings seen_ and the index in line with members that were put into the vector directly. Returns
// false, with the index left empty, as soon as a name is found twice; the members themselves stay
// as they are.
bool ObjectRec::AdoptAll() {
  std::size_t n = members.size();
  seen_ = 0;
  for (const jsval::Member& m : members) seen_ |= BitOf(m.tag);
  if (n < kIndexFrom) {
    index_ = {};
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (members[i].tag == members[j].tag && members[i].key == members[j].key) return false;
    return true;
  }
  // At least two slots a member: 20 members need 40, rounded up to 64.
  std::size_t capacity = std::bit_ceil(2 * n);
  index_.assign(capacity, 0);
  std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t h = hashName(members[i].key) & mask;
    for (; index_[h] != 0; h = (h + 1) & mask) {
      if (members[index_[h] - 1].key == members[i].key) {
        index_ = {};
        return false;
      }
    }
    index_[h] = static_cast<std::uint32_t>(i + 1);
  }
  return true;
}

// Building the index for the expected size now spares Add the rebuilds on the way: once n reaches
// kIndexFrom, room for 100 members gives 256 slots, enough for 128 before Add must grow it.
void ObjectRec::Reserve(std::size_t n) {
  members.reserve(n);
  if (n >= kIndexFrom && index_.size() < 2 * n) reindex(std::bit_ceil(2 * n));
}

// Appends without looking for the name, so the caller must know that the record does not have it
// yet.
void ObjectRec::Add(std::string_view name, Value v) {
  std::uint64_t tag = TagOf(name);
  // Built in place: moving a short name copies its bytes through a library call each time.
  jsval::Member& m = members.emplace_back(std::string(), std::move(v), tag);
  m.key.assign(name.data(), name.size());
  seen_ |= BitOf(tag);
  std::size_t n = members.size();
  // A small record has no index unless Reserve built one ahead; if it did, the index must be kept
  // up from the first member on.
  if (index_.empty() && n < kIndexFrom) return;
  if (index_.size() < 2 * n) {  // keeps the index at most half full
    // The new member is already in the vector, so the rebuild covers it. Asking for 4 * n leaves
    // room to grow: at 20 members it makes 128 slots, which last up to 64 members.
    reindex(std::bit_ceil(4 * n));
    return;
  }
  std::size_t mask = index_.size() - 1;
  std::size_t h = hashName(members.back().key) & mask;
  while (index_[h] != 0) h = (h + 1) & mask;
  index_[h] = static_cast<std::uint32_t>(n);
}

void ObjectRec::Erase(std::size_t at) {
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(at));
  // Another member may share the erased name's bit, so the bits are gathered afresh instead of
  // clearing one.
  seen_ = 0;
  for (const jsval::Member& m : members) seen_ |= BitOf(m.tag);
  if (members.size() < kIndexFrom) {
    index_ = {};
  } else {
    reindex(index_.size());  // the places after `at` moved down
  }
}

// Must be called only on an array or an object, as end takes whatever is not an array for an
// object.
void Value::release() noexcept {
  // Ends the live shared pointer: whichever way the records die, its own destructor runs last.
  auto end = [this] {
    if (k_ == kArray) {
      arr_.~shared_ptr();
    } else {
      obj_.~shared_ptr();
    }
  };
  if (freeDepth < kFreeDepth) {
    ++freeDepth;
    end();
    --freeDepth;
    return;
  }
  std::vector<std::shared_ptr<Array>> arrs;
  std::vector<std::shared_ptr<ObjectRec>> objs;
  // Moves a record out only when this handle is its last and it has items. The emptied handle
  // keeps its kind with a null pointer, so ending it later is harmless.
  auto take = [&](Value& v) {
    if (v.k_ == kArray) {
      if (ownsItems(v.arr_, nullptr)) arrs.push_back(std::move(v.arr_));
    } else if (v.k_ == kObject) {
      if (ownsItems(nullptr, v.obj_)) objs.push_back(std::move(v.obj_));
    }
  };
  take(*this);
  // For [[[1]]] the outer list is taken first; its item, the middle list, moves to the stack
  // before the outer list is freed, and so on inwards, so the nesting costs heap space and not
  // call depth.
  while (!arrs.empty() || !objs.empty()) {
    // Each record is freed only after its own records were taken out, so its items die shallow.
    if (!arrs.empty()) {
      std::shared_ptr<Array> a = std::move(arrs.back());
      arrs.pop_back();
      for (Value& item : *a) take(item);
    } else {
      std::shared_ptr<ObjectRec> o = std::move(objs.back());
      objs.pop_back();
      for (jsval::Member& member : o->members) take(member.val);
    }
  }
  end();
}

Value Value::NewNull() {
  Value v;
  v.k_ = kNull;
  return v;
}

Value Value::NewBool(bool b) {
  Value v;
  v.k_ = kBoolean;
  v.b_ = b;
  return v;
}

Value Value::NewNumber(double n) {
  Value v;
  v.k_ = kNumber;
  v.n_ = n;
  return v;
}

Value Value::NewString(std::string s) {
  Value v;
  v.k_ = kString;
  // Moving a std::string does not throw, so the kind can be set before the text is in place,
  // unlike in NewArray.
  new (&v.s_) std::string(std::move(s));
  return v;
}

Value Value::NewArray(const Array& items) {
  Value v;
  new (&v.arr_) std::shared_ptr<Array>(std::make_shared<Array>(items));
  v.k_ = kArray;  // only once the list is there, should the copy fail
  return v;
}

Value Value::NewArray(Array&& items) {
  Value v;
  new (&v.arr_) std::shared_ptr<Array>(std::make_shared<Array>(std::move(items)));
  v.k_ = kArray;
  return v;
}

Value Value::NewObject() {
  Value v;
  new (&v.obj_) std::shared_ptr<ObjectRec>(std::make_shared<ObjectRec>());
  // Set last for the same reason as in NewArray: making the record can fail.
  v.k_ = kObject;
  return v;
}

// The reference points into this value and lasts only as long as its text does; other kinds share
// one empty string.
const std::string& Value::Str() const& { return k_ == kString ? s_ : kEmptyString; }

// Accepts the plain decimal form of 0 to 4294967294, the highest array index in JavaScript: "0"
// and "10" pass, "01" and "4294967295" do not. The limit of 10 digits keeps the sum far from
// overflowing.
bool IsArrayIndex(std::string_view name) {
  if (name.empty() || name.size() > 10) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  if (name.size() > 1 && name[0] == '0') return false;
  std::uint64_t n = 0;
  for (char c : name) n = n * 10 + static_cast<unsigned>(c - '0');
  return n <= 4294967294ULL;
}

// Gives the names in JavaScript's order: array indexes by rising number, then the others as
// inserted. Members b, 10, 2, a come out as 2, 10, b, a.
std::vector<std::string> Value::Keys() const {
  if (k_ != kObject) return {};
  const std::vector<jsval::Member>& ms = obj_->members;
  std::vector<std::pair<std::uint64_t, const std::string*>> idx;
  std::vector<std::string> out;
  out.reserve(ms.size());
  for (const jsval::Member& m : ms) {
    if (IsArrayIndex(m.key)) idx.push_back({std::stoull(m.key), &m.key});
  }
  if (idx.empty()) {
    for (const jsval::Member& m : ms) out.push_back(m.key);
    return out;
  }
  std::sort(idx.begin(), idx.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [n, k] : idx) out.push_back(*k);
  for (const jsval::Member& m : ms)
    if (!IsArrayIndex(m.key)) out.push_back(m.key);
  return out;
}

KeyList Value::InsertionKeys() const { return KeyList(Members()); }

// Gives the shared list itself, open to changes even from a const Value. Other kinds get a list of
// the thread's own, emptied on each such call so that nothing written to it earlier shows up
// again.
Array& Value::Items() const {
  static thread_local Array none;
  if (k_ != kArray) {
    none.clear();
    return none;
  }
  return *arr_;
}

// A negative index does not count from the end, as it does in Splice; it gives a default Value,
// like one past the end.
Value Value::Index(std::int64_t i) const {
  if (k_ != kArray || i < 0 || i >= static_cast<std::int64_t>(arr_->size())) return Value();
  return (*arr_)[static_cast<std::size_t>(i)];
}

void Value::Delete(std::string_view name) const {
  if (k_ != kObject) misuse("Delete", "non-object");
  std::ptrdiff_t at = obj_->Find(name);
  if (at >= 0) obj_->Erase(static_cast<std::size_t>(at));
}

// Taking v by value lets an item of this same list be appended: the copy is made before the list
// can grow and move its items.
void Value::Append(Value v) const {
  if (k_ != kArray) misuse("Append", "non-array");
  arr_->push_back(std::move(v));
}

void Value::Reserve(std::size_t n) const {
  if (k_ == kObject) {
    obj_->Reserve(n);
  } else if (k_ == kArray) {
    arr_->reserve(n);
  }
}

// The copy is complete before the old items go, so the given list may be this one or one that only
// an item of this list keeps alive.
void Value::SetItems(const Array& items) const {
  if (k_ != kArray) misuse("SetItems", "non-array");
  *arr_ = Array(items);
}

Array Value::Splice(std::int64_t start, std::int64_t count, const Array& items) const {
  if (k_ != kArray) misuse("Splice", "non-array");
  auto n = static_cast<std::int64_t>(arr_->size());
  // A negative start counts from the end and both numbers are cut to the list: with 5 items, start
  // -2 and count 10 give s = 3 and c = 2, and start -9 gives s = 0.
  std::int64_t s = start < 0 ? std::max<std::int64_t>(start + n, 0) : std::min(start, n);
  std::int64_t c = std::min(std::max<std::int64_t>(count, 0), n - s);
  Array removed(arr_->begin() + s, arr_->begin() + s + c);
  // The new list is built aside, so items may be this very list, and a failed allocation leaves
  // the old content whole.
  Array next;
  next.reserve(static_cast<std::size_t>(n - c) + items.size());
  next.insert(next.end(), arr_->begin(), arr_->begin() + s);
  next.insert(next.end(), items.begin(), items.end());
  next.insert(next.end(), arr_->begin() + s + c, arr_->end());
  *arr_ = std::move(next);
  return removed;
}

// Tells whether both handles share one record. Two values of other kinds give false even when they
// are equal, so callers compare those themselves.
bool Value::SameRef(const Value& o) const {
  if (k_ != o.k_) return false;
  if (k_ == kArray) return arr_ == o.arr_;
  if (k_ == kObject) return obj_ == o.obj_;
  return false;
}

namespace {

// Values from Parse nest at most kMaxDepth deep; values built in code could nest deeper, so the copy
// keeps its own stack instead of recursing.
struct CloneTask {
  Value src;
  Value dst;
};

}  // namespace

Value Clone(const Value& v) {
  // An empty container of the same kind, to be filled later, or the value itself where nothing is
  // nested.
  auto shell = [](const Value& s) -> Value {
    if (s.Kind() == kArray) return Value::NewArray();
    if (s.Kind() == kObject) return Value::NewObject();
    return s;
  };
  Value root = shell(v);
  std::vector<CloneTask> stack;
  if (v.Kind() == kArray || v.Kind() == kObject) stack.push_back({v, root});
  while (!stack.empty()) {
    CloneTask t = std::move(stack.back());
    stack.pop_back();
    if (t.src.Kind() == kArray) {
      Array& out = t.dst.Items();
      const Array& in = t.src.Items();
      out.reserve(in.size());
      for (const Value& item : in) {
        Value c = shell(item);
        // The list and the task below hold handles to the same new record, so filling it later
        // also fills it in its parent, and the order of the tasks does not matter. A record
        // reached by two paths is copied twice.
        out.push_back(c);
        if (c.Kind() == kArray || c.Kind() == kObject) stack.push_back({item, c});
      }
    } else {
      std::span<const jsval::Member> ms = t.src.Members();
      // Filled directly and not through Add, so seen_ and the index are out of date until AdoptAll
      // runs.
      std::vector<jsval::Member>& out = t.dst.obj_->members;
      out.reserve(ms.size());
      for (const jsval::Member& m : ms) {
        Value c = shell(m.val);
        out.push_back(jsval::Member{m.key, c, m.tag});
        if (c.Kind() == kArray || c.Kind() == kObject) stack.push_back({m.val, c});
      }
      t.dst.obj_->AdoptAll();  // the names were already one each
    }
  }
  return root;
}

// Only the top level is new: nested arrays and objects stay shared with the source.
Value ShallowCopy(const Value& v) {
  if (v.Kind() == kArray) return Value::NewArray(*v.arr_);
  if (v.Kind() != kObject) return v;
  Value out = Value::NewObject();
  *out.obj_ = *v.obj_;  // members, index and name bits alike
  return out;
}

// Numbers compare as doubles, so NaN differs from itself and 0 equals -0; arrays and objects are
// equal only as the same record.
bool StrictEqual(const Value& a, const Value& b) {
  if (a.Kind() != b.Kind()) return false;
  switch (a.Kind()) {
    case kUndefined:
    case kNull:
      return true;
    case kBoolean:
      return a.Bool() == b.Bool();
    case kNumber:
      return a.Num() == b.Num();
    case kString:
      return a.Str() == b.Str();
    default:
      return a.SameRef(b);
  }
}

bool Equal(const Value& a, const Value& b) {
  if (a.IsUndefined() || b.IsUndefined()) return a.IsUndefined() && b.IsUndefined();
  if (a.SameRef(b)) return true;
  // Compares by the written text, so member order counts: {"a":1,"b":2} differs from
  // {"b":2,"a":1}, while a member that is undefined counts as absent.
  return Stringify(a) == Stringify(b);
}

}  // namespace fw::jsval
