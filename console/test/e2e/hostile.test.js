// Texts students control, made hostile, in every place the page shows them: machine and user
// names, chat lines, help texts, survey answers, registration fields, the browser's titles and
// addresses, gateway and directory rows, icons and pictures. They must show as text and run
// nothing. A stand-in host sends them: the demo class never says such things.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost } from './fake_host.js';
import { launch, openConsole, tile, until } from './helpers.js';
import { visibleText } from '../../src/lib/visible_text.js';

const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '<script>window.__pwned=1</script>',
  '"\'><svg onload=window.__pwned=1>',
  '\u202Eevil\u202C \u05e9\u05dc\u05d5\u05dd & é',
  `long ${'W'.repeat(3000)}`,
];
const b64 = (s) => Buffer.from(s).toString('base64');
const ev = (nc, id, data, extra = {}) => ({ NC: String(nc), ID: String(id), ...extra, ...(data === undefined ? {} : { Data: data }) });
const did = (text) => ({ Host: 'did', Text: text, At: String(Date.now()) });

let fake;
let browser;
let c;

function classSnapshot() {
  const msgs = [did('update:{"UserName":"t","OperatorName":"<b>Ms</b>"}'), did(`setWebFilter:${HOSTILE[0]}\nsite.example`)];
  HOSTILE.forEach((h, i) => {
    const id = 65536 + i;
    msgs.push(ev(1, id, JSON.stringify({ ipAddress: '127.0.0.1' })));
    msgs.push(ev(4, id, { Connected: '1', Name: `${i}${h}`, IPAddress: `127.0.0.1:${5000 + i}`, UserName: h, ProductCode: '' }));
    msgs.push(ev(12, id, { Platform: '1006' }));
    msgs.push(ev(8, id, { userName: h, firstName: h, lastName: h, className: h, studentID: h }));
    msgs.push(ev(71, id, { CMD: '1', HWND: '1', URL: `javascript:window.__pwned=1//${h}`, Title: h }));
    msgs.push({ Host: 'at', At: String(Date.UTC(2026, 0, 1, 9, i)) });
    msgs.push(ev(80, id, { Name: h, Message: h }));
    msgs.push(ev(235, id, { text: h }));
  });
  msgs.push(did('createChat:0:<i>chat</i>'), ev(20, 196608));
  HOSTILE.forEach((h, i) => {
    msgs.push(did(`inviteToChat:196608:${65536 + i}`), ev(21, 65536 + i, '196608'));
    msgs.push({ Host: 'at', At: '1767258000000' }, ev(23, 65536 + i, { Name: h, Msg: h }, { ChatID: '196608' }));
  });
  msgs.push(did(`createSurvey:0:${HOSTILE[1]}\t${HOSTILE[0]};${HOSTILE[2]}`), ev(40, 262144));
  HOSTILE.forEach((h, i) => msgs.push(did(`addSessionToSurvey:262144:${65536 + i}`)));
  msgs.push(did('sendSurvey:262144'));
  [1, 2, 999, -5, 2].forEach((a, i) => msgs.push(ev(41, 65536 + i, String(a), { SurveyID: '262144' })));
  // A broken picture and an HTML "image" file.
  msgs.push(ev(6, 65536, 'AAAA', { width: '65535', height: '65535' }));
  msgs.push(ev(11, 65537, b64(`<html><script>window.__pwned=1</script></html>`)));
  return msgs;
}

before(async () => {
  fake = await new FakeHost().start();
  fake.snapshot = classSnapshot();
  browser = await launch();
  c = await openConsole(browser, fake.url);
  await tile(c.page, `0${HOSTILE[0]}`).waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (fake) await fake.stop();
});

test('hostile names, sites, help texts and registrations show as text on tiles and up close', async () => {
  const page = c.page;
  const tiles = page.getByRole('listbox', { name: 'Students' }).getByRole('option');
  assert.equal(await tiles.count(), HOSTILE.length);
  const text = await page.locator('#grid').textContent();
  // Characters that hide or turn text around show as marks.
  for (const h of HOSTILE) assert.ok(text.includes(visibleText(h)), `the grid shows ${h.slice(0, 30)} as text`);
  assert.equal(await page.locator('#grid img, #grid script, #grid svg').count(), 0, 'no markup was made');
  await tile(page, `2${HOSTILE[2]}`).dblclick();
  const large = page.locator('#closeup');
  await large.waitFor();
  assert.equal(await large.getByRole('heading').first().textContent(), `2${HOSTILE[2]} (${HOSTILE[2]})`);
  const details = await large.locator('dl').textContent();
  assert.ok(details.includes(`First name: ${HOSTILE[2]}`));
  assert.ok(details.includes(`javascript:window.__pwned=1//${HOSTILE[2]}`));
  assert.ok(details.includes('Ubuntu'));
  await large.getByRole('button', { name: 'Close' }).click();
  assert.deepEqual(await c.check(), []);
});

