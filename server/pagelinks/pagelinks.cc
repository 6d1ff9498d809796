/*
 * Rewrites the relative links in a text for a file that moves from one folder to another, or whose
 * targets move. RewriteLinks runs the patterns for the text's kind one after another, each on the
 * result of the one before, and relink works out every new link from the old folder, the new
 * folder and the mapping. A second set of patterns then goes over the original text and lists
 * places where a script puts a link together at run time. Both sets are compiled once and shared
 * by all calls.
 */
#include "pagelinks/pagelinks.h"

#include <re2/re2.h>

#include <array>
#include <functional>
#include <memory>

#include "base/ascii.h"
#include "base/paths.h"
#include "base/utf16.h"

namespace fw::pagelinks {
namespace {

// The browser's white space, as a class body and as a class.
constexpr std::string_view kWSC =
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
    "\\x{FEFF}";

// Replaces the shorthand in a pattern: WSC becomes the bare class body, for use inside brackets,
// and WS a whole class. WSC must be tried first, because WS is its beginning. No pattern can hold
// the capitals WS for any other purpose.
std::string expand(std::string_view pat) {
  std::string out;
  for (std::size_t i = 0; i < pat.size();) {
    if (pat.substr(i, 3) == "WSC") {
      out += kWSC;
      i += 3;
    } else if (pat.substr(i, 2) == "WS") {
      out += "[";
      out += kWSC;
      out += "]";
      i += 2;
    } else {
      out += pat[i++];
    }
  }
  return out;
}

// One way of writing a link. With module set, only links that start with "./" or "../" count, as a
// bare name in an import stands for a package.
struct LinkPattern {
  std::unique_ptr<RE2> re;
  std::vector<int> captures;       // 1-based groups holding the link
  std::vector<std::string> kinds;  // empty: all kinds
  bool module;
};

struct Patterns {
  std::vector<LinkPattern> links;
  std::unique_ptr<RE2> call, callTick, prop, propTick, attr;
};

std::unique_ptr<RE2> compile(std::string_view pat) {
  RE2::Options o;
  o.set_log_errors(false);
  auto re = std::make_unique<RE2>(expand(pat), o);
  if (!re->ok()) std::abort();  // a fault in the fixed patterns above, caught by the tests
  return re;
}

// Built on the first call and deliberately not deleted, so the references handed out stay good
// until the program ends. The order of links is the order in which RewriteLinks applies them.
const Patterns& patterns() {
  static const Patterns* p = [] {
    auto* p = new Patterns();
    auto add = [&](std::string_view pat, std::vector<int> caps, std::vector<std::string> kinds, bool module) {
      p->links.push_back({compile(pat), std::move(caps), std::move(kinds), module});
    };
    // RE2 has no back-references, so each quote style is an alternative with its own group, and
    // the caller takes the one that matched.
    add(R"re((?i:url)\(WS*(?:"([^"')WSC]+)"|'([^"')WSC]+)'|([^"')WSC]+))WS*\))re", {1, 2, 3}, {}, false);
    add(R"re((?i:@import)WS+(?:"([^"']+)"|'([^"']+)'))re", {1, 2}, {"css"}, false);
    // Group 1 is the attribute name, so the link is in 2 or 3. The white space required in front
    // keeps names such as data-src out.
    add(R"re((WS(?:[sS][rR][cC]|[hH][rR][eE][fF]|[pP][oO][sS][tT][eE][rR])WS*=WS*)(?:"([^"']*)"|'([^"']*)'))re",
        {2, 3}, {"html"}, false);
    // For pages only: fetch resolves its address against the page, so a script file's own folder
    // says nothing about the target.
    add(R"re(\bfetch\(WS*(?:"([^"']+)"|'([^"']+)'))re", {1, 2}, {"html"}, false);
    // The run between the keyword and "from" may span lines but not a quote or semicolon, so it
    // cannot reach into a later statement.
    add(R"re((\b(?:import|export)\b[^'";]*?\bfromWS*)(?:"([^"']+)"|'([^"']+)'))re", {2, 3}, {"html", "js"},
        true);
    add(R"re(\bimportWS*(?:"([^"']+)"|'([^"']+)'))re", {1, 2}, {"html", "js"}, true);
    // The closing bracket is part of the pattern, so import('./a' + x) is left alone.
    add(R"re(\bimport\(WS*(?:"([^"']+)"|'([^"']+)')WS*\))re", {1, 2}, {"html", "js"}, true);
    // Not a module link: new URL('a.png', import.meta.url) takes a bare name as relative to the
    // file.
    add(R"re(\bnewWS+URL\(WS*(?:"([^"']+)"|'([^"']+)')WS*,WS*import\.meta\.url)re", {1, 2}, {"html", "js"},
        false);
    p->call = compile(R"re(\b(?:fetch|import|newWS+URL|newWS+Audio|newWS+Worker)WS*\(WS*)re");
    p->callTick = compile(R"re(\b(?:fetch|import|newWS+URL|newWS+Audio|newWS+Worker)WS*\(WS*`)re");
    p->prop = compile(R"re(\.(?:src|href)WS*=WS*)re");
    p->propTick = compile(R"re(\.(?:src|href)WS*=WS*`)re");
    p->attr = compile(R"re(\b(?:src|href)WS*=WS*["'])re");
    return p;
  }();
  return *p;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True for links that do not depend on the file's folder, or that start with a template. The loop
// looks for a scheme: "mailto:x" reaches a colon, while "a/b:c" stops at the slash and counts as
// relative.
bool notRelative(std::string_view link) {
  if (link.empty()) return true;
  if (link[0] == '#' || link[0] == '/' || link[0] == '?') return true;
  if (link.starts_with("${") || link.starts_with("{{")) return true;
  if (isAsciiLetter(link[0])) {
    for (std::size_t i = 1; i < link.size(); i++) {
      char c = link[i];
      if (c == ':') return true;
      if (!(isAsciiLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) break;
    }
  }
  return false;
}

std::vector<std::string> splitSteps(std::string_view p) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= p.size()) {
    auto j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Steps of a path placed eight folders below an imaginary root, so that up to eight ".." above the
// project's top stay steps of their own.
std::vector<std::string> deepSteps(std::string_view p) {
  std::vector<std::string> out;
  // The byte 0x01 in front keeps the made-up folders from matching ordinary names. "../x" becomes
  // the first seven of them and then x.
  for (int i = 0; i < 8; i++) out.push_back("\x01" + std::to_string(i));
  for (auto& step : splitSteps(p)) {
    if (step == ".") continue;
    if (step == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(step);
  }
  return out;
}

std::string joinDir(std::string_view dir, std::string_view path) {
  std::string s;
  for (auto& part : {dir, path}) {
    if (part.empty()) continue;
    if (!s.empty() && s.back() != '/') s += '/';
    s += part;
  }
  return s;
}

// Gives the new link, or an empty optional-like "" with changed=false.
bool relink(std::string_view raw, bool module, std::string_view oldDir, std::string_view newDir,
            const PathMap& mapping, std::string* out) {
  // With the link "../img/a.png?v=2", old folder "pages" and new folder "pages/old", the target is
  // img/a.png. The two step lists share just the eight made-up folders, so two ".." are written,
  // then the target, then the query: "../../img/a.png?v=2".
  std::string_view link = JSTrimView(raw);
  if (link.empty() || notRelative(link) || link.find("${") != std::string_view::npos) return false;
  if (module && !link.starts_with("./") && !link.starts_with("../")) return false;
  std::size_t cut = link.find_first_of("?#");
  std::string_view path = link.substr(0, cut);
  std::string_view rest = cut == std::string_view::npos ? std::string_view() : link.substr(cut);
  if (path.empty()) return false;
  // Cleaning the path drops a closing slash, so it is noted here and put back on both the target
  // given to the mapping and the new link.
  bool slash = path.back() == '/';
  std::string oldTarget = CleanPath(joinDir(oldDir == "." ? "" : oldDir, path), false) + (slash ? "/" : "");
  // A target above the project's top is not ours to follow, so the link stays as written.
  if (oldTarget.starts_with("../")) return false;
  std::string newTarget = mapping ? mapping(oldTarget) : oldTarget;
  auto from = deepSteps(newDir == "." ? "" : newDir);
  auto to = deepSteps(newTarget);
  std::size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) common++;
  std::string rel;
  for (std::size_t i = common; i < from.size(); i++) rel += rel.empty() ? ".." : "/..";
  for (std::size_t i = common; i < to.size(); i++) {
    if (!rel.empty()) rel += '/';
    rel += to[i];
  }
  if (rel.empty()) rel = slash ? "./" : ".";  // the file's own folder
  if (slash && rel.back() != '/') rel += '/';
  // Without "./" a script next to its target would get "b.js", which an import reads as a package
  // name.
  if (module && !rel.starts_with("./") && !rel.starts_with("../")) rel = "./" + rel;
  std::string result = rel + std::string(rest);
  // Compared as text with the trimmed link, so a different spelling of the same target counts as a
  // change: "./a.png" becomes "a.png" outside imports.
  if (result == link) return false;
  *out = std::move(result);
  return true;
}

bool kindApplies(const LinkPattern& p, std::string_view kind) {
  if (p.kinds.empty()) return true;
  for (auto& k : p.kinds)
    if (k == kind) return true;
  return false;
}

std::string tidy(std::string_view s) { return Utf16Slice(JSFoldSpace(s), 80); }

void listUnseen(std::string_view text, std::vector<std::string>& list) {
  const Patterns& p = patterns();
  // Compares after folding and shortening, so places that differ only in white space or beyond the
  // cut appear once.
  auto addTidy = [&](std::string_view s) {
    std::string t = tidy(s);
    for (auto& have : list)
      if (have == t) return;
    list.push_back(std::move(t));
  };
  // Each match of `re` that starts past the last text taken; `upTo(start, end)` gives where the text
  // taken from the match's start ends, or npos to pass the match over.
  auto take = [&](const RE2& re, const std::function<std::size_t(std::size_t, std::size_t)>& upTo) {
    std::size_t pos = 0, lastEnd = 0;
    re2::StringPiece m;
    while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
      std::size_t start = m.data() - text.data(), end = start + m.size();
      // Always moves on by at least one byte, so an empty match cannot loop forever.
      pos = end > start ? end : start + 1;
      // A match inside text already taken belongs to that entry.
      if (start < lastEnd) continue;
      std::size_t until = upTo(start, end);
      if (until == std::string_view::npos) continue;
      addTidy(text.substr(start, until - start));
      lastEnd = until;
      pos = std::max(pos, lastEnd);
    }
  };
  // Patterns 9 and 11: the text up to a closing character, a literal right after is skipped.
  auto open = [&](const RE2& re, std::string_view stops) {
    take(re, [&](std::size_t, std::size_t end) {
      // A plain quoted literal is not built at run time.
      if (end < text.size() && (text[end] == '"' || text[end] == '\'')) return std::string_view::npos;
      std::string_view after = text.substr(end);
      // When no stop character follows, find_first_of gives npos and the rest of the text is used,
      // still limited to 60 units.
      return end + Utf16PrefixBytes(after.substr(0, after.find_first_of(stops)), 60);
    });
  };
  // Patterns 10, 12 and 13: a template or quoted text holding "${".
  auto templ = [&](const RE2& re, std::string_view closers) {
    take(re, [&](std::size_t, std::size_t end) {
      std::size_t close = text.find_first_of(closers, end);
      if (close == std::string_view::npos) return std::string_view::npos;
      std::string_view inner = text.substr(end, close - end);
      // Only the last "${" counts, and it must lie within 60 units of the closing character.
      std::size_t dollar = inner.rfind("${");
      if (dollar == std::string_view::npos || Utf16Len(inner.substr(dollar)) > 60)
        return std::string_view::npos;
      return close + 1;
    });
  };
  // This also takes calls with a template: fetch(`a/${id}`) yields the same text from both call
  // patterns, and addTidy keeps one.
  open(*p.call, ")");
  templ(*p.callTick, "`");
  open(*p.prop, ";\n");
  templ(*p.propTick, "`");
  templ(*p.attr, "\"'");
}

}  // namespace

std::string LinkKind(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string ext = AsciiLower(FileExtension(path));
  if (ext.empty()) return "";
  if (ext == ".css") return "css";
  if (ext == ".htm" || ext == ".html") return "html";
  if (ext == ".js" || ext == ".mjs") return "js";
  return "";
}

Rewritten RewriteLinks(std::string_view text, std::string_view kind, std::string_view oldDir,
                       std::string_view newDir, const PathMap& mapping) {
  Rewritten r;
  std::string cur(text);
  // Each pattern resolves links from oldDir, so a new pattern must not match a link an earlier one
  // has already rewritten; it would be moved twice.
  for (const LinkPattern& p : patterns().links) {
    if (!kindApplies(p, kind)) continue;
    int groups = p.re->NumberOfCapturingGroups();
    std::vector<re2::StringPiece> m(groups + 1);
    std::string next;
    std::size_t pos = 0, copied = 0;
    bool any = false;
    // The groups in m point into cur, so cur has to stay unchanged until this loop ends; the new
    // text collects in next.
    while (pos <= cur.size() && p.re->Match(cur, pos, cur.size(), RE2::UNANCHORED, m.data(), groups + 1)) {
      std::size_t start = m[0].data() - cur.data(), end = start + m[0].size();
      pos = end > start ? end : start + 1;
      const re2::StringPiece* link = nullptr;
      for (int c : p.captures)
        if (m[c].data() != nullptr) {
          link = &m[c];
          break;
        }
      std::string fresh;
      if (!link ||
          !relink(std::string_view(link->data(), link->size()), p.module, oldDir, newDir, mapping, &fresh))
        continue;
      // Copies the text between the last rewritten link and this one. Links that were passed over
      // leave copied where it was, so they go along unchanged.
      std::size_t ls = link->data() - cur.data();
      next.append(cur, copied, ls - copied);
      next += fresh;
      copied = ls + link->size();
      r.changed++;
      any = true;
    }
    if (any) {
      next.append(cur, copied, std::string::npos);
      cur = std::move(next);
    }
  }
  r.text = std::move(cur);
  // Searches the text as it came in, so entries show the links as they were written. Style sheets
  // hold no script and are left out.
  if (kind != "css") listUnseen(text, r.unseen);
  return r;
}

}  // namespace fw::pagelinks
