// A lesson with simulated students connected by address: what the teacher does from the
// page, and what the students received, as they report it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startHost, startStudents, openConsole, tile, until, PATIENCE_MS } from './helpers.js';

const COUNT = 6;
let host;
let students;
let browser;
let c;
const name = (i) => `PC-${String(i).padStart(2, '0')}`;
const got = (what, student) => (r) => r.find((x) => x.what === what && (!student || x.student === student));

before(async () => {
  students = await startStudents(COUNT);
  host = await startHost();
  browser = await launch();
  c = await openConsole(browser, host.url);
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
  if (students) await students.stop();
});

async function select(...names) {
  const clearButton = c.page.getByRole('button', { name: 'Clear selection' });
  if (await clearButton.isEnabled()) await clearButton.click();
  for (const n of names) await tile(c.page, n).click();
}

test('students connect by a pasted list of addresses; a failure is said in words', async () => {
  const page = c.page;
  const list = students.ports.map((p) => `127.0.0.1:${p}`).join(',\n');
  await page.getByLabel('Addresses').fill(`${list}\n127.0.0.1:1 pc-lab.example`);
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
  // What the page refused itself is on its top line; what the host could not do, in the log.
  await page.getByRole('alert').filter({ hasText: /"pc-lab.example" is a name, not an address/ }).waitFor();
  for (let i = 1; i <= COUNT; i++) await tile(page, name(i)).filter({ hasText: 'Connected' }).waitFor();
  const messages = page.getByRole('log', { name: 'Messages' });
  await messages.getByText('127.0.0.1:1 refused the connection.').waitFor();
  // The failed one keeps a tile that says why.
  await tile(page, '127.0.0.1:1').filter({ hasText: 'Ended: 127.0.0.1:1 refused the connection' }).waitFor();
  await students.waitFor((r) => r.filter((x) => x.what === 'connect').length >= COUNT, PATIENCE_MS, 'every connect');
  await page.getByRole('button', { name: 'Remove ended tiles' }).click();
  await tile(page, '127.0.0.1:1').waitFor({ state: 'detached' });
  assert.deepEqual(await c.check(), []);
});

test('lock and unlock reach exactly the selected students', async () => {
  const page = c.page;
  await select('PC-02', 'PC-04');
  await page.getByRole('button', { name: 'Lock 2 students', exact: true }).click();
  await students.waitFor((r) => got('lock', 'PC-02')(r) && got('lock', 'PC-04')(r), PATIENCE_MS, 'the lock');
  await tile(page, 'PC-02').filter({ hasText: 'Locked' }).waitFor();
  await page.getByRole('status').filter({ hasText: 'Locked 2 students.' }).waitFor();
  await page.getByRole('log', { name: 'Messages' }).getByText(/^Locked (2 students|PC-04)\.$/).first().waitFor();
  assert.equal(students.received.filter((x) => x.what === 'lock').length, 2);
  await page.getByRole('button', { name: 'Unlock 2 students', exact: true }).click();
  await students.waitFor((r) => got('unlock', 'PC-02')(r) && got('unlock', 'PC-04')(r), PATIENCE_MS, 'the unlock');
  await tile(page, 'PC-04').filter({ hasText: 'Connected' }).waitFor();
});

test('a message and a web address reach the class', async () => {
  const page = c.page;
  await select();
  await page.getByRole('button', { name: `Message ${COUNT} students…` }).click();
  const dialog = page.getByRole('dialog', { name: `Message ${COUNT} students` });
  await dialog.getByLabel('Message').fill('Pens down: 5 minutes left');
  await dialog.getByRole('button', { name: `Send to ${COUNT} students` }).click();
  await students.waitFor((r) => r.filter((x) => x.what === 'message' && x.text.includes('Pens down: 5 minutes left')).length === COUNT, PATIENCE_MS, 'the message');
  await select('PC-01');
  await page.getByRole('button', { name: 'Open a web address on 1 student…' }).click();
  const url = page.getByRole('dialog', { name: 'Open a web address on PC-01' });
  await url.getByLabel('Web address').fill('example.org/lesson?a=1:2');
  await url.getByRole('button', { name: 'Open on PC-01' }).click();
  const opened = await students.waitFor(got('url', 'PC-01'), PATIENCE_MS, 'the address');
  assert.equal(opened.text, 'http://example.org/lesson?a=1:2');
  assert.equal(students.received.filter((x) => x.what === 'url').length, 1);
});

