// A class of 1000: only tiles on screen ask for pictures and draw them; tiles that leave the
// screen stop theirs. A stand-in host plays the class, so the test sees every command.
// And a class of 200 from the host program on a full HD screen: at least 100 tiles wholly on
// screen, each with its live picture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost, tileMessage } from './fake_host.js';
import { launch, openConsole, startHost, tile, until } from './helpers.js';

const COUNT = 1000;
const name = (i) => `PC-${String(i + 1).padStart(4, '0')}`;
let fake;
let browser;
let c;

before(async () => {
  fake = await new FakeHost().start();
  for (let i = 0; i < COUNT; i++) {
    fake.snapshot.push(tileMessage(65536 + i, {
      Key: `127.0.0.1:${20000 + i}`, Name: name(i), User: `u${i}`, Address: '127.0.0.1', Port: 20000 + i,
    }));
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

/**
 * The students whose tiles are on screen, by their boxes: `surely` overlap the grid's
 * visible area, `maybe` also those that only touch its edge.
 */
function onScreen(page) {
  return page.evaluate(() => {
    const grid = document.getElementById('grid');
    const g = grid.getBoundingClientRect();
    const view = { top: g.top + grid.clientTop, left: g.left + grid.clientLeft };
    view.bottom = view.top + grid.clientHeight;
    view.right = view.left + grid.clientWidth;
    const surely = [];
    const maybe = [];
    for (const t of grid.querySelectorAll('[role=option]')) {
      const r = t.getBoundingClientRect();
      const n = Number(t.querySelector('.name').textContent.slice(3)) - 1;
      if (r.bottom > view.top && r.top < view.bottom && r.right > view.left && r.left < view.right) surely.push(n);
      if (r.bottom >= view.top && r.top <= view.bottom && r.right >= view.left && r.left <= view.right) maybe.push(n);
    }
    return { surely, maybe };
  });
}

/** Resolves once the students asked for pictures are those on screen; returns them. */
async function askedAreOnScreen(page) {
  let last = '';
  return until(async () => {
    const on = asked();
    const s = await onScreen(page);
    const maybe = new Set(s.maybe.map((n) => 65536 + n));
    const missing = s.surely.filter((n) => !on.has(65536 + n));
    const extra = [...on].filter((id) => !maybe.has(id));
    last = `${missing.length} on screen not asked, ${extra.length} asked off screen`;
    return !missing.length && !extra.length && on.size ? on : null;
  }, `the pictures asked for follow the tiles on screen (${last})`);
}

/** A 2 × 2 picture for every student; resolves with how many were drawn, once every tile that asks has drawn its own. */
async function picturesForAll() {
  const before = await drawn();
  const asking = asked().size;
  for (let i = 0; i < COUNT; i++) fake.broadcastPicture(65536 + i, 2, 2, Buffer.alloc(8));
  await c.page.waitForFunction(([b, n]) => window.consoleApp.painter.drawn - b >= n, [before, asking]);
  return (await drawn()) - before;
}

test('1000 students: only tiles on screen ask for pictures and draw them', async () => {
  const page = c.page;
  assert.equal(await page.getByRole('listbox', { name: 'Students' }).getByRole('option').count(), COUNT);
  await page.waitForFunction(() => document.querySelectorAll('.tile').length === 1000);
  const first = await askedAreOnScreen(page);
  assert.ok(first.has(65536) && !first.has(65536 + COUNT - 1));
  const shown = await picturesForAll();
  assert.ok(shown <= first.size, `${shown} pictures drawn for ${first.size} tiles on screen`);

  // Scrolled to the end: the first tiles stop their pictures, the last ones ask.
  await page.locator('#grid').evaluate((g) => { g.scrollTop = g.scrollHeight; });
  const last = await askedAreOnScreen(page);
  assert.ok(last.has(65536 + COUNT - 1) && !last.has(65536));
  assert.ok(fake.commands.includes('setThumbnailOff:65536'));
  const shownAfter = await picturesForAll();
  assert.ok(shownAfter <= last.size, `${shownAfter} pictures drawn after scrolling for ${last.size} tiles on screen`);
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
  // Shown at that size too, not at the size the fit had left.
  const shown = await page.locator('#grid canvas').first().evaluate((cv) => cv.getBoundingClientRect().width);
  assert.ok(shown >= 160, `small pictures shown ${shown} px wide`);
  await page.getByLabel('Refresh').selectOption({ label: 'Paused' });
  await until(() => asked().size === 0, 'paused: every picture is stopped');
});

test('200 students on a full HD screen: at least 100 tiles wholly on screen, each with its picture and its name and address', async () => {
  const host = await startHost(['--demo', '200']);
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  try {
    const big = await openConsole(browser, host.url, { context });
    const page = big.page;
    await tile(page, 'PC-200').filter({ hasText: 'Connected' }).waitFor({ state: 'attached' });
    // Every tile wholly inside the grid's visible area: its box, and whether its picture, name
    // and address show (drawn; not cut away by the label's edge).
    const whole = () => page.evaluate(() => {
      const grid = document.getElementById('grid');
      const g = grid.getBoundingClientRect();
      const top = g.top + grid.clientTop;
      const left = g.left + grid.clientLeft;
      const inside = (r, o) => r.top >= o.top - 0.5 && r.bottom <= o.bottom + 0.5 && r.left >= o.left - 0.5 && r.right <= o.right + 0.5;
      const shows = (node, label) => {
        const r = node.getBoundingClientRect();
        return r.width >= 20 && r.top >= label.top - 0.5 && r.bottom <= label.bottom + 0.5 && r.left < label.right;
      };
      const view = { top, left, bottom: top + grid.clientHeight, right: left + grid.clientWidth };
      return [...grid.querySelectorAll('[role=option]')].filter((t) => inside(t.getBoundingClientRect(), view)).map((t) => {
        const label = t.querySelector('.label').getBoundingClientRect();
        const canvas = t.querySelector('canvas');
        return {
          name: t.querySelector('.name').textContent,
          drawn: canvas.width > 16 && canvas.getBoundingClientRect().width >= 120,
          named: shows(t.querySelector('.name'), label),
          addressed: shows(t.querySelector('.address'), label) && /^127\.0\.0\.1:\d+$/.test(t.querySelector('.address bdi').title),
        };
      });
    });
    // Once every tile wholly on screen has drawn its picture, count them.
    const tiles = await until(async () => {
      const w = await whole();
      return w.length && w.every((t) => t.drawn) && w;
    }, 'every tile wholly on screen draws its picture');
    assert.ok(tiles.length >= 100, `${tiles.length} tiles wholly on screen`);
    for (const t of tiles) assert.ok(t.named && t.addressed, `${t.name} shows its name and address: ${JSON.stringify(t)}`);
    const page0 = await page.evaluate(() => ({ h: document.documentElement.scrollHeight, w: document.documentElement.scrollWidth }));
    assert.ok(page0.h <= 1080 && page0.w <= 1920, 'the page does not scroll, the grid does');
    assert.deepEqual(await big.check(), []);
  } finally {
    await context.close();
    await host.stop();
  }
});
