// The page opened outside the program: every action must say so or do nothing, never fail.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helpers');

const RUNTIME_TOAST = 'Runtime aplikasi belum siap';

describe('page without the bridge', () => {
  let srv, browser, page;

  before(async () => {
    srv = await h.serveStatic();
    browser = await h.launchBrowser();
    page = await h.openPage(browser, srv.url, {
      // Spy on window.close: the close button's only effect without the bridge.
      initScript: () => {
        window.__closed = 0;
        window.close = () => {
          window.__closed += 1;
        };
      },
    });
    await page.waitForFunction(() => document.querySelector('#statusText')?.textContent === 'Offline');
  });

  after(async () => {
    await browser?.close();
    await srv?.close();
  });

  it('shows the fixed regions, "Offline" and the runtime message, and starts nothing', async () => {
    assert.equal(await page.textContent('#statusText'), 'Offline');
    assert.match(await page.textContent('#footerStatus'), /^Runtime aplikasi tidak terdeteksi\./);
    assert.equal(await page.textContent('#footerVersion'), '');
    assert.equal(await page.textContent('#countLabel'), '');
    assert.equal(await page.$$eval('#grid > *', (e) => e.length), 0);
    assert.equal(await page.textContent('#categoryTabs'), 'Semua (0)');
    assert.deepEqual(await page.$$eval('#locFilter option', (o) => o.map((x) => [x.value, x.textContent])), [
      ['', 'Semua Lokasi'],
    ]);
    assert.equal(await page.isVisible('#loginGate'), false);
    assert.equal(await page.isVisible('#settingsModal'), false);
    // The icon pass ran: fixed icons are SVGs now.
    assert.equal(await page.$$eval('i[data-lucide]', (e) => e.length), 0);
    assert.ok((await page.$$eval('svg[data-lucide]', (e) => e.length)) >= 10);
  });

  it('answers "Sinkron" and a return to view with the runtime toast', async () => {
    await page.click('#btnSync');
    await h.waitForToast(page, RUNTIME_TOAST);
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await page.waitForFunction(
      (t) => [...document.querySelectorAll('#toasts > div')].filter((e) => e.textContent.includes(t)).length >= 2,
      RUNTIME_TOAST,
    );
    assert.equal(await page.isEnabled('#btnSync'), true);
  });

  it('opens the settings dialog as it was, and neither saves nor tests', async () => {
    await page.evaluate(() => (document.getElementById('setUrl').value = 'http://example.invalid'));
    await page.click('#btnSettings');
    await page.waitForSelector('#settingsModal.flex');
    assert.equal(await page.inputValue('#setUrl'), 'http://example.invalid');
    await page.click('#btnTest');
    await page.click('#btnSaveSettings');
    await h.sleep(100);
    assert.equal(await page.isVisible('#settingsMsg'), false);
    assert.equal(await page.isVisible('#settingsModal'), true);
    await page.click('[data-close="settingsModal"]');
    assert.equal(await page.isVisible('#settingsModal'), false);
  });

  it('window buttons do nothing except close, which closes the page window', async () => {
    await page.click('#btnMin');
    await page.click('#btnMax');
    await h.sleep(200);
    assert.equal(await page.getAttribute('#btnMaxIcon', 'data-lucide'), 'square');
    assert.equal(await page.evaluate(() => window.__closed), 0);
    await page.click('#btnClose');
    assert.equal(await page.evaluate(() => window.__closed), 1);
  });

  it('the login form does nothing and the page never navigates', async () => {
    await page.evaluate(() => {
      const g = document.getElementById('loginGate');
      g.classList.replace('hidden', 'flex');
    });
    const before = page.url();
    await page.fill('#clUser', 'a');
    await page.press('#clPass', 'Enter');
    await h.sleep(100);
    assert.equal(page.url(), before);
    assert.equal(await page.isVisible('#clErr'), false);
    await page.evaluate(() => document.getElementById('loginGate').classList.replace('flex', 'hidden'));
  });

  it('typing in the search filters locally and raises nothing', async () => {
    await page.fill('#search', 'abc');
    await h.sleep(450);
    await page.click('#clearSearch');
    assert.equal(await page.inputValue('#search'), '');
    assert.deepEqual(page.problems, []);
  });
});

describe('bridge taken away after boot', () => {
  it('a launch click shows the runtime toast instead of calling anything', async () => {
    const srv = await h.serveStatic();
    const browser = await h.launchBrowser();
    try {
      const page = await h.openPage(browser, srv.url, { bridge: h.runningBridge([h.device('d1')]) });
      await page.waitForSelector('#grid button.launch');
      await page.evaluate(() => delete window.orvanlink);
      await page.click('#grid button.launch');
      await h.waitForToast(page, RUNTIME_TOAST);
      assert.equal((await page.evaluate(() => window.__fake.calls.filter((c) => c.method === 'LaunchEntry'))).length, 0);
    } finally {
      await browser.close();
      await srv.close();
    }
  });
});