test('hostile chat lines, survey answers and the teacher\'s own texts show as text', async () => {
  const page = c.page;
  await page.getByText('Chats', { exact: false }).first().click();
  const chat = page.getByRole('region', { name: 'Chat <i>chat</i>' });
  const lines = await chat.getByRole('log', { name: 'Chat lines' }).textContent();
  for (const h of HOSTILE) assert.ok(lines.includes(h));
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
  assert.doesNotMatch(others.text, /[\u200B-\u200F\u202A-\u202E\u2066-\u2069]/);
  // Names in the chat's members and lines, the answer table and the help list: each isolated,
  // with hidden characters shown as marks (a line's own text stays as written).
  const names = await page.evaluate(() => {
    const where = '[aria-label="Chat lines"] .who, [aria-label="Answers by student"] td bdi, '
      + '[aria-label="Help requests, newest first"] .who';
    return [...document.querySelectorAll(`${where}, ul.members li bdi`)]
      .map((n) => [n.tagName, getComputedStyle(n).unicodeBidi, n.textContent]);
  });
  assert.ok(names.length >= 3 * HOSTILE.length, JSON.stringify(names.length));
  for (const [tag, bidi, text] of names) {
    assert.deepEqual([tag, bidi], ['BDI', 'isolate'], text);
    assert.doesNotMatch(text, /[\u200B-\u200F\u202A-\u202E\u2066-\u2069]/);
  }
  assert.ok(names.some(([, , text]) => text.includes('‹U+202E›evil')));
  assert.equal(await page.locator('.panels img, .panels script, .panels svg, .panels b, .panels i').count(), 0);
  // What the teacher types is sent as typed, and comes back as text.
  const box = chat.getByLabel('Write to <i>chat</i>');
  await box.fill(HOSTILE[1]);
  await chat.getByRole('button', { name: 'Send to <i>chat</i>' }).click();
  await chat.locator('li.teacher').filter({ hasText: HOSTILE[1] }).waitFor();
  await until(() => fake.commands.includes(`sendChat:196608:${HOSTILE[1]}`), 'the chat line reaches the host as typed');
  assert.deepEqual(await c.check(), []);
});

test('help requests: newest first with their times, each dismissed', async () => {
  const page = c.page;
  const help = page.getByRole('list', { name: 'Help requests, newest first' });
  const items = help.getByRole('listitem');
  assert.equal(await items.count(), HOSTILE.length);
  const times = await items.locator('.when').first().textContent();
  assert.match(times, /^\d\d:\d\d:\d\d/);
  // The newest (announced last) is on top.
  assert.ok((await items.first().textContent()).includes(HOSTILE[4].slice(0, 50)));
  fake.broadcast(ev(80, 65536, { Message: 'now' }));
  await items.first().filter({ hasText: 'now' }).waitFor();
  await help.getByRole('button', { name: /^Dismiss 0</ }).click();
  await until(() => fake.commands.includes('sendActionCommand:65536:7'), 'the dismissal reaches the host');
  await page.waitForFunction(() => document.querySelectorAll('[aria-label="Help requests, newest first"] li').length === 4);
  fake.broadcast(ev(81, 65537));
  await page.waitForFunction(() => document.querySelectorAll('[aria-label="Help requests, newest first"] li').length === 3);
});

test('hostile gateway and directory rows, and icons, show as text or are drawn from their bytes', async () => {
  const page = c.page;
  await page.getByText('Gateway', { exact: true }).click();
  await page.getByLabel('Gateway address').fill('127.0.0.1');
  fake.onCommand = (text) => {
    if (text.startsWith('browseGateway:')) {
      const rest = text.slice('browseGateway:'.length);
      fake.broadcast(ev(1, 65600, rest));
      fake.broadcast(ev(4, 65600, { Connected: '1', IPAddress: '127.0.0.1' }));
      fake.broadcast(ev(60, 65600, HOSTILE.map((h, i) => ({ ClientName: h, IPAddress: `10.9.9.${i}${h}` }))));
    } else if (text.startsWith('getSchools:')) {
      fake.broadcast(ev(4, 65601, { Connected: '1', IPAddress: '127.0.0.1', GetSchools: '1' }));
      fake.broadcast(ev(121, 65601, HOSTILE.map((h) => ({ [h]: h, SCHOOL: h }))));
    }
  };
  await page.getByRole('button', { name: 'Browse students' }).click();
  const browse = page.getByRole('region', { name: 'Students on the gateway' });
  await browse.getByRole('table').waitFor();
  const rows = await browse.textContent();
  for (const h of HOSTILE) assert.ok(rows.includes(h));
  await browse.getByRole('checkbox', { name: `Pick ${HOSTILE[0]}` }).check();
  await browse.getByRole('button', { name: 'Connect the picked students' }).click();
  const sent = await until(() => fake.commands.find((t) => t.startsWith('connectClient:{')), 'the connect reaches the host');
  assert.deepEqual(JSON.parse(sent.slice('connectClient:'.length)), { Gateway: '127.0.0.1', Port: '3085', ipAddress: `10.9.9.0${HOSTILE[0]}`, Name: HOSTILE[0] });
  await page.getByRole('button', { name: 'Show schools' }).click();
  const schools = page.getByRole('region', { name: 'Schools' });
  await schools.getByRole('table').waitFor();
  assert.ok((await schools.locator('thead').textContent()).includes(HOSTILE[1]));
  assert.equal(await page.locator('.panels img, .panels script, .panels svg').count(), 0);

  // Icons: a real PNG is drawn; markup posing as an icon is not.
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  await page.getByText('Web limits', { exact: true }).click();
  fake.broadcast(ev(70, 0, { Address: 'site.example', Icon: png }));
  fake.broadcast(ev(70, 0, { Address: HOSTILE[0], Icon: b64('<svg xmlns="http://www.w3.org/2000/svg" onload="window.__pwned=1"/>') }));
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
  assert.deepEqual(await c.check(), []);
});
