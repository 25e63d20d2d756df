// The launcher palette: Ctrl+K (or Ctrl+P) opens one input over the page that finds any entry of
// the catalog as you type, without asking the server; Enter starts the highlighted entry, Ctrl+C
// copies its ID/host, Esc closes. It stays shut while the login gate or a dialog is open.
//
// A launch names the device and entry of the row; the program takes the rest from its catalog.

import { copyText, launchEntry } from './actions.js';
import { UNAVAILABLE_CLS, entryLook, kindLook } from './kinds.js';
import { catalogIndex, defaultRows, matchRows } from './match.js';
import { state } from './state.js';
import { $, esc, hide, iconTag, icons, show } from './ui.js';

// Rows put into the list at most: enough to scroll through, few enough to draw at once for
// any catalog size.
const MAX_ROWS = 50;

// Overlays that take the whole window; while one shows, the palette neither opens nor stays.
const BLOCKERS = ['loginGate', 'lockScreen', 'settingsModal', 'approveModal'];

const p = {
  open: false,
  rows: [], // what the list shows: {device, remote, recent, favourite}
  active: -1,
  scrolled: false, // the list is scrolled away from its top
  returnFocus: null,
};

function visible(el) {
  return !!el && el.isConnected && getComputedStyle(el).display !== 'none';
}

function blocked() {
  const palette = $('palette');
  for (const id of BLOCKERS) if (visible($(id))) return true;
  // Any other overlay of the page (added later) blocks as well.
  for (const el of document.body.children) {
    if (el !== palette && el.classList.contains('fixed') && el.classList.contains('inset-0') && visible(el)) return true;
  }
  return false;
}

const text = (v) => (v == null ? '' : String(v));

// Rows are cloned from one part per tool kind, parsed and given its icons once, and filled in
// as text; a row whose kind stays is reused from the last list with only its texts changed, so a
// keystroke restyles and lays out little more than what changed.
let rowParts = null;
let rowPartsOf = null;
function rowPart(kind) {
  // Parts follow the tool kinds the program described last.
  if (!rowParts || rowPartsOf !== state.toolKinds) {
    rowParts = new Map();
    rowPartsOf = state.toolKinds;
  }
  let part = rowParts.get(kind);
  if (part === undefined) {
    const m = kindLook(kind);
    const t = document.createElement('ul');
    t.innerHTML =
      `<li role="option" aria-selected="false" class="pal-row flex items-center gap-3 px-3 py-2 rounded-xl border border-transparent cursor-pointer${m.available ? '' : ' ' + UNAVAILABLE_CLS}">` +
      `<span class="w-8 h-8 rounded-lg border shrink-0 flex items-center justify-center ${m.cls}">${iconTag(m.icon, 'w-4 h-4')}</span>` +
      '<span class="min-w-0 flex-1 flex flex-col">' +
      '<span class="flex items-center gap-1.5 min-w-0"><span class="truncate text-sm font-semibold text-white"></span>' +
      iconTag('star', 'hidden w-3.5 h-3.5 shrink-0 text-amber-400 fill-amber-400') +
      '</span><span class="truncate text-[11px] text-slate-500"></span></span>' +
      '<span class="hidden shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-[10px] font-semibold bg-slatePurple/25 text-slate-300">' +
      `${iconTag('history', 'w-3 h-3')}Terakhir</span>` +
      '<span class="shrink-0 max-w-[45%] flex flex-col items-end min-w-0">' +
      `<span class="text-xs font-bold ${m.cls.split(' ')[0]}">${esc(m.label)}</span>` +
      '<span class="max-w-full truncate font-mono text-[11px] text-slate-400"></span>' +
      '</span></li>';
    icons(t);
    part = t.firstChild;
    if (!m.available) part.title = m.reason;
    rowParts.set(kind, part);
  }
  return part;
}

function newRow(kind) {
  const li = rowPart(kind).cloneNode(true);
  const [, main, tag, tool] = li.children;
  li.__kind = kind;
  li.__kinds = state.toolKinds;
  li.__f = { name: main.firstChild.firstChild, star: main.firstChild.lastChild, where: main.lastChild, tag, host: tool.lastChild };
  return li;
}

