// The page against the real service object: the bridge host (the page over loopback HTTP with
// the shim) and the demo catalog server, with a temporary data folder.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const h = require('./helpers');

const { SAMPLE, built, installRecorder, makeCertificate, sampleCatalogWith, startDemoServer, writeSettings, startBridgeHost, stopAll } = require('./real_tools');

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
    // Saving a new server address keeps the page as it is: photos come through the program,
    // from whichever server it holds.
    await page.evaluate(() => (window.__samePage = true));
    await page.click('#btnSaveSettings');
    await page.waitForFunction(() => !document.getElementById('settingsModal').classList.contains('flex'));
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
    // The new server's photos show in the page that was loaded before it was set.
    await page.waitForFunction(() =>
      [...document.querySelectorAll('#grid img.card-cover-img')].some((i) => i.naturalWidth > 0 && i.getAttribute('src').startsWith('/photo/')),
    );
    assert.equal(await page.evaluate(() => window.__samePage), true);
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
    await page.waitForSelector('#grid article', { timeout: 20000 });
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
    // (Put in place by a rename: the tool started by the last click may still be running, and
    // Linux refuses to write into a program that runs.)
    const next = program + '.next';
    fs.copyFileSync(program, next);
    fs.appendFileSync(next, Buffer.from([0]));
    fs.chmodSync(next, 0o755);
    fs.renameSync(next, program);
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

// A catalog of `devices` written to catalog.json in `dir`; returns that file's path.
function writeCatalog(dir, devices) {
  const file = path.join(dir, 'catalog.json');
  fs.writeFileSync(file, JSON.stringify({ synced_at: '2024-06-15T09:30:00+07:00', categories: h.categoriesOf(devices), locations: h.locationsOf(devices), devices }));
  return file;
}

const PNG = fs.readFileSync(path.join(SAMPLE, 'photos/kasir-1.png'));
const PNG_WIDTH = PNG.readUInt32BE(16); // from the image header

const coverOf = (name) => `#grid article:has([title="${name}"]) img.card-cover-img`;
// Waits until the card's cover has loaded; resolves to its width and address.
async function loadedCover(page, name) {
  await page.waitForFunction((sel) => document.querySelector(sel)?.naturalWidth > 0, coverOf(name));
  return page.$eval(coverOf(name), (i) => [i.naturalWidth, i.getAttribute('src')]);
}

