// The page against the real service object: the bridge host (the page over loopback HTTP with
// the shim) and the demo catalog server, with a temporary data folder.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const h = require('./helpers');

const BIN = process.env.ORVANLINK_BIN_DIR || path.join(h.SOURCE_DIR, 'build/bin');
const SAMPLE = path.join(h.SOURCE_DIR, 'tools/demo-server/sample');
const have = ['orvanlink-bridge-host', 'orvanlink-demo-server'].every((b) => fs.existsSync(path.join(BIN, b)));

// Starts a tool that prints "listening on http://..." once it accepts; resolves to { url, stop }.
function startTool(name, args, env = {}) {
  const p = spawn(path.join(BIN, name), args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let out = '';
    p.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) resolve({ url: m[1], stop: () => p.kill() });
    });
    p.on('exit', (code) => reject(new Error(`${name} ended with ${code}`)));
  });
}

describe('page with the bridge host and the demo server', { skip: !have && 'bridge host or demo server not built' }, () => {
  let demo, host, browser, dataDir;

  before(async () => {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-'));
    demo = await startTool('orvanlink-demo-server', [
      '--listen', '127.0.0.1:0',
      '--catalog', path.join(SAMPLE, 'catalog.json'),
      '--accounts', path.join(SAMPLE, 'accounts.json'),
    ]);
    host = await startTool('orvanlink-bridge-host', ['--listen', '127.0.0.1:0', '--root', h.DIST_DIR], {
      ORVANLINK_BRIDGE_TOKEN: 'page-test-token',
      APPDATA: dataDir,
      HOME: dataDir,
    });
    browser = await h.launchBrowser();
  });

  after(async () => {
    await browser?.close();
    host?.stop();
    demo?.stop();
    if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true });
  });

  it('boots into the login gate, configures, signs in and shows the catalog', async () => {
    const page = await h.openPage(browser, host.url, { width: 1400, height: 900, timeout: 20000 });
    await page.waitForSelector('#loginGate.flex');
    assert.equal(await page.textContent('#footerVersion'), 'v1.0.0');

    await page.fill('#clUser', 'demo');
    await page.fill('#clPass', 'demo123');
    await page.press('#clPass', 'Enter');
    await page.waitForSelector('#clErr:not(.hidden)');
    assert.equal(await page.textContent('#clErr'), 'Atur Server URL & API Token dulu.');

    await page.click('#clSettings');
    await page.waitForSelector('#settingsModal.flex');
    await page.fill('#setUrl', demo.url);
    await page.fill('#setToken', 'demo-token');
    await page.click('#btnTest');
    await page.waitForSelector('#settingsMsg:not(.hidden)');
    assert.match(await page.textContent('#settingsMsg'), /^Terhubung\. \d+ perangkat, \d+ kategori\.$/);
    // A new server address reloads the page: the window allows photos from the server it
    // served the page for.
    await Promise.all([page.waitForEvent('load'), page.click('#btnSaveSettings')]);
    await page.waitForSelector('#loginGate.flex');

    await page.fill('#clUser', 'demo');
    await page.fill('#clPass', 'salah');
    await page.press('#clPass', 'Enter');
    await page.waitForFunction(() => document.getElementById('clErr').textContent.startsWith('server 401'));

    await page.fill('#clPass', 'demo123');
    await page.press('#clPass', 'Enter');
    await h.waitForToast(page, 'Sinkron selesai • ', 20000);
    assert.equal(await page.isVisible('#loginGate'), false);
    assert.equal(await page.textContent('#statusText'), 'Terhubung');
    assert.match(await page.textContent('#countLabel'), /^Menampilkan (\d+) dari \1 perangkat$/);
    await h.screenshot(page, 'real-bridge-1400');
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource/.test(p)), []);
    await page.context().close();
  });
});

describe('photos with the bridge host', { skip: !have && 'bridge host or demo server not built' }, () => {
  let demo, host, browser, foreign, dataDir;
  const foreignHits = [];

  before(async () => {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-'));
    // Any address besides the server's: it counts what reaches it.
    foreign = http.createServer((req, res) => {
      foreignHits.push(req.url);
      res.writeHead(200, { 'Content-Type': 'image/png' }).end(fs.readFileSync(path.join(SAMPLE, 'photos/kasir-1.png')));
    });
    await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
    const elsewhere = `http://127.0.0.1:${foreign.address().port}`;
    const devices = [
      h.device('d1', { name: 'Di server', photos: ['photos/kasir-1.png'] }),
      h.device('d2', { name: 'Di tempat lain', photos: [elsewhere + '/intranet.png'] }),
    ];
    const catalog = path.join(dataDir, 'catalog.json');
    fs.writeFileSync(catalog, JSON.stringify({ synced_at: '2024-06-15T09:30:00+07:00', categories: h.categoriesOf(devices), locations: h.locationsOf(devices), devices }));
    demo = await startTool('orvanlink-demo-server', [
      '--listen', '127.0.0.1:0',
      '--catalog', catalog,
      '--photos', path.join(SAMPLE, 'photos'),
      '--accounts', path.join(SAMPLE, 'accounts.json'),
    ]);
    // Configured and signed in already: the page syncs at boot.
    const data = path.join(dataDir, 'OrvanLink');
    fs.mkdirSync(data, { mode: 0o700 });
    fs.writeFileSync(path.join(data, 'settings.json'), JSON.stringify({ server_url: demo.url, api_token: 'demo-token', logged_in_user: 'demo' }), { mode: 0o600 });
    host = await startTool('orvanlink-bridge-host', ['--listen', '127.0.0.1:0', '--root', h.DIST_DIR], {
      ORVANLINK_BRIDGE_TOKEN: 'page-test-token',
      ORVANLINK_PROTECT_BACKEND: 'file',
      APPDATA: dataDir,
      HOME: dataDir,
    });
    browser = await h.launchBrowser();
  });

  after(async () => {
    await browser?.close();
    host?.stop();
    demo?.stop();
    if (foreign) await new Promise((r) => foreign.close(r));
    if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true });
  });

  it('shows a photo from the server and never requests one from another address', async () => {
    const page = await h.openPage(browser, host.url, { timeout: 20000 });
    const cover = (name) => `#grid article:has([title="${name}"]) img.card-cover-img`;
    await page.waitForFunction((sel) => document.querySelector(sel)?.naturalWidth > 0, cover('Di server'));
    await page.waitForSelector(cover('Di tempat lain'));
    await h.sleep(500);
    assert.equal(await page.$eval(cover('Di tempat lain'), (i) => i.naturalWidth), 0);
    assert.deepEqual(foreignHits, []);
    await page.context().close();
  });
});
