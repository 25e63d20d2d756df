// Page timing in Chromium (a figure, not a test), for catalogs of 1,000 and 10,000 devices
// through a stand-in bridge:
// - the first full render: the page's `render` call (from the last list's arrival to the count
//   line), the first screen of cards painted and every card painted (both from the cached
//   lists' arrival, taken from a trace of the renderer), and the CPU time of the page's main
//   thread over all of it (from /proc/<pid>/schedstat, meaningful on a busy machine too);
// - the CPU time of a silent sync that brings identical data, and of one in which one device
//   changed (the page's clock is stopped for the syncs, so only CPU time is reported);
// - the page's JS heap after a full collection and the document's node count;
// - scrolling the card area from top to bottom at BENCH_SCROLL_STEP px per frame (600) under a
//   trace: the longest main-thread task, the tasks over 16 ms, the longest gap between frames
//   (BENCH_SCROLL_FRAMES caps the frames, for a grid that takes minutes to scroll).
// A grid that keeps only the cards near the view counts as whole with its first screen.
// Run: NODE_PATH=client/frontend/node_modules [BENCH_SIZES=1000,10000] node bench/page/render_bench.js [runs]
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
    // Entries as the program's answers carry them (no password, its presence and the tool kind).
    d.credentials = [0, 1].slice(0, 1 + (i % 2)).map((k) =>
      h.programEntry({
        id: `r${i}-${k}`,
        app_type: TOOLS[(i + k) % TOOLS.length],
        remote_id: String(100000000 + i * 7 + k),
        username: k ? 'admin' : '',
        password_enc: 'pw',
        custom_path: '',
        extra_args: '',
      }),
    );
    list.push(d);
  }
  return list;
}

