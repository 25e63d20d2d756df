// Syncs with the catalog server through the program: on demand, every few seconds once signed
// in, and when the window comes back into view after a while.

import { signedOut } from './guard.js';
import * as program from './program.js';
import { MSG_RUNTIME_NOT_READY, errText, hasProgram, or } from './program.js';
import { devicesAfter, jsonOf, sessionNow, setOffline, state, takeSync } from './state.js';
import { setLoading } from './status.js';
import { $, toast } from './ui.js';
import { loadUserLists } from './userlists.js';

export const AUTO_SYNC_MS = 5000;
const RETURN_SYNC_AFTER_MS = 3000;

let lastSyncAt = 0;
let autoSyncTimer = null;

// The program's catalog revision rises whenever it installs a new catalog. The page asks for the
// catalog only when the revision differs from that of the lists it holds (state.revision), so a
// sync that brought the same data costs a status update. Then GetCatalogChanges answers what
// changed since the held revision (or the whole catalog, when the program no longer knows it),
// with the revision of the lists it gives; without that method the whole lists are fetched after
// the revision was read (a catalog installed in between is fetched at the next sync). Without a
// revision (null) the lists are always fetched.
export async function catalogRevision() {
  const r = await or(null, program.getCatalogRevision());
  return Number.isSafeInteger(r) ? r : null;
}

// What a catalog is compared by: its devices and categories as text.
const catalogText = (devices, categories) => jsonOf(devices) + '\u0000' + jsonOf(categories);

const isChanges = (c) => !!c && typeof c === 'object' && Number.isSafeInteger(c.revision) && typeof c.whole === 'boolean';

// The catalog as GetCatalogChanges brings it up from the revision the page holds: the lists for
// takeSync (a delta applied to the held devices, or the whole list), with `changed` telling
// whether anything differs from what the page holds. A delta that does not fit the held list
// asks again for the whole catalog. Null without an answer (a program without the method).
async function changesSinceHeld() {
  const held = state.devices;
  const heldCategories = state.categories;
  const ask = (rev, run) => or(null, program.getCatalogChanges(rev, run));
  let c = await ask(state.revision === null ? -1 : state.revision, state.run || '');
  if (!isChanges(c)) return null;
  const after = c.whole ? null : devicesAfter(held, c);
  if (!c.whole && !after) {
    c = await ask(-1, '');
    if (!isChanges(c) || !c.whole) return null;
  }
  const got = {
    revision: c.revision,
    run: typeof c.run === 'string' ? c.run : null,
    categories: Array.isArray(c.categories) ? c.categories : [],
    locations: Array.isArray(c.locations) ? c.locations : null,
  };
  if (after) {
    got.devices = after.devices;
    got.ids = after.ids;
    got.changed = after.ids.size > 0 || jsonOf(got.categories) !== jsonOf(heldCategories);
  } else {
    got.devices = Array.isArray(c.devices) ? c.devices : [];
    got.changed = catalogText(got.devices, got.categories) !== catalogText(held, heldCategories);
  }
  return got;
}

export async function syncAll(silent) {
  if (state.locked || signedOut()) return;
  if (!hasProgram()) {
    toast(MSG_RUNTIME_NOT_READY, 'error');
    return;
  }
  setLoading(true);
  const hadDevices = state.devices.length > 0;
  // Locked or signed out while the sync ran: its answers stay out of the page.
  const current = sessionNow();
  try {
    const status = (await program.sync()) || {};
    const rev = await catalogRevision();
    if (!current()) return;
    const same = rev !== null && rev === state.revision;
    let got = { status };
    let changed = false;
    const delta = same ? null : await changesSinceHeld();
    if (!current()) return;
    if (delta) {
      // The answer names the revision its lists are of.
      changed = delta.changed;
      delete delta.changed;
      got = { status, ...delta };
    } else if (!same) {
      const before = catalogText(state.devices, state.categories);
      got.devices = await program.getDevices();
      got.categories = await program.getCategories();
      if (!current()) return;
      got.devices = Array.isArray(got.devices) ? got.devices : [];
      got.categories = Array.isArray(got.categories) ? got.categories : [];
      changed = catalogText(got.devices, got.categories) !== before;
      got.run = null;
    }
    if (!delta && (!same || !state.locationsHeld)) {
      // Without an answer the previous locations stay, and are asked for again next time.
      got.locations = await or(null, program.getLocations());
      if (!current()) return;
    }
    if (!delta) got.revision = rev;
    const first = !state.loadedOnce;
    takeSync(got);
    // Another catalog may have dropped devices or entries that the user's recents name.
    if (!same) loadUserLists();
    lastSyncAt = Date.now();
    if (!silent) {
      toast(`Sinkron selesai • ${state.devices.length} perangkat`, 'success');
    } else if (changed && hadDevices && !first) {
      toast(`Data server berubah — ${state.devices.length} perangkat, ${state.categories.length} kategori`, 'success');
    }
  } catch (e) {
    if (!current()) return;
    setOffline(errText(e));
    if (!silent) toast('Sinkron gagal: ' + errText(e), 'error');
  } finally {
    setLoading(false);
  }
}

export function stopAutoSync() {
  if (autoSyncTimer) clearInterval(autoSyncTimer);
  autoSyncTimer = null;
}

export function startAutoSync(interval) {
  if (autoSyncTimer) clearInterval(autoSyncTimer);
  autoSyncTimer = setInterval(() => syncAll(true), interval);
}

export function wireSync() {
  $('btnSync').addEventListener('click', () => syncAll(false));
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && Date.now() - lastSyncAt > RETURN_SYNC_AFTER_MS) syncAll(true);
  });
}
