// Shared helpers of the page tests: a static server for the page assembled in the build tree,
// Debian's Chromium through playwright-core, the real bridge script behind a stand-in transport,
// and small waiting utilities.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');

const SOURCE_DIR = process.env.ORVANLINK_SOURCE_DIR || path.resolve(__dirname, '../..');
const DIST_DIR = process.env.ORVANLINK_FRONTEND_DIST || path.join(SOURCE_DIR, 'build/client/frontend/page');
const BRIDGE_SCRIPT = process.env.ORVANLINK_BRIDGE_SCRIPT || path.join(SOURCE_DIR, 'client/shell/bridge.js');

// The program's bound methods, as its method table names them.
const PAGE_METHODS = [
  'Version', 'MinimiseWindow', 'ToggleMaximise', 'CloseWindow', 'IsMaximised', 'Sync', 'Search', 'Status',
  'GetDevices', 'GetCategories', 'GetLocations', 'LastSyncAt', 'TestServer', 'Login', 'Logout', 'IsLoggedIn',
  'CurrentUser', 'Launch', 'LaunchEntry', 'KillProcess', 'TestExePath', 'GetSettings', 'SaveSettings', 'ApprovePath', 'RevokePath',
  'GetCatalogRevision',
  'GetUserLists', 'SetFavourite', 'NoteLaunch',
  'Lock', 'IsLocked', 'Unlock',
  'GetProcesses', 'CheckReachability', 'GetToolKinds',
];

// The program's tool kinds, in its order, as GetToolKinds describes them (all available here).
const TOOL_KINDS = [
  ['anydesk', 'AnyDesk', 'AnyDesk', 'monitor-play', 'rose', false],
  ['ultraviewer', 'UltraViewer', 'UltraViewer', 'monitor-check', 'amber', false],
  ['teamviewer', 'TeamViewer', 'TeamViewer', 'monitor-dot', 'sky', false],
  ['rustdesk', 'RustDesk', 'RustDesk', 'monitor-smartphone', 'cyan', false],
  ['rdp', 'RDP', 'RDP', 'app-window', 'indigo', true],
  ['vnc', 'VNC', 'VNC', 'monitor', 'emerald', true],
  ['ssh', 'SSH', 'SSH', 'terminal', 'purple', true],
  ['custom', 'Custom', 'Custom', 'square-terminal', 'slate', false],
].map(([key, label, display_name, icon, colour, takes_host]) => ({
  key, label, display_name, icon, colour, takes_host, available: true, reason: '',
}));
const ARTIFACT_DIR = process.env.ORVANLINK_PAGE_ARTIFACTS || path.join(SOURCE_DIR, 'test-artifacts/page');

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
};

// Serves `root` on 127.0.0.1 at a free port. `extra(req, res)` may answer a request first
// (return true when it did). Resolves to { url, close }.
function serveStatic(root = DIST_DIR, extra = null) {
  const server = http.createServer((req, res) => {
    if (extra && extra(req, res)) return;
    let rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (rel === '/') rel = '/index.html';
    const file = path.resolve(root, '.' + rel);
    if (!file.startsWith(path.resolve(root) + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
      res.end(data);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        close: () =>
          new Promise((r) => {
            server.closeAllConnections();
            server.close(() => r());
          }),
      });
    });
  });
}

// `args`: more Chromium switches, e.g. --host-resolver-rules to give 127.0.0.1 other names.
function launchBrowser({ args = [] } = {}) {
  return chromium.launch({ executablePath: process.env.ORVANLINK_CHROMIUM || '/usr/bin/chromium', args: [...CHROMIUM_ARGS, ...args] });
}

// The program's tool-kind key of a free-text app_type (as its tool-kind table matches it).
function toolKindOf(type) {
  const t = (type == null ? '' : String(type)).toLowerCase();
  if (t.includes('anydesk')) return 'anydesk';
  if (t.includes('ultraviewer') || t.includes('ultra viewer')) return 'ultraviewer';
  if (t.includes('teamviewer') || t.includes('team viewer')) return 'teamviewer';
  if (t.includes('rustdesk') || t.includes('rust desk')) return 'rustdesk';
  if (t === 'rdp' || t.includes('remote desktop')) return 'rdp';
  if (t.includes('vnc')) return 'vnc';
  if (t.includes('ssh')) return 'ssh';
  return 'custom';
}

