// Signing out from the lock screen, the program paths in the settings dialog and the open sessions,
// through the real bridge host and demo server with a temporary data folder. The sessions run
// real tools: copies of the recorder program that stay or end on their own.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const h = require('./helpers');

const { built, installRecorder, sampleCatalogWith, startDemoServer, writeSettings, startBridgeHost, stopAll } = require('./real_tools');

const have = built('orvanlink-bridge-host', 'orvanlink-demo-server', 'orvanlink-test-recorder');

const readSettings = (dataDir) => JSON.parse(fs.readFileSync(path.join(dataDir, 'OrvanLink', 'settings.json'), 'utf8'));


const hasMethod = (page, m) => page.evaluate((name) => typeof window.orvanlink.App[name] === 'function', m);

describe('guard through the bridge host', { skip: !have && 'bridge host, demo server or recorder not built' }, () => {
  const LONG = 'Mesin Sesi Panjang';
  const SHORT = 'Mesin Sesi Singkat';
  // One page for the whole run: the bridge host's page address serves once.
  const REACH = 'Mesin Uji Jangkauan';
  let demo, host, browser, root, dataDir, longTool, shortTool, shortApproval, page, listener, openPort, closedPort;

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-guard-'));
    dataDir = path.join(root, 'data');
    // Two tools: one stays until it is stopped, one ends by itself after a moment.
    longTool = path.join(root, 'tools', 'alat-lama');
    shortTool = path.join(root, 'tools', 'alat-singkat');
    installRecorder(longTool);
    installRecorder(shortTool);
    // Approved as the program approves it: for its entry's tool and the file's content.
    const bytes = fs.readFileSync(shortTool);
    shortApproval = { path: shortTool, tool: 'custom', size: bytes.length, sha256: crypto.createHash('sha256').update(bytes).digest('hex') };
    const file = sampleCatalogWith(root, {
      id: 'dev-lama',
      name: LONG,
      credentials: [{ id: 'rem-lama', app_type: 'Custom', remote_id: '10.9.8.1', username: '', password_enc: '', custom_path: '', extra_args: '' }],
    });
    const catalog = JSON.parse(fs.readFileSync(file, 'utf8'));
    catalog.devices.push({
      ...catalog.devices.at(-1),
      id: 'dev-singkat',
      name: SHORT,
      credentials: [{ id: 'rem-singkat', app_type: 'Custom', remote_id: '10.9.8.2', username: '', password_enc: '', custom_path: shortTool, extra_args: '' }],
    });
    // A port that answers and one that refuses, on 127.0.0.1.
    listener = net.createServer((sock) => sock.destroy());
    await new Promise((r) => listener.listen(0, '127.0.0.1', r));
    openPort = listener.address().port;
    const gone = net.createServer();
    await new Promise((r) => gone.listen(0, '127.0.0.1', r));
    closedPort = gone.address().port;
    await new Promise((r) => gone.close(r));
    const entry = (id, app_type, remote_id) => ({ id, app_type, remote_id, username: '', password_enc: 'pw-' + id, custom_path: '', extra_args: '' });
    catalog.devices.push({
      ...catalog.devices.at(-1),
      id: 'dev-jangkau',
      name: REACH,
      credentials: [
        entry('rem-ssh', 'SSH', `tester@127.0.0.1:${openPort}`),
        entry('rem-rdp', 'Remote Desktop', `127.0.0.1:${closedPort}`),
        entry('rem-vnc', 'VNC', 'bukan host!'),
        entry('rem-any', 'AnyDesk', '123456789'),
      ],
    });
    fs.writeFileSync(file, JSON.stringify(catalog));
    demo = await startDemoServer(file);
    writeSettings(dataDir, {
      server_url: demo.url,
      api_token: 'demo-token',
      logged_in_user: 'demo',
      exe_paths: { Custom: longTool },
      approved_paths: [shortApproval],
    });
    host = await startBridgeHost(dataDir, {
      ORVANLINK_PROTECT_BACKEND: 'file',
      ORVANLINK_RECORD_DIR: '',
      ORVANLINK_RECORD_SLEEP_MS: 'alat-lama=120000,alat-singkat=2500',
    });
    browser = await h.launchBrowser();
    page = await h.openPage(browser, host.url, { path: host.page, width: 1400, height: 900, timeout: 20000 });
    await page.waitForSelector('#grid article', { timeout: 20000 });
  });

  after(async () => {
    listener?.close();
    await stopAll({ browser, host, demo, dir: root });
  });

  it('program paths: a file shows its size, a folder its entry, a missing path the error; set and cleared paths are saved', async () => {
    await page.click('#btnSettings');
    await page.waitForSelector('#settingsModal.flex #exePathList li');
    const tools = await page.$$eval('#exePathList li', (lis) => lis.map((li) => li.getAttribute('data-tool')));
    assert.deepEqual(tools, ['AnyDesk', 'UltraViewer', 'TeamViewer', 'RustDesk', 'RDP', 'VNC', 'Custom']);
    assert.equal(await page.inputValue('#exePath-Custom'), longTool);
    // The approvals of catalog program paths stay in their own section.
    assert.deepEqual(await page.$$eval('#approvedList li span', (s) => s.map((e) => e.textContent)), [shortTool, 'custom']);

    const check = async (tool, value) => {
      await page.fill('#exePath-' + tool, value);
      await page.click(`#exePathList li[data-tool="${tool}"] .exe-check`);
      const out = page.locator(`#exePathList li[data-tool="${tool}"] .exe-result`);
      await page.waitForFunction((t) => {
        const el = document.querySelector(`#exePathList li[data-tool="${t}"] .exe-result`);
        return el.textContent && el.textContent !== 'Mengecek…';
      }, tool);
      return [await out.textContent(), /emerald/.test(await out.getAttribute('class'))];
    };
    const size = fs.statSync(shortTool).size;
    assert.deepEqual(await check('AnyDesk', '  ' + shortTool + '  '), [`Ditemukan • ${sizeText(size)} • ${shortTool}`, true]);
    // A folder exists too: the program reports its entry size, as it does for any path.
    const folder = path.join(root, 'tools');
    const folderSize = fs.statSync(folder).size;
    assert.deepEqual(await check('VNC', folder), [`Ditemukan • ${sizeText(folderSize)} • ${folder}`, true]);
    const missing = path.join(root, 'tidak-ada', 'alat.exe');
    assert.deepEqual(await check('RustDesk', missing), ['binary tidak ditemukan: ' + missing, false]);
    assert.deepEqual(await check('UltraViewer', '   '), ['path kosong', false]);

    // Save: AnyDesk set, Custom cleared, the others untouched (not written at all).
    await page.fill('#exePath-VNC', '');
    await page.fill('#exePath-RustDesk', '');
    await page.fill('#exePath-UltraViewer', '');
    await page.click('#exePathList li[data-tool="Custom"] .exe-clear');
    assert.equal(await page.inputValue('#exePath-Custom'), '');
    await page.click('#btnSaveSettings');
    await page.waitForSelector('#settingsModal', { state: 'hidden' });
    assert.deepEqual(readSettings(dataDir).exe_paths, { AnyDesk: shortTool, Custom: '' });
    assert.deepEqual(readSettings(dataDir).approved_paths, [shortApproval]);
    await page.click('#btnSettings');
    await page.waitForSelector('#settingsModal.flex #exePathList li');
    assert.equal(await page.inputValue('#exePath-AnyDesk'), shortTool);
    assert.equal(await page.inputValue('#exePath-Custom'), '');
    await h.screenshot(page, 'settings-exe-paths-1400');
    // Back to the tool the sessions test starts.
    await page.fill('#exePath-Custom', longTool);
    await page.fill('#exePath-AnyDesk', '');
    await page.click('#btnSaveSettings');
    await page.waitForSelector('#settingsModal', { state: 'hidden' });
    assert.deepEqual(readSettings(dataDir).exe_paths, { AnyDesk: '', Custom: longTool });
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource/.test(p)), []);
  });

  it('open sessions follow a tool that starts and ends by itself, and the stop button ends one', async (t) => {
    if (!(await hasMethod(page, 'GetProcesses'))) {
      t.skip('this bridge host has no GetProcesses yet');
      return;
    }
    assert.equal(await page.textContent('#sessionsCount'), '0');
    await page.click('#btnSessions');
    await page.waitForSelector('#sessionsEmpty:not(.hidden)');
    const launch = async (name, id) => {
      await page.fill('#search', name);
      const button = page.locator(`#grid button.launch[data-device="${id}"]`);
      await button.waitFor({ timeout: 20000 });
      await button.click();
    };
    await launch(LONG, 'dev-lama');
    await page.waitForFunction(() => document.getElementById('sessionsCount').textContent === '1', null, { timeout: 10000 });
    await launch(SHORT, 'dev-singkat');
    await page.waitForFunction(() => document.getElementById('sessionsCount').textContent === '2', null, { timeout: 10000 });
    await page.click('#btnSessions');
    await page.waitForSelector('#sessionsList li');
    const rows = await page.$$eval('#sessionsList li', (lis) =>
      lis.map((li) => [li.querySelector('.session-app').textContent, li.querySelector('.session-device').textContent, li.querySelector('.session-host').textContent]));
    assert.deepEqual(rows, [
      ['alat-lama', LONG, '10.9.8.1'],
      ['alat-singkat', SHORT, '10.9.8.2'],
    ]);
    const pids = await page.$$eval('#sessionsList li', (lis) => lis.map((li) => Number(li.getAttribute('data-pid'))));
    for (const pid of pids) process.kill(pid, 0);
    await h.screenshot(page, 'sessions-real-1400');
    // The short one ends by itself.
    await page.waitForFunction(() => document.querySelectorAll('#sessionsList li').length === 1, null, { timeout: 15000 });
    assert.equal(await page.textContent('#sessionsCount'), '1');
    // The long one ends with its stop button.
    await page.click('#sessionsList li .session-stop');
    await page.waitForSelector('#sessionsEmpty:not(.hidden)', { timeout: 10000 });
    assert.equal(await page.textContent('#sessionsCount'), '0');
    // Killed at once; the program's waiter reaps it a moment later (until then its id stays).
    const gone = () => {
      try {
        process.kill(pids[0], 0);
        return false;
      } catch (_) {
        return true;
      }
    };
    for (let i = 0; i < 100 && !gone(); i++) await h.sleep(100);
    assert.ok(gone(), 'the stopped tool is gone');
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource/.test(p)), []);
  });

  it('reachability: the program checks the entries on screen; an open port is up, a closed one down, a bad host unknown', async (t) => {
    if (!(await hasMethod(page, 'CheckReachability'))) {
      t.skip('this bridge host has no CheckReachability yet');
      return;
    }
    await page.fill('#search', REACH);
    await page.waitForSelector('#grid button[data-entry="rem-ssh"]', { timeout: 20000 });
    const dot = (entry) => `#grid button[data-entry="${entry}"] .reach-dot`;
    await page.waitForSelector(dot('rem-ssh') + '[data-reach="up"]', { timeout: 15000 });
    await page.waitForSelector(dot('rem-rdp') + '[data-reach="down"]', { timeout: 15000 });
    await page.waitForSelector(dot('rem-vnc') + '[data-reach="unknown"]', { timeout: 15000 });
    assert.equal(await page.locator(dot('rem-any')).count(), 0, 'ID-based tools get no dot');
    assert.match(await page.getAttribute(dot('rem-ssh'), 'title'), /^Host menjawab • dicek \d\d:\d\d:\d\d$/);
    assert.match(await page.getAttribute(dot('rem-rdp'), 'title'), /^Host tidak menjawab • dicek \d\d:\d\d:\d\d$/);
    await h.screenshot(page, 'reach-real-1400');
    await page.fill('#search', '');
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource/.test(p)), []);
  });

  it('"Keluar" on the lock screen signs out in the program and shows the gate', async () => {
    await page.click('#btnLock');
    await page.waitForSelector('#lockScreen.flex');
    await page.click('#lockLogout');
    await page.waitForSelector('#loginGate.flex');
    assert.equal(await page.isVisible('#lockScreen'), false);
    assert.equal(await page.locator('#grid article').count(), 0);
    assert.equal(readSettings(dataDir).logged_in_user, '');
    assert.equal(await page.evaluate(() => window.orvanlink.App.IsLoggedIn()), false);
    // The window buttons stay usable over the gate.
    assert.equal(await page.evaluate(() => {
      const r = document.getElementById('btnClose').getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).closest('button').id;
    }), 'btnClose');
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource/.test(p)), []);
  });
});

