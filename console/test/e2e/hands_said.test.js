// A raised hand is heard wherever the teacher is: a polite live region says who raised it and
// what the student wrote (as text, its hidden and reversing characters as marks), and that a
// request was cleared, one or all. A stand-in host tells the hands, for the demo class raises
// them only every few minutes; it clears a hand as the host does when a page dismisses it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost, NAMED, studentTile } from './fake_host.js';
import { launch, openConsole, tile, until } from './helpers.js';

const student = studentTile;
let seq = 0;
const hand = (message) => ({ Help: { Name: '', Message: message, At: Date.now(), Seq: ++seq } });

let fake;
let browser;
let c;

before(async () => {
  fake = await new FakeHost().start();
  // One hand is up as the page opens: the class as first told is not news.
  fake.snapshot = [NAMED,
    student(1), student(2), student(3, hand('from before'))];
  // A dismissal clears the hand, as the host tells every page.
  fake.onCommand = (text) => {
    const m = /^sendActionCommand:(\d+):7$/.exec(text);
    if (m) fake.broadcast(student(Number(m[1]) - 65535, { Help: null }));
  };
  browser = await launch();
  c = await openConsole(browser, fake.url);
  await tile(c.page, 'PC-03').waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (fake) await fake.stop();
});

const region = () => c.page.getByRole('log', { name: 'Raised hands, as they come and go' });
/** What the live region said, oldest first. */
const said = async () => (await region().getByRole('paragraph').allTextContents());
const saysLast = (text) => until(async () => (await said()).at(-1) === text, `the live region says "${text}"`);

test('a hand raised is said with the student\'s name and text, hidden characters shown; a dismissal is said', async () => {
  const page = c.page;
  assert.equal(await region().getAttribute('aria-live'), 'polite');
  assert.deepEqual(await said(), [], 'a hand up before the page opened is not news');
  fake.broadcast(student(1, hand('stuck on \u202Eexercise 3\u200B')));
  await saysLast('u1 (PC-01) raised a hand: stuck on ‹U+202E›exercise 3‹U+200B›');
  await page.getByRole('list', { name: 'Help requests, newest first' }).getByRole('button', { name: 'Dismiss PC-01' }).click();
  await page.getByRole('status').filter({ hasText: 'Dismissed the help request of u1 (PC-01).' }).waitFor();
  await saysLast('The help request of u1 (PC-01) is cleared.');
  // The same student again, with the same words: said again.
  fake.broadcast(student(1, hand('stuck on \u202Eexercise 3\u200B')));
  await saysLast('u1 (PC-01) raised a hand: stuck on ‹U+202E›exercise 3‹U+200B›');
  assert.equal((await said()).length, 3);
  assert.deepEqual(await c.check(), []);
});

test('two hands at once, then "Dismiss all": each hand said, then how many were cleared', async () => {
  const page = c.page;
  fake.broadcast(student(2, hand('')));
  await saysLast('u2 (PC-02) raised a hand.');
  await page.getByRole('button', { name: 'Dismiss all 3' }).click();
  await page.getByRole('status').filter({ hasText: 'Dismissed 3 help requests.' }).waitFor();
  // The host clears the hands one by one: however many each frame drew, every one is said.
  const clearedSince = async () => {
    const lines = await said();
    const from = lines.lastIndexOf('u2 (PC-02) raised a hand.');
    let n = 0;
    for (const line of from >= 0 ? lines.slice(from + 1) : lines) {
      const many = /^(\d+) help requests are cleared\.$/.exec(line);
      if (many) n += Number(many[1]);
      else if (/^The help request of u[123] \(PC-0[123]\) is cleared\.$/.test(line)) n += 1;
      else throw new Error(`said: ${line}`);
    }
    return n;
  };
  await until(async () => await clearedSince() === 3, 'the three clearings said');
  assert.equal(await page.title(), 'Class console');
  assert.deepEqual(await c.check(), []);
});
