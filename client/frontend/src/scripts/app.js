// OrvanLink Launcher page: catalog view, syncs and the user's actions. This module boots the
// page: it wires every region's controls, loads what the program holds and decides between the
// login gate, the settings dialog and the catalog. The build bundles it with every module it
// imports into one script (assets/app.js).

import { syncMaxIcon, wireActions } from './actions.js';
import { wireFavourites } from './favourites.js';
import { wireFilters } from './filters.js';
import { wireKeyboard } from './keyboard.js';
import { startLocked, wireLock } from './lock.js';
import { openLoginGate, wireLogin } from './login.js';
import { wirePalette } from './palette.js';
import { wireReach } from './reach.js';
import { wireRecents } from './recents.js';
import * as program from './program.js';
import { MSG_RUNTIME_MISSING, hasProgram, or } from './program.js';
import { runSelfTest } from './selftest.js';
import { refreshSessions, wireSessions } from './sessions.js';
import { openSettings, wireSettings } from './settings.js';
import { setCatalog, setStatus, setToolKinds, state } from './state.js';
import { AUTO_SYNC_MS, catalogRevision, startAutoSync, syncAll, wireSync } from './sync.js';
import { $, icons } from './ui.js';
import { loadUserLists } from './userlists.js';
import { wireView } from './view.js';

async function boot() {
  if (hasProgram()) {
    // Asked all at once: none depends on another, and each answer is a round trip to the
    // program, so the first cards wait for the slowest one instead of the sum of all.
    const version = or('1.0.0', program.version());
    const status = or(null, program.status());
    const maximised = or(true, program.isMaximised());
    const locked = or(false, program.isLocked());
    const kinds = or(null, program.getToolKinds());
    // The revision is read before the lists (calls may run side by side in the program), so
    // the lists are never older than the revision the page holds for them.
    const rev = await catalogRevision();
    const devices = or(null, program.getDevices());
    const categories = or(null, program.getCategories());
    $('footerVersion').textContent = 'v' + (await version);
    setStatus(await status);
    // A window whose state cannot be read counts as maximised.
    if ((await maximised) !== true) program.toggleMaximise().catch(() => {});
    // The tool kinds carry no catalog data: the program gives them also while locked.
    setToolKinds(await kinds);
    const d = await devices;
    const c = await categories;
    // A page loaded again while the program is locked takes none of the catalog in.
    if ((await locked) === true) {
      startLocked();
      icons();
      return;
    }
    // Lists the program refused (signed out) are no catalog of that revision: the first sync
    // after a sign-in fetches them.
    setCatalog(d, c, Array.isArray(d) && Array.isArray(c) ? rev : null);
    // The user's stars and recent launches, over the catalog just shown.
    loadUserLists();
    if ((await or(false, program.isLoggedIn())) !== true) {
      openLoginGate();
    } else if (!(state.status && state.status.has_server_config === true)) {
      await openSettings();
    } else {
      syncAll(true);
      startAutoSync(AUTO_SYNC_MS);
      refreshSessions();
    }
  } else {
    setStatus({ connected: false, server_url: '', devices: 0, message: MSG_RUNTIME_MISSING });
  }
  icons();
}

function start() {
  wireView();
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
  runSelfTest();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();

// What the page tests and benchmarks read or drive in the running page. The page is one bundled
// script, so they reach its modules through it (`await import('/assets/app.js')`); a module's
// own file would be a second copy with a state of its own.
export { state } from './state.js';
export { loadUserLists, noteLaunch, setFavourite } from './userlists.js';
export { openLoginGate } from './login.js';
export { matchRows } from './match.js';
export { toast } from './ui.js';
