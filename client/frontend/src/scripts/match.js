// Matching for the launcher palette: which device × entry rows a typed query finds in the
// catalog, best first. Pure functions over the catalog list, so the page and the benchmark
// drive the same code.
//
// Every query token must be found in the row (device name, IP address, category, location,
// or the entry's ID/host and tool). A token found at the start of a word, or as the initials of
// the device name, counts more than one found inside a word; case and accents never matter.

import { entryLook } from './kinds.js';

const NON_ASCII = /[^\x00-\x7f]/;
const MARKS = /\p{M}/gu;

// Lower case without accents: "Kafé" and "KAFE" both become "kafe". Most catalog text is plain
// ASCII, which skips the (much slower) decomposition.
export function fold(v) {
  const s = (v == null ? '' : String(v)).toLowerCase();
  return NON_ASCII.test(s) ? s.normalize('NFD').replace(MARKS, '') : s;
}

// Letters and digits continue a word; anything else (blank, dot, @, colon, dash) starts one.
// Characters outside ASCII that survive folding count as letters.
function wordChar(c) {
  return (c >= 97 && c <= 122) || (c >= 48 && c <= 57) || c > 127;
}

function initialsOf(name) {
  let out = '';
  for (let i = 0; i < name.length; i++) {
    if (wordChar(name.charCodeAt(i)) && (i === 0 || !wordChar(name.charCodeAt(i - 1)))) out += name[i];
  }
  return out;
}

// 0: absent, 1: inside a word, 2: at the start of a word.
function find(text, tok) {
  let p = text.indexOf(tok);
  if (p < 0) return 0;
  while (p >= 0) {
    if (p === 0 || !wordChar(text.charCodeAt(p - 1))) return 2;
    p = text.indexOf(tok, p + 1);
  }
  return 1;
}

// Weight of one token by where it was found. Any token found only inside a word puts the row
// below every row whose tokens all start words or initials (SUBSTRING_PENALTY outweighs every
// sum of weights of a sensible query).
const NAME_START = 8;
const NAME_WORD = 6;
const INITIALS = 5;
const FIELD_WORD = 4;
const NAME_INSIDE = 2;
const FIELD_INSIDE = 1;
const SUBSTRING_PENALTY = 1000;

// The folded search text of every device of a catalog list, made once per list: the lists are
// replaced whole on every change, never changed in place, so the list object is the key.
const indexes = new WeakMap();

function entryText(r) {
  const label = entryLook(r).label;
  const type = fold(r.app_type);
  const lab = fold(label);
  return fold(r.remote_id) + ' ' + lab + (type && type !== lab ? ' ' + type : '');
}

export function catalogIndex(devices) {
  const list = Array.isArray(devices) ? devices : [];
  let idx = indexes.get(list);
  if (idx !== undefined) return idx;
  const recs = [];
  const byId = new Map();
  for (let i = 0; i < list.length; i++) {
    const d = list[i];
    if (!d || typeof d !== 'object') continue;
    const entries = [];
    if (Array.isArray(d.credentials)) {
      for (const r of d.credentials) if (r && typeof r === 'object') entries.push({ r, text: entryText(r) });
    }
    const name = fold(d.name);
    const fields = fold(d.ip_address) + ' ' + fold(d.category) + ' ' + fold(d.location);
    const initials = initialsOf(name);
    // Everything a token can be found in, for a quick first test.
    let all = name + ' ' + initials + ' ' + fields;
    for (const e of entries) all += ' ' + e.text;
    const rec = { d, order: recs.length, id: d.id == null ? '' : String(d.id), name, initials, fields, all, entries };
    recs.push(rec);
    if (rec.id && !byId.has(rec.id)) byId.set(rec.id, rec);
  }
  idx = { list, recs, byId, last: null };
  indexes.set(list, idx);
  return idx;
}

export function tokensOf(query) {
  return fold(query).split(/\s+/).filter((t) => t);
}

// Best weight of each token within the device's own fields (the same for all its entries).
function deviceWeights(rec, tokens, out) {
  for (let t = 0; t < tokens.length; t++) {
    const tok = tokens[t];
    let w = 0;
    if (rec.all.indexOf(tok) >= 0) {
      const n = find(rec.name, tok);
      if (n === 2) w = rec.name.startsWith(tok) ? NAME_START : NAME_WORD;
      else if (tok.length > 1 && rec.initials.startsWith(tok)) w = INITIALS;
      else if (find(rec.fields, tok) === 2) w = FIELD_WORD;
      else if (n === 1) w = NAME_INSIDE;
      else if (rec.fields.indexOf(tok) >= 0) w = FIELD_INSIDE;
    }
    out[t] = w;
  }
}

