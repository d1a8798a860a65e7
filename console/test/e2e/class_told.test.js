// The class as the host tells it, drawn by the page: the log in words, a page that falls
// behind saying so, its own chat and survey followed up once, a tile that changes key or goes, and a
// snapshot after the link came back that replaces the class. A stand-in host tells it, so
// that the test decides what the host says and when.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost, NAMED, studentTile, tileMessage } from './fake_host.js';
import { launch, openConsole, tile, until } from './helpers.js';

const student = studentTile;
const AT = Date.UTC(2026, 0, 1, 9, 0, 0);

let fake;
let browser;
let c;

before(async () => {
  fake = await new FakeHost().start();
  // The teacher is named already: the page has nothing to send as it opens.
  fake.snapshot = [NAMED,
    student(1), student(2), student(3), tileMessage(65540, { State: 'connecting' })];
  browser = await launch();
  c = await openConsole(browser, fake.url);
  await tile(c.page, 'PC-03').waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (fake) await fake.stop();
});

test('the log: empty, it says so; then what the class did in words, a command to many in one second as one line', async () => {
  const page = c.page;
  const log = page.getByRole('log', { name: 'Messages' });
  assert.equal((await log.textContent()).trim(), 'Nothing yet.');
  const entries = [
    { Did: 'lockClient:65536' }, { Did: 'lockClient:65537' }, { Did: 'lockClient:65538' },
    { Ended: { Key: '10.0.0.9:5405', Name: '', Code: 3, Reason: -102 } },
  ].map((e, i) => ({ Host: 'log', Seq: ++fake.logSeq, At: AT + 10 * i, ...e }));
  for (const e of entries) fake.broadcast(e);
  await log.getByText('10.0.0.9:5405 refused the connection.').waitFor();
  const lines = await log.getByRole('listitem').allTextContents();
  assert.match(lines[0], /^\d\d:\d\d:\d\d 10\.0\.0\.9:5405 refused the connection\.$/);
  assert.match(lines[1], /^\d\d:\d\d:\d\d Locked 3 students\.$/);
  // The same entries again change nothing; the page's own feedback stays on its top line.
  for (const e of entries) fake.broadcast(e);
  await tile(page, 'PC-02').click();
  await page.getByRole('button', { name: 'Lock 1 student', exact: true }).click();
  await page.getByRole('status').filter({ hasText: 'Locked PC-02.' }).waitFor();
  await log.getByText('Locked PC-02.').waitFor();
  assert.equal(await log.getByText('Locked 3 students.').count(), 1);
  await page.getByRole('button', { name: 'Clear selection' }).click();
  assert.deepEqual(await c.check(), []);
});

test('a page whose echo stays unanswered says it is behind, and stops saying it once answered', async () => {
  const page = c.page;
  const link = page.locator('#link-status');
  fake.answerEcho = false;
  await link.filter({ hasText: 'Behind: the page is catching up with the class' }).waitFor();
  await page.getByRole('status').filter({ hasText: /^Behind:/ }).first().waitFor();
  assert.equal(await page.locator('#behind').isVisible(), true);
  assert.doesNotMatch(await link.textContent(), /Connected/);
  fake.answerEchoes();
  await link.filter({ hasText: 'Connected' }).waitFor();
  assert.equal(await page.locator('#behind').isVisible(), false);
  assert.deepEqual(await c.check(), []);
});

/** Resolves once what the page sent so far has reached the stand-in: one echo waits at a time, so of two more the second left after now. */
async function settled(from) {
  const echoes = () => fake.commands.slice(from).filter((t) => t.startsWith('echo:')).length;
  const seen = echoes();
  await until(() => echoes() >= seen + 2, 'two echoes more');
}

