// The user's actions through a stand-in bridge: launch, copy, the settings dialog, the login
// gate and the window buttons.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helpers');

const env = h.useStaticPage();
const open = (bridge, opts) => env.open(bridge, opts);

function unconfigured(over = {}) {
  const b = h.runningBridge([h.device('d1')], over);
  b.results.Status = { ...b.results.Status, connected: false, has_server_config: false };
  return b;
}

describe('launch', () => {
  it('names the device and entry only, and reports the started tool or the failure with its kind\'s label', async () => {
    const d = h.device('d1', { name: 'Kasir 1' });
    d.credentials.push({ id: 'r2', app_type: 'Parsec', remote_id: '', username: 'u', password_enc: '', custom_path: 'C:\\p.exe', extra_args: '-x' });
    const page = await open(h.runningBridge([d], { results: { LaunchEntry: { app: 'AnyDesk', pid: 4242, cliCmd: 'x', exePath: 'y', injectMethod: 'z' } } }));
    await page.waitForSelector('#grid button.launch');
    await page.locator('#grid button.launch').first().click();
    await h.waitForToast(page, 'Membuka AnyDesk 100000001 (PID 4242)');
    assert.deepEqual((await h.calls(page, 'LaunchEntry'))[0].args, ['d1', 'r-d1']);
    // The program's side found the entry, password included, in its own catalog.
    assert.equal((await page.evaluate(() => window.__fake.launched))[0].password, 'pw-d1');

    await page.evaluate(() => (window.__fake.errors.LaunchEntry = 'ID/host remote kosong'));
    await page.locator('#grid button.launch').nth(1).click();
    await h.waitForToast(page, 'Gagal membuka Custom: ID/host remote kosong');
    assert.deepEqual((await h.calls(page, 'LaunchEntry'))[1].args, ['d1', 'r2']);
    assert.match(await page.getAttribute('#toasts > div:last-child', 'class'), /rose-500/);
    assert.equal((await h.calls(page, 'Launch')).length, 0, 'never the seven-text Launch');
    await page.context().close();
  });

  it('shows what the program says the user should know about a started tool', async () => {
    const note = 'PC ini anggota domain: Remote Desktop akan meminta password.';
    const page = await open(h.runningBridge([h.device('d1')], { results: { LaunchEntry: { app: 'RDP', pid: 7, cliCmd: '', exePath: '', injectMethod: '', note } } }));
    await page.waitForSelector('#grid button.launch');
    await page.locator('#grid button.launch').first().click();
    await h.waitForToast(page, `Membuka RDP 100000001 (PID 7). ${note}`);
    await page.context().close();
  });

  it('asks before an unapproved catalog program runs, approves the path the program named and launches the same entry again', async () => {
    const page = await open(h.runningBridge([h.device('d1', { name: 'Kasir 1' })], { errors: { LaunchEntry: 'Program dari katalog belum disetujui: /opt/alat/x' } }));
    await page.locator('#grid button.launch').first().click();
    await page.waitForSelector('#approveModal.flex');
    assert.deepEqual(await page.$$eval(['#approvePath', '#approveTool', '#approveDevice'].join(','), (e) => e.map((x) => x.textContent)), ['/opt/alat/x', 'AnyDesk', 'Kasir 1']);
    await page.evaluate(() => delete window.__fake.errors.LaunchEntry);
    await page.click('#btnApproveRun');
    await h.waitForToast(page, 'Membuka AnyDesk 100000001 (PID 4242)');
    // Bound to the entry's tool type as the catalog names it.
    assert.deepEqual((await h.calls(page, 'ApprovePath')).map((c) => c.args), [['/opt/alat/x', 'AnyDesk']]);
    assert.deepEqual((await h.calls(page, 'LaunchEntry')).map((c) => c.args), [['d1', 'r-d1'], ['d1', 'r-d1']]);
    await page.context().close();
  });
});

