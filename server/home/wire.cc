/*
 * Turns a service's HTTP answer into a decoded JSON value plus the source text of its numbers, and
 * offers small tests on the resulting envelope. exchange() gathers the body up to the cap and
 * passes it to decodeKeepingNumbers(), which parses it and then walks the same text with
 * NumberScan. numberText() later looks a number up by the key that the scan built, so both must
 * join path segments in the same way. Folder creation and the unwrapping of error causes also live
 * here.
 */
#include "home/wire.h"

#include "home/wire_internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace fw::home {

namespace {

// Walks a JSON text that has already parsed and notes the text of every number by its place. Keys
// are decoded with the JSON reader itself, so escapes read as they do in the value.
class NumberScan {
 public:
  NumberScan(std::string_view s, std::map<std::string, std::string>* out) : s_(s), out_(out) {}
  void run() { value(); }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) i_++;
  }
  std::string_view stringToken() {
    std::size_t start = i_++;
    while (i_ < s_.size() && s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
    i_++;
    return s_.substr(start, i_ - start);
  }
  std::string place() const {
    std::string p;
    // Each segment ends with the separator, as in numberText(): in {"data":{"id":12}} the text
    // "12" is stored under "data\x1fid\x1f".
    for (const auto& seg : path_) p += seg + '\x1f';
    return p;
  }
  void value() {
    ws();
    if (i_ >= s_.size()) return;
    char c = s_[i_];
    if (c == '{') return members();
    if (c == '[') return items();
    if (c == '"') {
      (void)stringToken();
      return;
    }
    std::size_t start = i_;
    // The set also holds the letters of true, false and null, so those words are stepped over
    // here; only a token starting with a minus or a digit is stored below.
    while (i_ < s_.size() &&
           std::string_view("-+.eE0123456789truefalsn").find(s_[i_]) != std::string_view::npos)
      i_++;
    if (c == '-' || (c >= '0' && c <= '9')) (*out_)[place()] = std::string(s_.substr(start, i_ - start));
  }
  void members() {
    i_++;
    for (;;) {
      ws();
      if (i_ >= s_.size() || s_[i_] == '}') break;
      if (s_[i_] == ',') {
        i_++;
        continue;
      }
      // The token still has its quotes, which makes it a complete JSON text for the parser.
      auto key = jsval::Parse(stringToken());
      ws();
      i_++;  // the colon
      path_.push_back(key ? key->Str() : "");
      value();
      path_.pop_back();
    }
    i_++;
  }
  void items() {
    i_++;
    for (int n = 0;; n++) {
      ws();
      if (i_ >= s_.size() || s_[i_] == ']') break;
      if (s_[i_] == ',') i_++;
      ws();
      if (i_ < s_.size() && s_[i_] == ']') break;
      // The \x1e mark keeps element 0 of an array apart from a member named "0". In [7,8] the
      // numbers go under "\x1e0\x1f" and "\x1e1\x1f".
      path_.push_back("\x1e" + std::to_string(n));
      value();
      path_.pop_back();
    }
    i_++;
  }
  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<std::string> path_;
  std::map<std::string, std::string>* out_;
};

bool isNumber(const jsval::Value& v) { return v.Kind() == jsval::kNumber; }

}  // namespace

std::string Decoded::numberText(std::initializer_list<std::string_view> path) const {
  std::string p;
  for (auto seg : path) {
    p += seg;
    p += '\x1f';
  }
  auto it = numbers.find(p);
  return it == numbers.end() ? "" : it->second;
}

Decoded decodeKeepingNumbers(std::string_view text) {
  Decoded d;
  auto v = jsval::Parse(text);
  // The scan relies on well-formed text, so it is skipped when parsing fails, and numbers stays
  // empty.
  if (!v) return d;
  d.V = *v;
  NumberScan(text, &d.numbers).run();
  return d;
}

namespace {
inline constexpr ErrorId errCapReached{"the answer reached its cap"};
}  // namespace

Result<Got> exchange(const Context& ctx, const httpclient::HttpClient& client, const httpclient::HttpRequest& req) {
  Got got;
  std::string body;
  auto keep = [&](const httpclient::HttpHead& h) {
    got.Status = h.Status;
    return true;
  };
  auto collect = [&](std::string_view piece) -> Status {
    // Cannot wrap below zero, since collecting stops once the cap is reached. With 1048570 bytes
    // held, room is 6: a 10-byte piece adds 6 bytes and ends the transfer.
    std::size_t room = kAnswerCap - body.size();
    body.append(piece.substr(0, room));
    if (piece.size() >= room) return Fail(errCapReached);  // what follows is never read
    return {};
  };
  bool gotHead = false;
  auto st = httpclient::HttpSend(ctx, client, req, keep, collect, &gotHead);
  // Reaching the cap is not a failure: the status stands and the gathered bytes are decoded,
  // though JSON cut off midway yields an undefined value.
  if (!st && !st.error().Is(errCapReached)) return Fail(st.error());
  got.Body = decodeKeepingNumbers(body);
  return got;
}

Status makeDirsPrivate(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  // The root is its own parent, so the comparison stops the recursion there; a relative path ends
  // at the empty parent instead.
  if (dir.has_parent_path() && dir.parent_path() != dir)
    if (auto st = makeDirsPrivate(dir.parent_path()); !st) return st;
  // EEXIST is accepted because another process may create the folder after the check above; the
  // test below then rejects a plain file of that name.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail(Error("mkdir " + dir.string() + ": " + std::strerror(errno)));
  if (!std::filesystem::is_directory(dir, ec)) return Fail(Error("mkdir " + dir.string() + ": not a folder"));
  return {};
}

// For a transfer failure built in sendOnce() this yields curl's reason without the "http: "
// prefix, which only the outer error carries.
std::string reason(const Error& e) {
  const Error* inner = &e;
  while (inner->cause()) inner = inner->cause();
  return inner->text();
}

bool envelopeOK(const Decoded& d) {
  jsval::Value code = d.V.Get("code");
  return isNumber(code) && code.Num() == 0;
}

// Looser than envelopeOK(): an answer with no `code` passes here and fails there.
bool codeIsOK(const Decoded& d) {
  jsval::Value code = d.V.Get("code");
  return !isNumber(code) || code.Num() == 0;
}

bool isCodeMinusOne(const Decoded& d) {
  jsval::Value code = d.V.Get("code");
  return isNumber(code) && code.Num() == -1;
}

std::string envelopeMsg(const Decoded& d, std::string_view fallback) {
  std::string msg = textOf(d.V, "msg");
  return msg.empty() ? std::string(fallback) : msg;
}

std::string textOf(const jsval::Value& v, std::string_view name) {
  jsval::Value m = v.Get(name);
  return m.Kind() == jsval::kString ? m.Str() : "";
}

}  // namespace fw::home