// The page's way of writing a size.
function sizeText(n) {
  if (n < 1024) return `${n} byte`;
  const kb = n / 1024;
  const one = (v) => v.toFixed(1).replace('.', ',');
  return kb < 1024 ? `${one(kb)} KB` : `${one(kb / 1024)} MB`;
}

// The lock through the program: the page and the program both drop or refuse the catalog until
// the signed-in user's password (checked with the demo server) opens it again.
describe('lock through the bridge host', { skip: !built('orvanlink-bridge-host', 'orvanlink-demo-server') && 'bridge host or demo server not built' }, () => {
  const { SAMPLE } = require('./real_tools');
  let demo, host, browser, dataDir;

  before(async () => {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-lock-'));
    demo = await startDemoServer();
    writeSettings(dataDir, { server_url: demo.url, api_token: 'demo-token', logged_in_user: '' });
    host = await startBridgeHost(dataDir, { ORVANLINK_PROTECT_BACKEND: 'file' });
    browser = await h.launchBrowser();
  });

  after(() => stopAll({ browser, host, demo, dir: dataDir }));

  it('"Kunci" locks page and program; a wrong password is refused, the right one brings the catalog back', async (t) => {
    const page = await h.openPage(browser, host.url, { path: host.page, width: 1400, height: 900, timeout: 20000 });
    await page.waitForSelector('#loginGate.flex');
    if (!(await hasMethod(page, 'Lock'))) {
      t.skip('this bridge host has no Lock yet');
      return;
    }
    await page.fill('#clUser', 'demo');
    await page.fill('#clPass', 'demo123');
    await page.press('#clPass', 'Enter');
    await page.waitForSelector('#grid article', { timeout: 20000 });
    const catalog = JSON.parse(fs.readFileSync(path.join(SAMPLE, 'catalog.json'), 'utf8'));
    const secrets = [];
    for (const d of catalog.devices) {
      secrets.push(d.name);
      for (const c of d.credentials || []) if (c.password_enc) secrets.push(c.password_enc);
    }
    assert.ok((await page.content()).includes(catalog.devices[0].name), 'the catalog is shown before');

    await page.click('#btnLock');
    await page.waitForSelector('#lockScreen.flex');
    await page.waitForFunction(() => document.getElementById('lockUser').textContent === 'demo');
    assert.equal(await page.evaluate(() => window.orvanlink.App.IsLocked()), true);
    assert.equal(await page.evaluate(() => window.orvanlink.App.GetDevices().then(() => 'answered', (e) => e.message)), 'Aplikasi terkunci');
    const html = await page.evaluate(() => document.documentElement.outerHTML);
    const state = await page.evaluate(async () => JSON.stringify((await import('/assets/app.js')).state));
    for (const s of secrets) {
      assert.equal(html.includes(s), false, 'in the document: ' + s);
      assert.equal(state.includes(s), false, 'in the state: ' + s);
    }
    await h.screenshot(page, 'lock-screen-real-1400');

    await page.fill('#lockPass', 'salah');
    await page.press('#lockPass', 'Enter');
    await page.waitForSelector('#lockErr:not(.hidden)', { timeout: 20000 });
    assert.equal(await page.textContent('#lockErr'), 'Password salah');
    assert.equal(await page.inputValue('#lockPass'), '');
    await page.fill('#lockPass', 'demo123');
    await page.press('#lockPass', 'Enter');
    await page.waitForSelector('#lockScreen', { state: 'hidden', timeout: 20000 });
    await page.waitForSelector('#grid article', { timeout: 20000 });
    assert.equal(await page.evaluate(() => window.orvanlink.App.IsLocked()), false);
    assert.match(await page.textContent('#countLabel'), /^Menampilkan (\d+) dari \1 perangkat$/);
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource/.test(p)), []);
    await page.context().close();
  });

  // A start with a signed-in user shows the cached catalog at once and never locks, whatever
  // auto_lock_min says; a lock ends with the program, so after "Kunci" and a restart the catalog
  // is there without a password. The second run's server address refuses: only the cache file
  // can bring the catalog.
  it('a signed-in start shows the cached catalog unlocked, also after "Kunci" and a restart', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-start-'));
    const cache = path.join(dir, 'OrvanLink', 'cache.json');
    const catalog = JSON.parse(fs.readFileSync(path.join(SAMPLE, 'catalog.json'), 'utf8'));
    const cached = () => {
      try {
        return JSON.parse(fs.readFileSync(cache, 'utf8')).devices.length === catalog.devices.length;
      } catch (_) {
        return false;
      }
    };
    writeSettings(dir, { server_url: demo.url, api_token: 'demo-token', logged_in_user: 'demo', auto_lock_min: 1 });
    const hosts = [];
    try {
      hosts.push(await startBridgeHost(dir, { ORVANLINK_PROTECT_BACKEND: 'file' }));
      let page = await h.openPage(browser, hosts[0].url, { path: hosts[0].page, width: 1400, height: 900, timeout: 20000 });
      await page.waitForSelector('#grid article', { timeout: 20000 });
      assert.equal(await page.isVisible('#lockScreen'), false);
      for (let i = 0; i < 200 && !cached(); i++) await h.sleep(100);
      assert.ok(cached(), 'the catalog is in cache.json');
      await page.click('#btnLock');
      await page.waitForSelector('#lockScreen.flex');
      await page.context().close();
      hosts[0].stop();

      const gone = net.createServer();
      await new Promise((r) => gone.listen(0, '127.0.0.1', r));
      const port = gone.address().port;
      await new Promise((r) => gone.close(r));
      const settings = readSettings(dir);
      settings.server_url = `http://127.0.0.1:${port}`;
      fs.writeFileSync(path.join(dir, 'OrvanLink', 'settings.json'), JSON.stringify(settings));

      hosts.push(await startBridgeHost(dir, { ORVANLINK_PROTECT_BACKEND: 'file' }));
      page = await h.openPage(browser, hosts[1].url, { path: hosts[1].page, width: 1400, height: 900, timeout: 20000 });
      await page.waitForSelector('#grid article', { timeout: 20000 });
      assert.equal(await page.isVisible('#lockScreen'), false);
      assert.equal(await page.evaluate(() => window.orvanlink.App.IsLocked()), false);
      const n = catalog.devices.length;
      assert.equal(await page.textContent('#countLabel'), `Menampilkan ${n} dari ${n} perangkat`);
      await page.context().close();
    } finally {
      for (const host of hosts) host.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
