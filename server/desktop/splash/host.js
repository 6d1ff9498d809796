// The bridge object `window.frindlewickHost` (StudioHost version 1) for the studio's editor pages in
// the main window. It runs after internals.js in the top frame of every document and is a thin layer
// over the program's commands and events; it also keeps the page's update state and the local paths
// of files dropped onto the page.
(function () {
  var VERSION = __HOST_VERSION__;
  var CHANNEL = __HOST_CHANNEL__;
  var INSET = __HOST_INSET__;
  var MACOS = __HOST_MACOS__;
  // False when this run of the program has no update service: the state stays "off", nothing checks.
  var UPDATES = __HOST_UPDATES__;
  void INSET;
  void MACOS;
  if (window.top !== window.self) return;
  if (location.protocol !== 'http:' || location.hostname !== '127.0.0.1') return;
  if (window.frindlewickHost !== undefined) return;
  var internals = window.__FRINDLEWICK_INTERNALS__;

  function call(cmd, args) {
    if (!internals || typeof internals.invoke !== 'function') return Promise.reject(new Error('IPC 不可用'));
    return internals.invoke(cmd, args === undefined ? {} : args);
  }
  function quiet(cmd, args) {
    call(cmd, args).catch(function (e) { console.warn('[Frindlewick] 标签操作失败', e); });
  }
  function ownLabel() {
    var l = internals && internals.label;
    return typeof l === 'string' ? l : null;
  }
  // Events sent to this webview alone or to all reach the listener; with no other targets here,
  // "self" and "any" listen alike.
  function listen(event, handler, self) {
    void self;
    if (!internals || typeof internals.listen !== 'function') return function () {};
    var stopped = false;
    var id = null;
    var registration = internals.listen(event, function (payload) { if (!stopped) handler(payload); });
    Promise.resolve(registration).then(function (got) {
      id = got;
      if (stopped) internals.unlisten(event, id);
    }, function (e) { console.warn('[Frindlewick] 监听 ' + event + ' 失败', e); });
    return function () {
      stopped = true;
      if (id !== null) { try { internals.unlisten(event, id); } catch (e) { void e; } }
    };
  }
  function text(v) { return typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v); }
  function orNull(v) { return v === undefined || v === null ? null : String(v); }

  // Update state, one per page load.
  var BUSY = ['available', 'downloading', 'staging', 'ready', 'installing'];
  var state = { status: UPDATES ? 'idle' : 'off', version: VERSION, channel: CHANNEL, availableVersion: null, progress: 0,
    checkedAt: null, error: null };
  var stateListeners = [];
  var changeListeners = [];
  var lastUpdate = 'null';
  var running = null;
  function copy() { return Object.assign({}, state); }
  function hostUpdate() {
    if (state.status === 'installing') return { status: 'installing', version: state.availableVersion || '', waiting: null };
    if (state.status === 'ready') return { status: 'ready', version: state.availableVersion || '', waiting: state.error || null };
    return null;
  }
  function each(list, value) {
    list.slice().forEach(function (l) {
      try { l(value); } catch (e) { console.warn('[Frindlewick] 更新监听出错', e); }
    });
  }
  function change(fields) {
    Object.assign(state, fields);
    stateListeners.slice().forEach(function (l) {
      try { l(copy()); } catch (e) { console.warn('[Frindlewick] 更新监听出错', e); }
    });
    var u = hostUpdate();
    var t = JSON.stringify(u);
    if (t !== lastUpdate) { lastUpdate = t; each(changeListeners, u); }
  }
  function code(e) {
    var t = e && typeof e === 'object' && 'message' in e ? text(e.message) : text(e);
    return t === 'offline' || t === 'unavailable' ? t : 'failed';
  }
  function install() {
    return call('update_install').then(function () {
      if (state.status !== 'ready' && state.status !== 'installing') change({ status: 'ready', progress: 100, error: null });
    }, function (e) {
      var t = e && typeof e === 'object' && 'message' in e ? text(e.message) : text(e);
      if (t === 'busy') return;
      if (t === 'current') change({ status: 'current', availableVersion: null, progress: 0, error: null });
      else change({ status: 'error', error: code(e) });
    });
  }
  function check(fresh) {
    if (!UPDATES) return Promise.resolve(copy());
    if (running) return running;
    if (BUSY.indexOf(state.status) >= 0) return Promise.resolve(copy());
    change({ status: 'checking', error: null });
    running = call('update_check', { fresh: fresh === true }).then(function (info) {
      if (!info || typeof info.version !== 'string' || info.version === '') {
        change({ status: 'current', availableVersion: null, progress: 0, checkedAt: Date.now() });
      } else {
        change({ status: 'available', availableVersion: String(info.version), progress: 0, checkedAt: Date.now() });
        install();
      }
    }, function (e) {
      change({ status: 'error', error: code(e) });
    }).then(function () {
      running = null;
      return copy();
    });
    return running;
  }
  function restart() {
    if (state.status !== 'ready') return Promise.resolve({ ok: false, error: 'not-ready' });
    change({ status: 'installing', error: null });
    return call('update_restart').then(function () { return { ok: true }; }, function (e) {
      console.warn('[Frindlewick] 重启安装更新失败', e);
      change({ status: 'ready', error: 'install-failed' });
      return { ok: false, error: 'install-failed' };
    });
  }
  listen('update-status', function (p) {
    if (!p || typeof p.phase !== 'string') return;
    if (p.phase === 'installing' && state.status === 'installing') return;
    var f = {};
    if (typeof p.version === 'string' && p.version !== '') f.availableVersion = p.version;
    if (p.phase === 'downloading') Object.assign(f, { status: 'downloading', progress: 0, error: null });
    else if (p.phase === 'installing') f.status = 'staging';
    else if (p.phase === 'ready') Object.assign(f, { status: 'ready', progress: 100, error: null });
    else return;
    change(f);
  }, false);
  listen('update-progress', function (p) {
    if (state.status !== 'downloading' || !p) return;
    if (typeof p.total !== 'number' || !(p.total > 0) || typeof p.downloaded !== 'number') return;
    var pct = Math.min(100, (p.downloaded / p.total) * 100);
    if (Math.floor(pct) !== Math.floor(state.progress)) change({ progress: pct });
  }, false);
  if (UPDATES) {
    setTimeout(function () { check(false); }, 10000);
    setInterval(function () {
      if (state.status === 'idle' || state.status === 'current' || state.status === 'error') check(false);
    }, 30 * 60 * 1000);
  }

  // The local paths of dropped files, valid only while the drop that filled them is dispatched.
  var drops = {};
  var dropping = false;
  var askedAt = 0;
  var generation = 0;
  function clearDrops() { drops = {}; askedAt = 0; generation += 1; }
  function hasType(e, type) {
    var types = e.dataTransfer && e.dataTransfer.types;
    return !!types && Array.prototype.indexOf.call(types, type) >= 0;
  }
  function hasFiles(e) { return hasType(e, 'Files'); }
  function ask(then) {
    var now = Date.now();
    if (askedAt && now - askedAt < 300) return;
    askedAt = now;
    var gen = generation;
    call('drag_paths').then(function (paths) {
      if (gen !== generation) return;
      drops = paths && typeof paths === 'object' ? paths : {};
      if (then) then();
    }, function () {});
  }

  // Files dragged in from another program reach this page as addresses (text/uri-list) without File
  // objects. While the program's drop table names them, the page's own handlers get each drag event
  // again, carrying a stand-in File per dragged file (empty, named as in the table, of the type
  // "inode/directory" for a folder), so a drop handler sees files, tells folders apart and
  // `folders.pathOf` gives each one's path.
  var inPage = false;
  var entered = null;
  function named() { return Object.keys(drops).length > 0; }
  // The table gives a folder's path with a "/" at its end.
  function isFolder(p) { return typeof p === 'string' && p.length > 1 && p.charAt(p.length - 1) === '/'; }
  function outside(e) { return !e.__frindlewickAgain && !inPage && !hasFiles(e) && hasType(e, 'text/uri-list'); }
  function again(type, e, target) {
    var dt = new DataTransfer();
    Object.keys(drops).forEach(function (name) {
      dt.items.add(new File([], name, isFolder(drops[name]) ? { type: 'inode/directory' } : {}));
    });
    var copy = new DragEvent(type, { bubbles: true, cancelable: true, composed: true, dataTransfer: dt,
      clientX: e.clientX, clientY: e.clientY, screenX: e.screenX, screenY: e.screenY,
      relatedTarget: e.relatedTarget || null, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey });
    copy.__frindlewickAgain = true;
    (target || document.body || document.documentElement).dispatchEvent(copy);
    return copy;
  }
  window.addEventListener('dragstart', function () { inPage = true; }, true);
  window.addEventListener('dragend', function () { inPage = false; }, true);
  ['dragenter', 'dragover', 'dragleave', 'drop'].forEach(function (type) {
    window.addEventListener(type, function (e) {
      if (!outside(e)) return;
      if (type === 'dragenter') entered = e.target;
      if (!named()) {
        // The first events may come before the table; once it names files, the page is told the drag
        // entered where it is now.
        if (type === 'dragenter' || type === 'dragover') {
          ask(function () { if (named() && entered) again('dragenter', e, entered); });
        }
        return;
      }
      e.stopImmediatePropagation();
      e.preventDefault();
      if (type === 'drop') {
        dropping = true;
        try { again('drop', e, e.target); } finally { dropping = false; clearDrops(); entered = null; }
        return;
      }
      var copy = again(type, e, e.target);
      if (type === 'dragover' && (!copy.defaultPrevented || copy.__untaken) && e.dataTransfer) e.dataTransfer.dropEffect = 'none';
      if (type === 'dragleave' && !e.relatedTarget &&
          (e.clientX <= 0 || e.clientY <= 0 || e.clientX >= window.innerWidth || e.clientY >= window.innerHeight)) {
        clearDrops();
        entered = null;
      }
    }, true);
  });

  window.addEventListener('dragenter', function (e) {
    if (hasFiles(e) && !e.__frindlewickAgain) ask(null);
  }, true);
  window.addEventListener('drop', function () {
    dropping = true;
    setTimeout(function () { dropping = false; clearDrops(); }, 0);
  }, true);
  window.addEventListener('dragleave', function (e) {
    if (e.relatedTarget) return;
    if (e.clientX <= 0 || e.clientY <= 0 || e.clientX >= window.innerWidth || e.clientY >= window.innerHeight) clearDrops();
  }, true);
  window.addEventListener('dragend', function () { clearDrops(); }, true);
  window.addEventListener('dragover', function (e) {
    if (!hasFiles(e) || e.defaultPrevented) return;
    e.preventDefault();
    e.__untaken = true;
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'none';
  });
  window.addEventListener('drop', function (e) {
    if (hasFiles(e) && !e.defaultPrevented) e.preventDefault();
  });

  function connect(id) {
    return call('mcp_connect', { id: String(id) }).then(function (client) { return { ok: true, client: client }; }, function (e) {
      var t = e && typeof e === 'object' && 'message' in e ? text(e.message) : text(e);
      try {
        var o = JSON.parse(t);
        if (o && typeof o === 'object' && typeof o.code === 'string') return { ok: false, code: o.code, error: text(o.error) };
      } catch (err) { void err; }
      return { ok: false, code: 'failed', error: t };
    });
  }
  var noArgs = function (l) { return function () { l(); }; };

  window.frindlewickHost = {
    version: 1,
    name: 'Frindlewick',
    settings: { onOpen: function (l) { return listen('open-settings', noArgs(l), true); } },
    cli: {
      status: function () { return call('cli_status'); },
      install: function (o) { return call('cli_install', { user: !!(o && o.user) }); },
      uninstall: function () { return call('cli_uninstall'); },
      clients: function () { return call('mcp_clients'); },
      connect: connect,
      config: function () { return call('mcp_config_text'); },
      onOpen: function (l) { return listen('open-cli', noArgs(l), true); }
    },
    tabs: {
      list: function () { return call('tabs_list'); },
      onChange: function (l) { return listen('tabs-changed', function (p) { if (Array.isArray(p)) l(p); }, false); },
      show: function (id) { quiet('tabs_show', { id: String(id) }); },
      close: function (id) { quiet('tabs_close', { id: typeof id === 'string' ? id : null }); },
      open: function (projectId) { quiet('tabs_open', { projectId: String(projectId) }); },
      move: function (id, index) { quiet('tabs_move', { id: String(id), index: typeof index === 'number' ? index : 0 }); },
      report: function (s) { quiet('tabs_report', { state: s && typeof s === 'object' ? s : {} }); },
      gone: function (ids) {
        return call('tabs_gone', { projectIds: Array.isArray(ids) ? ids.filter(function (x) { return typeof x === 'string'; }) : [] });
      },
      retitle: function (id, title) { return call('tabs_retitle', { id: String(id), title: String(title) }); },
      openRequest: function (to) { quiet('tabs_open_request', { to: String(to) }); },
      onPick: function (l) { return listen('tabs-pick', noArgs(l), true); },
      onCovered: function (l) { return listen('tabs-covered', noArgs(l), true); }
    },
    folders: {
      pick: function (o) {
        o = o || {};
        return call('pick_folder', { title: orNull(o.title), button: orNull(o.button), at: orNull(o.at) }).then(function (p) {
          return typeof p === 'string' && p !== '' ? p : null;
        }, function (e) { console.warn('[Frindlewick] 选文件夹失败', e); return null; });
      },
      pathOf: function (f) {
        if (!f) return '';
        if (typeof f.path === 'string' && f.path !== '') return f.path;
        if (!dropping) return '';
        var p = Object.prototype.hasOwnProperty.call(drops, f.name) ? drops[f.name] : null;
        if (typeof p !== 'string') return '';
        return isFolder(p) ? p.slice(0, -1) : p;
      }
    },
    update: {
      onChange: function (l) {
        changeListeners.push(l);
        l(hostUpdate());
        return function () { changeListeners = changeListeners.filter(function (x) { return x !== l; }); };
      },
      onState: function (l) {
        stateListeners.push(l);
        l(copy());
        return function () { stateListeners = stateListeners.filter(function (x) { return x !== l; }); };
      },
      check: function () { return check(true); },
      restart: restart
    }
  };
})();
