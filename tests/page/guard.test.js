// The open sessions, the reachability dots, the lock and the title bar over the login gate,
// through the stand-in bridge and its in-memory sessions, checks and lock (helpers.js).
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helpers');

const env = h.useStaticPage();

// Devices with host-based entries (RDP, VNC, SSH) next to an ID-based one.
function hostDevice(n, over = {}) {
  const d = h.device('h' + n, { name: 'Server Rahasia ' + n, ...over });
  d.credentials = [
    { id: `rdp-${n}`, app_type: 'Remote Desktop', remote_id: `10.1.0.${n}`, username: 'adm', password_enc: `pw-rdp-${n}`, custom_path: '', extra_args: '' },
    { id: `ssh-${n}`, app_type: 'SSH', remote_id: `root@10.1.0.${n}:2222`, username: '', password_enc: `pw-ssh-${n}`, custom_path: '', extra_args: '' },
    { id: `any-${n}`, app_type: 'AnyDesk', remote_id: String(700000000 + n), username: '', password_enc: `pw-any-${n}`, custom_path: '', extra_args: '' },
  ];
  return d;
}

const rect = (page, sel) => page.$eval(sel, (e) => e.getBoundingClientRect().toJSON());
// The element hit at the centre of `sel`, described by its closest id.
const hitAt = (page, sel) =>
  page.$eval(sel, (e) => {
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit ? (hit.closest('button') || hit.closest('[id]') || hit).id : null;
  });

