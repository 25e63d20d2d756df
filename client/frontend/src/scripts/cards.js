// One device card: the cover photo's address and the card's markup, cloned from parts parsed
// once. An entry's button carries only identifiers: a launch names the device and the entry, and
// the program looks up the rest (the page never holds a password).

import { UNAVAILABLE_CLS, entryLook, kindLook } from './kinds.js';
import { state } from './state.js';
import { iconTag } from './ui.js';

const DATA_URL = /^data:/i;

// A short hash of a text (FNV-1a, 32 bits, hex): the version of a photo's address.
function hashText(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return (h >>> 0).toString(16);
}

// The address the page shows a photo from: a data: URL as it is, any other photo through the
// program at the page's own origin, named by the device and the photo's position. The program
// resolves the path against the server and fetches it (without the token, from whichever host
// the address names), so the page itself reaches no other address and photos on a plain-http
// or privately certified server show too. The query is the photo's version (its path and the
// server address): a changed photo gets a new address, while the same one may come from the
// browser's cache.
function photoURL(d, index, path) {
  if (!path) return '';
  if (DATA_URL.test(path)) return path;
  const server = state.status && state.status.server_url ? String(state.status.server_url) : '';
  return '/photo/' + encodeURIComponent(String(d.id)) + '/' + index + '?v=' + hashText(server + '\n' + path);
}

// The cover: the position and path of the photo at `cover_index` when that exists and is not
// empty, else of the first photo.
function coverOf(d) {
  const photos = Array.isArray(d.photos) ? d.photos : [];
  if (!photos.length) return null;
  const i = d.cover_index;
  const at = Number.isInteger(i) && i >= 0 && i < photos.length && photos[i] ? i : 0;
  const pick = photos[at];
  return pick == null || pick === '' ? null : { index: at, path: String(pick) };
}

// Cards are cloned from parts parsed once, then filled in: cloning is several times cheaper
// than parsing the same markup for every card, and values set as text and attributes never
// pass through the HTML parser, so they stay inert without escaping.
const CARD_HTML = {
  card:
    '<article class="card-surface p-4 flex flex-col gap-3 overflow-hidden" tabindex="-1">' +
    '<div class="card-row flex items-center gap-2">' +
    '<span class="shrink-0 inline-flex items-center gap-1.5 rounded-full px-2 py-0.5 text-[10px] font-bold"><span class="w-1.5 h-1.5 rounded-full"></span></span>' +
    '<span class="min-w-0 flex items-center gap-1 text-[11px] text-slate-300">' +
    iconTag('map-pin', 'w-3 h-3 shrink-0') +
    '<span class="truncate"></span></span>' +
    iconTag('server', 'ml-auto w-3.5 h-3.5 shrink-0 text-slate-500') +
    '</div>' +
    '<div class="card-row flex items-start gap-3">' +
    '<div class="w-11 h-11 rounded-xl shrink-0 flex items-center justify-center">' +
    iconTag('monitor', 'w-5 h-5') +
    '</div>' +
    '<div class="min-w-0 flex-1">' +
    '<div class="text-sm font-bold text-white line-clamp-2 break-words" title=""></div>' +
    '<div class="text-[11px] font-mono text-slate-400 truncate" title=""></div>' +
    '</div>' +
    '<button type="button" class="fav-btn shrink-0 -mr-1 p-1 rounded-lg text-slate-500 hover:text-amber-300"' +
    ' aria-pressed="false" title="Jadikan favorit" aria-label="Jadikan favorit" data-device="">' +
    iconTag('star', 'w-4 h-4') +
    '</button>' +
    '</div><div class="card-row flex flex-col gap-3">' +
    '<div class="flex flex-col gap-1.5 pt-2 border-t border-slatePurple/20"></div>' +
    '</div></article>',
  cover:
    '<img class="card-cover-img" alt="" loading="eager" decoding="async" referrerpolicy="no-referrer">' +
    '<div class="card-cover-overlay"></div>',
  ip:
    '<div class="flex items-center gap-1 text-[11px] font-mono text-slate-300">' +
    iconTag('network', 'w-3 h-3 shrink-0') +
    '<span class="truncate"></span>' +
    '<button type="button" class="shrink-0 text-slate-400 hover:text-emerald-400" title="Copy IP" data-copy="">' +
    iconTag('copy', 'w-3 h-3') +
    '</button></div>',
  notes: '<div class="text-[11px] text-slate-300 line-clamp-2 break-words"></div>',
  noRemote: '<div class="text-[11px] text-slate-500 italic py-2">Belum ada akun remote di server.</div>',
};
const STATUS_LOOK = {
  online: {
    pill: 'text-emerald-400 bg-emerald-500/15',
    dot: 'bg-emerald-400',
    text: 'ONLINE',
    tile: 'bg-emerald-grad',
    icon: 'text-white',
  },
  offline: {
    pill: 'text-slate-400 bg-slate-700/30',
    dot: 'bg-slate-500',
    text: 'OFFLINE',
    tile: 'bg-[#1b2030]',
    icon: 'text-slate-500',
  },
};
let cardParts = null;
function cardPart(name) {
  if (!cardParts) {
    cardParts = {};
    // Parsed in this document, so that clones need no adopting when they are inserted.
    const t = document.createElement('div');
    for (const [k, html] of Object.entries(CARD_HTML)) {
      t.innerHTML = html;
      cardParts[k] = t.childNodes.length > 1 ? [...t.childNodes] : t.firstChild;
    }
    // Status variants of the whole card, so that a card is one clone plus its values.
    for (const [k, look] of Object.entries(STATUS_LOOK)) {
      const c = cardParts.card.cloneNode(true);
      const pill = c.firstChild.firstChild;
      pill.className += ' ' + look.pill;
      pill.firstChild.className += ' ' + look.dot;
      pill.append(look.text);
      const tile = c.firstChild.nextSibling.firstChild;
      tile.className += ' ' + look.tile;
      tile.firstChild.setAttribute('class', tile.firstChild.getAttribute('class') + ' ' + look.icon);
      cardParts['card:' + k] = c;
    }
  }
  return cardParts[name];
}
const text = (v) => (v == null ? '' : String(v));

