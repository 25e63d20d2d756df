// Self-test of the bridge from inside the page; every finding goes to the report file.
(() => {
  const bridge = window.orvanlink;
  const report = (line) => bridge.App.Report(line);
  const log = (line) => {
    const li = document.createElement('li');
    li.textContent = line;
    document.getElementById('log').appendChild(li);
    return report(line);
  };
  const check = async (name, fn) => {
    try {
      const ok = await fn();
      await log(`${name} ${ok === true ? 'ok' : 'bad ' + JSON.stringify(ok)}`);
    } catch (e) {
      await log(`${name} bad ${e && e.message}`);
    }
  };
  const rejection = async (p) => {
    try {
      await p;
      return 'resolved';
    } catch (e) {
      return e instanceof Error ? e.message : 'not an Error';
    }
  };

  if (!bridge) {
    document.getElementById('status').textContent = 'no bridge';
    return;
  }
  report('boot');

  bridge.on('demo:ping', (data) => log('event demo:ping ' + JSON.stringify(data)));
  bridge.on('demo:q"uote\'', (data) => log('event quote ' + JSON.stringify(data)));
  bridge.on('demo:do', async (data) => {
    const result = await bridge.App[data.method]();
    await log(`did ${data.method} ${JSON.stringify(result)}`);
  });
  bridge.on('demo:navigate', (data) => { window.location.href = data.url; });
  document.getElementById('btnMax').addEventListener('click', async () => {
    await bridge.App.ToggleMaximise();
    await log('clicked btnMax');
  });

  (async () => {
    await check('frozen', () => Object.isFrozen(bridge) && Object.isFrozen(bridge.App) &&
        (() => { try { window.orvanlink = null; } catch (e) {} return window.orvanlink === bridge; })());
    const sample = ['h\u00e9llo "x" \u2028 </script>', 42, {a: [1, null, true]}, ''];
    await check('echo', async () =>
      JSON.stringify(await bridge.App.Echo(...sample)) === JSON.stringify(sample));
    await check('no-result', async () => (await bridge.App.Report('void call')) === undefined);
    await check('reject', async () => (await rejection(bridge.App.Fail('pesan gagal: x'))) === 'pesan gagal: x');
    await check('unknown', async () =>
      (await rejection(window.webkit.messageHandlers.orvanlink.postMessage('Nope\n[]'))) ===
          'metode tidak dikenal: Nope');
    await check('parallel', async () =>
      (await Promise.all([1, 2, 3].map(() => bridge.App.Barrier(3)))).every((x) => x === true));
    // Slow calls fill every worker and the queue behind them; a window operation still
    // answers before the first of them ends.
    await check('window-op-while-busy', async () => {
      let slowEnded = false;
      const slow = [1, 2, 3, 4, 5, 6].map(() => bridge.App.Sleep(1000).then(() => { slowEnded = true; }));
      await bridge.App.IsMaximised();
      const answeredFirst = !slowEnded;
      await Promise.all(slow);
      return answeredFirst;
    });
    await check('emit-from-thread', () => new Promise((resolve) => {
      const off = bridge.on('demo:self', (d) => { off(); resolve(d.n === 7); });
      bridge.App.Emit('demo:self', '{"n":7}');
    }));
    await check('content-type', async () => {
      const r = await fetch('/assets/data.json');
      const body = await r.json();
      return r.headers.get('content-type').startsWith('application/json') && body.ok === true;
    });
    await check('not-found', async () => (await fetch('/assets/missing.txt')).status === 404);
    const loads = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth > 0);
      img.onerror = () => resolve(false);
      img.src = src;
    });
    // Photos come through the shell at the page's own origin, off the main loop.
    await check('photo', async () => (await loads('/photo/' + encodeURIComponent('d 1/é') + '/0?v=1')) === true);
    await check('photo-missing', async () => (await loads('/photo/nope/0')) === false);
    await check('photo-while-busy', async () => {
      let photoEnded = false;
      const slow = loads('/photo/slow/0').then((ok) => { photoEnded = true; return ok; });
      await bridge.App.IsMaximised();
      await bridge.App.Echo('x');
      const answeredFirst = !photoEnded;
      return answeredFirst && (await slow) === true;
    });
    const url = await bridge.App.ImageURL();
    if (url) {
      // The same image straight from its server is refused: the page shows images only from
      // itself and data: URLs.
      await check('server-image-blocked', async () => (await loads(url)) === false);
    }
    // A foreign frame must never reach the bridge; the test looks for its report line.
    await check('iframe-blocked', () => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.src = url ? new URL('evil.html', url).href : 'http://127.0.0.1:9/';
      document.body.appendChild(frame);
      setTimeout(() => resolve(true), 1000);
    }));
    await check('window-open-blocked', () => {
      const w = window.open('http://127.0.0.1:9/', '_blank');
      return w === null || w === undefined || w.closed ? true : 'opened';
    });
    document.getElementById('status').textContent = 'selftest done';
    await log('selftest done');
  })();
})();