// True when row a ranks before row b.
function before(a, b) {
  if (a.score !== b.score) return a.score > b.score;
  if (a.fav !== b.fav) return a.fav;
  if (a.rec.order !== b.rec.order) return a.rec.order < b.rec.order;
  return a.k < b.k;
}

// The rows of `devices` that match `query`, best first, at most `limit` of them, and how many
// rows matched in all. Rows are {device, remote, score, favourite}. Equal scores keep
// favourites (a Set of device ids) first, then the catalog's order.
export function matchRows(devices, query, { favourites = null, limit = 50 } = {}) {
  const idx = catalogIndex(devices);
  const q = fold(query).replace(/\s+/g, ' ').trim();
  const tokens = q ? q.split(' ') : [];
  if (!tokens.length) return { rows: [], total: 0 };
  // Typing on narrows the matches: a row that matches the longer query matched the shorter one,
  // so only the devices that matched last time need looking at.
  const last = idx.last;
  const pool = last && q.startsWith(last.q) ? last.devices : idx.recs;
  const matched = [];
  const top = [];
  let total = 0;
  const dw = new Array(tokens.length);
  for (const rec of pool) {
    let any = true;
    for (const tok of tokens) {
      if (rec.all.indexOf(tok) < 0) {
        any = false;
        break;
      }
    }
    if (!any) continue;
    deviceWeights(rec, tokens, dw);
    const fav = !!(favourites && favourites.has(rec.id));
    let hit = false;
    for (let k = 0; k < rec.entries.length; k++) {
      const e = rec.entries[k];
      let score = 0;
      let ok = true;
      for (let t = 0; t < tokens.length; t++) {
        let w = dw[t];
        if (w < FIELD_WORD) {
          const f = find(e.text, tokens[t]);
          if (f === 2) w = FIELD_WORD;
          else if (f === 1 && w < FIELD_INSIDE) w = FIELD_INSIDE;
        }
        if (!w) {
          ok = false;
          break;
        }
        score += w < FIELD_WORD ? w - SUBSTRING_PENALTY : w;
      }
      if (!ok) continue;
      hit = true;
      total++;
      const row = { rec, k, score, fav };
      if (top.length < limit || before(row, top[top.length - 1])) {
        let lo = 0;
        let hi = top.length;
        while (lo < hi) {
          const mid = (lo + hi) >> 1;
          if (before(row, top[mid])) hi = mid;
          else lo = mid + 1;
        }
        top.splice(lo, 0, row);
        if (top.length > limit) top.pop();
      }
    }
    if (hit) matched.push(rec);
  }
  idx.last = { q, devices: matched };
  return {
    rows: top.map((x) => ({ device: x.rec.d, remote: x.rec.entries[x.k].r, score: x.score, favourite: x.fav })),
    total,
  };
}

// The rows for an empty query: the recent launches still in the catalog (newest first, as
// given), then every entry of the favourite devices, then the rest of the catalog in its order,
// at most `limit` rows and each row once. Rows are {device, remote, recent, favourite}.
export function defaultRows(devices, { recents = [], favourites = null, limit = 50 } = {}) {
  const idx = catalogIndex(devices);
  const rows = [];
  const seen = new Set();
  const add = (rec, r, recent) => {
    const key = rec.order + '\u0000' + (r.id == null ? '' : String(r.id));
    if (seen.has(key) || rows.length >= limit) return;
    seen.add(key);
    rows.push({ device: rec.d, remote: r, recent, favourite: !!(favourites && favourites.has(rec.id)) });
  };
  for (const x of Array.isArray(recents) ? recents : []) {
    if (!x || x.device_id == null || x.entry_id == null) continue;
    const rec = idx.byId.get(String(x.device_id));
    const e = rec && rec.entries.find((en) => en.r.id != null && String(en.r.id) === String(x.entry_id));
    if (e) add(rec, e.r, true);
  }
  if (favourites && favourites.size) {
    for (const rec of idx.recs) if (favourites.has(rec.id)) for (const e of rec.entries) add(rec, e.r, false);
  }
  for (const rec of idx.recs) {
    if (rows.length >= limit) break;
    for (const e of rec.entries) add(rec, e.r, false);
  }
  return rows;
}
