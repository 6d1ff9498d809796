/*
 * Builds the page that draws subtitles over a film during an export, and the scratch folder it is
 * served from. `BurnedWith` decides whether a wrapper is needed and collects cues, style and stage
 * size; `BurnFilm` computes the box and writes the folder; `BurnHTML` joins the style rules, the
 * embedded data and the fixed script into the page text. Data placed in the script passes through
 * `jsonJS` first. Once the folder is written, its removal is left to the holder of the returned
 * `Burn`.
 */
#include "exports/burn.h"

#include <unistd.h>

#include <system_error>

#include "base/ascii.h"
#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "base/utf16.h"
#include "exports/internal.h"
#include "exports/names.h"
#include "jsassets/assets.h"
#include "jsval/value.h"

namespace fw::exports {

namespace fs = std::filesystem;
using jsval::FormatNumber;

// Rewrites JSON text for use inside an inline script, changing its spelling but not its values.
// Escaped U+2028 and U+2029 become the raw characters, and the escapes for 0008 and 000c become
// `\b` and `\f`.
std::string jsonJS(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 16);
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\\' && i + 5 < in.size() && in[i + 1] == 'u') {
      std::string hex = AsciiLower(in.substr(i + 2, 4));
      if (hex == "2028" || hex == "2029") {
        out += hex == "2028" ? "\u2028" : "\u2029";
        i += 5;
        continue;
      }
      if (hex == "0008" || hex == "000c") {
        out += hex == "0008" ? "\\b" : "\\f";
        i += 5;
        continue;
      }
    }
    if (c == '\\' && i + 1 < in.size()) {
      out += in.substr(i, 2);
      ++i;
    } else if (c == '<') {
      // A cue text holding `</script>` would otherwise end the script element early. In JSON this
      // character occurs only inside strings, where the escape reads back as the same character.
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

std::string cuesJSON(const std::vector<captions::Cue>& cues) {
  if (cues.empty()) return "[]";
  jsval::Array list;
  for (const captions::Cue& c : cues) list.push_back(captions::CueValue(c));
  return jsonJS(jsval::Stringify(jsval::Value::NewArray(std::move(list))));
}

std::string styleRules(double w, double h, bool transparent, const Box& box) {
  // Centres the scaled stage. A 1920 x 1080 stage at scale 0.5625 in a 1080 x 1080 box gives left
  // 0 and top 236.25; at scale 1, left is -420 and the overhang is hidden. The offsets hold only
  // because the transform's origin is the top left corner. The film is laid out at its full size
  // and then scaled, while the subtitle layer takes the box's own size.
  double left = (box.W - box.Scale * w) * 0.5, top = 0.5 * (box.H - box.Scale * h);
  return "html,body{margin:0;width:" + FormatNumber(box.W) + "px;height:" + FormatNumber(box.H) +
         "px;overflow:hidden;background:" + (transparent ? "transparent" : "#000") + "}\n" +
         "#film{position:absolute;left:" + FormatNumber(left) + "px;top:" + FormatNumber(top) +
         "px;width:" + FormatNumber(w) + "px;height:" + FormatNumber(h) + "px;border:0;transform:scale(" +
         FormatNumber(box.Scale) + ");transform-origin:0 0}\n" +
         "#subs{position:absolute;left:0;top:0;width:" + FormatNumber(box.W) +
         "px;height:" + FormatNumber(box.H) + "px}\n";
}

// The inner film is waited for, then each frame drawn there first and the subtitles laid over it.
constexpr std::string_view kFilmScript = R"(const frame = document.createElement('iframe');
frame.id = 'film';
frame.src = SRC;
document.body.insertBefore(frame, document.body.firstChild);
let inner = null;
const ready = new Promise((resolve, reject) => {
  frame.addEventListener('load', () => {
    const began = Date.now();
    const poll = () => {
      const w = frame.contentWindow;
      if (w && w.film && typeof w.film.frame === 'function') return resolve(w);
      if (Date.now() - began > 10000) return reject(new Error('the film did not set window.film'));
      setTimeout(poll, 20);
    };
    poll();
  }, { once: true });
}).then(async (w) => {
  await (typeof w.film.ready === 'function' ? w.film.ready() : w.film.ready);
  if (TRANSPARENT) {
    const s = w.document.createElement('style');
    s.textContent = 'html,body{background:transparent !important}';
    w.document.head.appendChild(s);
  }
  inner = w;
});
const subs = document.getElementById('subs');
window.film = {
  get duration() { return inner ? inner.film.duration : 0.001; },
  width: size.w,
  height: size.h,
  ready,
  async frame(t) {
    const host = inner.filmHost;
    if (host && typeof host.time === 'function') host.time(t);
    await inner.film.frame(t);
    if (host && typeof host.settle === 'function') await host.settle(t);
    subs.innerHTML = filmSubtitleFrameHtml(cues, style, size, t * 1000);
    if (document.fonts) await document.fonts.ready;
  },
};
window.__filmCuts = () => (inner && typeof inner.__filmCuts === 'function' ? inner.__filmCuts() : null);
window.__filmSounds = () => (inner && typeof inner.__filmSounds === 'function' ? inner.__filmSounds() : []);
)";

