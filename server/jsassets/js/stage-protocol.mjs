// The protocol: the operations the editor asks for, and the hook into the film's updates. The entry of
// the in-picture editing stage's modules: stage.js imports it, starts it once and hands it each message.
import { num } from './stage-helpers.mjs';
import { connect, editorHandle, post, recordOf, records } from './stage-talk.mjs';
import { topClip } from './stage-clips.mjs';
import { kept } from './stage-layers.mjs';
import { hit } from './stage-hit.mjs';
import { clipsOp, layerOp, marquee, snaps } from './stage-find.mjs';
import { drafts, paintMany, paintOp, pivotOp, release, ridersOp } from './stage-drafts.mjs';
import { holdOp, tweakOp } from './stage-holds.mjs';
import { finishText, textStart, typing } from './stage-typing.mjs';
import { listenEverywhere, listenTo } from './stage-keys.mjs';
import { arrange, restack } from './stage-order.mjs';
import { tree } from './stage-tree.mjs';
import { afterCopy } from './stage-copies.mjs';
import { controls, lostOverrides, noteFound, within } from './stage-controls.mjs';
import { layerSource } from './stage-source.mjs';

// After every change of the film in place, drafts made against tweaks no longer kept give way.
function afterUpdate() {
  drafts.forEach(function (d, id) {
    var rec = recordOf(id);
    if (!rec || JSON.stringify(kept(rec)) !== d.base) release(id);
  });
  listenEverywhere();
}

var OPS = {
  hit: hit,
  layer: layerOp,
  layers: function (m) { return (Array.isArray(m.refs) ? m.refs : []).map(layerOp); },
  box: marquee,
  snaps: snaps,
  clips: clipsOp,
  clipAt: function (m) {
    var r = topClip(num(m.x, NaN), num(m.y, NaN), !!m.pictures);
    return r ? r.id : null;
  },
  place: function (m) {
    var e = editorHandle();
    if (e) e.stage.place(m.clip, m.box || null);
    return true;
  },
  look: function (m) {
    var e = editorHandle();
    if (e) e.stage.look(m.clip, typeof m.css === 'string' ? m.css : null);
    return true;
  },
  paint: paintOp,
  paintMany: paintMany,
  tweak: tweakOp,
  riders: ridersOp,
  hold: holdOp,
  pivot: pivotOp,
  release: function (m) {
    release(m.clip);
    return true;
  },
  textStart: textStart,
  textFinish: function (m) { return finishText(!!m.commit); },
};
var more = {
  tree: tree,
  arrange: arrange,
  restack: restack,
  layerSource: layerSource,
  afterCopy: afterCopy,
  controls: controls,
  lostOverrides: lostOverrides,
  within: within,
};

var hooked = false;
function hook() {
  var e = editorHandle();
  if (hooked || !e || !e.stage) return;
  hooked = true;
  e.stage.updated = afterUpdate;
  e.stage.woke = function (rec) { if (rec && rec.win) listenTo(rec.win); };
  listenEverywhere();
}
function filmUp() {
  var f = window.film;
  if (!f) return Promise.resolve();
  var ready = typeof f.ready === 'function' ? f.ready.call(f) : f.ready;
  return Promise.resolve(ready).then(hook);
}
var started = false;
// Starts the stage for the editor at `editor` framing this film from `parent` (stage.js checked both):
// answers and events go to it from now on, and the stage hooks into the film once it is up. Answers
// whether it started (once only: a second start changes nothing).
export function start(editor, parent) {
  if (started) return false;
  started = true;
  connect(editor, parent);
  listenTo(window);
  (function wait() {
    if (window.film) filmUp().catch(function () {});
    else setTimeout(wait, 10);
  })();
  return true;
}

// Does what message m asks of the stage and posts the answer under its seq; the promise settles once
// it is posted. stage.js hands each message of the editor here, one after another.
export function run(m) {
  if (!started) return Promise.resolve();
  return filmUp().then(function () {
    listenEverywhere();
    records().forEach(noteFound);
    if (typing && !typing.el.isConnected) finishText(true);
    var op = Object.prototype.hasOwnProperty.call(OPS, m.op) ? OPS[m.op]
      : Object.prototype.hasOwnProperty.call(more, m.op) ? more[m.op] : null;
    var result = op ? op(m) : null;
    post({ type: 'stage', seq: m.seq, result: result === undefined ? null : result });
  }).catch(function (e) {
    post({ type: 'stage', seq: m.seq, result: null, error: String(e && e.message ? e.message : e) });
  });
}
