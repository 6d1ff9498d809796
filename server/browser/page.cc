/*
 * Drives one page over the DevTools protocol: it loads an address, waits for the page's
 * window.film, reads its metadata, then seeks it to times and takes pictures. OpenWith runs these
 * steps in order, and each failure on the way closes the page. Events from the connection go to
 * onEvent, which fills two lists under mu_: the loader ids whose load event came, which goTo waits
 * on, and the page's problems, which many error messages carry as a suffix. Scripts run through
 * evalIn, which turns a page exception into an error.
 */
#include <algorithm>
#include <thread>

#include "base/encode.h"
#include "base/format.h"
#include "browser/browser.h"
#include "browser/cdp.h"
#include "browser/internal.h"

namespace fw::browser {
using namespace std::chrono_literals;
using jsval::Value;
using Clock = std::chrono::steady_clock;

namespace {

double secs(std::chrono::milliseconds d) { return std::chrono::duration<double>(d).count(); }

Value num(double d) { return Value::NewNumber(d); }

// The text an exception gives: its description when it has one, else the details' own text.
std::string exceptionText(const Value& details) {
  std::string t = details.Get("exception").Get("description").Str();
  if (t.empty()) t = details.Get("text").Str();
  return t;
}

// A console argument as text: its plain value, else its description.
std::string argText(const Value& arg) {
  // A plain value wins over a description; objects and arrays that came by value are written as
  // JSON.
  if (arg.Has("value")) {
    auto v = arg.Get("value");
    switch (v.Kind()) {
      case jsval::kString:
        return v.Str();
      case jsval::kNumber:
        return jsval::FormatNumber(v.Num());
      case jsval::kBoolean:
        return v.Bool() ? "true" : "false";
      case jsval::kNull:
        return "null";
      default:
        return jsval::Stringify(v);
    }
  }
  // The protocol sends what JSON cannot hold, such as NaN, Infinity or -0, as text in this field.
  if (arg.Has("unserializableValue")) return arg.Get("unserializableValue").Str();
  if (arg.Has("description")) return arg.Get("description").Str();
  return arg.Get("type").Str();
}

// The double negation turns a missing film into false instead of undefined, so the answer is a
// boolean in both cases.
constexpr std::string_view kFilmThere = "() => !!(window.film && typeof window.film.frame === 'function')";

// Here film.ready may be a function, a promise or a plain value, since await takes them alike.
// Fonts are awaited after it because ready may be what starts their loading. If film gives either
// width or height, both are read from film: with a width of 1280 and no height, parseMeta gets no
// height and makes it 0. If it gives neither, both come from the viewport.
constexpr std::string_view kReadMeta = R"JS(async (vw, vh) => {
  const f = window.film;
  const r = f.ready;
  await (typeof r === 'function' ? r.call(f) : r);
  if (document.fonts && document.fonts.ready) await document.fonts.ready;
  const given = (v) => v !== null && v !== undefined;
  const sized = given(f.width) || given(f.height);
  const d = f.duration;
  return {
    duration: given(d) ? d : null,
    width: sized ? f.width : vw,
    height: sized ? f.height : vh,
    sized,
    sounds: typeof window.__filmSounds === 'function' ? window.__filmSounds() : [],
  };
})JS";

