// One class on every page: a page that reloads (or opens later) shows the chat, the survey
// and the ended tiles that the page open all along shows; a removal on one page reaches the
// others; two pages that start a chat at once each get their own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startHost, openConsole, tile, until } from './helpers.js';

const COUNT = 4;
let host;
let browser;
let c;

before(async () => {
  host = await startHost(['--demo', String(COUNT)]);
  browser = await launch();
  c = await openConsole(browser, host.url);
  await tile(c.page, `PC-0${COUNT}`).filter({ hasText: 'Connected' }).waitFor();
  // A console that has no name for the teacher yet asks for one, once.
  const ask = c.page.getByRole('dialog', { name: 'Your name for the students' });
  if (await ask.isVisible()) {
    await ask.getByLabel('Your name as students see it').fill('Ms Smith');
    await ask.getByRole('button', { name: 'Use this name' }).click();
  }
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

async function select(page, ...names) {
  const clearButton = page.getByRole('button', { name: 'Clear selection' });
  if (await clearButton.isEnabled()) await clearButton.click();
  for (const n of names) await tile(page, n).click();
}

/** Starts a chat with the selected students under the name the console proposes; returns it. */
async function startChat(page, n) {
  const who = `${n} student${n === 1 ? '' : 's'}`;
  await page.getByRole('button', { name: `Chat with ${who}` }).click();
  const ask = page.getByRole('dialog', { name: `Chat with ${who}` });
  const name = await ask.getByLabel('Name of the chat').inputValue();
  await ask.getByRole('button', { name: 'Start the chat' }).click();
  return name;
}

/** Unfolds a panel of the side bar, as a teacher does to read it. */
async function unfold(page, panel) {
  if (!(await page.locator(`#panel-${panel}`).evaluate((d) => d.open))) await page.locator(`#${panel}-summary`).click();
}

/** What a chat shows: its members, and its lines without their clock (each page reads its own). */
async function chatShown(chat) {
  const members = await chat.getByRole('list').first().getByRole('listitem').allTextContents();
  const lines = (await chat.getByRole('log', { name: 'Chat lines' }).getByRole('listitem').allTextContents())
    .map((l) => l.replace(/^\d\d:\d\d:\d\d /, ''));
  return { members, lines };
}

test('a page that reloads shows the same chat lines and members, survey counts and answers', async () => {
  const page = c.page;
  await select(page);
  const name = await startChat(page, COUNT);
  const chat = page.getByRole('region', { name, exact: true });
  await chat.waitFor();
  await chat.getByRole('listitem').filter({ hasText: 'in the chat' }).nth(COUNT - 1).waitFor();
  // The teacher writes until a student answers (each answers some lines, after a few seconds).
  const lines = chat.getByRole('log', { name: 'Chat lines' });
  for (let round = 1; round <= 8; round++) {
    await chat.getByLabel(`Write to ${name}`).fill(`Question ${round}`);
    await chat.getByRole('button', { name: `Send to ${name}` }).click();
    if (await lines.locator('li.student').first().waitFor().then(() => true, () => false)) break;
  }
  assert.ok(await lines.locator('li.student').count() > 0, 'a student answered in the chat');

  await page.getByRole('button', { name: `Survey ${COUNT} students…` }).click();
  const ask = page.getByRole('dialog', { name: `Survey ${COUNT} students` });
  await ask.getByLabel('Question').fill('Ready?');
  await ask.getByLabel('Answers').fill('Yes\nNo\nNot sure');
  await ask.getByRole('button', { name: `Ask ${COUNT} students` }).click();
  const card = page.getByRole('region', { name: 'Survey Ready?' });
  await card.getByText(`${COUNT} of ${COUNT} students answered.`).waitFor();
  const answers = card.getByRole('list', { name: 'Answers' });
  const surveyBefore = await answers.textContent();
  const chatBefore = await chatShown(chat);

  const second = await openConsole(browser, host.url);
  try {
    for (const other of [second.page, page]) {
      if (other === page) {
        await page.reload();
        await page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
      }
      await unfold(other, 'chats');
      await unfold(other, 'surveys');
      const again = other.getByRole('region', { name, exact: true });
      await again.getByRole('log', { name: 'Chat lines' }).locator('li.student').first().waitFor();
      const chatAfter = await chatShown(again);
      assert.deepEqual(chatAfter.members, chatBefore.members);
      // Students may have said more since: what was shown comes first, the same.
      assert.deepEqual(chatAfter.lines.slice(0, chatBefore.lines.length), chatBefore.lines);
      const cardAfter = other.getByRole('region', { name: 'Survey Ready?' });
      await cardAfter.getByText(`${COUNT} of ${COUNT} students answered.`).waitFor();
      assert.equal(await cardAfter.getByRole('list', { name: 'Answers' }).textContent(), surveyBefore);
    }
    // Asked again, the survey starts from no answers on every page, whenever it opened.
    await card.getByRole('button', { name: 'Ask again' }).click();
    await second.page.getByRole('region', { name: 'Survey Ready?' }).getByText(`0 of ${COUNT} students answered.`).waitFor();
    assert.deepEqual(await second.check(), []);
  } finally {
    await second.context.close();
  }
  // The chat closes, so that the students are free for the next one.
  await chat.getByRole('button', { name: `Close ${name}` }).click();
  await page.getByRole('dialog', { name: `Close ${name}?` }).getByRole('button', { name: `Close ${name}` }).click();
  await page.getByRole('region', { name: `${name}, closed` }).waitFor();
  assert.deepEqual(await c.check(), []);
});

test('an ended student\'s tile shows on every page until one removes it', async () => {
  const page = c.page;
  const second = await openConsole(browser, host.url);
  try {
    // Nothing listens on port 1: the connect is refused, and the tile says so.
    await page.getByLabel('Addresses').fill('127.0.0.1:1');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    for (const p of [page, second.page]) await tile(p, '127.0.0.1:1').filter({ hasText: 'refused' }).waitFor();
    await second.page.reload();
    await second.page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
    await tile(second.page, '127.0.0.1:1').filter({ hasText: 'refused' }).waitFor();
    await tile(page, '127.0.0.1:1').dblclick();
    await page.getByRole('dialog').getByRole('button', { name: 'Remove the tile' }).click();
    for (const p of [page, second.page]) await tile(p, '127.0.0.1:1').waitFor({ state: 'detached' });
    await second.page.reload();
    await tile(second.page, `PC-0${COUNT}`).waitFor();
    assert.equal(await tile(second.page, '127.0.0.1:1').count(), 0);
    // The host's log arrives apart from what the pages hear.
    await until(() => host.commands().includes('removeEndedTile:127.0.0.1:1'), 'the host removes the tile');
  } finally {
    await second.context.close();
  }
});

test('two pages that start "Chat 1" at once each invite their own students into their own chat', async () => {
  const second = await openConsole(browser, host.url);
  try {
    const pages = [[c.page, 'PC-01'], [second.page, 'PC-02']];
    const names = [];
    for (const [p, who] of pages) {
      await select(p, who);
      await p.getByRole('button', { name: 'Chat with 1 student' }).click();
      names.push(await p.getByRole('dialog', { name: 'Chat with 1 student' }).getByLabel('Name of the chat').inputValue());
    }
    assert.equal(names[0], names[1], 'both pages propose the same name');
    const before = host.commands().length;
    await Promise.all(pages.map(([p]) => p.getByRole('dialog', { name: 'Chat with 1 student' })
      .getByRole('button', { name: 'Start the chat' }).click()));
    // Each page shows both chats, each with its one member.
    for (const [p] of pages) {
      await unfold(p, 'chats');
      for (const who of ['PC-01', 'PC-02']) {
        await p.getByRole('region', { name: names[0], exact: true }).filter({ hasText: `${who}` })
          .getByRole('listitem').filter({ hasText: `${who}` }).first().waitFor();
      }
    }
    const invited = () => {
      const byChat = new Map();
      for (const t of host.commands().slice(before)) {
        const m = /^inviteToChat:(\d+):(\d+)$/.exec(t);
        if (m) byChat.set(m[1], [...(byChat.get(m[1]) || []), m[2]]);
      }
      return byChat;
    };
    // The host's log arrives apart from what the pages hear.
    await until(() => invited().size >= 2, 'both chats invite their student');
    const invites = invited();
    assert.equal(invites.size, 2, `one chat each: ${JSON.stringify([...invites])}`);
    for (const members of invites.values()) assert.equal(members.length, 1);
    assert.deepEqual(await second.check(), []);
  } finally {
    await second.context.close();
  }
});