function setText(el, v) {
  if (el.textContent !== v) el.textContent = v;
}
function showIf(el, on, cls = 'inline-flex') {
  if (el.classList.contains('hidden') !== on) return;
  el.classList.toggle('hidden', !on);
  if (cls) el.classList.toggle(cls, on);
}

function fillRow(li, row, i) {
  const d = row.device;
  const r = row.remote;
  const f = li.__f;
  li.id = 'palOpt' + i;
  li.setAttribute('data-i', String(i));
  li.setAttribute('data-device', text(d.id));
  li.setAttribute('data-entry', text(r.id));
  setText(f.name, text(d.name));
  showIf(f.star, !!row.favourite, '');
  const where = [d.category, d.location].filter((v) => v != null && String(v) !== '').join(' · ');
  setText(f.where, where || '—');
  showIf(f.tag, !!row.recent);
  setText(f.host, text(r.remote_id) || '—');
}

function setActive(i, scroll = true) {
  const list = $('paletteList');
  const n = p.rows.length;
  const next = n ? Math.max(0, Math.min(n - 1, i)) : -1;
  if (p.active >= 0 && list.children[p.active]) {
    const old = list.children[p.active];
    old.setAttribute('aria-selected', 'false');
    old.classList.remove('pal-active');
  }
  p.active = next;
  const input = $('paletteInput');
  if (next < 0) {
    input.removeAttribute('aria-activedescendant');
    return;
  }
  const el = list.children[next];
  el.setAttribute('aria-selected', 'true');
  el.classList.add('pal-active');
  input.setAttribute('aria-activedescendant', el.id);
  if (scroll) el.scrollIntoView({ block: 'nearest' });
}

function refresh() {
  const q = $('paletteInput').value;
  let total;
  if (q.trim()) {
    const res = matchRows(state.devices, q, { favourites: state.favourites, limit: MAX_ROWS });
    p.rows = res.rows;
    total = res.total;
  } else {
    p.rows = defaultRows(state.devices, { recents: state.recents, favourites: state.favourites, limit: MAX_ROWS });
    total = -1;
  }
  const list = $('paletteList');
  const was = p.active >= 0 ? list.children[p.active] : null;
  if (was) {
    was.classList.remove('pal-active');
    was.setAttribute('aria-selected', 'false');
  }
  for (let i = 0; i < p.rows.length; i++) {
    const kind = entryLook(p.rows[i].remote).key;
    let li = list.children[i];
    if (!li || li.__kind !== kind || li.__kinds !== state.toolKinds) {
      const fresh = newRow(kind);
      if (li) li.replaceWith(fresh);
      else list.appendChild(fresh);
      li = fresh;
    }
    fillRow(li, p.rows[i], i);
  }
  while (list.children.length > p.rows.length) list.lastChild.remove();
  // Reading or setting the scroll position would lay the list out here and now; the scroll
  // listener says whether it is needed.
  if (p.scrolled) list.scrollTop = 0;
  p.active = -1;
  setActive(0, false);
  const empty = $('paletteEmpty');
  if (p.rows.length) hide(empty);
  else {
    empty.textContent = q.trim() ? 'Tidak ada yang cocok.' : 'Katalog masih kosong.';
    show(empty);
  }
  $('paletteCount').textContent =
    total < 0 ? '' : total > p.rows.length ? `${p.rows.length} dari ${total} hasil` : `${total} hasil`;
}

export function openPalette() {
  if (blocked()) return false;
  const input = $('paletteInput');
  if (p.open) {
    input.select();
    return true;
  }
  const active = document.activeElement;
  p.returnFocus = active && active !== document.body ? active : null;
  p.open = true;
  input.value = '';
  const palette = $('palette');
  show(palette);
  icons(palette);
  refresh();
  input.focus();
  return true;
}

