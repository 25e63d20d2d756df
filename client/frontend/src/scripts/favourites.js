// Starred devices: the star on each card and the "Favorit" tab before the categories (drawn
// from the user's lists in `state`), and the star's click.

import { onCardsPlaced } from './grid.js';
import { errText } from './program.js';
import { state } from './state.js';
import { $, esc, toast } from './ui.js';
import { setFavourite } from './userlists.js';

const TIP_ON = 'Hapus dari favorit';
const TIP_OFF = 'Jadikan favorit';

// Sets a card's star to the device's state; touches the markup only when it differs.
function paintStar(card) {
  const star = card.querySelector('.fav-btn');
  if (!star) return;
  const on = state.favourites.has(star.getAttribute('data-device') || '');
  const want = on ? 'true' : 'false';
  if (star.getAttribute('aria-pressed') === want) return;
  star.setAttribute('aria-pressed', want);
  star.title = on ? TIP_ON : TIP_OFF;
  star.setAttribute('aria-label', on ? TIP_ON : TIP_OFF);
}

export function paintStars() {
  for (const card of $('grid').children) paintStar(card);
}

// How many of the devices the page holds are starred, cached per (devices, favourites) pair:
// both are replaced whole, never changed in place.
let counted = { devices: null, favourites: null, n: 0 };
function favouriteCount() {
  if (counted.devices !== state.devices || counted.favourites !== state.favourites) {
    let n = 0;
    if (state.favourites.size) for (const d of state.devices) if (d && state.favourites.has(String(d.id))) n++;
    counted = { devices: state.devices, favourites: state.favourites, n };
  }
  return counted.n;
}

// The tab's markup and what it depends on (for the tab row's change check). It shows once a
// device is starred (and while it is chosen), so a user who never stars sees no empty tab.
export function favouritesTabSig() {
  return (state.showFavourites ? '1' : '0') + favouriteCount();
}
export function favouritesTab() {
  const active = state.showFavourites;
  if (!active && !favouriteCount()) return '';
  const look = active
    ? 'bg-amber-500/20 border-amber-400/60 text-amber-200'
    : 'bg-bentoElevated border-slatePurple/30 text-slate-300';
  return (
    `<button type="button" data-fav="" aria-pressed="${active}" class="inline-flex items-center gap-1.5 rounded-full px-3 py-1.5 text-xs font-semibold border transition-colors duration-150 ${look}">` +
    '<i data-lucide="star" class="fav-tab-star w-3 h-3"></i>' +
    `<span>${esc('Favorit')} (${favouriteCount()})</span></button>`
  );
}

async function toggle(star) {
  const id = star.getAttribute('data-device') || '';
  if (!id) return;
  const on = !state.favourites.has(id);
  try {
    await setFavourite(id, on);
  } catch (e) {
    toast('Gagal menyimpan favorit: ' + errText(e), 'error');
  }
}

export function wireFavourites() {
  onCardsPlaced((cards) => {
    for (const card of cards) paintStar(card);
  });
  $('grid').addEventListener('click', (e) => {
    const star = e.target.closest('.fav-btn');
    if (star) toggle(star);
  });
}
