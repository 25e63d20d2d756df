// What the page shows: the catalog as last received, the user's filters and lists, the tool
// kinds and the program's status. This module is the only one that changes it: every change
// goes through one of the functions below, which tells the listeners (the views) what changed.
// The page never holds a password: the catalog's entries come without one.

export const state = {
  devices: [],
  categories: [],
  activeCategory: '',
  activeLocation: '',
  locations: [],
  query: '',
  // The "Favorit" tab: only starred devices (instead of a category).
  showFavourites: false,
  status: { connected: false, server_url: '', devices: 0 },
  // The signed-in user's own lists, kept by the program on this machine: starred device ids,
  // and the last launches ({device_id, entry_id, app_type, at}), newest first.
  favourites: new Set(),
  recents: [],
  // The tool kinds as the program describes them, by key ({key, label, icon, colour,
  // takes_host, available, reason, ...}); each catalog entry names its kind in `tool_kind`.
  toolKinds: new Map(),
  // The catalog revision of the devices and categories held (null: none, or a search result
  // that is not the whole catalog), and whether the locations of that revision are held.
  revision: null,
  // The program run that revision belongs to, once an answer of GetCatalogChanges named it.
  run: null,
  locationsHeld: false,
  // The page is locked: it holds no catalog and asks for none until it is unlocked.
  locked: false,
  loadedOnce: false,
  // Rises whenever the catalog is forgotten (a lock or a sign-out): an answer asked for before
  // that belongs to a session that has ended and must not bring anything back.
  session: 0,
};

// Listeners get the kind of change: 'status', 'catalog', 'search', 'filters', 'lists', 'kinds',
// 'forget'; a catalog change that only touched some devices also gives their ids (a Set).
const listeners = [];
export function onStateChange(fn) {
  listeners.push(fn);
}
function changed(what, ids) {
  for (const fn of listeners) {
    try {
      fn(what, ids);
    } catch (e) {
      // A view that fails to follow must not fail the change (or the call that brought it).
      console.error(e);
    }
  }
}

const listOr = (v) => (Array.isArray(v) ? v : []);

export function setStatus(status) {
  if (status && typeof status === 'object') state.status = status;
  changed('status');
}

// A status that says the server could not be reached, keeping what else was known.
export function setOffline(message) {
  state.status = Object.assign({}, state.status, { connected: false, message });
  changed('status');
}

// The devices and categories of catalog revision `revision` (null when unknown). A chosen
// category that the new catalog no longer has is dropped.
export function setCatalog(devices, categories, revision) {
  state.devices = listOr(devices);
  state.categories = listOr(categories);
  state.revision = revision;
  state.run = null;
  if (state.activeCategory && !state.categories.some((c) => c && c.name === state.activeCategory)) {
    state.activeCategory = '';
  }
  changed('catalog');
}

// The devices list that a delta of GetCatalogChanges ({added: [{at, device}], changed, removed})
// makes of `held`, and the ids it touched; null when it does not fit `held` (a changed or
// removed device it lacks, an added one it has, a position beyond it), which then needs the
// whole catalog. Devices the delta leaves alone stay the same objects, so whatever was drawn or
// counted from them holds.
export function devicesAfter(held, delta) {
  const added = listOr(delta.added);
  const changedList = listOr(delta.changed);
  const removedList = listOr(delta.removed);
  const ids = new Set();
  if (!added.length && !changedList.length && !removedList.length) return { devices: held, ids };
  const changedById = new Map();
  for (const d of changedList) {
    if (!d || typeof d !== 'object') return null;
    changedById.set(String(d.id), d);
    ids.add(String(d.id));
  }
  const removed = new Set(removedList.map(String));
  for (const id of removed) ids.add(id);
  const addedIds = new Set();
  for (const a of added) {
    if (!a || !a.device || typeof a.device !== 'object' || !Number.isSafeInteger(a.at)) return null;
    addedIds.add(String(a.device.id));
  }
  for (const id of addedIds) ids.add(id);
  // One pass over the held list with one lookup per device: a device that none of the three
  // sets names is copied as it is.
  const size = held.length - removed.size + added.length;
  const out = [];
  let ai = 0;
  let nextAt = added.length ? added[0].at : -1;
  let found = 0;
  let gone = 0;
  for (let i = 0; i < held.length; i++) {
    const d = held[i];
    let c;
    if (d && typeof d === 'object') {
      const id = typeof d.id === 'string' ? d.id : String(d.id);
      if (ids.has(id)) {
        // Held already: the list is newer than the revision it was taken for.
        if (addedIds.has(id)) return null;
        if (removed.has(id)) {
          gone++;
          continue;
        }
        c = changedById.get(id);
        found++;
      }
    }
    // Each added device lands at its position in the newer list: the held devices keep their
    // order around it.
    while (out.length === nextAt) {
      out.push(added[ai++].device);
      nextAt = ai < added.length ? added[ai].at : -1;
    }
    out.push(c || d);
  }
  while (out.length === nextAt) {
    out.push(added[ai++].device);
    nextAt = ai < added.length ? added[ai].at : -1;
  }
  if (ai !== added.length || out.length !== size || found !== changedById.size || gone !== removed.size) return null;
  return { devices: out, ids };
}

