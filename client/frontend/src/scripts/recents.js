// The "Terakhir" row above the cards: the user's last launches, newest first, each a button
// that starts that entry again. An entry whose device or entry the page no longer holds is left
// out; the row is hidden while nothing is left.

import { launchEntry } from './actions.js';
import { UNAVAILABLE_CLS, entryLook } from './kinds.js';
import { state } from './state.js';
import { $, esc, hide, icons, iconTag, show } from './ui.js';

const MAX_RECENTS = 10;

// Devices by id, cached per devices list (replaced whole, never changed in place).
let byId = { devices: null, map: new Map() };
function deviceById(id) {
  if (byId.devices !== state.devices) {
    const map = new Map();
    for (const d of state.devices) if (d && d.id != null && !map.has(String(d.id))) map.set(String(d.id), d);
    byId = { devices: state.devices, map };
  }
  return byId.map.get(id);
}

function entryOf(device, entryId) {
  if (!device || !Array.isArray(device.credentials)) return null;
  return device.credentials.find((r) => r && r.id != null && String(r.id) === entryId) || null;
}

// The recents that can still start: [{device, remote, at}], newest first.
function liveRecents() {
  const out = [];
  for (const r of Array.isArray(state.recents) ? state.recents : []) {
    if (out.length >= MAX_RECENTS) break;
    const device = deviceById(String(r.device_id));
    const remote = entryOf(device, String(r.entry_id));
    if (remote) out.push({ device, remote, at: r.at });
  }
  return out;
}

function whenText(at) {
  const t = new Date(at == null ? '' : String(at));
  if (Number.isNaN(t.getTime())) return '';
  try {
    return t.toLocaleString('id-ID', { dateStyle: 'medium', timeStyle: 'short' });
  } catch (_) {
    return t.toISOString();
  }
}

const text = (v) => (v == null ? '' : String(v));

function recentButton({ device, remote, at }) {
  const m = entryLook(remote);
  const name = text(device.name);
  const when = whenText(at);
  const tip =
    `${name} • ${m.label} ${text(remote.remote_id)}` + (when ? ` • ${when}` : '') + (m.available ? '' : ` • ${m.reason}`);
  return (
    `<button type="button" class="recent-btn min-w-0 max-w-[15rem] flex items-center gap-2 px-3 py-1.5 rounded-xl border text-xs font-semibold ${m.cls}${m.available ? '' : ' ' + UNAVAILABLE_CLS}"` +
    ` data-device="${esc(device.id)}" data-entry="${esc(remote.id)}" title="${esc(tip)}">` +
    iconTag(m.icon, 'w-3.5 h-3.5 shrink-0') +
    `<span class="min-w-0 truncate text-slate-100">${esc(name)}</span>` +
    `<span class="shrink-0 text-[10px] font-bold opacity-80">${esc(m.label)}</span>` +
    '</button>'
  );
}

let rowSig = null;
export function renderRecents() {
  const row = $('recentRow');
  const list = $('recentList');
  if (!row || !list) return;
  const items = liveRecents();
  const html = items.map(recentButton).join('');
  if (html === rowSig) return;
  // A button that had the focus keeps it when the row is drawn again (it moves to the front
  // after its launch).
  const active = document.activeElement;
  const had = active && list.contains(active) ? active.getAttribute('data-device') + '\u0000' + active.getAttribute('data-entry') : null;
  list.innerHTML = html;
  rowSig = html;
  icons(list);
  if (items.length) show(row);
  else hide(row);
  if (had !== null) {
    for (const b of list.children) {
      if (b.getAttribute('data-device') + '\u0000' + b.getAttribute('data-entry') === had) b.focus({ preventScroll: true });
    }
  }
}

export function wireRecents() {
  // The row was emptied with the catalog: the next drawing must not be skipped as unchanged.
  document.addEventListener('orvanlink:forget', () => {
    rowSig = null;
  });
  $('recentList').addEventListener('click', (e) => {
    const b = e.target.closest('.recent-btn');
    if (!b) return;
    const device = deviceById(b.getAttribute('data-device') || '');
    const remote = entryOf(device, b.getAttribute('data-entry') || '');
    if (remote) launchEntry(device.id, remote.id);
  });
}
