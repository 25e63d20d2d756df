// Catalog view driven through a stand-in bridge: boot states, hostile data, cards, filters,
// the delayed server search and the sync with its change notice.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helpers');

const env = h.useStaticPage();
const open = (bridge, opts) => env.open(bridge, opts);

const names = (page) => page.$$eval('#grid article .text-sm.font-bold', (e) => e.map((x) => x.textContent));

describe('boot', () => {
  it('not signed in: login gate, no catalog behind it (the program gives none), focus in the user name, no sync', async () => {
    const page = await open(h.runningBridge([h.device('d1')], { results: { IsLoggedIn: false } }));
    await page.waitForSelector('#loginGate.flex');
    await page.waitForFunction(() => document.activeElement?.id === 'clUser');
    assert.deepEqual(await names(page), []);
    await h.sleep(200);
    assert.equal((await h.calls(page, 'Sync')).length, 0);
    await page.context().close();
  });

  it('signed in without a server: settings dialog filled from the stored settings, no sync', async () => {
    const b = h.runningBridge([], {
      results: {
        Status: { connected: false, server_url: '', devices: 0, categories: 0, message: '', has_server_config: false },
        GetSettings: { server_url: '', api_token: '' },
        IsMaximised: false,
      },
      errors: { Version: 'boom' },
    });
    const page = await open(b);
    await page.waitForSelector('#settingsModal.flex');
    assert.equal(await page.inputValue('#setUrl'), 'http://127.0.0.1:8012');
    assert.equal(await page.inputValue('#setToken'), '');
    assert.equal(await page.textContent('#footerVersion'), 'v1.0.0');
    assert.equal(await page.textContent('#statusText'), 'Belum diatur');
    assert.equal(await page.textContent('#countLabel'), '');
    assert.equal(await page.isVisible('#empty'), true);
    // Not maximised at boot: the page asks for it.
    assert.equal((await h.calls(page, 'ToggleMaximise')).length, 1);
    assert.equal((await h.calls(page, 'Sync')).length, 0);
    await page.context().close();
  });

  it('running: silent first sync without a notice, then an auto-sync every 5000 ms', async () => {
    const page = await open(h.runningBridge([h.device('d1'), h.device('d2')]), { clock: true });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'));
    assert.equal(await page.textContent('#footerVersion'), 'v1.0.0');
    assert.equal(await page.textContent('#statusText'), 'Terhubung');
    assert.equal(await page.textContent('#footerStatus'), '2 perangkat • 1 kategori • 127.0.0.1:8012');
    assert.equal((await h.calls(page, 'ToggleMaximise')).length, 0);
    await page.clock.runFor(5000);
    await page.clock.runFor(5000);
    assert.equal((await h.calls(page, 'Sync')).length, 3);
    assert.deepEqual(await h.toastTexts(page), []);
    await page.context().close();
  });
});

describe('hostile catalog', () => {
  const bad = (tag) => `<img src=x onerror="window.__pwned='${tag}'">"'><script>window.__pwned='${tag}s'</script>&amp;`;
  const hostile = h.device('d1', {
    id: bad('id'),
    name: bad('name'),
    category: bad('cat'),
    location: bad('loc'),
    ip_address: bad('ip'),
    notes: bad('notes'),
    status: bad('status'),
    photos: ['javascript:window.__pwned="photo"'],
    credentials: [
      {
        id: 'r',
        app_type: bad('type'),
        remote_id: bad('rid'),
        username: bad('user'),
        password_enc: bad('pass'),
        custom_path: bad('path'),
        extra_args: '',
      },
    ],
  });
  const photoOnly = (p) => h.device('p' + p.length, { photos: [p] });
  const devices = [
    hostile,
    photoOnly('  JavaScript:window.__pwned="p2"'),
    photoOnly('vbscript:x'),
    photoOnly('blob:x'),
  ];
  const status = {
    connected: false,
    server_url: '',
    devices: 4,
    categories: 1,
    message: bad('message'),
    has_server_config: true,
  };

  it('renders every text field as inert text and never activates a script URL', async () => {
    const b = h.runningBridge(devices, {
      results: {
        Status: status,
        GetCategories: [{ name: bad('catname'), device_count: bad('count') }],
        LaunchEntry: { app: bad('app'), pid: 1 },
      },
      errors: { Sync: bad('sync') },
    });
    b.holds = { GetDevices: true };
    const page = await open(b);
    const photos = [];
    page.on('request', (r) => {
      if (r.resourceType() === 'image') photos.push(r.url());
    });
    await page.evaluate(() => window.__fake.release('GetDevices'));
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'Sync'));
    // A script-like photo path is only a name the page hands to the program (which refuses
    // it): the image address is the program's, at the page's own origin. The stand-in server
    // has no photos, so each cover then drops.
    await page.waitForFunction((n) => document.querySelectorAll('#grid article').length === n && !document.querySelector('img'), devices.length);
    assert.deepEqual(
      photos.map((u) => new URL(u)).map((u) => [u.origin, decodeURIComponent(u.pathname)]).sort(),
      devices.map((d) => [env.srv.url, `/photo/${d.id}/0`]).sort(),
    );
    await h.sleep(300);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    // The page's own script, and no other.
    assert.equal(await page.$$eval('script', (s) => s.length), 1);
    assert.equal(await page.$$eval('[onerror],[onload]', (s) => s.length), 0);
    const card = page.locator('#grid article').first();
    assert.equal(await card.locator('.text-sm.font-bold').textContent(), hostile.name);
    assert.equal(await card.locator('.text-sm.font-bold').getAttribute('title'), hostile.name);
    assert.ok((await card.textContent()).includes(hostile.notes));
    assert.ok((await card.textContent()).includes(hostile.ip_address));
    assert.ok((await card.textContent()).includes('OFFLINE'));
    assert.equal(await page.textContent('#footerStatus'), bad('sync'));
    assert.ok((await page.textContent('#categoryTabs')).includes(`${bad('catname')} (${bad('count')})`));
    assert.equal(await page.$$eval('.has-cover', (e) => e.length), 0);

    // The launch button hands the raw identifiers back exactly, and the toast shows the texts as text.
    await card.locator('button.launch').click();
    await h.waitForToast(page, 'Membuka ');
    const [launch] = await h.calls(page, 'LaunchEntry');
    const r = hostile.credentials[0];
    assert.deepEqual(launch.args, [hostile.id, r.id]);
    assert.deepEqual(await h.toastTexts(page), [`Membuka ${bad('app')} ${r.remote_id} (PID 1)`]);
    await page.fill('#search', '<img');
    await h.sleep(500);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.context().close();
  });
});

