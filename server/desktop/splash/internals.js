// Given to the top frame of every webview of the main window at document start. The token of this
// load lives only in this closure: a frame inside the page (a film page in an iframe) gets no copy
// of this script, so its messages to the host carry no token and are refused before anything runs.
(function (token) {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.frindlewick;
  if (!handler) return;
  var invoke = function (cmd, args) {
    return handler.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args, token: token })
      .then(function (reply) {
        if (reply && reply.ok) return reply.value === undefined ? null : reply.value;
        throw reply ? reply.error : 'no answer';
      });
  };
  Object.defineProperty(window, '__FRINDLEWICK_INTERNALS__', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false, enumerable: false
  });
})(__TOKEN__);
