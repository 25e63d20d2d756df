// Small page utilities shared by every region: element lookup, HTML escaping, the icons,
// toasts and showing or hiding an overlay.

import { drawIcons } from './icons.js';

const TOAST_MS = 4200;

export const $ = (id) => document.getElementById(id);

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export function esc(v) {
  return (v == null ? '' : String(v)).replace(/[&<>"']/g, (c) => ESC[c]);
}

// Draws the icon placeholders under root (the whole document when none is given). An icon
// that is already drawn looks the same when drawn again, so only placeholders are handed to
// the library: that keeps a render of a large grid from redrawing every icon of the page.
// The library's drawing depends on nothing but the placeholder's attributes, so each kind of
// placeholder is drawn once and its drawing cloned for the others.
const drawnIcons = new Map();
export function icons(root) {
  // The cards draw their own icons as they come into view (drawCardIconsWhenSeen).
  const scope = root || document;
  const skip = root ? ':not(svg)' : ':not(svg):not(#grid *)';
  for (const el of scope.querySelectorAll('[data-lucide]' + skip)) {
    let key = '';
    for (const a of el.attributes) key += a.name + '=' + a.value + '\u0000';
    let drawn = drawnIcons.get(key);
    if (drawn === undefined) {
      const scratch = document.createElement('div');
      scratch.appendChild(el.cloneNode(false));
      try {
        drawIcons(scratch);
      } catch (_) {
        // A broken icon library must not stop the page; the placeholders stay empty.
        return;
      }
      // An unknown icon name stays a placeholder.
      drawn = scratch.firstChild instanceof SVGElement && scratch.childNodes.length === 1 ? scratch.firstChild : null;
      drawnIcons.set(key, drawn);
    }
    if (drawn) el.replaceWith(drawn.cloneNode(true));
  }
}

export function iconTag(name, cls) {
  return `<i data-lucide="${name}" class="${cls}"></i>`;
}

export function toast(message, type) {
  const area = $('toasts');
  if (!area) return;
  const err = type === 'error';
  const el = document.createElement('div');
  el.className =
    'rounded-xl border text-xs px-4 py-3 flex items-start gap-2 text-slate-100 ' +
    (err ? 'bg-rose-500/15 border-rose-500/40' : 'bg-emerald-500/15 border-emerald-500/30');
  el.setAttribute('role', err ? 'alert' : 'status');
  el.innerHTML =
    `<i data-lucide="${err ? 'alert-triangle' : 'check-circle-2'}" class="w-4 h-4 shrink-0 ` +
    `${err ? 'text-rose-400' : 'text-emerald-400'}"></i><span class="min-w-0 break-words">${esc(message)}</span>`;
  area.appendChild(el);
  icons(el);
  setTimeout(() => el.remove(), TOAST_MS);
}

export function show(el) {
  el.classList.remove('hidden');
  el.classList.add('flex');
}
export function hide(el) {
  el.classList.remove('flex');
  el.classList.add('hidden');
}
