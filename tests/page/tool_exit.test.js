// Word when a started tool ends: the program's app:process "exit" event turns into an error
// toast when the tool failed right after its start, and into nothing otherwise. Once through a
// stand-in bridge (which ends count), once for real through the bridge host with a tool that
// exits with status 3 after 100 ms.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./helpers');

const env = h.useStaticPage();

describe('tool exit through a stand-in bridge', () => {
  it('shows an error toast only for a quick end with a non-zero status that the user did not cause', async () => {
    const page = await env.open(h.runningBridge([h.device('d1')]));
    await h.recordToasts(page);
    const end = (over) => ({ action: 'exit', app: 'SSH', device: 'Device d1', killed: false, pid: 42, seconds: 0, status: 255, ...over });
    const cases = [
      [{ action: 'start', status: undefined, seconds: undefined, killed: undefined }, null],
      [{ status: 0 }, null],
      [{ killed: true, status: 137 }, null],
      [{ seconds: 10 }, null],
      [{ seconds: 600, status: 1 }, null],
      [{}, 'SSH berhenti dengan status 255'],
      [{ app: 'alat.exe', seconds: 9, status: 3 }, 'alat.exe berhenti dengan status 3'],
    ];
    for (const [over, want] of cases) {
      const before = (await h.loggedToasts(page)).length;
      await page.evaluate((ev) => window.__orvanlinkDeliver('app:process', JSON.stringify(ev)), end(over));
      await h.sleep(100);
      const shown = (await h.loggedToasts(page)).slice(before);
      assert.deepEqual(shown, want ? [want] : [], JSON.stringify(over));
    }
    assert.match(await page.getAttribute('#toasts > div:last-child', 'class'), /rose-500/);
    assert.equal(await page.getAttribute('#toasts > div:last-child', 'role'), 'alert');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});

const { built, installRecorder, sampleCatalogWith, startDemoServer, writeSettings, startBridgeHost, stopAll } = require('./real_tools');

const have = built('orvanlink-bridge-host', 'orvanlink-demo-server', 'orvanlink-test-recorder');

describe('tool exit through the bridge host', { skip: !have && 'bridge host, demo server or recorder not built' }, () => {
  const DEVICE = 'Mesin Uji Gagal Mulai';
  let demo, host, browser, root, program;

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-exit-'));
    const dataDir = path.join(root, 'data');
    // The user's own program for custom entries: it needs no approval.
    program = path.join(root, 'tools', 'alat-uji');
    installRecorder(program);
    const catalog = sampleCatalogWith(root, {
      id: 'dev-gagal',
      name: DEVICE,
      credentials: [{ id: 'rem-gagal', app_type: 'Custom', remote_id: '10.9.8.7', username: '', password_enc: '', custom_path: '', extra_args: '' }],
    });
    demo = await startDemoServer(catalog);
    writeSettings(dataDir, { server_url: demo.url, api_token: 'demo-token', logged_in_user: 'demo', exe_paths: { Custom: program } });
    host = await startBridgeHost(dataDir, {
      ORVANLINK_PROTECT_BACKEND: 'file',
      ORVANLINK_RECORD_DIR: '',
      ORVANLINK_RECORD_EXIT_CODE: '3',
      ORVANLINK_RECORD_SLEEP_MS: '100',
    });
    browser = await h.launchBrowser();
  });

  after(() => stopAll({ browser, host, demo, dir: root }));

  it('a tool that exits with status 3 after 100 ms is reported as failed', async () => {
    const page = await h.openPage(browser, host.url, { path: host.page, width: 1400, height: 900, timeout: 20000 });
    await page.waitForSelector('#grid article', { timeout: 20000 });
    await page.fill('#search', DEVICE);
    const button = page.locator('#grid button.launch[data-device="dev-gagal"]');
    await button.waitFor({ timeout: 20000 });
    await h.recordToasts(page);
    await button.click();
    await h.waitForToast(page, 'alat-uji berhenti dengan status 3', 10000);
    await h.waitForToast(page, 'Membuka alat-uji 10.9.8.7 (PID ', 10000);
    const shown = await h.loggedToasts(page);
    assert.ok(shown.some((t) => t.startsWith('Membuka alat-uji 10.9.8.7 (PID ')), JSON.stringify(shown));
    // The end can overtake the reply to the launch, so the error is not always the last toast.
    assert.match(await page.locator('#toasts > div', { hasText: 'berhenti dengan status 3' }).getAttribute('class'), /rose-500/);
    await h.screenshot(page, 'tool-exit-1400');
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource/.test(p)), []);
    await page.context().close();
  });
});
