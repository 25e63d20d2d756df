// Favourites and recent launches through the real program: the bridge host (with the recorder
// standing in for the remote tools) and the demo server. The lists live in the user's file in the
// data folder, so they outlive a restart of the bridge host; a device that leaves the catalog
// leaves the recents; a damaged file is set aside and the page goes on.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./helpers');
const { built, installRecorder, sampleCatalogWith, startDemoServer, writeSettings, startBridgeHost, stopAll } = require('./real_tools');

const BIN = process.env.ORVANLINK_BIN_DIR || path.join(h.SOURCE_DIR, 'build/bin');
const have = built('orvanlink-bridge-host', 'orvanlink-demo-server', 'orvanlink-test-recorder');
// A bridge host built before the program kept user lists has no such methods.
const hasLists = have && fs.readFileSync(path.join(BIN, 'orvanlink-bridge-host')).includes('NoteLaunch');
const skip = !have ? 'bridge host, demo server or recorder not built' : !hasLists && 'the bridge host has no user lists (GetUserLists, SetFavourite, NoteLaunch)';

const PASSWORD = 'rahasia-daftar-77';
const entry = (id, app, remote) => ({ id, app_type: app, remote_id: remote, username: '', password_enc: PASSWORD, custom_path: '', extra_args: '' });

