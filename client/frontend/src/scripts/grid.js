// The card grid: which devices the filters let through, and putting their cards into the grid,
// keeping the cards of unchanged devices and building large grids in slices.

import { deviceCard } from './cards.js';
import { jsonOf, state } from './state.js';
import { $, hide, icons, show } from './ui.js';

// Icons inside cards are drawn when a card comes near the visible part of the card area: a
// grid of a thousand cards holds about ten thousand icons, and drawing all of them at once
// costs several times the rest of the render. Cards on screen get theirs in the next frame.
let iconWatch = null;
function drawCardIconsWhenSeen(card) {
  if (!window.lucide) return;
  if (typeof IntersectionObserver !== 'function') {
    icons(card);
    return;
  }
  if (!iconWatch) {
    iconWatch = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          if (!e.isIntersecting) continue;
          iconWatch.unobserve(e.target);
          icons(e.target);
        }
      },
      { root: $('grid').closest('main'), rootMargin: '800px 0px' },
    );
  }
  iconWatch.observe(card);
}

function lc(v) {
  return v == null ? '' : String(v).toLowerCase();
}

function visibleDevices() {
  const q = lc(state.query.trim());
  const cat = state.activeCategory;
  const loc = state.activeLocation;
  const out = [];
  for (const d of state.devices) {
    if (!d) continue;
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

// Cards are kept between renders, keyed by the device's JSON text: a card depends on nothing
// else but the server address (for photos), and the kept cards are dropped when that changes.
// So a sync that changed one device builds one card, a filter only moves cards, and the grid
// keeps its scroll position.
//
// A render that has many cards to build (the first one of a large catalog) puts the first
// screenful into the grid at once and builds the rest in short slices outside the document,
// so that the window paints and answers meanwhile; those cards then go into the grid in one
// step. Until then the rest of the previous grid stays as it was.
const FIRST_CARDS = 36;
const CARDS_PER_SLICE = 150;
let cardByKey = new Map();
let cardsBase = null;
let cardsOf = null;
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

let gridJob = null;
let slicePending = false;
const slices = new MessageChannel();
slices.port1.onmessage = () => {
  slicePending = false;
  if (gridJob) continueGrid(gridJob);
};

// Collects the cards for the next positions of job.list, building at most `budget` cards
// (kept cards cost nothing). Answers whether every position has its card.
function collectCards(job, budget) {
  let built = 0;
  while (job.cards.length < job.list.length && built < budget) {
    const d = job.list[job.cards.length];
    const key = keyOf(d);
    let card = cardByKey.get(key);
    if (!card || job.used.has(card)) {
      card = deviceCard(d);
      built++;
      if (!cardByKey.has(key)) cardByKey.set(key, card);
      drawCardIconsWhenSeen(card);
    }
    job.used.add(card);
    job.cards.push(card);
  }
  return job.cards.length === job.list.length;
}

// Puts job.cards[job.placed..] into the grid in order from job.next on, moving only cards
// that are not already in their place.
function placeCards(job) {
  const grid = $('grid');
  for (let i = job.placed; i < job.cards.length; i++) {
    const card = job.cards[i];
    if (card === job.next) job.next = card.nextSibling;
    else grid.insertBefore(card, job.next);
  }
  job.placed = job.cards.length;
}

function finishGrid(job) {
  placeCards(job);
  while (job.next) {
    const stale = job.next;
    job.next = stale.nextSibling;
    stale.remove();
  }
  gridJob = null;
  forgetGoneCards();
}

function continueGrid(job) {
  if (collectCards(job, CARDS_PER_SLICE)) finishGrid(job);
  else nextSlice();
}

function nextSlice() {
  if (slicePending) return;
  slicePending = true;
  slices.port2.postMessage(0);
}

// Drops the kept cards of devices that are no longer in the catalog.
function forgetGoneCards() {
  if (cardsOf === state.devices) return;
  cardsOf = state.devices;
  const keep = new Set();
  for (const d of state.devices) keep.add(keyOf(d));
  for (const [key, card] of cardByKey) {
    if (keep.has(key)) continue;
    cardByKey.delete(key);
    if (iconWatch) iconWatch.unobserve(card);
  }
}

// Signature of what the grid shows; an identical signature means identical markup.
let gridSig = null;
export function renderGrid() {
  const list = visibleDevices();
  const grid = $('grid');
  if (list.length) hide($('empty'));
  else show($('empty'));
  const base = state.status && state.status.server_url ? String(state.status.server_url) : '';
  const sig = [jsonOf(state.devices), state.activeCategory, state.activeLocation, state.query.trim().toLowerCase(), base].join(
    '\u0000',
  );
  if (sig !== gridSig) {
    gridSig = sig;
    if (base !== cardsBase) {
      if (iconWatch) iconWatch.disconnect();
      cardByKey = new Map();
      cardsBase = base;
    }
    const job = { list, cards: [], used: new Set(), placed: 0, next: grid.firstChild };
    gridJob = job;
    if (collectCards(job, FIRST_CARDS)) {
      finishGrid(job);
    } else {
      placeCards(job);
      nextSlice();
    }
  }
  $('countLabel').textContent = state.devices.length
    ? `Menampilkan ${list.length} dari ${state.devices.length} perangkat`
    : '';
}