describe('photos with the bridge host', { skip: !have && 'bridge host or demo server not built' }, () => {
  let demo, host, browser, foreign, dataDir;
  const foreignHits = [];
  const refused = ['Terlalu besar', 'Halaman HTML', 'Berkas lokal'];

  before(async () => {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-'));
    // A host besides the catalog server's (the catalog names photos anywhere): it keeps what
    // reaches it.
    foreign = http.createServer((req, res) => {
      foreignHits.push({ url: req.url, headers: req.headers });
      res.writeHead(200, { 'Content-Type': 'image/png' }).end(PNG);
    });
    await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
    const elsewhere = `http://127.0.0.1:${foreign.address().port}`;
    // The server's photo folder: a good photo, one over 8 MiB, an HTML page and an SVG image
    // (each answered with its own type by the demo server). SVG is an image like the others:
    // the program's answer sandboxes it.
    const photos = path.join(dataDir, 'photos');
    fs.mkdirSync(photos);
    fs.writeFileSync(path.join(photos, 'kasir-1.png'), PNG);
    fs.writeFileSync(path.join(photos, 'besar.png'), Buffer.concat([PNG, Buffer.alloc((8 << 20) + 1)]));
    fs.writeFileSync(path.join(photos, 'halaman.html'), '<!doctype html><title>bukan foto</title><p>bukan foto</p>');
    fs.copyFileSync(path.join(SAMPLE, 'photos/laptop-1.svg'), path.join(photos, 'gambar.svg'));
    const devices = [
      h.device('d1', { name: 'Di server', photos: ['photos/kasir-1.png'] }),
      h.device('d2', { name: 'Di tempat lain', photos: [elsewhere + '/intranet.png'] }),
      h.device('d3', { name: refused[0], photos: ['photos/besar.png'] }),
      h.device('d4', { name: refused[1], photos: ['/photos/halaman.html'] }),
      h.device('d5', { name: 'Gambar SVG', photos: ['photos/gambar.svg'] }),
      h.device('d6', { name: refused[2], photos: ['file:///etc/hostname'] }),
    ];
    demo = await startDemoServer(writeCatalog(dataDir, devices), ['--photos', photos]);
    // Configured and signed in already: the page syncs at boot.
    writeSettings(dataDir, { server_url: demo.url, api_token: 'demo-token', logged_in_user: 'demo' });
    host = await startBridgeHost(dataDir, { ORVANLINK_PROTECT_BACKEND: 'file' });
    browser = await h.launchBrowser();
  });

  after(async () => {
    if (foreign) {
      foreign.closeAllConnections();
      await new Promise((r) => foreign.close(r));
    }
    await stopAll({ browser, host, demo, dir: dataDir });
  });

  it('the server answers each photo with what it is', async () => {
    // So the refusals below are the program's, not a missing file.
    const cases = [
      ['besar.png', 'image/png', PNG.length + (8 << 20) + 1],
      ['halaman.html', 'text/html', null],
      ['gambar.svg', 'image/svg+xml', null],
    ];
    for (const [file, type, size] of cases) {
      const r = await fetch(`${demo.url}/photos/${file}`);
      const body = Buffer.from(await r.arrayBuffer());
      assert.equal(r.status, 200, file);
      assert.equal(r.headers.get('content-type').split(';')[0], type, file);
      if (size !== null) assert.equal(body.length, size, file);
    }
  });

  it('shows photos from the server and another host through the program, and refuses an oversized photo, a page and a file', async () => {
    const page = await h.openPage(browser, host.url, { path: host.page, timeout: 20000 });
    await page.waitForSelector('#grid article', { timeout: 20000 });
    const [width, src] = await loadedCover(page, 'Di server');
    assert.equal(width, PNG_WIDTH);
    assert.match(src, /^\/photo\/d1\/0\?v=[0-9a-f]+$/);
    const [svgWidth] = await loadedCover(page, 'Gambar SVG');
    assert.ok(svgWidth > 0);
    // The other host's photo: at the page's own origin too, asked by the program (its Accept,
    // no token, no referrer), never by the browser.
    const [farWidth, farSrc] = await loadedCover(page, 'Di tempat lain');
    assert.equal(farWidth, PNG_WIDTH);
    assert.match(farSrc, /^\/photo\/d2\/0\?v=[0-9a-f]+$/);
    assert.deepEqual(foreignHits.map((hit) => hit.url), ['/intranet.png']);
    const asked = foreignHits[0].headers;
    assert.equal(asked.accept, 'image/avif,image/webp,image/png,image/*;q=0.8');
    for (const name of ['authorization', 'x-api-key', 'cookie', 'referer']) assert.equal(asked[name], undefined, name);
    // A refused photo leaves the card with the look of a card without one.
    for (const name of refused) await page.waitForSelector(`#grid article:has([title="${name}"]):not(.has-cover)`);
    await h.sleep(500);
    for (const name of refused) assert.equal(await page.locator(coverOf(name)).count(), 0, name);
    assert.equal(foreignHits.length, 1);
    await page.context().close();
  });
});

describe('photos from an https catalog server with a private CA', { skip: !have && 'bridge host or demo server not built' }, () => {
  let demo, host, browser, dataDir;

  before(async () => {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-'));
    const tls = makeCertificate(dataDir, 'IP:127.0.0.1');
    const catalog = writeCatalog(dataDir, [h.device('d1', { name: 'Di server', photos: ['photos/kasir-1.png'] })]);
    demo = await startDemoServer(catalog, ['--photos', path.join(SAMPLE, 'photos'), '--tls-cert', tls.cert, '--tls-key', tls.key]);
    writeSettings(dataDir, { server_url: demo.url, api_token: 'demo-token', logged_in_user: 'demo' });
    // The program trusts the private CA it is given; the browser is never asked to.
    host = await startBridgeHost(dataDir, { ORVANLINK_PROTECT_BACKEND: 'file', ORVANLINK_CA_FILE: tls.cert });
    browser = await h.launchBrowser();
  });

  after(() => stopAll({ browser, host, demo, dir: dataDir }));

  it('shows the server\'s photo through the program', async () => {
    assert.match(demo.url, /^https:\/\/127\.0\.0\.1:\d+$/);
    const page = await h.openPage(browser, host.url, { path: host.page, timeout: 20000 });
    await page.waitForSelector('#grid article', { timeout: 20000 });
    assert.equal((await loadedCover(page, 'Di server'))[0], PNG_WIDTH);
    await page.context().close();
  });
});

