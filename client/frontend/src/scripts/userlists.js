// The signed-in user's favourites and recent launches. The program keeps them in a file of the
// user's own on this machine; the page holds a copy in `state` and changes it only through the
// program's answer, so what is shown is always what is stored.

import { call, callOr } from './runtime.js';
import { state } from './state.js';

// Told whenever new lists were taken, so that what shows them can follow.
const listeners = [];
export function onUserLists(fn) {
  listeners.push(fn);
}

function take(lists) {
  if (!lists || typeof lists !== 'object') return false;
  const fav = Array.isArray(lists.favourites) ? lists.favourites.map(String) : [];
  const rec = Array.isArray(lists.recents) ? lists.recents.filter((r) => r && typeof r === 'object') : [];
  state.favourites = new Set(fav);
  state.recents = rec;
  for (const fn of listeners) {
    try {
      fn();
    } catch (e) {
      // A view that fails to follow must not fail the call that brought the lists.
      console.error(e);
    }
  }
  return true;
}

// Reads the lists from the program (empty for a program without them or with nobody signed in).
export async function loadUserLists() {
  return take(await callOr(null, 'GetUserLists'));
}

// Stars or unstars a device; rejects with the program's error text.
export async function setFavourite(deviceId, on) {
  return take(await call('SetFavourite', String(deviceId), on === true));
}

// Records a successful launch of one entry of a device. Never fails the launch itself.
export async function noteLaunch(deviceId, entryId) {
  if (!deviceId || !entryId) return false;
  return take(await callOr(null, 'NoteLaunch', String(deviceId), String(entryId)));
}