// The host's clock is set before frame(t) so the frame can read it, and settle follows once the
// frame is done. Videos still seeking or without a current frame are waited for side by side;
// those with no source or not visible are skipped. One video holds the seek for 3 s at most: if
// its seeked event comes at 2.5 s, the 3 s timer still ends the wait before the later 1 s timer
// can.
constexpr std::string_view kSeek = R"JS(async (t) => {
  const f = window.film;
  if (!f || typeof f.frame !== 'function')
    throw new Error('window.film.frame is gone (the page reloaded or replaced it)');
  const host = window.filmHost;
  if (host && typeof host.time === 'function') host.time(t);
  await f.frame(t);
  if (host && typeof host.settle === 'function') host.settle(t);
  // A video the page moved but did not wait for gets the time to decode and show its new frame.
  const waits = [];
  for (const v of document.querySelectorAll('video')) {
    if (!(v.seeking || v.readyState < 2)) continue;
    if (v.networkState === HTMLMediaElement.NETWORK_EMPTY) continue;
    if (typeof v.checkVisibility === 'function' &&
        !v.checkVisibility({ visibilityProperty: true, checkVisibilityCSS: true })) continue;
    waits.push(new Promise((done) => {
      let over = false;
      const end = () => { if (!over) { over = true; done(); } };
      setTimeout(end, 3000);
      const on = () => {
        v.removeEventListener('seeked', on);
        v.removeEventListener('loadeddata', on);
        if (typeof v.requestVideoFrameCallback === 'function') {
          v.requestVideoFrameCallback(() => end());
          setTimeout(end, 1000);
        } else end();
      };
      v.addEventListener('seeked', on);
      v.addEventListener('loadeddata', on);
    }));
  }
  await Promise.all(waits);
  // The first frame commits style and layout, the second lets layers such as filters finish.
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return typeof window.__filmVideos === 'function' ? window.__filmVideos() : null;
})JS";

// The CSS goes in as text content, so it is not parsed as HTML. A document without a head gets the
// style on its root element.
constexpr std::string_view kAddStyle = R"JS((css) => {
  const s = document.createElement('style');
  s.textContent = css;
  (document.head || document.documentElement).appendChild(s);
})JS";

// The meta answer as the engine's record; an error names the field of the wrong type.
Result<Meta> parseMeta(const Value& v) {
  if (v.Kind() != jsval::kObject) return Fail("meta is not an object");
  Meta m;
  // A null or missing value leaves `out` as it was: 0 for the sizes and duration below, and the
  // Sound record's own default for a sound's fields.
  auto numOr0 = [](const Value& x, std::string_view name, double& out) -> Status {
    if (x.Kind() == jsval::kNumber)
      out = x.Num();
    else if (x.Kind() != jsval::kNull && x.Kind() != jsval::kUndefined)
      return Fail(Sprintf("%s is not a number", name));
    return {};
  };
  double d = 0, w = 0, h = 0;
  if (auto s = numOr0(v.Get("duration"), "duration", d); !s) return Fail(s.error());
  if (auto s = numOr0(v.Get("width"), "width", w); !s) return Fail(s.error());
  if (auto s = numOr0(v.Get("height"), "height", h); !s) return Fail(s.error());
  // Adding 0.5 and cutting the fraction rounds a positive size to the nearest integer: 1279.5
  // becomes 1280 and 1279.4 becomes 1279. Casting a double outside int's range is undefined, so
  // such a value gives 0; the negated test sends NaN there too. A size of 0 later means no resize
  // and no clip.
  auto toInt = [](double x) {
    double r = x + 0.5;
    if (!(r > -2147483648.0 && r < 2147483647.0)) return 0;
    return static_cast<int>(r);
  };
  m.Duration = d;
  m.Width = toInt(w);
  m.Height = toInt(h);
  auto sized = v.Get("sized");
  if (sized.Kind() == jsval::kBoolean)
    m.Sized = sized.Bool();
  else if (sized.Kind() != jsval::kNull && sized.Kind() != jsval::kUndefined)
    return Fail("sized is not a boolean");
  auto sounds = v.Get("sounds");
  if (sounds.Kind() == jsval::kArray) {
    int i = 0;
    for (const auto& s : sounds.Items()) {
      std::string at = Sprintf("sounds[%d]", i++);
      // A null entry becomes an empty Sound rather than being dropped, so the list's indexes still
      // match the page's.
      if (s.Kind() == jsval::kNull) {
        m.Sounds.emplace_back();
        continue;
      }
      if (s.Kind() != jsval::kObject) return Fail(at + " is not an object");
      Sound snd;
      // The loop carries the key along so that an error can name the exact field, as in
      // "sounds[2].src is not a text".
      for (auto [key, out] : {std::pair<const char*, std::string*>{"clip", &snd.Clip}, {"src", &snd.Src}}) {
        auto x = s.Get(key);
        if (x.Kind() == jsval::kString)
          *out = x.Str();
        else if (x.Kind() != jsval::kNull && x.Kind() != jsval::kUndefined)
          return Fail(Sprintf("%s.%s is not a text", at, key));
      }
      for (auto [key, out] : {std::pair<const char*, double*>{"at", &snd.At},
                              {"from", &snd.From},
                              {"to", &snd.To},
                              {"volume", &snd.Volume},
                              {"speed", &snd.Speed}}) {
        if (auto st = numOr0(s.Get(key), at + "." + key, *out); !st) return Fail(st.error());
      }
      auto fade = s.Get("fade");
      // A fade is exactly two numbers. A null or missing one leaves the field unset, while a
      // single number or a longer list is an error.
      if (fade.Kind() == jsval::kArray) {
        if (fade.Len() != 2 || fade.Index(0).Kind() != jsval::kNumber ||
            fade.Index(1).Kind() != jsval::kNumber)
          return Fail(at + ".fade is not a pair of numbers");
        snd.Fade = std::array<double, 2>{fade.Index(0).Num(), fade.Index(1).Num()};
      } else if (fade.Kind() != jsval::kNull && fade.Kind() != jsval::kUndefined) {
        return Fail(at + ".fade is not a pair of numbers");
      }
      m.Sounds.push_back(std::move(snd));
    }
  } else if (sounds.Kind() != jsval::kNull && sounds.Kind() != jsval::kUndefined) {
    return Fail("sounds is not a list");
  }
  return m;
}

}  // namespace

