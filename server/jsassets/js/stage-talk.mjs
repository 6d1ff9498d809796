// The stage's channel to the editor (answers and events posted to the editor window) and the film's
// own records of its clips.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).

// The editor's origin and window, set once by connect.
var EDITOR = null;
var parentWin = null;
export function connect(editor, parent) {
  if (parentWin) return;
  EDITOR = editor;
  parentWin = parent;
}

export function post(msg) {
  if (!parentWin) return;
  msg.source = 'frindlewick-film';
  try {
    parentWin.postMessage(msg, EDITOR);
  } catch (e) {
    // a value that cannot be sent: nothing to tell
  }
}
export function event(name, fields) {
  post(Object.assign({ type: 'stage-event', event: name }, fields));
}

export function editorHandle() {
  var e = window.__filmEditor;
  return e && typeof e === 'object' ? e : null;
}
export function records() {
  var e = editorHandle();
  return e && e.stage && typeof e.stage.clips === 'function' ? e.stage.clips() : [];
}
export function recordOf(id) {
  return records().find(function (r) { return r.id === id; }) || null;
}
