// A sync takes only what changed since the catalog revision the page holds (GetCatalogChanges):
// the changed devices' cards are built again and no other, added and removed devices come and
// go in the server's order, the filters follow the changed records, a revision the program no
// longer holds brings the whole catalog, and an answer that arrives after a lock stays out.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./helpers');
const { SAMPLE, built, startDemoServer, writeSettings, startBridgeHost, stopAll } = require('./real_tools');

const env = h.useStaticPage();

const names = (page) => page.$$eval('#grid article .text-sm.font-bold', (e) => e.map((x) => x.textContent));

// Twelve devices in two categories; the page is 1400 x 1600, so every card is in view.
function catalog() {
  const list = [];
  for (let i = 1; i <= 12; i++) list.push(h.device('d' + i, { name: 'Mesin ' + i, category: i % 2 ? 'Ganjil' : 'Genap' }));
  return list;
}

async function openWithChanges(devices = catalog(), opts = {}) {
  const bridge = { ...h.runningBridge(devices), changes: true };
  const page = await env.open(bridge, { clock: true, width: 1400, height: 1600, ...opts });
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'));
  await page.waitForFunction(() => !document.getElementById('btnSync').disabled);
  // Every answer of GetCatalogChanges, whole or not, for the checks below.
  await page.evaluate(() => {
    const fake = window.__fake;
    const changes = fake.changes;
    window.__answers = [];
    fake.changes = (args) => {
      const out = changes(args);
      window.__answers.push(out.whole ? 'whole' : `+${out.added.length} ~${out.changed.length} -${out.removed.length}`);
      return out;
    };
  });
  return page;
}

// Marks every card in the document; answers, after `change` and one auto-sync, the names of the
// cards that were built again and the answers GetCatalogChanges gave.
async function syncAfter(page, change) {
  await page.evaluate(() => document.querySelectorAll('#grid article').forEach((a) => (a.__old = true)));
  const before = (await h.calls(page, 'Sync')).length;
  await page.evaluate(change);
  await page.clock.runFor(5000);
  await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.method === 'Sync').length === n + 1, before);
  await page.waitForFunction(() => !document.getElementById('btnSync').disabled);
  const rebuilt = await page.$$eval('#grid article', (a) => a.filter((x) => !x.__old).map((x) => x.querySelector('.text-sm.font-bold').textContent));
  return { rebuilt, answers: await page.evaluate(() => window.__answers.splice(0)) };
}

const setDevices = (page, fn) => page.evaluate(fn);