// A catalog entry as the program's answers carry it: no password, whether it has one, its kind.
function programEntry(r) {
  return r && typeof r === 'object'
    ? { ...r, password_enc: '', has_password: !!r.password_enc, tool_kind: r.tool_kind || toolKindOf(r.app_type) }
    : r;
}

// The stand-in transport, evaluated in the page before the bridge script. Driven by data so that
// tests can change answers with page.evaluate: `results[Method]` is the answer, `errors[Method]`
// a rejection text, `delays[Method]` a delay in ms. Every call is logged in `calls`.
//
// With cfg.changes the program's GetCatalogChanges is there too (see `changes`).
//
// results.GetDevices is the program's catalog (passwords included, as tests write it); the
// answers that carry entries give them as the program does: `password_enc` empty, `has_password`
// and `tool_kind` (the program's key for the entry's app_type) added. LaunchEntry looks the entry
// up there and logs what it would start in `launched` (answer: results.LaunchEntry, or a pid).
function fakeTransport(cfg) {
  const entryOut = window.__programEntry;
  const kindOf = window.__toolKindOf;
  const needsOut = (r) => r && typeof r === 'object' && (r.password_enc !== '' || typeof r.has_password !== 'boolean' || !r.tool_kind);
  // A device list as the program answers it: devices already in that form are passed as they are.
  const devicesOut = (list) =>
    Array.isArray(list)
      ? list.map((d) => (d && Array.isArray(d.credentials) && d.credentials.some(needsOut) ? { ...d, credentials: d.credentials.map(entryOut) } : d))
      : list;
  const fake = {
    kindOf,
    launched: [],
    results: cfg.results || {},
    errors: cfg.errors || {},
    delays: cfg.delays || {},
    // holds[Method]: the call waits until the test calls __fake.release(Method).
    holds: cfg.holds || {},
    waiting: {},
    calls: [],
    // The catalog revision (unless results.GetCatalogRevision fixes it): it rises whenever a test
    // has put other lists into results since the last time it was asked for.
    rev: 1,
    lists: null,
    revision() {
      const now = [fake.results.GetDevices, fake.results.GetCategories, fake.results.GetLocations];
      if (fake.lists && now.some((l, i) => l !== fake.lists[i])) fake.rev++;
      fake.lists = now;
      // The devices of the last three revisions, for GetCatalogChanges.
      fake.held.set(fake.rev, now[0]);
      for (const r of fake.held.keys()) if (r < fake.rev - 2) fake.held.delete(r);
      return fake.rev;
    },
    held: new Map(),
    run: 'fake-run',
    // GetCatalogChanges([since, run]) as the program answers it: the devices added (with their
    // position), changed and removed since a revision it still holds, of this run or of none
    // (run ''); else, or when ids repeat or kept devices changed order, the whole catalog.
    changes([since, run]) {
      const rev = fake.revision();
      const now = fake.results.GetDevices || [];
      const out = { run: fake.run, revision: rev, whole: true };
      const old = run === '' || run === fake.run ? fake.held.get(since) : undefined;
      const delta = old ? fake.diff(old, now) : null;
      if (delta) Object.assign(out, { whole: false }, delta);
      else out.devices = devicesOut(now);
      out.categories = fake.results.GetCategories || [];
      out.locations = fake.results.GetLocations || [];
      return out;
    },
    diff(old, now) {
      const at = new Map();
      for (let i = 0; i < old.length; i++) {
        if (at.has(old[i].id)) return null;
        at.set(old[i].id, i);
      }
      const added = [];
      const changed = [];
      const kept = new Set();
      let next = 0;
      for (let i = 0; i < now.length; i++) {
        const d = now[i];
        if (!at.has(d.id)) {
          if (added.some((a) => a.device.id === d.id)) return null;
          added.push({ at: i, device: devicesOut([d])[0] });
          continue;
        }
        const was = at.get(d.id);
        if (was < next) return null;
        next = was + 1;
        kept.add(d.id);
        if (old[was] !== d && JSON.stringify(old[was]) !== JSON.stringify(d)) changed.push(devicesOut([d])[0]);
      }
      const removed = old.filter((d) => !kept.has(d.id)).map((d) => d.id);
      return { added, changed, removed };
    },
    // The user's lists, kept in memory as the program keeps them in its file (cfg.userLists
    // gives a start): favourites, and recents newest first, at most 10, one per device and entry,
    // answered only while their device and entry are in the catalog.
    userLists: {
      favourites: [...((cfg.userLists && cfg.userLists.favourites) || [])],
      recents: [...((cfg.userLists && cfg.userLists.recents) || [])],
    },
    entryInCatalog(deviceId, entryId) {
      const d = (fake.results.GetDevices || []).find((x) => x && x.id === deviceId);
      return !!d && (d.credentials || []).some((r) => r && r.id === entryId);
    },
    listsAnswer() {
      const u = fake.userLists;
      return { favourites: [...u.favourites], recents: u.recents.filter((r) => fake.entryInCatalog(r.device_id, r.entry_id)) };
    },
    userListsCall(method, args) {
      const u = fake.userLists;
      if (method === 'SetFavourite') {
        const [id, on] = args;
        u.favourites = u.favourites.filter((f) => f !== id);
        if (on) u.favourites.push(id);
      } else if (method === 'NoteLaunch') {
        const [deviceId, entryId] = args;
        if (!fake.entryInCatalog(deviceId, entryId)) throw new Error('Entri tidak ada di katalog');
        const d = fake.results.GetDevices.find((x) => x && x.id === deviceId);
        const e = d.credentials.find((r) => r && r.id === entryId);
        const rest = u.recents.filter((r) => r.device_id !== deviceId || r.entry_id !== entryId);
        u.recents = [{ device_id: deviceId, entry_id: entryId, app_type: e.app_type, at: new Date().toISOString() }, ...rest].slice(0, 10);
      }
      return fake.listsAnswer();
    },
    release(method) {
      delete fake.holds[method];
      for (const run of fake.waiting[method] || []) run();
      delete fake.waiting[method];
    },
  };
  window.__fake = fake;
  // Small in-memory stand-ins of the program's sessions, reachability and lock, used for a
  // method that has no fixed answer in `results`:
  //   processes: GetProcesses' rows; KillProcess(pid) takes one out and sends its app:process exit.
  //   reach: entry id -> {state, checked_at}; CheckReachability lists the host-based entries of
  //     the asked devices (of results.GetDevices), "checking" for those without a result.
  //   lock: {locked, password, wrong, delay}: Lock/IsLocked/Unlock/Logout; while locked the
  //     catalog methods fail "Aplikasi terkunci"; after five wrong tries Unlock answers the delay
  //     text. The lock outlasts a reload of the page (session storage).
  fake.processes = cfg.processes || [];
  fake.reach = cfg.reach || {};
  fake.lock = { locked: false, password: 'rahasia', wrong: 0, delay: 0, ...(cfg.lock || {}) };
  // The program stays locked over a reload of the page.
  const LOCK_KEY = '__fakeProgramLocked';
  if (sessionStorage.getItem(LOCK_KEY) === '1') fake.lock.locked = true;
  const setLocked = (on) => {
    fake.lock.locked = on;
    sessionStorage.setItem(LOCK_KEY, on ? '1' : '0');
  };
  const deliver = (event, data) => setTimeout(() => window.__orvanlinkDeliver(event, JSON.stringify(data)), 0);
  // Refused while locked and while signed out (IsLoggedIn false), as the program refuses them.
  const GUARDED = ['GetDevices', 'GetCategories', 'GetLocations', 'GetCatalogChanges', 'Search', 'LaunchEntry', 'Launch', 'GetUserLists',
    'SetFavourite', 'NoteLaunch', 'CheckReachability', 'GetProcesses', 'KillProcess'];
  const signedIn = () => fake.results.IsLoggedIn !== false;
  // Only the signed-in user's program syncs (locked or not).
  const SIGNED_IN_ONLY = [...GUARDED, 'Sync'];
  const stand = {
    GetProcesses: () => fake.processes,
    KillProcess: ([pid]) => {
      const p = fake.processes.find((x) => x.pid === pid);
      if (!p) return false;
      fake.processes = fake.processes.filter((x) => x !== p);
      deliver('app:process', { action: 'exit', app: p.app, device: p.device_name, killed: true, pid, seconds: 1, status: 137 });
      return true;
    },
    GetToolKinds: () => cfg.toolKinds,
    LaunchEntry: ([deviceId, entryId]) => {
      const d = (fake.results.GetDevices || []).find((x) => x && x.id === deviceId);
      if (!d) throw new Error('perangkat tidak ada di katalog');
      const r = (d.credentials || []).find((x) => x && x.id === entryId);
      if (!r) throw new Error('entri tidak ada di katalog');
      fake.launched.push({ device_id: deviceId, entry_id: entryId, app_type: r.app_type, remote_id: r.remote_id, username: r.username, password: r.password_enc, custom_path: r.custom_path });
      if ('LaunchEntry' in fake.results) return fake.results.LaunchEntry;
      const kind = (cfg.toolKinds || []).find((k) => k.key === kindOf(r.app_type));
      return { app: kind ? kind.display_name : String(r.app_type), cliCmd: '', exePath: '', injectMethod: '', pid: 4242 };
    },
    CheckReachability: ([ids]) => {
      const out = [];
      for (const d of fake.results.GetDevices || []) {
        if (!ids.includes(d.id)) continue;
        for (const r of d.credentials || []) {
          if (!/rdp|remote desktop|vnc|ssh/i.test(r.app_type)) continue;
          const known = fake.reach[r.id] || { state: 'checking', checked_at: '' };
          out.push({ device_id: d.id, entry_id: r.id, ...known });
        }
      }
      return out;
    },
    Lock: () => {
      setLocked(true);
      return null;
    },
    IsLocked: () => fake.lock.locked,
    Unlock: ([pass]) => {
      if (fake.lock.wrong >= 5) throw new Error(`Terlalu banyak percobaan. Coba lagi dalam ${fake.lock.delay || 30} detik.`);
      if (pass !== fake.lock.password) {
        fake.lock.wrong++;
        throw new Error('Password salah');
      }
      fake.lock.wrong = 0;
      setLocked(false);
      return true;
    },
    Logout: () => {
      setLocked(false);
      fake.results.IsLoggedIn = false;
      return null;
    },
  };
  const handle = (method, args) => {
    fake.calls.push({ method, args, at: performance.now() });
    if (method === 'ToggleMaximise') fake.results.IsMaximised = !fake.results.IsMaximised;
    if (Object.prototype.hasOwnProperty.call(fake.errors, method)) throw new Error(fake.errors[method]);
    // A sign-in that the program accepted.
    if (method === 'Login') fake.results.IsLoggedIn = true;
    if (SIGNED_IN_ONLY.includes(method) && !signedIn()) throw new Error('Belum login. Silakan login terlebih dahulu.');
    if (fake.lock.locked && GUARDED.includes(method)) throw new Error('Aplikasi terkunci');
    if (method === 'LaunchEntry' || (!(method in fake.results) && stand[method])) return JSON.stringify(stand[method](args));
    if (method === 'GetCatalogRevision' && !('GetCatalogRevision' in fake.results)) return JSON.stringify(fake.revision());
    if (method === 'GetCatalogChanges' && !('GetCatalogChanges' in fake.results)) return JSON.stringify(fake.changes(args));
    if (['GetUserLists', 'SetFavourite', 'NoteLaunch'].includes(method) && !(method in fake.results)) {
      return JSON.stringify(fake.userListsCall(method, args));
    }
    let result = method === 'Search' && !('Search' in fake.results) ? fake.results.GetDevices || [] : fake.results[method];
    if (method === 'GetDevices' || method === 'Search') result = devicesOut(result);
    return result === undefined ? 'null' : JSON.stringify(result);
  };
  window.__orvanlinkTransport = {
    call: (method, argsText) =>
      new Promise((resolve, reject) => {
        const run = () => {
          try {
            resolve(handle(method, JSON.parse(argsText)));
          } catch (e) {
            reject(e);
          }
        };
        const d = fake.delays[method];
        if (fake.holds[method]) (fake.waiting[method] = fake.waiting[method] || []).push(run);
        else if (d) setTimeout(run, d);
        else queueMicrotask(run);
      }),
  };
}

