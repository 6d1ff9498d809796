// The engine's one in-memory form of JSON-like data. A Value behaves as a browser's JavaScript value
// of the kinds JSON text carries, plus undefined: objects list members in the browser's key order,
// and arrays and objects are shared references, as in JavaScript.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace fw::jsval {

// Kind numbers are compared directly by other packages.
enum ValueKind : std::int8_t {
  kUndefined = 0,
  kNull = 1,
  kBoolean = 2,
  kNumber = 3,
  kString = 4,
  kArray = 5,
  kObject = 6,
};

// The failure raised on misuse of a Value (a writer on the wrong kind). Its text begins "jsval: ",
// which the edit operations catch and report as a type error of the edit.
class Misuse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Value;
using Array = std::vector<Value>;

struct ObjectRec;
struct Member;
class KeyList;

class Value {
 public:
  Value() noexcept : n_(0) {}  // undefined
  Value(const Value& o) : k_(o.k_), b_(o.b_) { copyFrom(o); }
  Value(Value&& o) noexcept : k_(o.k_), b_(o.b_) { moveFrom(std::move(o)); }
  Value& operator=(const Value& o) {
    if (this != &o) *this = Value(o);
    return *this;
  }
  // The source may be held inside this value's own record, so it is taken out before anything here
  // is freed.
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      Value held(std::move(o));
      destroy();
      k_ = held.k_;
      b_ = held.b_;
      moveFrom(std::move(held));
    }
    return *this;
  }
  // Takes apart nesting of any depth without recursing, so a value built deeper than the stack
  // allows is still freed safely.
  ~Value() { destroy(); }

  static Value NewNull();
  static Value NewBool(bool b);
  static Value NewNumber(double n);
  static Value NewString(std::string s);
  // A new copy of the list (the items themselves are shared, not cloned).
  static Value NewArray(const Array& items = {});
  static Value NewArray(Array&& items);
  static Value NewObject();

  ValueKind Kind() const { return k_; }
  bool IsUndefined() const { return k_ == kUndefined; }
  bool Bool() const { return k_ == kBoolean && b_; }
  double Num() const { return k_ == kNumber ? n_ : 0; }
  const std::string& Str() const&;
  // On a temporary (v.Get("x").Str()) the text is moved out, so no reference outlives its value.
  std::string Str() && { return k_ == kString ? std::move(s_) : std::string(); }
  // Array item count, object member count (undefined members count); 0 otherwise, strings included.
  inline std::size_t Len() const;
  inline Value Get(std::string_view name) const;
  // The member itself, without a copy: null when there is none (or this is no object). The pointer
  // holds until the object's members next change.
  inline const Value* Member(std::string_view name) const;
  inline bool Has(std::string_view name) const;
  // Member names in key order: array-index names ascending, then the others in insertion order.
  std::vector<std::string> Keys() const;
  // The array's own items (writes through it change the array); an empty list for other kinds.
  Array& Items() const;
  Value Index(std::int64_t i) const;

  inline void Set(std::string_view name, Value v) const;
  void Delete(std::string_view name) const;
  void Append(Value v) const;
  // Room for n members (objects) or items (arrays) in all, so a record built to a known size grows
  // once; other kinds ignore it.
  void Reserve(std::size_t n) const;
  void SetItems(const Array& items) const;
  // JavaScript's Array.prototype.splice; returns the removed items.
  Array Splice(std::int64_t start, std::int64_t count, const Array& items) const;

  // Whether two values share one array list or object record (JavaScript's === on references).
  bool SameRef(const Value& o) const;

  // Insertion-order member names (no key-order sort), for walks that must not pay for sorting. The
  // list is a view of the members: it holds until they next change.
  KeyList InsertionKeys() const;
  // The members themselves in insertion order, under the same terms; empty for other kinds.
  inline std::span<const ::fw::jsval::Member> Members() const;

 private:
  friend struct ValueAccess;  // the JSON reader and writer, which build and walk records directly
  friend Value Clone(const Value& v);
  friend Value ShallowCopy(const Value& v);
  [[noreturn]] static void misuseSet();
  // Ends the array or object member (the kind stays as it was).
  void release() noexcept;

  // Only the member the kind names is alive: strings, arrays and objects share one slot, so a
  // Value stays small to copy and move.
  void copyFrom(const Value& o) {
    switch (k_) {
      case kString:
        new (&s_) std::string(o.s_);
        break;
      case kArray:
        new (&arr_) std::shared_ptr<Array>(o.arr_);
        break;
      case kObject:
        new (&obj_) std::shared_ptr<ObjectRec>(o.obj_);
        break;
      default:
        n_ = o.n_;
    }
  }
  // A moved-from array or object is left undefined, so its destructor has nothing to release.
  void moveFrom(Value&& o) noexcept {
    switch (k_) {
      case kString:
        new (&s_) std::string(std::move(o.s_));
        break;
      case kArray:
        new (&arr_) std::shared_ptr<Array>(std::move(o.arr_));
        o.arr_.~shared_ptr();
        o.k_ = kUndefined;
        o.n_ = 0;
        break;
      case kObject:
        new (&obj_) std::shared_ptr<ObjectRec>(std::move(o.obj_));
        o.obj_.~shared_ptr();
        o.k_ = kUndefined;
        o.n_ = 0;
        break;
      default:
        n_ = o.n_;
    }
  }
  void destroy() noexcept {
    if (k_ == kString) {
      s_.~basic_string();
    } else if (k_ == kArray || k_ == kObject) {
      release();
    }
  }

  ValueKind k_ = kUndefined;
  bool b_ = false;
  union {
    double n_;
    std::string s_;
    std::shared_ptr<Array> arr_;
    std::shared_ptr<ObjectRec> obj_;
  };
};