// The search resumes after the inserted text, so a replacement that contains the searched word is
// not expanded again.
std::string replaced(std::string text, std::string_view what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace

Result<std::string> BurnHTML(double w, double h, bool filmPage, const std::vector<captions::Cue>& cues,
                             bool transparent, const Box& box, const captions::Style& style) {
  // The caller's style stays as it is; only the page's copy is switched on.
  captions::Style on = style;
  on.On = true;
  std::string src =
      jsonJS(jsval::Stringify(jsval::Value::NewString(filmPage ? "/film.html" : "/index.html")));
  // The placeholders are filled before the cues are joined to the script, so a subtitle containing
  // the word "SRC" is left alone.
  std::string script =
      replaced(replaced(std::string(kFilmScript), "SRC", src), "TRANSPARENT", transparent ? "true" : "false");
  // The constants must come before the script, which reads `size` as soon as it runs, and the
  // `subs` element must already exist. The module import is relative to the page, so both files
  // belong in one folder.
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><style>\n" +
         styleRules(w, h, transparent, box) +
         "</style></head><body><div id=\"subs\"></div><script type=\"module\">\n"
         "import { filmSubtitleFrameHtml } from './film-subtitle.mjs';\n"
         "const cues = " +
         cuesJSON(cues) + ";\n" + "const style = " + jsonJS(jsval::Stringify(captions::StyleValue(on))) +
         ";\n" + "const size = { w: " + FormatNumber(box.W) + ", h: " + FormatNumber(box.H) + " };\n" +
         script + "</script></body></html>\n";
}

// The sources are asked in turn, each only when needed: no captions are loaded unless burning is
// requested, and no stage is measured unless a cue would show. An empty optional means "no wrapper
// needed" and is not an error.
Result<std::optional<Burn>> BurnedWith(const fs::path& root, const Ask& ask, bool transparent,
                                       const CaptionsSource& captions, const StageSource& stage) {
  if (!ask.Burn.value_or(false) || !captions) return std::optional<Burn>{};
  auto subs = captions();
  if (!subs) return Fail(subs.error());
  bool any = false;
  // The filtered list serves only this decision; `BurnFilm` receives all the cues. A film whose
  // shown cues are all blank or 0 ms long gets no wrapper.
  for (const captions::Cue& c : captions::SubtitleShown(subs->Cues, subs->Style))
    any = any || (c.DurMs > 0 && !JSBlank(c.Text));
  if (!any) return std::optional<Burn>{};
  auto size = stage();
  if (!size) return Fail(size.error());
  auto burn = BurnFilm(root, size->first, size->second, ask.Frame.empty() ? "native" : ask.Frame,
                       ask.Fill.empty() ? "contain" : ask.Fill, transparent, subs->Cues, subs->Style);
  if (!burn) return Fail(burn.error());
  return std::optional<Burn>{std::move(*burn)};
}

Result<Burn> BurnFilm(const fs::path& root, double w, double h, const std::string& frame,
                      const std::string& fill, bool transparent, const std::vector<captions::Cue>& cues,
                      const captions::Style& style) {
  Box box = FrameBox(w, h, frame, fill);
  // The random part keeps wrappers written by the same process apart.
  fs::path dir = root / ".film" / "cache" / "export" /
                 Sprintf("burn-%d-%s", static_cast<std::int64_t>(getpid()), RandomHex(4));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(Errorf("burn: %w", Error(ec.message())));
  std::error_code perm;
  fs::permissions(dir, fs::perms(0755), perm);
  Status wrote = WriteFileAtomic(dir / "film-subtitle.mjs", jsassets::FilmSubtitle(), 0644);
  if (wrote) {
    std::error_code e2;
    // The page is built only after the module has been written. If the existence check itself
    // fails, the film page counts as absent and `/index.html` is framed.
    auto page = BurnHTML(w, h, fs::exists(root / "film.html", e2), cues, transparent, box, style);
    wrote = page ? WriteFileAtomic(dir / "index.html", *page, 0644) : Status(std::unexpected(page.error()));
  }
  // A failure of either file or of the page text ends here, so no half-written folder is handed
  // out.
  if (!wrote) {
    Tidy(dir);
    return Fail(wrote.error());
  }
  // The removal holds its own copy of the path, so it still works after this function has
  // returned.
  return Burn{dir, box, [dir] { Tidy(dir); }};
}

}  // namespace fw::exports
