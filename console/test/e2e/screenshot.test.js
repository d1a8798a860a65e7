// The README's screenshot: the class `scripts/run.sh` starts (30 demo students), fitted to a
// 1440x900 window as a teacher first sees it. The picture goes to a temporary file, or to
// docs/console.png with UPDATE_SCREENSHOT=1, so that a test run leaves the tree as it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, startHost, openConsole, tile, ROOT } from './helpers.js';

const COUNT = 30;
let host;
let browser;
let c;

before(async () => {
  host = await startHost(['--demo', String(COUNT)]);
  browser = await launch();
  c = await openConsole(browser, host.url, { viewport: { width: 1440, height: 900 } });
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

test('the class of 30 is on one 1440x900 screen, every picture drawn: the README screenshot', async () => {
  const page = c.page;
  await tile(page, 'PC-30').filter({ hasText: 'Connected' }).waitFor();
  await page.getByText(`${COUNT} of ${COUNT} students connected`).waitFor();
  await page.waitForFunction((n) => {
    const canvases = [...document.querySelectorAll('.tile canvas')];
    return canvases.length === n && canvases.every((cv) => cv.width > 16);
  }, COUNT);
  // Every tile wholly inside the window, and the page itself does not scroll.
  const seen = await page.evaluate(() => ({
    outside: [...document.querySelectorAll('.tile')].filter((t) => {
      const r = t.getBoundingClientRect();
      return r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth;
    }).length,
    pageScrolls: document.scrollingElement.scrollHeight > innerHeight || document.scrollingElement.scrollWidth > innerWidth,
    narrowest: Math.min(...[...document.querySelectorAll('.tile canvas')].map((cv) => cv.getBoundingClientRect().width)),
  }));
  assert.deepEqual({ outside: seen.outside, pageScrolls: seen.pageScrolls }, { outside: 0, pageScrolls: false });
  assert.ok(seen.narrowest >= 120, `pictures ${seen.narrowest} px wide`);
  const file = process.env.UPDATE_SCREENSHOT === '1'
    ? path.join(ROOT, 'docs/console.png') : path.join(os.tmpdir(), `console-${process.pid}.png`);
  await page.screenshot({ path: file });
  assert.ok(fs.statSync(file).size > 10000);
  if (process.env.UPDATE_SCREENSHOT !== '1') fs.unlinkSync(file);
  assert.deepEqual(await c.check(), []);
});