// The function text is pasted in as code and the arguments as a JSON array, so "(a) => a + 1" with
// 2 runs as ((a) => a + 1).apply(null, [2]). The awaited result comes back boxed, {v: 3} on
// success or {e: "..."} on an exception, so a page value that looks like an error is not taken for
// one. Arguments and result must survive JSON.
Result<Value> evalIn(cdp::Conn& c, std::string_view session, std::string_view fn,
                     const std::vector<Value>& args, std::chrono::milliseconds limit) {
  // The page's own exceptions are caught in the page, so the error is the message alone.
  std::string expr = "(async () => { try { return { v: await (";
  expr += fn;
  expr += ").apply(null, ";
  expr += jsval::Stringify(Value::NewArray(args));
  // A TypeError keeps its name in front of the message, a plain Error gives the message alone, and
  // a thrown non-error is turned into a string.
  expr +=
      ") }; } catch (e) { return { e: e instanceof Error ? ((e.name && e.name !== 'Error' ? "
      "e.name + ': ' : '') + e.message) : String(e) }; } })()";
  auto p = Value::NewObject();
  p.Set("expression", Value::NewString(std::move(expr)));
  p.Set("awaitPromise", Value::NewBool(true));
  p.Set("returnByValue", Value::NewBool(true));
  auto r = c.Call("Runtime.evaluate", p, session, limit);
  if (!r) return Fail(r.error());
  // The wrapper cannot catch a syntax error in the function text, because then the whole
  // expression fails to parse; that kind of failure arrives here.
  if (r->Has("exceptionDetails")) return Fail(exceptionText(r->Get("exceptionDetails")));
  auto box = r->Get("result").Get("value");
  if (box.Has("e")) return Fail(box.Get("e").Str());
  return box.Get("v");
}

