// Syncs with the catalog server through the program: on demand, every few seconds once signed
// in, and when the window comes back into view after a while.

import { MSG_RUNTIME_NOT_READY, bridge, call, callOr, errText } from './runtime.js';
import { jsonOf, state } from './state.js';
import { setLoading } from './status.js';
import { $, toast } from './ui.js';
import { loadUserLists } from './userlists.js';
import { render } from './view.js';

export const AUTO_SYNC_MS = 5000;
const RETURN_SYNC_AFTER_MS = 3000;

let lastSyncAt = 0;
let autoSyncTimer = null;

// The program's catalog revision rises whenever it installs a new catalog. The page fetches the
// lists only when the revision differs from that of the lists it holds, so a sync that brought
// the same data costs a status update. The revision is read before the lists: a catalog
// installed in between is fetched at the next sync. Without an answer (null) the lists are
// always fetched.
let heldRevision = null;
let locationsHeld = false;
export async function catalogRevision() {
  const r = await callOr(null, 'GetCatalogRevision');
  return Number.isSafeInteger(r) ? r : null;
}
// Boot holds the devices and categories of revision `rev`; the locations come with the first sync.
export function holdCatalog(rev) {
  heldRevision = rev;
  locationsHeld = false;
}

export async function syncAll(silent) {
  if (state.locked) return;
  if (!bridge()) {
    toast(MSG_RUNTIME_NOT_READY, 'error');
    return;
  }
  setLoading(true);
  const hadDevices = state.devices.length > 0;
  const prevStatus = state.status;
  try {
    const status = (await call('Sync')) || {};
    const rev = await catalogRevision();
    // Locked while the sync ran: its answers stay out of the page.
    if (state.locked) return;
    state.status = status;
    const same = rev !== null && rev === heldRevision;
    let changed = false;
    if (!same) {
      heldRevision = null;
      const before = jsonOf(state.devices) + '\u0000' + jsonOf(state.categories);
      const devices = await call('GetDevices');
      const cats = await call('GetCategories');
      if (state.locked) return;
      state.devices = Array.isArray(devices) ? devices : [];
      state.categories = Array.isArray(cats) ? cats : [];
      changed = jsonOf(state.devices) + '\u0000' + jsonOf(state.categories) !== before;
    }
    if (!same || !locationsHeld) {
      // Without an answer the previous locations stay, and are asked for again next time.
      const locs = await callOr(null, 'GetLocations');
      if (state.locked) return;
      locationsHeld = Array.isArray(locs);
      if (locationsHeld) state.locations = locs;
    }
    if (!same) {
      heldRevision = rev;
      // Another catalog may have dropped devices or entries that the user's recents name.
      loadUserLists();
    }
    if (state.activeCategory && !state.categories.some((c) => c && c.name === state.activeCategory)) {
      state.activeCategory = '';
    }
    const first = !state._loadedOnce;
    state._loadedOnce = true;
    render();
    lastSyncAt = Date.now();
    if (!silent) {
      toast(`Sinkron selesai • ${state.devices.length} perangkat`, 'success');
    } else if (changed && hadDevices && !first) {
      toast(`Data server berubah — ${state.devices.length} perangkat, ${state.categories.length} kategori`, 'success');
    }
  } catch (e) {
    state.status = Object.assign({}, prevStatus, { connected: false, message: errText(e) });
    render();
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
