// The launcher palette against the real service object: the bridge host and the demo catalog
// server, the sample catalog plus three devices made for ranking, and a recorder standing in
// for AnyDesk. Opening and closing from the keyboard, matching and ranking, the rows of an empty
// input, launching with Enter and a click, copying with Ctrl+C.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./helpers');
const { SAMPLE, built, installRecorder, startDemoServer, writeSettings, startBridgeHost, stopAll } = require('./real_tools');

const have = built('orvanlink-bridge-host', 'orvanlink-demo-server', 'orvanlink-test-recorder');
const PASSWORD = 'rahasia-palet-7';

// The sample catalog with a device whose name holds "tg" inside a word at the front (it comes
// before every sample device), and two at the end: one with accents and a password, one whose
// name starts with "ver" (inside "Server" of many sample devices).
function writeCatalog(dir) {
  const catalog = JSON.parse(fs.readFileSync(path.join(SAMPLE, 'catalog.json'), 'utf8'));
  const base = catalog.devices[0];
  const entry = (id, app_type, remote_id, password_enc = '') => ({ id, app_type, remote_id, username: '', password_enc, custom_path: '', extra_args: '' });
  const dev = (over) => ({ ...base, notes: '', photos: [], ...over });
  catalog.devices.unshift(
    dev({ id: 'dev-x01', name: 'Outgoing Proxy Lantai 3', category: 'Jaringan', location: 'Surabaya', ip_address: '10.20.30.40', credentials: [entry('rem-x01-1', 'SSH', 'root@10.20.30.40')] }),
  );
  catalog.devices.push(
    dev({
      id: 'dev-x02',
      name: 'Kafé Sénayan Résidence',
      category: 'Kantor',
      ip_address: '10.20.30.41',
      credentials: [entry('rem-x02-1', 'AnyDesk', '111222333', PASSWORD), entry('rem-x02-2', 'Remote Desktop', '10.20.30.41')],
    }),
    dev({ id: 'dev-x03', name: 'Verifikasi Tiket Parkir', category: 'CCTV', location: 'Medan', ip_address: '10.20.30.42', credentials: [entry('rem-x03-1', 'VNC', '10.20.30.42')] }),
  );
  const file = path.join(dir, 'catalog.json');
  fs.writeFileSync(file, JSON.stringify(catalog));
  return catalog.devices.length;
}

const rowsOf = (page) => page.$$eval('#paletteList li', (l) => l.map((x) => x.dataset.device + '/' + x.dataset.entry));
const activeRow = (page) =>
  page.evaluate(() => {
    const input = document.getElementById('paletteInput');
    const li = document.getElementById(input.getAttribute('aria-activedescendant'));
    return li && li.getAttribute('aria-selected') === 'true' ? li.dataset.device + '/' + li.dataset.entry : null;
  });
const paletteShown = (page) => page.isVisible('#palette');
// Each case starts with the palette shut, also after a failed one.
async function shut(page) {
  if (await paletteShown(page)) await page.keyboard.press('Escape');
}

// Sets the user's favourites and recent launches (recents oldest first). Through the program
// when it keeps them; otherwise straight into the page's state, with recents that are no longer
// in the catalog among them (the program would never hand those out).
async function setUserLists(page, favourites, recents, gone) {
  await page.evaluate(
    async ({ favourites, recents, gone }) => {
      const { state } = await import('/assets/app.js');
      const app = window.orvanlink.App;
      if (typeof app.SetFavourite === 'function' && typeof app.NoteLaunch === 'function') {
        const lists = await import('/assets/app.js');
        for (const id of [...state.favourites]) await lists.setFavourite(id, false);
        for (const id of favourites) await lists.setFavourite(id, true);
        for (const [d, e] of recents) await lists.noteLaunch(d, e);
        return;
      }
      state.favourites = new Set(favourites);
      const at = (i) => new Date(Date.UTC(2026, 11, 16, 4, i)).toISOString().replace('.000', '');
      const all = [...gone, ...recents].map(([device_id, entry_id], i) => ({ device_id, entry_id, app_type: '', at: at(i) }));
      state.recents = all.reverse();
    },
    { favourites, recents, gone },
  );
}

