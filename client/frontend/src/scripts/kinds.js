// How a tool kind looks: the program describes each kind (label, icon, colour word, whether this
// PC can start it and why not); the page maps the colour word to its own class strings, written
// out whole here so that the stylesheet build finds them.

import { state } from './state.js';

const COLOUR = {
  rose: 'text-rose-400 border-rose-500/40 bg-rose-500/10',
  amber: 'text-amber-400 border-amber-500/40 bg-amber-500/10',
  sky: 'text-sky-400 border-sky-500/40 bg-sky-500/10',
  cyan: 'text-cyan-400 border-cyan-500/40 bg-cyan-500/10',
  indigo: 'text-indigo-400 border-indigo-500/40 bg-indigo-500/10',
  emerald: 'text-emerald-400 border-emerald-500/40 bg-emerald-500/10',
  purple: 'text-purple-400 border-purple-500/40 bg-purple-500/10',
  slate: 'text-slate-300 border-slatePurple/50 bg-slatePurple/20',
};

// An entry of a kind the program did not describe (or a program that describes none) still
// shows and can be clicked; the program then says what it can do.
const UNKNOWN = { key: '', label: 'Custom', icon: 'square-terminal', colour: 'slate', available: true, reason: '' };

const text = (v) => (v == null ? '' : String(v));
const looks = new WeakMap();

// The look of kind `key`: {key, label, icon, cls, available, reason}. Cached per kind record
// (replaced whole when the program is asked again).
export function kindLook(key) {
  const k = state.toolKinds.get(text(key)) || UNKNOWN;
  let look = looks.get(k);
  if (look === undefined) {
    look = {
      key: text(k.key),
      label: text(k.label) || UNKNOWN.label,
      icon: /^[a-z0-9-]+$/.test(text(k.icon)) ? k.icon : UNKNOWN.icon,
      cls: COLOUR[k.colour] || COLOUR.slate,
      available: k.available !== false,
      reason: text(k.reason),
    };
    looks.set(k, look);
  }
  return look;
}

// The look of a catalog entry's kind.
export function entryLook(entry) {
  return kindLook(entry && entry.tool_kind);
}

// The classes that dim what belongs to a kind this PC cannot start (still clickable: the
// program's error then says why).
export const UNAVAILABLE_CLS = 'opacity-50';