export function closePalette(giveFocusBack = true) {
  if (!p.open) return;
  p.open = false;
  hide($('palette'));
  $('paletteList').replaceChildren();
  p.scrolled = false;
  p.rows = [];
  p.active = -1;
  const back = p.returnFocus;
  p.returnFocus = null;
  if (giveFocusBack && back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
}

// The catalog's current objects for a row (a sync may have replaced them since the row was
// drawn).
function current(row) {
  const id = row.device.id;
  const d = state.devices.find((x) => x && x.id === id) || row.device;
  const creds = Array.isArray(d.credentials) ? d.credentials : [];
  const r = creds.find((x) => x && row.remote.id != null && x.id === row.remote.id) || row.remote;
  return { d, r };
}

function launchRow(i) {
  const row = p.rows[i];
  if (!row) return;
  const { d, r } = current(row);
  closePalette();
  launchEntry(d.id, r.id);
}

function copyRow(i) {
  const row = p.rows[i];
  if (!row) return;
  const { d, r } = current(row);
  copyText(text(r.remote_id) || text(d.ip_address));
}

function onInputKey(e) {
  // Keys that an input method is composing text with are its own.
  if (e.isComposing) return;
  const k = e.key;
  let handled = true;
  if (k === 'ArrowDown') setActive(p.active + 1 >= p.rows.length ? 0 : p.active + 1);
  else if (k === 'ArrowUp') setActive(p.active <= 0 ? p.rows.length - 1 : p.active - 1);
  else if (k === 'PageDown') setActive(p.active + 8);
  else if (k === 'PageUp') setActive(p.active - 8);
  else if (k === 'Enter') launchRow(p.active);
  else if (k === 'Escape') closePalette();
  else if (k === 'Tab') {
    // The input is the only control of the palette: the focus stays in it.
  } else if ((e.ctrlKey || e.metaKey) && !e.altKey && (k === 'c' || k === 'C')) {
    const input = e.currentTarget;
    // Selected text in the input is copied as usual.
    if (input.selectionStart !== input.selectionEnd) return;
    copyRow(p.active);
  } else handled = false;
  if (handled) {
    e.preventDefault();
    e.stopPropagation();
  }
}

// Ctrl+K and Ctrl+P open the palette from anywhere in the page, the search box included. The
// browser's own meaning of both (print, the address bar) is never wanted in this window.
function onWindowKey(e) {
  // The search text of a catalog list is made on its first use; a Ctrl press alone starts it,
  // so with a large catalog it is mostly ready when the K or P follows.
  if ((e.key === 'Control' || e.key === 'Meta') && !p.open && !e.repeat) {
    setTimeout(() => catalogIndex(state.devices), 0);
    return;
  }
  if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
  const k = e.key;
  if (k !== 'k' && k !== 'K' && k !== 'p' && k !== 'P') return;
  e.preventDefault();
  if (e.repeat) return;
  if (openPalette()) e.stopPropagation();
}

export function wirePalette() {
  window.addEventListener('keydown', onWindowKey, true);
  // A lock drops the catalog: the rows go with it, whatever shows at that moment.
  document.addEventListener('orvanlink:forget', () => closePalette(false));
  const input = $('paletteInput');
  input.addEventListener('input', refresh);
  input.addEventListener('keydown', onInputKey);
  const list = $('paletteList');
  // The input keeps the focus while the mouse picks a row.
  list.addEventListener('mousedown', (e) => e.preventDefault());
  list.addEventListener('click', (e) => {
    const li = e.target.closest('li[data-i]');
    if (li) launchRow(Number(li.getAttribute('data-i')));
  });
  list.addEventListener('scroll', () => (p.scrolled = list.scrollTop !== 0), { passive: true });
  list.addEventListener('mousemove', (e) => {
    const li = e.target.closest('li[data-i]');
    const i = li ? Number(li.getAttribute('data-i')) : -1;
    if (li && i !== p.active) setActive(i, false);
  });
  // A click beside the box closes it; a click inside it leaves the focus in the input.
  $('palette').addEventListener('mousedown', (e) => {
    if (e.target === input) return;
    e.preventDefault();
    if (e.target === e.currentTarget) closePalette();
  });
  // The login gate or a dialog appearing (a sign-out, a lock, a question) closes the palette.
  const watch = new MutationObserver(() => {
    if (p.open && blocked()) closePalette(false);
  });
  const palette = $('palette');
  for (const el of document.body.children) {
    if (el !== palette && (BLOCKERS.includes(el.id) || (el.classList.contains('fixed') && el.classList.contains('inset-0')))) {
      watch.observe(el, { attributes: true, attributeFilter: ['class', 'style', 'hidden'] });
    }
  }
}
