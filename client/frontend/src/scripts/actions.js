// The user's actions on cards and on the window: starting a remote tool (asking first before a
// program path from the catalog runs for the first time), copying an address, and the
// minimise, maximise and close buttons (with the maximise icon kept in step).

import { entryLook } from './kinds.js';
import * as program from './program.js';
import { MSG_RUNTIME_NOT_READY, errText, hasProgram, or } from './program.js';
import { state } from './state.js';
import { $, hide, icons, show, toast } from './ui.js';
import { noteLaunch } from './userlists.js';

let resizeTimer = null;

// The starts of Launch's errors for a program path from the catalog that this user has not
// approved on this machine yet, or whose file changed since it was approved; the path follows.
const UNAPPROVED_PREFIX = 'Program dari katalog belum disetujui: ';
const CHANGED_PREFIX = 'Program dari katalog berubah sejak disetujui: ';

// A tool that ends with a non-zero status within this many seconds of its start most likely
// never got going (a refused argument, an unreachable host, a missing library), though its
// start was reported as a success: the page says so. A later end is a session that ran and
// was closed, whatever its status says; ten seconds covers a slow connection attempt.
const QUICK_EXIT_SECONDS = 10;

// The approval dialog that is open, if any: its answer function.
let approvalAnswer = null;

// Asks whether the catalog's program `path` may run for `tool` on `device` (`changed`: it was
// approved before and its file changed since). Resolves to true on "Izinkan & buka", false on
// "Batal" (or when another request replaces this one).
function askApproval(path, tool, device, changed) {
  if (approvalAnswer) approvalAnswer(false);
  $('approveChanged').classList.toggle('hidden', !changed);
  $('approvePath').textContent = path;
  $('approveTool').textContent = tool;
  $('approveDevice').textContent = device || '-';
  const modal = $('approveModal');
  show(modal);
  icons(modal);
  return new Promise((resolve) => {
    approvalAnswer = (yes) => {
      approvalAnswer = null;
      hide(modal);
      resolve(yes);
    };
  });
}

// Lock or sign-out: an open approval question is answered "Batal".
export function cancelApproval() {
  if (approvalAnswer) approvalAnswer(false);
}

// The device and entry of the catalog the page holds (for the texts around a launch).
function entryOf(deviceId, entryId) {
  const device = state.devices.find((d) => d && String(d.id) === deviceId) || null;
  const creds = device && Array.isArray(device.credentials) ? device.credentials : [];
  return { device, entry: creds.find((r) => r && String(r.id) === entryId) || null };
}

// Starts one entry by its identifiers: the program takes tool, host, user, password and program
// path from its own catalog. Resolves to true once the program reports the tool started.
async function launch(deviceId, entryId, afterApproval = false) {
  if (!hasProgram()) {
    toast(MSG_RUNTIME_NOT_READY, 'error');
    return false;
  }
  const { device, entry } = entryOf(deviceId, entryId);
  const name = device && device.name != null ? String(device.name) : '';
  const label = entryLook(entry).label;
  const host = entry && entry.remote_id != null ? String(entry.remote_id) : '';
  try {
    const res = (await program.launchEntry(deviceId, entryId)) || {};
    // A note says what will happen next that the user would not expect (the tool asking for a
    // password it was given, say).
    const note = res.note ? `. ${res.note}` : '';
    toast(`Membuka ${res.app} ${host} (PID ${res.pid})${note}`, 'success');
    return true;
  } catch (e) {
    const msg = errText(e);
    const changed = msg.startsWith(CHANGED_PREFIX);
    if (!afterApproval && (changed || msg.startsWith(UNAPPROVED_PREFIX))) {
      // The program's full path as the program checked it; approving stores exactly that, for
      // this entry's tool and the file as it is now.
      const exe = msg.slice((changed ? CHANGED_PREFIX : UNAPPROVED_PREFIX).length);
      if (!(await askApproval(exe, label, name, changed))) return false;
      try {
        await program.approvePath(exe, entry && entry.app_type != null ? String(entry.app_type) : '');
      } catch (err) {
        toast('Gagal menyetujui program: ' + errText(err), 'error');
        return false;
      }
      return launch(deviceId, entryId, true);
    }
    toast('Gagal membuka ' + label + ': ' + msg, 'error');
    return false;
  }
}

