// The page's way to the program: defines the frozen `window.orvanlink` = {App, on}, where
// `App.<Method>(...args)` returns a promise of the bound method's result and `on(event, handler)`
// subscribes to the program's events and returns the function that ends the subscription.
//
// Every host loads this one script before the page's own scripts, with the names of its bound
// methods (a JSON array) in place of the placeholder below. Arguments travel as the JSON text of
// the argument array, results as the JSON text of the result ("null" for none), events as the
// event name and the JSON text of its payload, handed to window.__orvanlinkDeliver. The way the
// text travels depends on the host, tried in this order:
//   - WebKitGTK: the script message handlers `orvanlink` (a call, "<Method>\n<args>", answered
//     with the result text) and `orvanlinkDrag` (a press on the drag region); the shell runs
//     __orvanlinkDeliver itself for events.
//   - WebView2: chrome.webview.postMessage("call\n<id>\n<Method>\n<args>") or "drag"; the host
//     answers with a JSON message {"id", "result"} or {"id", "error"} and sends events as
//     {"event", "data"}.
//   - a transport that a script loaded earlier put in window.__orvanlinkTransport:
//     {call(method, argsText) -> Promise of the result text, drag?(), listen?(event)}; listen is
//     told each event name once, when it gets its first handler.
// Without any of them the page gets no window.orvanlink and says that the runtime is missing.
(() => {
  'use strict';
  if (window.orvanlink) return;
  const methods = __ORVANLINK_METHODS__;

  const listeners = new Map();
  const deliver = (event, dataText) => {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    let data;
    try {
      data = JSON.parse(dataText);
    } catch (e) {
      return;
    }
    for (const fn of Array.from(set)) {
      try {
        fn(data);
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  };

  const webkitTransport = () => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.orvanlink) return null;
    const callPort = handlers.orvanlink;
    const dragPort = handlers.orvanlinkDrag;
    return {
      call: (method, argsText) => callPort.postMessage(method + '\n' + argsText),
      drag: dragPort ? () => dragPort.postMessage('') : null,
    };
  };

  // Replies may come in any order; each carries the id of its call.
  const webViewTransport = () => {
    const view = window.chrome && window.chrome.webview;
    if (!view || typeof view.postMessage !== 'function') return null;
    const pending = new Map();
    let lastId = 0;
    view.addEventListener('message', (e) => {
      let msg = e.data;
      if (typeof msg === 'string') {
        try {
          msg = JSON.parse(msg);
        } catch (err) {
          return;
        }
      }
      if (!msg || typeof msg !== 'object') return;
      if (typeof msg.event === 'string') {
        deliver(msg.event, msg.data);
        return;
      }
      const call = pending.get(msg.id);
      if (!call) return;
      pending.delete(msg.id);
      if (typeof msg.error === 'string') call.reject(new Error(msg.error));
      else call.resolve(msg.result);
    });
    return {
      call: (method, argsText) =>
        new Promise((resolve, reject) => {
          const id = ++lastId;
          pending.set(id, {resolve, reject});
          try {
            view.postMessage('call\n' + id + '\n' + method + '\n' + argsText);
          } catch (e) {
            pending.delete(id);
            reject(e);
          }
        }),
      drag: () => view.postMessage('drag'),
    };
  };

  const givenTransport = () => {
    const given = window.__orvanlinkTransport;
    return given && typeof given.call === 'function' ? given : null;
  };

  const transport = webkitTransport() || webViewTransport() || givenTransport();
  if (!transport) return;

  const App = {};
  for (const name of methods) {
    App[name] = (...args) => {
      let text;
      try {
        text = JSON.stringify(args);
      } catch (e) {
        return Promise.reject(e);
      }
      return Promise.resolve(transport.call(name, text)).then((r) =>
        r === 'null' || r === '' || r === undefined ? undefined : JSON.parse(r));
    };
  }
  const on = (event, handler) => {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    const key = String(event);
    if (!listeners.has(key)) {
      listeners.set(key, new Set());
      if (typeof transport.listen === 'function') transport.listen(key);
    }
    const set = listeners.get(key);
    const entry = (data) => handler(data);
    set.add(entry);
    return () => set.delete(entry);
  };
  Object.defineProperty(window, '__orvanlinkDeliver', {value: deliver});
  Object.defineProperty(window, 'orvanlink', {
    value: Object.freeze({App: Object.freeze(App), on}),
    enumerable: true,
  });

  if (typeof transport.drag !== 'function') return;
  // A primary press on the title bar moves the window and a second one right after it maximises
  // or restores the window, as on a system title bar; the bar's controls keep their presses.
  // (Where the web view draws the title bar itself, these presses never reach the page.)
  const excluded = 'button,input,select,textarea,option,a[href],[contenteditable],[data-no-drag]';
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 2) return;
    const el = e.target instanceof Element ? e.target : null;
    if (!el || !el.closest('[data-drag-region]') || el.closest(excluded)) return;
    e.preventDefault();
    if (e.detail === 1) {
      transport.drag();
    } else if (typeof App.ToggleMaximise === 'function') {
      App.ToggleMaximise().catch(() => {});
    }
  }, true);
})();