test('a chat: start, write, a student answers with who and when, invite, eject, close', async () => {
  const page = c.page;
  await select('PC-01', 'PC-02', 'PC-03', 'PC-04', 'PC-05');
  await page.getByRole('button', { name: 'Chat with 5 students' }).click();
  const naming = page.getByRole('dialog', { name: 'Chat with 5 students' });
  assert.equal(await naming.getByLabel('Name of the chat').inputValue(), 'Chat 1');
  await naming.getByRole('button', { name: 'Start the chat' }).click();
  const chat = page.getByRole('region', { name: 'Chat 1', exact: true });
  await chat.waitFor();
  await students.waitFor((r) => r.filter((x) => x.what === 'chat-invite').length >= 5, PATIENCE_MS, 'the invitations');
  await tile(page, 'PC-01').filter({ hasText: 'in a chat' }).waitFor();
  // Only students who have joined answer.
  await chat.getByRole('listitem').filter({ hasText: 'in the chat' }).nth(4).waitFor();
  // The teacher writes until a student answers (each answers some lines, after a few seconds).
  const box = chat.getByLabel('Write to Chat 1');
  const lines = chat.getByRole('log', { name: 'Chat lines' });
  let answered = false;
  for (let round = 0; round < 4 && !answered; round++) {
    await box.fill(`Question ${round + 1}: who has finished?`);
    await chat.getByRole('button', { name: 'Send to Chat 1' }).click();
    await students.waitFor((r) => r.filter((x) => x.what === 'chat' && x.text.includes(`Question ${round + 1}:`)).length >= 5, PATIENCE_MS, 'the line');
    answered = await lines.locator('li.student').first().waitFor().then(() => true, () => false);
  }
  assert.ok(answered, 'a student answered in the chat');
  const line = await lines.locator('li.student').first().textContent();
  assert.match(line, /^\d\d:\d\d:\d\d \S+.*: .+/, 'time, who, then the line');
  assert.match(await lines.locator('li.teacher').first().textContent(), /\d\d:\d\d:\d\d .+: Question 1: who has finished\?/);
  // Invite the sixth, eject the first, close.
  await select('PC-06');
  await chat.getByRole('button', { name: 'Invite 1 student' }).click();
  await students.waitFor(got('chat-invite', 'PC-06'), PATIENCE_MS, 'the invitation of PC-06');
  await chat.getByRole('button', { name: 'Eject PC-01' }).click();
  await students.waitFor(got('chat-close', 'PC-01'), PATIENCE_MS, 'the eject');
  await tile(page, 'PC-01').getByText('Connected', { exact: true }).waitFor();
  await chat.getByRole('button', { name: 'Close Chat 1' }).click();
  const closing = page.getByRole('dialog', { name: 'Close Chat 1?' });
  await closing.getByRole('button', { name: 'Close Chat 1' }).click();
  // Said at once on the top line, and in the log as the host logged the command.
  await page.getByRole('status').filter({ hasText: /^\d\d:\d\d:\d\d Closed Chat 1: its students left it\.$/ }).waitFor();
  await page.getByRole('log', { name: 'Messages' }).getByRole('listitem').filter({ hasText: /^\d\d:\d\d:\d\d Closed Chat 1\.$/ }).waitFor();
  await chat.waitFor({ state: 'detached' });
  await students.waitFor((r) => r.filter((x) => x.what === 'chat-close').length >= 6, PATIENCE_MS, 'the close');
  // The closed chat stays readable until the teacher dismisses it.
  const closed = page.getByRole('region', { name: 'Chat 1, closed' });
  await closed.getByText('Question 1: who has finished?').first().waitFor();
  await closed.getByRole('button', { name: 'Dismiss Chat 1' }).click();
  await closed.waitFor({ state: 'detached' });
  assert.deepEqual(await c.check(), []);
});

