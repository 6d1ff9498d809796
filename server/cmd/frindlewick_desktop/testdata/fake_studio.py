#!/usr/bin/python3
# Stands in for `frindlewick studio` in the desktop window tests: serves an editor page on 127.0.0.1
# and a film page on a second port, announces both as the engine does, logs every request on
# standard error (so the desktop log shows what the pages reported) and ignores its standard input.
# FAKE_EXIT_AFTER=<seconds> ends it with exit code 2 that long after the announcement;
# FAKE_EDITOR=<file> serves that page as the editor instead of the built-in one.
# FAKE_STDIN_ENDS=1 ends it, as the engine does, once its standard input closes.
# FAKE_PAGE=host serves, at / and /open, a page that uses the bridge object as the editor does: it
# reports which webview it is in and the menu's events it hears, and runs FAKE_PAGE_SCRIPT.
import http.server, json, os, sys, tempfile, threading, time, urllib.parse

KEY = "0123456789abcdef0123456789abcdef0123456789abcdef"
PAGES = tempfile.mkdtemp(prefix="fake-studio-")

EDITOR = """<!doctype html><html><head><meta charset="utf-8"><title>fake editor</title></head>
<body style="margin:0;background:#20c040">
<iframe src="FILMS/film.html" style="width:300px;height:100px;border:0"></iframe>
<script>
function report(what, value) { return fetch('/report/' + what + '?' + encodeURIComponent(String(value))); }
var internals = window.__FRINDLEWICK_INTERNALS__;
internals.invoke('tabs_list', {}).then(
  function (v) { return report('main-ok', JSON.stringify(v)); },
  function (e) { return report('main-refused', e); }
);
// Once the frame has had its answer (a loaded machine may take seconds): a load that never commits
// (204 No Content) leaves this document, and its channel, in place; then the page tries to leave.
window.addEventListener('message', function (e) {
  if (e.data !== 'frame-done') return;
  location.href = '/nocontent';
  setTimeout(function () {
    internals.invoke('tabs_list', {}).then(
      function (v) { return report('after-204-ok', JSON.stringify(v)); },
      function (e) { return report('after-204-refused', e); }
    ).then(function () { location.href = 'https://example.com/'; });
  }, 800);
});
</script></body></html>
"""

FILM = """<!doctype html><html><head><meta charset="utf-8"></head><body style="background:#c02020">
<script>
function report(what, value) { return fetch('/report/' + what + '?' + encodeURIComponent(String(value))); }
function done() { parent.postMessage('frame-done', '*'); }
report('frame-internals', typeof window.__FRINDLEWICK_INTERNALS__);
var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.frindlewick;
if (h) {
  h.postMessage({cmd: 'tabs_list', args: {}, token: 'guess'}).then(
    function (r) { return report('frame-answer', typeof r === 'string' ? r : JSON.stringify(r)); },
    function (e) { return report('frame-error', e); }).then(done, done);
} else {
  report('frame-answer', 'no handler').then(done, done);
}
</script></body></html>
"""

HOST = """<!doctype html><html><head><meta charset="utf-8"><title>fake host page</title></head>
<body style="margin:0;height:100vh;background:#3050d0">
<script>
function report(what, value) { return fetch('/report/' + what + '?' + encodeURIComponent(String(value))); }
var host = window.frindlewickHost;
var label = window.__FRINDLEWICK_INTERNALS__.label;
host.settings.onOpen(function () { report('settings-' + label, 1); });
host.cli.onOpen(function () { report('cli-' + label, 1); });
host.tabs.onPick(function () { report('pick-' + label, 1); });
report('ready-' + label, location.pathname);
SCRIPT
</script></body></html>
"""

class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=PAGES, **k)
    def do_GET(self):
        if os.environ.get("FAKE_PAGE") == "host" and (self.path.startswith("/?") or self.path.startswith("/open?")):
            body = HOST.replace("SCRIPT", os.environ.get("FAKE_PAGE_SCRIPT", "")).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path.startswith("/report/"):
            # Answered without a body, so that each report is logged once (a 404 would log twice).
            self.send_response(204)
            self.end_headers()
            return
        if self.path == "/nocontent":
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()
    def log_message(self, fmt, *args):
        sys.stderr.write("request %s\n" % urllib.parse.unquote(self.path))
        sys.stderr.flush()

editor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
films = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
films_origin = "http://localhost:%d" % films.server_port
with open(os.path.join(PAGES, "index.html"), "w") as f:
    page = open(os.environ["FAKE_EDITOR"]).read() if os.environ.get("FAKE_EDITOR") else EDITOR
    f.write(page.replace("FILMS", films_origin))
with open(os.path.join(PAGES, "film.html"), "w") as f:
    f.write(FILM)
for s in (editor, films):
    threading.Thread(target=s.serve_forever, daemon=True).start()
print("fake studio " + " ".join(sys.argv[1:]), flush=True)
sys.stderr.write("Studio films: %s\n" % films_origin)
sys.stderr.write("Studio: http://127.0.0.1:%d/?key=%s\n" % (editor.server_port, KEY))
sys.stderr.flush()
if os.environ.get("FAKE_STDIN_ENDS"):
    def ends():
        sys.stdin.buffer.read()
        os._exit(0)
    threading.Thread(target=ends, daemon=True).start()
after = float(os.environ.get("FAKE_EXIT_AFTER", "0"))
if after:
    time.sleep(after)
    os._exit(2)
while True:
    time.sleep(3600)
