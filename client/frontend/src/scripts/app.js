// OrvanLink Launcher page: catalog view, syncs and the user's actions. This module boots the
// page: it wires every region's controls, loads what the program holds and decides between the
// login gate, the settings dialog and the catalog.

import { syncMaxIcon, wireActions } from './actions.js';
import { wireFavourites } from './favourites.js';
import { wireFilters } from './filters.js';
import { wireKeyboard } from './keyboard.js';
import { armIdleLock, startLocked, wireLock } from './lock.js';
import { openLoginGate, wireLogin } from './login.js';
import { wirePalette } from './palette.js';
import { wireReach } from './reach.js';
import { wireRecents } from './recents.js';
import { MSG_RUNTIME_MISSING, bridge, callOr } from './runtime.js';
import { refreshSessions, wireSessions } from './sessions.js';
import { notePageServer, openSettings, wireSettings } from './settings.js';
import { state } from './state.js';
import { AUTO_SYNC_MS, catalogRevision, holdCatalog, startAutoSync, syncAll, wireSync } from './sync.js';
import { $, icons } from './ui.js';
import { loadUserLists } from './userlists.js';
import { render } from './view.js';

async function boot() {
  if (bridge()) {
    // Asked all at once: none depends on another, and each answer is a round trip to the
    // program, so the first cards wait for the slowest one instead of the sum of all.
    const version = callOr('1.0.0', 'Version');
    const status = callOr(null, 'Status');
    const maximised = callOr(true, 'IsMaximised');
    const locked = callOr(false, 'IsLocked');
    // The revision is read before the lists (calls may run side by side in the program), so
    // the lists are never older than the revision the page holds for them.
    holdCatalog(await catalogRevision());
    const devices = callOr([], 'GetDevices');
    const categories = callOr([], 'GetCategories');
    $('footerVersion').textContent = 'v' + (await version);
    state.status = (await status) || state.status;
    notePageServer(state.status);
    // A window whose state cannot be read counts as maximised.
    if ((await maximised) !== true) callOr(null, 'ToggleMaximise');
    const d = await devices;
    const c = await categories;
    // A page loaded while the program is locked takes none of the catalog in.
    if ((await locked) === true) {
      startLocked();
      icons();
      return;
    }
    state.devices = Array.isArray(d) ? d : [];
    state.categories = Array.isArray(c) ? c : [];
    render();
    // The user's stars and recent launches, over the catalog just shown.
    loadUserLists();
    if ((await callOr(false, 'IsLoggedIn')) !== true) {
      openLoginGate();
    } else if (!(state.status && state.status.has_server_config === true)) {
      await openSettings();
    } else {
      syncAll(true);
      startAutoSync(AUTO_SYNC_MS);
      armIdleLock();
      refreshSessions();
    }
  } else {
    state.status = { connected: false, server_url: '', devices: 0, message: MSG_RUNTIME_MISSING };
    render();
  }
  icons();
}

function start() {
  wireFilters();
  wireSync();
  wireActions();
  wireSettings();
  wireLogin();
  wireSessions();
  wireReach();
  wireLock();
  wirePalette();
  wireKeyboard();
  wireFavourites();
  wireRecents();
  boot().then(syncMaxIcon, syncMaxIcon);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
