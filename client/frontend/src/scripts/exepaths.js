// The settings dialog's "Path program" section: the user's own executable for each tool
// (`exe_paths`, keyed by the tool's display name as the launcher looks it up), each with "Cek"
// (TestExePath: the size, or the program's error) and "Kosongkan". The values are saved with
// the dialog.

import * as program from './program.js';
import { errText } from './program.js';
import { $ } from './ui.js';

// The tools whose launcher takes a path of the user's; SSH runs the system's client.
export const EXE_TOOLS = ['AnyDesk', 'UltraViewer', 'TeamViewer', 'RustDesk', 'RDP', 'VNC', 'Custom'];

// What the program holds, so that saving sends only paths that are set or were cleared.
let stored = {};

export function sizeText(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return '';
  if (n < 1024) return `${n} byte`;
  const kb = n / 1024;
  if (kb < 1024) return `${kb.toFixed(1).replace('.', ',')} KB`;
  return `${(kb / 1024).toFixed(1).replace('.', ',')} MB`;
}

function result(li, text, ok) {
  const el = li.querySelector('.exe-result');
  el.textContent = text;
  el.className = 'exe-result text-[11px] break-all ' + (ok === null ? 'hidden' : ok ? 'text-emerald-400' : 'text-rose-400');
}

async function checkPath(li) {
  const path = li.querySelector('input').value;
  result(li, 'Mengecek…', true);
  try {
    const r = (await program.testExePath(path)) || {};
    const size = sizeText(r.size);
    result(li, 'Ditemukan' + (size ? ` • ${size}` : '') + (r.path ? ` • ${r.path}` : ''), true);
  } catch (e) {
    result(li, errText(e) || 'Path tidak dapat dicek.', false);
  }
}

function row(tool, value) {
  const li = document.createElement('li');
  li.className = 'flex flex-col gap-1';
  li.setAttribute('data-tool', tool);
  const line = document.createElement('div');
  line.className = 'flex items-center gap-2';
  const label = document.createElement('label');
  label.className = 'w-24 shrink-0 text-[11px] font-semibold text-slate-300';
  label.textContent = tool;
  label.htmlFor = 'exePath-' + tool;
  const input = document.createElement('input');
  input.id = 'exePath-' + tool;
  input.type = 'text';
  input.autocomplete = 'off';
  input.spellcheck = false;
  input.placeholder = 'Otomatis';
  input.value = value;
  input.className =
    'flex-1 min-w-0 bg-pitchBlack border border-slatePurple/35 focus:border-emerald-400 rounded-lg px-2.5 py-1.5 text-xs font-mono text-white outline-none focus:outline-none';
  input.addEventListener('input', () => result(li, '', null));
  const check = document.createElement('button');
  check.type = 'button';
  check.className = 'exe-check shrink-0 px-2.5 py-1.5 rounded-lg bg-bentoElevated border border-slatePurple/30 text-[11px] font-semibold text-slate-200 hover:text-emerald-400';
  check.textContent = 'Cek';
  check.setAttribute('aria-label', 'Cek path ' + tool);
  check.addEventListener('click', () => checkPath(li));
  const clear = document.createElement('button');
  clear.type = 'button';
  clear.className = 'exe-clear shrink-0 px-2 py-1.5 text-[11px] font-semibold text-slate-400 hover:text-rose-400';
  clear.textContent = 'Kosongkan';
  clear.setAttribute('aria-label', 'Kosongkan path ' + tool);
  clear.addEventListener('click', () => {
    input.value = '';
    result(li, '', null);
  });
  line.append(label, input, check, clear);
  const out = document.createElement('div');
  out.className = 'exe-result hidden';
  li.append(line, out);
  return li;
}

// Fills the section from GetSettings' exe_paths.
export function renderExePaths(exePaths) {
  stored = {};
  if (exePaths && typeof exePaths === 'object') {
    for (const [k, v] of Object.entries(exePaths)) if (typeof v === 'string') stored[k] = v;
  }
  $('exePathList').replaceChildren(...EXE_TOOLS.map((t) => row(t, stored[t] || '')));
}

// The exe_paths to save: every tool with a path, and those whose stored path was cleared (the
// program merges the given entries; an empty one means "find it as usual").
export function exePathsToSave() {
  const out = {};
  for (const li of $('exePathList').children) {
    const tool = li.getAttribute('data-tool');
    const v = li.querySelector('input').value.trim();
    if (v || stored[tool]) out[tool] = v;
  }
  return out;
}

// The paths just saved are what the program holds now.
export function exePathsSaved(sent) {
  for (const [k, v] of Object.entries(sent || {})) stored[k] = v;
}
