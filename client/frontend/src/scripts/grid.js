// The card grid: which devices the filters let through, and a window of their cards. Only the
// rows in and near the visible part of the card area are in the document; the rows above and
// below are padding of the grid, so the scroll bar, the scroll position and the layout are those
// of the whole grid while the document holds a few dozen cards, whatever the catalog's size.
//
// Rows are measured, not fixed: a card's height follows its content (entries, notes, a name
// over two lines), and a grid row is as tall as its tallest card. A row that was never in the
// document counts with an estimate from cards of the same shape measured before (same number
// of entries, address, notes and name lines); when a row comes in, its cards are measured, and
// a correction above the view moves the scroll position with it so that what is seen stays put.

import { deviceCard, forgetFailedPhotos } from './cards.js';
import { noteCardsShown } from './reach.js';
import { state } from './state.js';
import { $, hide, icons, show } from './ui.js';

// Rows are put into the document this far above and below the visible part.
const OVERSCAN_PX = 600;
// Height of a card of a shape never measured (about one entry and an address).
const DEFAULT_CARD_PX = 190;
// Cards that left the window are kept this many at most, for a quick return.
const SPARE_CARDS = 60;

function lc(v) {
  return v == null ? '' : String(v).toLowerCase();
}

function visibleDevices() {
  const q = lc(state.query.trim());
  const cat = state.activeCategory;
  const loc = state.activeLocation;
  const fav = state.showFavourites ? state.favourites : null;
  if (!q && !cat && !loc && !fav) return state.devices.filter((d) => d);
  const out = [];
  for (const d of state.devices) {
    if (!d) continue;
    if (fav && !fav.has(String(d.id))) continue;
    if (cat && d.category !== cat) continue;
    if (loc && d.location !== loc) continue;
    if (q) {
      let hit =
        lc(d.name).includes(q) || lc(d.category).includes(q) || lc(d.location).includes(q) || lc(d.notes).includes(q);
      if (!hit && Array.isArray(d.credentials)) {
        hit = d.credentials.some((r) => r && lc(r.remote_id).includes(q));
      }
      if (!hit) continue;
    }
    out.push(d);
  }
  return out;
}

// A card is kept while it stays in the window, keyed by its device's JSON text: a card depends on
// nothing else but the server address (for photos). So a sync that changed one device rebuilds
// at most that card, and a filter or a scroll only builds the cards that come into view.
const deviceKeys = new WeakMap();
function keyOf(d) {
  if (d === null || typeof d !== 'object') return JSON.stringify(d);
  let k = deviceKeys.get(d);
  if (k === undefined) {
    k = JSON.stringify(d);
    deviceKeys.set(d, k);
  }
  return k;
}

// What decides a card's height at a given column width: the coarse shape (shared by many cards,
// for estimates) and the exact one (for a device's own measured height). Taken once per device
// object: the rows are counted again after every measurement that changes an estimate.
const metrics = new WeakMap();
function metricsOf(d) {
  let m = metrics.get(d);
  if (m === undefined) {
    let creds = 0;
    if (Array.isArray(d.credentials)) for (const r of d.credentials) if (r) creds++;
    const name = d.name == null ? 0 : String(d.name).length;
    const notes = d.notes ? String(d.notes).length : 0;
    const ip = d.ip_address ? 1 : 0;
    m = { creds, name, notes, ip, exact: `${creds}|${ip}|${notes}|${name}` };
    metrics.set(d, m);
  }
  return m;
}
function shapeOf(m, charsPerName, charsPerNote) {
  const noteLines = m.notes ? (m.notes > charsPerNote ? 2 : 1) : 0;
  return (((m.creds * 2 + m.ip) * 3 + noteLines) * 2 + (m.name > charsPerName ? 1 : 0));
}