describe('copy', () => {
  const devices = () => {
    const d = h.device('d1');
    d.credentials.push({ id: 'r2', app_type: 'VNC', remote_id: '', username: '', password_enc: '', custom_path: '', extra_args: '' });
    return [d];
  };

  it('writes to the clipboard and reports it; an empty value does nothing', async () => {
    const page = await open(h.runningBridge(devices()), { permissions: ['clipboard-read', 'clipboard-write'] });
    await page.waitForSelector('#grid .copy-btn');
    await page.click('#grid .copy-btn >> nth=0');
    await h.waitForToast(page, 'Disalin: 100000001');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '100000001');
    await page.click('[title="Copy IP"]');
    await h.waitForToast(page, 'Disalin: 10.0.0.1');
    await page.click('#grid .copy-btn >> nth=1');
    await h.sleep(150);
    assert.equal((await h.toastTexts(page)).length, 2);
    await page.context().close();
  });

  it('falls back to a text area and the copy command without the clipboard interface', async () => {
    const page = await open(h.runningBridge(devices()), {
      initScript: () => {
        Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
        window.__copied = [];
        const orig = document.execCommand.bind(document);
        document.execCommand = (cmd, ...rest) => {
          if (cmd === 'copy') window.__copied.push(document.activeElement?.value ?? String(window.getSelection()));
          return orig(cmd, ...rest);
        };
      },
    });
    await page.waitForSelector('#grid .copy-btn');
    await page.click('#grid .copy-btn >> nth=0');
    await h.waitForToast(page, 'Disalin: 100000001');
    assert.deepEqual(await page.evaluate(() => window.__copied), ['100000001']);
    assert.equal(await page.$$eval('textarea', (t) => t.length), 0, 'the text area is removed');
    await page.context().close();
  });
});

describe('settings dialog', () => {
  // The program never gives the token back: the field is write-only.
  it('shows that a token is stored without its value; empty keeps it, "Hapus token" clears it on purpose', async () => {
    const b = h.runningBridge([h.device('d1')]);
    b.results.GetSettings = { server_url: 'http://127.0.0.1:8012', api_token: '', api_token_set: true };
    const page = await open(b);
    await page.click('#btnSettings');
    await page.waitForSelector('#settingsModal.flex');
    await page.waitForSelector('#tokenState:not(.hidden)');
    assert.equal(await page.inputValue('#setToken'), '');
    assert.match(await page.textContent('#tokenState'), /Token tersimpan/);
    await h.screenshot(page, 'settings-token');

    const saved = async () => (await h.calls(page, 'SaveSettings')).at(-1).args[0];
    // Empty field: the stored token stays (no token, no clearing asked for).
    await page.click('#btnTest');
    await page.waitForSelector('#settingsMsg:not(.hidden)');
    let s = await saved();
    assert.equal(s.api_token, '');
    assert.equal(s.clear_api_token, undefined);

    // "Hapus token": the next save asks the program to clear it; the badge goes.
    await page.click('#btnClearToken');
    await page.waitForSelector('#tokenState.hidden', { state: 'attached' });
    await page.click('#btnTest');
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.method === 'SaveSettings').length === 2);
    s = await saved();
    assert.equal(s.api_token, '');
    assert.equal(s.clear_api_token, true);

    // A typed token replaces it (and is not kept in the field afterwards).
    await page.fill('#setToken', ' baru ');
    await page.click('#btnTest');
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.method === 'SaveSettings').length === 3);
    s = await saved();
    assert.equal(s.api_token, 'baru');
    assert.equal(s.clear_api_token, undefined);
    assert.equal(await page.inputValue('#setToken'), '');
    await page.waitForSelector('#tokenState:not(.hidden)');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('test stores and checks, save failures stay in the dialog, save while signed out opens the gate', async () => {
    const b = unconfigured({ results: { GetSettings: { server_url: 'http://srv:1', api_token: '', api_token_set: false }, IsLoggedIn: true } });
    b.results.TestServer = { ok: true, devices: 12, categories: 3 };
    const page = await open(b);
    await page.waitForSelector('#settingsModal.flex');
    assert.equal(await page.inputValue('#setUrl'), 'http://srv:1');
    assert.equal(await page.inputValue('#setToken'), '');

    await page.fill('#setUrl', '  http://srv:2/  ');
    await page.fill('#setToken', ' t0k ');
    await page.click('#btnTest');
    await page.waitForSelector('#settingsMsg:not(.hidden)');
    assert.equal(await page.textContent('#settingsMsg'), 'Terhubung. 12 perangkat, 3 kategori.');
    assert.match(await page.getAttribute('#settingsMsg', 'class'), /text-emerald-400/);
    assert.deepEqual((await h.calls(page, 'SaveSettings'))[0].args, [{ server_url: 'http://srv:2/', api_token: 't0k', exe_paths: {} }]);

    await page.evaluate(() => {
      window.__fake.errors.TestServer = 'server 401: unauthorized';
      delete window.__fake.results.TestServer;
    });
    await page.click('#btnTest');
    await page.waitForFunction(() => document.getElementById('settingsMsg').textContent.startsWith('Gagal: '));
    assert.equal(await page.textContent('#settingsMsg'), 'Gagal: server 401: unauthorized');
    assert.match(await page.getAttribute('#settingsMsg', 'class'), /text-rose-400/);

    await page.evaluate(() => (window.__fake.errors.SaveSettings = 'disk penuh'));
    await page.click('#btnSaveSettings');
    await page.waitForFunction(() => document.getElementById('settingsMsg').textContent.startsWith('Gagal simpan'));
    assert.equal(await page.textContent('#settingsMsg'), 'Gagal simpan: disk penuh');
    assert.equal(await page.isVisible('#settingsModal'), true);
    assert.equal((await h.calls(page, 'Status')).length, 1, 'only the boot status');

    // Reopening re-reads the settings and hides the message line.
    await page.click('[data-close="settingsModal"]');
    await page.click('#btnSettings');
    await page.waitForSelector('#settingsModal.flex');
    assert.equal(await page.isVisible('#settingsMsg'), false);
    assert.equal(await page.inputValue('#setUrl'), 'http://srv:1');

    // Saved while signed in: the dialog closes and a non-silent sync reports.
    await page.evaluate(() => delete window.__fake.errors.SaveSettings);
    await page.click('#btnSaveSettings');
    await h.waitForToast(page, 'Sinkron selesai • 1 perangkat');
    assert.equal(await page.isVisible('#settingsModal'), false);

    // Saved while signed out: the gate opens and nothing syncs.
    const syncs = (await h.calls(page, 'Sync')).length;
    await page.evaluate(() => (window.__fake.results.IsLoggedIn = false));
    await page.click('#btnSettings');
    await page.waitForSelector('#settingsModal.flex');
    await page.click('#btnSaveSettings');
    await page.waitForSelector('#loginGate.flex');
    assert.equal(await page.isVisible('#settingsModal'), false);
    assert.equal((await h.calls(page, 'Sync')).length, syncs);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});

