// The "Not live" and "Behind" banners take their own place between the top line and the
// toolbar: they push the class down and cover nothing. The title, the counts, the link's
// state, the last feedback, the selection line, Find and the view choices stay visible and
// usable, also when the banner's text runs to three lines. Judged by the boxes the browser
// laid out and by what is found at each control's middle.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost, tileMessage } from './fake_host.js';
import { launch, startHost, openConsole, tile } from './helpers.js';

const SEEN = ['h1', '#class-counts', '#feedback', '#link-status', '#selection-count', '#find', '#tile-size', '#refresh', '#sort', '#hands-first'];

let browser;
before(async () => { browser = await launch(); });
after(async () => { if (browser) await browser.close(); });

/** The boxes of the top line, the banner, the toolbar and the class area, and what covers each control. */
function layout(page, banner) {
  return page.evaluate(([id, seen]) => {
    const box = (node) => { const r = node.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height }; };
    const covered = [];
    for (const sel of seen) {
      const node = document.querySelector(sel);
      const r = node.getBoundingClientRect();
      // An empty feedback line has no middle to look at.
      if (r.width === 0 || r.height === 0) { if (node.textContent) covered.push(`${sel} has no box`); continue; }
      const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 30), r.top + r.height / 2);
      if (!hit || !(node === hit || node.contains(hit) || (node.labels && [...node.labels].includes(hit)))) covered.push(`${sel} under ${hit && (hit.id || hit.className || hit.tagName)}`);
    }
    const banner = document.getElementById(id);
    // The lines its words take: the middles of their boxes, those within a few pixels on one line.
    const middles = [];
    for (const part of banner.querySelectorAll('strong, span')) {
      const range = document.createRange();
      range.selectNodeContents(part);
      for (const r of range.getClientRects()) if (r.height) middles.push((r.top + r.bottom) / 2);
    }
    middles.sort((a, b) => a - b);
    const lines = middles.filter((m, i) => i === 0 || m - middles[i - 1] > 6).length;
    return {
      top: box(document.querySelector('header.top')), banner: box(banner), toolbar: box(document.querySelector('.toolbar')),
      area: box(document.querySelector('.layout')), grid: box(document.getElementById('grid')),
      lines, covered, scrolls: document.documentElement.scrollHeight > innerHeight,
    };
  }, [banner, SEEN]);
}

/** The banner is shown in its own band, everything after it pushed down, nothing covered. */
function coversNothing(l, what) {
  assert.ok(l.banner.height > 0, `${what}: the banner shows`);
  assert.ok(l.banner.top >= l.top.bottom - 0.5, `${what}: under the top line ${JSON.stringify(l)}`);
  assert.ok(l.toolbar.top >= l.banner.bottom - 0.5, `${what}: the toolbar under the banner ${JSON.stringify(l)}`);
  assert.ok(l.area.top >= l.toolbar.bottom - 0.5 && l.grid.top >= l.toolbar.bottom - 0.5, `${what}: the class under the toolbar`);
  assert.deepEqual(l.covered, [], `${what}: nothing covered`);
  assert.equal(l.scrolls, false, `${what}: the page still fits the window`);
}

test('the host stops: "Not live" pushes the class down, covers nothing, and Find still works, on one line and on three', async () => {
  const host = await startHost(['--demo', '4']);
  let c;
  try {
    c = await openConsole(browser, host.url, { viewport: { width: 1440, height: 900 } });
    const page = c.page;
    await tile(page, 'PC-04').filter({ hasText: 'Connected' }).waitFor();
    const live = await layout(page, 'not-live');
    assert.equal(live.banner.height, 0, 'no banner while live');
    await tile(page, 'PC-01').click();
    await page.getByRole('button', { name: 'Lock 1 student', exact: true }).click();
    await page.getByRole('status').filter({ hasText: 'Locked PC-01.' }).waitFor();
    await host.stop();
    await page.getByRole('alert').filter({ hasText: 'The host cannot be reached' }).waitFor();
    await page.getByText('4 students: state unknown').waitFor();
    const down = await layout(page, 'not-live');
    coversNothing(down, '1440×900');
    assert.ok(down.grid.top >= live.grid.top + down.banner.height - 1, 'the grid moved down by the banner');
    // The teacher can still look for a student.
    await page.getByLabel('Find').fill('PC-03');
    await page.getByText('1 selected (1 hidden by Find): nothing can be sent until the page is live again.').waitFor();
    assert.equal(await page.getByRole('listbox', { name: 'Students' }).getByRole('option').count(), 1);
    await page.getByLabel('Find').fill('');
    // A narrow window: the banner's words run to three lines, and still cover nothing.
    await page.setViewportSize({ width: 900, height: 700 });
    const narrow = await layout(page, 'not-live');
    assert.equal(down.lines, 1, 'one line in a wide window');
    assert.ok(narrow.lines >= 3, `three lines: ${JSON.stringify(narrow)}`);
    coversNothing(narrow, '900×700');
    assert.deepEqual(await c.check(), []);
  } finally {
    if (c) await c.context.close();
    await host.stop();
  }
});

test('a page that falls behind: "Behind" pushes the class down and covers nothing', async () => {
  const fake = await new FakeHost().start();
  fake.snapshot = [{ Host: 'names', Names: { OperatorName: 'Teacher' }, Teacher: 'Teacher' },
    tileMessage(65536, { Key: '10.0.0.1:5405', Name: 'PC-01', Address: '10.0.0.1', Port: 5405 })];
  let c;
  try {
    c = await openConsole(browser, fake.url, { viewport: { width: 1280, height: 800 } });
    const page = c.page;
    await tile(page, 'PC-01').waitFor();
    const live = await layout(page, 'behind');
    fake.answerEcho = false;
    await page.locator('#behind').waitFor();
    const behind = await layout(page, 'behind');
    coversNothing(behind, 'behind');
    assert.ok(behind.grid.top >= live.grid.top + behind.banner.height - 1, 'the grid moved down by the banner');
    fake.answerEchoes();
    await page.locator('#behind').waitFor({ state: 'hidden' });
    assert.deepEqual(await c.check(), []);
  } finally {
    if (c) await c.context.close();
    await fake.stop();
  }
});