describe('the page applies what changed', () => {
  it('rebuilds only a changed card, and places added and removed devices in the server order', async () => {
    const page = await openWithChanges();
    assert.equal((await names(page)).length, 12);

    let r = await syncAfter(page, () => {
      const f = window.__fake.results;
      f.GetDevices = f.GetDevices.map((d) => (d.id === 'd5' ? { ...d, name: 'Mesin Lima Baru' } : d));
    });
    assert.deepEqual(r.answers, ['+0 ~1 -0']);
    assert.deepEqual(r.rebuilt, ['Mesin Lima Baru']);
    assert.equal((await names(page))[4], 'Mesin Lima Baru');

    // One device removed, two added: at the front and between the others.
    r = await syncAfter(page, () => {
      const f = window.__fake.results;
      const list = f.GetDevices.filter((d) => d.id !== 'd3');
      list.splice(6, 0, { ...list[0], id: 'n2', name: 'Baru Tengah' });
      list.unshift({ ...list[0], id: 'n1', name: 'Baru Depan' });
      f.GetDevices = list;
    });
    assert.deepEqual(r.answers, ['+2 ~0 -1']);
    assert.deepEqual(r.rebuilt.sort(), ['Baru Depan', 'Baru Tengah']);
    const expected = await page.evaluate(() => window.__fake.results.GetDevices.map((d) => d.name));
    assert.deepEqual(await names(page), expected);
    assert.equal(await page.textContent('#countLabel'), 'Menampilkan 13 dari 13 perangkat');
    // Nothing changed: no answer asked for, no card built.
    r = await syncAfter(page, () => {});
    assert.deepEqual(r, { rebuilt: [], answers: [] });
    // The page never asked for the whole list after boot.
    assert.equal((await h.calls(page, 'GetDevices')).length, 1);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('a changed device enters and leaves the chosen category and the search, and the tabs count again', async () => {
    const page = await openWithChanges();
    await page.click('#categoryTabs [data-cat="Genap"]');
    assert.deepEqual(await names(page), ['Mesin 2', 'Mesin 4', 'Mesin 6', 'Mesin 8', 'Mesin 10', 'Mesin 12']);

    // d3 becomes even, d4 odd; the category counts follow.
    const r = await syncAfter(page, () => {
      const f = window.__fake.results;
      f.GetDevices = f.GetDevices.map((d) =>
        d.id === 'd3' ? { ...d, category: 'Genap' } : d.id === 'd4' ? { ...d, category: 'Ganjil' } : d,
      );
      f.GetCategories = [{ name: 'Ganjil', device_count: 6 }, { name: 'Genap', device_count: 6 }];
    });
    assert.deepEqual(r.answers, ['+0 ~2 -0']);
    assert.deepEqual(await names(page), ['Mesin 2', 'Mesin 3', 'Mesin 6', 'Mesin 8', 'Mesin 10', 'Mesin 12']);

    await page.fill('#search', 'mesin 1');
    await page.waitForFunction(() => document.getElementById('countLabel').textContent.startsWith('Menampilkan 2 '));
    assert.deepEqual(await names(page), ['Mesin 10', 'Mesin 12']);
    await syncAfter(page, () => {
      const f = window.__fake.results;
      f.GetDevices = f.GetDevices.map((d) => (d.id === 'd6' ? { ...d, name: 'Mesin 16' } : d.id === 'd10' ? { ...d, name: 'Mesin X' } : d));
    });
    assert.deepEqual(await names(page), ['Mesin 16', 'Mesin 12']);
    // A category the catalog no longer has is dropped from the tabs, and "Semua" is chosen.
    await page.fill('#search', '');
    await syncAfter(page, () => {
      const f = window.__fake.results;
      f.GetDevices = f.GetDevices.map((d) => ({ ...d, category: 'Ganjil' }));
      f.GetCategories = [{ name: 'Ganjil', device_count: 12 }];
    });
    assert.equal(await page.$$eval('#categoryTabs [data-cat="Genap"]', (e) => e.length), 0);
    assert.equal((await names(page)).length, 12);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('a revision the program no longer holds brings the whole catalog', async () => {
    const page = await openWithChanges();
    // Four catalogs installed while the page was not looking: the program holds only the last
    // three revisions.
    await page.evaluate(() => {
      const fake = window.__fake;
      for (let i = 0; i < 4; i++) {
        fake.results.GetDevices = fake.results.GetDevices.map((d) => (d.id === 'd1' ? { ...d, name: 'Putaran ' + i } : d));
        fake.revision();
      }
    });
    const r = await syncAfter(page, () => {});
    assert.deepEqual(r.answers, ['whole']);
    assert.deepEqual(r.rebuilt, ['Putaran 3']);
    assert.equal((await names(page))[0], 'Putaran 3');
    // From then on the page holds this run's revision, and changes come as changes again.
    const next = await syncAfter(page, () => {
      const f = window.__fake.results;
      f.GetDevices = f.GetDevices.map((d) => (d.id === 'd2' ? { ...d, name: 'Dua' } : d));
    });
    assert.deepEqual(next.answers, ['+0 ~1 -0']);
    const asked = (await h.calls(page, 'GetCatalogChanges')).map((c) => c.args[1]);
    assert.deepEqual(asked, ['', 'fake-run']);
    await page.context().close();
  });

  it('a delta that does not fit the held list is not applied: the whole catalog is asked for', async () => {
    const page = await openWithChanges();
    // The program answers a delta that removes a device the page does not hold.
    await page.evaluate(() => {
      const fake = window.__fake;
      const changes = fake.changes;
      let once = true;
      fake.changes = (args) => {
        const out = changes(args);
        if (once && !out.whole) {
          once = false;
          out.removed = ['tidak-ada'];
        }
        return out;
      };
    });
    await syncAfter(page, () => {
      const f = window.__fake.results;
      f.GetDevices = f.GetDevices.map((d) => (d.id === 'd2' ? { ...d, name: 'Dua' } : d));
    });
    assert.deepEqual((await h.calls(page, 'GetCatalogChanges')).map((c) => c.args[0]), [1, -1]);
    assert.equal((await names(page)).length, 12);
    assert.equal((await names(page))[1], 'Dua');
    await page.context().close();
  });

  it('changes that arrive after a lock stay out of the page', async () => {
    const page = await openWithChanges();
    await page.evaluate(() => {
      const fake = window.__fake;
      fake.holds.GetCatalogChanges = true;
      fake.results.GetDevices = fake.results.GetDevices.map((d) => (d.id === 'd1' ? { ...d, name: 'Terlambat' } : d));
    });
    await page.clock.runFor(5000);
    await page.waitForFunction(() => window.__fake.waiting.GetCatalogChanges);
    await page.click('#btnLock');
    await page.waitForSelector('#lockScreen:not(.hidden)');
    // The program still answers (the call was accepted before the lock).
    await page.evaluate(() => {
      window.__fake.lock.locked = false;
      window.__fake.release('GetCatalogChanges');
    });
    await h.sleep(200);
    assert.equal(await page.$$eval('#grid article', (a) => a.length), 0);
    assert.equal(await page.evaluate(() => document.body.textContent.includes('Terlambat')), false);
    await page.context().close();
  });
});

// The real program: the bridge host over the demo server, whose catalog file the test edits.
const haveReal = built('orvanlink-bridge-host', 'orvanlink-demo-server');
describe('the page applies what changed, through the bridge host', { skip: !haveReal && 'bridge host or demo server not built' }, () => {
  let demo, host, browser, root, catalogFile, catalog;
  const PASSWORD = 'rahasia-perubahan-5';

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-changes-'));
    catalog = JSON.parse(fs.readFileSync(path.join(SAMPLE, 'catalog.json'), 'utf8'));
    // Eight devices: every card is in view.
    catalog.devices = catalog.devices.slice(0, 8);
    catalogFile = path.join(root, 'catalog.json');
    fs.writeFileSync(catalogFile, JSON.stringify(catalog));
    demo = await startDemoServer(catalogFile);
    writeSettings(path.join(root, 'data'), { server_url: demo.url, api_token: 'demo-token', logged_in_user: 'demo' });
    host = await startBridgeHost(path.join(root, 'data'), { ORVANLINK_PROTECT_BACKEND: 'file' });
    browser = await h.launchBrowser();
  });

  after(() => stopAll({ browser, host, demo, dir: root }));

  it('a sync brings the renamed, added and removed devices and rebuilds only their cards', async () => {
    const page = await h.openPage(browser, host.url, { path: host.page, width: 1400, height: 1600, timeout: 20000 });
    await page.waitForFunction(() => document.querySelectorAll('#grid article').length === 8, null, { timeout: 20000 });
    await page.waitForFunction(() => !document.getElementById('btnSync').disabled);
    const methods = [];
    const answers = [];
    page.on('request', (r) => {
      const m = /\/call\/(\w+)$/.exec(new URL(r.url()).pathname);
      if (m) methods.push(m[1]);
    });
    page.on('response', async (r) => {
      if (r.url().endsWith('/call/GetCatalogChanges')) answers.push(await r.text());
    });
    await page.evaluate(() => document.querySelectorAll('#grid article').forEach((a) => (a.__old = true)));

    const d = catalog.devices;
    const renamed = { ...d[2], name: 'Nama Diganti' };
    const added = { ...d[0], id: 'dev-tambah', name: 'Perangkat Tambahan', credentials: [{ ...d[0].credentials[0], id: 'rem-tambah', password_enc: PASSWORD }] };
    const next = [d[0], added, renamed, ...d.slice(3, 6), d[7]];
    fs.writeFileSync(catalogFile, JSON.stringify({ ...catalog, devices: next }));
    await page.click('#btnSync');
    await h.waitForToast(page, 'Sinkron selesai • 7 perangkat', 20000);

    const names = await page.$$eval('#grid article .text-sm.font-bold', (e) => e.map((x) => x.textContent));
    assert.deepEqual(names, next.map((x) => x.name));
    const rebuilt = await page.$$eval('#grid article', (a) => a.filter((x) => !x.__old).map((x) => x.querySelector('.text-sm.font-bold').textContent));
    assert.deepEqual(rebuilt.sort(), ['Nama Diganti', 'Perangkat Tambahan']);
    // Only the changes were asked for, and they carry no password.
    assert.ok(methods.includes('GetCatalogChanges'), methods.join());
    assert.ok(!methods.includes('GetDevices'), methods.join());
    assert.equal(answers.length, 1);
    const answer = JSON.parse(answers[0]).result;
    assert.equal(answer.whole, false);
    assert.deepEqual(answer.removed.sort(), [d[1].id, d[6].id].sort());
    assert.deepEqual(answer.added.map((a) => [a.at, a.device.id]), [[1, 'dev-tambah']]);
    assert.ok(!answers[0].includes(PASSWORD));
    assert.equal(answer.added[0].device.credentials[0].has_password, true);
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource/.test(p)), []);
    await page.context().close();
  });
});