// The real bridge script with `methods`, as an init script. Its window.orvanlink stays deletable
// (the one change), so that a test can take the bridge away after boot.
function bridgeScript(methods = PAGE_METHODS) {
  const source = fs.readFileSync(BRIDGE_SCRIPT, 'utf8').replace('__ORVANLINK_METHODS__', JSON.stringify(methods));
  return `(() => {
const define = Object.defineProperty;
Object.defineProperty = (o, k, d) => define(o, k, o === window && k === 'orvanlink' ? { ...d, configurable: true } : d);
try {
${source}
} finally {
  Object.defineProperty = define;
}
})();`;
}

// Opens the page from `baseURL` in a fresh context (`context`: more options of that context).
// With `bridge` (a config of the fake transport) the bridge script runs first over the stand-in
// transport; with `initScript` any other script runs first. Page errors and console errors are
// collected in `page.problems`.
async function openPage(
  browser,
  baseURL,
  {
    width = 1000,
    height = 700,
    bridge = null,
    initScript = null,
    permissions,
    clock = false,
    timeout = 5000,
    path: pagePath = '/index.html',
    context: contextOptions = {},
  } = {},
) {
  const context = await browser.newContext({ viewport: { width, height }, ...contextOptions });
  if (permissions) await context.grantPermissions(permissions, { origin: baseURL });
  const page = await context.newPage();
  page.setDefaultTimeout(timeout);
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push('pageerror: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') page.problems.push(`console.${m.type()}: ${m.text()}`);
  });
  page.on('dialog', (d) => {
    page.problems.push('dialog: ' + d.message());
    d.dismiss().catch(() => {});
  });
  // A fake clock still runs in real time; tests jump it ahead with page.clock.runFor.
  if (clock) await page.clock.install();
  if (bridge) {
    await page.addInitScript({
      content: `(() => {\n${toolKindOf}\n${programEntry}\nwindow.__toolKindOf = toolKindOf;\nwindow.__programEntry = programEntry;\n})();`,
    });
    await page.addInitScript(fakeTransport, { ...bridge, toolKinds: bridge.toolKinds || TOOL_KINDS });
    // GetCatalogChanges only when asked for: without it the page takes the whole lists, which
    // most tests follow call by call.
    await page.addInitScript({ content: bridgeScript(bridge.changes ? [...PAGE_METHODS, 'GetCatalogChanges'] : PAGE_METHODS) });
  }
  if (initScript) await page.addInitScript(initScript);
  // Loading the page (its scripts, stylesheet and icon library) is not what a test times: on a
  // machine busy with other builds it took over 5 s, so the load gets room of its own.
  await page.goto(baseURL + pagePath, { timeout: Math.max(timeout, 30000) });
  return page;
}