Status setViewport(cdp::Conn& c, std::string_view session, int w, int h, double scale) {
  auto p = Value::NewObject();
  p.Set("width", num(w));
  p.Set("height", num(h));
  p.Set("deviceScaleFactor", num(scale));
  p.Set("mobile", Value::NewBool(false));
  auto r = c.Call("Emulation.setDeviceMetricsOverride", p, session, kCallLimit);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The colour shows where the page paints no background of its own. Opacity 0 is what lets a PNG
// keep transparent areas.
Status setBackground(cdp::Conn& c, std::string_view session, double alpha) {
  auto color = Value::NewObject();
  color.Set("r", num(0));
  color.Set("g", num(0));
  color.Set("b", num(0));
  color.Set("a", num(alpha));
  auto p = Value::NewObject();
  p.Set("color", color);
  auto r = c.Call("Emulation.setDefaultBackgroundColorOverride", p, session, kCallLimit);
  if (!r) return std::unexpected(r.error());
  return {};
}

Status setContent(cdp::Conn& c, std::string_view session, std::string_view html) {
  // The command needs a frame id, and the root of the frame tree is the main frame.
  auto tree = c.Call("Page.getFrameTree", Value::NewObject(), session, kCallLimit);
  if (!tree) return std::unexpected(tree.error());
  auto p = Value::NewObject();
  p.Set("frameId", Value::NewString(tree->Get("frameTree").Get("frame").Get("id").Str()));
  p.Set("html", Value::NewString(std::string(html)));
  auto r = c.Call("Page.setDocumentContent", p, session, kCallLimit);
  if (!r) return std::unexpected(r.error());
  return {};
}

Status waitImages(cdp::Conn& c, std::string_view session) {
  // Each image catches its own decode failure; otherwise one broken picture would reject
  // Promise.all and end the wait for the rest.
  auto r = evalIn(
      c, session,
      "() => Promise.all(Array.from(document.images, (i) => i.decode().catch(() => {}))).then(() => true)",
      {}, kNoLimit);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::string> screenshot(cdp::Conn& c, std::string_view session, std::string_view format, int quality,
                               int w, int h, std::chrono::milliseconds limit) {
  auto p = Value::NewObject();
  p.Set("format", Value::NewString(std::string(format)));
  // Quality is sent for JPEG alone and held to 0..100, so 150 is sent as 100.
  if (format == "jpeg") p.Set("quality", num(std::clamp(quality, 0, 100)));
  p.Set("fromSurface", Value::NewBool(true));
  // This trades a larger file for faster encoding.
  p.Set("optimizeForSpeed", Value::NewBool(true));
  // The clip is in CSS pixels and its scale of 1 comes on top of the device scale factor:
  // 1920x1080 at factor 2 gives a picture of 3840x2160. Without a clip the visible viewport is
  // taken.
  if (w > 0 && h > 0) {
    auto clip = Value::NewObject();
    clip.Set("x", num(0));
    clip.Set("y", num(0));
    clip.Set("width", num(w));
    clip.Set("height", num(h));
    clip.Set("scale", num(1));
    p.Set("clip", clip);
  }
  auto r = c.Call("Page.captureScreenshot", p, session, limit);
  if (!r) return Fail(r.error());
  auto data = r->Get("data");
  if (data.Kind() != jsval::kString) return Fail("the screenshot carries no data");
  return DecodeBase64(data.Str());
}

// ---- Opening

Result<Opened> Browser::Open(std::string_view address) {
  return OpenWith(address, 1920, 1080, 10s, 60s, false, 1);
}

// The page gets no listener, viewport or address here. The returned object owns the target from
// now on and closes it when destroyed.
Result<std::unique_ptr<FilmPage>> Browser::OpenBlank(bool ownWindow) {
  auto t = newTarget(ownWindow);
  if (!t) return Fail(Errorf("browser: 新建页失败: %w", t.error()));
  std::unique_ptr<FilmPage> fp(new FilmPage());
  fp->browser_ = this;
  fp->conn_ = conn_;
  fp->page_ = *t;
  return fp;
}

Result<Opened> Browser::OpenWith(std::string_view address, int width, int height,
                                 std::chrono::milliseconds filmWait, std::chrono::milliseconds readyWait,
                                 bool transparent, double scale, bool ownWindow) {
  // One bad side replaces both, so 1280x0 becomes 1920x1080 rather than a mix.
  if (width <= 0 || height <= 0) width = 1920, height = 1080;
  if (filmWait <= 0ms) filmWait = 10s;
  if (readyWait <= 0ms) readyWait = 60s;
  // Written as a negation so that NaN also falls back to 1.
  if (!(scale > 0)) scale = 1;

  auto blank = OpenBlank(ownWindow);
  if (!blank) return Fail(blank.error());
  std::unique_ptr<FilmPage> fp = std::move(*blank);
  fp->scale_ = scale;
  // From here on a failure closes the page (its destructor does).
  if (auto s = setViewport(*conn_, fp->page_.sessionId, width, height, scale); !s)
    return Fail(Errorf("browser: 设视口失败: %w", s.error()));
  // The listener must be in place before the navigation starts, or goTo could miss the load event
  // it waits for.
  fp->watchProblems();
  constexpr auto kLoadLimit = 60s;
  // The 60 s limit holds for one try; goTo sets a new deadline each time it is called.
  if (auto s = loadTrying([&] { return fp->goTo(address, kLoadLimit); },
                          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
      !s)
    return Fail(Errorf("browser: 打开 %s 失败(导航上限 %.0fs): %w%s", address, secs(kLoadLimit), s.error(),
                       fp->problemsSuffix()));
  if (auto s = fp->waitForFilm(filmWait); !s) return Fail(s.error());
  auto meta = fp->readMeta(width, height, readyWait);
  if (!meta) return Fail(meta.error());
  // This comes before prepareCapture, which takes the size from meta_.
  fp->meta_ = *meta;
  if (auto s = fp->prepareCapture(transparent); !s) return Fail(s.error());
  Opened o;
  o.meta = fp->meta_;
  o.page = std::move(fp);
  return o;
}

void FilmPage::watchProblems() {
  // The callback holds a bare `this`, so Close has to unlisten before the object goes away.
  // Listening starts before the domains are enabled, so the first events they send are not lost.
  listenToken_ =
      conn_->Listen(page_.sessionId, [this](const std::string& m, const Value& p) { onEvent(m, p); });
  for (const char* domain : {"Network.enable", "Runtime.enable", "Page.enable"})
    (void)conn_->Call(domain, Value::NewObject(), page_.sessionId, kCallLimit);
  // Lifecycle events are sent once this is switched on, and they are what fills loaded_. The reply
  // is ignored; if the switch failed, goTo would run into its limit.
  auto lp = Value::NewObject();
  lp.Set("enabled", Value::NewBool(true));
  (void)conn_->Call("Page.setLifecycleEventsEnabled", lp, page_.sessionId, kCallLimit);
}

void FilmPage::record(std::string_view kind, std::string_view text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> l(mu_);
  std::string p(kind);
  p += ": ";
  p += text;
  problems_.push_back(std::move(p));
}

void FilmPage::onEvent(const std::string& method, const Value& params) {
  if (method == "Page.lifecycleEvent") {
    if (params.Get("name").Str() == "load") {
      // The loader's id is kept rather than a flag, because the load of an earlier document or of
      // a subframe must not count for the navigation under way. Keeping it in a list also covers a
      // load event that arrives before goTo has read the reply to its command.
      std::lock_guard<std::mutex> l(mu_);
      loaded_.push_back(params.Get("loaderId").Str());
      loadCv_.notify_all();
    }
  } else if (method == "Runtime.exceptionThrown") {
    record("error", exceptionText(params.Get("exceptionDetails")));
  } else if (method == "Runtime.consoleAPICalled") {
    if (params.Get("type").Str() != "error") return;
    std::string text;
    bool first = true;
    // The arguments are joined by spaces as a console shows them: console.error('bad', 3) is
    // recorded as "console: bad 3".
    for (const auto& a : params.Get("args").Items()) {
      if (!first) text += ' ';
      first = false;
      text += argText(a);
    }
    // Failed responses are recorded with their address below.
    if (text.find("status of 404") != std::string::npos) return;
    record("console", text);
  } else if (method == "Network.loadingFailed") {
    std::string err = params.Get("errorText").Str();
    // Media elements cancel range requests all the time.
    if (params.Get("type").Str() == "Media" && err.find("ERR_ABORTED") != std::string::npos) return;
    record("request", err);
  } else if (method == "Network.responseReceived") {
    auto resp = params.Get("response");
    double status = resp.Get("status").Num();
    std::string url = resp.Get("url").Str();
    // Browsers ask for a favicon on their own, so a missing one says nothing about the page.
    if (status < 400 || url.ends_with("/favicon.ico")) return;
    record("request", Sprintf("%d %s", static_cast<long long>(status), url));
  }
}

Status loadTrying(const std::function<Status()>& tryLoad,
                  const std::function<void(std::chrono::milliseconds)>& wait) {
  constexpr int kTries = 3;
  for (int n = 1;; n++) {
    Status s = tryLoad();
    // On the third failure this returns without waiting, so the waits add up to at most 0.5 s + 1
    // s = 1.5 s. The error text is looked at only when the try failed.
    if (s || n == kTries || s.error().text().find("ERR_NO_BUFFER_SPACE") == std::string::npos) return s;
    wait(500ms * n);
  }
}

Status FilmPage::goTo(std::string_view address, std::chrono::milliseconds limit) {
  // One deadline covers both the navigate command and the wait for the load event, so a slow
  // command leaves less time for the load.
  auto deadline = Clock::now() + limit;
  auto p = Value::NewObject();
  p.Set("url", Value::NewString(std::string(address)));
  auto r = conn_->Call("Page.navigate", p, page_.sessionId, limit);
  if (!r) return std::unexpected(r.error());
  // A failed navigation, such as a refused connection, still gets a successful protocol reply with
  // the reason in errorText. This is the text loadTrying searches for ERR_NO_BUFFER_SPACE.
  if (std::string e = r->Get("errorText").Str(); !e.empty()) return Fail(e);
  std::string loader = r->Get("loaderId").Str();
  if (!loader.empty()) {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate is tested before the first wait, so a load event that is already recorded
    // returns at once.
    if (!loadCv_.wait_until(
            l, deadline, [&] { return std::find(loaded_.begin(), loaded_.end(), loader) != loaded_.end(); }))
      return Fail("the page's load event did not come");
    return {};
  }
  // A navigation within the document: wait for its ready state instead.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The state check and the listener run in one script turn, so the load event cannot slip in
  // between them. At least 1 ms is passed on, since the deadline may be over by now.
  auto done = evalIn(*conn_, page_.sessionId,
                     "() => document.readyState === 'complete' || new Promise((r) => "
                     "addEventListener('load', () => r(true), { once: true }))",
                     {}, std::max(left, 1ms));
  if (!done) return std::unexpected(done.error());
  return {};
}

// Polls about every 50 ms until the film is there. A failed evaluation counts as not there yet,
// since a page that is still reloading can break one; the final error carries the recorded
// problems instead. Evaluations and sleeps are cut to the time left, so with 20 ms to go it sleeps
// 20 ms.
Status FilmPage::waitForFilm(std::chrono::milliseconds wait) {
  auto deadline = Clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) break;
    auto r = evalIn(*conn_, page_.sessionId, kFilmThere, {}, left);
    if (r && r->Bool()) return {};
    left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) break;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(50ms, left));
  }
  return Fail(
      Sprintf("browser: 等了 %.0fs 仍未出现带 frame() 的 window.film%s", secs(wait), problemsSuffix()));
}

