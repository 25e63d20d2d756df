// The settings dialog: server address and API token, "Test" and "Simpan & Sinkron", the user's
// own program path per tool (exepaths.js), and the program paths from the catalog that this
// user approved (remove one, or add one).
//
// The token is write-only: the program never gives it back, only whether one is stored. An
// empty field keeps the stored token, a typed one replaces it, and "Hapus token" clears it on
// purpose when the dialog is saved.

import { exePathsSaved, exePathsToSave, renderExePaths } from './exepaths.js';
import * as program from './program.js';
import { errText, hasProgram, or } from './program.js';
import { openLoginGate } from './login.js';
import { setStatus, setToolKinds, state } from './state.js';
import { syncAll } from './sync.js';
import { $, hide, icons, show } from './ui.js';

const DEFAULT_SERVER_URL = 'http://127.0.0.1:8012';

// Whether the program holds a token, and whether the user asked to clear it.
const token = { stored: false, clear: false };

function renderToken() {
  const kept = token.stored && !token.clear;
  const badge = $('tokenState');
  badge.classList.toggle('hidden', !kept);
  badge.classList.toggle('inline-flex', kept);
  $('btnClearToken').classList.toggle('hidden', !kept);
  $('tokenHint').classList.toggle('hidden', !kept);
  $('setToken').placeholder = kept ? '•••••••• (tersimpan)' : 'kdx_…';
}

export async function openSettings() {
  if (hasProgram()) {
    try {
      const s = (await program.getSettings()) || {};
      $('setUrl').value = s.server_url ? String(s.server_url) : DEFAULT_SERVER_URL;
      $('setToken').value = '';
      token.stored = s.api_token_set === true;
      token.clear = false;
      renderToken();
      renderApproved(s.approved_paths);
      renderPlainHttp(s.server_plain_http === true);
      renderExePaths(s.exe_paths);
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

// Whether the stored server address sends the token and passwords unencrypted.
function renderPlainHttp(on) {
  $('plainHttpWarn').classList.toggle('hidden', !on);
}

// The approvals, one row each (path, tool, and whether it must be given again) with its remove
// button (text only, never markup).
function renderApproved(approvals) {
  const list = $('approvedList');
  list.replaceChildren();
  const items = Array.isArray(approvals)
    ? approvals.filter((a) => a && typeof a.path === 'string' && a.path)
    : [];
  for (const a of items) {
    const p = a.path;
    const row = document.createElement('li');
    row.className = 'flex items-center gap-2 rounded-lg bg-pitchBlack border border-slatePurple/25 px-2.5 py-1.5';
    const text = document.createElement('span');
    text.className = 'flex-1 min-w-0 break-all font-mono text-[11px] text-slate-300';
    text.textContent = p;
    const note = document.createElement('span');
    note.className = 'shrink-0 text-[10px] ' + (a.renew === true ? 'text-amber-300' : 'text-slate-500');
    note.textContent = a.renew === true ? 'perlu diizinkan ulang' : String(a.tool || '');
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'shrink-0 text-[11px] font-semibold text-rose-400 hover:text-rose-300';
    remove.textContent = 'Hapus';
    remove.setAttribute('aria-label', 'Hapus izin ' + p);
    remove.addEventListener('click', () => revokeApproval(p));
    row.append(text, note, remove);
    list.appendChild(row);
  }
  $('approvedEmpty').classList.toggle('hidden', items.length > 0);
}

async function revokeApproval(path) {
  if (!hasProgram()) return;
  try {
    renderApproved(await program.revokePath(path));
  } catch (e) {
    settingsMsg('Gagal: ' + errText(e), false);
  }
}

function dialogSettings() {
  const s = { server_url: $('setUrl').value.trim(), api_token: $('setToken').value.trim(), exe_paths: exePathsToSave() };
  if (token.clear && !s.api_token) s.clear_api_token = true;
  return s;
}

async function saveDialog() {
  const given = dialogSettings();
  await program.saveSettings(given);
  exePathsSaved(given.exe_paths);
  // What the program holds now: a typed token replaced the stored one, a cleared one is gone.
  if (given.api_token) token.stored = true;
  else if (given.clear_api_token) token.stored = false;
  token.clear = false;
  $('setToken').value = '';
  renderToken();
  // Other program paths may make other tools available on this PC.
  setToolKinds(await or(null, program.getToolKinds()));
}

async function saveSettings() {
  if (!hasProgram()) return;
  try {
    await saveDialog();
  } catch (e) {
    settingsMsg('Gagal simpan: ' + errText(e), false);
    return;
  }
  const status = await or(null, program.status());
  setStatus(status);
  // The warning follows the address the program now holds.
  renderPlainHttp(!!status && status.plain_http === true);
  closeModal('settingsModal');
  if ((await or(false, program.isLoggedIn())) !== true) {
    openLoginGate();
    return;
  }
  await syncAll(false);
}

async function testServer() {
  if (!hasProgram()) return;
  try {
    await saveDialog();
    const r = (await program.testServer()) || {};
    settingsMsg(`Terhubung. ${r.devices || 0} perangkat, ${r.categories || 0} kategori.`, true);
  } catch (e) {
    settingsMsg('Gagal: ' + errText(e), false);
  }
}

export function wireSettings() {
  $('btnSettings').addEventListener('click', () => openSettings());
  $('clSettings').addEventListener('click', () => openSettings());
  $('btnTest').addEventListener('click', () => testServer());
  $('btnClearToken').addEventListener('click', () => {
    token.clear = true;
    $('setToken').value = '';
    renderToken();
    settingsMsg('Token akan dihapus saat disimpan.', true);
  });
  $('btnSaveSettings').addEventListener('click', () => saveSettings());
  document.querySelectorAll('[data-close]').forEach((el) => {
    el.addEventListener('click', () => closeModal(el.getAttribute('data-close')));
  });
}
