// Page timing in Chromium (a figure, not a test): the first full render and a silent sync that
// brings identical data, for catalogs of 1,000 and 10,000 devices, through a stand-in bridge.
// Reported as CPU time of the page's main thread (from /proc/<pid>/schedstat of the renderer),
// which stays meaningful on a busy machine; the first render also with the time the page saw
// (the page's clock is stopped for the sync, so only its CPU time is reported).
// Run: NODE_PATH=client/frontend/node_modules node bench/page/render_bench.js [runs]
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const h = require(path.join(__dirname, '../../tests/page/helpers.js'));

const GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==';
const TOOLS = ['AnyDesk', 'RustDesk', 'Remote Desktop', 'TightVNC', 'OpenSSH', 'TeamViewer'];

function catalog(n) {
  const list = [];
  for (let i = 0; i < n; i++) {
    const d = h.device('d' + i, {
      name: `Perangkat ${i} ${['Kasir', 'Server', 'Kantor'][i % 3]}`,
      category: 'Kategori ' + (i % 12),
      location: 'Lokasi ' + (i % 7),
      status: i % 4 ? 'online' : 'offline',
      notes: i % 5 ? '' : 'Catatan untuk perangkat ' + i,
      photos: i % 3 ? null : [GIF],
    });
    d.credentials = [0, 1].slice(0, 1 + (i % 2)).map((k) => ({
      id: `r${i}-${k}`,
      app_type: TOOLS[(i + k) % TOOLS.length],
      remote_id: String(100000000 + i * 7 + k),
      username: k ? 'admin' : '',
      password_enc: 'pw',
      custom_path: '',
      extra_args: '',
    }));
    list.push(d);
  }
  return list;
}

// Renderer processes of this browser (Linux): their main threads do the page's work.
function rendererPids() {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${d}/cmdline`, 'utf8');
      if (cmd.includes('--type=renderer') && cmd.includes('chromium')) out.push(Number(d));
    } catch (_) {
      // Gone meanwhile.
    }
  }
  return out;
}
function cpuNs(pids) {
  const m = new Map();
  for (const p of pids) {
    try {
      m.set(p, Number(fs.readFileSync(`/proc/${p}/schedstat`, 'utf8').split(' ')[0]));
    } catch (_) {
      m.set(p, 0);
    }
  }
  return m;
}
// CPU ms of the busiest renderer main thread while `fn` runs.
async function cpuOf(fn) {
  const pids = rendererPids();
  const a = cpuNs(pids);
  const wall = await fn();
  const b = cpuNs(pids);
  let best = 0;
  for (const p of pids) best = Math.max(best, (b.get(p) - a.get(p)) / 1e6);
  return { cpu: best, wall };
}

async function measure(browser, base, n) {
  const bridge = h.runningBridge(catalog(n));
  bridge.holds = { GetDevices: true };
  const page = await h.openPage(browser, base, { width: 1400, height: 900, bridge, timeout: 120000, clock: true });
  await page.waitForFunction(() => window.__fake.waiting.GetDevices, null, { polling: 50 });
  await h.sleep(300);

  // First render: from the cached lists' arrival to the next painted frame.
  const first = await cpuOf(() =>
    page.evaluate(
      () =>
        new Promise((resolve) => {
          const t0 = performance.now();
          new MutationObserver((_, obs) => {
            obs.disconnect();
            const script = performance.now() - t0;
            requestAnimationFrame(() => setTimeout(() => resolve({ script, frame: performance.now() - t0 })));
          }).observe(document.getElementById('countLabel'), { childList: true, characterData: true, subtree: true });
          window.__fake.release('GetDevices');
        }),
    ),
  );
  // Stop the page's clock: the auto-sync then runs only when the script below moves time on.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 500);
  const cards = await page.$$eval('#grid article', (a) => a.length);

  // Let boot's own first sync finish, then run exactly the next auto-sync.
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'), null, { timeout: 60000 });
  await page.waitForFunction(() => !document.getElementById('btnSync').disabled, null, { timeout: 60000 });
  await h.sleep(300);
  const sync = await cpuOf(async () => {
    await page.evaluate(() => {
      const b = document.getElementById('btnSync');
      window.__syncDone = new Promise((resolve) => {
        const t0 = performance.now();
        new MutationObserver((_, obs) => {
          if (b.disabled) return;
          obs.disconnect();
          resolve(performance.now() - t0);
        }).observe(b, { attributes: true, attributeFilter: ['disabled'] });
      });
    });
    await page.clock.runFor(5000);
    return page.evaluate(() => window.__syncDone);
  });
  const syncs = await page.evaluate(() => window.__fake.calls.filter((c) => c.method === 'Sync').length);
  await page.context().close();
  return { n, cards, first, sync, syncs };
}

(async () => {
  const runs = Number(process.argv[2] || 3);
  const srv = await h.serveStatic();
  const browser = await h.launchBrowser();
  const f = (x) => x.toFixed(1).padStart(7);
  try {
    console.log('devices  first render: CPU ms / page ms (to frame ms)   unchanged silent sync: CPU ms');
    for (const n of [1000, 10000]) {
      for (let r = 0; r < runs; r++) {
        const m = await measure(browser, srv.url, n);
        if (m.cards !== n || m.syncs !== 2) throw new Error(`unexpected state: ${m.cards} cards, ${m.syncs} syncs`);
        console.log(
          `${String(n).padStart(7)}  ${f(m.first.cpu)} / ${f(m.first.wall.script)} (${f(m.first.wall.frame)})` +
            `                ${f(m.sync.cpu)}`,
        );
      }
    }
  } finally {
    await browser.close();
    await srv.close();
  }
  console.log(`load average during the run: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
})();