// Renderer processes of this browser (Linux): their main threads do the page's work. Other
// browsers on the machine are left out: only descendants of this node process count.
const browserPid = process.pid;
function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch (_) {
    return 0;
  }
}
function ours(pid) {
  if (!browserPid) return true;
  for (let p = pid, hops = 0; p > 1 && hops < 20; p = parentOf(p), hops++) if (p === browserPid) return true;
  return false;
}
function rendererPids() {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${d}/cmdline`, 'utf8');
      if (cmd.includes('--type=renderer') && cmd.includes('chromium') && ours(Number(d))) out.push(Number(d));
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

// Milliseconds from the 'release' mark to the end of the first Paint after the 'counted' and
// after the 'whole' mark.
function paintsAfter(events) {
  const mark = (name) => events.find((e) => e.name === name && e.cat.includes('user_timing'));
  const release = mark('release');
  const paintEnd = (after) => {
    const p = events
      .filter((e) => e.name === 'Paint' && e.ph === 'X' && e.pid === release.pid && e.ts >= after.ts)
      .sort((a, b) => a.ts - b.ts)[0];
    return p ? (p.ts + p.dur - release.ts) / 1000 : NaN;
  };
  return { first: paintEnd(mark('counted')), whole: paintEnd(mark('whole')) };
}

// The page's JS heap after a full collection, and the document's node count.
async function memoryOf(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  const dom = await cdp.send('Memory.getDOMCounters');
  return { heapMB: heap.usedSize / 1048576, nodes: dom.nodes };
}

// Scrolls the card area from top to bottom, STEP px per frame (a fast, steady fling), under a
// trace of the renderer. Answers the longest main-thread task, how many tasks took over 16 ms,
// and the longest gap between two animation frames the page saw.
const STEP = Number(process.env.BENCH_SCROLL_STEP || 600);
// At most this many frames (0: to the bottom); a grid of every card can take minutes to scroll.
const MAX_FRAMES = Number(process.env.BENCH_SCROLL_FRAMES || 0);
async function scrollThrough(page, cdp) {
  await page.clock.resume();
  const events = [];
  const onData = (e) => events.push(...e.value);
  cdp.on('Tracing.dataCollected', onData);
  const traced = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', {
    categories: 'devtools.timeline,disabled-by-default-devtools.timeline,toplevel,blink.user_timing',
    transferMode: 'ReportEvents',
  });
  const seen = await page.evaluate(
    (args) =>
      new Promise((resolve) => {
        const [step, maxFrames] = args;
        const main = document.querySelector('main');
        main.scrollTop = 0;
        let last = performance.now();
        let worst = 0;
        let frames = 0;
        performance.mark('scroll-start');
        const tick = () => {
          const now = performance.now();
          worst = Math.max(worst, now - last);
          last = now;
          frames++;
          if (main.scrollTop + main.clientHeight >= main.scrollHeight - 1 || (maxFrames && frames >= maxFrames)) {
            performance.mark('scroll-end');
            resolve({ frames, worstGap: worst, height: main.scrollHeight });
            return;
          }
          main.scrollTop += step;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(() => {
          last = performance.now();
          requestAnimationFrame(tick);
        });
      }),
    [STEP, MAX_FRAMES],
  );
  await cdp.send('Tracing.end');
  await traced;
  cdp.off('Tracing.dataCollected', onData);
  // Top-level tasks of the renderer's main thread (the busiest CrRendererMain of the trace; the
  // trace spans the scroll and little else).
  const mains = new Set(
    events
      .filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args && e.args.name === 'CrRendererMain')
      .map((e) => e.pid + ':' + e.tid),
  );
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || e.name !== 'ThreadControllerImpl::RunTask' || !mains.has(e.pid + ':' + e.tid)) continue;
    const k = e.pid + ':' + e.tid;
    if (!byThread.has(k)) byThread.set(k, []);
    byThread.get(k).push(e);
  }
  let tasks = [];
  let busiest = -1;
  for (const list of byThread.values()) {
    const sum = list.reduce((a, e) => a + e.dur, 0);
    if (sum > busiest) {
      busiest = sum;
      tasks = list;
    }
  }
  const seconds = tasks.length ? (Math.max(...tasks.map((t) => t.ts + t.dur)) - Math.min(...tasks.map((t) => t.ts))) / 1e6 : NaN;
  const durs = tasks.map((t) => t.dur / 1000);
  return {
    frames: seen.frames,
    worstGap: seen.worstGap,
    longestTask: durs.length ? Math.max(...durs) : NaN,
    over16: durs.filter((d) => d > 16).length,
    seconds,
  };
}

async function measure(browser, base, n) {
  // With GetCatalogChanges, as the program has it (a page that does not know it fetches the
  // whole lists). The stand-in computes its answers inside the page, so its diff of the two
  // device lists (by object first, by JSON text where the objects differ) counts in the page's
  // CPU time of a changed sync.
  const bridge = { ...h.runningBridge(catalog(n)), changes: true };
  // Boot waits at the cached lists for the first render, and before its first sync for the fake
  // clock: the first render is timed with the browser's real frames.
  bridge.holds = { GetDevices: true, IsLoggedIn: true };
  const page = await h.openPage(browser, base, { width: 1400, height: 900, bridge, timeout: 120000 });
  await page.waitForFunction(() => window.__fake.waiting.GetDevices, null, { polling: 50 });
  await h.sleep(300);

  // The frames are taken from a trace of the renderer: the end of the first Paint after the
  // count line is set, and after the grid holds every card.
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const traced = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,blink.user_timing', transferMode: 'ReportEvents' });

  // First render: from the cached lists' arrival to the next painted frame, and on to the grid
  // holding every card. `render` is the page's own work from the last list's arrival
  // (GetCategories) to the count line being set.
  const first = await cpuOf(() =>
    page.evaluate(
      (n) =>
        new Promise((resolve) => {
          const grid = document.getElementById('grid');
          const t0 = performance.now();
          const r = {};
          const done = () => {
            if (r.frame === undefined || r.whole === undefined) return;
            resolve(r);
          };
          // A windowed grid (data-window set) is whole once its first screen is in; a grid of
          // every card once it holds n of them.
          new MutationObserver((_, obs) => {
            if (grid.childElementCount < n && !grid.hasAttribute('data-window')) return;
            obs.disconnect();
            r.whole = performance.now() - t0;
            performance.mark('whole');
            requestAnimationFrame(() =>
              setTimeout(() => {
                r.wholeFrame = performance.now() - t0;
                done();
              }),
            );
          }).observe(grid, { childList: true });
          new MutationObserver((_, obs) => {
            obs.disconnect();
            const t1 = performance.now();
            const cats = window.__fake.calls.find((c) => c.method === 'GetCategories');
            r.script = t1 - t0;
            performance.mark('counted');
            r.render = t1 - cats.at;
            requestAnimationFrame(() =>
              setTimeout(() => {
                r.frame = performance.now() - t0;
                done();
              }),
            );
          }).observe(document.getElementById('countLabel'), { childList: true, characterData: true, subtree: true });
          performance.mark('release');
          window.__fake.release('GetDevices');
        }),
      n,
    ),
  );
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
  await cdp.send('Tracing.end');
  await traced;
  first.paint = paintsAfter(events);
  await h.sleep(300);
  await page.clock.install();
  await page.evaluate(() => window.__fake.release('IsLoggedIn'));
  // Stop the page's clock: the auto-sync then runs only when the script below moves time on.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 500);
  const cards = await page.$$eval('#grid article', (a) => a.length);

  // Let boot's own first sync finish, then run exactly the next auto-sync.
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'), null, { timeout: 60000 });
  await page.waitForFunction(() => !document.getElementById('btnSync').disabled, null, { timeout: 60000 });
  await h.sleep(300);
  // One auto-sync, its CPU time taken from the moment the page's clock moves on to the end of
  // the sync (the sync button enabled again, and a frame after it).
  const nextSync = () =>
    cpuOf(async () => {
      await page.evaluate(() => {
        const b = document.getElementById('btnSync');
        window.__syncDone = new Promise((resolve) => {
          new MutationObserver((_, obs) => {
            if (b.disabled) return;
            obs.disconnect();
            resolve();
          }).observe(b, { attributes: true, attributeFilter: ['disabled'] });
        });
      });
      await page.clock.runFor(5000);
      await page.evaluate(() => window.__syncDone);
      await h.sleep(100);
    });
  const sync = await nextSync();
  // A sync in which one device changed its status.
  await page.evaluate(() => {
    const list = window.__fake.results.GetDevices.slice();
    const i = list.length >> 1;
    list[i] = { ...list[i], status: list[i].status === 'online' ? 'offline' : 'online' };
    window.__fake.results.GetDevices = list;
  });
  const changed = await nextSync();
  const syncs = await page.evaluate(() => window.__fake.calls.filter((c) => c.method === 'Sync').length);
  const memory = await memoryOf(cdp);
  const scroll = await scrollThrough(page, cdp);
  await page.context().close();
  return { n, cards, first, sync, changed, syncs, memory, scroll };
}

(async () => {
  const runs = Number(process.argv[2] || 3);
  const srv = await h.serveStatic();
  const browser = await h.launchBrowser();
  const f = (x) => x.toFixed(1).padStart(7);
  try {
    console.log('devices   first render: render()  first screen painted  all cards painted  CPU     silent sync CPU: unchanged  one device changed' +
      '  | heap MB  DOM nodes | scroll: frames  seconds  longest task  tasks>16ms  longest rAF gap');
    const sizes = (process.env.BENCH_SIZES || '1000,10000').split(',').map(Number);
    for (const n of sizes) {
      for (let r = 0; r < runs; r++) {
        const m = await measure(browser, srv.url, n);
        if (m.syncs !== 3) throw new Error(`unexpected state: ${m.syncs} syncs`);
        console.log(
          `${String(n).padStart(7)}  ${f(m.first.wall.render)}           ${f(m.first.paint.first)}            ${f(m.first.paint.whole)}  ${f(m.first.cpu)}` +
            `                     ${f(m.sync.cpu)}    ${f(m.changed.cpu)}` +
            `  | ${f(m.memory.heapMB)}  ${String(m.memory.nodes).padStart(8)} | ${String(m.scroll.frames).padStart(6)}  ${f(m.scroll.seconds)}  ${f(m.scroll.longestTask)}  ${String(m.scroll.over16).padStart(6)}  ${f(m.scroll.worstGap)}`,
        );
      }
    }
  } finally {
    await browser.close();
    await srv.close();
  }
  console.log(`load average during the run: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
})();
