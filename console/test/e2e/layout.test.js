// The whole class on one screen: tiles fit the window without the page scrolling, nothing
// jumps while the class arrives (each tile keeps the place and size it is first seen at), feedback shows near the toolbar, names cannot pass for one
// another or widen the page, and the find box finds a student. The real host and its demo
// class where they can show it; a stand-in host for names the host would never pass on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost, tileMessage } from './fake_host.js';
import { launch, startHost, startStudents, openConsole, tile, until } from './helpers.js';

let browser;

before(async () => { browser = await launch(); });
after(async () => { if (browser) await browser.close(); });

/**
 * Before the page runs: the teacher's name is kept from an earlier lesson (so the page does
 * not ask for it), and every layout shift not caused by the teacher is added up from the
 * first paint.
 */
function prepare() {
  localStorage.setItem('tutor-console.teacher-name', 'Ms Test');
  window.__shift = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (!e.hadRecentInput) window.__shift += e.value;
  }).observe({ type: 'layout-shift', buffered: true });
}

async function consoleIn(url, viewport) {
  const context = await browser.newContext({ viewport });
  await context.addInitScript(prepare);
  const c = await openConsole(browser, url, { context });
  return c;
}

/**
 * What the screen shows: the page's and the grid's sizes, and every tile's box, picture, and
 * whether its name and address show (at least 20 px of each inside the label's lines).
 */
function measure(page) {
  return page.evaluate(() => {
    const grid = document.getElementById('grid');
    const g = grid.getBoundingClientRect();
    const shows = (node, label) => {
      const r = node.getBoundingClientRect();
      return r.width >= 20 && r.top >= label.top - 0.5 && r.bottom <= label.bottom + 0.5 && r.left < label.right - 20;
    };
    return {
      page: { w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight, iw: innerWidth, ih: innerHeight },
      grid: { top: g.top, bottom: g.bottom, left: g.left, right: g.right, scrolls: grid.scrollHeight > grid.clientHeight + 1 },
      tiles: [...grid.querySelectorAll('[role=option]')].filter((t) => !t.hidden).map((t) => {
        const r = t.getBoundingClientRect();
        const label = t.querySelector('.label').getBoundingClientRect();
        return {
          top: r.top, bottom: r.bottom, left: r.left, right: r.right, pic: t.querySelector('canvas').getBoundingClientRect().width,
          named: shows(t.querySelector('.name'), label), addressed: shows(t.querySelector('.address'), label),
        };
      }),
      shift: window.__shift,
    };
  });
}

const name = (i) => `PC-${String(i).padStart(2, '0')}`;

for (const [width, height, count] of [[1280, 800, 12], [1440, 900, 30], [1920, 1080, 60]]) {
  test(`${count} students at ${width}×${height}: on one screen, pictures at least 120 px wide, nothing jumps`, async () => {
    const host = await startHost(['--demo', String(count), '--verbose']);
    let c;
    try {
      c = await consoleIn(host.url, { width, height });
      const page = c.page;
      await tile(page, name(count)).filter({ hasText: 'Connected' }).waitFor();
      // The first seconds of the class: every tile has drawn a picture.
      await page.waitForFunction((n) => {
        const pics = [...document.querySelectorAll('#grid canvas')];
        return pics.length === n && pics.every((p) => p.width > 16);
      }, count);
      const m = await measure(page);
      assert.equal(m.tiles.length, count);
      assert.ok(m.page.w <= m.page.iw && m.page.h <= m.page.ih, `the page does not scroll: ${JSON.stringify(m.page)}`);
      assert.equal(m.grid.scrolls, false, 'the grid does not scroll: the class fits');
      for (const t of m.tiles) {
        assert.ok(t.top >= m.grid.top - 0.5 && t.bottom <= m.grid.bottom + 0.5 && t.left >= m.grid.left - 0.5 && t.right <= m.grid.right + 0.5,
          `every tile is on screen: ${JSON.stringify(t)} in ${JSON.stringify(m.grid)}`);
        assert.ok(t.pic >= 120, `pictures at least 120 px wide: ${t.pic}`);
        assert.ok(t.named && t.addressed, `each tile shows its name and address: ${JSON.stringify(t)}`);
      }
      assert.ok(m.shift < 0.1, `layout shift ${m.shift}`);
      // Pictures are asked at the size they are shown, in their shape.
      const shown = m.tiles[0].pic;
      const lastAsked = () => host.commands().filter((t) => t.startsWith('setThumbnail:')).map((t) => t.split(':').map(Number)).at(-1);
      const fits = (a) => a && Math.abs(a[2] - shown) <= 4 && Math.abs(a[3] - a[2] * 10 / 16) <= 1;
      // The host logs what it was asked apart from the pictures it sends.
      await until(() => fits(lastAsked()), `pictures asked for ${shown} px wide`).catch(() => {});
      const asked = lastAsked();
      assert.ok(fits(asked), `asked ${asked} for pictures ${shown} px wide`);
      assert.deepEqual(await c.check(), []);
    } finally {
      if (c) await c.context.close();
      await host.stop();
    }
  });
}