function calls(page, method) {
  return page.evaluate((m) => window.__fake.calls.filter((c) => !m || c.method === m), method);
}

function toastTexts(page) {
  return page.$$eval('#toasts > div', (els) => els.map((e) => e.textContent.trim()));
}

async function waitForToast(page, text, timeout = 3000) {
  try {
    // Polled on a timer, not on animation frames: a toast lives 4.2 s, and on a loaded machine
    // the browser can hold back frames longer than that while the page's timers still run.
    await page.waitForFunction(
      (t) => [...document.querySelectorAll('#toasts > div')].some((e) => e.textContent.includes(t)),
      text,
      { timeout, polling: 100 },
    );
  } catch (e) {
    // Say what the page showed instead: a toast that never came is otherwise a bare time-out.
    const shown = await page
      .evaluate(() => ({
        toasts: [...document.querySelectorAll('#toasts > div')].map((el) => el.textContent.trim()),
        status: document.getElementById('statusText')?.textContent ?? null,
      }))
      .catch(() => null);
    e.message += `\nwaited for a toast with "${text}"; the page showed ${JSON.stringify(shown)}; problems ${JSON.stringify(page.problems || [])}`;
    throw e;
  }
}

// Records every toast ever shown (toasts remove themselves after 4200 ms, which a fake clock
// jumps past).
function recordToasts(page) {
  return page.evaluate(() => {
    window.__toastLog = [];
    new MutationObserver((recs) => {
      for (const r of recs) for (const n of r.addedNodes) window.__toastLog.push(n.textContent.trim());
    }).observe(document.getElementById('toasts'), { childList: true });
  });
}
const loggedToasts = (page) => page.evaluate(() => window.__toastLog);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACT_DIR, { recursive: true });
  const file = path.join(ARTIFACT_DIR, name + '.png');
  await page.screenshot({ path: file });
  return file;
}

