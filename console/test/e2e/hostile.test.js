// Texts students control, made hostile, in every place the page shows them: machine and user
// names, chat lines, help texts, survey answers, registration fields, agent reports, the
// browser's titles and addresses, ended students in the log and on their tiles, gateway and
// directory rows, icons and pictures. They must show as plain text, their hidden characters
// as marks, each apart from its neighbours, and run nothing. A stand-in host tells them in
// the host's vocabulary: the demo class never says such things.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost, tileMessage } from './fake_host.js';
import { launch, openConsole, tile, until } from './helpers.js';
import { visibleText } from '../../src/lib/visible_text.js';

const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '<script>window.__pwned=1</script>',
  '"\'><svg onload=window.__pwned=1>',
  '\u202Eevil\u202C \u05e9\u05dc\u05d5\u05dd & é',
  `long ${'W'.repeat(3000)}`,
];
// What the reversing text shows as: wherever it is, it stands apart from its neighbours.
const MARKED = visibleText(HOSTILE[3]);
const b64 = (s) => Buffer.from(s).toString('base64');
const AT = Date.UTC(2026, 0, 1, 9, 0);
const id = (i) => 65536 + i;

let fake;
let browser;
let c;
const tiles = HOSTILE.map((h, i) => tileMessage(id(i), {
  Key: `127.0.0.1:${5000 + i}`, Name: `${i}${h}`, User: h, Address: '127.0.0.1', Port: 5000 + i, Platform: 1006,
  Chat: { Id: 196608, Member: 'joined' },
  Registration: { Asked: false, Request: { FlagFirstName: 1 }, Answer: { userName: h, firstName: h, lastName: h, className: h, studentID: h } },
  Site: { URL: `javascript:window.__pwned=1//${h}`, Title: h, At: AT },
  Help: { Name: h, Message: h, At: AT + i * 60000, Seq: i + 1 },
  Agent: JSON.stringify({ text: h }),
}));
/** Tells the page student i's tile again, changed. */
const retell = (i, more) => { tiles[i] = { ...tiles[i], ...more }; fake.broadcast(tiles[i]); };

function classSnapshot() {
  const ids = HOSTILE.map((_, i) => id(i));
  return [
    { Host: 'names', Names: { UserName: 't', OperatorName: '<b>Ms</b>' }, Teacher: '<b>Ms</b>' },
    { Host: 'webLists', Filter: [HOSTILE[0], 'site.example'], Approved: [] },
    tileMessage(id(9), {
      Key: '127.0.0.1:6000', Name: HOSTILE[3], State: 'ended', Address: '127.0.0.1', Port: 6000, End: { Code: 5, Reason: 2 },
    }),
    ...tiles,
    { Host: 'chat', Id: 196608, Name: '<i>chat</i>', Tag: '0', Members: ids.map((n) => ({ Id: n, State: 'joined' })) },
    ...HOSTILE.map((h, i) => ({
      Host: 'chatLine', Chat: 196608, Seq: i + 1, Who: 'student', Id: id(i), Name: h, Machine: `${i}${h}`, Text: h, At: AT,
    })),
    {
      Host: 'survey', Id: 262144, Question: HOSTILE[1], Answers: [HOSTILE[0], HOSTILE[2]], Tag: '0', Members: ids, Sent: true, Results: false,
      Responses: [1, 2, 999, -5, 2].map((a, i) => ({ Id: id(i), Answer: a, At: AT })),
    },
    { Host: 'log', Seq: 1, At: AT, Ended: { Key: '127.0.0.1:6000', Name: HOSTILE[3], Code: 5, Reason: 2 } },
    { Host: 'log', Seq: 2, At: AT, Dropped: { Key: '127.0.0.1:5003', Name: HOSTILE[3], Lines: 21 } },
    { Host: 'log', Seq: 3, At: AT, Did: `sendURL:${id(3)}:${HOSTILE[0]}` },
  ];
}