// The page at an https origin, as the Windows web view serves it, and the catalog server on
// plain http. The browser knows both by names mapped to 127.0.0.1: it treats 127.0.0.1 itself
// as trustworthy and never blocks mixed content from it. The program reaches the server at
// 127.0.0.1.
describe('an https page and a plain-http catalog server', { skip: !have && 'bridge host or demo server not built' }, () => {
  const NAME = 'orvanlink.test';
  let demo, host, browser, dataDir, tls, port;

  before(async () => {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-'));
    tls = makeCertificate(dataDir, 'DNS:' + NAME);
    const catalog = writeCatalog(dataDir, [h.device('d1', { name: 'Di server', photos: ['photos/kasir-1.png'] })]);
    demo = await startDemoServer(catalog, ['--photos', path.join(SAMPLE, 'photos')]);
    writeSettings(dataDir, { server_url: demo.url, api_token: 'demo-token', logged_in_user: 'demo' });
    host = await startBridgeHost(dataDir, { ORVANLINK_PROTECT_BACKEND: 'file' }, ['--tls-cert', tls.cert, '--tls-key', tls.key, '--name', NAME]);
    port = Number(new URL(host.url).port);
    browser = await h.launchBrowser({ args: ['--host-resolver-rules=MAP *.test 127.0.0.1'] });
  });

  after(() => stopAll({ browser, host, demo, dir: dataDir }));

  it('the host under its name takes that https origin alone', async () => {
    assert.equal(host.url, `https://${NAME}:${port}`);
    // [Host, Origin (or none), answer], in turn over kept-alive connections: a call after a
    // refused one is answered as any other.
    const cases = [
      [`${NAME}:${port}`, null, 200],
      [`${NAME}:${port}`, `http://${NAME}:${port}`, 403],
      [`${NAME}:${port}`, `https://${NAME}:${port}`, 200],
      [`${NAME}:${port}`, `https://127.0.0.1:${port}`, 403],
      [`127.0.0.1:${port}`, null, 403],
      [`localhost:${port}`, null, 403],
      [`${NAME}:${port}`, null, 200],
    ];
    for (const [hostName, origin, status] of cases) {
      const got = await new Promise((resolve, reject) => {
        const req = https.request(
          {
            host: '127.0.0.1',
            port,
            servername: NAME,
            ca: fs.readFileSync(tls.cert),
            method: 'POST',
            path: '/call/Version',
            headers: { Host: hostName, 'X-Bridge-Token': 'page-test-token', 'Content-Type': 'application/json', ...(origin ? { Origin: origin } : {}) },
          },
          (res) => {
            res.resume();
            res.on('end', () => resolve(res.statusCode));
          },
        );
        req.on('error', reject);
        req.end('[]');
      });
      assert.equal(got, status, JSON.stringify([hostName, origin]));
    }
  });

  it('shows the photo through the program, while the browser refuses it straight from the server', async () => {
    // The page's policy would refuse a straight address by itself; it is set aside here to show
    // that the browser refuses the plain-http image anyway.
    const page = await h.openPage(browser, host.url, { path: host.page, timeout: 20000, context: { ignoreHTTPSErrors: true, bypassCSP: true } });
    assert.equal(await page.evaluate(() => [location.origin, window.isSecureContext].join(' ')), `https://${NAME}:${port} true`);
    await page.waitForSelector('#grid article', { timeout: 20000 });
    assert.equal((await loadedCover(page, 'Di server'))[0], PNG_WIDTH);

    const straight = `http://katalog.test:${new URL(demo.url).port}/photos/kasir-1.png`;
    const width = (p, src) =>
      p.evaluate(
        (s) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve(img.naturalWidth);
            img.onerror = () => resolve(0);
            img.src = s;
          }),
        src,
      );
    assert.equal(await width(page, straight), 0);
    assert.ok(page.problems.some((p) => p.includes('Mixed Content') && p.includes(straight)), page.problems.join('\n'));
    // The same address loads in a page that is not secure: the name and the server work.
    const plain = await browser.newPage();
    try {
      assert.equal(await width(plain, straight), PNG_WIDTH);
    } finally {
      await plain.context().close();
    }
    await page.context().close();
  });
});