for (const [width, height, count] of [[1280, 800, 12], [1440, 900, 30]]) {
  test(`${count} students connecting at ${width}×${height}: each tile keeps its place and size from "Connecting…" on, layout shift below 0.1`, async (t) => {
    const students = await startStudents(count);
    const host = await startHost();
    let c;
    try {
      c = await consoleIn(host.url, { width, height });
      const page = c.page;
      // Every place and size each tile is seen at, frame by frame, from the click on.
      await page.evaluate(() => {
        window.__seen = new Map();
        window.__shifts = [];
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) {
            const what = e.sources.map((x) => (x.node ? (x.node.id || x.node.className || x.node.nodeName) : '?')).join(', ');
            window.__shifts.push([e.value, what]);
          }
        }).observe({ type: 'layout-shift' });
        const look = () => {
          for (const t of document.querySelectorAll('#grid [role=option]')) {
            const r = t.getBoundingClientRect();
            // Not laid out, or not seen: not on screen yet.
            if (!r.width || getComputedStyle(t).visibility === 'hidden') continue;
            const at = `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)}`;
            const seen = window.__seen.get(t.tileKey) || new Set();
            seen.add(at);
            window.__seen.set(t.tileKey, seen);
          }
          window.__looking = requestAnimationFrame(look);
        };
        look();
      });
      await page.getByLabel('Addresses').fill(students.ports.map((p) => `127.0.0.1:${p}`).join('\n'));
      await page.getByRole('button', { name: 'Connect', exact: true }).click();
      // Until every student is connected, has a picture, and no fit waits: what happened, not how long it took.
      await page.getByText(`${count} of ${count} students connected`).waitFor();
      await page.waitForFunction((n) => {
        const pics = [...document.querySelectorAll('#grid canvas')];
        const g = window.consoleApp.grid;
        return pics.length === n && pics.every((p) => p.width > 16) && !g.held.size && !g.fitTimer && !g.showTimer;
      }, count);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const r = await page.evaluate(() => {
        cancelAnimationFrame(window.__looking);
        return {
          shift: window.__shifts.reduce((a, [v]) => a + v, 0), shifts: window.__shifts.map(([v, what]) => `${v.toFixed(3)} ${what}`),
          seen: [...window.__seen].map(([k, v]) => [k, [...v]]),
        };
      });
      assert.equal(r.seen.length, count, 'every tile was seen');
      for (const [key, places] of r.seen) assert.equal(places.length, 1, `${key} was seen at ${places.join(', then ')}`);
      // Every shift counts, those right after the click too.
      assert.ok(r.shift < 0.1, `layout shift ${r.shift}: ${r.shifts.join('; ')}`);
      t.diagnostic(`layout shift ${r.shift.toFixed(4)}`);
      assert.deepEqual(await c.check(), []);
    } finally {
      if (c) await c.context.close();
      await host.stop();
      await students.stop();
    }
  });
}

