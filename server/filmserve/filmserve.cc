/*
 * Serves a project folder over HTTP, putting scripts into HTML pages and sending other files whole
 * or in ranges. Files checks the root, fills in default scripts and gives a Handler; a call of it
 * builds one Serving, which reads the address and picks a built-in module, a question for ffprobe
 * or a file. A file address is judged as text, then on disk, then with its links resolved, before
 * the file is read. The Handler afterwards settles the length and drops the body for HEAD.
 * ServeWith puts this behind a host check on a port the system picks.
 */
#include "filmserve/filmserve.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <unordered_map>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/ascii.h"
#include "base/encode.h"
#include "base/files.h"
#include "base/format.h"
#include "base/paths.h"
#include "filmdoc/typed.h"
#include "filmserve/facts.h"
#include "filmserve/facts_internal.h"
#include "filmserve/handler.h"
#include "filmserve/internal.h"
#include "jsassets/assets.h"
#include "jsval/value.h"

namespace fw::filmserve {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

// Filled in Files and from then on only read, so copies of a Handler can share it across requests
// without a lock.
struct Handler::State {
  fs::path root;       // absolute, lexically normal, not link-resolved
  std::string under;   // the root followed by the separator: every served file begins so
  Options opts;
};

namespace {

// Only s is folded, so lowerWord has to come in lower case. A word that would run past the end
// does not match.
bool matchFold(std::string_view s, std::size_t at, std::string_view lowerWord) {
  if (at + lowerWord.size() > s.size()) return false;
  for (std::size_t i = 0; i < lowerWord.size(); i++) {
    if (AsciiLower(s[at + i]) != lowerWord[i]) return false;
  }
  return true;
}

std::size_t findFold(std::string_view s, std::string_view lowerWord, std::size_t from) {
  for (std::size_t i = from; i + lowerWord.size() <= s.size(); i++) {
    if (matchFold(s, i, lowerWord)) return i;
  }
  return std::string_view::npos;
}

bool tagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool tagDelim(char c) { return tagSpace(c) || c == '/' || c == '>'; }

// The first ">" from `from` on that lies outside quoted runs, or npos.
std::size_t tagEnd(std::string_view s, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < s.size(); i++) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

const std::unordered_map<std::string, std::string>& contentTypes() {
  static const std::unordered_map<std::string, std::string> table = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"}, {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
      {".gif", "image/gif"}, {".gltf", "model/gltf+json"}, {".glsl", "text/plain"},
      {".mp3", "audio/mpeg"}, {".m4a", "audio/mp4"}, {".wav", "audio/wav"}, {".ogg", "audio/ogg"},
      {".mp4", "video/mp4"}, {".webm", "video/webm"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".ttf", "font/ttf"}, {".otf", "font/otf"}, {".glb", "model/gltf-binary"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  return table;
}

std::string contentType(const fs::path& file) {
  std::string ext = AsciiLower(FileExtension(file.string()));
  auto it = contentTypes().find(ext);
  return it == contentTypes().end() ? "application/octet-stream" : it->second;
}

// Percent-decoding of a URL path; none for a broken escape.
std::optional<std::string> pathUnescape(std::string_view s) {
  std::string out;
  if (!PercentDecode(s, false, &out)) return std::nullopt;
  return out;
}

// The stage of a film text: its own size when it reads without a problem, else the default.
std::pair<std::int64_t, std::int64_t> stageOf(std::string_view text) {
  filmdoc::FilmFile film = filmdoc::ReadFilmFile(text);
  if (film.Problems.empty() && film.Doc.Stage.W > 0 && film.Doc.Stage.H > 0) {
    return {film.Doc.Stage.W, film.Doc.Stage.H};
  }
  return {1920, 1080};
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

struct Query {
  // Itself a percent-encoded path: the query parser decodes it once and the answers decode it a
  // second time.
  std::optional<std::string> of;
  std::optional<std::string> filmHost;
  bool filmFacts = false;
};

Response& refuse(Response& res, http::status status, std::string_view message) {
  res.result(status);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = {};
  res.body().text = std::string(message) + "\n";
  return res;
}

// Status 200 even for null: having no answer to a question is not an error here.
Response& jsonAnswer(Response& res, const jsval::Value& v) {
  res.result(http::status::ok);
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body().text = jsval::Stringify(v);
  return res;
}

// Lives for one request and holds references to its request and response. run has to fill the path
// and query before an answer method uses them.
class Serving {
 public:
  Serving(const Handler::State& s, const Request& req, Response& res) : s_(s), req_(req), res_(res) {}

  void run() {
    // Set first so that refusals carry them too.
    for (const auto& [k, v] : s_.opts.Headers) res_.set(k, v);
    if (req_.method() != http::verb::get && req_.method() != http::verb::head) {
      refuse(res_, http::status::method_not_allowed, "method not allowed");
      return;
    }
    auto target = req_.target();
    auto url = boost::urls::parse_origin_form(std::string_view(target.data(), target.size()));
    if (!url) {
      refuse(res_, http::status::bad_request, "bad address");
      return;
    }
    path_ = url->path();
    encodedPath_ = std::string(url->encoded_path());
    // The option true reads + as a space. For of and film-host the first occurrence wins;
    // film-facts counts with or without a value.
    for (auto p : url->params(boost::urls::encoding_opts(true))) {
      if (p.key == "of" && !q_.of) q_.of = p.has_value ? p.value : "";
      if (p.key == "film-host" && !q_.filmHost) q_.filmHost = p.has_value ? p.value : "";
      if (p.key == "film-facts") q_.filmFacts = true;
    }
    auto module = [&](std::string body) {
      res_.result(http::status::ok);
      res_.set(http::field::content_type, "text/javascript; charset=utf-8");
      res_.set(http::field::cache_control, "no-store");
      res_.body().text = std::move(body);
    };
    // Matched by the ending, so a page in any folder can name these modules relative to itself:
    // /shots/a.html can ask for /shots/__film/live.mjs. They come before the file lookup, so a
    // project file at such an address is not reached.
    if (path_.ends_with("/__film/timeline.mjs")) return module(jsassets::Timeline());
    if (path_.ends_with("/__film/film-doc.mjs")) return module(jsassets::FilmDoc());
    if (path_.ends_with("/__film/overrides.mjs")) return module(jsassets::Overrides());
    if (path_.ends_with("/__film/live.mjs")) return module(jsassets::Live());
    if (path_.ends_with("/__film/changes.mjs")) return module(jsassets::Changes());
    if (path_.ends_with("/__film/videofeed.mjs")) return module(jsassets::VideoFeed());
    if (auto at = path_.rfind("/__film/"); at != std::string::npos) {
      if (auto stage = jsassets::StageModule(std::string_view(path_).substr(at + 8))) return module(std::move(*stage));
    }
    if (path_.ends_with("/__film/frame-duration")) return frameDurationAnswer();
    if (path_.ends_with("/__film/frame-times")) return frameTimesAnswer();
    if (path_.ends_with("/__film/media-facts")) return mediaFactsAnswer();
    fileAnswer();
  }

 private:
  bool head() const { return req_.method() == http::verb::head; }

  // The root joined with a URL path, "." and ".." resolved. Joined as text: a path piece that
  // looks absolute (as in "//name") must not replace the root.
  fs::path joinRoot(std::string_view urlPath) const {
    // Purely textual: with root /r, the path /../x becomes /x, so callers must check underRoot on
    // the result.
    return fs::path(s_.root.string() + "/" + std::string(urlPath)).lexically_normal();
  }

  // The root followed by the separator is the only place files are served from.
  bool underRoot(const std::string& file) const { return file.size() > s_.under.size() && startsWith(file, s_.under); }

  // Whether the file, with every link resolved in it and in the root, still lies inside the root;
  // `resolved` is where it leads (the file itself when its links cannot be resolved).
  bool insideOnceResolved(const fs::path& file, fs::path* resolved) const {
    *resolved = file;
    std::error_code ec;
    fs::path r = fs::canonical(file, ec);
    if (ec) return false;
    *resolved = r;
    // The root may itself lie behind a link; comparing with its unresolved form would put its own
    // files outside.
    fs::path root = fs::canonical(s_.root, ec);
    if (ec) return false;
    // The trailing separator keeps /r2/x from passing as a file inside /r.
    std::string rs = root.string(), prefix = rs == "/" ? rs : rs + "/";
    return r.string() == rs || startsWith(r.string(), prefix);
  }

  // A link that leads out of the root is put to the Outside hook by its final target; without a
  // hook it is refused.
  bool mayServe(const fs::path& file) const {
    fs::path resolved;
    if (insideOnceResolved(file, &resolved)) return true;
    return s_.opts.Outside && s_.opts.Outside(resolved);
  }

  // The regular file inside the root that a decoded URL path names, or none. The facts answers take
  // their files from here, so they refuse what the pages refuse: paths out of the root, hidden
  // folders such as .film and .git, and links out of the root that Outside does not let through.
  std::optional<fs::path> fileInRoot(std::string_view address) const {
    if (address.empty() || address[0] != '/') return std::nullopt;
    // A zero byte would end the path early in calls such as stat, so the file checked would not be
    // the one named.
    if (address.find('\\') != std::string_view::npos || address.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    fs::path file = joinRoot(address);
    std::string fstr = file.string();
    if (!underRoot(fstr)) return std::nullopt;
    // Starts at the root's closing separator: for /r/ and /r/a/b the text judged is /a/b, the form
    // the Allow prefixes are compared with.
    if (!servable(fstr.substr(s_.under.size() - 1), s_.opts.Allow)) return std::nullopt;
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (!mayServe(file)) return std::nullopt;
    return file;
  }

  // A missing of, a broken escape, a refused file and a failed probe all end in null.
  void frameDurationAnswer() {
    jsval::Value body = jsval::Value::NewObject();
    std::optional<double> seconds;
    if (q_.of) {
      if (auto address = pathUnescape(*q_.of)) {
        if (auto file = fileInRoot(*address)) seconds = frameDuration(s_.opts.Ffprobe, *file);
      }
    }
    body.Set("seconds", seconds ? jsval::Value::NewNumber(*seconds) : jsval::Value::NewNull());
    jsonAnswer(res_, body);
  }

  // The times of the frames the page is served for the video (its copy's, when it has one), so
  // that a render can tell which frame is next without seeking.
  void frameTimesAnswer() {
    jsval::Value body = jsval::Value::NewObject();
    std::optional<std::vector<double>> times;
    if (q_.of)
      if (auto address = pathUnescape(*q_.of))
        if (auto file = fileInRoot(*address)) {
          fs::path served = *file;
          if (s_.opts.Swap)
            if (fs::path swap = s_.opts.Swap(*file); !swap.empty()) served = swap;
          times = frameTimes(s_.opts.Ffprobe, served);
        }
    jsval::Value list = jsval::Value::NewNull();
    if (times) {
      list = jsval::Value::NewArray();
      for (double t : *times) list.Append(jsval::Value::NewNumber(t));
    }
    body.Set("times", list);
    jsonAnswer(res_, body);
  }

  // Here of is relative to the folder the question is asked from: /shots/__film/media-facts with
  // of=clip.mp4 means /shots/clip.mp4. The two other questions need a path from the root that
  // begins with a slash.
  void mediaFactsAnswer() {
    std::optional<MediaFacts> facts;
    if (q_.of) {
      std::string_view dir = std::string_view(path_).substr(0, path_.size() - std::string_view("/__film/media-facts").size());
      if (auto of = pathUnescape(*q_.of)) {
        if (auto file = fileInRoot(std::string(dir) + "/" + *of)) facts = mediaFacts(s_.opts.Ffprobe, *file);
      }
    }
    if (!facts) return (void)jsonAnswer(res_, jsval::Value::NewNull());
    jsval::Value body = jsval::Value::NewObject();
    body.Set("duration", jsval::Value::NewNumber(facts->duration));
    body.Set("w", jsval::Value::NewNumber(static_cast<double>(facts->w)));
    body.Set("h", jsval::Value::NewNumber(static_cast<double>(facts->h)));
    jsonAnswer(res_, body);
  }

  // The order of the checks decides the status: a hidden or .. piece gives 404 from the text
  // alone, a missing file gives 404 from stat, and a link that leads out gives 403.
  void fileAnswer() {
    std::string p = path_;
    if (p.ends_with('/')) p += "index.html";
    if (p.find('\\') != std::string::npos || p.find('\0') != std::string::npos) {
      return (void)refuse(res_, http::status::bad_request, "bad address");
    }
    if (!servable(p, s_.opts.Allow)) return (void)refuse(res_, http::status::not_found, "not found");
    fs::path file = joinRoot(p);
    std::string fstr = file.string();
    if (fstr != s_.root.string() && !underRoot(fstr)) {
      return (void)refuse(res_, http::status::forbidden, "forbidden");
    }
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return (void)refuse(res_, http::status::not_found, "not found");
    // A folder without the closing slash is redirected, since relative links in its index page
    // would otherwise resolve one level too high. The encoded path is used, so escapes survive,
    // and the query is dropped.
    if (S_ISDIR(st.st_mode)) {
      // One leading slash only: "//name/" would send the browser to another host.
      std::string location = encodedPath_;
      while (location.size() > 1 && location[1] == '/') location.erase(0, 1);
      res_.result(http::status::found);
      res_.set(http::field::location, location + "/");
      return;
    }
    if (!mayServe(file)) return (void)refuse(res_, http::status::forbidden, "forbidden");
    fs::path served = file;
    // An empty path from the hook means no swap. A request with film-facts wants the original file
    // and skips the hook.
    if (!q_.filmFacts && s_.opts.Swap) {
      fs::path swap = s_.opts.Swap(file);
      if (!swap.empty()) {
        // Refills st, so that the regular-file check and the HEAD length below describe the file
        // that is sent.
        if (::stat(swap.c_str(), &st) != 0) return (void)refuse(res_, http::status::not_found, "not found");
        served = swap;
      }
    }
    // Only regular files are served: a named pipe or a device would hold the request forever.
    if (!S_ISREG(st.st_mode)) return (void)refuse(res_, http::status::not_found, "not found");
    std::string type = contentType(served);
    res_.set(http::field::content_type, type);
    res_.set(http::field::cache_control, "no-store");
    res_.set(http::field::accept_ranges, "bytes");
    // Pages with scripts are built whole in memory, and a Range header has no effect on them. HEAD
    // needs no case here: the Handler counts the body and then drops it.
    if (startsWith(type, "text/html") && q_.filmHost != "0") {
      auto text = ReadFile(served);
      if (!text) return (void)refuse(res_, http::status::not_found, "not found");
      res_.result(http::status::ok);
      res_.body().text = injectHTML(p, *text);
      return;
    }
    if (head()) {
      res_.result(http::status::ok);
      res_.content_length(static_cast<std::uint64_t>(st.st_size));
      return;
    }
    serveFile(served);
  }

  // The address decides, not the served file: one ending in /film.html gets its iframes held and
  // the timeline start added, others just the page scripts. Hooks win over fixed texts and are
  // asked anew for each page, so their answer may change while serving.
  std::string injectHTML(std::string_view path, std::string_view text) const {
    if (path.ends_with("/film.html")) {
      auto [w, h] = stageOf(text);
      std::string inject = s_.opts.TimelineInjectFn ? s_.opts.TimelineInjectFn() : s_.opts.TimelineInject;
      return injectFirst(holdPages(text), inject + filmStart(w, h));
    }
    return injectFirst(text, s_.opts.InjectFn ? s_.opts.InjectFn() : s_.opts.Inject);
  }

  void serveFile(const fs::path& file) {
    // O_NONBLOCK keeps the open from hanging if a named pipe has taken the file's place since the
    // stat; fstat then checks what was really opened. O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return (void)refuse(res_, http::status::not_found, "not found");
    auto open = std::make_shared<OpenFile>(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      return (void)refuse(res_, http::status::not_found, "not found");
    }
    std::int64_t size = st.st_size;
    ByteRange range;
    if (auto it = req_.find(http::field::range); it != req_.end()) {
      range = parseRange(std::string_view(it->value().data(), it->value().size()), size);
    }
    auto& body = res_.body();
    switch (range.kind) {
      case ByteRange::kNone:
        res_.result(http::status::ok);
        body.file = open;
        body.offset = 0;
        body.length = static_cast<std::uint64_t>(size);
        return;
      case ByteRange::kUnsatisfiable:
        res_.result(http::status::range_not_satisfiable);
        res_.set(http::field::content_range, "bytes */" + std::to_string(size));
        return;
      case ByteRange::kRange:
        if (::lseek(fd, range.start, SEEK_SET) != range.start) {
          return (void)refuse(res_, http::status::internal_server_error, "range seek failed");
        }
        res_.result(http::status::partial_content);
        res_.set(http::field::content_range, "bytes " + std::to_string(range.start) + "-" +
                                                 std::to_string(range.end) + "/" + std::to_string(size));
        body.file = open;
        body.offset = static_cast<std::uint64_t>(range.start);
        body.length = static_cast<std::uint64_t>(range.end - range.start + 1);
        return;
    }
  }

  const Handler::State& s_;
  const Request& req_;
  Response& res_;
  std::string path_, encodedPath_;
  Query q_;
};

}  // namespace

// Puts the text as early as the page allows so that it runs before the page's own scripts: after
// the opening head tag, else after the doctype, else at the very start. The doctype must stay
// first, or browsers fall back to quirks mode.
std::string injectFirst(std::string_view page, std::string_view text) {
  constexpr auto npos = std::string_view::npos;
  // A head tag counts only before the first script, since the same letters inside script text are
  // no tag.
  std::size_t script = findFold(page, "<script", 0);
  std::string_view prefix = script == npos ? page : page.substr(0, script);
  std::size_t at = npos;
  std::size_t head = findFold(prefix, "<head", 0);
  if (head != npos) {
    std::size_t after = head + 5;
    if (after == prefix.size() || tagDelim(prefix[after])) {
      std::size_t close = tagEnd(prefix, after);
      // A head tag that is not closed puts the text at the end of the prefix, right before the
      // first script.
      at = close == npos ? prefix.size() : close + 1;
    }
  }
  if (at == npos) {
    std::size_t i = 0;
    while (i < page.size() && tagSpace(page[i])) i++;
    if (matchFold(page, i, "<!doctype")) {
      std::size_t gt = page.find('>', i + 9);
      if (gt != npos) at = gt + 1;
    }
  }
  if (at == npos) at = 0;
  std::string out;
  out.reserve(page.size() + text.size());
  out.append(page.substr(0, at));
  out.append(text);
  out.append(page.substr(at));
  return out;
}

// Renames the src of iframes so that the browser loads none of those pages while it parses the
// film: src="shots/a.html" becomes data-film-src="shots/a.html". Everything else is copied as it
// stands.
std::string holdPages(std::string_view page) {
  constexpr auto npos = std::string_view::npos;
  std::string out;
  out.reserve(page.size() + 64);
  std::size_t i = 0;
  for (;;) {
    std::size_t at = findFold(page, "<iframe", i);
    if (at == npos) {
      out.append(page.substr(i));
      return out;
    }
    std::size_t after = at + 7;
    if (after < page.size() && !tagDelim(page[after])) {
      out.append(page.substr(i, after - i));
      i = after;
      continue;
    }
    std::size_t close = tagEnd(page, after);
    std::size_t end = close == npos ? page.size() : close + 1;
    out.append(page.substr(i, at - i));
    std::string tag(page.substr(at, end - at));
    // The first src attribute outside quoted values; data-src and srcdoc are other attributes.
    char quote = 0;
    for (std::size_t j = 7; j < tag.size(); j++) {
      char c = tag[j];
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        continue;
      }
      if (tagSpace(tag[j - 1]) && matchFold(tag, j, "src") && j + 3 < tag.size() &&
          (tagSpace(tag[j + 3]) || tag[j + 3] == '=')) {
        tag.replace(j, 3, "data-film-src");
        break;
      }
    }
    out.append(tag);
    i = end;
  }
}

// Sets the iframes to the stage size in pixels and hides the clips at first. The rules inside
// :where have no specificity, so a film's own style for the body background or the object fit
// wins.
std::string filmStart(std::int64_t w, std::int64_t h) {
  std::string out =
      "<style>html,body{margin:0;overflow:hidden}:where(body){background:#000}body>section{display:contents}"
      "body>section>:is(iframe,video,img,audio){position:absolute;left:0;top:0;margin:0;visibility:hidden}"
      "body>section>iframe{border:0;width:";
  out += std::to_string(w) + "px;height:" + std::to_string(h) + "px}";
  out += ":where(body>section>:is(video,img)){object-fit:contain}</style>";
  // Media clips load nothing while the page is parsed: the timeline gives each its file when the
  // playhead comes near, instead of a hundred files opening at once.
  out +=
      "<script>(function(){var o=new MutationObserver(function(ms){for(var i=0;i<ms.length;i++){"
      "var a=ms[i].addedNodes;for(var j=0;j<a.length;j++){var n=a[j];if(n.nodeType===1&&"
      "(n.localName==='video'||n.localName==='audio')&&n.parentElement&&"
      "n.parentElement.localName==='section'){n.preload='none'}}}});"
      "o.observe(document,{childList:true,subtree:true});"
      "document.addEventListener('DOMContentLoaded',function(){o.disconnect()},{once:true})})();</script>";
  // A module script runs after parsing, by which time the observer above has set the sections'
  // clips to load nothing. Its relative address comes back to run with the ending
  // /__film/timeline.mjs.
  out += "<script type=\"module\" src=\"__film/timeline.mjs\"></script>";
  return out;
}

// Judges an address piece by piece; the test for a leading dot refuses hidden names and .. alike.
// At most one Allow prefix is taken off, up to its closing slash: with /.film/x/ allowed,
// /.film/x/a.mp4 is judged as /a.mp4, while /.film/x/../b still fails. A prefix without the
// closing slash has no effect.
bool servable(std::string_view path, const std::vector<std::string>& allow) {
  for (const auto& prefix : allow) {
    if (!prefix.empty() && prefix.back() == '/' && startsWith(path, prefix)) {
      path.remove_prefix(prefix.size() - 1);
      break;
    }
  }
  for (;;) {
    std::size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    if (!piece.empty() && piece[0] == '.') return false;
    if (piece.find(':') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

// For a file of 10 bytes: bytes=2-4 gives 2 to 4, bytes=-3 gives 7 to 9, bytes=5-99 gives 5 to 9,
// and bytes=20- cannot be satisfied. Text that does not read gives kNone, so the whole file is
// sent, and so does a list of several ranges.
ByteRange parseRange(std::string_view h, std::int64_t size) {
  ByteRange none;
  if (!startsWith(h, "bytes=")) return none;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return none;
  std::size_t dash = h.find('-');
  if (dash == std::string_view::npos) return none;
  // Numbers are kept in 128 bits so that the sums below cannot overflow. The 19 digits allowed are
  // as many as the largest signed 64-bit number has, and the check at the end removes values
  // beyond it.
  auto int64 = [](std::string_view s) -> std::optional<__int128> {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      neg = s[0] == '-';
      s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 19) return std::nullopt;
    __int128 v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (neg) v = -v;
    if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
    return v;
  };
  std::string_view before = h.substr(0, dash), after = h.substr(dash + 1);
  __int128 start, end, n = size;
  if (before.empty()) {
    if (after.empty()) return none;
    auto suffix = int64(after);
    if (!suffix) return none;
    // A suffix longer than the file means the whole file. A suffix of 0 leaves start at n, past
    // the end, and so cannot be satisfied.
    start = std::max<__int128>(0, n - *suffix);
    end = n - 1;
  } else {
    auto s = int64(before);
    if (!s) return none;
    start = *s;
    // The end is included, so from 0 in a file of 5000000 bytes it is 2097151, which makes 2097152
    // bytes.
    if (after.empty()) {
      // An open end is at most the next 2 MiB, so one response never holds a connection for the rest
      // of a long file while the page's other requests wait for a free one.
      end = std::min<__int128>(n - 1, start + 2097151);
    } else {
      auto e = int64(after);
      if (!e) return none;
      end = std::min<__int128>(*e, n - 1);
    }
  }
  ByteRange r;
  // An empty file has no byte to start at, so a range that reads ends here.
  if (end < start || start >= n) {
    r.kind = ByteRange::kUnsatisfiable;
    return r;
  }
  r.kind = ByteRange::kRange;
  r.start = static_cast<std::int64_t>(start);
  r.end = static_cast<std::int64_t>(end);
  return r;
}

Response Handler::operator()(const Request& req) const {
  Response res{http::status::ok, req.version()};
  Serving(*s_, req, res).run();
  // A length already set is the one HEAD took from stat. Otherwise it is counted from the body,
  // which must happen before HEAD empties it.
  if (!res.has_content_length()) res.content_length(ServeBody::size(res.body()));
  if (req.method() == http::verb::head) res.body() = {};
  return res;
}

// Fails when the root is not an existing folder. The path is made absolute and loses its closing
// slashes, because later checks compare file paths with it as text; an empty root means the
// current folder.
Result<Handler> Files(const fs::path& root, const Options& opts) {
  std::error_code ec;
  fs::path abs = fs::absolute(root.empty() ? fs::path(".") : root, ec);
  if (ec) return Fail(Errorf("filmserve: 解析 root 失败: %w", Error(ec.message())));
  abs = abs.lexically_normal();
  std::string s = abs.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  abs = s;
  struct stat st;
  if (::stat(abs.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(Sprintf("filmserve: root 不是目录: %s", abs.string()));
  }
  auto state = std::make_shared<Handler::State>();
  state->root = abs;
  // For the root / a second slash would make a prefix that no file path begins with.
  state->under = s == "/" ? s : s + "/";
  state->opts = opts;
  Options& o = state->opts;
  if (!o.InjectFn && o.Inject.empty()) o.Inject = "<script>" + jsassets::HostFlag + "</script>";
  // Comes after the line above so that the timeline can take over the default scripts too; a hook
  // is preferred to the fixed text.
  if (!o.TimelineInjectFn && o.TimelineInject.empty()) {
    if (o.InjectFn) {
      o.TimelineInjectFn = o.InjectFn;
    } else {
      o.TimelineInject = o.Inject;
    }
  }
  Handler h;
  h.s_ = std::move(state);
  return h;
}

// The port must be there: with 8080, LOCALHOST:8080 passes, while localhost and localhost:80 do
// not. This turns away pages of another host name that has been pointed at this machine, since the
// browser sends that name.
bool OwnHost(std::string_view host, std::uint16_t port) {
  std::string want = ":" + std::to_string(port);
  auto same = [&](std::string_view name) {
    std::string full = std::string(name) + want;
    if (host.size() != full.size()) return false;
    return matchFold(host, 0, full);
  };
  return same("127.0.0.1") || same("localhost");
}

namespace {

void plainAnswer(Response& res, http::status status, const Request& req, std::string_view text) {
  res = Response{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body().text = std::string(text);
  res.content_length(res.body().text.size());
}

// The folder handler behind the host check, as the shared server calls it.
httpserve::Handler served(Handler handler, std::uint16_t port) {
  return [handler = std::move(handler), port](httpserve::Exchange& x) {
    const Request& req = x.header();
    auto host = req.find(http::field::host);
    if (host == req.end() || !OwnHost(std::string_view(host->value().data(), host->value().size()), port)) {
      return plainAnswer(x.Res(), http::status::forbidden, req, "forbidden host\n");
    }
    try {
      x.Res() = handler(req);
    } catch (const std::exception&) {
      // A caller's hook that throws fails this request only, never the server.
      plainAnswer(x.Res(), http::status::internal_server_error, req, "internal error\n");
    }
  };
}

}  // namespace

Server::~Server() = default;

std::uint16_t Server::Port() const { return srv_->Port(); }

Status Server::Close() {
  srv_->Shutdown(std::chrono::milliseconds(0));
  return {};
}

// The root is checked before a port is opened. Serving starts last, since the host check needs the
// port the system chose.
Result<std::unique_ptr<Server>> ServeWith(const fs::path& root, const Options& opts) {
  auto handler = Files(root, opts);
  if (!handler) return Fail(handler.error());
  auto srv = httpserve::Server::Listen(0);
  if (!srv) return Fail(srv.error().Wrap("filmserve: 监听失败: "));
  std::unique_ptr<Server> s(new Server());
  s->srv_ = std::move(*srv);
  s->origin_ = "http://127.0.0.1:" + std::to_string(s->srv_->Port());
  s->srv_->Serve(served(std::move(*handler), s->srv_->Port()));
  return s;
}

Result<std::unique_ptr<Server>> Serve(const fs::path& root) { return ServeWith(root, Options{}); }

}  // namespace fw::filmserve