Result<Meta> FilmPage::readMeta(int vw, int vh, std::chrono::milliseconds wait) {
  // The limit spans the whole script, so film.ready and the fonts share it.
  auto r = evalIn(*conn_, page_.sessionId, kReadMeta, {num(vw), num(vh)}, wait);
  if (!r)
    return Fail(Errorf("browser: film.ready/读 meta 失败(上限 %.0fs): %w%s", secs(wait), r.error(),
                       problemsSuffix()));
  if (r->Kind() != jsval::kObject)
    return Fail(Errorf("browser: 序列化 meta 失败: %w", Error("the page answered no object")));
  auto m = parseMeta(*r);
  if (!m) return Fail(Errorf("browser: 解析 meta 失败: %w", m.error()));
  return m;
}

Status FilmPage::prepareCapture(bool transparent) {
  // If either size is 0, the viewport set by OpenWith stays.
  if (meta_.Width > 0 && meta_.Height > 0) {
    if (auto s = setViewport(*conn_, page_.sessionId, meta_.Width, meta_.Height, scale_); !s)
      return Fail(Errorf("browser: 截帧前设视口为 %dx%d 失败: %w", meta_.Width, meta_.Height, s.error()));
  }
  // Opaque black replaces the browser's white for pages that paint no background.
  if (auto s = setBackground(*conn_, page_.sessionId, transparent ? 0 : 1); !s)
    return Fail(Errorf("browser: 设背景 override 失败: %w", s.error()));
  return {};
}

