#include "problems/problems.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/files.h"
#include "base/format.h"
#include "base/times.h"
#include "base/utf16.h"

namespace fw::problems {
namespace fs = std::filesystem;

namespace {

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

struct Masks {
  RE2 auth{R"((?i)\b(bearer|basic)[ \t\n\f\r]+[A-Za-z0-9_.~+/=\-]{8,})"};
  // Secret-key prefixes of well-known services: two payment/AI style, three code-hosting tokens,
  // three chat-service tokens and the cloud access-key prefix.
  RE2 serviceKey{R"(\b(?:sk|pk|rk|ghp|gho|ghs|xoxb|xoxp|xoxa|AKIA)[\-_]?[A-Za-z0-9_\-]{12,})"};
  RE2 named{
      R"re((?i)((?:api[_\-]?key|access[_\-]?token|refresh[_\-]?token|id[_\-]?token|token|secret|password|authorization)["']?[ \t\n\f\r]*[:=][ \t\n\f\r]*["']?)[^ \t\n\f\r"'&,}]{6,})re"};
  // Values secret at any length: passwords under each of their names, phone numbers and the codes
  // a text message brings.
  RE2 shortNamed{
      R"re((?i)((?:password|passwd|pwd|passcode|phone|mobile|(?:sms|verify|verification|register|auth|login)[_\-]?code|\bvcode|captcha|otp)["']?[ \t\n\f\r]*[:=][ \t\n\f\r]*["']?)[^ \t\n\f\r"'&,}]+)re"};
  // A bare "code" only as a quoted string of digits: the account service's own codes are numbers.
  RE2 codeString{R"re((?i)(\bcode["']?[ \t\n\f\r]*[:=][ \t\n\f\r]*["'])[0-9]{4,8}(["']))re"};
  // A bare "code" given as a parameter of digits, as a sign-in address carries it ("code=123456",
  // also percent-encoded inside another address: "code%3D123456"), or as a settings-like line does
  // ("code: 123456"); a JSON member's number ("code":40001) is a service's code and stays.
  RE2 codeParam{R"((?i)((?:\b|%[0-9a-f]{2})code(?:[ \t]*[:=][ \t]*|%3d))[0-9]{4,8}\b)"};
  // A text message's code in prose: "SMS code 123456", "验证码：123456".
  RE2 codeProse{
      R"((?i)((?:sms|verification|verify)[ _\-]?code[^0-9\n]{0,12}|验证码[^0-9\n]{0,6})[0-9]{4,8}\b)"};
  // A mainland mobile number, also written in groups ("138 0000 0001"), and any number written with
  // its country code.
  RE2 phone{
      R"((?:\+[0-9]{1,3}[ \-]?)?\b1[3-9][0-9](?:[ \-]?[0-9]{4}){2}\b|\+[0-9]{1,3}[ \-]?\(?[0-9]{1,4}\)?(?:[ \-]?[0-9]{2,4}){2,4}\b)"};
  RE2 keyParam{R"((?i)(\bkey=)[^ \t\n\f\r"'&,}<>]+)"};
  // The studio's launch key under the names it travels by (the run file's "key", the header, the
  // query, settings-like lines), also percent-encoded in an address; a key of another studio than
  // this one is not known by value. Key-like values only, so prose such as "key: value" stays.
  RE2 keyNamed{
      R"re((?i)((?:\b|%[0-9a-f]{2})(?:x[_\-]studio[_\-]key|studio[_\-]?key|launch[_\-]?key|key)(?:["']|%22)?[ \t\n\f\r]*(?::|=|%3d|%3a)[ \t\n\f\r]*(?:["']|%22)?)[A-Za-z0-9_\-]{16,})re"};
  RE2 email{R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})"};
};

const Masks& masks() {
  static const Masks* m = new Masks();
  return *m;
}

