// OrvanLink Launcher page: catalog view, syncs and the user's actions. This module boots the
// page: it wires every region's controls, loads what the program holds and decides between the
// login gate, the settings dialog and the catalog.

import { syncMaxIcon, wireActions } from './actions.js';
import { wireFilters } from './filters.js';
import { openLoginGate, wireLogin } from './login.js';
import { MSG_RUNTIME_MISSING, bridge, callOr } from './runtime.js';
import { notePageServer, openSettings, wireSettings } from './settings.js';
import { state } from './state.js';
import { AUTO_SYNC_MS, catalogRevision, holdCatalog, startAutoSync, syncAll, wireSync } from './sync.js';
import { $, icons } from './ui.js';
import { render } from './view.js';

async function boot() {
  if (bridge()) {
    $('footerVersion').textContent = 'v' + (await callOr('1.0.0', 'Version'));
    state.status = (await callOr(null, 'Status')) || state.status;
    notePageServer(state.status);
    // A window whose state cannot be read counts as maximised.
    if ((await callOr(true, 'IsMaximised')) !== true) callOr(null, 'ToggleMaximise');
    holdCatalog(await catalogRevision());
    const d = await callOr([], 'GetDevices');
    state.devices = Array.isArray(d) ? d : [];
    const c = await callOr([], 'GetCategories');
    state.categories = Array.isArray(c) ? c : [];
    render();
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
  boot().then(syncMaxIcon, syncMaxIcon);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