// A small catalog in the server's JSON form.
function device(id, over = {}) {
  return {
    id,
    name: 'Device ' + id,
    category: 'Kasir',
    location_id: 'loc-1',
    location: 'Gudang',
    ip_address: '10.0.0.' + id.replace(/\D/g, ''),
    photos: null,
    cover_index: 0,
    status: 'online',
    notes: '',
    credentials: [
      {
        id: 'r-' + id,
        app_type: 'AnyDesk',
        remote_id: '1' + id.replace(/\D/g, '').padStart(8, '0'),
        username: '',
        password_enc: 'pw-' + id,
        custom_path: '',
        extra_args: '',
      },
    ],
    created_at: '2024-01-01T00:00:00Z',
    updated_at: '2024-01-01T00:00:00Z',
    ...over,
  };
}

function categoriesOf(devices) {
  const counts = new Map();
  for (const d of devices) counts.set(d.category, (counts.get(d.category) || 0) + 1);
  return [...counts].map(([name, device_count]) => ({ name, device_count }));
}

function locationsOf(devices) {
  const counts = new Map();
  for (const d of devices) counts.set(d.location, (counts.get(d.location) || 0) + 1);
  return [...counts].map(([name, device_count], i) => ({ id: 'loc-' + i, name, color: '#10b981', device_count }));
}

