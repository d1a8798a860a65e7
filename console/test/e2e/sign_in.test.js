// Who gets in, in Chromium against the real host: the printed address signs a tab in (a
// reload and a second tab from it too), and so does the sign-in file the host writes beside
// it; a tab without it is told what to open, cookies of
// other applications or planted by another port lock no one out, another server on the
// machine gets nothing of the token, and localhost reaches the console.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { launch, startHost, openConsole, tile, until } from './helpers.js';

let host;
let browser;
let port;
let token;

before(async () => {
  host = await startHost(['--demo', '2']);
  browser = await launch();
  const printed = new URL(host.url);
  port = printed.port;
  token = printed.searchParams.get('token');
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

/** The tab works: its class is there, and what it does reaches the students' tiles. */
async function works(page) {
  await tile(page, 'PC-02').filter({ hasText: 'Connected' }).waitFor();
}

test('the printed address signs a tab in, takes the token out of the address, and a reload and a second tab work', async () => {
  const c = await openConsole(browser, host.url);
  try {
    await works(c.page);
    assert.equal(c.page.url(), `http://127.0.0.1:${port}/`);
    assert.deepEqual(await c.context.cookies(), [], 'the console sets no cookie');
    await c.page.reload();
    await c.page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
    await works(c.page);
    const second = await openConsole(browser, host.url, { context: c.context });
    await works(second.page);
    await tile(c.page, 'PC-01').click();
    await c.page.getByRole('button', { name: 'Lock 1 student', exact: true }).click();
    await tile(second.page, 'PC-01').filter({ hasText: 'Locked' }).waitFor();
    await tile(second.page, 'PC-01').click();
    await second.page.getByRole('button', { name: 'Unlock 1 student', exact: true }).click();
    await tile(c.page, 'PC-01').filter({ hasText: 'Connected' }).waitFor();
    assert.deepEqual(await c.check(), []);
    assert.deepEqual(await second.check(), []);
  } finally {
    await c.context.close();
  }
});

test('the sign-in file, opened as a browser would be started with it, signs the tab in', async () => {
  const line = host.log.find((l) => l.startsWith('sign-in file: '));
  assert.ok(line, 'the host printed its sign-in file');
  const file = line.slice('sign-in file: '.length);
  assert.match(file, /^file:\/\/\/\S+\.html$/);
  assert.ok(!file.includes(token), 'the file\'s address carries no token');
  const c = await openConsole(browser, file);
  try {
    await works(c.page);
    assert.equal(c.page.url(), `http://127.0.0.1:${port}/`);
    await c.page.reload();
    await works(c.page);
    assert.deepEqual(await c.check(), []);
  } finally {
    await c.context.close();
  }
});

test('a tab without the token, or with an old one, is told to open the printed address', async () => {
  const context = await browser.newContext();
  try {
    const cases = [
      // [what, address, words on the page]
      ['the console at / in a fresh tab', `http://127.0.0.1:${port}/`, /open the address the console printed/],
      ['a token from before a restart', `http://127.0.0.1:${port}/#token=${'0'.repeat(32)}`, /did not take this page's token.*open the address the console printed/],
      ['an old printed address', `http://127.0.0.1:${port}/?token=${'0'.repeat(32)}`, /open the address the console printed/],
    ];
    for (const [what, address, words] of cases) {
      const page = await context.newPage();
      await page.goto(address);
      await page.getByText(words).first().waitFor();
      assert.equal(await page.getByRole('status').filter({ hasText: 'Connected' }).count(), 0, what);
      await page.close();
    }
  } finally {
    await context.close();
  }
});

test('cookies planted for 127.0.0.1 lock no one out', async () => {
  const context = await browser.newContext();
  try {
    const planted = [
      { name: `tutor_console_${port}`, value: 'tossed', path: '/' },
      { name: `tutor_console_${port}`, value: 'tossed', path: '/ws' },
    ];
    // 16 KB of other applications' cookies, each within what a browser keeps.
    for (let i = 0; i < 8; i++) planted.push({ name: `other_app_${i}`, value: 'c'.repeat(2100), path: '/' });
    await context.addCookies(planted.map((c) => ({ ...c, domain: '127.0.0.1' })));
    let sent = '';
    context.on('request', async (r) => {
      if (r.url().endsWith('/app.js')) sent = (await r.allHeaders()).cookie || '';
    });
    const c = await openConsole(browser, host.url, { context });
    await works(c.page);
    // The request's headers are read apart from the page's loading.
    await until(() => sent, 'the page\'s script was asked for');
    assert.ok(sent.length > 16000 && sent.includes('tutor_console_'), 'the page was loaded with every planted cookie');
    assert.deepEqual(await c.check(), []);
  } finally {
    await context.close();
  }
});

test('another server on this machine gets nothing of the token from the console\'s tab', async () => {
  const seen = [];
  const other = http.createServer((req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end('another program');
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const c = await openConsole(browser, host.url);
  try {
    await works(c.page);
    // The console's tab goes there, as a link would take it: the browser sends whatever it
    // sends to any port of 127.0.0.1.
    const target = `http://127.0.0.1:${other.address().port}/probe`;
    await c.page.evaluate((url) => { window.location.href = url; }, target);
    await c.page.getByText('another program').waitFor();
    assert.ok(seen.some((r) => r.url === '/probe'));
    for (const { url, headers } of seen) {
      const all = `${url}\n${JSON.stringify(headers)}`;
      assert.ok(!all.includes(token), `the token reached another server: ${all}`);
      assert.equal(headers.authorization, undefined);
      assert.ok(!(headers.referer || '').includes(`:${port}`), 'no referer from the console');
    }
  } finally {
    await c.context.close();
    await new Promise((r) => other.close(r));
  }
});

test('http://localhost:PORT/?token=… reaches the console, which holds [::1] on its port', async () => {
  const taken = await new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', (e) => resolve(e.code));
    probe.listen(Number(port), '::1', () => probe.close(() => resolve('free')));
  });
  assert.ok(taken === 'EADDRINUSE' || taken === 'EADDRNOTAVAIL', `[::1]:${port} is ${taken}`);
  const c = await openConsole(browser, `http://localhost:${port}/?token=${token}`);
  try {
    await works(c.page);
    assert.equal(c.page.url(), `http://localhost:${port}/`);
    assert.deepEqual(await c.check(), []);
  } finally {
    await c.context.close();
  }
});