/**
 * Where the reversing text shows, and whether each place stands apart from its neighbours:
 * the element holding the text isolates it (a bdi, or unicode-bidi: isolate).
 */
function placesOfMarked(page, marked) {
  return page.evaluate((m) => {
    const out = [];
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (n.data.includes(m)) out.push([n.parentElement.closest('[id],[class]').className || n.parentElement.tagName, getComputedStyle(n.parentElement).unicodeBidi]);
    }
    return out;
  }, marked);
}

/** Characters that hide or turn text around, left anywhere in the page's text. */
function hiddenLeft(page) {
  return page.evaluate(() => {
    const out = [];
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) if (/[\u200B-\u200F\u202A-\u202E\u2066-\u2069]/.test(n.data)) out.push(n.data.slice(0, 40));
    return out;
  });
}

before(async () => {
  fake = await new FakeHost().start();
  fake.snapshot = classSnapshot();
  fake.onCommand = (text) => {
    const [name, a, b] = text.split(':');
    // As the host would tell it: the teacher's line comes back as a line of the chat, a
    // dismissed hand as the student's tile without it.
    if (name === 'sendChat') {
      fake.broadcast({ Host: 'chatLine', Chat: Number(a), Seq: 100, Who: 'teacher', Id: 0, Name: '<b>Ms</b>', Machine: '', Text: text.slice(`sendChat:${a}:`.length), At: Date.now() });
    } else if (name === 'sendActionCommand' && b === '7') {
      retell(Number(a) - 65536, { Help: null });
    }
  };
  browser = await launch();
  c = await openConsole(browser, fake.url);
  await tile(c.page, `0${HOSTILE[0]}`).waitFor();
  // A broken picture and an HTML "image" file.
  fake.broadcastPicture(id(0), 65535, 65535, Buffer.alloc(8));
  fake.broadcastPicture(id(1), 0, 0, Buffer.from('<html><script>window.__pwned=1</script></html>'), 7);
});

after(async () => {
  if (browser) await browser.close();
  if (fake) await fake.stop();
});

test('hostile names, sites, help texts, registrations and ends show as text on tiles and up close', async () => {
  const page = c.page;
  const options = page.getByRole('listbox', { name: 'Students' }).getByRole('option');
  assert.equal(await options.count(), HOSTILE.length + 1);
  const text = await page.locator('#grid').textContent();
  // Characters that hide or turn text around show as marks.
  for (const h of HOSTILE) assert.ok(text.includes(visibleText(h)), `the grid shows ${h.slice(0, 30)} as text`);
  assert.ok(text.includes(`Ended: ${MARKED} refused the connection`), 'an ended student, named in its state');
  assert.equal(await page.locator('#grid img, #grid script, #grid svg').count(), 0, 'no markup was made');
  await tile(page, `2${HOSTILE[2]}`).dblclick();
  const large = page.locator('#closeup');
  await large.waitFor();
  assert.equal(await large.getByRole('heading').first().textContent(), `2${HOSTILE[2]} (${HOSTILE[2]})`);
  const details = await large.locator('dl').textContent();
  assert.ok(details.includes(`First name: ${HOSTILE[2]}`));
  assert.ok(details.includes(`javascript:window.__pwned=1//${HOSTILE[2]}`));
  assert.ok(details.includes(JSON.stringify({ text: HOSTILE[2] })), 'the agent\'s report');
  assert.ok(details.includes('Ubuntu'));
  await large.getByRole('button', { name: 'Close' }).click();
  await tile(page, `3${MARKED}`).dblclick();
  const marked = await large.locator('dl').textContent();
  assert.ok(marked.includes(`Help request${MARKED}: ${MARKED}`), marked.slice(0, 200));
  assert.deepEqual(await hiddenLeft(page), []);
  for (const [where, bidi] of await placesOfMarked(page, MARKED)) assert.equal(bidi, 'isolate', where);
  await large.getByRole('button', { name: 'Close' }).click();
  assert.deepEqual(await c.check(), []);
});

