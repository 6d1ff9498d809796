// Given to the top frame of every webview of the main window at document start. The token of this
// load lives only in this closure: a frame inside the page (a film page in an iframe) gets no copy
// of this script, so its messages to the host carry no token and are refused before anything runs.
// Events come from the program through emit, which it calls in this webview's top frame.
(function (token, label) {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.frindlewick;
  if (!handler) return;
  var invoke = function (cmd, args) {
    return handler.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args, token: token })
      .then(function (reply) {
        // The program answers JSON text: an object handed across would lose its keys' order.
        if (typeof reply === 'string') reply = JSON.parse(reply);
        if (reply && reply.ok) return reply.value === undefined ? null : reply.value;
        throw reply ? reply.error : 'no answer';
      });
  };
  var listeners = {};
  var next = 1;
  var listen = function (event, callback) {
    var id = next++;
    (listeners[event] = listeners[event] || {})[id] = callback;
    return Promise.resolve(id);
  };
  var unlisten = function (event, id) {
    if (listeners[event]) delete listeners[event][id];
  };
  var emit = function (event, payload) {
    var all = listeners[event] || {};
    Object.keys(all).forEach(function (id) {
      try { all[id](payload); } catch (e) { console.warn('[Frindlewick] ' + event, e); }
    });
  };
  Object.defineProperty(window, '__FRINDLEWICK_INTERNALS__', {
    value: Object.freeze({ invoke: invoke, label: label, listen: listen, unlisten: unlisten, emit: emit }),
    writable: false, configurable: false, enumerable: false
  });
})(__TOKEN__, __LABEL__);
