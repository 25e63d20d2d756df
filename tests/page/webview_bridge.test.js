// The bridge script's WebView2 transport in Chromium, against a stand-in for chrome.webview
// that records what the page posts and lets the test answer as the host would.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helpers');

// The host side of WebView2 as the page sees it: postMessage records, __hostSends delivers a
// string message the way PostWebMessageAsString does.
function fakeWebView() {
  const listeners = [];
  window.__posted = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: (m) => window.__posted.push(m),
    addEventListener: (type, fn) => {
      if (type === 'message') listeners.push(fn);
    },
  };
  window.__hostSends = (text) => {
    for (const fn of listeners) fn({ data: text });
  };
}

describe('bridge script over WebView2', () => {
  let srv, browser, page;

  before(async () => {
    srv = await h.serveStatic(h.DIST_DIR, (req, res) => {
      if (req.url !== '/blank.html') return false;
      res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!DOCTYPE html><div data-drag-region><span id="t">x</span><button>b</button></div>');
      return true;
    });
    browser = await h.launchBrowser();
    const context = await browser.newContext();
    page = await context.newPage();
    page.setDefaultTimeout(5000);
    await page.addInitScript(fakeWebView);
    await page.addInitScript({ content: h.bridgeScript(['Echo', 'Fail', 'Void', 'ToggleMaximise']) });
    await page.goto(srv.url + '/blank.html');
  });

  after(async () => {
    await browser?.close();
    await srv?.close();
  });

  it('posts numbered calls and settles each by its id, whatever order the replies take', async () => {
    const out = await page.evaluate(async () => {
      const { App } = window.orvanlink;
      const settled = (p) => p.then((v) => ({ value: v }), (e) => ({ error: e instanceof Error ? e.message : e }));
      const echo = settled(App.Echo('a\nb', 2));
      const fail = settled(App.Fail());
      const none = settled(App.Void());
      const posted = window.__posted.slice();
      // Replies out of order, among a reply to no call and a message that is no JSON.
      window.__hostSends(JSON.stringify({ id: 3, result: 'null' }));
      window.__hostSends('kein json');
      window.__hostSends(JSON.stringify({ id: 99, result: '1' }));
      window.__hostSends(JSON.stringify({ id: 2, error: 'gagal: tidak ada' }));
      window.__hostSends(JSON.stringify({ id: 1, result: '{"ok":[1,"x"]}' }));
      // A second answer to a settled call changes nothing.
      window.__hostSends(JSON.stringify({ id: 1, result: '"lagi"' }));
      return { posted, methods: Object.keys(App), echo: await echo, fail: await fail, none: await none };
    });
    assert.deepEqual(out.posted, ['call\n1\nEcho\n["a\\nb",2]', 'call\n2\nFail\n[]', 'call\n3\nVoid\n[]']);
    assert.deepEqual(out.methods, ['Echo', 'Fail', 'Void', 'ToggleMaximise']);
    assert.deepEqual(out.echo, { value: { ok: [1, 'x'] } });
    assert.deepEqual(out.fail, { error: 'gagal: tidak ada' });
    assert.deepEqual(out.none, { value: undefined });
  });

  it('hands events to their listeners and reports presses on the drag region; a double press maximises', async () => {
    const seen = await page.evaluate(() => {
      const seen = [];
      const off = window.orvanlink.on('app:process', (d) => seen.push(d));
      window.__hostSends(JSON.stringify({ event: 'app:process', data: '{"action":"start","pid":7}' }));
      window.__hostSends(JSON.stringify({ event: 'lain', data: '1' }));
      off();
      window.__hostSends(JSON.stringify({ event: 'app:process', data: '{"pid":8}' }));
      window.__posted.length = 0;
      return seen;
    });
    assert.deepEqual(seen, [{ action: 'start', pid: 7 }]);
    await page.click('#t');
    await page.click('button');
    assert.deepEqual(await page.evaluate(() => window.__posted), ['drag']);
    // A double press on the bar: its first press moves, its second maximises or restores; a
    // third press is neither. On a control it is the control's.
    await page.evaluate(() => (window.__posted.length = 0));
    await page.dblclick('#t');
    await page.click('#t', { clickCount: 3 });
    await page.dblclick('button');
    const posted = await page.evaluate(() => window.__posted.map((m) => m.replace(/^call\n\d+\n/, 'call\n')));
    assert.deepEqual(posted, ['drag', 'call\nToggleMaximise\n[]', 'drag', 'call\nToggleMaximise\n[]']);
  });
});