// Starts one remote-access entry of a device (card button, palette, recents, keyboard: same
// toasts, same approval question), and records it among the user's recent launches when it
// started.
export async function launchEntry(deviceId, entryId) {
  const d = deviceId == null ? '' : String(deviceId);
  const e = entryId == null ? '' : String(entryId);
  if (!d || !e) return false;
  const ok = await launch(d, e);
  if (ok) await noteLaunch(d, e);
  return ok;
}

// The program's word that a started tool has ended ({action: "exit", app, status, seconds,
// killed, ...}). A tool the user ended with KillProcess is not a failure.
function onProcessEvent(ev) {
  if (!ev || ev.action !== 'exit' || ev.killed === true) return;
  const status = Number(ev.status);
  const seconds = Number(ev.seconds);
  if (!Number.isFinite(status) || status === 0) return;
  if (!Number.isFinite(seconds) || seconds >= QUICK_EXIT_SECONDS) return;
  toast(`${ev.app} berhenti dengan status ${status}`, 'error');
}

// Copies a value to the clipboard and says so (cards and the palette).
export async function copyText(value) {
  const text = value == null ? '' : String(value);
  if (!text) return;
  if (navigator.clipboard && window.isSecureContext) {
    try {
      await navigator.clipboard.writeText(text);
      toast('Disalin: ' + text, 'success');
      return;
    } catch (_) {
      // Fall through to the text-area copy.
    }
  }
  const ta = document.createElement('textarea');
  ta.value = text;
  ta.setAttribute('readonly', '');
  ta.style.position = 'fixed';
  ta.style.top = '0';
  ta.style.left = '0';
  ta.style.opacity = '0';
  document.body.appendChild(ta);
  try {
    ta.select();
    document.execCommand('copy');
    toast('Disalin: ' + text, 'success');
  } catch (_) {
    // Copying is not possible here; nothing to report.
  } finally {
    ta.remove();
  }
}

export async function syncMaxIcon() {
  if (!hasProgram()) return;
  const want = (await or(false, program.isMaximised())) === true ? 'copy' : 'square';
  const cur = $('btnMaxIcon');
  if (!cur) return;
  const parent = cur.parentNode;
  if (cur.getAttribute('data-lucide') === want && cur.tagName.toLowerCase() === 'svg') return;
  const ph = document.createElement('i');
  ph.id = 'btnMaxIcon';
  ph.setAttribute('data-lucide', want);
  ph.setAttribute('class', 'w-3.5 h-3.5');
  cur.replaceWith(ph);
  icons(parent);
}

export function wireActions() {
  program.onProcessEvent(onProcessEvent);
  // One listener serves every card button, also those of later renders.
  $('grid').addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b) return;
    if (b.classList.contains('launch')) {
      launchEntry(b.getAttribute('data-device'), b.getAttribute('data-entry'));
    } else if (b.hasAttribute('data-copy')) {
      copyText(b.getAttribute('data-copy'));
    }
  });
  $('btnApproveRun').addEventListener('click', () => approvalAnswer && approvalAnswer(true));
  $('btnApproveCancel').addEventListener('click', () => approvalAnswer && approvalAnswer(false));
  $('btnMin').addEventListener('click', () => {
    if (hasProgram()) program.minimiseWindow().catch(() => {});
  });
  $('btnMax').addEventListener('click', () => {
    if (!hasProgram()) return;
    program.toggleMaximise().catch(() => {});
    setTimeout(syncMaxIcon, 130);
  });
  $('btnClose').addEventListener('click', () => {
    if (hasProgram()) program.closeWindow().catch(() => {});
    else window.close();
  });
  window.addEventListener('resize', () => {
    if (resizeTimer) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      resizeTimer = null;
      syncMaxIcon();
    }, 160);
  });
}