test('hostile chat lines, survey answers, log entries and the teacher\'s own texts show as text', async () => {
  const page = c.page;
  await page.getByText('Chats', { exact: false }).first().click();
  const chat = page.getByRole('region', { name: 'Chat <i>chat</i>' });
  const lines = await chat.getByRole('log', { name: 'Chat lines' }).textContent();
  for (const h of HOSTILE) assert.ok(lines.includes(visibleText(h)));
  await page.locator('#surveys-summary').click();
  const survey = page.getByRole('region', { name: `Survey ${HOSTILE[1]}` });
  const s = await survey.textContent();
  assert.ok(s.includes(HOSTILE[0]) && s.includes(HOSTILE[2]));
  // Several names on one line: each in an element of its own, isolated, hidden characters shown as marks.
  const others = await survey.getByText(/^Other answers from/).evaluate((p) => ({
    text: p.textContent, names: [...p.children].map((n) => [n.tagName, getComputedStyle(n).unicodeBidi]),
  }));
  assert.deepEqual(others.names, [['BDI', 'isolate'], ['BDI', 'isolate']]);
  assert.ok(others.text.includes('‹U+202E›evil‹U+202C›'), others.text);
  // The log names who ended and whose lines were dropped, as text.
  const log = await page.getByRole('log', { name: 'Messages' }).textContent();
  assert.ok(log.includes(`${MARKED} refused the connection.`), log.slice(0, 300));
  assert.ok(log.includes(`${MARKED} wrote too fast: 21 chat lines were dropped.`));
  assert.ok(log.includes(`to open ${HOSTILE[0]}.`));
  // Every place that shows it isolates it; nothing hidden is left.
  const places = await placesOfMarked(page, MARKED);
  assert.ok(places.length >= 12, JSON.stringify(places));
  for (const [where, bidi] of places) assert.equal(bidi, 'isolate', where);
  assert.deepEqual(await hiddenLeft(page), []);
  assert.equal(await page.locator('.panels img, .panels script, .panels svg, .panels b, .panels i, .messages b').count(), 0);
  // What the teacher types is sent as typed, and comes back as text.
  const box = chat.getByLabel('Write to <i>chat</i>');
  await box.fill(HOSTILE[1]);
  await chat.getByRole('button', { name: 'Send to <i>chat</i>' }).click();
  await chat.locator('li.teacher').filter({ hasText: HOSTILE[1] }).waitFor();
  assert.ok(fake.commands.includes(`sendChat:196608:${HOSTILE[1]}`), 'the chat line reaches the host as typed');
  assert.deepEqual(await c.check(), []);
});

test('help requests: newest first with their times, each dismissed', async () => {
  const page = c.page;
  const help = page.getByRole('list', { name: 'Help requests, newest first' });
  const items = help.getByRole('listitem');
  assert.equal(await items.count(), HOSTILE.length);
  const times = await items.locator('.when').first().textContent();
  assert.match(times, /^\d\d:\d\d:\d\d/);
  // The newest (the latest At) is on top.
  assert.ok((await items.first().textContent()).includes(HOSTILE[4].slice(0, 50)));
  retell(0, { Help: { Name: '', Message: 'now', At: Date.now(), Seq: 10 } });
  await items.first().filter({ hasText: 'now' }).waitFor();
  await help.getByRole('button', { name: /^Dismiss 0</ }).click();
  await until(() => fake.commands.includes('sendActionCommand:65536:7'), 'the dismissal reaches the host');
  await page.waitForFunction(() => document.querySelectorAll('[aria-label="Help requests, newest first"] li').length === 4);
  // A hand lowered on the student's machine.
  retell(1, { Help: null });
  await page.waitForFunction(() => document.querySelectorAll('[aria-label="Help requests, newest first"] li').length === 3);
  assert.equal(await page.title(), '(3) Class console');
});

