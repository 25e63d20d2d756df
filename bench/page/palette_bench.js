// Launcher palette timing in Chromium (a figure, not a test), for catalogs of 1,000 and 10,000
// devices through a stand-in bridge:
// - opening it (Ctrl+K): the first time, which makes the catalog's search text, and again;
// - each keystroke of a typing sequence (typing on, deleting, clearing, an address, a tool and
//   a place): from the input event to the list updated (`script`: matching and the rows put
//   in) and to the next frame (which also waits for the display's next tick);
// - for each, the CPU time of the page's main thread (Performance.getMetrics ThreadTime), the
//   figure that holds on a busy machine; "no keystroke" is the same step doing nothing, the
//   overhead of measuring (the DevTools calls and a frame);
// - the matching alone (match.js on the same queries).
// Events are dispatched in the page, so the figures are the page's own work, without the time
// the browser takes to deliver a key press.
// Run: NODE_PATH=client/frontend/node_modules [BENCH_SIZES=1000,10000] [BENCH_ROUNDS=3]
//      node bench/page/palette_bench.js [runs]
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const h = require(path.join(__dirname, '../../tests/page/helpers.js'));

const TYPES = ['Kasir', 'Server', 'PC', 'Laptop', 'NAS', 'Router', 'Mikrotik', 'Scanner', 'NVR', 'DVR', 'Terminal', 'Printer'];
const WORDS = ['Utama', 'Ekspres', 'Lantai 2', 'Keuangan', 'HRD', 'Direktur', 'Gudang', 'Arsip', 'Backup', 'Aplikasi', 'Database', 'Parkiran'];
const CITIES = ['Jakarta Pusat', 'Surabaya', 'Bandung', 'Denpasar', 'Medan', 'Makassar', 'Semarang', 'Palembang', 'Yogyakarta',
  'Balikpapan', 'Manado', 'Pontianak', 'Malang', 'Bogor', 'Bekasi', 'Tangerang', 'Batam', 'Padang', 'Kupang', 'Ambon'];
const CATEGORIES = ['Kasir', 'Server', 'Kantor', 'Gudang', 'CCTV', 'Jaringan', 'Café Résidence'];
const TOOLS = ['AnyDesk', 'RustDesk', 'Remote Desktop', 'TightVNC', 'OpenSSH', 'TeamViewer', 'UltraViewer', 'Custom'];

function catalog(n) {
  const list = [];
  for (let i = 0; i < n; i++) {
    const city = CITIES[i % CITIES.length];
    const ip = `192.168.${(i >> 8) & 255}.${i & 255}`;
    const d = h.device('d' + i, {
      name: `${TYPES[i % TYPES.length]} ${WORDS[(i >> 2) % WORDS.length]} ${city} ${Math.floor(i / 240) + 1}`,
      category: CATEGORIES[i % CATEGORIES.length],
      location: city,
      ip_address: ip,
      status: i % 4 ? 'online' : 'offline',
    });
    d.credentials = [0, 1, 2].slice(0, 1 + (i % 3)).map((k) => {
      const tool = TOOLS[(i + k * 3) % TOOLS.length];
      const byHost = /Desktop|VNC|SSH|Custom/.test(tool);
      // As the program's answers carry an entry (no password, its presence and the tool kind).
      return h.programEntry({
        id: `r${i}-${k}`,
        app_type: tool,
        remote_id: byHost ? (tool === 'OpenSSH' ? 'admin@' + ip : ip) : String(100000000 + i * 7 + k),
        username: k ? 'admin' : '',
        password_enc: 'pw',
        custom_path: '',
        extra_args: '',
      });
    });
    list.push(d);
  }
  return list;
}

// Input values, one per keystroke: typing on and deleting, clearing (the recents and
// favourites view), an address, a tool and a place.
const STEPS = (() => {
  const out = [];
  const type = (from, to) => {
    for (let i = from.length + 1; i <= to.length; i++) out.push(to.slice(0, i));
  };
  type('', 'kasir utama');
  for (let s = 'kasir utama'; s.length > 'kasir'.length; ) out.push((s = s.slice(0, -1)));
  out.push('');
  type('', '192.168.1');
  out.push('');
  type('', 'rust med');
  return out;
})();

