// The README's screenshot: the class `scripts/run.sh` starts (30 demo students), fitted to a
// 1440x900 window, a chat and a survey open in the side column. The picture goes to a temporary file, or to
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

test('the class of 30 is on one 1440x900 screen, every picture drawn, a chat and a survey open: the README screenshot', async () => {
  const page = c.page;
  await tile(page, 'PC-30').filter({ hasText: 'Connected' }).waitFor();
  await page.getByText(`${COUNT} of ${COUNT} students connected`).waitFor();
  await page.waitForFunction((n) => {
    const canvases = [...document.querySelectorAll('.tile canvas')];
    return canvases.length === n && canvases.every((cv) => cv.width > 16);
  }, COUNT);
  // A chat with five students, who answer; a survey of the class, answered.
  for (let i = 1; i <= 5; i++) await tile(page, `PC-0${i}`).click();
  await page.getByRole('button', { name: 'Chat with 5 students' }).click();
  await page.getByRole('dialog', { name: 'Chat with 5 students' }).getByRole('button', { name: 'Start the chat' }).click();
  const chat = page.getByRole('region', { name: 'Chat 1', exact: true });
  await chat.getByRole('listitem').filter({ hasText: 'in the chat' }).nth(4).waitFor();
  await chat.getByLabel('Write to Chat 1').fill('Who has finished exercise 2?');
  await chat.getByRole('button', { name: 'Send to Chat 1' }).click();
  await chat.getByRole('log', { name: 'Chat lines' }).locator('li.student').first().waitFor();
  await page.getByRole('button', { name: 'Clear selection' }).click();
  await page.getByRole('button', { name: `Survey ${COUNT} students…` }).click();
  const ask = page.getByRole('dialog', { name: `Survey ${COUNT} students` });
  await ask.getByLabel('Question').fill('Ready for the test?');
  await ask.getByRole('button', { name: `Ask ${COUNT} students` }).click();
  await page.getByRole('region', { name: 'Survey Ready for the test?' }).getByText(`${COUNT} of ${COUNT} students answered.`).waitFor();
  // The teacher folds what is not in use and scrolls the side column to the chat and the survey.
  await page.getByText('Connect students', { exact: true }).click();
  await page.locator('#side').evaluate((side) => {
    const chats = document.getElementById('chats-summary');
    side.scrollTop += chats.getBoundingClientRect().top - side.getBoundingClientRect().top;
  });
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