test('what an action did, or why it failed, shows at once near the toolbar; what the class did stays in the log', async () => {
  const host = await startHost(['--demo', '3']);
  let c;
  try {
    c = await consoleIn(host.url, { width: 1280, height: 800 });
    const page = c.page;
    await tile(page, 'PC-02').filter({ hasText: 'Connected' }).waitFor();
    await tile(page, 'PC-02').click();
    await page.getByRole('button', { name: 'Lock 1 student', exact: true }).click();
    const done = page.getByRole('status').filter({ hasText: 'Locked PC-02.' });
    await done.waitFor();
    await page.getByLabel('Addresses').fill('pc-lab.example');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    const failed = page.getByRole('alert').filter({ hasText: '"pc-lab.example" is a name, not an address' });
    await failed.waitFor();
    for (const line of [failed]) {
      const box = await line.boundingBox();
      assert.ok(box && box.y >= 0 && box.y + box.height <= 800, 'on screen without scrolling');
    }
    // The log says what the class did, as the host tells it; a page's own refusal stays on its top line.
    const log = page.getByRole('log', { name: 'Messages' });
    await log.getByText('Locked PC-02.').waitFor({ state: 'attached' });
    assert.equal(await page.evaluate(() => document.documentElement.scrollHeight <= innerHeight), true);
    assert.deepEqual(await c.check(), []);
  } finally {
    if (c) await c.context.close();
    await host.stop();
  }
});

// Names a student controls, made to pass for another or to break the page.
const LONG = `Long${'W'.repeat(3996)}`;
const NAMES = [
  // [name, address, what the tile must show]
  ['PC-02', '127.0.0.1:5402', 'PC-02'],
  ['PC-0\u200B2', '127.0.0.1:5499', 'PC-0‹U+200B›2'],
  ['\u202E10-CP', '127.0.0.1:5498', '‹U+202E›10-CP'],
  ['\u2067PC-01\u2069', '127.0.0.1:5497', '‹U+2067›PC-01‹U+2069›'],
  ['РС-03', '127.0.0.1:5496', 'РС-03'],
  [LONG, '127.0.0.1:5495', LONG],
];
async function fakeClass(names) {
  const fake = await new FakeHost().start();
  names.forEach(([n, address], i) => {
    const [host, port] = address.split(':');
    fake.snapshot.push(tileMessage(65536 + i, { Key: address, Name: n, User: `user${i}`, Address: host, Port: Number(port) }));
  });
  return fake;
}

test('names with hidden or reordering characters show them as marks, each tile its address; a long name widens nothing', async () => {
  const fake = await fakeClass(NAMES);
  let c;
  try {
    c = await consoleIn(fake.url, { width: 1280, height: 800 });
    const page = c.page;
    const options = page.getByRole('listbox', { name: 'Students' }).getByRole('option');
    await options.nth(NAMES.length - 1).waitFor();
    const tiles = await page.evaluate(() => [...document.querySelectorAll('#grid [role=option]')].map((t) => {
      const nameNode = t.querySelector('.name');
      return {
        text: t.textContent, name: nameNode.textContent, title: nameNode.title,
        isolated: getComputedStyle(nameNode).unicodeBidi === 'isolate', cut: nameNode.scrollWidth > nameNode.clientWidth,
      };
    }));
    for (const [, address, shown] of NAMES) {
      const t = tiles.find((x) => x.text.includes(address));
      assert.ok(t, `a tile shows ${address}`);
      assert.equal(t.name, shown);
      assert.equal(t.title, shown, 'the whole name in a tooltip');
      assert.ok(t.isolated, 'each name is isolated from what stands beside it');
      assert.ok(!/[\u200B-\u200F\u202A-\u202E\u2066-\u2069]/.test(t.text), `no hidden character is left in ${JSON.stringify(t.name.slice(0, 20))}`);
    }
    assert.ok(tiles.find((x) => x.name === LONG).cut, 'the long name is cut');
    // The marks of state are not part of a tile's name.
    const spoken = await page.getByRole('listbox', { name: 'Students' }).ariaSnapshot();
    assert.match(spoken, /option "PC-02 user0 127\.0\.0\.1:5402 Connected"/);
    assert.doesNotMatch(spoken, /[●■◌✕○]/);

    // Names joined in one line each stand in an element of their own, so that an override
    // turns no neighbour around.
    const joined = await page.evaluate(async () => {
      const { el, nameList } = await import('/ui/dom.js');
      const p = el('p', {}, 'Answered by ', ...nameList(['\u202E10-CP', 'PC-01']));
      return { text: p.textContent, tags: [...p.children].map((c) => c.tagName) };
    });
    assert.deepEqual(joined, { text: 'Answered by ‹U+202E›10-CP, PC-01', tags: ['BDI', 'BDI'] });

    const wide = () => page.evaluate(() => document.documentElement.scrollWidth <= innerWidth && document.documentElement.scrollHeight <= innerHeight);
    assert.ok(await wide(), 'the page is no wider than its window');
    // Selected, the long name goes into the toolbar and a dialog's title: still no wider.
    await options.filter({ hasText: '127.0.0.1:5495' }).click();
    await page.getByRole('button', { name: /^Open large: Long/ }).waitFor();
    assert.ok(await wide());
    await page.getByRole('button', { name: 'Message 1 student…' }).click();
    const dialog = page.getByRole('dialog', { name: /^Message Long/ });
    await dialog.waitFor();
    assert.ok(await wide());
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.deepEqual(await c.check(), []);
  } finally {
    if (c) await c.context.close();
    await fake.stop();
  }
});

