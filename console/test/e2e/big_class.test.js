// A class of 1000: only tiles on screen ask for pictures and draw them; tiles that leave the
// screen stop theirs. A stand-in host plays the class, so the test sees every command.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost } from './fake_host.js';
import { launch, openConsole, tile, until } from './helpers.js';

const COUNT = 1000;
const ev = (nc, id, data, extra = {}) => ({ NC: String(nc), ID: String(id), ...extra, ...(data === undefined ? {} : { Data: data }) });
const name = (i) => `PC-${String(i + 1).padStart(4, '0')}`;
let fake;
let browser;
let c;

before(async () => {
  fake = await new FakeHost().start();
  for (let i = 0; i < COUNT; i++) {
    fake.snapshot.push(ev(1, 65536 + i, JSON.stringify({ ipAddress: '127.0.0.1' })));
    fake.snapshot.push(ev(4, 65536 + i, { Connected: '1', Name: name(i), IPAddress: `127.0.0.1:${20000 + i}`, UserName: `u${i}`, ProductCode: '' }));
  }
  browser = await launch();
  c = await openConsole(browser, fake.url);
  await tile(c.page, name(COUNT - 1)).waitFor({ state: 'attached' });
});

after(async () => {
  if (browser) await browser.close();
  if (fake) await fake.stop();
});

const asked = () => {
  const on = new Set();
  for (const t of fake.commands) {
    const m = /^setThumbnail(Off)?:(\d+)/.exec(t);
    if (m) { if (m[1]) on.delete(Number(m[2])); else on.add(Number(m[2])); }
  }
  return on;
};

const drawn = () => c.page.evaluate(() => window.consoleApp.painter.drawn);

/** A 2 × 2 picture for every student; resolves with how many were drawn, once every tile that asks has drawn its own. */
async function picturesForAll() {
  const before = await drawn();
  const asking = asked().size;
  for (let i = 0; i < COUNT; i++) fake.broadcast(ev(6, 65536 + i, 'AAAAAAAAAAA=', { width: '2', height: '2' }));
  await c.page.waitForFunction(([b, n]) => window.consoleApp.painter.drawn - b >= n, [before, asking]);
  return (await drawn()) - before;
}

test('1000 students: only tiles on screen ask for pictures and draw them', async () => {
  const page = c.page;
  assert.equal(await page.getByRole('listbox', { name: 'Students' }).getByRole('option').count(), COUNT);
  await page.waitForFunction(() => document.querySelectorAll('.tile').length === 1000);
  const first = await until(() => asked().has(65536) && asked(), 'the first tile asks for its picture');
  assert.ok(first.size <= 40, `${first.size} students asked for pictures`);
  assert.ok(!first.has(65536 + COUNT - 1));
  const shown = await picturesForAll();
  assert.ok(shown <= 40, `${shown} pictures drawn`);

  // Scrolled to the end: the first tiles stop their pictures, the last ones ask.
  await page.locator('#grid').evaluate((g) => { g.scrollTop = g.scrollHeight; });
  const last = await until(() => { const on = asked(); return on.has(65536 + COUNT - 1) && !on.has(65536) && on; },
    'pictures follow what is on screen');
  assert.ok(last.size <= 40, `${last.size} students asked for pictures`);
  assert.ok(fake.commands.includes('setThumbnailOff:65536'));
  const shownAfter = await picturesForAll();
  assert.ok(shownAfter <= 40, `${shownAfter} pictures drawn after scrolling`);
  assert.deepEqual(await c.check(), []);
});

test('tile size and refresh change what is asked for', async () => {
  const page = c.page;
  const before = fake.commands.length;
  await page.getByLabel('Tile size').selectOption({ label: 'Small' });
  await page.getByLabel('Refresh').selectOption({ label: 'Every 5 seconds' });
  const recent = () => fake.commands.slice(before).filter((t) => t.startsWith('setThumbnail:'));
  await until(() => recent().some((t) => t.endsWith(':160:100:5000')), 'small pictures every 5 seconds are asked for');
  assert.ok(recent().every((t) => /:160:100:(1000|5000)$/.test(t)), recent().join(' '));
  await page.getByLabel('Refresh').selectOption({ label: 'Paused' });
  await until(() => asked().size === 0, 'paused: every picture is stopped');
});
