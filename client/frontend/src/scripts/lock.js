// The lock: on "Kunci" the page drops the catalog (document and memory), stops syncing and shows
// the lock screen; the program refuses catalog data until Unlock accepts the signed-in user's
// password. It hides the catalog while the user steps away; only the user locks, and the
// program ends the lock when it ends. Also signing out ("Keluar", on the lock screen), which
// drops the same. A page loaded again while the program is locked (its renderer was restarted)
// shows the lock screen and takes nothing in.

import { cancelApproval } from './actions.js';
import { setGuard } from './guard.js';
import { openLoginGate } from './login.js';
import * as program from './program.js';
import { errText, hasProgram, or } from './program.js';
import { forgetReach } from './reach.js';
import { forgetSessions, refreshSessions } from './sessions.js';
import { forgetCatalog as forgetState, sessionNow, setCatalog, setLocked, state } from './state.js';
import { AUTO_SYNC_MS, catalogRevision, startAutoSync, stopAutoSync, syncAll } from './sync.js';
import { $, hide, icons, show } from './ui.js';
import { loadUserLists } from './userlists.js';

// The catalog and everything drawn from it leave the page: the lists in `state` (and with them
// the cards, also the spare ones), the search text, the results, the sessions, toasts and open
// dialogs. Other parts of the page that hold catalog data of their own drop it on the
// "orvanlink:forget" event.
function forgetCatalog() {
  $('search').value = '';
  cancelApproval();
  forgetReach();
  forgetSessions();
  for (const id of ['settingsModal', 'approveModal', 'palette']) {
    const el = $(id);
    if (el) hide(el);
  }
  for (const id of ['approvePath', 'approveTool', 'approveDevice']) $(id).textContent = '';
  // The lists' contents, never their frames: the recents row keeps its title and list, which
  // the next user's recents are drawn into.
  for (const id of ['toasts', 'paletteList', 'recentList']) {
    const el = $(id);
    if (el) el.replaceChildren();
  }
  if ($('recentRow')) hide($('recentRow'));
  const pi = $('paletteInput');
  if (pi) pi.value = '';
  document.dispatchEvent(new CustomEvent('orvanlink:forget'));
  forgetState();
}

export function showLockScreen() {
  const screen = $('lockScreen');
  $('lockPass').value = '';
  $('lockErr').classList.add('hidden');
  $('lockUser').textContent = '';
  show(screen);
  icons(screen);
  setGuard('locked');
  or('', program.currentUser()).then((u) => {
    if (state.locked) $('lockUser').textContent = u ? String(u) : '—';
  });
  setTimeout(() => state.locked && $('lockPass').focus(), 80);
}

// Locks the page (and the program). The page drops its data at once, whatever the program says.
export function lockNow() {
  if (state.locked) return;
  setLocked(true);
  stopAutoSync();
  forgetCatalog();
  showLockScreen();
  if (hasProgram()) program.lock().catch(() => {});
}

// A page loaded while the program is locked: nothing of the catalog was taken in.
export function startLocked() {
  setLocked(true);
  stopAutoSync();
  forgetCatalog();
  showLockScreen();
}

// After an unlock: the lists straight from the program (its cached catalog, also when the
// server cannot be reached), then a sync, auto-sync and the sessions.
async function resumeUnlocked() {
  setGuard('');
  const current = sessionNow();
  const rev = await catalogRevision();
  const [devices, categories] = await Promise.all([or(null, program.getDevices()), or(null, program.getCategories())]);
  if (!current()) return;
  setCatalog(devices, categories, Array.isArray(devices) && Array.isArray(categories) ? rev : null);
  await loadUserLists();
  if (!current()) return;
  syncAll(true);
  startAutoSync(AUTO_SYNC_MS);
  refreshSessions();
}

async function submitUnlock(ev) {
  ev.preventDefault();
  const input = $('lockPass');
  const err = $('lockErr');
  const pass = input.value;
  input.value = '';
  err.classList.add('hidden');
  if (!pass) {
    err.textContent = 'Masukkan password.';
    err.classList.remove('hidden');
    input.focus();
    return;
  }
  const submit = $('lockSubmit');
  submit.disabled = true;
  try {
    await program.unlock(pass);
  } catch (e) {
    err.textContent = errText(e) || 'Gagal membuka kunci.';
    err.classList.remove('hidden');
    input.focus();
    return;
  } finally {
    submit.disabled = false;
  }
  setLocked(false);
  hide($('lockScreen'));
  await resumeUnlocked();
}

// Signs out: the program forgets the user (and ends the lock), the page its data.
async function signOut() {
  stopAutoSync();
  if (hasProgram()) await program.logout().catch(() => {});
  setLocked(false);
  forgetCatalog();
  hide($('lockScreen'));
  $('lockPass').value = '';
  openLoginGate();
}

export function wireLock() {
  // Coming back to the locked window puts the caret where the password goes (the first focus
  // may have been given while the window itself had none), unless the user had moved it.
  window.addEventListener('focus', () => {
    const active = document.activeElement;
    if (state.locked && !$('lockScreen').classList.contains('hidden') && (!active || active === document.body)) {
      $('lockPass').focus();
    }
  });
  $('btnLock').addEventListener('click', () => lockNow());
  $('lockLogout').addEventListener('click', () => signOut());
  $('lockForm').addEventListener('submit', submitUnlock);
  // The login gate syncs by itself after a sign-in; the sessions start here.
  document.addEventListener('orvanlink:signed-in', () => refreshSessions());
}
