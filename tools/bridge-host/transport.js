// The bridge host's transport for the bridge script: calls and events carried over loopback
// HTTP to the host, which serves this file followed by the bridge script as /__bridge/shim.js
// (with its token in place of the placeholder below) and loads it before anything else of the
// page.
//   call:   POST /call/<Method>, body = JSON array of the arguments, header X-Bridge-Token
//           -> {"result": ...} or {"error": "text"} (the call rejects with Error(text))
//   events: GET /events?token=... as server-sent events (event name = event, data = JSON
//           payload), one stream opened when the page first listens to an event
(() => {
  'use strict';
  const TOKEN = '__ORVANLINK_BRIDGE_TOKEN__';

  async function call(method, argsText) {
    let res;
    try {
      res = await fetch('/call/' + encodeURIComponent(method), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': TOKEN },
        body: argsText,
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
    return body && typeof body === 'object' && 'result' in body ? JSON.stringify(body.result) : 'null';
  }

  let source = null;
  function listen(event) {
    if (!source) source = new EventSource('/events?token=' + encodeURIComponent(TOKEN));
    source.addEventListener(event, (msg) => window.__orvanlinkDeliver(event, msg.data));
  }

  window.__orvanlinkTransport = { call, listen };
})();
