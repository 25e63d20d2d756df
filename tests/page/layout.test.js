// Layout at the three reference widths, with screenshots kept in test-artifacts/page/ for review.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helpers');

const env = h.useStaticPage();

// A varied catalog: tools of every kind, offline devices, notes, a device without entries.
function sampleCatalog() {
  const tools = ['AnyDesk', 'UltraViewer', 'TeamViewer', 'RustDesk', 'Remote Desktop', 'TightVNC', 'OpenSSH', 'Parsec'];
  const list = [];
  for (let i = 1; i <= 9; i++) {
    const d = h.device('d' + i, {
      name: i === 2 ? 'Server Database Utama dengan nama yang sangat panjang sekali untuk dua baris' : 'Kasir ' + i,
      category: ['Kasir', 'Server', 'Kantor'][i % 3],
      location: ['Gudang', 'Toko Pusat', 'Cabang'][i % 3],
      status: i % 3 ? 'online' : 'offline',
      notes: i % 2 ? '' : 'Catatan: perangkat di meja depan, hubungi admin sebelum remote.',
    });
    d.credentials = i === 5 ? [] : [tools[i % 8], tools[(i + 3) % 8]].map((t, k) => ({
      id: `r${i}${k}`, app_type: t, remote_id: t === 'OpenSSH' ? 'admin@10.0.0.' + i : String(123456789 + i * 1111),
      username: '', password_enc: '', custom_path: '', extra_args: '',
    }));
    list.push(d);
  }
  return list;
}

