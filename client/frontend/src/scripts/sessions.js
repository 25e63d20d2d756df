// The open sessions: the tools this program started that still run, as the program lists them
// (GetProcesses, oldest first). The count in the title bar and the panel follow every
// app:process event; each row can end its tool (KillProcess).

import { kindLook } from './kinds.js';
import * as program from './program.js';
import { errText, hasProgram, or } from './program.js';
import { sessionNow, state } from './state.js';
import { $, hide, icons, show, toast } from './ui.js';

let rows = [];
let reading = null;
let readAgain = false;
let ticker = null;

const text = (v) => (v == null ? '' : String(v));

// "12 detik", "3 menit 4 detik", "2 jam 5 menit" since `startedAt` (ISO time).
export function since(startedAt, now = Date.now()) {
  const t = Date.parse(text(startedAt));
  if (!Number.isFinite(t)) return '—';
  const s = Math.max(0, Math.floor((now - t) / 1000));
  if (s < 60) return `${s} detik`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} menit ${s % 60} detik`;
  return `${Math.floor(m / 60)} jam ${m % 60} menit`;
}

function isOpen() {
  return !$('sessionsPanel').classList.contains('hidden');
}

function row(p) {
  const li = document.createElement('li');
  li.className = 'session-row flex items-center gap-3 rounded-xl bg-pitchBlack border border-slatePurple/25 px-3 py-2';
  li.setAttribute('data-pid', text(p.pid));
  // The program names the tool kind by its key.
  const meta = kindLook(p.app_type);
  const tool = document.createElement('div');
  tool.className = `shrink-0 w-8 h-8 rounded-lg border flex items-center justify-center ${meta.cls}`;
  tool.innerHTML = `<i data-lucide="${meta.icon}" class="w-4 h-4"></i>`;
  const body = document.createElement('div');
  body.className = 'min-w-0 flex-1';
  const line1 = document.createElement('div');
  line1.className = 'flex items-baseline gap-2 min-w-0';
  const app = document.createElement('span');
  app.className = 'session-app shrink-0 text-xs font-bold text-slate-100';
  app.textContent = text(p.app) || meta.label;
  const device = document.createElement('span');
  device.className = 'session-device min-w-0 truncate text-xs text-slate-300';
  device.textContent = text(p.device_name) || '—';
  device.title = text(p.device_name);
  line1.append(app, device);
  const line2 = document.createElement('div');
  line2.className = 'flex items-baseline gap-2 min-w-0 text-[11px] text-slate-500';
  const host = document.createElement('span');
  host.className = 'session-host min-w-0 truncate font-mono';
  host.textContent = text(p.host) || '—';
  const age = document.createElement('span');
  age.className = 'session-age shrink-0 ml-auto';
  age.setAttribute('data-started', text(p.started_at));
  age.textContent = since(p.started_at);
  line2.append(host, age);
  body.append(line1, line2);
  const stop = document.createElement('button');
  stop.type = 'button';
  stop.className =
    'session-stop shrink-0 flex items-center gap-1 px-2.5 py-1.5 rounded-lg border border-rose-500/40 bg-rose-500/10 text-[11px] font-semibold text-rose-300 hover:bg-rose-500/20';
  stop.innerHTML = '<i data-lucide="square" class="w-3 h-3"></i><span>Hentikan</span>';
  stop.title = 'Hentikan ' + (text(p.app) || meta.label);
  stop.addEventListener('click', () => stopSession(p.pid, stop));
  li.append(tool, body, stop);
  return li;
}

function renderSessions() {
  const n = rows.length;
  const count = $('sessionsCount');
  count.textContent = String(n);
  count.className =
    'min-w-[1.25rem] rounded-full px-1.5 text-[10px] leading-4 text-center ' +
    (n ? 'bg-emerald-500/25 text-emerald-300' : 'bg-slatePurple/40 text-slate-300');
  $('btnSessions').title = n ? `Sesi terbuka (${n})` : 'Sesi terbuka';
  if (!isOpen()) return;
  const list = $('sessionsList');
  list.replaceChildren(...rows.map(row));
  list.classList.toggle('hidden', n === 0);
  $('sessionsEmpty').classList.toggle('hidden', n > 0);
  icons(list);
}

// Reads the list again. One read at a time: events during a read ask for one more after it.
export function refreshSessions() {
  if (!hasProgram() || state.locked) return Promise.resolve();
  if (reading) {
    readAgain = true;
    return reading;
  }
  const current = sessionNow();
  reading = (async () => {
    do {
      readAgain = false;
      const r = await or(null, program.getProcesses());
      if (!current()) {
        rows = [];
        break;
      }
      rows = Array.isArray(r) ? r.filter((p) => p && typeof p === 'object') : [];
    } while (readAgain);
    reading = null;
    renderSessions();
  })();
  return reading;
}

async function stopSession(pid, button) {
  button.disabled = true;
  try {
    if ((await program.killProcess(pid)) !== true) toast('Sesi ini sudah berakhir.', 'error');
  } catch (e) {
    toast('Gagal menghentikan sesi: ' + errText(e), 'error');
  }
  await refreshSessions();
}

function tick() {
  const now = Date.now();
  for (const el of $('sessionsList').querySelectorAll('.session-age')) {
    el.textContent = since(el.getAttribute('data-started'), now);
  }
}

export function openSessions() {
  const panel = $('sessionsPanel');
  show(panel);
  $('btnSessions').setAttribute('aria-expanded', 'true');
  icons(panel);
  renderSessions();
  if (!ticker) ticker = setInterval(tick, 1000);
  refreshSessions();
}

export function closeSessions() {
  hide($('sessionsPanel'));
  $('btnSessions').setAttribute('aria-expanded', 'false');
  if (ticker) clearInterval(ticker);
  ticker = null;
  $('sessionsList').replaceChildren();
}

// Lock or sign-out: the panel closes and the rows (device names, hosts) leave the page.
export function forgetSessions() {
  closeSessions();
  rows = [];
  readAgain = false;
  renderSessions();
}

export function wireSessions() {
  $('btnSessions').addEventListener('click', () => (isOpen() ? closeSessions() : openSessions()));
  $('sessionsClose').addEventListener('click', closeSessions);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && isOpen()) closeSessions();
  });
  document.addEventListener('mousedown', (e) => {
    if (!isOpen()) return;
    if (e.target.closest('#sessionsPanel') || e.target.closest('#btnSessions')) return;
    closeSessions();
  });
  // Also the bare "something changed" of a locked program: refreshSessions reads nothing while
  // the page is locked, and the page reads the list again after unlocking.
  program.onProcessEvent(() => refreshSessions());
}