// One step in the page: `act` ('open', 'close', 'none' or an input value), then the list's
// layout forced, then the next frame. Answers wall-clock ms to each point.
function step(act) {
  const list = document.getElementById('paletteList');
  const input = document.getElementById('paletteInput');
  return new Promise((resolve) => {
    requestAnimationFrame(() =>
      setTimeout(() => {
        const t0 = performance.now();
        if (act === 'open') {
          window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true }));
        } else if (act === 'close') {
          input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
        } else if (act !== 'none') {
          input.value = act;
          input.dispatchEvent(new Event('input', { bubbles: true }));
        }
        const t1 = performance.now();
        void list.offsetHeight;
        const t2 = performance.now();
        requestAnimationFrame(() =>
          setTimeout(() => resolve({ script: t1 - t0, layout: t2 - t0, frame: performance.now() - t0, rows: list.childElementCount })),
        );
      }),
    );
  });
}

async function measure(browser, base, n, rounds) {
  const devices = catalog(n);
  const favourites = devices.filter((_, i) => i % 97 === 0).map((d) => d.id);
  const page = await h.openPage(browser, base, { width: 1400, height: 900, bridge: h.runningBridge(devices), timeout: 120000 });
  try {
    await page.waitForFunction((n) => document.getElementById('countLabel').textContent.includes(`dari ${n} perangkat`), n, { timeout: 120000 });
    await page.waitForSelector('#grid article');
    await page.evaluate(async (favourites) => {
      const { state } = await import('/assets/app.js');
      state.favourites = new Set(favourites);
      state.recents = state.devices.slice(0, 10).map((d) => ({ device_id: d.id, entry_id: d.credentials[0].id, app_type: '', at: '' }));
    }, favourites);
    await h.sleep(500);
    // CPU time of the page's main thread for each step (the figure that holds on a busy
    // machine), besides the wall-clock times the page measures.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const cpu = async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      return metrics.find((m) => m.name === 'ThreadTime').value * 1000;
    };
    const run = async (act) => {
      const c0 = await cpu();
      const r = await page.evaluate(step, act);
      r.cpu = (await cpu()) - c0;
      return r;
    };
    const out = { coldOpen: [], open: [], keys: [], idle: [], match: [] };
    for (let round = 0; round < rounds; round++) {
      // A catalog list the palette has not seen: the first open makes its search text.
      await page.evaluate(async () => {
        const { state } = await import('/assets/app.js');
        state.devices = state.devices.slice();
      });
      out.coldOpen.push(await run('open'));
      await run('close');
      out.open.push(await run('open'));
      for (const value of STEPS) out.keys.push(await run(value));
      for (let i = 0; i < 5; i++) out.idle.push(await run('none'));
      await run('close');
    }
    // The matching alone, with the search text made already.
    out.match = await page.evaluate(async (steps) => {
      const { matchRows, state } = await import('/assets/app.js');
      const times = [];
      for (let round = 0; round < 4; round++) {
        for (const value of steps) {
          if (!value) continue;
          const m0 = performance.now();
          matchRows(state.devices, value, { favourites: state.favourites, limit: 50 });
          times.push(performance.now() - m0);
        }
      }
      return times;
    }, STEPS);
    return out;
  } finally {
    await page.context().close();
  }
}

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * (s.length - 1) + 0.5))];
  return { med: q(0.5), p10: q(0.1), p90: q(0.9), max: s[s.length - 1] };
}

(async () => {
  const runs = Number(process.argv[2] || 1);
  const rounds = Number(process.env.BENCH_ROUNDS || 3);
  const srv = await h.serveStatic();
  const browser = await h.launchBrowser();
  const f = (x) => x.toFixed(2).padStart(6);
  const st = (xs) => {
    const s = stats(xs);
    return `${f(s.med)} [${f(s.p10)} ${f(s.p90)}] max ${f(s.max)}`;
  };
  const line = (label, xs) => console.log(`  ${label.padEnd(26)} wall script ${st(xs.map((x) => x.script))} | to frame ${st(xs.map((x) => x.frame))} | main-thread CPU ${st(xs.map((x) => x.cpu))}`);
  try {
    console.log(`machine: ${require('node:os').cpus().length} cores, load average at start: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
    console.log(`keystrokes per round: ${STEPS.length} ${JSON.stringify(STEPS)}; ${rounds} rounds; ms as median [p10 p90] max`);
    const sizes = (process.env.BENCH_SIZES || '1000,10000').split(',').map(Number);
    for (const n of sizes) {
      for (let r = 0; r < runs; r++) {
        const m = await measure(browser, srv.url, n, rounds);
        console.log(`${n} devices, run ${r + 1}`);
        line('open, new catalog list', m.coldOpen);
        line('open again', m.open);
        line('keystroke', m.keys);
        line('no keystroke (overhead)', m.idle);
        console.log(`  matching alone (match.js)  ${st(m.match)}`);
      }
    }
  } finally {
    await browser.close();
    await srv.close();
  }
  console.log(`load average at the end: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
})();
