// Syncs with the catalog server through the program: on demand, every few seconds once signed
// in, and when the window comes back into view after a while.

import * as program from './program.js';
import { MSG_RUNTIME_NOT_READY, errText, hasProgram, or } from './program.js';
import { jsonOf, sessionNow, setOffline, state, takeSync } from './state.js';
import { setLoading } from './status.js';
import { $, toast } from './ui.js';
import { loadUserLists } from './userlists.js';

export const AUTO_SYNC_MS = 5000;
const RETURN_SYNC_AFTER_MS = 3000;

let lastSyncAt = 0;
let autoSyncTimer = null;

// The program's catalog revision rises whenever it installs a new catalog. The page fetches the
// lists only when the revision differs from that of the lists it holds (state.revision), so a
// sync that brought the same data costs a status update. The revision is read before the lists:
// a catalog installed in between is fetched at the next sync. Without an answer (null) the lists
// are always fetched.
export async function catalogRevision() {
  const r = await or(null, program.getCatalogRevision());
  return Number.isSafeInteger(r) ? r : null;
}

export async function syncAll(silent) {
  if (state.locked) return;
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
    const got = { status };
    let changed = false;
    if (!same) {
      const before = jsonOf(state.devices) + '\u0000' + jsonOf(state.categories);
      got.devices = await program.getDevices();
      got.categories = await program.getCategories();
      if (!current()) return;
      got.devices = Array.isArray(got.devices) ? got.devices : [];
      got.categories = Array.isArray(got.categories) ? got.categories : [];
      changed = jsonOf(got.devices) + '\u0000' + jsonOf(got.categories) !== before;
    }
    if (!same || !state.locationsHeld) {
      // Without an answer the previous locations stay, and are asked for again next time.
      got.locations = await or(null, program.getLocations());
      if (!current()) return;
    }
    got.revision = rev;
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