// One entry row per tool kind, parsed once for the kinds the program described last. A kind this
// PC cannot start is dimmed and says why in its tooltip, before anyone clicks.
let remoteParts = { kinds: null, map: new Map() };
function remotePart(key) {
  if (remoteParts.kinds !== state.toolKinds) remoteParts = { kinds: state.toolKinds, map: new Map() };
  let part = remoteParts.map.get(key);
  if (part === undefined) {
    const m = kindLook(key);
    const t = document.createElement('div');
    t.innerHTML =
      '<div class="flex items-center gap-1">' +
      `<button type="button" class="launch flex-1 min-w-0 flex items-center gap-2 px-3 py-2 rounded-xl border text-xs font-bold ${m.cls}"` +
      ' data-device="" data-entry="" data-kind="">' +
      iconTag(m.icon, 'w-4 h-4 shrink-0') +
      '<span class="shrink-0"></span>' +
      '<span class="ml-auto min-w-0 truncate font-mono text-[11px] font-normal text-slate-400"></span>' +
      iconTag('play', 'w-3 h-3 shrink-0 opacity-80') +
      '</button>' +
      '<button type="button" class="copy-btn shrink-0 p-2 rounded-xl border border-slatePurple/30 text-slate-300 hover:text-emerald-400 hover:border-emerald-400/50" title="Copy ID" data-copy="">' +
      iconTag('copy', 'w-3.5 h-3.5') +
      '</button></div>';
    part = t.firstChild;
    const btn = part.firstChild;
    btn.setAttribute('data-kind', m.key);
    btn.firstChild.nextSibling.textContent = m.label;
    if (!m.available) {
      btn.classList.add(UNAVAILABLE_CLS);
      btn.setAttribute('data-unavailable', '');
      btn.title = m.reason;
    }
    remoteParts.map.set(key, part);
  }
  return part;
}

function remoteRow(d, r) {
  const row = remotePart(entryLook(r).key).cloneNode(true);
  const btn = row.firstChild;
  const host = text(r.remote_id);
  btn.setAttribute('data-device', text(d.id));
  btn.setAttribute('data-entry', text(r.id));
  btn.firstChild.nextSibling.nextSibling.textContent = host;
  row.lastChild.setAttribute('data-copy', host);
  return row;
}

// A photo that does not load (missing, refused, not an image) leaves the card with the look of a
// card without one instead of the browser's broken-image sign. Its address is remembered, so a
// card built again (scrolled back into view) does not try it again until the catalog changes.
const failedPhotos = new Set();
export function forgetFailedPhotos() {
  failedPhotos.clear();
}
function dropCover(e) {
  const img = e.currentTarget;
  failedPhotos.add(img.getAttribute('src'));
  const card = img.parentNode;
  if (!card) return;
  const overlay = img.nextSibling;
  if (overlay && overlay.classList && overlay.classList.contains('card-cover-overlay')) overlay.remove();
  img.remove();
  card.classList.remove('has-cover');
}

export function deviceCard(d) {
  const cover = coverOf(d);
  const url = cover ? photoURL(d, cover.index, cover.path) : '';
  const remotes = Array.isArray(d.credentials) ? d.credentials.filter((r) => r) : [];
  const card = cardPart(d.status === 'online' ? 'card:online' : 'card:offline').cloneNode(true);
  const row1 = card.firstChild;
  const row2 = row1.nextSibling;
  const row3 = row2.nextSibling;
  if (url && !failedPhotos.has(url)) {
    card.className = 'card-surface has-cover' + card.className.slice('card-surface'.length);
    const [img, overlay] = cardPart('cover');
    const i = img.cloneNode(false);
    i.addEventListener('error', dropCover);
    i.setAttribute('src', url);
    card.prepend(i, overlay.cloneNode(false));
  }
  row1.firstChild.nextSibling.lastChild.textContent = d.location ? String(d.location) : 'Tanpa lokasi';
  if (!remotes.length) row1.lastChild.setAttribute('data-lucide', 'server-off');
  const info = row2.firstChild.nextSibling;
  const name = info.firstChild;
  name.title = text(d.name);
  name.textContent = text(d.name);
  const cat = info.lastChild;
  row2.lastChild.setAttribute('data-device', text(d.id));
  const category = d.category ? String(d.category) : '';
  cat.title = category;
  cat.textContent = category || '—';
  const list = row3.lastChild;
  if (d.ip_address) {
    const ip = cardPart('ip').cloneNode(true);
    ip.firstChild.nextSibling.textContent = text(d.ip_address);
    ip.lastChild.setAttribute('data-copy', text(d.ip_address));
    row3.insertBefore(ip, list);
  }
  if (d.notes) {
    const notes = cardPart('notes').cloneNode(true);
    notes.textContent = text(d.notes);
    row3.insertBefore(notes, list);
  }
  if (remotes.length) for (const r of remotes) list.appendChild(remoteRow(d, r));
  else list.appendChild(cardPart('noRemote').cloneNode(true));
  return card;
}