void replaceAll(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::string out;
  std::size_t i = 0;
  for (;;) {
    auto j = s.find(what, i);
    if (j == std::string::npos) break;
    out.append(s, i, j - i);
    out += with;
    i = j + what.size();
  }
  if (i == 0) return;
  out.append(s, i, std::string::npos);
  s = std::move(out);
}

std::string shorten(std::string_view s, std::size_t units) {
  if (Utf16Len(s) <= units) return std::string(s);
  std::string out(s.substr(0, Utf16PrefixBytes(s, units - 1)));
  return out + "…";
}

std::string entryLine(const jsval::Value& v) { return jsval::Stringify(v) + "\n"; }

// The log is trimmed past kTrimAbove bytes down to at most kKeepBytes of the newest entries, so a
// trim leaves room for many appends before the next one: an append stays one small write, however
// long the entries are.
constexpr std::size_t kTrimAbove = 262144;
constexpr std::size_t kKeepBytes = 196608;
// The most one entry's line may take; longer fields are cut further to fit.
constexpr std::size_t kEntryBytes = 16384;

void trim(const fs::path& file, std::int64_t nowMs) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  std::vector<std::string> lines;
  for (const auto& e : Recent(file, 14, 500, nowMs)) lines.push_back(entryLine(e));
  std::size_t from = lines.size(), bytes = 0;
  while (from > 0 && bytes + lines[from - 1].size() <= kKeepBytes) bytes += lines[--from].size();
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = from; i < lines.size(); i++) text += lines[i];
  // A trim that fails leaves the longer log as it was; the next entry tries again.
  (void)WriteFileAtomic(file, text, 0644);
}

// Cuts the fields of an entry whose line would pass kEntryBytes, each in proportion, keeping whole
// characters and marking every cut with "…".
void fitEntry(jsval::Value& entry) {
  for (int round = 0; round < 8; round++) {
    std::size_t size = entryLine(entry).size();
    if (size <= kEntryBytes) return;
    double keep = static_cast<double>(kEntryBytes) / static_cast<double>(size) * 0.9;
    for (const std::string& k : entry.Keys()) {
      if (k == "t") continue;
      const std::string& v = entry.Get(k).Str();
      std::size_t units = Utf16Len(v);
      std::size_t want =
          std::max<std::size_t>(2, static_cast<std::size_t>(static_cast<double>(units) * keep));
      if (want < units) entry.Set(k, jsval::Value::NewString(shorten(v, want)));
    }
  }
}

}  // namespace

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

fs::path File(const fs::path& dataDir) { return dataDir / "logs" / "problems.jsonl"; }

std::string Redact(std::string_view text, std::string_view home, std::string_view key) {
  std::string s(text);
  if (home.size() >= 2) replaceAll(s, home, "~");
  const Masks& m = masks();
  RE2::GlobalReplace(&s, m.auth, "\\1 (hidden)");
  RE2::GlobalReplace(&s, m.serviceKey, "(key hidden)");
  RE2::GlobalReplace(&s, m.shortNamed, "\\1(hidden)");
  RE2::GlobalReplace(&s, m.codeString, "\\1(hidden)\\2");
  RE2::GlobalReplace(&s, m.codeParam, "\\1(hidden)");
  RE2::GlobalReplace(&s, m.codeProse, "\\1(hidden)");
  RE2::GlobalReplace(&s, m.named, "\\1(hidden)");
  RE2::GlobalReplace(&s, m.keyNamed, "\\1(hidden)");
  RE2::GlobalReplace(&s, m.keyParam, "\\1(hidden)");
  RE2::GlobalReplace(&s, m.email, "(email)");
  RE2::GlobalReplace(&s, m.phone, "(phone)");
  // The key by value last: the patterns hide it whole under the names it travels by, and a key
  // replaced first would leave "key=(key hidden)" for the address pattern to cut in two.
  if (key.size() >= 8) replaceAll(s, key, "(key hidden)");
  return s;
}