// ---- Drawing

std::string FilmPage::problemsSuffix() const {
  std::lock_guard<std::mutex> l(mu_);
  if (problems_.empty()) return "";
  std::string s = "; 页面问题: ";
  // Two problems read as "; 页面问题: error: x | console: y", ready to append to an error message. The
  // lock is taken in this method, so a caller must not hold mu_.
  for (std::size_t i = 0; i < problems_.size(); i++) {
    if (i) s += " | ";
    s += problems_[i];
  }
  return s;
}

std::vector<std::string> FilmPage::Problems() const {
  // The list is copied under the lock, because onEvent may add to it at any time.
  std::lock_guard<std::mutex> l(mu_);
  return problems_;
}

Status FilmPage::SeekWithin(std::chrono::milliseconds limit, double t) {
  // The limit covers frame(t), the video waits and the two animation frames, so one under 3 s can
  // expire while a slow video is still being waited for. The script's return value is not used.
  auto r = evalIn(*conn_, page_.sessionId, kSeek, {num(t)}, limit);
  if (!r)
    return Fail(
        Errorf("browser: seek(%g) 失败(上限 %.0fs): %w%s", t, secs(limit), r.error(), problemsSuffix()));
  return {};
}

Status FilmPage::Seek(double t) { return SeekWithin(60s, t); }

