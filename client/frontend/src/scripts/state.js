// What the page shows: the catalog as last received, the user's filters and the program's
// status. Every region renders from this one object.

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
  // The page is locked: it holds no catalog and asks for none until it is unlocked.
  locked: false,
  _loadedOnce: false,
};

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