test('the find box finds students by name, user or address', async () => {
  const fake = await fakeClass(NAMES);
  let c;
  try {
    c = await consoleIn(fake.url, { width: 1280, height: 800 });
    const page = c.page;
    const options = page.getByRole('listbox', { name: 'Students' }).getByRole('option');
    await options.nth(NAMES.length - 1).waitFor();
    const find = page.getByRole('searchbox', { name: 'Find' });
    const shownNames = async () => (await options.evaluateAll((ts) => ts.map((t) => t.querySelector('.name').textContent))).sort();
    const cases = [
      // Both tiles that read "PC-02": the look-alike is found with the real one.
      ['pc-02', ['PC-02', 'PC-0‹U+200B›2']],
      ['user4', ['РС-03']],
      ['5496', ['РС-03']],
      ['127.0.0.1:5402', ['PC-02']],
      ['10-cp', ['‹U+202E›10-CP']],
      ['pc-0', ['PC-02', 'PC-0‹U+200B›2', '‹U+2067›PC-01‹U+2069›']],
    ];
    for (const [query, want] of cases) {
      await find.fill(query);
      await page.waitForFunction((n) => document.querySelectorAll('#grid [role=option]:not([hidden])').length === n, want.length);
      assert.deepEqual(await shownNames(), [...want].sort(), query);
    }
    await find.fill('nobody here');
    await page.getByText('No student matches “nobody here”.').waitFor();
    assert.equal(await options.count(), 0);
    // Select all takes what is shown.
    await find.fill('pc-0');
    await page.getByRole('button', { name: 'Select all' }).click();
    await page.getByText('3 selected: actions reach 3 students.').waitFor();
    await find.fill('');
    await page.waitForFunction((n) => document.querySelectorAll('#grid [role=option]:not([hidden])').length === n, NAMES.length);
    assert.deepEqual(await c.check(), []);
  } finally {
    if (c) await c.context.close();
    await fake.stop();
  }
});

test('past what fits the grid scrolls on its own; a picture shown again says how old it is until a new one comes', async () => {
  const count = 100;
  const fake = await fakeClass(Array.from({ length: count }, (_, i) => [`PC-${String(i + 1).padStart(3, '0')}`, `127.0.0.1:${20000 + i}`]));
  let c;
  try {
    c = await consoleIn(fake.url, { width: 1280, height: 800 });
    const page = c.page;
    await tile(page, 'PC-100').waitFor({ state: 'attached' });
    const picture = (i) => fake.broadcastPicture(65536 + i, 2, 2, Buffer.alloc(8));
    for (let i = 0; i < count; i++) picture(i);
    const first = tile(page, 'PC-001');
    await page.waitForFunction(() => document.querySelector('#grid canvas').width === 2);
    const m = await measure(page);
    assert.ok(m.grid.scrolls, 'the grid scrolls');
    assert.ok(m.page.h <= m.page.ih && m.page.w <= m.page.iw, 'the page does not');
    assert.ok(m.tiles.every((t) => t.pic >= 120));

    await page.locator('#grid').evaluate((g) => { g.scrollTop = g.scrollHeight; });
    // Off screen long enough for its picture to be old when it is shown again.
    await page.waitForTimeout(3500);
    await page.locator('#grid').evaluate((g) => { g.scrollTop = 0; });
    const note = first.locator('.pic-note');
    await page.waitForFunction(() => /^\d+ s old$/.test(document.querySelector('#grid .pic-note').textContent));
    assert.match(await note.textContent(), /^[3-9] s old$|^\d\d s old$/);
    picture(0);
    await page.waitForFunction(() => document.querySelector('#grid .pic-note').textContent === '');
    assert.deepEqual(await c.check(), []);
  } finally {
    if (c) await c.context.close();
    await fake.stop();
  }
});