test('a chat or a survey the page started is followed up once, when it first comes; another page\'s is not', async () => {
  const page = c.page;
  const before = fake.commands.length;
  const tags = [];
  fake.onCommand = (text) => {
    const chat = /^createChat:([^:]*):(.*)$/.exec(text);
    const survey = /^createSurvey:([^:]*):([^\t]*)\t(.*)$/.exec(text);
    // Another page's first, then ours, told again once it changed.
    if (chat) {
      tags.push(chat[1]);
      fake.broadcast({ Host: 'chat', Id: 196609, Name: 'Chat 1', Tag: '0.0ther0.1', Members: [] });
      fake.broadcast({ Host: 'chat', Id: 196608, Name: chat[2], Tag: chat[1], Members: [] });
      fake.broadcast({ Host: 'chat', Id: 196608, Name: chat[2], Tag: chat[1], Members: [{ Id: 65536, State: 'invited' }, { Id: 65537, State: 'joined' }] });
    } else if (survey) {
      tags.push(survey[1]);
      const told = { Host: 'survey', Id: 262144, Question: survey[2], Answers: survey[3].split(';'), Tag: survey[1], Members: [], Sent: false, Results: false, Responses: [] };
      fake.broadcast({ ...told, Id: 262145, Tag: '0.0ther0.2' });
      fake.broadcast(told);
      fake.broadcast({ ...told, Members: [65536, 65537], Sent: true });
    }
  };
  await tile(page, 'PC-01').click();
  await tile(page, 'PC-02').click();
  await page.getByRole('button', { name: 'Chat with 2 students' }).click();
  await page.getByRole('dialog', { name: 'Chat with 2 students' }).getByRole('button', { name: 'Start the chat' }).click();
  await page.getByRole('region', { name: 'Chat 1', exact: true }).filter({ hasText: 'in the chat' }).waitFor();
  await page.getByRole('button', { name: 'Survey 2 students…' }).click();
  const ask = page.getByRole('dialog', { name: 'Survey 2 students' });
  await ask.getByLabel('Question').fill('Ready?');
  await ask.getByRole('button', { name: 'Ask 2 students' }).click();
  await page.getByRole('region', { name: 'Survey Ready?' }).filter({ hasText: '0 of 2 students answered.' }).first().waitFor();
  await settled(before);
  const sent = fake.commands.slice(before).filter((t) => /^(inviteToChat|addSessionToSurvey|sendSurvey):/.test(t));
  assert.deepEqual(sent.sort(), ['addSessionToSurvey:262144:65536', 'addSessionToSurvey:262144:65537',
    'inviteToChat:196608:65536', 'inviteToChat:196608:65537', 'sendSurvey:262144']);
  assert.equal(tags.length, 2);
  for (const tag of tags) assert.match(tag, /^0\.[0-9a-f]+\.\d+$/);
  fake.onCommand = null;
  await page.getByRole('button', { name: 'Clear selection' }).click();
  assert.deepEqual(await c.check(), []);
});

test('a selected tile that changes key stays selected; one that goes leaves the selection', async () => {
  const page = c.page;
  const selection = page.locator('#selection-count');
  await tile(page, 'Student 65540').click();
  await selection.filter({ hasText: '1 selected: actions reach 0 students.' }).waitFor();
  fake.broadcast({ Host: 'tileGone', Key: '#65540' });
  fake.broadcast(student(4, { Id: 65540, Order: 65540 }));
  const moved = tile(page, 'PC-04');
  await moved.waitFor();
  await selection.filter({ hasText: '1 selected: actions reach 1 student.' }).waitFor();
  assert.equal(await moved.getAttribute('aria-selected'), 'true');
  assert.equal(await tile(page, 'Student 65540').count(), 0);
  fake.broadcast({ Host: 'tileGone', Key: '10.0.0.4:5405' });
  await selection.filter({ hasText: 'None selected: actions reach all 3 students.' }).waitFor();
  await moved.waitFor({ state: 'detached' });
  assert.deepEqual(await c.check(), []);
});

test('after the link comes back, the snapshot replaces the whole class', async () => {
  const page = c.page;
  fake.snapshot = [student(1, { Locked: true }), student(9), { Host: 'chat', Id: 5, Name: 'Art', Tag: '0', Members: [] }];
  fake.dropPages();
  await tile(page, 'PC-09').waitFor();
  await tile(page, 'PC-02').waitFor({ state: 'detached' });
  await page.getByText('2 of 2 students connected').waitFor();
  await tile(page, 'PC-01').filter({ hasText: 'Locked' }).waitFor();
  // The chat of before was closed meanwhile: it stays readable, marked closed; the new one is open.
  await page.locator('#chats-summary').filter({ hasText: 'Chats (1 open, 2 closed)' }).waitFor();
  await page.locator('#surveys-summary').filter({ hasText: 'Surveys (2 closed)' }).waitFor();
  assert.deepEqual(await c.check(), []);
});
