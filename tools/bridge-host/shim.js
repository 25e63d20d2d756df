// Bridge host shim: gives the page the same window.orvanlink that the window shell injects, but
// carried over loopback HTTP to the bridge host.
//   call:   POST /call/<Method>, body = JSON array of the arguments, header X-Bridge-Token
//           -> {"result": ...} or {"error": "text"} (the Promise rejects with Error(text))
//   events: GET /events?token=... as server-sent events (event name = event, data = JSON payload)
// The host serves this file as /__bridge/shim.js with the token and the names of its bound
// methods put in place of the placeholders below, and loads it before anything else of the page.
(() => {
  'use strict';
  if (window.orvanlink) return;

  const TOKEN = '__ORVANLINK_BRIDGE_TOKEN__';
  const METHODS = ['__ORVANLINK_BRIDGE_METHODS__'];

  async function invoke(method, args) {
    let res;
    try {
      res = await fetch('/call/' + encodeURIComponent(method), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': TOKEN },
        body: JSON.stringify(args),
        cache: 'no-store',
        credentials: 'omit',
      });
    } catch (e) {
      throw new Error('bridge host tidak dapat dihubungi: ' + (e && e.message ? e.message : String(e)));
    }
    let body;
    try {
      body = await res.json();
    } catch (_) {
      throw new Error('jawaban bridge host tidak valid (HTTP ' + res.status + ')');
    }
    if (body && typeof body === 'object' && Object.prototype.hasOwnProperty.call(body, 'error')) {
      throw new Error(String(body.error));
    }
    if (!res.ok) throw new Error('bridge host HTTP ' + res.status);
    return body && typeof body === 'object' && 'result' in body ? body.result : undefined;
  }

  const App = {};
  for (const m of METHODS) {
    App[m] = (...args) => invoke(m, args);
  }
  Object.freeze(App);

  // One event stream, opened on the first subscription.
  const handlers = new Map();
  let source = null;
  function listen(event) {
    if (!source) source = new EventSource('/events?token=' + encodeURIComponent(TOKEN));
    source.addEventListener(event, (msg) => {
      let data;
      try {
        data = JSON.parse(msg.data);
      } catch (_) {
        data = msg.data;
      }
      for (const h of handlers.get(event) || []) {
        try {
          h(data);
        } catch (e) {
          setTimeout(() => {
            throw e;
          });
        }
      }
    });
  }

  function on(event, handler) {
    if (typeof handler !== 'function') return () => {};
    const name = String(event);
    if (!handlers.has(name)) {
      handlers.set(name, []);
      listen(name);
    }
    handlers.get(name).push(handler);
    return () => {
      const list = handlers.get(name);
      const i = list.indexOf(handler);
      if (i >= 0) list.splice(i, 1);
    };
  }

  Object.defineProperty(window, 'orvanlink', {
    value: Object.freeze({ App, on }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