// Bridge answers of a signed-in, configured, connected program holding `devices`.
function runningBridge(devices, over = {}) {
  const status = {
    connected: true,
    server_url: 'http://127.0.0.1:8012',
    devices: devices.length,
    categories: categoriesOf(devices).length,
    message: '',
    has_server_config: true,
  };
  return {
    results: {
      Version: '1.0.0',
      Status: status,
      Sync: status,
      IsMaximised: true,
      IsLoggedIn: true,
      GetDevices: devices,
      GetCategories: categoriesOf(devices),
      GetLocations: locationsOf(devices),
      GetSettings: { server_url: 'http://127.0.0.1:8012', api_token: '', api_token_set: true },
      ...(over.results || {}),
    },
    errors: over.errors || {},
    delays: over.delays || {},
  };
}

// One static server and one browser for a whole test file (registered as its before/after
// hooks). `open` loads the page with a stand-in bridge and waits until it has booted.
function useStaticPage() {
  const { before, after } = require('node:test');
  const env = {
    srv: null,
    browser: null,
    async open(bridge, opts = {}) {
      const page = await openPage(env.browser, env.srv.url, { bridge, ...opts });
      await page.waitForFunction(() => document.getElementById('footerVersion').textContent !== '');
      return page;
    },
  };
  before(async () => {
    env.srv = await serveStatic();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.srv?.close();
  });
  return env;
}

module.exports = {
  useStaticPage,
  ARTIFACT_DIR,
  SOURCE_DIR,
  DIST_DIR,
  TOOL_KINDS,
  programEntry,
  bridgeScript,
  calls,
  categoriesOf,
  device,
  launchBrowser,
  locationsOf,
  loggedToasts,
  recordToasts,
  openPage,
  runningBridge,
  screenshot,
  serveStatic,
  sleep,
  toastTexts,
  waitForToast,
};
