// The connection settings dialog: server address and API token, "Test" and "Simpan & Sinkron".

import { bridge, call, callOr, errText } from './runtime.js';
import { openLoginGate } from './login.js';
import { state } from './state.js';
import { syncAll } from './sync.js';
import { $, hide, icons, show } from './ui.js';

const DEFAULT_SERVER_URL = 'http://127.0.0.1:8012';

// The server address the page was loaded with: the window allows photos only from that server,
// and it reads the address when it serves the page. So a saved change of address reloads the
// page, which then shows the new server's photos.
let pageServerUrl = null;
export function notePageServer(status) {
  if (pageServerUrl === null) pageServerUrl = status && status.server_url ? String(status.server_url) : '';
}

export async function openSettings() {
  if (bridge()) {
    try {
      const s = (await call('GetSettings')) || {};
      $('setUrl').value = s.server_url ? String(s.server_url) : DEFAULT_SERVER_URL;
      $('setToken').value = s.api_token ? String(s.api_token) : '';
    } catch (_) {
      // The inputs keep what they held.
    }
  }
  $('settingsMsg').classList.add('hidden');
  const modal = $('settingsModal');
  show(modal);
  icons(modal);
}

function closeModal(id) {
  const el = $(id);
  if (el) hide(el);
}

function settingsMsg(text, ok) {
  const el = $('settingsMsg');
  el.textContent = text;
  el.className = 'text-xs ' + (ok ? 'text-emerald-400' : 'text-rose-400');
}

function dialogSettings() {
  return { server_url: $('setUrl').value.trim(), api_token: $('setToken').value.trim(), exe_paths: {} };
}

async function saveSettings() {
  if (!bridge()) return;
  try {
    await call('SaveSettings', dialogSettings());
  } catch (e) {
    settingsMsg('Gagal simpan: ' + errText(e), false);
    return;
  }
  state.status = (await callOr(null, 'Status')) || state.status;
  const now = state.status && state.status.server_url ? String(state.status.server_url) : '';
  if (pageServerUrl !== null && now !== pageServerUrl) {
    window.location.reload();
    return;
  }
  closeModal('settingsModal');
  if ((await callOr(false, 'IsLoggedIn')) !== true) {
    openLoginGate();
    return;
  }
  await syncAll(false);
}

async function testServer() {
  if (!bridge()) return;
  try {
    await call('SaveSettings', dialogSettings());
    const r = (await call('TestServer')) || {};
    settingsMsg(`Terhubung. ${r.devices || 0} perangkat, ${r.categories || 0} kategori.`, true);
  } catch (e) {
    settingsMsg('Gagal: ' + errText(e), false);
  }
}

export function wireSettings() {
  $('btnSettings').addEventListener('click', () => openSettings());
  $('clSettings').addEventListener('click', () => openSettings());
  $('btnTest').addEventListener('click', () => testServer());
  $('btnSaveSettings').addEventListener('click', () => saveSettings());
  document.querySelectorAll('[data-close]').forEach((el) => {
    el.addEventListener('click', () => closeModal(el.getAttribute('data-close')));
  });
}
