// The user's actions on cards and on the window: starting a remote tool (asking first before a
// program path from the catalog runs for the first time), copying an address, and the
// minimise, maximise and close buttons (with the maximise icon kept in step).

import { MSG_RUNTIME_NOT_READY, bridge, call, callOr, errText } from './runtime.js';
import { appMeta, passwordOf } from './cards.js';
import { state } from './state.js';
import { $, hide, icons, show, toast } from './ui.js';
import { noteLaunch } from './userlists.js';

let resizeTimer = null;

// The start of Launch's error for a program path from the catalog that this user has not
// approved on this machine yet; the path follows it.
const UNAPPROVED_PREFIX = 'Program dari katalog belum disetujui: ';

// A tool that ends with a non-zero status within this many seconds of its start most likely
// never got going (a refused argument, an unreachable host, a missing library), though its
// start was reported as a success: the page says so. A later end is a session that ran and
// was closed, whatever its status says; ten seconds covers a slow connection attempt.
const QUICK_EXIT_SECONDS = 10;

// The approval dialog that is open, if any: its answer function.
let approvalAnswer = null;

// Asks whether the catalog's program `path` may run for `tool` on `device`. Resolves to true
// on "Izinkan & buka", false on "Batal" (or when another request replaces this one).
function askApproval(path, tool, device) {
  if (approvalAnswer) approvalAnswer(false);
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

// Starts one entry; resolves to true once the program reports the tool started.
async function launch(deviceId, appType, host, user, pass, path, afterApproval = false) {
  if (!bridge()) {
    toast(MSG_RUNTIME_NOT_READY, 'error');
    return false;
  }
  const dev = state.devices.find((d) => d && d.id === deviceId);
  const name = dev && dev.name != null ? String(dev.name) : '';
  const label = appMeta(appType).label;
  try {
    const res = (await call('Launch', deviceId, name, appType, host, user, pass, path)) || {};
    toast(`Membuka ${res.app} ${host} (PID ${res.pid})`, 'success');
    return true;
  } catch (e) {
    const msg = errText(e);
    if (!afterApproval && msg.startsWith(UNAPPROVED_PREFIX)) {
      // The program's full path as the program checked it; approving stores exactly that.
      const exe = msg.slice(UNAPPROVED_PREFIX.length);
      if (!(await askApproval(exe, label, name))) return false;
      try {
        await call('ApprovePath', exe);
      } catch (err) {
        toast('Gagal menyetujui program: ' + errText(err), 'error');
        return false;
      }
      return launch(deviceId, appType, host, user, pass, path, true);
    }
    toast('Gagal membuka ' + label + ': ' + msg, 'error');
    return false;
  }
}

// Starts one remote-access entry of a device, as a click on its card button does (same toasts,
// same approval question), and records it among the user's recent launches when it started.
// `remote` is the entry as the catalog holds it; the password goes from it straight to the call.
export async function launchRemote(device, remote) {
  if (!device || !remote) return false;
  const t = (v) => (v == null ? '' : String(v));
  const ok = await launch(t(device.id), t(remote.app_type), t(remote.remote_id), t(remote.username),
    t(remote.password_enc), t(remote.custom_path));
  if (ok) await noteLaunch(device.id, remote.id);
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
  if (!bridge()) return;
  const want = (await callOr(false, 'IsMaximised')) === true ? 'copy' : 'square';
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
  const b = bridge();
  if (b && typeof b.on === 'function') b.on('app:process', onProcessEvent);
  // One listener serves every card button, also those of later renders.
  $('grid').addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b) return;
    if (b.classList.contains('launch')) {
      const a = (n) => b.getAttribute(n) || '';
      launch(a('data-device'), a('data-app'), a('data-host'), a('data-user'), passwordOf(b), a('data-path')).then(
        (ok) => ok && noteLaunch(a('data-device'), a('data-entry')));
    } else if (b.hasAttribute('data-copy')) {
      copyText(b.getAttribute('data-copy'));
    }
  });
  $('btnApproveRun').addEventListener('click', () => approvalAnswer && approvalAnswer(true));
  $('btnApproveCancel').addEventListener('click', () => approvalAnswer && approvalAnswer(false));
  $('btnMin').addEventListener('click', () => {
    if (bridge()) call('MinimiseWindow').catch(() => {});
  });
  $('btnMax').addEventListener('click', () => {
    if (!bridge()) return;
    call('ToggleMaximise').catch(() => {});
    setTimeout(syncMaxIcon, 130);
  });
  $('btnClose').addEventListener('click', () => {
    if (bridge()) call('CloseWindow').catch(() => {});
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
