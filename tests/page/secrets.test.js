// The page never holds a catalog password: after a sign-in, a sync and a server search, neither
// the page's JS heap (everything it keeps, whatever module keeps it) nor its document holds any
// password of the catalog. The program runs outside the page: a stand-in in this test process,
// and the real program through the bridge host, so every password found would be the page's own.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./helpers');
const { SAMPLE, built, startDemoServer, writeSettings, startBridgeHost, stopAll } = require('./real_tools');

const BIN = process.env.ORVANLINK_BIN_DIR || path.join(h.SOURCE_DIR, 'build/bin');
const catalog = JSON.parse(fs.readFileSync(path.join(SAMPLE, 'catalog.json'), 'utf8'));
const secrets = [...new Set(catalog.devices.flatMap((d) => (d.credentials || []).map((r) => r.password_enc)))].filter((p) => p);

// Every string of the page's JS heap, and the document with its input values.
async function pageText(page) {
  const cdp = await page.context().newCDPSession(page);
  const chunks = [];
  cdp.on('HeapProfiler.addHeapSnapshotChunk', (e) => chunks.push(e.chunk));
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  await cdp.detach();
  const heap = JSON.parse(chunks.join('')).strings;
  const doc = await page.evaluate(
    () => document.documentElement.outerHTML + '\n' + [...document.querySelectorAll('input,textarea')].map((e) => e.value).join('\n'),
  );
  return { heap, doc };
}

async function assertNoSecret(page, when) {
  const { heap, doc } = await pageText(page);
  for (const s of secrets) {
    assert.equal(doc.includes(s), false, `${when}: in the document`);
    assert.equal(heap.some((t) => t.includes(s)), false, `${when}: in the page's memory`);
  }
}

// Signs in from the gate, then syncs and searches, checking after each.
async function walkThrough(page) {
  await page.waitForSelector('#loginGate.flex');
  await page.fill('#clUser', 'demo');
  await page.fill('#clPass', 'demo123');
  await page.press('#clPass', 'Enter');
  await page.waitForSelector('#loginGate.hidden', { state: 'attached' });
  await h.waitForToast(page, 'Sinkron selesai', 20000);
  await page.waitForSelector('#grid article');
  await assertNoSecret(page, 'after sign-in');
  await page.click('#btnSync');
  await page.waitForFunction(() => document.querySelectorAll('#toasts > div').length >= 1 && !document.getElementById('btnSync').disabled);
  await assertNoSecret(page, 'after a sync');
  const name = catalog.devices[0].name;
  await page.fill('#search', name);
  await page.waitForFunction((n) => [...document.querySelectorAll('#grid article [title]')].some((e) => e.title === n), name, { timeout: 20000 });
  await h.sleep(800);
  await assertNoSecret(page, 'after a search');
}

describe('no catalog password in the page', () => {
  it('with a stand-in program outside the page', async () => {
    assert.ok(secrets.length >= 3);
    const srv = await h.serveStatic();
    const browser = await h.launchBrowser();
    try {
      // The stand-in program: the sample catalog, answered as the program answers it.
      const devices = catalog.devices.map((d) => ({ ...d, credentials: (d.credentials || []).map(h.programEntry) }));
      let signedIn = false;
      const status = { connected: true, server_url: 'http://127.0.0.1:8012', devices: devices.length, message: '', has_server_config: true };
      const answers = {
        Version: () => '1.0.0',
        Status: () => status,
        Sync: () => status,
        IsMaximised: () => true,
        IsLocked: () => false,
        IsLoggedIn: () => signedIn,
        Login: () => ((signedIn = true), null),
        GetToolKinds: () => h.TOOL_KINDS,
        GetCatalogRevision: () => 1,
        GetDevices: () => devices,
        GetCategories: () => h.categoriesOf(devices),
        GetLocations: () => h.locationsOf(devices),
        Search: ([q]) => devices.filter((d) => d.name.includes(q)),
        GetSettings: () => ({ server_url: status.server_url, api_token: '', api_token_set: true }),
        GetUserLists: () => ({ favourites: [], recents: [] }),
        GetProcesses: () => [],
        CheckReachability: () => [],
        CurrentUser: () => 'demo',
      };
      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      const page = await context.newPage();
      await page.exposeFunction('__standInProgram', (method, argsText) => {
        const catalogCall = ['GetDevices', 'GetCategories', 'GetLocations', 'Search'].includes(method);
        if (catalogCall && !signedIn) throw new Error('Belum login. Silakan login terlebih dahulu.');
        const answer = answers[method];
        return JSON.stringify(answer ? answer(JSON.parse(argsText)) : null);
      });
      await page.addInitScript(() => {
        window.__orvanlinkTransport = { call: (method, argsText) => window.__standInProgram(method, argsText) };
      });
      await page.addInitScript({ content: h.bridgeScript() });
      await page.goto(srv.url + '/index.html');
      await walkThrough(page);
      await context.close();
    } finally {
      await browser.close();
      await srv.close();
    }
  });

  // The real program hands entries without passwords only once it launches by identifiers.
  const have = built('orvanlink-bridge-host', 'orvanlink-demo-server');
  const byIds = have && fs.readFileSync(path.join(BIN, 'orvanlink-bridge-host')).includes('LaunchEntry');
  const skip = !have ? 'bridge host or demo server not built' : !byIds && 'the bridge host has no LaunchEntry';
  describe('through the bridge host', { skip }, () => {
    let demo, host, browser, root;
    before(async () => {
      root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-secrets-'));
      demo = await startDemoServer();
      writeSettings(path.join(root, 'data'), { server_url: demo.url, api_token: 'demo-token', logged_in_user: '' });
      host = await startBridgeHost(path.join(root, 'data'), { ORVANLINK_PROTECT_BACKEND: 'file' });
      browser = await h.launchBrowser();
    });
    after(() => stopAll({ browser, host, demo, dir: root }));

    it('with the real program', async () => {
      const page = await h.openPage(browser, host.url, { path: host.page, width: 1400, height: 900, timeout: 20000 });
      await walkThrough(page);
      await page.context().close();
    });
  });
});