// What one sync brought, taken in at once (one redraw): its status, and the lists it fetched
// (undefined: not fetched, the held ones stay). `ids`: the devices a delta touched, when the new
// list came from one (the others are the objects held before).
export function takeSync({ status, devices, categories, revision, run, locations, ids }) {
  if (status && typeof status === 'object') state.status = status;
  if (devices !== undefined) {
    state.devices = listOr(devices);
    state.categories = listOr(categories);
  }
  state.revision = revision;
  if (run !== undefined) state.run = typeof run === 'string' && run ? run : null;
  if (locations !== undefined) {
    state.locationsHeld = Array.isArray(locations);
    if (state.locationsHeld) state.locations = locations;
  }
  if (state.activeCategory && !state.categories.some((c) => c && c.name === state.activeCategory)) {
    state.activeCategory = '';
  }
  state.loadedOnce = true;
  changed('catalog', devices !== undefined && ids instanceof Set ? ids : undefined);
}

// A server search's devices: no longer the catalog of any revision, so the next sync fetches the
// whole catalog again, which brings back the devices the search left out.
export function setSearchResult(devices) {
  state.devices = listOr(devices);
  state.revision = null;
  state.run = null;
  changed('search');
}

export function setQuery(query) {
  state.query = String(query);
  changed('filters');
}

export function setLocationFilter(location) {
  state.activeLocation = String(location);
  changed('filters');
}

// A category tab ('' for all) or the favourites tab.
export function chooseTab(category, favourites) {
  state.showFavourites = favourites === true;
  state.activeCategory = state.showFavourites ? '' : String(category);
  changed('filters');
}

export function clearFilters() {
  state.query = '';
  state.activeCategory = '';
  state.activeLocation = '';
  state.showFavourites = false;
  changed('filters');
}

// The user's lists as the program answered them; false for an answer that is none.
export function setUserLists(lists) {
  if (!lists || typeof lists !== 'object') return false;
  state.favourites = new Set(listOr(lists.favourites).map(String));
  state.recents = listOr(lists.recents).filter((r) => r && typeof r === 'object');
  changed('lists');
  return true;
}

let kindsText = null;
export function setToolKinds(kinds) {
  // No answer keeps what the page has; the same answer again changes nothing.
  if (!Array.isArray(kinds)) return;
  const t = JSON.stringify(kinds);
  if (t === kindsText) return;
  kindsText = t;
  const map = new Map();
  for (const k of listOr(kinds)) if (k && typeof k.key === 'string') map.set(k.key, k);
  state.toolKinds = map;
  changed('kinds');
}

export function setLocked(on) {
  state.locked = on === true;
}

// A test for answers that arrive later: true while the page is unlocked and still in the
// session it was in when this was called.
export function sessionNow() {
  const session = state.session;
  return () => !state.locked && state.session === session;
}

// Lock or sign-out: the catalog and everything drawn from it leave the page's state.
export function forgetCatalog() {
  state.devices = [];
  state.categories = [];
  state.locations = [];
  state.favourites = new Set();
  state.recents = [];
  state.query = '';
  state.activeCategory = '';
  state.activeLocation = '';
  state.showFavourites = false;
  state.revision = null;
  state.run = null;
  state.locationsHeld = false;
  state.session++;
  changed('forget');
}

// The JSON text of a list, cached per list object: the lists are always replaced whole, never
// changed in place, so the same object always has the same text.
const jsonCache = new WeakMap();
export function jsonOf(list) {
  if (list === null || typeof list !== 'object') return JSON.stringify(list === undefined ? null : list);
  let t = jsonCache.get(list);
  if (t === undefined) {
    t = JSON.stringify(list);
    jsonCache.set(list, t);
  }
  return t;
}
