// OrvanLink Launcher page: catalog view, syncs and the user's actions. This module boots the
// page: it wires every region's controls, loads what the program holds and decides between the
// login gate, the settings dialog and the catalog.

import { syncMaxIcon, wireActions } from './actions.js';
import { wireFavourites } from './favourites.js';
import { wireFilters } from './filters.js';
import { wireKeyboard } from './keyboard.js';
import { openLoginGate, wireLogin } from './login.js';
import { MSG_RUNTIME_MISSING, bridge, callOr } from './runtime.js';
import { wireRecents } from './recents.js';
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
    state.devices = Array.isArray(d) ? d : [];
    const c = await categories;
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
  wireKeyboard();
  wireFavourites();
  wireRecents();
  boot().then(syncMaxIcon, syncMaxIcon);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