const gridColumns = (page) =>
  page.$eval('#grid', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').filter(Boolean).length);

describe('layout', () => {
  for (const [width, columns] of [[700, 1], [1000, 2], [1400, 3]]) {
    it(`at ${width} px: ${columns} column(s), fixed bars, scrolling card area`, async () => {
      const page = await h.openPage(env.browser, env.srv.url, { width, height: 800, bridge: h.runningBridge(sampleCatalog()) });
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'));
      assert.equal(await gridColumns(page), columns);
      const boxes = await page.evaluate(() => {
        const r = (sel) => document.querySelector(sel).getBoundingClientRect().toJSON();
        return { header: r('header'), footer: r('footer'), main: r('main'), body: document.body.scrollHeight };
      });
      assert.equal(boxes.header.top, 0);
      assert.equal(boxes.header.height, 48);
      assert.equal(boxes.footer.height, 32);
      assert.equal(boxes.footer.bottom, 800);
      assert.equal(boxes.body, 800, 'only the card area scrolls');
      assert.equal(await page.isVisible('[title="Auto-sync tiap 5 detik"]'), false, 'replaced by the first status render');
      await h.screenshot(page, `catalog-${width}`);
      // Colours of the fixed regions.
      const colours = await page.evaluate(() => ({
        title: getComputedStyle(document.querySelector('header')).backgroundColor,
        body: getComputedStyle(document.body).backgroundColor,
      }));
      assert.deepEqual(colours, { title: 'rgb(9, 11, 16)', body: 'rgb(5, 5, 7)' });
      assert.deepEqual(page.problems, []);
      await page.context().close();
    });
  }

  it('holds only the cards near the view, with their icons drawn, also after scrolling', async () => {
    const many = Array.from({ length: 60 }, (_, i) => h.device('m' + i));
    const page = await h.openPage(env.browser, env.srv.url, { width: 700, height: 600, bridge: h.runningBridge(many) });
    await page.locator('#grid article').first().locator('svg[data-lucide="monitor-play"]').waitFor();
    assert.equal(await page.locator('#grid [title="Device m59"]').count(), 0, 'far below the visible part: not in the document');
    const scrollHeight = await page.$eval('main', (m) => m.scrollHeight);
    assert.ok(scrollHeight > 60 * 150, `the card area is as tall as all cards (${scrollHeight} px)`);
    await page.$eval('main', (m) => (m.scrollTop = m.scrollHeight));
    const last = page.locator('#grid article:has([title="Device m59"])');
    await last.locator('svg[data-lucide="monitor-play"]').waitFor();
    assert.equal(await page.locator('#grid i[data-lucide]').count(), 0);
    assert.equal(await page.locator('#grid [title="Device m0"]').count(), 0);
    await page.context().close();
  });

  it('moves the cards by exactly the scrolled distance while rows leave and enter the window', async () => {
    const many = Array.from({ length: 80 }, (_, i) => h.device('m' + i));
    const page = await h.openPage(env.browser, env.srv.url, { width: 700, height: 600, bridge: h.runningBridge(many) });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'));
    const slips = await page.evaluate(async () => {
      const main = document.querySelector('main');
      const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const tops = () => new Map([...document.querySelectorAll('#grid > article')].map((c) => [c.__device.id, c.getBoundingClientRect().top]));
      const out = [];
      for (let step = 0; step < 30; step++) {
        const before = tops();
        const was = main.scrollTop;
        main.scrollTop = was + 150;
        await frame();
        const moved = main.scrollTop - was;
        if (moved !== 150) break;
        for (const [id, top] of tops()) {
          if (before.has(id) && Math.abs(before.get(id) - top - moved) > 0.1) out.push(`${id} at ${was}: ${before.get(id) - top}`);
        }
      }
      return out;
    });
    assert.deepEqual(slips, []);
    await page.context().close();
  });

  it('the auto-sync label shows from 640 px until the first status render', async () => {
    for (const [width, shown] of [[639, false], [640, true]]) {
      const page = await h.openPage(env.browser, env.srv.url, {
        width,
        // Hold boot at its first call so that the document stays as loaded.
        bridge: { results: {}, delays: { Version: 60000 } },
      });
      assert.equal(await page.isVisible('[title="Auto-sync tiap 5 detik"]'), shown, String(width));
      await page.context().close();
    }
  });

  it('dialog over gate, toasts over both, a toast never wider than 90 % of the window', async () => {
    const b = h.runningBridge([h.device('d1')], { results: { IsLoggedIn: false } });
    const page = await h.openPage(env.browser, env.srv.url, { width: 300, height: 600, bridge: b });
    await page.waitForSelector('#loginGate.flex');
    await h.screenshot(page, 'login-gate-300');
    await page.click('#clSettings');
    await page.waitForSelector('#settingsModal.flex');
    // Behind the gate nothing syncs; a toast of the page's own shows over both.
    await page.evaluate(async () => {
      const { toast } = await import('/assets/app.js');
      toast('Gagal: server tidak dapat dihubungi untuk waktu yang cukup lama sekali', 'error');
    });
    await page.waitForSelector('#toasts > div');
    const top = await page.evaluate(() => {
      const t = document.querySelector('#toasts > div').getBoundingClientRect();
      const at = (x, y) => document.elementFromPoint(x, y);
      return {
        toastWidth: t.width,
        atToast: !!at(t.left + 5, t.top + 5).closest('#toasts'),
        atCentre: !!at(150, 300).closest('#settingsModal'),
      };
    });
    assert.ok(top.toastWidth <= 270, `toast ${top.toastWidth} px`);
    assert.ok(top.atToast && top.atCentre);
    await page.fill('#setUrl', 'http://usable');
    await h.screenshot(page, 'settings-over-gate-300');
    await page.context().close();
  });

  it('keeps screenshots of the dialog and the empty state at 1000 px', async () => {
    const page = await h.openPage(env.browser, env.srv.url, { width: 1000, height: 700, bridge: h.runningBridge(sampleCatalog()) });
    await page.waitForSelector('#grid article');
    await page.fill('#search', 'tidak ada yang cocok');
    assert.equal(await page.isVisible('#empty'), true);
    await h.screenshot(page, 'empty-1000');
    await page.click('#btnSettings');
    await page.waitForSelector('#settingsModal.flex');
    await page.evaluate(() => {
      const m = document.getElementById('settingsMsg');
      m.textContent = 'Terhubung. 9 perangkat, 3 kategori.';
      m.className = 'text-xs text-emerald-400';
    });
    await h.screenshot(page, 'settings-1000');
    await page.context().close();
  });
});