describe('title bar over the login gate and the lock screen', () => {
  it('signed out: the drag area and the window buttons are on top, the signed-in actions are gone', async () => {
    const b = h.runningBridge([h.device('d1')], { results: { IsLoggedIn: false } });
    const page = await env.open(b, { width: 760, height: 480 });
    await page.waitForSelector('#loginGate.flex');
    for (const id of ['btnMin', 'btnMax', 'btnClose', 'btnSettings']) {
      assert.equal(await hitAt(page, '#' + id), id, id + ' is not covered');
    }
    for (const id of ['btnSessions', 'btnLock', 'btnSync']) assert.equal(await page.isVisible('#' + id), false, id);
    // The drag area: the title bar itself, beside the logo, is what a press there meets.
    assert.equal(await page.evaluate(() => document.elementFromPoint(300, 24).closest('header') !== null), true);
    const header = await rect(page, 'header');
    assert.deepEqual([header.top, header.height], [0, 48]);
    await page.click('#btnMin');
    await page.click('#btnClose');
    const ops = (await h.calls(page)).map((c) => c.method).filter((m) => m === 'MinimiseWindow' || m === 'CloseWindow');
    assert.deepEqual(ops, ['MinimiseWindow', 'CloseWindow']);
    // The gate's form still takes input below the bar.
    await page.fill('#clUser', 'demo');
    await h.screenshot(page, 'gate-title-bar-760');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('signed in: the title bar offers no sign-out; "Keluar" on the lock screen signs out, drops the catalog and shows the gate', async () => {
    const page = await env.open(h.runningBridge([h.device('d1'), h.device('d2')]), { width: 760, height: 600, clock: true });
    await page.waitForSelector('#grid article');
    for (const id of ['btnSessions', 'btnLock', 'btnSync', 'btnSettings', 'btnMin', 'btnClose']) {
      assert.equal(await hitAt(page, '#' + id), id, id);
    }
    assert.deepEqual(await page.$$eval('header button', (bs) => bs.filter((b) => /Keluar/.test(b.textContent + b.title)).map((b) => b.id)), []);
    // Everything fits in the bar at the window's smallest width.
    const overflow = await page.$eval('header', (e) => e.scrollWidth - e.clientWidth);
    assert.equal(overflow, 0);
    await page.click('#btnLock');
    await page.waitForSelector('#lockScreen.flex');
    assert.equal((await page.textContent('#lockLogout')).trim(), 'Keluar');
    await page.click('#lockLogout');
    await page.waitForSelector('#loginGate.flex');
    assert.equal((await h.calls(page, 'Logout')).length, 1);
    assert.equal(await page.isVisible('#lockScreen'), false);
    assert.equal(await page.locator('#grid article').count(), 0);
    assert.equal((await page.content()).includes('Device d1'), false);
    // Coming back to the window behind the gate syncs nothing: the program would refuse it.
    const syncs = (await h.calls(page, 'Sync')).length;
    await page.clock.runFor(4000);
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await h.sleep(200);
    assert.equal((await h.calls(page, 'Sync')).length, syncs);
    assert.doesNotMatch(await page.textContent('#footerStatus'), /Belum login/);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  // A sync still on its way when the user locks and signs out: held at the sync itself (it and
  // its later steps are refused, which must not show as a failure over the gate) or at the
  // locations (the lists already came, which must not come back behind the gate).
  for (const held of ['Sync', 'GetLocations']) {
    it(`a sync held at ${held} when the user locks and signs out brings nothing back`, async () => {
      const page = await env.open(h.runningBridge([h.device('d1')]), { width: 760, height: 600 });
      await page.waitForSelector('#grid article');
      await h.recordToasts(page);
      await page.evaluate(([m, d2]) => {
        const f = window.__fake;
        // Other lists, so that the sync fetches them.
        f.results.GetDevices = [...f.results.GetDevices, d2];
        f.holds[m] = true;
      }, [held, h.device('d2')]);
      // The button, unless the auto-sync came first (the button is then busy): either sync is
      // held, and either must bring nothing back.
      await page.evaluate(() => {
        const button = document.getElementById('btnSync');
        if (!button.disabled) button.click();
      });
      await page.waitForFunction((m) => (window.__fake.waiting[m] || []).length >= 1, held);
      await page.click('#btnLock');
      await page.click('#lockLogout');
      await page.waitForSelector('#loginGate.flex');
      await page.evaluate((m) => window.__fake.release(m), held);
      // The sync has ended once its spinner stops.
      await page.waitForSelector('#syncIcon:not(.animate-spin)', { state: 'attached' });
      await h.sleep(300);
      assert.equal(await page.locator('#grid article').count(), 0);
      assert.equal((await page.content()).includes('Device d1'), false);
      assert.deepEqual(await h.loggedToasts(page), []);
      assert.doesNotMatch(await page.textContent('#footerStatus'), /Belum login/);
      assert.deepEqual(page.problems, []);
      await page.context().close();
    });
  }
});

describe('open sessions', () => {
  // Started 3 min 4 s and 65 min before `now` (the page's clock).
  const procs = (now) => [
    { pid: 4101, app: 'RustDesk', app_type: 'rustdesk', device_id: 'd1', device_name: 'Kasir Depan', host: '123 456 789', started_at: new Date(now - 3 * 60000 - 4000).toISOString() },
    { pid: 4102, app: 'SSH', app_type: 'ssh', device_id: 'd2', device_name: 'Server Gudang', host: 'admin@10.0.0.2', started_at: new Date(now - 65 * 60000).toISOString() },
  ];

  it('counts in the title bar, lists tool, device, host and age, follows app:process, stops a tool', async () => {
    const b = h.runningBridge([h.device('d1')]);
    b.processes = procs(Date.now());
    const page = await env.open(b, { width: 1000, height: 700, clock: true });
    await page.waitForFunction(() => document.getElementById('sessionsCount').textContent === '2');
    // The ages, from a clock that stands still from here on.
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    await page.evaluate((list) => (window.__fake.processes = list), procs(now + 1000));
    assert.equal(await page.isVisible('#sessionsPanel'), false);
    await page.click('#btnSessions');
    await page.waitForSelector('#sessionsPanel.flex #sessionsList li');
    const rows = () =>
      page.$$eval('#sessionsList li', (lis) =>
        lis.map((li) => ['.session-app', '.session-device', '.session-host', '.session-age'].map((s) => li.querySelector(s).textContent)));
    assert.deepEqual(await rows(), [
      ['RustDesk', 'Kasir Depan', '123 456 789', '3 menit 4 detik'],
      ['SSH', 'Server Gudang', 'admin@10.0.0.2', '1 jam 5 menit'],
    ]);
    // The age goes on while the panel is open.
    await page.clock.runFor(61000);
    assert.equal((await rows())[0][3], '4 menit 5 detik');
    await h.screenshot(page, 'sessions-panel-1000');

    // A start elsewhere: the program's event makes the page read the list again.
    await page.evaluate(() => {
      window.__fake.processes.push({ pid: 4103, app: 'VNC', app_type: 'vnc', device_id: 'd3', device_name: 'Kantor', host: '10.0.0.3', started_at: new Date().toISOString() });
      window.__orvanlinkDeliver('app:process', JSON.stringify({ action: 'start', app: 'VNC', device: 'Kantor', pid: 4103 }));
    });
    await page.waitForFunction(() => document.querySelectorAll('#sessionsList li').length === 3);
    assert.equal(await page.textContent('#sessionsCount'), '3');

    // Stop: KillProcess with the row's pid; the exit event takes the row away.
    await page.click('#sessionsList li[data-pid="4101"] .session-stop');
    await page.waitForFunction(() => document.querySelectorAll('#sessionsList li').length === 2);
    assert.deepEqual((await h.calls(page, 'KillProcess')).map((c) => c.args), [[4101]]);
    assert.equal(await page.textContent('#sessionsCount'), '2');
    // A tool that had ended already: the program answers false.
    await page.evaluate(() => (window.__fake.results.KillProcess = false));
    await page.click('#sessionsList li[data-pid="4102"] .session-stop');
    await h.waitForToast(page, 'Sesi ini sudah berakhir.');
    await page.evaluate(() => {
      delete window.__fake.results.KillProcess;
      window.__fake.processes = [];
      window.__orvanlinkDeliver('app:process', JSON.stringify({ action: 'exit', app: 'SSH', pid: 4102, killed: false, seconds: 4000, status: 0 }));
    });
    await page.waitForSelector('#sessionsEmpty:not(.hidden)');
    assert.equal(await page.textContent('#sessionsEmpty'), 'Tidak ada sesi yang sedang berjalan.');
    assert.equal(await page.textContent('#sessionsCount'), '0');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#sessionsPanel'), false);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});

describe('reachability dots', () => {
  const CHECKED = '2026-12-16T04:05:06Z';

  it('host-based entries of the cards on screen get a dot with the time of the check; app:reach updates it', async () => {
    const b = h.runningBridge([hostDevice(1), hostDevice(2)]);
    b.reach = { 'rdp-1': { state: 'up', checked_at: CHECKED }, 'ssh-1': { state: 'down', checked_at: CHECKED }, 'rdp-2': { state: 'unknown', checked_at: '' } };
    const page = await env.open(b, { width: 1000, height: 700 });
    await page.waitForSelector('#grid .reach-dot[data-reach="checking"]');
    const dots = () =>
      page.$$eval('#grid button.launch', (bs) =>
        bs.map((b) => {
          const d = b.querySelector('.reach-dot');
          return [b.getAttribute('data-entry'), d ? d.getAttribute('data-reach') : null, d ? d.title : null];
        }));
    const time = await page.evaluate((iso) => {
      const d = new Date(iso);
      return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
    }, CHECKED);
    assert.deepEqual(await dots(), [
      ['rdp-1', 'up', `Host menjawab • dicek ${time}`],
      ['ssh-1', 'down', `Host tidak menjawab • dicek ${time}`],
      ['any-1', null, null],
      ['rdp-2', 'unknown', 'Tidak dapat dicek'],
      ['ssh-2', 'checking', 'Sedang dicek…'],
      ['any-2', null, null],
    ]);
    const asked = await h.calls(page, 'CheckReachability');
    assert.deepEqual(asked.map((c) => c.args), [[['h1', 'h2']]]);

    await page.evaluate((iso) => {
      window.__orvanlinkDeliver('app:reach', JSON.stringify({ device_id: 'h2', entry_id: 'ssh-2', state: 'up', checked_at: iso }));
    }, CHECKED);
    await page.waitForSelector('#grid button[data-entry="ssh-2"] .reach-dot[data-reach="up"]');
    // The dot sits inside the row, the card keeps its height.
    assert.equal(await page.locator('#grid .reach-dot').count(), 4);
    await h.screenshot(page, 'reach-dots-1000');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('a check that ends before the answer to its request arrives keeps its result', async () => {
    const b = h.runningBridge([hostDevice(1)]);
    b.holds = { CheckReachability: true };
    const page = await env.open(b, { width: 1000, height: 700 });
    await page.waitForFunction(() => (window.__fake.waiting.CheckReachability || []).length === 1);
    // The program's event overtakes the answer, which still says "checking".
    await page.evaluate(() => {
      window.__orvanlinkDeliver('app:reach', JSON.stringify({ device_id: 'h1', entry_id: 'rdp-1', state: 'down', checked_at: '2026-12-16T04:05:06Z' }));
      window.__fake.release('CheckReachability');
    });
    await page.waitForSelector('#grid button[data-entry="ssh-1"] .reach-dot[data-reach="checking"]');
    assert.equal(await page.getAttribute('#grid button[data-entry="rdp-1"] .reach-dot', 'data-reach'), 'down');
    await page.context().close();
  });

  it('asks for the cards on screen only, once the view is still, and repaints cards that come back', async () => {
    const many = Array.from({ length: 60 }, (_, i) => hostDevice(i + 1));
    const b = h.runningBridge(many);
    b.reach = Object.fromEntries(many.map((d) => [d.credentials[0].id, { state: 'up', checked_at: CHECKED }]));
    const page = await env.open(b, { width: 700, height: 600, clock: true });
    await page.waitForSelector('#grid .reach-dot');
    const first = await h.calls(page, 'CheckReachability');
    assert.equal(first.length, 1);
    const firstIds = first[0].args[0];
    assert.ok(firstIds.length >= 1 && firstIds.length <= 4, 'only the cards in view: ' + firstIds);
    assert.equal(firstIds[0], 'h1');
    // Scrolling in many small steps, each within the settle time of the one before: one
    // request at the end. (The page's clock stands still between the steps.) The browser sends
    // the scroll event with its next frame, not at once: each step waits for it before the
    // clock moves on, or on a busy machine the settle time could pass between two steps.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 5000));
    for (let i = 1; i <= 30; i++) {
      await page.$eval('main', (m, y) => new Promise((done) => {
        const before = m.scrollTop;
        m.scrollTop = y;
        if (m.scrollTop === before) done();
        else m.addEventListener('scroll', () => done(), { once: true });
      }), i * 200);
      await page.clock.runFor(100);
    }
    assert.equal((await h.calls(page, 'CheckReachability')).length, 1, 'nothing asked while scrolling');
    await page.clock.runFor(500);
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.method === 'CheckReachability').length === 2);
    await page.clock.runFor(2000);
    const all = await h.calls(page, 'CheckReachability');
    assert.equal(all.length, 2);
    const ids = all[1].args[0];
    const inView = await page.evaluate(() => {
      const v = document.querySelector('main').getBoundingClientRect();
      return [...document.querySelectorAll('#grid > article')]
        .filter((c) => { const r = c.getBoundingClientRect(); return r.bottom > v.top && r.top < v.bottom; })
        .map((c) => c.querySelector('button.launch').getAttribute('data-device'));
    });
    assert.deepEqual(ids, inView);
    assert.ok(!ids.includes('h1'));
    // Back to the top: the cards built again show their dots at once, from what the page knows.
    await page.$eval('main', (m) => (m.scrollTop = 0));
    await page.waitForSelector('#grid button[data-entry="rdp-1"] .reach-dot[data-reach="up"]');
    assert.equal((await h.calls(page, 'CheckReachability')).length, 2, 'no time has passed for another request');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});

describe('lock', () => {
  // What a locked page must not hold anywhere: the catalog's passwords and device names.
  async function assertNothingLeft(page, devices) {
    const secrets = [];
    for (const d of devices) {
      secrets.push(d.name);
      for (const r of d.credentials) secrets.push(r.password_enc);
    }
    const html = await page.evaluate(() => document.documentElement.outerHTML);
    for (const s of secrets) assert.equal(html.includes(s), false, 'in the document: ' + s);
    const held = await page.evaluate(async () => {
      const { state } = await import('/assets/app.js');
      return {
        state: JSON.stringify({ ...state, favourites: [...state.favourites], toolKinds: [...state.toolKinds] }),
        counts: [state.devices.length, state.categories.length, state.locations.length, state.recents.length, state.favourites.size],
        cards: document.querySelectorAll('#grid article').length,
      };
    });
    for (const s of secrets) assert.equal(held.state.includes(s), false, 'in the state: ' + s);
    assert.deepEqual(held.counts, [0, 0, 0, 0, 0]);
    assert.equal(held.cards, 0);
  }

  it('"Kunci" drops the catalog and every password from the document and the page, then unlocks', async () => {
    const devices = [hostDevice(1), hostDevice(2)];
    const b = h.runningBridge(devices, { results: { CurrentUser: 'demo', GetUserLists: { favourites: ['h1'], recents: [{ device_id: 'h1', entry_id: 'rdp-1', app_type: 'Remote Desktop', at: '2026-12-16T04:05:06Z' }] } } });
    b.processes = [{ pid: 7, app: 'SSH', app_type: 'ssh', device_id: 'h1', device_name: 'Server Rahasia 1', host: '10.1.0.1', started_at: new Date().toISOString() }];
    const page = await env.open(b, { width: 1000, height: 700, clock: true });
    await page.waitForSelector('#grid article');
    await page.evaluate(async () => {
      const { loadUserLists } = await import('/assets/app.js');
      await loadUserLists();
    });
    await page.fill('#search', 'Rahasia');
    await page.click('#btnSessions');
    await page.waitForSelector('#sessionsList li');

    await page.click('#btnLock');
    await page.waitForSelector('#lockScreen.flex');
    assert.equal((await h.calls(page, 'Lock')).length, 1);
    await page.waitForFunction(() => document.getElementById('lockUser').textContent === 'demo');
    assert.equal(await page.isVisible('#sessionsPanel'), false);
    await assertNothingLeft(page, devices);
    for (const id of ['btnSessions', 'btnLock', 'btnSync', 'btnSettings']) assert.equal(await page.isVisible('#' + id), false, id);
    for (const id of ['btnMin', 'btnMax', 'btnClose']) assert.equal(await hitAt(page, '#' + id), id, id);
    await h.screenshot(page, 'lock-screen-1000');

    // Locked: no syncing, no reading of sessions, no checks, however much time passes. The
    // program says only that something changed (and a stray reachability result is ignored).
    const before = (await h.calls(page)).length;
    await page.evaluate(() => {
      window.__orvanlinkDeliver('app:process', JSON.stringify({ action: 'changed' }));
      window.__orvanlinkDeliver('app:reach', JSON.stringify({ device_id: 'h1', entry_id: 'rdp-1', state: 'up', checked_at: '' }));
    });
    await page.clock.runFor(60000);
    const during = (await h.calls(page)).slice(before).map((c) => c.method);
    assert.deepEqual(during, []);
    await assertNothingLeft(page, devices);

    // Wrong, then too many, then right.
    await page.fill('#lockPass', 'salah');
    await page.click('#lockSubmit');
    await page.waitForSelector('#lockErr:not(.hidden)');
    assert.equal(await page.textContent('#lockErr'), 'Password salah');
    assert.equal(await page.inputValue('#lockPass'), '');
    for (let i = 0; i < 4; i++) {
      await page.fill('#lockPass', 'salah' + i);
      await page.press('#lockPass', 'Enter');
      await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.method === 'Unlock').length === n, i + 2);
    }
    await page.fill('#lockPass', 'rahasia');
    await page.press('#lockPass', 'Enter');
    await page.waitForFunction(() => document.getElementById('lockErr').textContent.startsWith('Terlalu banyak'));
    assert.equal(await page.textContent('#lockErr'), 'Terlalu banyak percobaan. Coba lagi dalam 30 detik.');
    assert.equal(await page.isVisible('#lockScreen'), true);
    await page.evaluate(() => (window.__fake.lock.wrong = 0));
    const syncsBefore = (await h.calls(page, 'Sync')).length;
    const readsBefore = (await h.calls(page)).length;
    await page.fill('#lockPass', 'rahasia');
    await page.press('#lockPass', 'Enter');
    await page.waitForSelector('#lockScreen', { state: 'hidden' });
    await page.waitForSelector('#grid article');
    assert.equal(await page.locator('#grid article').count(), 2);
    assert.deepEqual((await h.calls(page, 'Unlock')).at(-1).args, ['rahasia']);
    assert.equal(await page.inputValue('#lockPass'), '');
    // Syncing goes on: one at once, then every 5 seconds.
    await page.clock.runFor(10500);
    assert.ok((await h.calls(page, 'Sync')).length >= syncsBefore + 3);
    // The sessions and the reachability are read again (the events while locked said nothing).
    const after = (await h.calls(page)).slice(readsBefore).map((c) => c.method);
    assert.ok(after.includes('GetProcesses') && after.includes('CheckReachability'), after.join());
    assert.equal(await page.textContent('#sessionsCount'), '1');
    assert.equal(await page.isVisible('#btnLock'), true);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  // The renderer can be restarted (and the page loaded again) while the program stays locked.
  it('a page loaded while the program is locked shows the lock screen, takes nothing in, and after unlock reads everything', async () => {
    const devices = [hostDevice(1), hostDevice(2)];
    const b = h.runningBridge(devices, { results: { CurrentUser: 'demo' } });
    b.processes = [{ pid: 7, app: 'SSH', app_type: 'ssh', device_id: 'h1', device_name: 'Server Rahasia 1', host: '10.1.0.1', started_at: new Date().toISOString() }];
    b.lock = { locked: true };
    const page = await env.open(b, { width: 1000, height: 700 });
    await page.waitForSelector('#lockScreen.flex');
    await page.evaluate(() => window.__orvanlinkDeliver('app:process', JSON.stringify({ action: 'changed' })));
    await h.sleep(300);
    await assertNothingLeft(page, devices);
    assert.equal(await page.textContent('#sessionsCount'), '0');
    const asked = (await h.calls(page)).map((c) => c.method);
    for (const m of ['Sync', 'GetProcesses', 'CheckReachability', 'GetUserLists']) assert.equal(asked.includes(m), false, m);

    await page.fill('#lockPass', 'rahasia');
    await page.press('#lockPass', 'Enter');
    await page.waitForSelector('#lockScreen', { state: 'hidden' });
    await page.waitForFunction(() => document.querySelectorAll('#grid article').length === 2);
    await page.waitForFunction(() => document.getElementById('sessionsCount').textContent === '1');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'CheckReachability'));
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  // Only the user locks: however long the window sits without input, whatever auto_lock_min says.
  it('never locks by itself', async () => {
    for (const s of [{ auto_lock_min: 1 }, { auto_lock_min: 0 }, {}]) {
      const b = h.runningBridge([hostDevice(1)], { results: { GetSettings: { server_url: 'http://127.0.0.1:8012', ...s } } });
      const page = await env.open(b, { clock: true });
      await page.waitForSelector('#grid article');
      await page.clock.runFor(3 * 3600 * 1000);
      assert.equal(await page.isVisible('#lockScreen'), false, JSON.stringify(s));
      assert.equal((await h.calls(page, 'Lock')).length, 0);
      assert.equal(await page.locator('#grid article').count(), 1);
      await page.context().close();
    }
  });
});