describe('cards', () => {
  it('picks the cover photo and asks the program for it by device and position at the page\'s own origin', async () => {
    const DATA = 'DATA:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==';
    const cases = [
      // [device id, photos, cover_index, position of the cover, or null for none]
      ['c0', ['a.jpg', 'b.jpg'], 1, 1],
      ['kasir 1/lantai 2', ['a.jpg', 'b.jpg'], -1, 0],
      ['c2?x=1#y%20é', ['a.jpg', 'b.jpg'], 7, 0],
      ['c3', ['a.jpg', ''], 1, 0],
      ['c4', ['a.jpg'], undefined, 0],
      ['c5', ['/p/x.png'], 0, 0],
      // An absolute address is no exception: the program decides whether it may be fetched.
      ['c6', ['HTTPS://cdn.example/x.png'], 0, 0],
      ['c7', [DATA], 0, 'data'],
      ['c8', [], 0, null],
      ['c9', null, 0, null],
      ['c10', 'a.jpg', 0, null],
    ];
    const devices = cases.map(([id, photos, cover]) => {
      const d = h.device(id, { photos });
      if (cover === undefined) delete d.cover_index;
      else d.cover_index = cover;
      return d;
    });
    // The cards' photo addresses with the program at `server`, and every request the page made
    // for a photo. Every /photo answer is an image, so each cover stays.
    const gif = Buffer.from('R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==', 'base64');
    const covers = async (server) => {
      const b = h.runningBridge(devices);
      b.results.Status = { ...b.results.Status, server_url: server };
      b.results.Sync = b.results.Status;
      b.holds = { GetDevices: true };
      const page = await open(b);
      const asked = [];
      await page.context().route(
        (url) => url.origin !== env.srv.url || url.pathname.startsWith('/photo/'),
        (r) => {
          asked.push(r.request().url());
          r.fulfill({ contentType: 'image/gif', body: gif });
        },
      );
      await page.evaluate(() => window.__fake.release('GetDevices'));
      await page.waitForFunction((n) => document.querySelectorAll('#grid article').length === n, cases.length);
      await page.waitForFunction(() => [...document.querySelectorAll('img.card-cover-img')].every((i) => i.complete));
      const got = await page.$$eval('#grid article', (arts) =>
        arts.map((a) => {
          const img = a.querySelector('img.card-cover-img');
          return { cover: a.classList.contains('has-cover'), src: img ? img.getAttribute('src') : null, referrer: img?.getAttribute('referrerpolicy') };
        }),
      );
      await page.context().close();
      return { got, asked };
    };
    const PHOTO = /^\/photo\/([^/?#]+)\/(\d+)\?v=([0-9a-f]+)$/;
    const first = await covers('http://127.0.0.1:9/base//');
    const versions = [];
    cases.forEach(([id, photos, cover, want], i) => {
      const { cover: has, src, referrer } = first.got[i];
      const what = JSON.stringify([id, photos, cover]);
      assert.equal(has, want !== null, what);
      if (want === null) return assert.equal(src, null, what);
      assert.equal(referrer, 'no-referrer', what);
      if (want === 'data') return assert.equal(src, DATA, what);
      const m = PHOTO.exec(src);
      assert.ok(m, `${what}: ${src}`);
      assert.equal(decodeURIComponent(m[1]), id, what);
      assert.equal(Number(m[2]), want, what);
      versions[i] = m[3];
    });
    // The page asked its own origin alone, for exactly the cards' /photo addresses.
    const srcs = first.got.map((g) => g.src).filter((s) => s && s.startsWith('/photo/'));
    assert.deepEqual([...new Set(first.asked)].sort(), srcs.map((s) => env.srv.url + s).sort());
    // The version follows the photo's path: the same path has the same one, another path another.
    assert.equal(versions[1], versions[2]);
    assert.equal(versions[1], versions[4]);
    assert.notEqual(versions[0], versions[1]);
    // ... and the server: the same photo of another server is another address (no cached copy
    // of the old server's picture is shown).
    const second = await covers('http://10.9.9.9:8012');
    cases.forEach(([id, , , want], i) => {
      if (typeof want !== 'number') return;
      const m = PHOTO.exec(second.got[i].src);
      assert.ok(m && decodeURIComponent(m[1]) === id && Number(m[2]) === want, id);
      assert.notEqual(m[3], versions[i], id);
    });
  });

  it('gives each entry the look of the tool kind the program names, dims a kind this PC cannot start, and marks online devices exactly', async () => {
    // [tool_kind from the program, label, colour class]; the app_type text plays no part.
    const kinds = [
      ['rdp', 'RDP', 'text-indigo-400'],
      ['vnc', 'VNC', 'text-emerald-400'],
      ['ssh', 'SSH', 'text-purple-400'],
      ['anydesk', 'AnyDesk', 'text-rose-400'],
      ['ultraviewer', 'UltraViewer', 'text-amber-400'],
      ['teamviewer', 'TeamViewer', 'text-sky-400'],
      ['rustdesk', 'RustDesk', 'text-cyan-400'],
      ['custom', 'Custom', 'text-slate-300'],
      ['unknown-kind', 'Custom', 'text-slate-300'],
    ];
    const d = h.device('t1', {
      credentials: kinds.map(([k], i) => ({ id: 'r' + i, app_type: 'AnyDesk', tool_kind: k, remote_id: 'h' + i, username: '', password_enc: '', custom_path: '', extra_args: '' })),
    });
    const devices = [d, h.device('t2', { status: 'Online', credentials: null, ip_address: '', notes: 'catatan' })];
    const b = h.runningBridge(devices);
    const reason = 'UltraViewer tidak tersedia untuk Linux';
    b.toolKinds = h.TOOL_KINDS.map((k) => (k.key === 'ultraviewer' ? { ...k, available: false, reason } : k));
    const page = await open(b);
    await page.waitForSelector('#grid article');
    const rows = await page.$$eval('#grid article:first-child button.launch', (bs) =>
      bs.map((b) => [b.querySelector('span').textContent, b.className, b.title, b.querySelector('svg').getAttribute('data-lucide')]),
    );
    kinds.forEach(([k, label, colour], i) => {
      assert.equal(rows[i][0], label, k);
      assert.ok(rows[i][1].includes(colour), k);
      const dimmed = k === 'ultraviewer';
      assert.equal(rows[i][1].includes('opacity-50'), dimmed, k);
      assert.equal(rows[i][2], dimmed ? reason : '', k);
    });
    assert.equal(rows[0][3], 'app-window');
    await h.screenshot(page, 'unavailable-kind');
    // A dimmed entry still asks the program, whose answer then shows.
    await page.evaluate(() => (window.__fake.errors.LaunchEntry = 'UltraViewer tidak tersedia untuk Linux'));
    await page.locator('#grid article:first-child button.launch').nth(4).click();
    await h.waitForToast(page, 'Gagal membuka UltraViewer: UltraViewer tidak tersedia untuk Linux');
    assert.deepEqual((await h.calls(page, 'LaunchEntry'))[0].args, ['t1', 'r4']);
    const second = page.locator('#grid article').nth(1);
    assert.ok((await second.textContent()).includes('OFFLINE'));
    assert.ok((await second.textContent()).includes('Belum ada akun remote di server.'));
    assert.equal(await second.locator('[title="Copy IP"]').count(), 0);
    await second.locator('svg[data-lucide="server-off"]').waitFor();
    await page.locator('#grid article').first().locator('svg[data-lucide="server"]').waitFor();
    await page.context().close();
  });
});

describe('photos that do not load', () => {
  it('a refused photo and a non-image fall back to the card without a photo, and are not asked for again; good ones stay', async () => {
    const GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==';
    const devices = [
      h.device('p1', { name: 'Ditolak', photos: ['photos/missing.png'] }),
      h.device('p2', { name: 'Bukan gambar', photos: ['photos/page.html'] }),
      h.device('p3', { name: 'Data', photos: [GIF] }),
      h.device('p4', { name: 'Lewat program', photos: ['photos/ok.gif'] }),
    ];
    const b = h.runningBridge(devices);
    b.holds = { GetDevices: true };
    const page = await open(b, { width: 1400, height: 900 });
    // The program's answers at the page's origin: not found (what it answers for a photo it
    // refuses), an HTML page that got through, and an image.
    const asked = [];
    await page.context().route('**/photo/**', (r) => {
      const id = new URL(r.request().url()).pathname.split('/')[2];
      asked.push(id);
      if (id === 'p1') return r.fulfill({ status: 404, contentType: 'text/plain', body: 'foto tidak tersedia' });
      if (id === 'p2') return r.fulfill({ contentType: 'text/html', body: '<!doctype html><p>bukan gambar</p>' });
      return r.fulfill({ contentType: 'image/gif', body: Buffer.from(GIF.split(',')[1], 'base64') });
    });
    await page.evaluate(() => window.__fake.release('GetDevices'));
    const look = () =>
      page.$$eval('#grid article', (arts) =>
        arts.map((a) => [a.querySelector('[title]').title, a.classList.contains('has-cover'), a.querySelectorAll('img, .card-cover-overlay').length]),
      );
    await page.waitForFunction(() => document.querySelectorAll('#grid article.has-cover').length === 2);
    assert.deepEqual(await look(), [
      ['Ditolak', false, 0],
      ['Bukan gambar', false, 0],
      ['Data', true, 2],
      ['Lewat program', true, 2],
    ]);
    await h.screenshot(page, 'photo-failed-1400');
    // A card shown again (another filter and back) keeps the look without a photo, and the
    // failed photos are not asked for again.
    await page.fill('#search', 'program');
    await page.waitForFunction(() => document.querySelectorAll('#grid article').length === 1);
    await page.fill('#search', '');
    await page.waitForFunction(() => document.querySelectorAll('#grid article').length === 4);
    assert.deepEqual((await look()).map((x) => x[1]), [false, false, true, true]);
    assert.deepEqual(asked.filter((id) => id !== 'p4').sort(), ['p1', 'p2']);
    await page.context().close();
  });
});

describe('filters and search', () => {
  const devices = [
    h.device('d1', { name: 'Kasir Depan', category: 'Kasir', location: 'Toko', ip_address: '192.168.9.9' }),
    h.device('d2', { name: 'Server Utama', category: 'Server', location: 'Gudang', notes: 'rak dua' }),
    h.device('d3', { name: 'Kasir Belakang', category: 'Kasir', location: 'Gudang' }),
  ];
  devices[1].credentials[0].remote_id = 'SRV-777';

  it('narrows by category, location and text, and the clear button resets all three', async () => {
    const page = await open(h.runningBridge(devices));
    await page.waitForSelector('#locFilter option:nth-child(3)', { state: 'attached' });
    await page.click('#categoryTabs [data-cat="Kasir"]');
    assert.deepEqual(await names(page), ['Kasir Depan', 'Kasir Belakang']);
    assert.match(await page.getAttribute('#categoryTabs [data-cat="Kasir"]', 'class'), /text-emerald-300/);
    await page.selectOption('#locFilter', 'Gudang');
    assert.deepEqual(await names(page), ['Kasir Belakang']);
    assert.equal(await page.textContent('#countLabel'), 'Menampilkan 1 dari 3 perangkat');
    await page.click('#clearSearch');
    const cases = [
      ['srv-7', ['Server Utama']], // a remote ID
      ['RAK', ['Server Utama']], // notes
      ['  gudang ', ['Server Utama', 'Kasir Belakang']], // location, trimmed
      ['192.168', []], // the IP address is not searched
    ];
    for (const [q, want] of cases) {
      await page.fill('#search', q);
      assert.deepEqual(await names(page), want, q);
    }
    assert.equal(await page.isVisible('#empty'), true);
    await page.click('#categoryTabs [data-cat="Server"]');
    await page.click('#clearSearch');
    assert.equal(await page.inputValue('#search'), '');
    assert.equal(await page.inputValue('#locFilter'), '');
    assert.equal(await page.getAttribute('#categoryTabs [data-cat=""]', 'class').then((c) => /text-emerald-300/.test(c)), true);
    assert.equal((await names(page)).length, 3);
    await page.context().close();
  });

  it('asks the server 350 ms after the last keystroke, only for two or more characters', async () => {
    const b = h.runningBridge(devices);
    b.results.Search = [devices[1]];
    const page = await open(b);
    await page.waitForSelector('#grid article');
    await page.fill('#search', ' p ');
    assert.deepEqual(await names(page), ['Kasir Depan'], 'filtered at once');
    await h.sleep(600);
    assert.equal((await h.calls(page, 'Search')).length, 0, 'one character after trimming');

    // Two keystrokes 50 ms apart, typed inside the page so that a busy machine cannot stretch
    // the gap; the times are taken before the page's own handler runs.
    const [typedAt, lastAt] = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const input = document.getElementById('search');
          const type = (v) => {
            input.value = v;
            const at = performance.now();
            input.dispatchEvent(new Event('input', { bubbles: true }));
            return at;
          };
          const first = type('se');
          setTimeout(() => resolve([first, type('ser ')]), 50);
        }),
    );
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'Search'));
    const searches = await h.calls(page, 'Search');
    assert.equal(searches.length, 1, 'the first pending search was cancelled');
    assert.deepEqual(searches[0].args, ['ser ']);
    assert.ok(searches[0].at - lastAt >= 345, `search ${searches[0].at - lastAt} ms after the last keystroke`);
    assert.ok(searches[0].at > typedAt);
    await page.waitForFunction(() => document.getElementById('countLabel').textContent === 'Menampilkan 1 dari 1 perangkat');
    // The tabs keep their count until the next full render.
    assert.equal(await page.textContent('#categoryTabs [data-cat=""]'), 'Semua (3)');
    // The catalog did not change on the server, yet the next sync brings back what the search
    // left out.
    await page.click('#clearSearch');
    assert.equal((await names(page)).length, 1);
    await page.click('#btnSync');
    await page.waitForFunction(() => document.querySelectorAll('#grid article').length === 3);
    await page.context().close();
  });
});

