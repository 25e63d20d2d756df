// The card grid from the keyboard: "/" goes to the search box, the arrow keys (and Home, End,
// Page Up, Page Down) move between cards, Enter on a card starts its first entry.
//
// The cards are one tab stop (a roving tabindex): the card last moved to, or while there is
// none in the document the first card in view, has tabindex 0 and every other card -1, so Tab
// passes the grid in one step however many cards there are. The buttons inside the cards stay
// ordinary tab stops. Moves work on positions in the filtered list, not on the cards in the
// document: a move to a card outside the window scrolls it into the window first.

import { launchEntry } from './actions.js';
import { cardAt, cardIndex, firstInView, gridShape, onCardsPlaced, pageFrom, revealCard } from './grid.js';
import { $, toast } from './ui.js';

// The device id of the card that holds the tab stop (null: none chosen yet).
let current = null;

function idOf(card) {
  return card && card.__device && card.__device.id != null ? String(card.__device.id) : null;
}

// Puts the grid's one tab stop on the current card, or on the first card in view when the
// current one is not in the document.
function placeTabStop() {
  const grid = $('grid');
  let stop = null;
  for (const card of grid.children) {
    if (current !== null && idOf(card) === current) {
      stop = card;
      break;
    }
  }
  if (!stop) stop = cardAt(firstInView());
  for (const card of grid.children) {
    const want = card === stop ? 0 : -1;
    if (card.tabIndex !== want) card.tabIndex = want;
  }
}

// Keeps the fallback tab stop in view while the user scrolls (once per frame at most).
let scrollQueued = false;
function onScroll() {
  if (scrollQueued) return;
  scrollQueued = true;
  requestAnimationFrame(() => {
    scrollQueued = false;
    const cur = current === null ? null : [...$('grid').children].find((c) => idOf(c) === current);
    if (!cur) placeTabStop();
  });
}

function focusCard(i) {
  const card = revealCard(i);
  if (!card) return;
  current = idOf(card);
  placeTabStop();
  card.focus({ preventScroll: true });
}

function launchFirst(card) {
  const d = card.__device;
  const remote = d && Array.isArray(d.credentials) ? d.credentials.find((r) => r) : null;
  if (!remote) {
    toast('Perangkat ini belum punya akun remote.', 'error');
    return;
  }
  launchEntry(d.id, remote.id);
}

// Where a key moves from position i; null for a key that is not a move.
function target(key, i) {
  const { count, cols } = gridShape();
  const last = count - 1;
  switch (key) {
    case 'ArrowLeft':
      return Math.max(0, i - 1);
    case 'ArrowRight':
      return Math.min(last, i + 1);
    case 'ArrowUp':
      return i - cols >= 0 ? i - cols : i;
    case 'ArrowDown':
      // Into a shorter last row: its last card.
      if (i + cols <= last) return i + cols;
      return Math.floor(i / cols) < Math.floor(last / cols) ? last : i;
    case 'Home':
      return 0;
    case 'End':
      return last;
    case 'PageUp':
      return pageFrom(i, -1);
    case 'PageDown':
      return pageFrom(i, 1);
    default:
      return null;
  }
}

function onGridKey(e) {
  if (e.altKey || e.ctrlKey || e.metaKey || e.defaultPrevented) return;
  const grid = $('grid');
  const card = e.target.closest && e.target.closest('#grid > article');
  if (e.key === 'Enter') {
    // On a button inside the card, Enter is that button's own; a held key starts one session.
    if (card && e.target === card && !e.repeat) {
      e.preventDefault();
      launchFirst(card);
    }
    return;
  }
  let from = card ? cardIndex(card) : -1;
  if (from < 0) {
    // The focus is on the grid itself (its card scrolled out of the document): moves start from
    // the card in view.
    if (e.target !== grid) return;
    from = firstInView();
  }
  if (from < 0) return;
  const to = target(e.key, from);
  if (to === null) return;
  e.preventDefault();
  focusCard(to);
}

function typingIn(el) {
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea' || tag === 'select' || el.isContentEditable) return true;
  if (tag !== 'input') return false;
  return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file', 'image'].includes(el.type);
}

// An overlay in front of the catalog (sign-in, a dialog, the launcher) takes the keys.
const OVERLAYS = ['loginGate', 'settingsModal', 'approveModal', 'palette', 'lockScreen'];
function overlayOpen() {
  return OVERLAYS.some((id) => {
    const el = $(id);
    return el && el.getClientRects().length > 0;
  });
}

function onDocumentKey(e) {
  if (e.key !== '/' || e.altKey || e.ctrlKey || e.metaKey || e.defaultPrevented) return;
  if (typingIn(e.target) || overlayOpen()) return;
  e.preventDefault();
  const search = $('search');
  search.focus();
  search.select();
}

// Arrow down in the search box goes on to the cards it found.
function onSearchKey(e) {
  if (e.key !== 'ArrowDown' || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  if (!gridShape().count) return;
  e.preventDefault();
  focusCard(0);
}

export function wireKeyboard() {
  const grid = $('grid');
  onCardsPlaced(placeTabStop);
  grid.addEventListener('keydown', onGridKey);
  // A card chosen with the mouse or with Tab (also through one of its buttons) becomes current.
  grid.addEventListener('focusin', (e) => {
    const card = e.target.closest && e.target.closest('#grid > article');
    const id = idOf(card);
    if (id !== null && id !== current) {
      current = id;
      placeTabStop();
    }
  });
  grid.closest('main').addEventListener('scroll', onScroll, { passive: true });
  document.addEventListener('keydown', onDocumentKey);
  $('search').addEventListener('keydown', onSearchKey);
}
