// Favourites and recent launches through a stand-in bridge whose user lists live in memory as
// the program keeps them: the star on each card, the "Favorit" tab, the "Terakhir" row, and when
// the page reads the lists (boot, sign-in, a changed catalog).
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helpers');

const env = h.useStaticPage();

const names = (page) => page.$$eval('#grid article .text-sm.font-bold', (e) => e.map((x) => x.textContent));
const star = (page, id) => page.locator(`#grid .fav-btn[data-device="${id}"]`);
const starState = (page, id) => star(page, id).evaluate((b) => [b.getAttribute('aria-pressed'), b.title]);
const tabTexts = (page) => page.$$eval('#categoryTabs button', (bs) => bs.map((b) => b.textContent.trim()));
// The Terakhir row as device/entry pairs, newest first ([] while it is hidden).
const recentRow = (page) =>
  page.evaluate(() =>
    document.getElementById('recentRow').classList.contains('hidden')
      ? []
      : [...document.querySelectorAll('#recentList .recent-btn')].map((b) => b.getAttribute('data-device') + '/' + b.getAttribute('data-entry')),
  );
const waitCalls = (page, method, n) =>
  page.waitForFunction(([m, n]) => window.__fake.calls.filter((c) => c.method === m).length >= n, [method, n]);

function sixDevices() {
  return ['d1', 'd2', 'd3', 'd4', 'd5', 'd6'].map((id, i) => h.device(id, { category: i % 2 ? 'Gudang' : 'Kasir' }));
}