describe('sync', () => {
  it('shows the change notice for a changed silent sync only, and reports failures', async () => {
    const all = [h.device('d1', { category: 'A' }), h.device('d2', { category: 'B' })];
    const page = await open(h.runningBridge(all), { clock: true });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'));
    await page.click('#categoryTabs [data-cat="B"]');
    await h.recordToasts(page);

    // Changed data in a background sync: one notice; category B is gone, so "Semua" is active.
    await page.evaluate(() => {
      const f = window.__fake.results;
      f.GetDevices = [f.GetDevices[0], { ...f.GetDevices[0], id: 'd9', name: 'Baru' }];
      f.GetCategories = [{ name: 'A', device_count: 2 }];
    });
    await page.clock.runFor(5000);
    await h.waitForToast(page, 'Data server berubah — 2 perangkat, 1 kategori');
    assert.match(await page.getAttribute('#categoryTabs [data-cat=""]', 'class'), /text-emerald-300/);
    assert.deepEqual(await names(page), ['Device d1', 'Baru']);

    // Same data again: quiet, and the grid is not rebuilt.
    await page.evaluate(() => document.querySelector('#grid article').setAttribute('data-mark', '1'));
    await page.clock.runFor(5000);
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.method === 'Sync').length === 3);
    await h.sleep(100);
    assert.equal((await h.loggedToasts(page)).length, 1);
    assert.equal(await page.$$eval('#grid article[data-mark]', (e) => e.length), 1);

    // A failing background sync: quiet, offline, the failure's text in the footer.
    await page.evaluate(() => (window.__fake.errors.Sync = 'server 500: rusak'));
    await page.clock.runFor(5000);
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Offline');
    assert.equal(await page.textContent('#footerStatus'), 'server 500: rusak');
    assert.equal((await h.loggedToasts(page)).length, 1);
    assert.equal((await names(page)).length, 2, 'the catalog stays');

    // "Sinkron" by hand: failure and success toasts; locations kept when their call fails.
    await page.click('#btnSync');
    await h.waitForToast(page, 'Sinkron gagal: server 500: rusak');
    await page.evaluate(() => {
      delete window.__fake.errors.Sync;
      window.__fake.errors.GetLocations = 'x';
    });
    await page.click('#btnSync');
    await h.waitForToast(page, 'Sinkron selesai • 2 perangkat');
    assert.equal(await page.textContent('#statusText'), 'Terhubung');
    assert.equal(await page.$$eval('#locFilter option', (o) => o.length), 2);
    assert.equal(await page.isEnabled('#btnSync'), true);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('fetches the lists only when the catalog revision changed, reading it before the lists', async () => {
    const page = await open(h.runningBridge([h.device('d1'), h.device('d2')]), { clock: true });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'));
    await page.waitForFunction(() => !document.getElementById('btnSync').disabled);
    const count = async () => {
      const all = await h.calls(page);
      const n = (m) => all.filter((c) => c.method === m).length;
      return [n('Sync'), n('GetDevices'), n('GetCategories'), n('GetLocations')];
    };
    // Boot fetched devices and categories; the first sync only the locations.
    assert.deepEqual(await count(), [1, 1, 1, 1]);
    await page.evaluate(() => (document.querySelector('#grid article').__mark = 1));
    const nextSync = async (n) => {
      await page.clock.runFor(5000);
      await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.method === 'Sync').length === n, n);
      await page.waitForFunction(() => !document.getElementById('btnSync').disabled);
    };
    await nextSync(2);
    assert.deepEqual(await count(), [2, 1, 1, 1], 'same revision: no list fetched');
    assert.equal(await page.evaluate(() => document.querySelector('#grid article').__mark), 1, 'the grid stays');

    // A new catalog: all lists, read after the revision.
    await page.evaluate(() => (window.__fake.results.GetDevices = [...window.__fake.results.GetDevices, { ...window.__fake.results.GetDevices[0], id: 'd3', name: 'Baru' }]));
    await nextSync(3);
    assert.deepEqual(await count(), [3, 2, 2, 2]);
    const order = (await h.calls(page)).map((c) => c.method).filter((m) => m === 'GetCatalogRevision' || m === 'GetDevices');
    assert.deepEqual(order.slice(-2), ['GetCatalogRevision', 'GetDevices']);
    assert.equal(await page.textContent('#countLabel'), 'Menampilkan 3 dari 3 perangkat');

    // Without a revision the lists come with every sync.
    await page.evaluate(() => (window.__fake.errors.GetCatalogRevision = 'tidak ada'));
    await nextSync(4);
    await nextSync(5);
    assert.deepEqual(await count(), [5, 4, 4, 4]);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('syncs on return to view only when the last sync is more than 3000 ms old', async () => {
    const page = await open(h.runningBridge([h.device('d1')]), { clock: true });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'));
    const visible = () => page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await visible();
    await h.sleep(100);
    assert.equal((await h.calls(page, 'Sync')).length, 1);
    await page.clock.runFor(3100);
    await visible();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.method === 'Sync').length === 2);
    await page.context().close();
  });
});

