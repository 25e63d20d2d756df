// The signed-in user's favourites and recent launches. The program keeps them in a file of the
// user's own on this machine; the page takes its copy into `state` only from the program's
// answer, so what is shown is always what is stored.

import * as program from './program.js';
import { or } from './program.js';
import { sessionNow, setUserLists } from './state.js';

// Lists that arrive after a lock or a sign-out are not taken in.
async function take(answer) {
  const current = sessionNow();
  const lists = await answer;
  return current() ? setUserLists(lists) : false;
}

// Reads the lists from the program (none for a program without them or with nobody signed in).
export async function loadUserLists() {
  return take(or(null, program.getUserLists()));
}

// Stars or unstars a device; rejects with the program's error text.
export async function setFavourite(deviceId, on) {
  return take(program.setFavourite(deviceId, on));
}

// Records a successful launch of one entry of a device. Never fails the launch itself.
export async function noteLaunch(deviceId, entryId) {
  if (!deviceId || !entryId) return false;
  return take(or(null, program.noteLaunch(deviceId, entryId)));
}