describe('favourites', () => {
  it('a star toggles through the program, the Favorit tab shows the starred devices, and stars outlive a sync', async () => {
    const page = await env.open(h.runningBridge(sixDevices()));
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'));
    assert.deepEqual(await starState(page, 'd2'), ['false', 'Jadikan favorit']);
    assert.deepEqual(await tabTexts(page), ['Semua (6)', 'Kasir (3)', 'Gudang (3)'], 'no tab before the first star');

    await star(page, 'd2').click();
    await page.waitForFunction(() => document.querySelector('.fav-btn[data-device="d2"]').getAttribute('aria-pressed') === 'true');
    assert.deepEqual((await h.calls(page, 'SetFavourite')).map((c) => c.args), [['d2', true]]);
    assert.deepEqual(await starState(page, 'd2'), ['true', 'Hapus dari favorit']);
    assert.deepEqual(await tabTexts(page), ['Favorit (1)', 'Semua (6)', 'Kasir (3)', 'Gudang (3)']);
    // From the keyboard too.
    await star(page, 'd5').focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#categoryTabs [data-fav]').textContent.includes('(2)'));

    await page.click('#categoryTabs [data-fav]');
    assert.deepEqual(await names(page), ['Device d2', 'Device d5']);
    assert.equal(await page.textContent('#countLabel'), 'Menampilkan 2 dari 6 perangkat');
    assert.equal(await page.getAttribute('#categoryTabs [data-fav]', 'aria-pressed'), 'true');
    assert.doesNotMatch(await page.getAttribute('#categoryTabs [data-cat=""]', 'class'), /text-emerald-300/);

    // A changed catalog: the lists are read again, the starred cards are built anew and starred.
    const changed = [...sixDevices(), h.device('d7')];
    changed[1] = { ...changed[1], name: 'Device d2 baru' };
    const reads = (await h.calls(page, 'GetUserLists')).length;
    await page.evaluate((list) => (window.__fake.results.GetDevices = list), changed);
    await page.click('#btnSync');
    await h.waitForToast(page, 'Sinkron selesai • 7 perangkat');
    await waitCalls(page, 'GetUserLists', reads + 1);
    assert.deepEqual(await names(page), ['Device d2 baru', 'Device d5']);
    assert.deepEqual(await starState(page, 'd2'), ['true', 'Hapus dari favorit']);

    // Unstarred on the tab, a card leaves it; "Semua" shows every card with its own star.
    await star(page, 'd2').click();
    await page.waitForFunction(() => document.querySelectorAll('#grid article').length === 1);
    assert.deepEqual((await tabTexts(page)).slice(0, 2), ['Favorit (1)', 'Semua (7)']);
    await page.click('#categoryTabs [data-cat=""]');
    assert.equal((await names(page)).length, 7);
    const pressed = await page.$$eval('#grid .fav-btn[aria-pressed="true"]', (bs) => bs.map((b) => b.getAttribute('data-device')));
    assert.deepEqual(pressed, ['d5']);

    // A refusal leaves the star as it was and says why.
    await page.evaluate(() => (window.__fake.errors.SetFavourite = 'Belum masuk'));
    await star(page, 'd3').click();
    await h.waitForToast(page, 'Gagal menyimpan favorit: Belum masuk');
    assert.deepEqual(await starState(page, 'd3'), ['false', 'Jadikan favorit']);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('the lists are read at boot, after signing in and after a changed catalog, not after an unchanged one', async () => {
    const b = h.runningBridge(sixDevices(), { results: { IsLoggedIn: false } });
    b.userLists = { favourites: ['d3'], recents: [] };
    const page = await env.open(b, { clock: true });
    await page.waitForSelector('#loginGate.flex');
    // Asked at boot (and refused while signed out, as the catalog is).
    const order = async () => (await h.calls(page)).map((c) => c.method).filter((m) => ['Login', 'GetUserLists', 'Sync'].includes(m));
    assert.deepEqual(await order(), ['GetUserLists']);

    await page.fill('#clUser', 'demo');
    await page.fill('#clPass', 'demo123');
    await page.press('#clPass', 'Enter');
    await h.waitForToast(page, 'Sinkron selesai');
    assert.deepEqual((await order()).slice(0, 3), ['GetUserLists', 'Login', 'GetUserLists']);
    // The stored lists show once signed in.
    await page.waitForFunction(() => document.querySelector('.fav-btn[data-device="d3"]')?.getAttribute('aria-pressed') === 'true');
    assert.equal(await page.textContent('#categoryTabs [data-fav]'), 'Favorit (1)');
    const reads = (await h.calls(page, 'GetUserLists')).length;
    // Same catalog: no read; a new one: read.
    await page.clock.runFor(5000);
    await waitCalls(page, 'Sync', 2);
    await page.waitForFunction(() => !document.getElementById('btnSync').disabled);
    assert.equal((await h.calls(page, 'GetUserLists')).length, reads);
    await page.evaluate(() => (window.__fake.results.GetDevices = window.__fake.results.GetDevices.slice(1)));
    await page.clock.runFor(5000);
    await waitCalls(page, 'GetUserLists', reads + 1);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});

describe('recent launches', () => {
  it('fill the Terakhir row newest first; a repeat moves up; at most 10; entries gone from the catalog leave', async () => {
    const devices = Array.from({ length: 14 }, (_, i) => h.device('d' + i, { name: 'Mesin ' + i }));
    devices[1].credentials.push({ ...devices[1].credentials[0], id: 'ssh-d1', app_type: 'SSH', remote_id: 'admin@10.0.0.1' });
    const page = await env.open(h.runningBridge(devices, { results: { LaunchEntry: { app: 'AnyDesk', pid: 4242 } } }), { width: 1400, height: 900 });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'));
    assert.deepEqual(await recentRow(page), []);
    assert.equal(await page.isVisible('#recentRow'), false);

    let launches = 0;
    const launched = async (n = 1) => {
      launches += n;
      await waitCalls(page, 'NoteLaunch', launches);
    };
    const launch = (id, nth = 0) => page.locator(`#grid button.launch[data-device="${id}"]`).nth(nth).click();
    await launch('d1');
    await launched();
    assert.equal(await page.isVisible('#recentRow'), true);
    assert.equal((await page.textContent('#recentTitle')).trim(), 'Terakhir');
    await launch('d1', 1);
    await launched();
    await launch('d2');
    await launched();
    // Enter on a card.
    await page.focus('#grid article:has(.fav-btn[data-device="d3"])');
    await page.keyboard.press('Enter');
    await launched();
    await page.waitForFunction(() => document.querySelectorAll('#recentList .recent-btn').length === 4);
    assert.deepEqual(await recentRow(page), ['d3/r-d3', 'd2/r-d2', 'd1/ssh-d1', 'd1/r-d1']);
    const tip = await page.getAttribute('#recentList .recent-btn:nth-child(3)', 'title');
    assert.match(tip, /^Mesin 1 • SSH admin@10\.0\.0\.1 • \S/);
    assert.match(await page.textContent('#recentList .recent-btn:nth-child(3)'), /Mesin 1\s*SSH/);

    // A recent button starts its entry as the card does, and moves to the front keeping the focus.
    await page.focus('#recentList .recent-btn:nth-child(4)');
    await page.keyboard.press('Enter');
    await launched();
    await page.waitForFunction(() => document.querySelector('#recentList .recent-btn').getAttribute('data-device') + document.querySelector('#recentList .recent-btn').getAttribute('data-entry') === 'd1r-d1');
    assert.deepEqual((await h.calls(page, 'LaunchEntry')).at(-1).args, ['d1', 'r-d1']);
    assert.deepEqual(await recentRow(page), ['d1/r-d1', 'd3/r-d3', 'd2/r-d2', 'd1/ssh-d1']);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-entry')), 'r-d1');

    // Ten at most.
    for (let i = 4; i <= 11; i++) {
      await launch('d' + i);
      await launched();
    }
    await page.waitForFunction(() => document.querySelector('#recentList .recent-btn').getAttribute('data-device') === 'd11');
    assert.deepEqual(await recentRow(page), ['d11', 'd10', 'd9', 'd8', 'd7', 'd6', 'd5', 'd4'].map((d) => d + '/r-' + d).concat(['d1/r-d1', 'd3/r-d3']));

    // A launch that fails is no recent; a record that fails does not fail the launch.
    await page.evaluate(() => (window.__fake.errors.LaunchEntry = 'tidak ada'));
    await launch('d12');
    await h.waitForToast(page, 'Gagal membuka AnyDesk: tidak ada');
    await page.evaluate(() => {
      delete window.__fake.errors.LaunchEntry;
      window.__fake.errors.NoteLaunch = 'rusak';
    });
    await launch('d13');
    await h.waitForToast(page, 'Membuka AnyDesk 100000013');
    await launched();
    assert.equal((await recentRow(page))[0], 'd11/r-d11');
    await page.evaluate(() => delete window.__fake.errors.NoteLaunch);

    // d11 leaves the catalog and d10 loses its entry: both leave the row.
    await page.evaluate(() => {
      const f = window.__fake.results;
      f.GetDevices = f.GetDevices.filter((d) => d.id !== 'd11').map((d) => (d.id === 'd10' ? { ...d, credentials: [] } : d));
    });
    await page.click('#btnSync');
    await page.waitForFunction(() => document.querySelector('#recentList .recent-btn').getAttribute('data-device') === 'd9');
    assert.deepEqual(await recentRow(page), ['d9', 'd8', 'd7', 'd6', 'd5', 'd4'].map((d) => d + '/r-' + d).concat(['d1/r-d1', 'd3/r-d3']));
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('shows the starred card, the Favorit tab and the Terakhir row (screenshot)', async () => {
    const looks = [
      ['Kasir Utama', 'Kasir', 'AnyDesk', '123 456 789'],
      ['Server Gudang', 'Server', 'SSH', 'admin@10.1.2.3'],
      ['Laptop Admin', 'Kantor', 'RustDesk', '987654321'],
      ['PC Finance', 'Kantor', 'RDP', '10.1.2.40'],
      ['Kasir Cabang 2', 'Kasir', 'TeamViewer', '1 234 567 890'],
      ['NVR Kamera', 'Server', 'VNC', '10.1.2.50'],
    ];
    const devices = looks.map(([name, category, app, id], i) =>
      h.device('s' + i, { name, category, status: i % 3 ? 'online' : 'offline', credentials: [{ ...h.device('x').credentials[0], id: 'e' + i, app_type: app, remote_id: id }] }),
    );
    const b = h.runningBridge(devices);
    b.userLists = {
      favourites: ['s1', 's3'],
      recents: [
        { device_id: 's3', entry_id: 'e3', app_type: 'RDP', at: '2026-12-16T04:05:06Z' },
        { device_id: 's0', entry_id: 'e0', app_type: 'AnyDesk', at: '2026-12-16T03:55:00Z' },
        { device_id: 's1', entry_id: 'e1', app_type: 'SSH', at: '2026-12-15T16:20:00Z' },
      ],
    };
    const page = await env.open(b, { width: 1400, height: 900 });
    await page.waitForSelector('#recentRow.flex');
    await page.waitForSelector('.fav-btn[aria-pressed="true"] svg');
    assert.deepEqual(await tabTexts(page), ['Favorit (2)', 'Semua (6)', 'Kasir (2)', 'Server (2)', 'Kantor (2)']);
    assert.deepEqual(await recentRow(page), ['s3/e3', 's0/e0', 's1/e1']);
    await h.screenshot(page, 'grid-favourites-recents-1400');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});
