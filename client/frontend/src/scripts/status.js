// The connection status: the badge in the title bar, the footer line and the sync button's
// busy look.

import { state } from './state.js';
import { $ } from './ui.js';

function hostOf(url) {
  const m = /^[a-z][a-z0-9+.-]*:\/\/(?:[^@/?#]*@)?([^/?#]*)/i.exec(url);
  return m && m[1] ? m[1] : '';
}

let badgeHtml = null;
export function renderStatus() {
  const s = state.status || {};
  let dot, text;
  if (s.connected) {
    dot = 'bg-emerald-400';
    text = 'Terhubung';
  } else {
    dot = 'bg-rose-400';
    text = s.has_server_config === false ? 'Belum diatur' : 'Offline';
  }
  // Rewritten only when it changes: a sync every few seconds then leaves the styles alone.
  // A server reached over plain HTTP on another machine gets a mark: the token and passwords
  // cross the network unencrypted.
  const mark =
    s.plain_http === true
      ? '<span id="plainHttpMark" class="rounded px-1 text-[9px] font-bold bg-amber-500/20 text-amber-300" title="Koneksi ke server tanpa enkripsi (HTTP)" aria-label="Koneksi ke server tanpa enkripsi (HTTP)">HTTP</span>'
      : '';
  const badge = `<span class="w-1.5 h-1.5 rounded-full ${dot}"></span><span id="statusText">${text}</span>${mark}`;
  if (badge !== badgeHtml) {
    $('statusBadge').innerHTML = badge;
    badgeHtml = badge;
  }
  let footer;
  if (s.connected) {
    const url = s.server_url == null ? '' : String(s.server_url);
    const host = hostOf(url) || url || '—';
    footer = `${state.devices.length} perangkat • ${state.categories.length} kategori • ${host}`;
  } else {
    footer = s.message ? String(s.message) : 'Tidak dapat menghubungi server. Periksa Pengaturan.';
  }
  if ($('footerStatus').textContent !== footer) $('footerStatus').textContent = footer;
}

export function setLoading(on) {
  const icon = $('syncIcon');
  if (icon) icon.classList.toggle('animate-spin', !!on);
  $('btnSync').disabled = !!on;
}
