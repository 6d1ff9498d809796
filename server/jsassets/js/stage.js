// The in-picture editing stage: what the editor's stage needs of the picture's own documents, which
// it cannot reach from its origin. The studio puts it inline into film.html after the bridge, with
// __EDITOR__ replaced by the editor's origin as a JSON string. It answers questions about the layers
// of page clips (what is under a point, what a layer is and where it is drawn), shows changes before
// the editor keeps them (drafts of tweaks shown through the timeline's preview), lets a person type
// a line in place, and passes on keys and wheel turns. It never writes film.html: the film's next
// update takes whatever was shown back.
//
//   editor -> film: {source: 'frindlewick-studio', type: 'stage', seq, op, ...arguments}
//   film -> editor: {source: 'frindlewick-film', type: 'stage', seq, result} (or result null, error)
//                   {source: 'frindlewick-film', type: 'stage-event', event, ...}
//
// This is the stage's start; the stage itself is the modules stage-*.mjs the film server answers
// under __film/ (stage-protocol.mjs their entry). The start stays a classic script, so it exports
// nothing and defines no global, for two reasons: the editor's origin comes into the inline text of
// each editor's film (the modules are the same files for every editor), and the stage listens to the
// editor from the moment film.html is parsed, before the page's own scripts and the timeline module:
// a message that arrives while the modules load waits for them instead of being lost. Only a film
// framed by the editor loads the modules at all.
(function () {
  'use strict';
  var EDITOR = __EDITOR__;

  var parentWin = window.parent !== window ? window.parent : null;
  if (!parentWin || typeof EDITOR !== 'string' || !EDITOR) return;
  try {
    if (parentWin.location.origin === location.origin) return; // framed by a film of our own origin
  } catch (e) {
    // another origin: the editor
  }

  var stage = import(new URL('__film/stage-protocol.mjs', document.baseURI).href).then(function (m) {
    m.start(EDITOR, parentWin);
    return m;
  });
  // Each message is answered after the one before it, as the stage answers them in order.
  var queue = Promise.resolve();
  function answer(m) {
    return stage.then(function (s) { return s.run(m); }, function (e) {
      try {
        parentWin.postMessage({ source: 'frindlewick-film', type: 'stage', seq: m.seq, result: null,
          error: 'the stage did not load: ' + String(e && e.message ? e.message : e) }, EDITOR);
      } catch (ignored) {
        // a value that cannot be sent: nothing to tell
      }
    });
  }
  window.addEventListener('message', function (e) {
    if (e.source !== parentWin || e.origin !== EDITOR) return;
    var m = e.data;
    if (!m || typeof m !== 'object' || m.source !== 'frindlewick-studio' || m.type !== 'stage') return;
    queue = queue.then(function () { return answer(m); });
  });
})();
