// The search box, the category tabs and the location list: their rendering (from `state`) and
// their input (which changes the filters in `state`, or asks the server to search).

import { favouritesTab, favouritesTabSig } from './favourites.js';
import * as program from './program.js';
import { hasProgram } from './program.js';
import { chooseTab, clearFilters, jsonOf, sessionNow, setLocationFilter, setQuery, setSearchResult, state } from './state.js';
import { $, esc, icons } from './ui.js';

const SEARCH_DELAY_MS = 350;

let searchTimer = null;

let tabsSig = null;
export function renderCategories() {
  const cats = Array.isArray(state.categories) ? state.categories : [];
  const sig = jsonOf(cats) + '\u0000' + state.devices.length + '\u0000' + state.activeCategory + '\u0000' + favouritesTabSig();
  if (sig === tabsSig) return;
  const tab = (name, label) => {
    const active = !state.showFavourites && name === state.activeCategory;
    const look = active
      ? 'bg-emerald-500/20 border-emerald-400/60 text-emerald-300'
      : 'bg-bentoElevated border-slatePurple/30 text-slate-300';
    return `<button type="button" data-cat="${esc(name)}" class="rounded-full px-3 py-1.5 text-xs font-semibold border transition-colors duration-150 ${look}">${label}</button>`;
  };
  let html = favouritesTab() + tab('', `Semua (${state.devices.length})`);
  for (const c of cats) {
    const name = c && c.name != null ? String(c.name) : '';
    html += tab(name, `${esc(name)} (${esc(c ? c.device_count : '')})`);
  }
  $('categoryTabs').innerHTML = html;
  icons($('categoryTabs'));
  tabsSig = sig;
}

let locsSig = null;
export function renderLocations() {
  const sel = $('locFilter');
  const locs = Array.isArray(state.locations) ? state.locations : [];
  const sig = jsonOf(locs);
  if (sig !== locsSig) {
    let html = '<option value="">Semua Lokasi</option>';
    for (const l of locs) {
      const name = l && l.name != null ? String(l.name) : '';
      html += `<option value="${esc(name)}">${esc(name)} (${esc(l ? l.device_count : '')})</option>`;
    }
    sel.innerHTML = html;
    locsSig = sig;
  }
  // A location that is no longer listed stays in force; the list then shows no selection.
  sel.value = state.activeLocation;
  if (sel.value !== state.activeLocation) sel.selectedIndex = -1;
}

async function searchServer(q) {
  if (!hasProgram()) return;
  const current = sessionNow();
  try {
    const res = await program.search(q);
    if (Array.isArray(res) && current()) setSearchResult(res);
  } catch (_) {
    // A failed server search leaves the filtered view as it is.
  }
}

function onSearchInput() {
  setQuery($('search').value);
  if (searchTimer) clearTimeout(searchTimer);
  searchTimer = setTimeout(() => {
    searchTimer = null;
    const q = state.query;
    if (q.trim().length >= 2) searchServer(q);
  }, SEARCH_DELAY_MS);
}

export function wireFilters() {
  $('search').addEventListener('input', onSearchInput);
  $('clearSearch').addEventListener('click', () => {
    $('search').value = '';
    clearFilters();
  });
  $('locFilter').addEventListener('change', (e) => setLocationFilter(e.target.value));
  $('categoryTabs').addEventListener('click', (e) => {
    const fav = e.target.closest('[data-fav]');
    const tab = e.target.closest('[data-cat]');
    if (!fav && !tab) return;
    // The favourites are a tab of their own: choosing it leaves the categories, and back.
    chooseTab(fav ? '' : tab.getAttribute('data-cat'), !!fav);
  });
}
