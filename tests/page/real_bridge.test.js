// The page against the real service object: the bridge host (the page over loopback HTTP with
// the shim) and the demo catalog server, with a temporary data folder.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const h = require('./helpers');

const { SAMPLE, built, installRecorder, sampleCatalogWith, startDemoServer, writeSettings, startBridgeHost, stopAll } = require('./real_tools');

const have = built('orvanlink-bridge-host', 'orvanlink-demo-server');

describe('page with the bridge host and the demo server', { skip: !have && 'bridge host or demo server not built' }, () => {
  let demo, host, browser, dataDir;

  before(async () => {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-'));
    demo = await startDemoServer();
    host = await startBridgeHost(dataDir);
    browser = await h.launchBrowser();
  });

  after(() => stopAll({ browser, host, demo, dir: dataDir }));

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

// A catalog entry that names its own program: it runs only after the user approved that path
// in the page, and asks again once the approval is removed in the settings dialog.
describe('catalog program paths through the bridge host', { skip: !(have && built('orvanlink-test-recorder')) && 'bridge host, demo server or recorder not built' }, () => {
  const DEVICE = 'Mesin Uji Izin Program';
  const PASSWORD = 'rahasia-izin-42';
  let demo, host, browser, root, dataDir, recDir, program;

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-approve-'));
    dataDir = path.join(root, 'data');
    recDir = path.join(root, 'rec');
    program = path.join(root, 'tools', 'AnyDesk.exe');
    fs.mkdirSync(recDir);
    installRecorder(program);
    const catalog = sampleCatalogWith(root, {
      id: 'dev-izin',
      name: DEVICE,
      credentials: [
        { id: 'rem-izin', app_type: 'AnyDesk', remote_id: '123456789', username: '', password_enc: PASSWORD, custom_path: program, extra_args: '' },
      ],
    });
    demo = await startDemoServer(catalog);
    // Configured and signed in already: the page syncs at boot.
    writeSettings(dataDir, { server_url: demo.url, api_token: 'demo-token', logged_in_user: 'demo' });
    host = await startBridgeHost(dataDir, { ORVANLINK_PROTECT_BACKEND: 'file', ORVANLINK_RECORD_DIR: recDir });
    browser = await h.launchBrowser();
  });

  after(() => stopAll({ browser, host, demo, dir: root }));

  const records = () => fs.readdirSync(recDir).filter((f) => f.endsWith('.json'));
  const approvedInFile = () => JSON.parse(fs.readFileSync(path.join(dataDir, 'OrvanLink', 'settings.json'), 'utf8')).approved_paths;

  it('asks before the first run, runs once approved, and asks again after removal', async () => {
    const page = await h.openPage(browser, host.url, { path: host.page, width: 1400, height: 900, timeout: 20000 });
    await h.unlockIfLocked(page);
    await page.fill('#search', DEVICE);
    const button = page.locator('#grid button.launch[data-device="dev-izin"]');
    await button.waitFor();

    // First click: nothing runs, the dialog names the program, the tool and the device.
    await button.click();
    await page.waitForSelector('#approveModal.flex');
    assert.equal(await page.textContent('#approvePath'), program);
    assert.equal(await page.textContent('#approveTool'), 'AnyDesk');
    assert.equal(await page.textContent('#approveDevice'), DEVICE);
    assert.ok(!(await page.innerHTML('#approveModal')).includes(PASSWORD));
    await h.screenshot(page, 'approve-program-1400');
    assert.deepEqual(records(), []);

    // Approved: stored on this machine, and the tool starts with the entry's ID and password.
    await page.click('#btnApproveRun');
    await h.waitForToast(page, 'Membuka AnyDesk 123456789', 20000);
    assert.equal(await page.isVisible('#approveModal'), false);
    assert.deepEqual(approvedInFile().map((a) => [a.path, a.tool, a.size]), [[program, 'anydesk', fs.statSync(program).size]]);
    await waitFor(() => records().length === 1);
    const rec = JSON.parse(fs.readFileSync(path.join(recDir, records()[0]), 'utf8'));
    assert.equal(rec.name, 'AnyDesk.exe');
    assert.ok(rec.args.includes('123456789'), JSON.stringify(rec.args));

    // A second click runs it without asking.
    await button.click();
    await waitFor(() => records().length === 2);
    assert.equal(await page.isVisible('#approveModal'), false);

    // Another file in the program's place: asked again, saying the file changed; the answer
    // binds the approval to the new content.
    fs.appendFileSync(program, Buffer.from([0]));
    await button.click();
    await page.waitForSelector('#approveModal.flex');
    assert.equal(await page.isVisible('#approveChanged'), true);
    await h.screenshot(page, 'approve-changed-program-1400');
    assert.equal(records().length, 2);
    await page.click('#btnApproveRun');
    await waitFor(() => records().length === 3);
    assert.equal(approvedInFile()[0].size, fs.statSync(program).size);

    // The settings dialog lists the approval; removing it makes the next click ask again.
    await page.click('#btnSettings');
    await page.waitForSelector('#settingsModal.flex');
    await page.waitForFunction((p) => document.getElementById('approvedList').textContent.includes(p), program);
    await page.click('#approvedList button');
    await page.waitForSelector('#approvedEmpty:not(.hidden)');
    assert.deepEqual(approvedInFile(), []);
    await page.click('[data-close="settingsModal"]');
    await button.click();
    await page.waitForSelector('#approveModal.flex');
    await page.click('#btnApproveCancel');
    await page.waitForSelector('#approveModal.hidden', { state: 'attached' });
    await h.sleep(300);
    assert.equal(records().length, 3);
    assert.equal(await page.isVisible('#approveChanged'), false, 'a first approval is not a change');
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource/.test(p)), []);
    await page.context().close();
  });
});

async function waitFor(test, ms = 10000) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out');
    await h.sleep(50);
  }
}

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
    demo = await startDemoServer(catalog, ['--photos', path.join(SAMPLE, 'photos')]);
    // Configured and signed in already: the page syncs at boot.
    writeSettings(dataDir, { server_url: demo.url, api_token: 'demo-token', logged_in_user: 'demo' });
    host = await startBridgeHost(dataDir, { ORVANLINK_PROTECT_BACKEND: 'file' });
    browser = await h.launchBrowser();
  });

  after(async () => {
    if (foreign) await new Promise((r) => foreign.close(r));
    await stopAll({ browser, host, demo, dir: dataDir });
  });

  it('shows a photo from the server and never requests one from another address', async () => {
    const page = await h.openPage(browser, host.url, { path: host.page, timeout: 20000 });
    await h.unlockIfLocked(page);
    const cover = (name) => `#grid article:has([title="${name}"]) img.card-cover-img`;
    await page.waitForFunction((sel) => document.querySelector(sel)?.naturalWidth > 0, cover('Di server'));
    // The refused photo leaves the card with the look of a card without one.
    await page.waitForSelector('#grid article:has([title="Di tempat lain"]):not(.has-cover)');
    await h.sleep(500);
    assert.equal(await page.locator(cover('Di tempat lain')).count(), 0);
    assert.deepEqual(foreignHits, []);
    await page.context().close();
  });
});