describe('large catalog', () => {
  const GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==';
  const many = (n) =>
    Array.from({ length: n }, (_, i) => {
      const d = h.device('d' + i, {
        name: 'Perangkat ' + i,
        category: 'K' + (i % 3),
        status: i % 2 ? 'online' : 'offline',
        notes: i % 5 ? '' : 'catatan ' + i,
        photos: i % 7 ? null : [GIF],
      });
      if (i % 11 === 0) d.credentials = [];
      if (i % 13 === 0) d.credentials.push({ ...d.credentials[0], id: 'x' + i, app_type: 'OpenSSH', remote_id: 'root@' + i });
      return d;
    });
  // A card's markup with every icon reduced to its name, without the grid's one tab stop (which
  // follows the view, not the card).
  const cardMarkup = (page) =>
    page.$$eval('#grid article', (arts) =>
      Object.fromEntries(
        arts.map((a) => {
          const c = a.cloneNode(true);
          // Reachability dots follow the program's checks, not the card's data.
          for (const el of c.querySelectorAll('.reach-dot')) el.remove();
          c.removeAttribute('tabindex');
          for (const el of c.querySelectorAll('svg, i[data-lucide]')) {
            const i = document.createElement('i');
            i.setAttribute('data-lucide', el.getAttribute('data-lucide'));
            el.replaceWith(i);
          }
          return [a.querySelector('.text-sm.font-bold').textContent, c.outerHTML];
        }),
      ),
    );
  // Scrolls the card area from top to bottom, a view at a time, and answers the names of the
  // cards in the order they come, the most cards the document held at once, and whether every
  // step showed cards across the whole visible part of the card area (no gap of spacer).
  const walk = (page) =>
    page.evaluate(async () => {
      const main = document.querySelector('main');
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const seen = [];
      let most = 0;
      const gaps = [];
      main.scrollTop = 0;
      await frame();
      for (;;) {
        const arts = [...document.querySelectorAll('#grid article')];
        most = Math.max(most, arts.length);
        const names = arts.map((a) => a.querySelector('.text-sm.font-bold').textContent);
        const at = names.length ? seen.lastIndexOf(names[0]) : -1;
        if (at === -1 && seen.length && names.length) gaps.push('no overlap at ' + main.scrollTop);
        for (let i = at === -1 ? 0 : seen.length - at; i < names.length; i++) seen.push(names[i]);
        // The visible part must be covered: a card at its top and at its bottom edge.
        const box = main.getBoundingClientRect();
        const grid = document.getElementById('grid').getBoundingClientRect();
        for (const y of [Math.max(box.top, grid.top) + 2, Math.min(box.bottom, grid.bottom) - 2]) {
          const hits = arts.some((a) => {
            const r = a.getBoundingClientRect();
            return r.top - 16 <= y && y <= r.bottom + 16;
          });
          if (!hits) gaps.push(`uncovered y=${y} at ${main.scrollTop}`);
        }
        if (main.scrollTop + main.clientHeight >= main.scrollHeight - 1) break;
        // A view and a half at a time: the grid keeps more than a view around the visible part,
        // so consecutive steps still share cards.
        main.scrollTop += Math.round(main.clientHeight * 1.5);
        await frame();
      }
      return { seen, most, gaps };
    });
  // Scrolls until the card of `name` is in the document. Each step waits for the scroll event
  // itself (the grid follows it): with the page's clock installed an animation frame is a
  // timer of that clock and may come before the browser has dispatched the scroll.
  const scrollTo = (page, name) =>
    page.evaluate(async (name) => {
      const main = document.querySelector('main');
      const scrollBy = async (set) => {
        const was = main.scrollTop;
        const scrolled = new Promise((r) => main.addEventListener('scroll', r, { once: true }));
        set();
        if (main.scrollTop !== was) await scrolled;
      };
      await scrollBy(() => (main.scrollTop = 0));
      for (;;) {
        const card = [...document.querySelectorAll('#grid article')].find((a) => a.querySelector('[title]').title === name);
        if (card) {
          await scrollBy(() => card.scrollIntoView({ block: 'center' }));
          return main.scrollTop;
        }
        if (main.scrollTop + main.clientHeight >= main.scrollHeight - 1) throw new Error('not found: ' + name);
        await scrollBy(() => (main.scrollTop += main.clientHeight));
      }
    }, name);

  it('keeps a bounded number of cards in the document and reaches every card by scrolling', async () => {
    const devices = many(10000);
    // A tall view: fewer steps for the walk, the same three columns.
    const page = await open(h.runningBridge(devices), { width: 1400, height: 1600, timeout: 60000 });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'));
    assert.equal(await page.textContent('#countLabel'), 'Menampilkan 10000 dari 10000 perangkat');
    assert.equal(await page.textContent('#categoryTabs [data-cat=""]'), 'Semua (10000)');
    const { seen, most, gaps } = await walk(page);
    assert.deepEqual(gaps, []);
    assert.ok(most > 9 && most <= 90, `${most} cards in the document at once`);
    assert.equal(seen.length, devices.length);
    assert.deepEqual(seen, devices.map((d) => d.name));

    // A card far down launches with its own values.
    await scrollTo(page, 'Perangkat 9601');
    await page.locator('#grid article:has([title="Perangkat 9601"]) button.launch').click();
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'LaunchEntry'));
    const [launch] = await h.calls(page, 'LaunchEntry');
    assert.deepEqual(launch.args, ['d9601', 'r-d9601']);

    // A filter shows its own cards, still windowed, and the tabs keep the full counts.
    await page.click('#categoryTabs [data-cat="K1"]');
    assert.equal(await page.textContent('#countLabel'), 'Menampilkan 3333 dari 10000 perangkat');
    assert.equal(await page.textContent('#categoryTabs [data-cat="K1"]'), 'K1 (3333)');
    const k1 = await walk(page);
    assert.deepEqual(k1.gaps, []);
    assert.deepEqual(k1.seen, devices.filter((d) => d.category === 'K1').map((d) => d.name));
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('a changed sync rebuilds only the changed cards in view, keeps the view, and draws them as a fresh page would', async () => {
    const before = many(400);
    const page = await open(h.runningBridge(before), { clock: true, width: 1400, height: 900 });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'));
    await page.waitForFunction(() => !document.getElementById('btnSync').disabled);
    await scrollTo(page, 'Perangkat 60');
    const topName = () =>
      page.evaluate(() => {
        const top = document.querySelector('main').getBoundingClientRect().top;
        const a = [...document.querySelectorAll('#grid article')].find((x) => x.getBoundingClientRect().bottom > top + 1);
        return [a.querySelector('[title]').title, Math.round(a.getBoundingClientRect().top - top)];
      });
    const shownBefore = await topName();
    const inBefore = await page.evaluate(() =>
      [...document.querySelectorAll('#grid article')].map((a) => (a.__was = a.querySelector('[title]').title)),
    );

    // The page's clock stops here: the sync run below is then the only one that sees the change
    // (an auto-sync due in real time meanwhile would show the notice, and the jump below would
    // take it away again).
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
    await page.waitForFunction(() => !document.getElementById('btnSync').disabled);
    // Device 5 (far above the view) goes, 61 changes its status, 62 its entry's ID, one is added.
    const after = before.filter((_, i) => i !== 5);
    after[60] = { ...after[60], status: after[60].status === 'online' ? 'offline' : 'online' };
    after[61] = { ...after[61], credentials: [{ ...after[61].credentials[0], remote_id: '777000062', password_enc: 'baru' }] };
    after.push(h.device('d999', { name: 'Baru' }));
    await page.evaluate((list) => (window.__fake.results.GetDevices = list), after);
    await page.clock.runFor(5000);
    await h.waitForToast(page, 'Data server berubah — 400 perangkat');

    const cards = await page.$$eval('#grid article', (a) => a.map((x) => [x.querySelector('[title]').title, x.__was !== undefined]));
    const rebuilt = cards.filter(([, kept]) => !kept).map(([n]) => n);
    assert.ok(cards.length > 9, 'cards in view');
    assert.deepEqual(rebuilt.filter((n) => n === 'Perangkat 61' || n === 'Perangkat 62'), ['Perangkat 61', 'Perangkat 62']);
    // Any other new card is one that was not in the document before (the window's edges moved).
    for (const n of rebuilt) assert.ok(['Perangkat 61', 'Perangkat 62'].includes(n) || !inBefore.includes(n), n);
    // The row at the top of the view is still there (one card moved up into the row above).
    const shownAfter = await topName();
    assert.ok(Math.abs(shownAfter[1] - shownBefore[1]) < 300, JSON.stringify([shownBefore, shownAfter]));
    await page.locator('#grid article:has([title="Perangkat 62"]) button.launch').click();
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'LaunchEntry'));
    assert.deepEqual((await h.calls(page, 'LaunchEntry'))[0].args, ['d62', 'r-d62']);
    assert.equal((await page.evaluate(() => window.__fake.launched))[0].remote_id, '777000062');

    const fresh = await open(h.runningBridge(after), { width: 1400, height: 900 });
    await scrollTo(fresh, 'Perangkat 60');
    const a = await cardMarkup(page);
    const b = await cardMarkup(fresh);
    const common = Object.keys(a).filter((k) => k in b);
    assert.ok(common.length > 9);
    for (const k of common) assert.equal(a[k], b[k], k);
    assert.deepEqual(page.problems, []);
    await fresh.context().close();
    await page.context().close();
  });

  it('a focused card that scrolls out keeps the focus in the card area and gets it back', async () => {
    const page = await open(h.runningBridge(many(1000)), { width: 1400, height: 900 });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'));
    const focused = () =>
      page.evaluate(() => {
        const a = document.activeElement;
        const card = a && a.closest('#grid article');
        return [a ? a.id || a.tagName : null, card ? card.querySelector('[title]').title : null];
      });
    const scroll = (y) =>
      page.evaluate(
        (y) =>
          new Promise((r) => {
            const m = document.querySelector('main');
            m.scrollTop = y === 'end' ? m.scrollHeight : y;
            requestAnimationFrame(() => requestAnimationFrame(r));
          }),
        y,
      );
    await page.focus('#grid article:nth-child(2) button.launch');
    assert.deepEqual(await focused(), ['BUTTON', 'Perangkat 1']);
    await scroll('end');
    assert.equal(await page.locator('#grid [title="Perangkat 1"]').count(), 0);
    assert.deepEqual(await focused(), ['grid', null], 'the focus stays in the card area');
    await scroll(0);
    assert.deepEqual(await focused(), ['BUTTON', 'Perangkat 1'], 'and comes back with the card');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'LaunchEntry'));
    assert.deepEqual((await h.calls(page, 'LaunchEntry'))[0].args, ['d1', 'r-d1']);

    // Tab from the card area after its card left goes on in the cards in view.
    await scroll('end');
    await page.keyboard.press('Tab');
    const [, name] = await focused();
    assert.ok(name && Number(name.split(' ')[1]) > 900, String(name));
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('a filter changed during the first render ends with exactly its cards', async () => {
    const devices = many(700);
    const b = h.runningBridge(devices);
    b.holds = { GetDevices: true };
    const page = await open(b, { width: 1000, height: 700 });
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          new MutationObserver((_, obs) => {
            obs.disconnect();
            const input = document.getElementById('search');
            input.value = 'perangkat 1';
            input.dispatchEvent(new Event('input', { bubbles: true }));
            resolve();
          }).observe(document.getElementById('countLabel'), { childList: true });
          window.__fake.release('GetDevices');
        }),
    );
    const want = devices.filter((d) => d.name.startsWith('Perangkat 1')).map((d) => d.name);
    await h.sleep(300);
    assert.deepEqual((await walk(page)).seen, want);

    await page.fill('#search', '');
    const all = await walk(page);
    assert.deepEqual(all.gaps, []);
    assert.deepEqual(all.seen, devices.map((d) => d.name));
    await scrollTo(page, 'Perangkat 650');
    await page.locator('#grid article:has([title="Perangkat 650"]) button.launch').first().click();
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'LaunchEntry'));
    const [launch] = await h.calls(page, 'LaunchEntry');
    assert.deepEqual(launch.args, ['d650', 'r-d650']);
    await page.context().close();
  });
});
