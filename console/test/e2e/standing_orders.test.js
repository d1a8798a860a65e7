// The web lists reach a student who connects late once, from the host, however many pages
// are open, and nothing more reaches those connected before; a page that loads or reloads
// sends the class nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startHost, startStudents, openConsole, tile, PATIENCE_MS } from './helpers.js';

let host;
let students;
let browser;

before(async () => {
  students = await startStudents(3);
  host = await startHost();
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
  if (students) await students.stop();
});

const count = (what, student) => students.received.filter((x) => x.what === what && (!student || x.student === student)).length;
const lists = () => ({ webfilter: count('webfilter'), approved: count('approved-list') });
// Time for anything a page would send on its own to have reached the students.
const settle = () => new Promise((r) => setTimeout(r, 3000));

/** A console with no name for the teacher yet asks for one, once per browser. */
async function answerName(page) {
  const ask = page.getByRole('dialog', { name: 'Your name for the students' });
  if (!await ask.isVisible()) return;
  await ask.getByLabel('Your name as students see it').fill('Ms Smith');
  await ask.getByRole('button', { name: 'Use this name' }).click();
  await ask.waitFor({ state: 'hidden' });
}

async function connect(page, ...indexes) {
  await page.getByLabel('Addresses').fill(indexes.map((i) => `127.0.0.1:${students.ports[i]}`).join('\n'));
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
  for (const i of indexes) await tile(page, `PC-0${i + 1}`).filter({ hasText: 'Connected' }).waitFor();
}

async function messageClass(page, text) {
  const clearButton = page.getByRole('button', { name: 'Clear selection' });
  if (await clearButton.isEnabled()) await clearButton.click();
  await page.getByRole('button', { name: 'Message 3 students…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Message 3 students' });
  await dialog.getByLabel('Message').fill(text);
  await dialog.getByRole('button', { name: 'Send to 3 students' }).click();
  await students.waitFor((r) => r.filter((x) => x.what === 'message' && x.text.includes(text)).length === 3, PATIENCE_MS, 'the message');
}

test('a late student gets each web list once with two pages open, the others nothing more, and reloads send the class nothing', async () => {
  const a = await openConsole(browser, host.url, { named: false });
  await a.page.getByRole('dialog', { name: 'Your name for the students' }).waitFor();
  await answerName(a.page);
  await connect(a.page, 0, 1);
  await a.page.getByText('Web limits', { exact: true }).click();
  await a.page.getByLabel('Site for the web filter').fill('games.example');
  await a.page.getByRole('button', { name: 'Block site' }).click();
  await a.page.getByLabel('Site for the approved web list').fill('lesson.example');
  await a.page.getByRole('button', { name: 'Approve site' }).click();
  await students.waitFor(() => count('webfilter') === 2 && count('approved-list') === 2, PATIENCE_MS, 'both lists');

  const b = await openConsole(browser, host.url, { named: false });
  await tile(b.page, 'PC-02').filter({ hasText: 'Connected' }).waitFor();
  await answerName(b.page);
  await connect(a.page, 2);
  await tile(b.page, 'PC-03').filter({ hasText: 'Connected' }).waitFor();
  await students.waitFor(() => count('webfilter', 'PC-03') >= 1 && count('approved-list', 'PC-03') >= 1, PATIENCE_MS, 'the lists for PC-03');
  await settle();
  await messageClass(a.page, 'after the late student');
  const late = students.received.filter((x) => x.student === 'PC-03');
  assert.deepEqual(late.filter((x) => x.what === 'webfilter').map((x) => x.text), ['games.example']);
  assert.deepEqual(late.filter((x) => x.what === 'approved-list').map((x) => x.text), ['lesson.example']);

  // The students connected before got nothing when PC-03 connected: a list set now leaves the
  // engine after whatever it sent of the lists before, so once every student has it, nothing
  // else is on the way.
  const everyone = ['PC-01', 'PC-02', 'PC-03'];
  await a.page.getByLabel('Site for the web filter').fill('chat.example');
  await a.page.getByRole('button', { name: 'Block site' }).click();
  await students.waitFor(() => everyone.every((s) => count('webfilter', s) >= 2), PATIENCE_MS, 'the filter set again');
  for (const s of everyone) {
    assert.equal(count('webfilter', s), 2, s);
    assert.equal(count('approved-list', s), 1, s);
  }

  const before = lists();
  await a.page.reload();
  await b.page.reload();
  for (const c of [a, b]) {
    await c.page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
    await tile(c.page, 'PC-03').filter({ hasText: 'Connected' }).waitFor();
  }
  await settle();
  await messageClass(b.page, 'after the reloads');
  assert.deepEqual(lists(), before);
  assert.deepEqual(await a.check(), []);
  assert.deepEqual(await b.check(), []);
});
