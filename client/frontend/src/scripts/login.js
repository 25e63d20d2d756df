// The login gate: the sign-in form shown while the program has no signed-in user.

import { setGuard } from './guard.js';
import * as program from './program.js';
import { errText, hasProgram } from './program.js';
import { state } from './state.js';
import { AUTO_SYNC_MS, startAutoSync, syncAll } from './sync.js';
import { $, hide, icons, show } from './ui.js';
import { loadUserLists } from './userlists.js';

export function openLoginGate() {
  const gate = $('loginGate');
  setGuard('gate');
  show(gate);
  setTimeout(() => $('clUser').focus(), 80);
  icons(gate);
}

function closeLoginGate() {
  hide($('loginGate'));
  setGuard('');
}

async function submitClientLogin(ev) {
  ev.preventDefault();
  if (!hasProgram()) return;
  const errEl = $('clErr');
  errEl.classList.add('hidden');
  const user = $('clUser').value.trim();
  const pass = $('clPass').value;
  if (!(state.status && state.status.has_server_config === true)) {
    errEl.textContent = 'Atur Server URL & API Token dulu.';
    errEl.classList.remove('hidden');
    return;
  }
  try {
    await program.login(user, pass);
  } catch (e) {
    errEl.textContent = errText(e) || 'Login gagal.';
    errEl.classList.remove('hidden');
    return;
  }
  $('clPass').value = '';
  closeLoginGate();
  // The lists are the signed-in user's own.
  loadUserLists();
  syncAll(false);
  startAutoSync(AUTO_SYNC_MS);
  document.dispatchEvent(new CustomEvent('orvanlink:signed-in'));
}

export function wireLogin() {
  $('clientLoginForm').addEventListener('submit', submitClientLogin);
}
