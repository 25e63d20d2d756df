// The card grid from the keyboard through a stand-in bridge: "/" to the search box, arrow keys
// (and Home, End, Page Up, Page Down) between cards of a 10,000-device windowed grid, Enter to
// start a card's first entry, and Tab through every button with a visible focus ring.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helpers');

const env = h.useStaticPage();

// Three columns at 1400 px; some cards without entries, some with two, some with notes.
const many = (n) =>
  Array.from({ length: n }, (_, i) => {
    const d = h.device('d' + i, { name: 'Perangkat ' + i, category: 'K' + (i % 3), notes: i % 5 ? '' : 'catatan ' + i });
    if (i % 11 === 0) d.credentials = [];
    if (i % 13 === 0) d.credentials.push({ ...d.credentials[0], id: 'x' + i, app_type: 'OpenSSH', remote_id: 'root@' + i });
    return d;
  });

// The focused element: the card's name when it is a card (or inside one), whether that card is
// wholly in the card area's view, and how many cards are tab stops.
const focused = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    const card = a && a.closest('#grid > article');
    const main = document.querySelector('main').getBoundingClientRect();
    const r = card && card.getBoundingClientRect();
    return {
      id: a ? a.id || a.tagName.toLowerCase() : null,
      card: card ? card.querySelector('[title]').title : null,
      onCard: !!card && a === card,
      inView: !!r && r.top >= main.top && r.bottom <= main.bottom,
      stops: [...document.querySelectorAll('#grid > article')].filter((c) => c.tabIndex === 0).length,
      cards: document.querySelectorAll('#grid > article').length,
    };
  });