test('a survey: live bars with counts and who answered, then closed', async () => {
  const page = c.page;
  await select();
  await page.getByRole('button', { name: `Survey ${COUNT} students…` }).click();
  const dialog = page.getByRole('dialog', { name: `Survey ${COUNT} students` });
  await dialog.getByLabel('Question').fill('Ready for the test?');
  await dialog.getByLabel('Answers').fill('Yes\nNo\nNot sure');
  await dialog.getByRole('button', { name: `Ask ${COUNT} students` }).click();
  const sent = await students.waitFor((r) => r.filter((x) => x.what === 'survey').length === COUNT && r.find((x) => x.what === 'survey'), PATIENCE_MS, 'the survey');
  assert.match(sent.text, /Ready for the test\?/);
  const card = page.getByRole('region', { name: 'Survey Ready for the test?', exact: true });
  await card.getByText(`${COUNT} of ${COUNT} students answered.`).waitFor();
  const counts = await card.getByRole('list', { name: 'Answers' }).getByRole('listitem').evaluateAll((items) => items.map((li) => Number(li.children[1].textContent)));
  assert.equal(counts.reduce((a, b) => a + b, 0), COUNT);
  await card.getByRole('group', { name: 'Answers by student' }).getByText(/PC-0\d/).first().waitFor();
  await card.getByRole('button', { name: 'Show results to students' }).click();
  await students.waitFor(got('survey-results'), PATIENCE_MS, 'the results');
  await card.getByRole('button', { name: 'Close survey: Ready for the test?' }).click();
  await page.getByRole('dialog', { name: 'Close the survey "Ready for the test?"?' }).getByRole('button', { name: 'Close the survey' }).click();
  await page.getByRole('status').filter({ hasText: 'Closed the survey “Ready for the test?”: students can no longer answer.' }).waitFor();
  const log = page.getByRole('log', { name: 'Messages' });
  await log.getByRole('listitem').filter({ hasText: /^\d\d:\d\d:\d\d Closed the survey “Ready for the test\?”\.$/ }).waitFor();
  await card.waitFor({ state: 'detached' });
  const closed = page.getByRole('region', { name: 'Survey Ready for the test?, closed' });
  await closed.getByRole('button', { name: 'Dismiss survey: Ready for the test?' }).click();
  await closed.waitFor({ state: 'detached' });
  await students.waitFor((r) => r.filter((x) => x.what === 'survey-close').length >= COUNT, PATIENCE_MS, 'the close');
  // A reload keeps the log as the host keeps it, with its times, and still names what was closed.
  const entries = () => log.getByRole('listitem').allTextContents();
  const kept = await entries();
  assert.ok(kept.some((t) => / Closed Chat 1\.$/.test(t)) && kept.some((t) => / Closed the survey “Ready for the test\?”\.$/.test(t)));
  await page.reload();
  await page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
  await page.getByText(`${COUNT} of ${COUNT} students connected`).waitFor();
  await until(async () => JSON.stringify(await entries()) === JSON.stringify(kept), 'the same log after the reload')
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify({ kept, now: await entries() })}`); });
  assert.deepEqual(await c.check(), []);
});

test('registration, web filter, student actions', async () => {
  const page = c.page;
  await select('PC-03');
  await page.getByRole('button', { name: 'Register 1 student…' }).click();
  const reg = page.getByRole('dialog', { name: 'Register PC-03' });
  await reg.getByLabel('Lesson').fill('Algebra');
  await reg.getByRole('button', { name: 'Send' }).click();
  await students.waitFor(got('register', 'PC-03'), PATIENCE_MS, 'the registration');
  await tile(page, 'PC-03').dblclick();
  const large = page.getByRole('dialog', { name: /^PC-03/ });
  await large.getByText(/First name: /).waitFor();
  await large.getByRole('button', { name: 'Close' }).click();

  await page.getByText('Web limits', { exact: true }).click();
  await page.getByLabel('Site for the web filter').fill('games.example');
  await page.getByRole('button', { name: 'Block site' }).click();
  await students.waitFor((r) => r.filter((x) => x.what === 'webfilter' && x.text.includes('games.example')).length === COUNT, PATIENCE_MS, 'the web filter');
  await page.getByRole('list', { name: 'Web filter' }).getByRole('listitem').filter({ hasText: 'games.example' }).waitFor();
  await page.getByRole('button', { name: 'Remove games.example' }).click();
  await students.waitFor((r) => r.filter((x) => x.what === 'webfilter').length === 2 * COUNT, PATIENCE_MS, 'the emptied filter');

  await select('PC-05');
  await page.getByRole('button', { name: 'Student actions for 1 student…' }).click();
  const act = page.getByRole('dialog', { name: 'Student actions for PC-05' });
  await act.getByLabel('Action').selectOption({ label: 'Log the user out' });
  await act.getByRole('button', { name: 'Run on PC-05' }).click();
  await students.waitFor(got('action', 'PC-05'), PATIENCE_MS, 'the action');
});

test('class lists survive a reload; a student not connected shows as absent', async () => {
  const page = c.page;
  await page.getByText('Class lists', { exact: true }).click();
  await page.getByLabel('Save the class as').fill('7B');
  await page.getByRole('button', { name: 'Save class list' }).click();
  await page.reload();
  await page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
  await page.getByText('Class lists', { exact: true }).click();
  await page.getByLabel('Class list', { exact: true }).selectOption('7B');
  await page.getByRole('button', { name: 'Open list and connect' }).click();
  await select('PC-06');
  await page.getByRole('button', { name: 'Disconnect 1 student…' }).click();
  await page.getByRole('dialog', { name: 'Disconnect PC-06?' }).getByRole('button', { name: 'Disconnect PC-06' }).click();
  await students.waitFor(got('disconnect', 'PC-06'), PATIENCE_MS, 'the disconnect');
  await tile(page, 'PC-06').filter({ hasText: 'Absent' }).waitFor();
  await page.getByText(/Open list: 7B, \d+ absent/).waitFor();
  assert.deepEqual(await c.check(), []);
});
