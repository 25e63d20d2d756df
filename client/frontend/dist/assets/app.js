// OrvanLink Launcher page script: catalog view, syncs and the user's actions.
// The program is reached through window.orvanlink (App.<Method>(...args) -> Promise), which the
// window shell injects; it is looked up at every use, so a page opened outside the program keeps
// working with its fixed regions and says that the runtime is missing.
(() => {
  'use strict';

  const AUTO_SYNC_MS = 5000;
  const SEARCH_DELAY_MS = 350;
  const RETURN_SYNC_AFTER_MS = 3000;
  const TOAST_MS = 4200;
  const DEFAULT_SERVER_URL = 'http://127.0.0.1:8012';
  const MSG_RUNTIME_NOT_READY = 'Runtime aplikasi belum siap. Coba lagi sebentar.';
  const MSG_RUNTIME_MISSING =
    'Runtime aplikasi tidak terdeteksi. Buka OrvanLink Launcher melalui file program (executable)-nya.';

  // ---- bridge -------------------------------------------------------------------------------

  function bridge() {
    return window.orvanlink || null;
  }

  // Calls a bound method; a missing bridge or method, or a throw, becomes a rejection.
  function call(method, ...args) {
    return new Promise((resolve, reject) => {
      const b = bridge();
      if (!b || !b.App || typeof b.App[method] !== 'function') {
        reject(new Error(MSG_RUNTIME_NOT_READY));
        return;
      }
      Promise.resolve(b.App[method](...args)).then(resolve, reject);
    });
  }

  // A call whose failure only means "use this instead".
  function callOr(fallback, method, ...args) {
    return call(method, ...args).catch(() => fallback);
  }

  function errText(e) {
    if (e == null) return '';
    if (typeof e === 'string') return e;
    return e.message != null ? String(e.message) : String(e);
  }

  // ---- state --------------------------------------------------------------------------------

  const state = {
    devices: [],
    categories: [],
    activeCategory: '',
    activeLocation: '',
    locations: [],
    query: '',
    status: { connected: false, server_url: '', devices: 0 },
    _loadedOnce: false,
  };
  let lastSyncAt = 0;
  let autoSyncTimer = null;
  let searchTimer = null;
  let resizeTimer = null;

  const $ = (id) => document.getElementById(id);

  // ---- utilities ----------------------------------------------------------------------------

  const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  function esc(v) {
    return (v == null ? '' : String(v)).replace(/[&<>"']/g, (c) => ESC[c]);
  }

  // Draws the icon placeholders under root (the whole document when none is given). An icon
  // that is already drawn looks the same when drawn again, so only placeholders are handed to
  // the library: that keeps a render of a large grid from redrawing every icon of the page.
  // The library's drawing depends on nothing but the placeholder's attributes, so each kind of
  // placeholder is drawn once and its drawing cloned for the others.
  const drawnIcons = new Map();
  function icons(root) {
    const lib = window.lucide;
    if (!lib || typeof lib.createIcons !== 'function') return;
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
          lib.createIcons({ root: scratch });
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

  // Icons inside cards are drawn when a card comes near the visible part of the card area: a
  // grid of a thousand cards holds about ten thousand icons, and drawing all of them at once
  // costs several times the rest of the render. Cards on screen get theirs in the next frame.
  let iconWatch = null;
  function drawCardIconsWhenSeen(card) {
    if (!window.lucide) return;
    if (typeof IntersectionObserver !== 'function') {
      icons(card);
      return;
    }
    if (!iconWatch) {
      iconWatch = new IntersectionObserver(
        (entries) => {
          for (const e of entries) {
            if (!e.isIntersecting) continue;
            iconWatch.unobserve(e.target);
            icons(e.target);
          }
        },
        { root: $('grid').closest('main'), rootMargin: '800px 0px' },
      );
    }
    iconWatch.observe(card);
  }

  function iconTag(name, cls) {
    return `<i data-lucide="${name}" class="${cls}"></i>`;
  }

  function toast(message, type) {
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

  function show(el) {
    el.classList.remove('hidden');
    el.classList.add('flex');
  }
  function hide(el) {
    el.classList.remove('flex');
    el.classList.add('hidden');
  }

  // ---- tools --------------------------------------------------------------------------------

  const APP = {
    anydesk: { label: 'AnyDesk', icon: 'monitor-play', cls: 'text-rose-400 border-rose-500/40 bg-rose-500/10' },
    ultraviewer: { label: 'UltraViewer', icon: 'monitor-check', cls: 'text-amber-400 border-amber-500/40 bg-amber-500/10' },
    teamviewer: { label: 'TeamViewer', icon: 'monitor-dot', cls: 'text-sky-400 border-sky-500/40 bg-sky-500/10' },
    rustdesk: { label: 'RustDesk', icon: 'monitor-smartphone', cls: 'text-cyan-400 border-cyan-500/40 bg-cyan-500/10' },
    rdp: { label: 'RDP', icon: 'app-window', cls: 'text-indigo-400 border-indigo-500/40 bg-indigo-500/10' },
    vnc: { label: 'VNC', icon: 'monitor', cls: 'text-emerald-400 border-emerald-500/40 bg-emerald-500/10' },
    ssh: { label: 'SSH', icon: 'terminal', cls: 'text-purple-400 border-purple-500/40 bg-purple-500/10' },
    custom: { label: 'Custom', icon: 'square-terminal', cls: 'text-slate-300 border-slatePurple/50 bg-slatePurple/20' },
  };

  function canonApp(type) {
    const t = (type == null ? '' : String(type)).toLowerCase();
    if (t.includes('anydesk')) return 'anydesk';
    if (t.includes('ultraviewer') || t.includes('ultra viewer')) return 'ultraviewer';
    if (t.includes('teamviewer') || t.includes('team viewer')) return 'teamviewer';
    if (t.includes('rustdesk') || t.includes('rust desk')) return 'rustdesk';
    if (t === 'rdp' || t.includes('remote desktop')) return 'rdp';
    if (t.includes('vnc')) return 'vnc';
    if (t.includes('ssh')) return 'ssh';
    return 'custom';
  }

  function appMeta(type) {
    return APP[canonApp(type)];
  }

  // ---- photos -------------------------------------------------------------------------------

  const PASS_THROUGH = /^(https?|data|file):/i;
  const ANY_SCHEME = /^[a-z][a-z0-9+.-]*:/i;

  function photoURL(path) {
    const p = path == null ? '' : String(path);
    if (!p) return '';
    if (PASS_THROUGH.test(p)) return p;
    const base = String(state.status && state.status.server_url ? state.status.server_url : '').replace(/\/+$/, '');
    if (!base) {
      // Resolved against the page's own origin. A path that the browser would read as another
      // scheme (javascript:, blob:, ... also behind leading blanks) is no photo at all.
      if (ANY_SCHEME.test(p.replace(/[\u0000-\u0020]/g, ''))) return '';
      return p;
    }
    return p.startsWith('/') ? base + p : base + '/' + p;
  }

  // ---- renders ------------------------------------------------------------------------------

  function hostOf(url) {
    const m = /^[a-z][a-z0-9+.-]*:\/\/(?:[^@/?#]*@)?([^/?#]*)/i.exec(url);
    return m && m[1] ? m[1] : '';
  }

  function renderStatus() {
    const s = state.status || {};
    let dot, text;
    if (s.connected) {
      dot = 'bg-emerald-400';
      text = 'Terhubung';
    } else {
      dot = 'bg-rose-400';
      text = s.has_server_config === false ? 'Belum diatur' : 'Offline';
    }
    $('statusBadge').innerHTML =
      `<span class="w-1.5 h-1.5 rounded-full ${dot}"></span><span id="statusText">${text}</span>`;
    let footer;
    if (s.connected) {
      const url = s.server_url == null ? '' : String(s.server_url);
      const host = hostOf(url) || url || '—';
      footer = `${state.devices.length} perangkat • ${state.categories.length} kategori • ${host}`;
    } else {
      footer = s.message ? String(s.message) : 'Tidak dapat menghubungi server. Periksa Pengaturan.';
    }
    $('footerStatus').textContent = footer;
  }

  let tabsSig = null;
  function renderCategories() {
    const cats = Array.isArray(state.categories) ? state.categories : [];
    const sig = jsonOf(cats) + '\u0000' + state.devices.length + '\u0000' + state.activeCategory;
    if (sig === tabsSig) return;
    const tab = (name, label) => {
      const active = name === state.activeCategory;
      const look = active
        ? 'bg-emerald-500/20 border-emerald-400/60 text-emerald-300'
        : 'bg-bentoElevated border-slatePurple/30 text-slate-300';
      return `<button type="button" data-cat="${esc(name)}" class="rounded-full px-3 py-1.5 text-xs font-semibold border transition-colors duration-150 ${look}">${label}</button>`;
    };
    let html = tab('', `Semua (${state.devices.length})`);
    for (const c of cats) {
      const name = c && c.name != null ? String(c.name) : '';
      html += tab(name, `${esc(name)} (${esc(c ? c.device_count : '')})`);
    }
    $('categoryTabs').innerHTML = html;
    tabsSig = sig;
  }

  let locsSig = null;
  function renderLocations() {
    const sel = $('locFilter');
    const locs = Array.isArray(state.locations) ? state.locations : [];
    const sig = jsonOf(locs);
    if (sig !== locsSig) {
      let html = '<option value="">Semua Lokasi</option>';
      for (const l of locs) {
        const name = l && l.name != null ? String(l.name) : '';
        html += `<option value="${esc(name)}">${esc(name)} (${esc(l ? l.device_count : '')})</option>`;
      }
      sel.innerHTML = html;
      locsSig = sig;
    }
    // A location that is no longer listed stays in force; the list then shows no selection.
    sel.value = state.activeLocation;
    if (sel.value !== state.activeLocation) sel.selectedIndex = -1;
  }

  function lc(v) {
    return v == null ? '' : String(v).toLowerCase();
  }

  function visibleDevices() {
    const q = lc(state.query.trim());
    const cat = state.activeCategory;
    const loc = state.activeLocation;
    const out = [];
    for (const d of state.devices) {
      if (!d) continue;
      if (cat && d.category !== cat) continue;
      if (loc && d.location !== loc) continue;
      if (q) {
        let hit =
          lc(d.name).includes(q) || lc(d.category).includes(q) || lc(d.location).includes(q) || lc(d.notes).includes(q);
        if (!hit && Array.isArray(d.credentials)) {
          hit = d.credentials.some((r) => r && lc(r.remote_id).includes(q));
        }
        if (!hit) continue;
      }
      out.push(d);
    }
    return out;
  }

  function coverOf(d) {
    const photos = Array.isArray(d.photos) ? d.photos : [];
    if (!photos.length) return '';
    const i = d.cover_index;
    const pick = Number.isInteger(i) && i >= 0 && i < photos.length && photos[i] ? photos[i] : photos[0];
    return pick == null ? '' : String(pick);
  }

  // Cards are cloned from parts parsed once, then filled in: cloning is several times cheaper
  // than parsing the same markup for every card, and values set as text and attributes never
  // pass through the HTML parser, so they stay inert without escaping.
  const CARD_HTML = {
    card:
      '<article class="card-surface p-4 flex flex-col gap-3 overflow-hidden">' +
      '<div class="card-row flex items-center gap-2">' +
      '<span class="shrink-0 inline-flex items-center gap-1.5 rounded-full px-2 py-0.5 text-[10px] font-bold"><span class="w-1.5 h-1.5 rounded-full"></span></span>' +
      '<span class="min-w-0 flex items-center gap-1 text-[11px] text-slate-300">' +
      iconTag('map-pin', 'w-3 h-3 shrink-0') +
      '<span class="truncate"></span></span>' +
      iconTag('server', 'ml-auto w-3.5 h-3.5 shrink-0 text-slate-500') +
      '</div>' +
      '<div class="card-row flex items-start gap-3">' +
      '<div class="w-11 h-11 rounded-xl shrink-0 flex items-center justify-center">' +
      iconTag('monitor', 'w-5 h-5') +
      '</div>' +
      '<div class="min-w-0 flex-1">' +
      '<div class="text-sm font-bold text-white line-clamp-2 break-words" title=""></div>' +
      '<div class="text-[11px] font-mono text-slate-400 truncate" title=""></div>' +
      '</div></div><div class="card-row flex flex-col gap-3">' +
      '<div class="flex flex-col gap-1.5 pt-2 border-t border-slatePurple/20"></div>' +
      '</div></article>',
    cover:
      '<img class="card-cover-img" alt="" loading="eager" decoding="async" referrerpolicy="no-referrer">' +
      '<div class="card-cover-overlay"></div>',
    ip:
      '<div class="flex items-center gap-1 text-[11px] font-mono text-slate-300">' +
      iconTag('network', 'w-3 h-3 shrink-0') +
      '<span class="truncate"></span>' +
      '<button type="button" class="shrink-0 text-slate-400 hover:text-emerald-400" title="Copy IP" data-copy="">' +
      iconTag('copy', 'w-3 h-3') +
      '</button></div>',
    notes: '<div class="text-[11px] text-slate-300 line-clamp-2 break-words"></div>',
    noRemote: '<div class="text-[11px] text-slate-500 italic py-2">Belum ada akun remote di server.</div>',
  };
  for (const [kind, m] of Object.entries(APP)) {
    CARD_HTML['remote:' + kind] =
      '<div class="flex items-center gap-1">' +
      `<button type="button" class="launch flex-1 min-w-0 flex items-center gap-2 px-3 py-2 rounded-xl border text-xs font-bold ${m.cls}"` +
      ' data-device="" data-app="" data-host="" data-user="" data-pass="" data-path="">' +
      iconTag(m.icon, 'w-4 h-4 shrink-0') +
      `<span class="shrink-0">${m.label}</span>` +
      '<span class="ml-auto min-w-0 truncate font-mono text-[11px] font-normal text-slate-400"></span>' +
      iconTag('play', 'w-3 h-3 shrink-0 opacity-80') +
      '</button>' +
      '<button type="button" class="copy-btn shrink-0 p-2 rounded-xl border border-slatePurple/30 text-slate-300 hover:text-emerald-400 hover:border-emerald-400/50" title="Copy ID" data-copy="">' +
      iconTag('copy', 'w-3.5 h-3.5') +
      '</button></div>';
  }
  const STATUS_LOOK = {
    online: {
      pill: 'text-emerald-400 bg-emerald-500/15',
      dot: 'bg-emerald-400',
      text: 'ONLINE',
      tile: 'bg-emerald-grad',
      icon: 'text-white',
    },
    offline: {
      pill: 'text-slate-400 bg-slate-700/30',
      dot: 'bg-slate-500',
      text: 'OFFLINE',
      tile: 'bg-[#1b2030]',
      icon: 'text-slate-500',
    },
  };
  let cardParts = null;
  function cardPart(name) {
    if (!cardParts) {
      cardParts = {};
      // Parsed in this document, so that clones need no adopting when they are inserted.
      const t = document.createElement('div');
      for (const [k, html] of Object.entries(CARD_HTML)) {
        t.innerHTML = html;
        cardParts[k] = t.childNodes.length > 1 ? [...t.childNodes] : t.firstChild;
      }
      // Status variants of the whole card, so that a card is one clone plus its values.
      for (const [k, look] of Object.entries(STATUS_LOOK)) {
        const c = cardParts.card.cloneNode(true);
        const pill = c.firstChild.firstChild;
        pill.className += ' ' + look.pill;
        pill.firstChild.className += ' ' + look.dot;
        pill.append(look.text);
        const tile = c.firstChild.nextSibling.firstChild;
        tile.className += ' ' + look.tile;
        tile.firstChild.setAttribute('class', tile.firstChild.getAttribute('class') + ' ' + look.icon);
        cardParts['card:' + k] = c;
      }
    }
    return cardParts[name];
  }
  const text = (v) => (v == null ? '' : String(v));

  function remoteRow(d, r) {
    const row = cardPart('remote:' + canonApp(r.app_type)).cloneNode(true);
    const btn = row.firstChild;
    const host = text(r.remote_id);
    btn.setAttribute('data-device', text(d.id));
    btn.setAttribute('data-app', text(r.app_type));
    btn.setAttribute('data-host', host);
    btn.setAttribute('data-user', text(r.username));
    btn.setAttribute('data-pass', text(r.password_enc));
    btn.setAttribute('data-path', text(r.custom_path));
    btn.firstChild.nextSibling.nextSibling.textContent = host;
    row.lastChild.setAttribute('data-copy', host);
    return row;
  }

  function deviceCard(d) {
    const cover = coverOf(d);
    const url = cover ? photoURL(cover) : '';
    const remotes = Array.isArray(d.credentials) ? d.credentials.filter((r) => r) : [];
    const card = cardPart(d.status === 'online' ? 'card:online' : 'card:offline').cloneNode(true);
    const row1 = card.firstChild;
    const row2 = row1.nextSibling;
    const row3 = row2.nextSibling;
    if (url) {
      card.className = 'card-surface has-cover' + card.className.slice('card-surface'.length);
      const [img, overlay] = cardPart('cover');
      const i = img.cloneNode(false);
      i.setAttribute('src', url);
      card.prepend(i, overlay.cloneNode(false));
    }
    row1.firstChild.nextSibling.lastChild.textContent = d.location ? String(d.location) : 'Tanpa lokasi';
    if (!remotes.length) row1.lastChild.setAttribute('data-lucide', 'server-off');
    const name = row2.lastChild.firstChild;
    name.title = text(d.name);
    name.textContent = text(d.name);
    const cat = row2.lastChild.lastChild;
    const category = d.category ? String(d.category) : '';
    cat.title = category;
    cat.textContent = category || '—';
    const list = row3.lastChild;
    if (d.ip_address) {
      const ip = cardPart('ip').cloneNode(true);
      ip.firstChild.nextSibling.textContent = text(d.ip_address);
      ip.lastChild.setAttribute('data-copy', text(d.ip_address));
      row3.insertBefore(ip, list);
    }
    if (d.notes) {
      const notes = cardPart('notes').cloneNode(true);
      notes.textContent = text(d.notes);
      row3.insertBefore(notes, list);
    }
    if (remotes.length) for (const r of remotes) list.appendChild(remoteRow(d, r));
    else list.appendChild(cardPart('noRemote').cloneNode(true));
    return card;
  }

  // The JSON text of a list, cached per list object: the lists are always replaced whole, never
  // changed in place, so the same object always has the same text.
  const jsonCache = new WeakMap();
  function jsonOf(list) {
    if (list === null || typeof list !== 'object') return JSON.stringify(list === undefined ? null : list);
    let t = jsonCache.get(list);
    if (t === undefined) {
      t = JSON.stringify(list);
      jsonCache.set(list, t);
    }
    return t;
  }

  // Cards are kept between renders, keyed by the device's JSON text: a card depends on nothing
  // else but the server address (for photos), and the kept cards are dropped when that changes.
  // So a sync that changed one device builds one card, a filter only moves cards, and the grid
  // keeps its scroll position.
  //
  // A render that has many cards to build (the first one of a large catalog) puts the first
  // screenful into the grid at once and builds the rest in short slices outside the document,
  // so that the window paints and answers meanwhile; those cards then go into the grid in one
  // step. Until then the rest of the previous grid stays as it was.
  const FIRST_CARDS = 36;
  const CARDS_PER_SLICE = 150;
  let cardByKey = new Map();
  let cardsBase = null;
  let cardsOf = null;
  const deviceKeys = new WeakMap();
  function keyOf(d) {
    if (d === null || typeof d !== 'object') return JSON.stringify(d);
    let k = deviceKeys.get(d);
    if (k === undefined) {
      k = JSON.stringify(d);
      deviceKeys.set(d, k);
    }
    return k;
  }

  let gridJob = null;
  let slicePending = false;
  const slices = new MessageChannel();
  slices.port1.onmessage = () => {
    slicePending = false;
    if (gridJob) continueGrid(gridJob);
  };

  // Collects the cards for the next positions of job.list, building at most `budget` cards
  // (kept cards cost nothing). Answers whether every position has its card.
  function collectCards(job, budget) {
    let built = 0;
    while (job.cards.length < job.list.length && built < budget) {
      const d = job.list[job.cards.length];
      const key = keyOf(d);
      let card = cardByKey.get(key);
      if (!card || job.used.has(card)) {
        card = deviceCard(d);
        built++;
        if (!cardByKey.has(key)) cardByKey.set(key, card);
        drawCardIconsWhenSeen(card);
      }
      job.used.add(card);
      job.cards.push(card);
    }
    return job.cards.length === job.list.length;
  }

  // Puts job.cards[job.placed..] into the grid in order from job.next on, moving only cards
  // that are not already in their place.
  function placeCards(job) {
    const grid = $('grid');
    for (let i = job.placed; i < job.cards.length; i++) {
      const card = job.cards[i];
      if (card === job.next) job.next = card.nextSibling;
      else grid.insertBefore(card, job.next);
    }
    job.placed = job.cards.length;
  }

  function finishGrid(job) {
    placeCards(job);
    while (job.next) {
      const stale = job.next;
      job.next = stale.nextSibling;
      stale.remove();
    }
    gridJob = null;
    forgetGoneCards();
  }

  function continueGrid(job) {
    if (collectCards(job, CARDS_PER_SLICE)) finishGrid(job);
    else nextSlice();
  }

  function nextSlice() {
    if (slicePending) return;
    slicePending = true;
    slices.port2.postMessage(0);
  }

  // Drops the kept cards of devices that are no longer in the catalog.
  function forgetGoneCards() {
    if (cardsOf === state.devices) return;
    cardsOf = state.devices;
    const keep = new Set();
    for (const d of state.devices) keep.add(keyOf(d));
    for (const [key, card] of cardByKey) {
      if (keep.has(key)) continue;
      cardByKey.delete(key);
      if (iconWatch) iconWatch.unobserve(card);
    }
  }

  // Signature of what the grid shows; an identical signature means identical markup.
  let gridSig = null;
  function renderGrid() {
    const list = visibleDevices();
    const grid = $('grid');
    if (list.length) hide($('empty'));
    else show($('empty'));
    const base = state.status && state.status.server_url ? String(state.status.server_url) : '';
    const sig = [jsonOf(state.devices), state.activeCategory, state.activeLocation, state.query.trim().toLowerCase(), base].join(
      '\u0000',
    );
    if (sig !== gridSig) {
      gridSig = sig;
      if (base !== cardsBase) {
        if (iconWatch) iconWatch.disconnect();
        cardByKey = new Map();
        cardsBase = base;
      }
      const job = { list, cards: [], used: new Set(), placed: 0, next: grid.firstChild };
      gridJob = job;
      if (collectCards(job, FIRST_CARDS)) {
        finishGrid(job);
      } else {
        placeCards(job);
        nextSlice();
      }
    }
    $('countLabel').textContent = state.devices.length
      ? `Menampilkan ${list.length} dari ${state.devices.length} perangkat`
      : '';
  }

  function render() {
    renderStatus();
    renderLocations();
    renderCategories();
    renderGrid();
  }

  function setLoading(on) {
    const icon = $('syncIcon');
    if (icon) icon.classList.toggle('animate-spin', !!on);
    $('btnSync').disabled = !!on;
  }

  // ---- sync ---------------------------------------------------------------------------------

  async function syncAll(silent) {
    if (!bridge()) {
      toast(MSG_RUNTIME_NOT_READY, 'error');
      return;
    }
    setLoading(true);
    const hadDevices = state.devices.length > 0;
    const before = jsonOf(state.devices) + '\u0000' + jsonOf(state.categories);
    const prevStatus = state.status;
    try {
      state.status = (await call('Sync')) || {};
      const devices = await call('GetDevices');
      state.devices = Array.isArray(devices) ? devices : [];
      const cats = await call('GetCategories');
      state.categories = Array.isArray(cats) ? cats : [];
      // Without an answer the previous locations stay.
      const locs = await callOr(null, 'GetLocations');
      if (Array.isArray(locs)) state.locations = locs;
      if (state.activeCategory && !state.categories.some((c) => c && c.name === state.activeCategory)) {
        state.activeCategory = '';
      }
      const changed = jsonOf(state.devices) + '\u0000' + jsonOf(state.categories) !== before;
      const first = !state._loadedOnce;
      state._loadedOnce = true;
      render();
      lastSyncAt = Date.now();
      if (!silent) {
        toast(`Sinkron selesai • ${state.devices.length} perangkat`, 'success');
      } else if (changed && hadDevices && !first) {
        toast(`Data server berubah — ${state.devices.length} perangkat, ${state.categories.length} kategori`, 'success');
      }
    } catch (e) {
      state.status = Object.assign({}, prevStatus, { connected: false, message: errText(e) });
      render();
      if (!silent) toast('Sinkron gagal: ' + errText(e), 'error');
    } finally {
      setLoading(false);
    }
  }

  function startAutoSync(interval) {
    if (autoSyncTimer) clearInterval(autoSyncTimer);
    autoSyncTimer = setInterval(() => syncAll(true), interval);
  }

  async function searchServer(q) {
    if (!bridge()) return;
    try {
      const res = await call('Search', q);
      if (Array.isArray(res)) {
        state.devices = res;
        renderStatus();
        renderGrid();
      }
    } catch (_) {
      // A failed server search leaves the filtered view as it is.
    }
  }

  function onSearchInput() {
    state.query = $('search').value;
    renderGrid();
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = null;
      const q = state.query;
      if (q.trim().length >= 2) searchServer(q);
    }, SEARCH_DELAY_MS);
  }

  // ---- actions ------------------------------------------------------------------------------

  async function launch(deviceId, appType, host, user, pass, path) {
    if (!bridge()) {
      toast(MSG_RUNTIME_NOT_READY, 'error');
      return;
    }
    const dev = state.devices.find((d) => d && d.id === deviceId);
    const name = dev && dev.name != null ? String(dev.name) : '';
    try {
      const res = (await call('Launch', deviceId, name, appType, host, user, pass, path)) || {};
      toast(`Membuka ${res.app} ${host} (PID ${res.pid})`, 'success');
    } catch (e) {
      toast('Gagal membuka ' + appMeta(appType).label + ': ' + errText(e), 'error');
    }
  }

  async function copyText(value) {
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

  async function openSettings() {
    if (bridge()) {
      try {
        const s = (await call('GetSettings')) || {};
        $('setUrl').value = s.server_url ? String(s.server_url) : DEFAULT_SERVER_URL;
        $('setToken').value = s.api_token ? String(s.api_token) : '';
      } catch (_) {
        // The inputs keep what they held.
      }
    }
    $('settingsMsg').classList.add('hidden');
    const modal = $('settingsModal');
    show(modal);
    icons(modal);
  }

  function closeModal(id) {
    const el = $(id);
    if (el) hide(el);
  }

  function settingsMsg(text, ok) {
    const el = $('settingsMsg');
    el.textContent = text;
    el.className = 'text-xs ' + (ok ? 'text-emerald-400' : 'text-rose-400');
  }

  function dialogSettings() {
    return { server_url: $('setUrl').value.trim(), api_token: $('setToken').value.trim(), exe_paths: {} };
  }

  async function saveSettings() {
    if (!bridge()) return;
    try {
      await call('SaveSettings', dialogSettings());
    } catch (e) {
      settingsMsg('Gagal simpan: ' + errText(e), false);
      return;
    }
    state.status = (await callOr(null, 'Status')) || state.status;
    closeModal('settingsModal');
    if ((await callOr(false, 'IsLoggedIn')) !== true) {
      openLoginGate();
      return;
    }
    await syncAll(false);
  }

  async function testServer() {
    if (!bridge()) return;
    try {
      await call('SaveSettings', dialogSettings());
      const r = (await call('TestServer')) || {};
      settingsMsg(`Terhubung. ${r.devices || 0} perangkat, ${r.categories || 0} kategori.`, true);
    } catch (e) {
      settingsMsg('Gagal: ' + errText(e), false);
    }
  }

  async function syncMaxIcon() {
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

  function openLoginGate() {
    const gate = $('loginGate');
    show(gate);
    setTimeout(() => $('clUser').focus(), 80);
    icons(gate);
  }

  function closeLoginGate() {
    hide($('loginGate'));
  }

  async function submitClientLogin(ev) {
    ev.preventDefault();
    if (!bridge()) return;
    const errEl = $('clErr');
    errEl.classList.add('hidden');
    const user = $('clUser').value.trim();
    const pass = $('clPass').value;
    if (!(state.status && state.status.has_server_config === true)) {
      errEl.textContent = 'Atur Server URL & API Token dulu.';
      errEl.classList.remove('hidden');
      return;
    }
    try {
      await call('Login', user, pass);
    } catch (e) {
      errEl.textContent = errText(e) || 'Login gagal.';
      errEl.classList.remove('hidden');
      return;
    }
    $('clPass').value = '';
    closeLoginGate();
    syncAll(false);
    startAutoSync(AUTO_SYNC_MS);
  }

  // ---- boot ---------------------------------------------------------------------------------

  async function boot() {
    if (bridge()) {
      $('footerVersion').textContent = 'v' + (await callOr('1.0.0', 'Version'));
      state.status = (await callOr(null, 'Status')) || state.status;
      // A window whose state cannot be read counts as maximised.
      if ((await callOr(true, 'IsMaximised')) !== true) callOr(null, 'ToggleMaximise');
      const d = await callOr([], 'GetDevices');
      state.devices = Array.isArray(d) ? d : [];
      const c = await callOr([], 'GetCategories');
      state.categories = Array.isArray(c) ? c : [];
      render();
      if ((await callOr(false, 'IsLoggedIn')) !== true) {
        openLoginGate();
      } else if (!(state.status && state.status.has_server_config === true)) {
        await openSettings();
      } else {
        syncAll(true);
        startAutoSync(AUTO_SYNC_MS);
      }
    } else {
      state.status = { connected: false, server_url: '', devices: 0, message: MSG_RUNTIME_MISSING };
      render();
    }
    icons();
  }

  function wire() {
    $('search').addEventListener('input', onSearchInput);
    $('clearSearch').addEventListener('click', () => {
      $('search').value = '';
      state.query = '';
      state.activeCategory = '';
      state.activeLocation = '';
      render();
    });
    $('locFilter').addEventListener('change', (e) => {
      state.activeLocation = e.target.value;
      renderGrid();
    });
    $('btnSync').addEventListener('click', () => syncAll(false));
    $('categoryTabs').addEventListener('click', (e) => {
      const tab = e.target.closest('[data-cat]');
      if (!tab) return;
      state.activeCategory = tab.getAttribute('data-cat');
      render();
    });
    // One listener serves every card button, also those of later renders.
    $('grid').addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (!b) return;
      if (b.classList.contains('launch')) {
        const a = (n) => b.getAttribute(n) || '';
        launch(a('data-device'), a('data-app'), a('data-host'), a('data-user'), a('data-pass'), a('data-path'));
      } else if (b.hasAttribute('data-copy')) {
        copyText(b.getAttribute('data-copy'));
      }
    });
    $('btnSettings').addEventListener('click', () => openSettings());
    $('btnTest').addEventListener('click', () => testServer());
    $('btnSaveSettings').addEventListener('click', () => saveSettings());
    document.querySelectorAll('[data-close]').forEach((el) => {
      el.addEventListener('click', () => closeModal(el.getAttribute('data-close')));
    });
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
    $('clientLoginForm').addEventListener('submit', submitClientLogin);
    $('clSettings').addEventListener('click', () => openSettings());
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible' && Date.now() - lastSyncAt > RETURN_SYNC_AFTER_MS) syncAll(true);
    });
  }

  function start() {
    wire();
    boot().then(syncMaxIcon, syncMaxIcon);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
