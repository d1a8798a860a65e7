// A page on another port of 127.0.0.1 fills the browser's jar for 127.0.0.1 to its bound (180
// cookies of about 4,000 bytes): the browser sends them all to the console too, since cookies
// are kept per host, not per port. The teacher still signs in, reloads, and the page
// reconnects by itself after the host closes its WebSocket.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launch, startHost, openConsole, tile, until } from './helpers.js';

const COOKIES = 180;
const VALUE = 4000;

let browser;
let host;
let other;

before(async () => {
  browser = await launch();
  host = await startHost(['--demo', '2']);
  // Another application on this machine, whose page sets cookies from its own script.
  other = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!DOCTYPE html><title>Another application</title><script>
      for (let i = 0; i < ${COOKIES}; i++) document.cookie = 'jar' + i + '=' + 'x'.repeat(${VALUE}) + '; path=/; max-age=3600';
      document.title = 'cookies set';
    </script>`);
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
  if (other) await new Promise((r) => other.close(r));
});

test('a jar full of other applications\' cookies: the teacher signs in, reloads, and the page reconnects', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const planter = await context.newPage();
    await planter.goto(`http://127.0.0.1:${other.address().port}/`);
    await until(async () => await planter.title() === 'cookies set', 'the other page set its cookies');
    // The browser takes cookies set by a script into its jar a moment later.
    const jar = await until(async () => {
      const held = await context.cookies('http://127.0.0.1/');
      return held.length === COOKIES && held;
    }, 'the jar holds every cookie');
    assert.ok(jar.every((c) => c.value.length === VALUE));
    await planter.close();

    // The page's sockets, so that the test can make the host close one.
    await context.addInitScript(() => {
      const Native = window.WebSocket;
      window.__sockets = [];
      window.WebSocket = class extends Native {
        constructor(...args) { super(...args); window.__sockets.push(this); }
      };
    });
    const sent = [];
    context.on('request', async (r) => {
      if (new URL(r.url()).port === new URL(host.url).port) sent.push(((await r.allHeaders()).cookie || '').length);
    });
    const c = await openConsole(browser, host.url, { context });
    const page = c.page;
    await tile(page, 'PC-02').filter({ hasText: 'Connected' }).waitFor();
    // The request's headers are read apart from the page's loading.
    await until(() => sent.length > 1, 'the page\'s requests were seen');
    assert.ok(Math.max(...sent) > COOKIES * VALUE, `the console was sent every cookie (${Math.max(...sent)} bytes)`);

    await page.reload();
    await page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
    await tile(page, 'PC-02').filter({ hasText: 'Connected' }).waitFor();

    // The host closes the page's WebSocket (a message past its bound): the page says why,
    // and opens a new one by itself, with every cookie again.
    const before = await page.evaluate(() => window.__sockets.length);
    await page.evaluate(() => window.__sockets[window.__sockets.length - 1].send('x'.repeat((1 << 20) + 1)));
    await page.getByRole('log').getByText('The host refused a command that was too long.').waitFor();
    await until(async () => await page.evaluate((n) => window.__sockets.length > n &&
      window.__sockets[window.__sockets.length - 1].readyState === WebSocket.OPEN, before), 'a new WebSocket opened');
    await page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
    await tile(page, 'PC-01').click();
    await page.getByRole('button', { name: 'Lock 1 student', exact: true }).click();
    await tile(page, 'PC-01').filter({ hasText: 'Locked' }).waitFor();
    assert.equal(await page.getByRole('alert').filter({ hasText: 'Not live.' }).count(), 0);
    assert.deepEqual(await c.check(), []);
  } finally {
    await context.close();
  }
});
