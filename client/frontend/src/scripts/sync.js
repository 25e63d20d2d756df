// Syncs with the catalog server through the program: on demand, every few seconds once signed
// in, and when the window comes back into view after a while.

import { MSG_RUNTIME_NOT_READY, bridge, call, callOr, errText } from './runtime.js';
import { jsonOf, state } from './state.js';
import { setLoading } from './status.js';
import { $, toast } from './ui.js';
import { render } from './view.js';

export const AUTO_SYNC_MS = 5000;
const RETURN_SYNC_AFTER_MS = 3000;

let lastSyncAt = 0;
let autoSyncTimer = null;

export async function syncAll(silent) {
  if (!bridge()) {
    toast(MSG_RUNTIME_NOT_READY, 'error');
    return;
  }
  setLoading(true);
  const hadDevices = state.devices.length > 0;
  const before = jsonOf(state.devices) + '\u0000' + jsonOf(state.categories);
  const prevStatus = state.status;
  try {
    state.status = (await call('Sync')) || {};
    const devices = await call('GetDevices');
    state.devices = Array.isArray(devices) ? devices : [];
    const cats = await call('GetCategories');
    state.categories = Array.isArray(cats) ? cats : [];
    // Without an answer the previous locations stay.
    const locs = await callOr(null, 'GetLocations');
    if (Array.isArray(locs)) state.locations = locs;
    if (state.activeCategory && !state.categories.some((c) => c && c.name === state.activeCategory)) {
      state.activeCategory = '';
    }
    const changed = jsonOf(state.devices) + '\u0000' + jsonOf(state.categories) !== before;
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
