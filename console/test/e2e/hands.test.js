// Raised hands as a teacher meets them: counted in the tab's title, a new one on screen at
// once with its tile marked, and from each request the student up close, a chat or a
// dismissal; or all dismissed at once. A stand-in host plays the class: the demo students
// raise a hand only minutes apart, at random.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost } from './fake_host.js';
import { launch, openConsole, tile, until } from './helpers.js';

const ev = (nc, id, data, extra = {}) => ({ NC: String(nc), ID: String(id), ...extra, ...(data === undefined ? {} : { Data: data }) });
const did = (text) => ({ Host: 'did', Text: text, At: String(Date.now()) });
const NAMES = ['ben', 'amira', 'chloe', 'daniel', 'elena', 'farid'];
const machine = (i) => `PC-0${i + 1}`;
const idOf = (i) => 65536 + i;
const CHAT = 196608;
let fake;
let browser;
let c;

/** Student i raises a hand, `minutesAgo` before now. */
function hand(i, minutesAgo, message) {
  return [{ Host: 'at', At: String(Date.now() - minutesAgo * 60000) }, ev(80, idOf(i), { Name: NAMES[i], Message: message })];
}

before(async () => {
  fake = await new FakeHost().start();
  // Named already, so that the first-open question does not come up here.
  fake.snapshot.push(did('update:{"OperatorName":"Ms Garcia"}'));
  NAMES.forEach((user, i) => {
    fake.snapshot.push(ev(1, idOf(i), JSON.stringify({ ipAddress: `127.0.0.${i + 1}` })));
    fake.snapshot.push(ev(4, idOf(i), { Connected: '1', Name: machine(i), IPAddress: `127.0.0.${i + 1}:5405`, UserName: user, ProductCode: '' }));
  });
  fake.snapshot.push(...hand(1, 9, 'Question 2, please'), ...hand(3, 4, 'My screen froze'));
  // The host's part: a chat asked for is made, a dismissed hand goes down.
  fake.onCommand = (text) => {
    if (/^createChat:/.test(text)) fake.broadcast(ev(20, CHAT));
    const m = /^sendActionCommand:(\d+):7$/.exec(text);
    if (m) fake.broadcast(ev(81, Number(m[1])));
  };
  browser = await launch();
  c = await openConsole(browser, fake.url, { viewport: { width: 1280, height: 800 } });
  await tile(c.page, machine(5)).waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (fake) await fake.stop();
});

const requests = () => c.page.getByRole('list', { name: 'Help requests, newest first' });

/** What the teacher sees at the centre of the node is the node itself: on screen, not scrolled away or covered. */
function onScreen(locator) {
  return locator.evaluate((node) => {
    const r = node.getBoundingClientRect();
    const x = r.left + Math.min(r.width / 2, 20);
    const y = r.top + Math.min(r.height / 2, 8);
    return r.width > 0 && r.height > 0 && r.bottom <= innerHeight && r.right <= innerWidth && node.contains(document.elementFromPoint(x, y));
  });
}

/** Whether a tile looks other than PC-01's, whose hand is never raised here. */
async function marked(i) {
  const look = (node) => { const st = getComputedStyle(node); return `${st.boxShadow}|${st.borderColor}|${st.backgroundColor}`; };
  return (await tile(c.page, machine(i)).evaluate(look)) !== (await tile(c.page, machine(0)).evaluate(look));
}

test('hands are counted in the title and listed newest first, their tiles marked', async () => {
  const page = c.page;
  await page.waitForFunction(() => document.title === '(2) Class console');
  const items = requests().getByRole('listitem');
  assert.equal(await items.count(), 2);
  assert.match(await items.nth(0).textContent(), /daniel \(PC-04\).*My screen froze/);
  assert.match(await items.nth(1).textContent(), /amira \(PC-02\).*Question 2, please/);
  await page.getByText('2 raised hands, the newest first.').waitFor();
  for (const i of [1, 3]) {
    assert.match(await tile(page, machine(i)).textContent(), /Hand raised/);
    assert.equal(await marked(i), true, `${machine(i)} is marked`);
  }
  assert.equal(await marked(2), false, 'a tile without a hand is not');
  assert.deepEqual(await c.check(), []);
});

test('a new hand comes on screen even with the panel folded, on top, and is counted', async () => {
  const page = c.page;
  await page.locator('#help-summary').click();
  await requests().waitFor({ state: 'hidden' });
  fake.broadcast(ev(80, idOf(5), { Name: NAMES[5], Message: 'Can I go next?' }));
  await page.waitForFunction(() => document.title === '(3) Class console');
  const first = requests().getByRole('listitem').first();
  await first.filter({ hasText: 'Can I go next?' }).waitFor();
  assert.ok(await onScreen(first), 'the new request is on screen without scrolling');
  assert.equal(await marked(5), true);
  assert.deepEqual(await c.check(), []);
});

test('from a request: the student up close, a chat with the student, a dismissal', async () => {
  const page = c.page;
  const list = requests();
  await list.getByRole('button', { name: 'Open large: PC-04' }).click();
  const large = page.getByRole('dialog', { name: /^PC-04/ });
  await large.getByText('My screen froze').waitFor();
  assert.doesNotMatch(await large.textContent(), /null/);
  await large.getByRole('button', { name: 'Close' }).click();
  await large.waitFor({ state: 'hidden' });

  await list.getByRole('button', { name: 'Chat with PC-04' }).click();
  const ask = page.getByRole('dialog', { name: 'Chat with 1 student' });
  assert.equal(await ask.getByLabel('Name of the chat').inputValue(), 'Chat 1');
  await ask.getByRole('button', { name: 'Start the chat' }).click();
  await page.getByRole('region', { name: 'Chat 1' }).waitFor();
  await until(() => fake.commands.some((t) => /^createChat:[^:]*:Chat 1$/.test(t)), 'the chat is asked of the host');
  await waitCommand(`inviteToChat:${CHAT}:${idOf(3)}`);

  await list.getByRole('button', { name: 'Dismiss PC-04' }).click();
  await page.waitForFunction(() => document.title === '(2) Class console');
  const dismissals = () => fake.commands.filter((t) => /^sendActionCommand:\d+:7$/.test(t));
  await until(() => dismissals().length, 'the dismissal reaches the host');
  assert.equal(dismissals().length, 1);
  await list.getByRole('button', { name: 'Dismiss PC-04' }).waitFor({ state: 'detached' });
  assert.equal(await marked(3), false, 'the tile is no longer marked');
  assert.deepEqual(await c.check(), []);
});

test('dismiss all clears every hand, on the students\' machines too', async () => {
  const page = c.page;
  await requests().getByRole('listitem').nth(1).waitFor();
  await page.getByRole('button', { name: 'Dismiss all 2' }).click();
  await page.getByText('No student is asking for help.').waitFor();
  assert.equal(await page.title(), 'Class console');
  const dismissals = () => fake.commands.filter((t) => /^sendActionCommand:\d+:7$/.test(t));
  await until(() => dismissals().length >= 3, 'both dismissals reach the host');
  const dismissed = dismissals();
  assert.deepEqual(dismissed.slice(1).sort(), [`sendActionCommand:${idOf(1)}:7`, `sendActionCommand:${idOf(5)}:7`]);
  for (const i of [1, 5]) assert.equal(await marked(i), false);
  assert.deepEqual(await c.check(), []);
});

function waitCommand(text) {
  return until(() => fake.commands.includes(text), `the page sends ${text}`);
}