describe('grid keyboard', () => {
  it('moves between cards, also to cards far outside the window, and Enter starts the first entry', async () => {
    const page = await env.open(h.runningBridge(many(10000)), { width: 1400, height: 900, timeout: 30000 });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetLocations'));

    // "/" goes to the search box from anywhere but a text field, where it is typed.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('/');
    assert.equal((await focused(page)).id, 'search');
    await page.keyboard.press('/');
    assert.equal(await page.inputValue('#search'), '/');
    await page.fill('#search', '');

    // Arrow down from the search box goes to the first card; then card by card.
    await page.keyboard.press('ArrowDown');
    const steps = [
      ['ArrowRight', 'Perangkat 1'],
      ['ArrowDown', 'Perangkat 4'],
      ['ArrowLeft', 'Perangkat 3'],
      ['ArrowUp', 'Perangkat 0'],
      ['ArrowUp', 'Perangkat 0'],
      ['ArrowLeft', 'Perangkat 0'],
      ['End', 'Perangkat 9999'],
      ['ArrowUp', 'Perangkat 9996'],
      ['ArrowRight', 'Perangkat 9997'],
      ['ArrowDown', 'Perangkat 9999'],
      ['Home', 'Perangkat 0'],
    ];
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      const f = await focused(page);
      assert.deepEqual([f.card, f.onCard, f.inView, f.stops], [want, true, true, 1], key + ' → ' + want);
      assert.ok(f.cards <= 90, `${f.cards} cards in the document`);
    }

    // Page Down stays in the column and moves about a view at a time, each card built on the way.
    let last = 0;
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('PageDown');
      const f = await focused(page);
      const n = Number(f.card.split(' ')[1]);
      assert.ok(n % 3 === 0 && n > last + 3 && f.inView, `PageDown to ${f.card}`);
      last = n;
    }
    await page.keyboard.press('PageUp');
    assert.ok(Number((await focused(page)).card.split(' ')[1]) < last);

    // Step by step down past the bottom of the window: every step scrolls its card into view.
    await page.keyboard.press('Home');
    for (let i = 0; i < 20; i++) await page.keyboard.press('ArrowDown');
    let f = await focused(page);
    assert.deepEqual([f.card, f.inView], ['Perangkat 60', true]);
    assert.ok((await page.evaluate(() => document.querySelector('main').scrollTop)) > 2000);

    // Enter starts the card's first entry and records it.
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'NoteLaunch'));
    assert.deepEqual((await h.calls(page, 'LaunchEntry')).map((c) => c.args), [['d60', 'r-d60']]);
    assert.deepEqual((await h.calls(page, 'NoteLaunch'))[0].args, ['d60', 'r-d60']);

    // A card without entries says so and starts nothing.
    await page.keyboard.press('ArrowLeft'); // 59
    await page.keyboard.press('ArrowUp'); // 56
    await page.keyboard.press('ArrowRight'); // 57
    await page.keyboard.press('ArrowUp'); // 54
    await page.keyboard.press('ArrowRight'); // 55: no entries
    assert.equal((await focused(page)).card, 'Perangkat 55');
    await page.keyboard.press('Enter');
    await h.waitForToast(page, 'Perangkat ini belum punya akun remote.');
    assert.equal((await h.calls(page, 'LaunchEntry')).length, 1);

    // Scrolled away with the wheel, the focused card leaves the document; the next arrow key
    // goes on from the cards in view.
    await page.evaluate(
      () =>
        new Promise((r) => {
          const m = document.querySelector('main');
          m.addEventListener('scroll', () => requestAnimationFrame(r), { once: true });
          m.scrollTop = m.scrollHeight / 2;
        }),
    );
    f = await focused(page);
    assert.deepEqual([f.id, f.stops], ['grid', 1]);
    await page.keyboard.press('ArrowRight');
    f = await focused(page);
    assert.ok(f.onCard && f.inView && Number(f.card.split(' ')[1]) > 4000, JSON.stringify(f));
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it('Tab reaches every button with a visible focus ring, the cards being one tab stop', async () => {
    const devices = many(30);
    const b = h.runningBridge(devices);
    b.userLists = {
      favourites: ['d2'],
      recents: [{ device_id: 'd1', entry_id: 'r-d1', app_type: 'AnyDesk', at: '2026-12-16T04:05:06Z' }],
    };
    const page = await env.open(b, { width: 1400, height: 900 });
    await page.waitForSelector('#recentRow.flex');
    await page.evaluate(() => document.activeElement.blur());
    const ring = () =>
      page.evaluate(() => {
        const a = document.activeElement;
        const cs = getComputedStyle(a);
        const card = a.closest('#grid > article');
        const what =
          a.id ||
          (a.matches('[data-fav]') ? 'tab:favorit' : '') ||
          (a.hasAttribute('data-cat') ? 'tab:' + a.getAttribute('data-cat') : '') ||
          (card ? card.querySelector('[title]').title + (a === card ? '' : ':' + a.className.split(' ')[0]) : '') ||
          a.className.split(' ')[0];
        return { what, ring: a.matches(':focus-visible') && cs.outlineStyle === 'solid' && cs.outlineWidth === '2px' && cs.outlineColor === 'rgb(52, 211, 153)' };
      });
    const seen = [];
    for (let i = 0; i < 27; i++) {
      await page.keyboard.press('Tab');
      seen.push(await ring());
    }
    const order = seen.map((s) => s.what);
    assert.deepEqual(order.slice(0, 17), [
      'btnSessions', 'btnLock', 'btnSync', 'btnSettings', 'btnMin', 'btnMax', 'btnClose', 'search', 'clearSearch', 'locFilter',
      'tab:favorit', 'tab:', 'tab:K0', 'tab:K1', 'tab:K2', 'recent-btn',
      // The first card is the grid's tab stop; its buttons follow, then the next card's buttons.
      'Perangkat 0',
    ]);
    assert.deepEqual(order.slice(17, 19), ['Perangkat 0:fav-btn', 'Perangkat 0:shrink-0']);
    assert.ok(order.slice(19).some((w) => w === 'Perangkat 1:launch'), order.join(', '));
    assert.ok(!order.includes('Perangkat 1'), 'one tab stop among the cards');
    for (const s of seen) if (s.what !== 'search') assert.ok(s.ring, s.what + ' has a visible focus ring');

    // The tab stop follows the card moved to: Shift+Tab from its button lands on it.
    await page.focus('#grid article:nth-child(2)');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Tab');
    assert.equal((await ring()).what, 'Perangkat 4:fav-btn');
    await page.keyboard.press('Shift+Tab');
    assert.deepEqual(await ring(), { what: 'Perangkat 4', ring: true });

    // A click leaves no ring behind.
    await page.click('#clearSearch');
    assert.equal(await page.evaluate(() => document.activeElement.matches(':focus-visible')), false);
    await h.screenshot(page, 'grid-keyboard-focus-1400');
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});
