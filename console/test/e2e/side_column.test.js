// The side column is one scroll area: no chat's lines, survey table, help list or log scroll
// inside it. While its panels are drawn again (a chat emptied or written to from another page,
// survey answers coming in), what the teacher looks at stays where it was: no card's title is
// left cut at the top, and a chat whose newest line was in view keeps its newest line in view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startHost, openConsole, tile } from './helpers.js';

const COUNT = 20;
let host;
let browser;
let a;
let b;

before(async () => {
  host = await startHost(['--demo', String(COUNT)]);
  browser = await launch();
  a = await openConsole(browser, host.url, { viewport: { width: 1280, height: 800 } });
  b = await openConsole(browser, host.url);
  await tile(a.page, `PC-${COUNT}`).filter({ hasText: 'Connected' }).waitFor();
  const page = a.page;
  await page.getByRole('button', { name: `Chat with ${COUNT} students` }).click();
  await page.getByRole('dialog', { name: `Chat with ${COUNT} students` }).getByRole('button', { name: 'Start the chat' }).click();
  await page.getByRole('region', { name: 'Chat 1', exact: true }).getByText(`PC-${COUNT}`).first().waitFor();
  await page.getByRole('button', { name: `Survey ${COUNT} students…` }).click();
  const ask = page.getByRole('dialog', { name: `Survey ${COUNT} students` });
  await ask.getByLabel('Question').fill('Is it clear?');
  await ask.getByRole('button', { name: `Ask ${COUNT} students` }).click();
  await page.getByRole('region', { name: 'Survey Is it clear?' }).getByText(/ of 20 students answered\./).waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

/** The column, what scrolls inside it, and where each card's title and the chat's newest line are. */
function column(page) {
  return page.evaluate(() => {
    const side = document.getElementById('side');
    const view = side.getBoundingClientRect();
    // A text field scrolls its own text, as every one does.
    const inner = [...side.querySelectorAll(':not(textarea)')].filter((n) => {
      const st = getComputedStyle(n);
      return ['auto', 'scroll'].includes(st.overflowY) || ['auto', 'scroll'].includes(st.overflowX);
    }).map((n) => n.className || n.tagName);
    const titles = [...side.querySelectorAll('.card > h3')].map((h) => {
      const r = h.getBoundingClientRect();
      return { text: h.textContent, top: r.top - view.top, bottom: r.bottom - view.top };
    });
    const lines = side.querySelectorAll('.chat-lines > li');
    const last = lines.length ? lines[lines.length - 1].getBoundingClientRect() : null;
    return {
      scrolls: getComputedStyle(side).overflowY, tall: side.scrollHeight > side.clientHeight + 100, height: side.clientHeight,
      inner, titles, newest: last && { top: last.top - view.top, bottom: last.bottom - view.top, text: lines[lines.length - 1].textContent },
    };
  });
}

const cut = (c) => c.titles.filter((t) => t.top < -0.5 && t.bottom > 0.5);
const surveyTitle = (c) => c.titles.find((t) => t.text === 'Is it clear?');

test('one scroll area: nothing scrolls inside the side column', async () => {
  const c = await column(a.page);
  assert.equal(c.scrolls, 'auto');
  assert.ok(c.tall, 'a chat and a survey make the column longer than the window');
  assert.deepEqual(c.inner, [], 'no element inside it scrolls');
});

test('redrawn panels keep the survey card where the teacher scrolled it, its title whole', async () => {
  const page = a.page;
  // The survey's title at the top of the column, as a teacher scrolls to it.
  await page.evaluate(() => {
    const side = document.getElementById('side');
    const title = [...side.querySelectorAll('.card > h3')].find((h) => h.textContent === 'Is it clear?');
    side.scrollTop += title.getBoundingClientRect().top - side.getBoundingClientRect().top;
  });
  const before = surveyTitle(await column(page));
  assert.ok(Math.abs(before.top) <= 1, JSON.stringify(before));
  // Another page empties the chat above it: the chat's card grows shorter.
  await b.page.getByText(/^Chats \(/).click();
  const chat = b.page.getByRole('region', { name: 'Chat 1', exact: true });
  await chat.getByRole('button', { name: 'Eject everyone' }).click();
  await page.getByRole('region', { name: 'Chat 1', exact: true }).getByText('Nobody: invite students.').waitFor({ state: 'attached' });
  let now = await column(page);
  assert.ok(Math.abs(surveyTitle(now).top) <= 1, `after the chat shrank: ${JSON.stringify(surveyTitle(now))}`);
  assert.deepEqual(cut(now), []);
  // The other page writes in the chat: its card grows.
  for (const text of ['First line', 'Second line']) {
    await chat.getByLabel('Write to Chat 1').fill(text);
    await chat.getByRole('button', { name: 'Send to Chat 1' }).click();
    await page.getByRole('region', { name: 'Chat 1', exact: true }).getByText(text).waitFor({ state: 'attached' });
    now = await column(page);
    assert.ok(Math.abs(surveyTitle(now).top) <= 1, `after "${text}": ${JSON.stringify(surveyTitle(now))}`);
    assert.deepEqual(cut(now), []);
  }
  assert.deepEqual(await a.check(), []);
});

test('a chat whose newest line is in view keeps its newest line in view as lines come', async () => {
  const page = a.page;
  // The chat's newest line at the bottom of the column.
  await page.evaluate(() => {
    const side = document.getElementById('side');
    const lines = side.querySelectorAll('.chat-lines > li');
    side.scrollTop += lines[lines.length - 1].getBoundingClientRect().bottom - side.getBoundingClientRect().bottom + 4;
  });
  const chat = b.page.getByRole('region', { name: 'Chat 1', exact: true });
  for (let i = 1; i <= 6; i++) {
    await chat.getByLabel('Write to Chat 1').fill(`Line ${i}`);
    await chat.getByRole('button', { name: 'Send to Chat 1' }).click();
    await page.getByRole('region', { name: 'Chat 1', exact: true }).getByText(`Line ${i}`).waitFor({ state: 'attached' });
    const c = await column(page);
    assert.match(c.newest.text, new RegExp(`Line ${i}$`));
    assert.ok(c.newest.top >= -0.5 && c.newest.bottom <= c.height + 0.5, `Line ${i} in view: ${JSON.stringify(c.newest)} of ${c.height}`);
    assert.deepEqual(cut(c), []);
  }
  assert.deepEqual(await a.check(), []);
});