Result<std::string> FilmPage::capture(std::string_view format, int quality) {
  constexpr auto kLimit = 30s;
  // The clip follows the film's size; if either side is 0, screenshot sends no clip and takes the
  // viewport.
  auto r = screenshot(*conn_, page_.sessionId, format, quality, meta_.Width, meta_.Height, kLimit);
  if (!r)
    return Fail(Errorf("browser: 截帧失败(上限 %.0fs): %w%s", secs(kLimit), r.error(), problemsSuffix()));
  return r;
}

// The 0 has no effect, since quality is sent for JPEG alone.
Result<std::string> FilmPage::Capture() { return capture("png", 0); }
Result<std::string> FilmPage::CaptureJPEG(int quality) { return capture("jpeg", quality); }

Status FilmPage::BringToFront() {
  if (auto r = Send("Page.bringToFront", Value::NewObject()); !r) return Fail(r.error());
  return {};
}

// With kNoLimit a promise that never settles blocks the caller for up to 30 days. The error is the
// page's message alone, without the recorded problems.
Result<Value> FilmPage::Eval(std::string_view fn, const std::vector<Value>& args) {
  return evalIn(*conn_, page_.sessionId, fn, args, kNoLimit);
}

// The style lives in the current document, so a reload or navigation drops it.
Status FilmPage::AddStyle(std::string_view css) {
  auto r = evalIn(*conn_, page_.sessionId, kAddStyle, {Value::NewString(std::string(css))}, kNoLimit);
  if (!r) return Fail(Errorf("browser: 加样式失败: %w%s", r.error(), problemsSuffix()));
  return {};
}

// The flag is set before the command is sent, so a second call, such as the destructor's after an
// explicit Close, does nothing and reports success even if the first one failed. Unlistening comes
// first, as the callback points at this object.
Status FilmPage::Close() {
  if (closed_) return {};
  closed_ = true;
  if (listenToken_) conn_->Unlisten(listenToken_);
  auto p = Value::NewObject();
  p.Set("targetId", Value::NewString(page_.targetId));
  // The empty session sends the command to the browser rather than to the page being closed.
  auto r = conn_->Call("Target.closeTarget", p, "", kCallLimit);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<Value> FilmPage::Send(std::string_view method, const Value& params) {
  return conn_->Call(method, params, page_.sessionId, kNoLimit);
}

// A destructor has no way to report the failure; a caller who needs it calls Close first.
FilmPage::~FilmPage() { (void)Close(); }

}  // namespace fw::browser