const g = {
  list: [], // devices passing the filters, in order
  listOf: null, // what the list was made from: [devices, category, location, query]
  cols: 1,
  colWidth: -1,
  rowGap: 16,
  rowH: [], // height of each row
  rowTop: [], // top of each row inside the grid
  total: 0,
  dirty: true, // rows must be computed again
  from: 0, // first card position in the document
  to: 0, // one past the last
  cards: [], // the cards in the document, for positions from..to-1
  spare: [], // cards that left the document lately, reused when their device comes back
  measured: new Map(), // device id -> { shape, h } at the current column width
  byShape: new Map(), // coarse shape -> last measured height at the current column width
  base: null,
  kinds: null, // the tool kinds the cards were built with
  cardPad: -1, // padding and border below a card's content
  focus: null, // { key, index }: the focused control of a card that left the window
  placed: false, // the window changed during this update
};

function readColumns(grid) {
  const tracks = getComputedStyle(grid).gridTemplateColumns.split(' ').filter((t) => t && t !== 'none');
  const cols = Math.max(1, tracks.length);
  const width = tracks.length ? parseFloat(tracks[0]) || 0 : grid.clientWidth;
  const gap = parseFloat(getComputedStyle(grid).rowGap) || 0;
  if (cols !== g.cols || Math.abs(width - g.colWidth) > 0.5 || gap !== g.rowGap) {
    g.cols = cols;
    g.colWidth = width;
    g.rowGap = gap;
    g.measured.clear();
    g.byShape.clear();
    g.dirty = true;
  }
}

function computeRows() {
  const n = g.list.length;
  const rows = Math.ceil(n / g.cols);
  // Rough characters per line of the name (bold 14 px, between the 44 px tile and the star) and
  // of the notes.
  const charsPerName = Math.max(1, Math.floor((g.colWidth - 32 - 56 - 32) / 8));
  const charsPerNote = Math.max(1, Math.floor((g.colWidth - 32) / 5.6));
  const rowH = new Array(rows);
  const rowTop = new Array(rows);
  let top = 0;
  for (let r = 0; r < rows; r++) {
    let h = 0;
    const end = Math.min(n, (r + 1) * g.cols);
    for (let i = r * g.cols; i < end; i++) {
      const d = g.list[i];
      const dm = metricsOf(d);
      let ch;
      const m = g.measured.get(d.id);
      if (m && m.shape === dm.exact) ch = m.h;
      else ch = g.byShape.get(shapeOf(dm, charsPerName, charsPerNote)) || DEFAULT_CARD_PX;
      if (ch > h) h = ch;
    }
    rowH[r] = h;
    rowTop[r] = top;
    top += h + g.rowGap;
  }
  g.rowH = rowH;
  g.rowTop = rowTop;
  g.total = rows ? top - g.rowGap : 0;
  g.dirty = false;
  g.shapeArgs = [charsPerName, charsPerNote];
}

