// What the teacher sees is what an action reaches: with Find narrowing the class, the actions
// reach the students found (or the selected ones Find shows), each button and the selection
// line say how many, and with Find showing no one nothing can be done. What the students
// received, and what the host was sent, is the judge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { connectedClass, tile, until, PATIENCE_MS } from './helpers.js';

const COUNT = 30;
const ACTIONS = ['Lock', 'Unlock', 'Message', 'Open a web address on', 'Chat with', 'Survey', 'Register', 'Student actions for', 'Disconnect'];
const machine = (i) => `PC-${String(i).padStart(2, '0')}`;

let made;
let page;
let host;
let students;

before(async () => {
  made = await connectedClass(COUNT);
  ({ host, students } = made);
  page = made.c.page;
});

after(async () => {
  if (made) await made.stop();
});

const selectionLine = () => page.locator('#selection-count').innerText();
const sent = (name) => host.commands().filter((t) => t.startsWith(`${name}:`));
const got = (what) => students.received.filter((x) => x.what === what).map((x) => x.student);

/**
 * Clicks `button` and waits until the host has taken as many `name` commands as the students
 * `want`: then a command that follows (an unlock of PC-01, from a page with nothing found) is
 * taken too, after every command the click sent.
 */
async function onlyThese(name, what, want, click) {
  const before = { sent: sent(name).length, got: got(what).length };
  await click();
  await students.waitFor(() => got(what).length - before.got >= want.length, PATIENCE_MS, `${want.length} ${what}`);
  const unlocks = sent('unlockClient').length;
  const clearButton = page.getByRole('button', { name: 'Clear selection' });
  if (await clearButton.isEnabled()) await clearButton.click();
  await page.getByLabel('Find').fill(machine(1));
  await page.getByRole('button', { name: 'Unlock 1 student', exact: true }).click();
  await until(() => sent('unlockClient').length > unlocks, 'the unlock that follows reaches the host');
  assert.equal(sent(name).length - before.sent, want.length, `${name}: as many commands as students found`);
  assert.deepEqual(got(what).slice(before.got).sort(), [...want].sort(), `${what}: the students found, and only they`);
}

test('Find narrows the class, nothing selected: every button names the students found, and Lock locks them alone', async () => {
  await page.getByLabel('Find').fill('PC-1');
  const found = Array.from({ length: 10 }, (_, i) => machine(10 + i));
  await page.getByText('None selected: actions reach the 10 students found.').waitFor();
  for (const a of ACTIONS) {
    const button = page.getByRole('button', { name: new RegExp(`^${a} 10 students`) });
    assert.equal(await button.isEnabled(), true, `${a} names the 10 found`);
  }
  await onlyThese('lockClient', 'lock', found, () => page.getByRole('button', { name: 'Lock 10 students', exact: true }).click());
  await page.getByLabel('Find').fill('');
  for (let i = 1; i <= COUNT; i++) {
    await tile(page, machine(i)).filter({ hasText: found.includes(machine(i)) ? 'Locked' : 'Connected' }).waitFor();
  }
  await page.getByRole('log', { name: 'Messages' }).getByText('Locked 10 students.').first().waitFor();
  assert.deepEqual(await made.c.check(), []);
});

test('Find shows no one: the actions are disabled and say so', async () => {
  await page.getByLabel('Find').fill('no such student');
  await page.getByText('Find shows no student: actions reach no one.').waitFor();
  for (const a of ACTIONS) {
    const button = page.getByRole('button', { name: new RegExp(`^${a} 0 students`) });
    assert.equal(await button.isDisabled(), true, `${a} is disabled`);
  }
  await page.getByLabel('Find').fill('');
  await page.getByText(`None selected: actions reach all ${COUNT} students.`).waitFor();
});

test('selected students that Find hides are not reached: the selection line says how many it hides', async () => {
  await page.getByLabel('Find').fill('');
  const clearButton = page.getByRole('button', { name: 'Clear selection' });
  if (await clearButton.isEnabled()) await clearButton.click();
  await tile(page, machine(2)).click();
  await tile(page, machine(21)).click();
  await page.getByLabel('Find').fill('PC-2');
  // PC-02 does not hold "PC-2": of the two selected, Find shows PC-21 alone.
  assert.equal(await selectionLine(), '2 selected (1 hidden by Find): actions reach 1 student.');
  const before = { got: got('message').length, sent: sent('sendMessage').length };
  await page.getByRole('button', { name: 'Message 1 student…', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: `Message ${machine(21)}` });
  await dialog.getByLabel('Message').fill('Only you');
  await dialog.getByRole('button', { name: `Send to ${machine(21)}` }).click();
  await students.waitFor(() => got('message').length > before.got, PATIENCE_MS, 'the message');
  await page.getByLabel('Find').fill('');
  assert.equal(await selectionLine(), '2 selected: actions reach 2 students.');
  await onlyThese('lockClient', 'lock', [machine(2), machine(21)], () => page.getByRole('button', { name: 'Lock 2 students', exact: true }).click());
  assert.equal(sent('sendMessage').length - before.sent, 1, 'one message was sent');
  assert.deepEqual(got('message').slice(before.got), [machine(21)], 'the message reached the one shown');
  assert.deepEqual(await made.c.check(), []);
});
