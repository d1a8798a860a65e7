// A lesson's talk with the real host and simulated students: the console asks the teacher's
// name the first time and keeps it; chats are named, closing one asks first and its lines
// stay readable; survey answers go by the student's name; and the words of the close-up and
// the web limits.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { launch, startHost, startStudents, openConsole, tile, until, PATIENCE_MS } from './helpers.js';

const COUNT = 4;
const TEACHER = 'Ms Garcia';
let port;
let host;
let students;
let browser;
let c;
const machine = (i) => `PC-0${i}`;
const got = (what, student) => (r) => r.filter((x) => x.what === what && (!student || x.student === student));

/** A free port on loopback, so that the host can start again where the page knows it. */
function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

before(async () => {
  port = await freePort();
  students = await startStudents(COUNT);
  host = await startHost(['--web', `127.0.0.1:${port}`, '--verbose']);
  browser = await launch();
  c = await openConsole(browser, host.url, { named: false });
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

test('the first time, the console asks the name students see; a reload keeps it', async () => {
  const page = c.page;
  const ask = page.getByRole('dialog', { name: 'Your name for the students' });
  await ask.getByRole('button', { name: 'Use this name' }).click();
  await ask.getByRole('alert').filter({ hasText: 'Write the name your students will see.' }).waitFor();
  await ask.getByLabel('Your name as students see it').fill(`  ${TEACHER} `);
  await ask.getByRole('button', { name: 'Use this name' }).click();
  await ask.waitFor({ state: 'hidden' });
  await until(() => host.commands().includes(`update:{"OperatorName":"${TEACHER}"}`), 'the name reaches the host');

  await page.reload();
  await page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
  const field = page.getByLabel('Your name as students see it');
  await page.waitForFunction(() => document.querySelector('#settings-body input').value !== '');
  assert.equal(await field.inputValue(), TEACHER);
  // The name is decided on with the settings drawn: no question now.
  assert.equal(await ask.count(), 0);

  const list = students.ports.map((p) => `127.0.0.1:${p}`).join('\n');
  await page.getByLabel('Addresses').fill(list);
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
  for (let i = 1; i <= COUNT; i++) await tile(page, machine(i)).filter({ hasText: 'Connected' }).waitFor();
  assert.deepEqual(await c.check(), []);
});

test('a chat is named; closing asks first; a closed chat stays readable until dismissed', async () => {
  const page = c.page;
  await select('PC-01', 'PC-02');
  await page.getByRole('button', { name: /^Chat with 2 students/ }).click();
  const ask = page.getByRole('dialog', { name: 'Chat with 2 students' });
  const name = ask.getByLabel('Name of the chat');
  assert.equal(await name.inputValue(), 'Chat 1');
  await name.fill('Group A');
  await ask.getByRole('button', { name: 'Start the chat' }).click();
  const chat = page.getByRole('region', { name: 'Chat Group A' });
  await chat.waitFor();
  // Chats have a panel of their own, which opens for a new one and counts them.
  const chats = page.locator('#panel-chats');
  assert.equal(await chats.getByRole('region', { name: 'Chat Group A' }).count(), 1);
  assert.equal(await chats.locator('summary').textContent(), 'Chats (1 open)');
  // The students see the teacher by the name given, not by the login.
  const invites = await students.waitFor((r) => got('chat-invite')(r).length >= 2 && got('chat-invite')(r), PATIENCE_MS, 'the invitations');
  assert.deepEqual(invites.map((x) => x.text), [TEACHER, TEACHER]);
  await chat.getByLabel('Write to Group A').fill('Open page 12');
  await chat.getByRole('button', { name: 'Send to Group A' }).click();
  await students.waitFor((r) => got('chat')(r).filter((x) => x.text.includes('Open page 12')).length === 2, PATIENCE_MS, 'the line');

  // A second chat takes the first free default name, said once.
  await select('PC-03');
  await page.getByRole('button', { name: /^Chat with 1 student/ }).click();
  await page.getByRole('dialog', { name: 'Chat with 1 student' }).getByRole('button', { name: 'Start the chat' }).click();
  const second = page.getByRole('region', { name: 'Chat 1', exact: true });
  await second.waitFor();
  assert.equal(await page.getByRole('region', { name: /Chat Chat/ }).count(), 0);
  // PC-03 is in it already: nothing to invite, and the button says so in words.
  const invite = second.getByRole('button', { name: /^Invite/ });
  assert.equal(await invite.textContent(), 'Invite selected students');
  assert.equal(await invite.isDisabled(), true);

  await chat.getByRole('button', { name: 'Close Group A' }).click();
  const confirm = page.getByRole('dialog', { name: 'Close Group A?' });
  await confirm.getByRole('button', { name: 'Cancel' }).click();
  await confirm.waitFor({ state: 'hidden' });
  assert.ok(!host.commands().some((t) => t.startsWith('closeChat:')), 'Cancel closes nothing');
  await chat.getByRole('button', { name: 'Close Group A' }).click();
  await confirm.getByRole('button', { name: 'Close Group A' }).click();
  await students.waitFor((r) => got('chat-close', 'PC-01')(r).length && got('chat-close', 'PC-02')(r).length, PATIENCE_MS, 'the close');
  const closed = page.getByRole('region', { name: 'Chat Group A, closed' });
  await closed.waitFor();
  await chats.locator('summary').filter({ hasText: 'Chats (1 open, 1 closed)' }).waitFor();
  assert.match(await closed.getByRole('log', { name: 'Chat lines' }).textContent(), new RegExp(`${TEACHER}: Open page 12`));
  assert.equal(await closed.getByRole('button', { name: 'Send to Group A' }).count(), 0);
  await closed.getByRole('button', { name: 'Dismiss Group A' }).click();
  await closed.waitFor({ state: 'detached' });
  await second.getByRole('button', { name: 'Close Chat 1' }).click();
  await page.getByRole('dialog', { name: 'Close Chat 1?' }).getByRole('button', { name: 'Close Chat 1' }).click();
  await page.getByRole('region', { name: 'Chat 1, closed' }).getByRole('button', { name: 'Dismiss Chat 1' }).click();
  assert.deepEqual(await c.check(), []);
});

test('survey answers show each student\'s name and machine, sorted by name, also once closed', async () => {
  const page = c.page;
  await select();
  // Who sits where, as each student's close-up says.
  const seats = [];
  for (let i = 1; i <= COUNT; i++) {
    await tile(page, machine(i)).dblclick();
    const large = page.getByRole('dialog', { name: new RegExp(`^${machine(i)}`) });
    const details = await large.getByRole('definition').allTextContents();
    const terms = await large.getByRole('term').allTextContents();
    seats.push([details[terms.indexOf('User')], machine(i)]);
    await large.getByRole('button', { name: 'Close' }).click();
  }
  seats.sort((a, b) => a[0].localeCompare(b[0]));
  assert.notDeepEqual(seats.map((s) => s[1]), [1, 2, 3, 4].map(machine), 'the names are not in the machines\' order');

  await page.getByRole('button', { name: `Survey ${COUNT} students…` }).click();
  const ask = page.getByRole('dialog', { name: `Survey ${COUNT} students` });
  await ask.getByLabel('Question').fill('Ready?');
  await ask.getByLabel('Answers').fill('Yes\nNo');
  await ask.getByRole('button', { name: `Ask ${COUNT} students` }).click();
  const card = page.getByRole('region', { name: 'Survey Ready?' });
  await card.getByText(`${COUNT} of ${COUNT} students answered.`).waitFor();
  // Surveys too have a panel of their own.
  assert.equal(await page.locator('#panel-surveys').getByRole('region', { name: 'Survey Ready?' }).count(), 1);
  assert.equal(await page.locator('#surveys-summary').textContent(), 'Surveys (1 open)');
  const rows = async (region) => (await region.getByRole('table').getByRole('row').allTextContents()).slice(1);
  const want = seats.map(([n, m]) => new RegExp(`^${n}${m}(Yes|No)$`));
  const shown = await rows(card);
  assert.equal(shown.length, COUNT);
  shown.forEach((row, i) => assert.match(row, want[i]));

  await card.getByRole('button', { name: 'Close survey: Ready?' }).click();
  await page.getByRole('dialog', { name: 'Close the survey "Ready?"?' }).getByRole('button', { name: 'Close the survey' }).click();
  await students.waitFor((r) => got('survey-close')(r).length >= COUNT, PATIENCE_MS, 'the close');
  const closed = page.getByRole('region', { name: 'Survey Ready?, closed' });
  await closed.waitFor();
  assert.deepEqual(await rows(closed), shown);
  await closed.getByRole('button', { name: 'Dismiss survey: Ready?' }).click();
  await closed.waitFor({ state: 'detached' });
  assert.deepEqual(await c.check(), []);
});

test('words: the close-up, and web limits that say what a site is and which list wins', async () => {
  const page = c.page;
  await tile(page, 'PC-01').dblclick();
  const large = page.getByRole('dialog', { name: /^PC-01/ });
  await large.getByRole('button', { name: 'Chat…' }).waitFor();
  assert.doesNotMatch(await large.textContent(), /null|undefined/);
  await large.getByRole('button', { name: 'Close' }).click();

  await page.getByText('Web limits', { exact: true }).click();
  const filter = page.getByRole('region', { name: 'Web filter' });
  const approved = page.getByRole('region', { name: 'Approved web list' });
  await filter.getByText('Off: it is empty.').waitFor();
  const site = page.getByLabel('Site for the web filter');
  await site.fill('youtube');
  await page.getByRole('button', { name: 'Block site' }).click();
  await filter.getByRole('alert').filter({ hasText: 'not a whole site name' }).waitFor();
  await site.fill('https://www.youtube.com/watch?v=x');
  await page.getByRole('button', { name: 'Block site' }).click();
  const sent = await students.waitFor((r) => got('webfilter')(r).length === COUNT && got('webfilter')(r), PATIENCE_MS, 'the web filter');
  assert.deepEqual(sent.map((x) => x.text), Array(COUNT).fill('www.youtube.com'));
  // The page's own words on its top line, the class's in the log.
  await page.getByRole('status').filter({ hasText: 'Sent the web filter (1 site) to the class.' })
    .filter({ hasText: 'Only the site www.youtube.com is kept of the address https://www.youtube.com/watch?v=x' }).waitFor();
  await page.getByRole('log', { name: 'Messages' }).getByText('Set the web filter (1 site).').waitFor();
  await filter.getByText('On: 1 site blocked.').waitFor();

  await page.getByLabel('Site for the approved web list').fill('lesson.example');
  await page.getByRole('button', { name: 'Approve site' }).click();
  await approved.getByText('On: students may open only this site.').waitFor();
  await students.waitFor((r) => got('approved-list')(r).filter((x) => x.text === 'lesson.example').length === COUNT, PATIENCE_MS, 'the approved list');
  await page.getByText(/While the approved web list holds any site, it wins: students may open only its sites/).waitFor();
  await filter.getByText(/^Set aside: the approved web list is on and wins \(1 site here, still with the class/).waitFor();
  // Set aside, the filter is still the class's: a site blocked now reaches every student.
  await site.fill('games.example');
  await page.getByRole('button', { name: 'Block site' }).click();
  await students.waitFor((r) => got('webfilter')(r).filter((x) => x.text.includes('games.example')).length === COUNT, PATIENCE_MS, 'the longer filter');
  await filter.getByText(/^Set aside: the approved web list is on and wins \(2 sites here/).waitFor();
  await page.getByRole('button', { name: 'Clear the approved web list' }).click();
  await page.getByRole('button', { name: 'Clear the web filter' }).click();
  await filter.getByText('Off: it is empty.').waitFor();
  assert.deepEqual(await c.check(), []);
});

test('a host started again is given the kept name by the page, without asking', async () => {
  await host.stop();
  host = await startHost(['--web', `127.0.0.1:${port}`, '--verbose']);
  const page = c.page;
  await page.goto(host.url);
  await page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
  await page.waitForFunction(() => document.querySelector('#settings-body input').value !== '');
  assert.equal(await page.getByLabel('Your name as students see it').inputValue(), TEACHER);
  await until(() => host.commands().includes(`update:{"OperatorName":"${TEACHER}"}`), 'the kept name reaches the host');
  assert.equal(await page.getByRole('dialog', { name: 'Your name for the students' }).count(), 0);
  assert.deepEqual(await c.check(), []);
});