describe('launcher palette through the bridge host', { skip: !have && 'bridge host, demo server or recorder not built' }, () => {
  let demo, host, browser, page, root, recDir, devices;

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-palette-'));
    const dataDir = path.join(root, 'data');
    recDir = path.join(root, 'rec');
    fs.mkdirSync(recDir);
    const program = path.join(root, 'tools', 'anydesk');
    installRecorder(program);
    devices = writeCatalog(root);
    demo = await startDemoServer(path.join(root, 'catalog.json'));
    writeSettings(dataDir, { server_url: demo.url, api_token: 'demo-token', logged_in_user: 'demo', exe_paths: { AnyDesk: program } });
    host = await startBridgeHost(dataDir, { ORVANLINK_PROTECT_BACKEND: 'file', ORVANLINK_RECORD_DIR: recDir });
    browser = await h.launchBrowser();
    // The bridge host admits one page: every case below works in it.
    page = await h.openPage(browser, host.url, {
      path: host.page,
      width: 1400,
      height: 900,
      timeout: 20000,
      permissions: ['clipboard-read', 'clipboard-write'],
    });
    await page.waitForFunction((n) => document.getElementById('countLabel').textContent === `Menampilkan ${n} dari ${n} perangkat`, devices);
    await page.waitForSelector('#grid article');
  });

  after(() => stopAll({ browser, host, demo, dir: root }));

  it('opens with Ctrl+K and Ctrl+P (never printing), not over a dialog or the login gate; Esc gives the focus back', async () => {
    // Every Ctrl+K / Ctrl+P is kept from the browser, whether the palette opens or not.
    await page.evaluate(() => {
      window.__keys = [];
      window.addEventListener('keydown', (e) => e.ctrlKey && window.__keys.push(e), true);
    });
    await page.focus('#search');
    await page.keyboard.press('Control+k');
    await page.waitForSelector('#palette.flex');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'paletteInput');
    assert.equal(await page.getAttribute('#paletteList', 'role'), 'listbox');
    assert.equal(await page.getAttribute('#paletteInput', 'aria-controls'), 'paletteList');
    await page.keyboard.press('Escape');
    assert.equal(await paletteShown(page), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');

    await page.keyboard.press('Control+p');
    await page.waitForSelector('#palette.flex');
    assert.equal(await page.inputValue('#paletteInput'), '', 'a fresh input each time');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');

    // A dialog that opens over the palette closes it; while it shows, the palette stays shut.
    await page.keyboard.press('Control+k');
    await page.waitForSelector('#palette.flex');
    await page.evaluate(() => document.getElementById('btnSettings').click());
    await page.waitForSelector('#settingsModal.flex');
    assert.equal(await paletteShown(page), false);
    await page.keyboard.press('Control+k');
    await page.keyboard.press('Control+p');
    assert.equal(await paletteShown(page), false);
    await page.click('[data-close="settingsModal"]');
    await page.evaluate(async () => (await import('/assets/app.js')).openLoginGate());
    await page.waitForSelector('#loginGate.flex');
    await page.keyboard.press('Control+k');
    assert.equal(await paletteShown(page), false);
    await page.evaluate(() => {
      const gate = document.getElementById('loginGate');
      gate.classList.remove('flex');
      gate.classList.add('hidden');
    });

    // A click beside the box closes it too.
    await page.keyboard.press('Control+k');
    await page.waitForSelector('#palette.flex');
    await page.mouse.click(20, 880);
    assert.equal(await paletteShown(page), false);

    const kept = await page.evaluate(() => window.__keys.filter((e) => /^[kp]$/i.test(e.key)).map((e) => e.defaultPrevented));
    assert.equal(kept.length, 7);
    assert.ok(kept.every((x) => x === true), JSON.stringify(kept));
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource/.test(p)), []);
  });

  it('matches name, IP, ID/host, category, location and tool; word starts and initials before substrings; favourites first among equals', async () => {
    await shut(page);
    await setUserLists(page, [], [], []);
    await page.keyboard.press('Control+k');
    await page.waitForSelector('#palette.flex');
    // query -> the first rows, or with `all` every row in order.
    const cases = [
      { q: 'kasir utama', first: ['dev-001/rem-001-1', 'dev-001/rem-001-2', 'dev-026/rem-026-1'] },
      { q: 'KUJP', all: ['dev-001/rem-001-1', 'dev-001/rem-001-2'] },
      // Initials of "Terminal Gudang ..." rank before "Outgoing" (tg inside a word), which
      // comes first in the catalog.
      { q: 'tg', first: ['dev-010/rem-010-1'], last: 'dev-x01/rem-x01-1' },
      // A word start at the end of the catalog before "Server" (ver inside a word) at its front.
      { q: 'ver', first: ['dev-x03/rem-x03-1'] },
      { q: 'sénayan', first: ['dev-x02/rem-x02-1', 'dev-x02/rem-x02-2'] },
      { q: 'KAFE SEN', all: ['dev-x02/rem-x02-1', 'dev-x02/rem-x02-2'] },
      { q: 'kasír ekspres', first: ['dev-002/rem-002-1'] },
      { q: '192.168.13.66', all: ['dev-046/rem-046-1'] },
      { q: '10.20.30.4', all: ['dev-x01/rem-x01-1', 'dev-x02/rem-x02-1', 'dev-x02/rem-x02-2', 'dev-x03/rem-x03-1'] },
      // An ID belongs to one entry: the device's other entries are not listed.
      { q: '667212062', all: ['dev-020/rem-020-2'] },
      { q: 'rustdesk medan', all: ['dev-060/rem-060-1', 'dev-063/rem-063-2', 'dev-064/rem-064-1', 'dev-069/rem-069-2'] },
      { q: 'cctv denpasar', first: ['dev-055/rem-055-1'] },
      { q: 'zzqx', all: [] },
    ];
    for (const c of cases) {
      await page.fill('#paletteInput', c.q);
      const rows = await rowsOf(page);
      if (c.all) assert.deepEqual(rows, c.all, c.q);
      else assert.deepEqual(rows.slice(0, c.first.length), c.first, c.q);
      if (c.last) assert.equal(rows.at(-1), c.last, c.q);
      assert.equal(await activeRow(page), rows[0] || null, c.q + ': the first row is highlighted');
    }
    assert.equal(await page.textContent('#paletteEmpty'), 'Tidak ada yang cocok.');
    await page.fill('#paletteInput', 'kasir');
    assert.equal(await page.textContent('#paletteCount'), '31 hasil');
    await page.fill('#paletteInput', 'a');
    assert.match(await page.textContent('#paletteCount'), /^50 dari \d{3} hasil$/, 'at most 50 rows');

    // Among equals a favourite comes first, marked with a star.
    await page.keyboard.press('Escape');
    await setUserLists(page, ['dev-042'], [], []);
    await page.keyboard.press('Control+k');
    await page.fill('#paletteInput', 'kasir utama');
    assert.deepEqual((await rowsOf(page)).slice(0, 4), ['dev-042/rem-042-1', 'dev-042/rem-042-2', 'dev-001/rem-001-1', 'dev-001/rem-001-2']);
    const starred = await page.$$eval('#paletteList li', (l) => l.filter((li) => li.querySelector('svg.lucide-star')?.checkVisibility()).map((li) => li.dataset.device));
    assert.deepEqual(starred, ['dev-042', 'dev-042']);
    await page.fill('#paletteInput', 'kujp');
    assert.deepEqual(await rowsOf(page), ['dev-001/rem-001-1', 'dev-001/rem-001-2'], 'a favourite that does not match stays out');
    await page.keyboard.press('Escape');
    await setUserLists(page, [], [], []);
  });

  it('with an empty input lists the recent launches still in the catalog, then the favourites', async () => {
    await shut(page);
    await setUserLists(page, ['dev-042'], [['dev-005', 'rem-005-1'], ['dev-030', 'rem-030-2']], [['dev-hilang', 'rem-1'], ['dev-001', 'rem-001-9']]);
    await page.keyboard.press('Control+k');
    await page.waitForSelector('#palette.flex');
    const rows = await rowsOf(page);
    assert.deepEqual(rows.slice(0, 5), ['dev-030/rem-030-2', 'dev-005/rem-005-1', 'dev-042/rem-042-1', 'dev-042/rem-042-2', 'dev-x01/rem-x01-1']);
    assert.equal(new Set(rows).size, rows.length, 'each row once');
    const tagged = await page.$$eval('#paletteList li', (l) =>
      l.filter((li) => [...li.querySelectorAll('span')].some((s) => s.textContent === 'Terakhir' && s.checkVisibility())).length);
    assert.equal(tagged, 2, 'the recent launches are marked');
    await h.screenshot(page, 'palette-recents-1400');
    await page.fill('#paletteInput', 'kasir');
    await h.screenshot(page, 'palette-query-1400');
    await page.keyboard.press('Escape');
    await setUserLists(page, [], [], []);
  });

  it('arrow keys move, Enter and a click launch the highlighted entry through the program, Ctrl+C copies its ID', async () => {
    await shut(page);
    const records = () => fs.readdirSync(recDir).filter((f) => f.endsWith('.json'));
    await page.focus('#search');
    await page.keyboard.press('Control+k');
    await page.fill('#paletteInput', 'kasir');
    const rows = await rowsOf(page);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await activeRow(page), rows[2]);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await activeRow(page), rows.at(-1), 'up from the first row wraps to the last');
    const inView = await page.evaluate(() => {
      const list = document.getElementById('paletteList').getBoundingClientRect();
      const row = document.querySelector('#paletteList [aria-selected="true"]').getBoundingClientRect();
      return row.top >= list.top && row.bottom <= list.bottom;
    });
    assert.ok(inView, 'the highlighted row is scrolled into view');
    await page.keyboard.press('ArrowDown');
    assert.equal(await activeRow(page), rows[0], 'down from the last row wraps to the first');

    // Ctrl+C copies the highlighted entry's ID and keeps the palette open.
    await page.fill('#paletteInput', '667212062');
    await page.keyboard.press('Control+c');
    await h.waitForToast(page, 'Disalin: 667212062');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '667212062');
    assert.equal(await paletteShown(page), true);

    // Enter: the entry starts with its ID and the password from the catalog, which the
    // palette's markup never held; the palette closes and the focus goes back.
    await page.fill('#paletteInput', 'kafe');
    assert.ok(!(await page.innerHTML('#palette')).includes(PASSWORD));
    await page.keyboard.press('Enter');
    assert.equal(await paletteShown(page), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
    await h.waitForToast(page, 'Membuka AnyDesk 111222333 (PID ', 20000);
    await waitFor(() => records().length === 1);
    const rec = JSON.parse(fs.readFileSync(path.join(recDir, records()[0]), 'utf8'));
    assert.equal(rec.name, 'anydesk');
    assert.deepEqual(rec.args, ['111222333', '--with-password']);
    assert.equal(rec.stdin, PASSWORD + '\n');

    // A click on a row launches it as well.
    await page.keyboard.press('Control+k');
    await page.fill('#paletteInput', 'sena any');
    assert.deepEqual(await rowsOf(page), ['dev-x02/rem-x02-1']);
    await page.click('#paletteList li >> nth=0');
    await waitFor(() => records().length === 2);
    assert.equal(await paletteShown(page), false);
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource/.test(p)), []);
  });
});

async function waitFor(test, ms = 10000) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out');
    await h.sleep(50);
  }
}
