// Whether the host-based entries of the cards on screen answer: the program checks them
// (CheckReachability answers at once with what it knows, app:reach brings each check's end);
// the page never contacts a host itself. Each checked entry shows a dot with the time of the
// check in its tooltip.

import * as program from './program.js';
import { hasProgram } from './program.js';
import { sessionNow, state } from './state.js';
import { $ } from './ui.js';

// The check waits until the view has been still this long, so scrolling asks once, at its end.
const SETTLE_MS = 400;
// The same set of devices is asked for again after this long (the program keeps results 30 s).
const ASK_AGAIN_MS = 30000;
// At most this many devices per request.
const MAX_IDS = 200;
const STATES = new Set(['up', 'down', 'unknown', 'checking']);
const LABEL = {
  up: 'Host menjawab',
  down: 'Host tidak menjawab',
  unknown: 'Tidak dapat dicek',
  checking: 'Sedang dicek…',
};

const results = new Map(); // device id + "\n" + entry id -> { state, checked_at }
let timer = null;
let asked = '';
let askedAt = 0;

const keyOf = (deviceId, entryId) => deviceId + '\n' + entryId;
const pad = (n) => String(n).padStart(2, '0');

export function reachTitle(r) {
  let t = LABEL[r.state] || LABEL.unknown;
  const at = Date.parse(r.checked_at || '');
  if (Number.isFinite(at)) {
    const d = new Date(at);
    t += ` • dicek ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  }
  return t;
}

function paintButton(btn, r) {
  let dot = btn.querySelector('.reach-dot');
  if (!r) {
    if (dot) dot.remove();
    return;
  }
  if (!dot) {
    dot = document.createElement('span');
    dot.className = 'reach-dot';
    // Before the play icon at the end of the button.
    btn.insertBefore(dot, btn.lastElementChild);
  }
  dot.setAttribute('data-reach', r.state);
  dot.title = reachTitle(r);
  dot.setAttribute('aria-label', dot.title);
}

function paintCard(card) {
  for (const btn of card.querySelectorAll('button.launch')) {
    paintButton(btn, results.get(keyOf(btn.getAttribute('data-device'), btn.getAttribute('data-entry'))));
  }
}

// Results are numbered as they arrive. A check can end (app:reach) before the answer to the
// request that started it comes back; that answer's "checking" must not cover the result.
let arrivals = 0;

function take(r, askedAfter = -1) {
  if (!r || typeof r !== 'object' || typeof r.device_id !== 'string' || typeof r.entry_id !== 'string') return;
  const key = keyOf(r.device_id, r.entry_id);
  const state = STATES.has(r.state) ? r.state : 'unknown';
  const had = results.get(key);
  if (state === 'checking' && had && had.state !== 'checking' && had.n > askedAfter && askedAfter >= 0) return;
  const res = { state, checked_at: typeof r.checked_at === 'string' ? r.checked_at : '', n: ++arrivals };
  results.set(key, res);
  for (const btn of $('grid').querySelectorAll('button.launch')) {
    if (btn.getAttribute('data-device') === r.device_id && btn.getAttribute('data-entry') === r.entry_id) paintButton(btn, res);
  }
}

// The devices whose cards intersect the visible part of the card area, in grid order.
function devicesOnScreen() {
  const main = $('grid').closest('main');
  const view = main.getBoundingClientRect();
  const ids = [];
  for (const card of $('grid').children) {
    const d = card.__device;
    if (!d || d.id == null || !card.querySelector('button.launch')) continue;
    const r = card.getBoundingClientRect();
    if (r.bottom <= view.top || r.top >= view.bottom) continue;
    ids.push(String(d.id));
    if (ids.length === MAX_IDS) break;
  }
  return ids;
}

async function check() {
  timer = null;
  if (state.locked || !hasProgram()) return;
  const ids = devicesOnScreen();
  if (!ids.length) return;
  const key = ids.join('\n');
  const now = Date.now();
  if (key === asked && now - askedAt < ASK_AGAIN_MS) return;
  asked = key;
  askedAt = now;
  let rows;
  const sent = arrivals;
  const current = sessionNow();
  try {
    rows = await program.checkReachability(ids);
  } catch (_) {
    // A program that cannot check leaves the entries without dots.
    asked = '';
    return;
  }
  if (!current() || !Array.isArray(rows)) return;
  for (const r of rows) take(r, sent);
}

function schedule() {
  if (state.locked) return;
  if (timer) clearTimeout(timer);
  timer = setTimeout(check, SETTLE_MS);
}

// The grid put these cards into the document (new, or back from the spare ones).
export function noteCardsShown(cards) {
  if (results.size) for (const c of cards) paintCard(c);
  schedule();
}

// Lock or sign-out: nothing is asked any more and the results are forgotten.
export function forgetReach() {
  if (timer) clearTimeout(timer);
  timer = null;
  results.clear();
  asked = '';
  askedAt = 0;
}

export function wireReach() {
  $('grid').closest('main').addEventListener('scroll', schedule, { passive: true });
  program.onReachEvent((r) => !state.locked && take(r));
}