describe('plain HTTP to another machine', () => {
  it('is marked on the connection status and warned of in the settings dialog, and neither once the address is https', async () => {
    const devices = [h.device('d1')];
    const b = h.runningBridge(devices);
    b.results.Status = { ...b.results.Status, server_url: 'http://10.1.2.3:8012', plain_http: true };
    b.results.Sync = b.results.Status;
    b.results.GetSettings = { server_url: 'http://10.1.2.3:8012', api_token: '', api_token_set: true, server_plain_http: true };
    const page = await open(b);
    await page.waitForSelector('#statusBadge #plainHttpMark');
    assert.equal(await page.getAttribute('#plainHttpMark', 'title'), 'Koneksi ke server tanpa enkripsi (HTTP)');
    await page.click('#btnSettings');
    await page.waitForSelector('#settingsModal.flex');
    assert.equal(await page.isVisible('#plainHttpWarn'), true);
    await h.screenshot(page, 'settings-plain-http-1280');

    // Saved with an https address: the program's status after the save clears both.
    await page.evaluate(() => {
      window.__fake.results.Status = { ...window.__fake.results.Status, server_url: 'https://10.1.2.3', plain_http: false };
      window.__fake.results.Sync = window.__fake.results.Status;
    });
    await page.fill('#setUrl', 'https://10.1.2.3');
    await page.click('#btnSaveSettings');
    await page.waitForSelector('#settingsModal', { state: 'hidden' });
    await page.waitForSelector('#statusBadge #plainHttpMark', { state: 'detached' });
    assert.equal(await page.isVisible('#plainHttpWarn'), false);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});

describe('login gate', () => {
  it('asks for a server first, shows the rejection, and after a sign-in syncs and keeps syncing', async () => {
    const b = unconfigured({ results: { IsLoggedIn: false } });
    const page = await open(b, { clock: true });
    await page.waitForSelector('#loginGate.flex');
    await page.fill('#clUser', '  budi ');
    await page.fill('#clPass', ' rahasia ');
    await page.press('#clPass', 'Enter');
    await page.waitForSelector('#clErr:not(.hidden)');
    assert.equal(await page.textContent('#clErr'), 'Atur Server URL & API Token dulu.');
    assert.equal((await h.calls(page, 'Login')).length, 0);

    // Configure from the gate: the dialog lies in front of it and is usable.
    await page.click('#clSettings');
    await page.waitForSelector('#settingsModal.flex');
    await page.evaluate(() => {
      const r = window.__fake.results;
      r.Status = { ...r.Status, has_server_config: true };
    });
    await page.click('#btnSaveSettings');
    await page.waitForSelector('#settingsModal.hidden', { state: 'attached' });

    await page.evaluate(() => (window.__fake.errors.Login = 'username atau password salah'));
    await page.click('#clientLoginForm button[type=submit]');
    await page.waitForFunction(() => document.getElementById('clErr').textContent === 'username atau password salah');
    assert.equal(await page.inputValue('#clPass'), ' rahasia ');
    await page.evaluate(() => (window.__fake.errors.Login = ''));
    await page.click('#clientLoginForm button[type=submit]');
    await page.waitForFunction(() => document.getElementById('clErr').textContent === 'Login gagal.');

    await h.recordToasts(page);
    await page.evaluate(() => {
      delete window.__fake.errors.Login;
      window.__fake.results.Login = { ok: true, username: 'budi' };
    });
    await page.click('#clientLoginForm button[type=submit]');
    await page.waitForSelector('#loginGate.hidden', { state: 'attached' });
    assert.deepEqual((await h.calls(page, 'Login')).at(-1).args, ['budi', ' rahasia ']);
    assert.equal(await page.inputValue('#clPass'), '');
    await page.waitForFunction(() => window.__toastLog.includes('Sinkron selesai • 1 perangkat'));
    const before = (await h.calls(page, 'Sync')).length;
    await page.clock.runFor(10000);
    assert.equal((await h.calls(page, 'Sync')).length, before + 2);
    await page.context().close();
  });
});

describe('window buttons', () => {
  it('minimise, close, and the maximise icon 130 ms after a toggle and 160 ms after a resize', async () => {
    const page = await open(h.runningBridge([h.device('d1')], { results: { IsMaximised: true } }), { clock: true });
    await page.waitForFunction(() => document.getElementById('btnMaxIcon').getAttribute('data-lucide') === 'copy');
    assert.equal(await page.evaluate(() => document.getElementById('btnMaxIcon').tagName.toLowerCase()), 'svg');
    // Stop the page's time, so that only runFor moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 500);

    await page.click('#btnMax');
    assert.equal((await h.calls(page, 'ToggleMaximise')).length, 1);
    await page.clock.runFor(100);
    assert.equal(await page.getAttribute('#btnMaxIcon', 'data-lucide'), 'copy', 'not before 130 ms');
    await page.clock.runFor(40);
    await page.waitForFunction(() => document.getElementById('btnMaxIcon').getAttribute('data-lucide') === 'square');
    assert.equal(await page.evaluate(() => document.getElementById('btnMaxIcon').tagName.toLowerCase()), 'svg');

    // The window changes state behind the page's back; a resize burst corrects the icon.
    await page.evaluate(() => (window.__fake.results.IsMaximised = true));
    const asked = (await h.calls(page, 'IsMaximised')).length;
    for (let i = 0; i < 3; i++) {
      await page.evaluate(() => window.dispatchEvent(new Event('resize')));
      await page.clock.runFor(100);
    }
    assert.equal((await h.calls(page, 'IsMaximised')).length, asked, 'no query during the burst');
    await page.clock.runFor(100);
    await page.waitForFunction(() => document.getElementById('btnMaxIcon').getAttribute('data-lucide') === 'copy');
    assert.equal((await h.calls(page, 'IsMaximised')).length, asked + 1);

    await page.click('#btnMin');
    await page.click('#btnClose');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'CloseWindow'));
    assert.equal((await h.calls(page, 'MinimiseWindow')).length, 1);
    await page.context().close();
  });
});
