// The page against the real service object: the bridge host (the page over loopback HTTP with
// the shim) and the demo catalog server, with a temporary data folder.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./helpers');

const BIN = process.env.ORVANLINK_BIN_DIR || path.join(h.SOURCE_DIR, 'build/bin');
const SAMPLE = path.join(h.SOURCE_DIR, 'tools/demo-server/sample');
const have = ['orvanlink-bridge-host', 'orvanlink-demo-server'].every((b) => fs.existsSync(path.join(BIN, b)));

// Starts a tool that prints "listening on http://..." once it accepts (the bridge host adds
// "(page: /?k=...)", its one-time page address); resolves to { url, page, stop }.
function startTool(name, args, env = {}) {
  const p = spawn(path.join(BIN, name), args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let out = '';
    p.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)(?: \(page: (\S+)\))?\n/.exec(out);
      if (m) resolve({ url: m[1], page: m[2], stop: () => p.kill() });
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
    const page = await h.openPage(browser, host.url, { path: host.page, width: 1400, height: 900, timeout: 20000 });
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
    await page.click('#btnSaveSettings');
    await page.waitForSelector('#settingsModal.hidden', { state: 'attached' });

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