test('hostile gateway and directory rows, and icons, show as text or are drawn from their bytes', async () => {
  const page = c.page;
  await page.getByText('Gateway', { exact: true }).click();
  await page.getByLabel('Gateway address').fill('127.0.0.1');
  fake.onCommand = (text) => {
    if (text.startsWith('browseGateway:')) {
      fake.broadcast({ Host: 'gateway', Id: 65600, Kind: 'browse', State: 'connecting', Rows: [], End: null });
      fake.broadcast({
        Host: 'gateway', Id: 65600, Kind: 'browse', State: 'done', End: null,
        Rows: HOSTILE.map((h, i) => ({ ClientName: h, IPAddress: `10.9.9.${i}${h}` })),
      });
    } else if (text.startsWith('getSchools:')) {
      fake.broadcast({ Host: 'gateway', Id: 65601, Kind: 'getSchools', State: 'done', End: null, Rows: HOSTILE.map((h) => ({ [h]: h, SCHOOL: h })) });
    }
  };
  await page.getByRole('button', { name: 'Browse students' }).click();
  const browse = page.getByRole('region', { name: 'Students on the gateway' });
  await browse.getByRole('table').waitFor();
  const rows = await browse.textContent();
  for (const h of HOSTILE) assert.ok(rows.includes(visibleText(h)));
  await browse.getByRole('checkbox', { name: `Pick ${HOSTILE[0]}` }).check();
  await browse.getByRole('button', { name: 'Connect the picked students' }).click();
  const sent = await until(() => fake.commands.find((t) => t.startsWith('connectClient:{')), 'the connect reaches the host');
  assert.deepEqual(JSON.parse(sent.slice('connectClient:'.length)), { Gateway: '127.0.0.1', Port: '3085', ipAddress: `10.9.9.0${HOSTILE[0]}`, Name: HOSTILE[0] });
  await page.getByRole('button', { name: 'Show schools' }).click();
  const schools = page.getByRole('region', { name: 'Schools' });
  await schools.getByRole('table').waitFor();
  assert.ok((await schools.locator('thead').textContent()).includes(HOSTILE[1]));
  assert.equal(await page.locator('.panels img, .panels script, .panels svg').count(), 0);
  for (const [where, bidi] of await placesOfMarked(page, MARKED)) assert.equal(bidi, 'isolate', where);

  // Icons: a real PNG is drawn; markup posing as an icon is not.
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  await page.getByText('Web limits', { exact: true }).click();
  fake.broadcast({ Host: 'icon', Site: 'site.example', State: 'ok', Data: png, Reason: 0 });
  fake.broadcast({ Host: 'icon', Site: HOSTILE[0], State: 'ok', Data: b64('<svg xmlns="http://www.w3.org/2000/svg" onload="window.__pwned=1"/>'), Reason: 0 });
  const list = page.getByRole('list', { name: 'Web filter' });
  await list.getByRole('img', { name: 'Icon of site.example' }).waitFor();
  await list.getByRole('img', { name: 'The icon could not be read' }).waitFor();
  assert.ok((await list.textContent()).includes(HOSTILE[0]));
  assert.deepEqual(await c.check(), []);
});

test('a class list and a chat named with markup stay text after a reload', async () => {
  const page = c.page;
  await page.getByText('Class lists', { exact: true }).click();
  await page.getByLabel('Save the class as').fill(HOSTILE[2].slice(0, 60));
  await page.getByRole('button', { name: 'Save class list' }).click();
  await page.reload();
  await page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
  await page.getByText('Class lists', { exact: true }).click();
  const options = await page.getByLabel('Class list', { exact: true }).locator('option').allTextContents();
  assert.ok(options.some((o) => o.startsWith(HOSTILE[2].slice(0, 60))));
  await page.getByText('Chats', { exact: false }).first().click();
  await page.getByRole('region', { name: 'Chat <i>chat</i>' }).waitFor();
  assert.deepEqual(await c.check(), []);
});
