// The title bar's drag strip and the dialogs drawn over it. Chromium (also inside WebView2) builds
// the window's drag areas from every element's app-region without regard to stacking, and a
// no-drag area wins over a drag area: a dialog that covers the title bar takes its own clicks
// only when it says no-drag itself. Checked where the dialogs reach furthest up, at the window's
// smallest size.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helpers');

const env = h.useStaticPage();

// Whether a press at (x, y) would move the window, by Chromium's rule: some rendered element
// with app-region "drag" covers the point and none with "no-drag" does.
const dragAt = (page, points) =>
  page.evaluate((pts) => {
    const regions = [];
    for (const el of document.querySelectorAll('*')) {
      const s = getComputedStyle(el);
      const region = s.appRegion || s.webkitAppRegion;
      if (region !== 'drag' && region !== 'no-drag') continue;
      for (const r of el.getClientRects()) regions.push({ region, r });
    }
    const covers = (r, [x, y]) => x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    return pts.map((p) => regions.some((g) => g.region === 'drag' && covers(g.r, p)) && !regions.some((g) => g.region === 'no-drag' && covers(g.r, p)));
  }, points);

// Points across the whole strip (the title bar is 48 px high).
function stripPoints(width) {
  const out = [];
  for (let x = 2; x < width; x += 37) for (const y of [2, 24, 46]) out.push([x, y]);
  return out;
}

const WIDTH = 760;
const HEIGHT = 480;

const overlays = [
  {
    name: 'settings dialog',
    id: 'settingsModal',
    // Its close button sits inside the strip at this size.
    control: '[data-close="settingsModal"]',
    open: async (page) => page.click('#btnSettings'),
    close: async (page) => page.click('[data-close="settingsModal"]'),
    bridge: () => h.runningBridge([h.device('d1')]),
  },
  {
    name: 'approval dialog',
    id: 'approveModal',
    control: '#approveTitle',
    open: async (page) => page.locator('#grid button.launch').first().click(),
    close: async (page) => page.click('#btnApproveCancel'),
    bridge: () => h.runningBridge([h.device('d1')], { errors: { LaunchEntry: 'Program dari katalog belum disetujui: /opt/alat/x' } }),
  },
  {
    name: 'palette',
    id: 'palette',
    control: '#paletteInput',
    open: async (page) => page.keyboard.press('Control+k'),
    close: async (page) => page.keyboard.press('Escape'),
    bridge: () => h.runningBridge([h.device('d1')]),
  },
];

describe('dialogs over the title bar', () => {
  for (const o of overlays) {
    it(`the ${o.name} takes the clicks of the strip while it is open, and gives them back when it closes`, async () => {
      const page = await env.open(o.bridge(), { width: WIDTH, height: HEIGHT });
      await page.waitForSelector('#grid article');
      const strip = stripPoints(WIDTH);
      // Closed: the bar beside the logo moves the window.
      assert.equal((await dragAt(page, [[300, 24]]))[0], true, 'the title bar is a drag area');

      await o.open(page);
      await page.waitForSelector(`#${o.id}.flex`);
      const dragged = (await dragAt(page, strip)).flatMap((d, i) => (d ? [strip[i]] : []));
      assert.deepEqual(dragged, [], 'points of the strip that would move the window');
      const style = await page.$eval('#' + o.id, (e) => {
        const s = getComputedStyle(e);
        return s.appRegion || s.webkitAppRegion;
      });
      assert.equal(style, 'no-drag');
      // The dialog's own control in or near the strip gets a press there.
      const box = await page.$eval(o.control, (e) => e.getBoundingClientRect().toJSON());
      const inside = [box.left + box.width / 2, Math.max(box.top + 1, 0)];
      assert.deepEqual(await dragAt(page, [inside]), [false]);
      await h.screenshot(page, `drag-strip-${o.id}`);

      await o.close(page);
      await page.waitForSelector(`#${o.id}.hidden`, { state: 'attached' });
      assert.equal((await dragAt(page, [[300, 24]]))[0], true, 'the title bar moves the window again');
      assert.deepEqual(page.problems, []);
      await page.context().close();
    });
  }
});