// One member of an object. The tag packs the name's length with its first seven bytes, so most
// lookups compare one word per member and never reach the name's own bytes.
struct Member {
  std::string key;
  Value val;
  std::uint64_t tag = 0;
};

// An object's members, in insertion order, in one list: reading, writing and walking a film object
// costs no heap call per member. Small objects are searched directly; from kIndexFrom members on,
// a hash index over the names makes a lookup one probe.
struct ObjectRec {
  static constexpr std::size_t kIndexFrom = 9;

  std::vector<Member> members;  // insertion order, each name once

  static std::uint64_t TagOf(std::string_view name) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t n = name.size();
    std::uint64_t w;
    if (n >= 8) {
      std::memcpy(&w, p, 8);
      w &= 0x00FFFFFFFFFFFFFFULL;
    } else if (n >= 4) {
      // Two overlapping 4-byte loads: the bytes they share are the same bytes.
      std::uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      w = std::uint64_t{lo} | std::uint64_t{hi} << (8 * (n - 4));
    } else if (n > 0) {
      w = std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << (8 * (n / 2)) |
          std::uint64_t{p[n - 1]} << (8 * (n - 1));
    } else {
      w = 0;
    }
    return w | (std::uint64_t{n < 255 ? n : 255} << 56);
  }
  // One of 64 bits for a tag: a record keeps the bits of all its names, so most lookups of a
  // name it lacks end at one test.
  static std::uint64_t BitOf(std::uint64_t tag) {
    return std::uint64_t{1} << ((tag * 0x9E3779B97F4A7C15ULL) >> 58);
  }
  // The place of the member of that name, or -1.
  std::ptrdiff_t Find(std::string_view name) const {
    const std::uint64_t tag = TagOf(name);
    if (!index_.empty()) return findIndexed(name, tag);
    if (!(seen_ & BitOf(tag))) return -1;
    const Member* m = members.data();
    const std::size_t count = members.size();
    const std::size_t n = name.size();
    if (n <= 7) {
      for (std::size_t i = 0; i < count; ++i)
        if (m[i].tag == tag) return static_cast<std::ptrdiff_t>(i);
      return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (m[i].tag == tag && m[i].key.size() == n &&
          std::memcmp(m[i].key.data() + 7, name.data() + 7, n - 7) == 0)
        return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  // Adds a member whose name is not yet there.
  void Add(std::string_view name, Value v);
  void Erase(std::size_t at);
  // Room for n members in all.
  void Reserve(std::size_t n);
  // Takes the members as they were filled in directly (tags included), building the index they
  // need; false when a name stands in them twice (the index is then left empty, for the caller to
  // rebuild the record).
  bool AdoptAll();

 private:
  void reindex(std::size_t capacity);
  std::ptrdiff_t findIndexed(std::string_view name, std::uint64_t tag) const;
  std::uint64_t seen_ = 0;  // BitOf of every member's tag
  // Open addressing, linear probing: place + 1 of each name, 0 for a free slot. Empty below
  // kIndexFrom members.
  std::vector<std::uint32_t> index_;
};

// Member names as a list without copying them: a view of an object's members, or of a list of names.
class KeyList {
 public:
  KeyList() = default;
  KeyList(const std::vector<std::string>& names)  // NOLINT: a list of names is a key list
      : first_(reinterpret_cast<const char*>(names.data())), n_(names.size()), stride_(sizeof(std::string)) {}
  explicit KeyList(std::span<const Member> members)
      : first_(reinterpret_cast<const char*>(members.data()) + offsetof(Member, key)),
        n_(members.size()),
        stride_(sizeof(Member)) {}

  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const std::string& operator[](std::size_t i) const {
    return *reinterpret_cast<const std::string*>(first_ + i * stride_);
  }

  class iterator {
   public:
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const KeyList* l, std::size_t i) : l_(l), i_(i) {}
    const std::string& operator*() const { return (*l_)[i_]; }
    const std::string* operator->() const { return &(*l_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++i_;
      return t;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const KeyList* l_ = nullptr;
    std::size_t i_ = 0;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, n_); }

 private:
  const char* first_ = nullptr;
  std::size_t n_ = 0;
  std::size_t stride_ = sizeof(std::string);
};

inline std::size_t Value::Len() const {
  if (k_ == kArray) return arr_->size();
  if (k_ == kObject) return obj_->members.size();
  return 0;
}

inline Value Value::Get(std::string_view name) const {
  if (k_ != kObject) return Value();
  std::ptrdiff_t at = obj_->Find(name);
  return at < 0 ? Value() : obj_->members[static_cast<std::size_t>(at)].val;
}

inline const Value* Value::Member(std::string_view name) const {
  if (k_ != kObject) return nullptr;
  std::ptrdiff_t at = obj_->Find(name);
  return at < 0 ? nullptr : &obj_->members[static_cast<std::size_t>(at)].val;
}

inline bool Value::Has(std::string_view name) const { return k_ == kObject && obj_->Find(name) >= 0; }

inline void Value::Set(std::string_view name, Value v) const {
  if (k_ != kObject) misuseSet();
  std::ptrdiff_t at = obj_->Find(name);
  if (at >= 0) {
    obj_->members[static_cast<std::size_t>(at)].val = std::move(v);
    return;
  }
  obj_->Add(name, std::move(v));
}

inline std::span<const Member> Value::Members() const {
  if (k_ != kObject) return {};
  return std::span<const jsval::Member>(obj_->members);
}

// Whether a member name is an array index (1 to 10 ASCII digits, no leading zero, at most 2^32 - 2).
bool IsArrayIndex(std::string_view name);

// A deep copy.
Value Clone(const Value& v);
// A copy of one level: a new object with the same members (or a new array with the same items),
// their values shared. Other kinds come back as they are.
Value ShallowCopy(const Value& v);
// Whether two values read alike: both undefined, or their JSON texts are equal byte for byte.
bool Equal(const Value& a, const Value& b);
// a === b: values of one kind, scalars equal by value (NaN equal to nothing, 0 to -0), arrays and
// objects the same one.
bool StrictEqual(const Value& a, const Value& b);

// JSON text exactly as a browser's JSON.parse reads it. Nesting deeper than kMaxDepth is refused.
// Errors begin "jsval: "; the three end-of-text cases keep these errors inside them.
inline constexpr int kMaxDepth = 2048;
inline constexpr ErrorId ErrUnexpectedEOF{"unexpected EOF"};  // the text ends where more must come
inline constexpr ErrorId ErrEOF{"EOF"};                       // the text ends inside an open array or object
inline constexpr ErrorId ErrTrailingData{"unexpected trailing data"};
Result<Value> Parse(std::string_view text);
// The first JSON value of the text, read as Parse reads it; whatever follows it is left unread, as
// a reader of a stream of values takes one. Errors: Parse's, but never ErrTrailingData.
Result<Value> ParseFirst(std::string_view text);
// JSON text exactly as JSON.stringify writes it (compact); undefined at the top gives "".
std::string Stringify(const Value& v);
void StringifyTo(const Value& v, std::string& out);
// A number as JavaScript's String(x) prints it.
std::string FormatNumber(double x);
// JavaScript's Math.round.
double Round(double x);
// Seconds rounded to the millisecond: Math.round(s * 1000) / 1000 || 0.
double ToMs(double seconds);

}  // namespace fw::jsval