describe('favourites and recents through the bridge host', { skip }, () => {
  let demo, host, browser, root, dataDir, recDir, catalogFile;

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanlink-page-lists-'));
    dataDir = path.join(root, 'data');
    recDir = path.join(root, 'rec');
    fs.mkdirSync(recDir);
    const anydesk = path.join(root, 'tools', 'anydesk');
    const rustdesk = path.join(root, 'tools', 'rustdesk');
    installRecorder(anydesk);
    installRecorder(rustdesk);
    catalogFile = sampleCatalogWith(root, {
      id: 'dev-a',
      name: 'Daftar Uji A',
      credentials: [entry('ent-a1', 'AnyDesk', '111222333'), entry('ent-a2', 'RustDesk', '444555666')],
    });
    const catalog = JSON.parse(fs.readFileSync(catalogFile, 'utf8'));
    catalog.devices.push({ ...catalog.devices.at(-1), id: 'dev-b', name: 'Daftar Uji B', credentials: [entry('ent-b1', 'AnyDesk', '777888999')] });
    fs.writeFileSync(catalogFile, JSON.stringify(catalog));
    demo = await startDemoServer(catalogFile);
    writeSettings(dataDir, { server_url: demo.url, api_token: 'demo-token', logged_in_user: 'demo', exe_paths: { AnyDesk: anydesk, RustDesk: rustdesk } });
    browser = await h.launchBrowser();
  });

  after(() => stopAll({ browser, host, demo, dir: root }));

  // A fresh bridge host over the same data folder (the previous one stopped first), and the page
  // on it showing the two test devices.
  async function restart() {
    if (host) {
      host.stop();
      await h.sleep(500);
    }
    host = await startBridgeHost(dataDir, { ORVANLINK_PROTECT_BACKEND: 'file', ORVANLINK_RECORD_DIR: recDir });
    const page = await h.openPage(browser, host.url, { path: host.page, width: 1400, height: 900, timeout: 20000 });
    await page.fill('#search', 'Daftar Uji');
    await page.locator('#grid .fav-btn[data-device="dev-a"]').waitFor();
    return page;
  }
  const records = () => fs.readdirSync(recDir).filter((f) => f.endsWith('.json'));
  const recentRow = (page) =>
    page.$$eval('#recentRow:not(.hidden) .recent-btn', (bs) => bs.map((b) => b.getAttribute('data-device') + '/' + b.getAttribute('data-entry')));
  const waitRecents = (page, want) =>
    page.waitForFunction(
      (want) => [...document.querySelectorAll('#recentRow:not(.hidden) .recent-btn')].map((b) => b.getAttribute('data-device') + '/' + b.getAttribute('data-entry')).join() === want.join(),
      want,
      { timeout: 20000 },
    );
  const pressed = (page) => page.$$eval('#grid .fav-btn[aria-pressed="true"]', (bs) => bs.map((b) => b.getAttribute('data-device')));
  const listFiles = () => fs.readdirSync(path.join(dataDir, 'OrvanLink')).filter((f) => f.startsWith('userlists-'));

  it('a star and the launches, in order, outlive a restart; the file is private and holds no password', async () => {
    let page = await restart();
    await page.click('#grid .fav-btn[data-device="dev-a"]');
    await page.waitForSelector('#grid .fav-btn[data-device="dev-a"][aria-pressed="true"]');
    await page.waitForSelector('#categoryTabs [data-fav]');

    await page.click('#grid button.launch[data-entry="ent-a1"]');
    await waitRecents(page, ['dev-a/ent-a1']);
    await page.focus('#grid article:has(.fav-btn[data-device="dev-b"])');
    await page.keyboard.press('Enter');
    await waitRecents(page, ['dev-b/ent-b1', 'dev-a/ent-a1']);
    await page.click('#grid button.launch[data-entry="ent-a2"]');
    await waitRecents(page, ['dev-a/ent-a2', 'dev-b/ent-b1', 'dev-a/ent-a1']);
    // The recorder received each launch, the one from Enter with its card's ID.
    await waitFor(() => records().length === 3);
    const args = records().map((f) => JSON.parse(fs.readFileSync(path.join(recDir, f), 'utf8')).args.join(' '));
    assert.ok(args.some((a) => a.includes('777888999')), JSON.stringify(args));

    const [file] = listFiles();
    assert.ok(file, 'the lists file exists');
    assert.equal(fs.statSync(path.join(dataDir, 'OrvanLink', file)).mode & 0o777, 0o600);
    assert.ok(!fs.readFileSync(path.join(dataDir, 'OrvanLink', file), 'utf8').includes(PASSWORD));
    await page.context().close();

    page = await restart();
    await waitRecents(page, ['dev-a/ent-a2', 'dev-b/ent-b1', 'dev-a/ent-a1']);
    assert.deepEqual(await pressed(page), ['dev-a']);
    assert.match(await page.textContent('#categoryTabs [data-fav]'), /^Favorit \(1\)$/);
    // A recent button starts its entry again and moves to the front.
    await page.click('#recentList .recent-btn[data-entry="ent-a1"]');
    await waitRecents(page, ['dev-a/ent-a1', 'dev-a/ent-a2', 'dev-b/ent-b1']);
    await waitFor(() => records().length === 4);
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource/.test(p)), []);
    await page.context().close();
  });

  it('a device removed from the catalog leaves the recents', async () => {
    const page = await restart();
    await waitRecents(page, ['dev-a/ent-a1', 'dev-a/ent-a2', 'dev-b/ent-b1']);
    const catalog = JSON.parse(fs.readFileSync(catalogFile, 'utf8'));
    catalog.devices = catalog.devices.filter((d) => d.id !== 'dev-b');
    fs.writeFileSync(catalogFile, JSON.stringify(catalog));
    await page.fill('#search', '');
    await page.click('#btnSync');
    await waitRecents(page, ['dev-a/ent-a1', 'dev-a/ent-a2']);
    assert.deepEqual(await recentRow(page), ['dev-a/ent-a1', 'dev-a/ent-a2']);
    await page.context().close();
  });

  it('a damaged lists file is set aside; the page starts empty and keeps working', async () => {
    const [file] = listFiles();
    host.stop();
    host = null;
    await h.sleep(500);
    fs.writeFileSync(path.join(dataDir, 'OrvanLink', file), '{"favourites": ["dev-a"', { mode: 0o600 });
    let page = await restart();
    // Set aside when the page first asks for the lists; the (empty) answer follows.
    await waitFor(() => listFiles().some((f) => f.startsWith(file + '.damaged-')));
    await h.sleep(300);
    assert.deepEqual(await pressed(page), []);
    assert.deepEqual(await recentRow(page), []);
    assert.equal(await page.locator('#categoryTabs [data-fav]').count(), 0);
    assert.ok(listFiles().some((f) => f.startsWith(file + '.damaged-')), JSON.stringify(listFiles()));

    await page.click('#grid .fav-btn[data-device="dev-a"]');
    await page.waitForSelector('#grid .fav-btn[data-device="dev-a"][aria-pressed="true"]');
    await page.click('#grid button.launch[data-entry="ent-a2"]');
    await waitRecents(page, ['dev-a/ent-a2']);
    await page.context().close();
    page = await restart();
    await waitRecents(page, ['dev-a/ent-a2']);
    assert.deepEqual(await pressed(page), ['dev-a']);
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