std::string Redact(std::string_view text, std::string_view home, std::string_view key,
                   const std::vector<std::string>& secrets) {
  std::string s = Redact(text, home, key);
  for (const std::string& secret : secrets)
    if (secret.size() >= 8) replaceAll(s, secret, "(hidden)");
  return s;
}

bool ParseTime(std::string_view s, std::int64_t* ms) {
  auto t = ParseRFC3339(s, {.Typed = true});
  if (t) *ms = *t;
  return t.has_value();
}

void Record(const Fields& fields, const fs::path& file, std::int64_t nowMs, std::string_view home,
            std::string_view key) {
  try {
    jsval::Value entry = jsval::Value::NewObject();
    entry.Set("t", jsval::Value::NewString(FormatRFC3339(nowMs)));
    for (const auto& [k, v] : fields) {
      if (k == "t" || v.empty()) continue;
      std::string text = shorten(Redact(v, home, key), 2000);
      if (k == "what") text = JSFoldSpace(text);
      if (text.empty() && k == "what") {
        entry.Delete("what");
        continue;
      }
      entry.Set(k, jsval::Value::NewString(std::move(text)));
    }
    if (entry.Get("what").Str().empty()) return;
    fitEntry(entry);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return;
    std::lock_guard<std::mutex> l(logMutex());
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string line = entryLine(entry);
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!ok) return;
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) > kTrimAbove)
      trim(file, nowMs);
  } catch (...) {
    // The log must never disturb the work that had the problem.
  }
}

std::vector<jsval::Value> Recent(const fs::path& file, int days, int most, std::int64_t nowMs) {
  auto text = ReadFile(file);
  if (!text) return {};
  struct Item {
    std::int64_t ms;
    std::size_t order;
    jsval::Value v;
  };
  std::vector<Item> items;
  std::int64_t from = nowMs - static_cast<std::int64_t>(days) * 86400000;
  std::string_view rest = *text;
  std::size_t order = 0;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty()) continue;
    auto v = jsval::Parse(line);
    if (!v || v->Kind() != jsval::kObject) continue;
    if (v->Get("t").Kind() != jsval::kString || v->Get("what").Kind() != jsval::kString) continue;
    std::int64_t ms = 0;
    if (!ParseTime(v->Get("t").Str(), &ms)) continue;
    if (ms < from) continue;
    items.push_back({ms, order++, *v});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.ms < b.ms; });
  std::size_t skip = 0;
  if (most >= 0 && static_cast<std::size_t>(most) < items.size()) skip = items.size() - most;
  std::vector<jsval::Value> out;
  for (std::size_t i = skip; i < items.size(); i++) out.push_back(items[i].v);
  return out;
}

std::string Line(const jsval::Value& e) {
  std::string when;
  std::int64_t ms;
  const std::string& t = e.Get("t").Str();
  if (ParseTime(t, &ms)) {
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    when = Sprintf("%d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min);
  } else {
    when = t;
  }
  const std::string &agent = e.Get("agent").Str(), &version = e.Get("version").Str();
  std::string who = !agent.empty() && !version.empty() ? agent + " " + version
                    : !agent.empty()                   ? agent
                                                       : e.Get("area").Str();
  const std::string& step = e.Get("step").Str();
  if (!step.empty()) who += who.empty() ? step : " · " + step;
  std::string what = shorten(e.Get("what").Str(), 240);
  return when + "  " + who + "  " + what;
}

std::vector<std::string> Lines(const fs::path& file, int days, int show, std::int64_t nowMs) {
  auto all = Recent(file, days, 500, nowMs);
  if (all.empty()) return {};
  std::size_t n = std::min<std::size_t>(all.size(), show < 0 ? all.size() : static_cast<std::size_t>(show));
  std::string head = Sprintf("Problems in the last %d days (%d", days, all.size());
  if (n < all.size()) head += Sprintf(", the last %d", n);
  head += "):";
  std::vector<std::string> out{head};
  for (std::size_t i = all.size() - n; i < all.size(); i++) out.push_back("  " + Line(all[i]));
  return out;
}

}  // namespace fw::problems