// The row at height y of the grid (clamped to the rows there are).
function rowAt(y) {
  const tops = g.rowTop;
  let lo = 0;
  let hi = tops.length - 1;
  if (hi < 0) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (tops[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

let mainEl = null;
function scroller() {
  if (!mainEl) mainEl = $('grid').closest('main');
  return mainEl;
}

// Where the grid's top is in the card area's scrolled content.
function gridTopIn(main, grid) {
  return grid.getBoundingClientRect().top - main.getBoundingClientRect().top - main.clientTop + main.scrollTop;
}

// The control inside `card` at `index` among its buttons, and the reverse.
function controls(card) {
  return card.querySelectorAll('button');
}

function noteFocusLeaving(grid, leaving) {
  const active = document.activeElement;
  if (!active || !leaving.has(active.closest && active.closest('#grid > article'))) return;
  const card = active.closest('#grid > article');
  g.focus = { key: card.__key, index: [...controls(card)].indexOf(active) };
  // The focus stays in the card area (not on the body) while its card is out of the document,
  // and comes back to the same control when the card does.
  grid.focus({ preventScroll: true });
}

function restoreFocus(grid, card) {
  if (!g.focus || card.__key !== g.focus.key || document.activeElement !== grid) return;
  // Index -1: the card itself had the focus (keyboard moves focus whole cards).
  const target = g.focus.index < 0 ? card : controls(card)[g.focus.index];
  g.focus = null;
  if (target) target.focus({ preventScroll: true });
}

// Told the cards in the document after every change of the window, once the window is in place
// (its padding set and its rows measured: a layout read in between could clamp the scroll
// position to the unpadded grid). Cards keep what the listeners set on them, such as a star's
// state or a tab stop, until they are told again.
const placedListeners = [];
export function onCardsPlaced(fn) {
  placedListeners.push(fn);
}

// Puts the cards of positions from..to-1 into the grid, keeping those already there.
function placeWindow(grid, from, to) {
  const kept = new Map();
  for (const c of g.cards.concat(g.spare)) {
    const list = kept.get(c.__key);
    if (list) list.push(c);
    else kept.set(c.__key, [c]);
  }
  const spare = new Set(g.spare);
  const cards = new Array(to - from);
  const fresh = [];
  const back = []; // spare cards that come back into the document
  for (let i = from; i < to; i++) {
    const d = g.list[i];
    const key = keyOf(d);
    const same = kept.get(key);
    let card = same && same.length ? same.shift() : null;
    if (!card) {
      card = deviceCard(d);
      card.__key = key;
      fresh.push(card);
    } else if (spare.has(card)) {
      back.push(card);
    }
    card.__device = d;
    cards[i - from] = card;
  }
  const leaving = new Set();
  for (const list of kept.values()) for (const c of list) if (!spare.has(c)) leaving.add(c);
  if (leaving.size) {
    noteFocusLeaving(grid, leaving);
    for (const c of leaving) c.remove();
  }
  // Cards that just left may come back at once (a measured row or the scroll correction that
  // follows moves the window's edges by a row): the latest ones wait out of the document.
  const left = [...leaving];
  for (const list of kept.values()) for (const c of list) if (spare.has(c)) left.push(c);
  g.spare = left.slice(0, SPARE_CARDS);
  let next = grid.firstElementChild;
  for (const card of cards) {
    if (card === next) next = card.nextElementSibling;
    else grid.insertBefore(card, next);
  }
  g.cards = cards;
  g.from = from;
  g.to = to;
  for (const card of fresh) {
    icons(card);
    restoreFocus(grid, card);
  }
  for (const card of back) restoreFocus(grid, card);
  if (fresh.length || back.length) noteCardsShown(back.length ? fresh.concat(back) : fresh);
  g.placed = true;
}

// Measures the cards in the document; answers the rows whose height differs from what the
// layout counted with, as [row, height] pairs.
function measureWindow() {
  const changed = [];
  if (!g.cards.length) return changed;
  if (g.cardPad < 0) {
    const cs = getComputedStyle(g.cards[0]);
    g.cardPad = (parseFloat(cs.paddingBottom) || 0) + (parseFloat(cs.borderBottomWidth) || 0);
  }
  const [charsPerName, charsPerNote] = g.shapeArgs;
  for (let r = Math.floor(g.from / g.cols); r * g.cols < g.to; r++) {
    let h = 0;
    const end = Math.min(g.to, (r + 1) * g.cols);
    for (let i = r * g.cols; i < end; i++) {
      const card = g.cards[i - g.from];
      const last = card.lastElementChild;
      // Exact to the layout's fraction of a pixel, border included: a height rounded (or short of
      // the card's top border) moved every card left in the window by that much whenever a row
      // left it, so the view crept and each card was painted again in every frame of a scroll.
      const top = card.getBoundingClientRect().top;
      const ch = last ? last.getBoundingClientRect().bottom - top + g.cardPad : card.getBoundingClientRect().height;
      const d = card.__device;
      const dm = metricsOf(d);
      g.measured.set(d.id, { shape: dm.exact, h: ch });
      const shape = shapeOf(dm, charsPerName, charsPerNote);
      const was = g.byShape.get(shape);
      if (was === undefined || Math.abs(was - ch) > 0.5) {
        g.byShape.set(shape, ch);
        g.estimatesChanged = true;
      }
      if (ch > h) h = ch;
    }
    if (Math.abs(h - g.rowH[r]) > 0.5) changed.push([r, h]);
  }
  return changed;
}

// Takes measured row heights into the layout: the rows' tops from the first changed row on.
function applyHeights(changed) {
  for (const [r, h] of changed) g.rowH[r] = h;
  const rows = g.rowH.length;
  let r = changed[0][0];
  let top = g.rowTop[r];
  for (; r < rows; r++) {
    g.rowTop[r] = top;
    top += g.rowH[r] + g.rowGap;
  }
  g.total = rows ? top - g.rowGap : 0;
}

function setPadding(grid, from, to) {
  const rows = g.rowTop.length;
  const firstRow = Math.floor(from / g.cols);
  const lastRow = Math.ceil(to / g.cols) - 1;
  const top = rows && to > from ? g.rowTop[firstRow] : 0;
  const bottom = rows && to > from ? g.total - (g.rowTop[lastRow] + g.rowH[lastRow]) : g.total;
  grid.style.paddingTop = top + 'px';
  grid.style.paddingBottom = bottom + 'px';
}

// Brings the window in line with the scroll position, the list and the column layout.
function updateWindow(force) {
  g.placed = false;
  placeAndMeasure(force);
  if (g.placed) for (const fn of placedListeners) fn(g.cards);
}

function placeAndMeasure(force) {
  const grid = $('grid');
  const main = scroller();
  readColumns(grid);
  if (g.dirty) {
    // Other rows or other widths: the spacers and the measurements must follow.
    computeRows();
    force = true;
  }
  for (let pass = 0; pass < 3; pass++) {
    const gridTop = gridTopIn(main, grid);
    const viewTop = main.scrollTop - gridTop;
    const viewBottom = viewTop + main.clientHeight;
    const n = g.list.length;
    let from = 0;
    let to = 0;
    if (n) {
      from = rowAt(viewTop - OVERSCAN_PX) * g.cols;
      to = Math.min(n, (rowAt(viewBottom + OVERSCAN_PX) + 1) * g.cols);
    }
    if (!force && from === g.from && to === g.to) return;
    force = false;
    placeWindow(grid, from, to);
    setPadding(grid, from, to);
    const changed = measureWindow();
    if (!changed.length) return;
    // Some rows differ from their estimate: keep the row at the top of the view where it is.
    const anchor = rowAt(Math.max(0, viewTop));
    const anchorOffset = viewTop - (g.rowTop[anchor] || 0);
    // A shape measured for the first time (or otherwise) changes the estimates of every row not
    // seen yet; else only the measured rows change.
    if (g.estimatesChanged) computeRows();
    else applyHeights(changed);
    g.estimatesChanged = false;
    setPadding(grid, from, to);
    const want = Math.round((g.rowTop[anchor] || 0) + anchorOffset + gridTop);
    if (viewTop > 0 && Math.abs(want - main.scrollTop) >= 1) main.scrollTop = want;
    force = true;
  }
}

let wired = false;
function wire(grid) {
  if (wired) return;
  wired = true;
  grid.setAttribute('data-window', '');
  grid.tabIndex = -1;
  scroller().addEventListener('scroll', () => updateWindow(false), { passive: true });
  if (typeof ResizeObserver === 'function') {
    let width = -1;
    new ResizeObserver(() => {
      if (grid.clientWidth === width) return;
      width = grid.clientWidth;
      updateWindow(false);
    }).observe(grid);
  } else {
    window.addEventListener('resize', () => updateWindow(false));
  }
}

// Lock or sign-out: every card leaves the document and the page's memory (the spare ones and
// the measured sizes too); the next render starts from an empty grid.
export function dropCards() {
  for (const c of g.cards) c.remove();
  g.cards = [];
  g.spare = [];
  g.from = g.to = 0;
  g.list = [];
  g.listOf = null;
  g.focus = null;
  g.measured.clear();
  g.dirty = true;
}

export function renderGrid() {
  const grid = $('grid');
  wire(grid);
  const base = state.status && state.status.server_url ? String(state.status.server_url) : '';
  let force = false;
  if (base !== g.base || state.toolKinds !== g.kinds) {
    // Photo addresses follow the server, the entries' looks the tool kinds: every card is built
    // again.
    g.base = base;
    g.kinds = state.toolKinds;
    for (const c of g.cards) c.remove();
    g.cards = [];
    g.spare = [];
    g.from = g.to = 0;
    forgetFailedPhotos();
    force = true;
  }
  const of = [
    state.devices,
    state.activeCategory,
    state.activeLocation,
    state.query.trim().toLowerCase(),
    state.showFavourites ? state.favourites : null,
  ];
  if (!g.listOf || of.some((v, i) => v !== g.listOf[i])) {
    if (!g.listOf || g.listOf[0] !== state.devices) forgetFailedPhotos();
    g.listOf = of;
    g.list = visibleDevices();
    g.dirty = true;
    force = true;
  }
  if (g.list.length) hide($('empty'));
  else show($('empty'));
  $('countLabel').textContent = state.devices.length
    ? `Menampilkan ${g.list.length} dari ${state.devices.length} perangkat`
    : '';
  // Nothing else changed: the scroll and resize handlers keep the window in line.
  if (force) updateWindow(true);
}

// For keyboard moves: the cards as positions in the filtered list, whether in the document or not.
export function gridShape() {
  return { count: g.list.length, cols: g.cols };
}

// The position of a card in the document, or -1.
export function cardIndex(card) {
  const i = g.cards.indexOf(card);
  return i < 0 ? -1 : g.from + i;
}

// The card of position i if it is in the document.
export function cardAt(i) {
  return i >= g.from && i < g.to ? g.cards[i - g.from] : null;
}

// Where a card lies in the view of the card area: the gap kept to the area's edges when a card
// is scrolled into view, so that its focus ring shows.
const REVEAL_MARGIN_PX = 12;
function scrollIntoArea(main, top, bottom) {
  const view = main.clientHeight;
  if (top < main.scrollTop + REVEAL_MARGIN_PX) main.scrollTop = Math.max(0, top - REVEAL_MARGIN_PX);
  else if (bottom > main.scrollTop + view - REVEAL_MARGIN_PX) {
    // A card taller than the view shows its top.
    main.scrollTop = Math.min(top - REVEAL_MARGIN_PX, bottom - view + REVEAL_MARGIN_PX);
  }
}

// Brings the card of position i into the document and into view, as far away as it may be, and
// answers it (null for a position outside the list). The window follows at once, not at the
// next scroll event, so the card can take the focus straight away.
export function revealCard(i) {
  if (!(i >= 0 && i < g.list.length)) return null;
  const grid = $('grid');
  const main = scroller();
  updateWindow(false);
  let card = cardAt(i);
  if (!card) {
    // Scrolled to where the layout puts its row; its neighbours are measured on the way in.
    const row = Math.floor(i / g.cols);
    const top = gridTopIn(main, grid) + g.rowTop[row];
    scrollIntoArea(main, top, top + g.rowH[row]);
    updateWindow(false);
    card = cardAt(i);
    if (!card) return null;
  }
  const box = main.getBoundingClientRect();
  const r = card.getBoundingClientRect();
  const top = r.top - box.top - main.clientTop + main.scrollTop;
  scrollIntoArea(main, top, top + r.height);
  updateWindow(false);
  return cardAt(i);
}

// The position about one view above (dir -1) or below (dir 1) position i, in the same column.
export function pageFrom(i, dir) {
  const n = g.list.length;
  if (!n) return -1;
  const row = Math.floor(i / g.cols);
  const col = i % g.cols;
  const view = scroller().clientHeight;
  let to = rowAt(g.rowTop[row] + dir * view);
  if (to === row) to = row + dir;
  to = Math.max(0, Math.min(g.rowTop.length - 1, to));
  return Math.min(n - 1, to * g.cols + col);
}

// The first card whose row is in view (for the tab stop while no card has been chosen).
export function firstInView() {
  if (!g.list.length) return -1;
  const main = scroller();
  const viewTop = main.scrollTop - gridTopIn(main, $('grid'));
  let row = rowAt(Math.max(0, viewTop));
  // A row mostly scrolled away counts as gone.
  if (g.rowTop[row] + g.rowH[row] / 2 < viewTop && row + 1 < g.rowTop.length) row++;
  return Math.min(g.list.length - 1, row * g.cols);
}
