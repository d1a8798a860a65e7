// A page whose host has gone says so, claims no student's state and sends nothing; it says
// the host cannot be reached and keeps trying (one line in the log however many tries), comes
// back by itself when the link to the host does, and, when a new host (with a new token)
// answers in its place, tells the teacher to open the printed address again and stops trying.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { launch, startHost, openConsole, tile, until } from './helpers.js';

let browser;

before(async () => { browser = await launch(); });
after(async () => { if (browser) await browser.close(); });

/** A free port on loopback, for a host that must start where the page will look for it. */
function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

async function consoleIn(url, { clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The teacher's name is kept from an earlier lesson, so the page does not ask for it.
  await context.addInitScript(() => localStorage.setItem('tutor-console.teacher-name', 'Ms Test'));
  // Every WebSocket the page makes is counted: its tries to reach the host.
  await context.addInitScript(() => {
    const Native = window.WebSocket;
    window.__tries = 0;
    window.WebSocket = class extends Native {
      constructor(...args) { super(...args); window.__tries++; }
    };
  });
  // The page's clock, which the test may run ahead past every pause the page could take.
  if (clock) await context.clock.install();
  return openConsole(browser, url, { context });
}

const tries = (page) => page.evaluate(() => window.__tries);
/** The lines of the Messages log that match. */
const logLines = (page, words) => page.getByRole('log').getByRole('listitem').filter({ hasText: words }).count();

const ACTIONS = ['Lock', 'Unlock', 'Message', 'Open a web address on', 'Chat with', 'Survey', 'Register', 'Student actions for', 'Disconnect'];

/** What the page shows once it is not live: checked the same way after every way of losing the host. */
async function notLive(page, count) {
  await page.getByRole('alert').filter({ hasText: 'Not live.' }).waitFor();
  // The tiles are drawn again after the banner shows: read them once they have been.
  await page.getByText(`${count} students: state unknown`).waitFor();
  const text = await page.locator('body').innerText();
  assert.doesNotMatch(text, /\bconnected\b/i, 'nothing claims a student is connected');
  const options = page.getByRole('listbox', { name: 'Students' }).getByRole('option');
  assert.equal(await options.count(), count, 'the class still shows, as it was');
  for (const name of await options.evaluateAll((ts) => ts.map((t) => t.textContent))) assert.match(name, /State unknown/);
  for (const a of ACTIONS) {
    const button = page.getByRole('button', { name: new RegExp(`^${a} \\d+ students?`) });
    assert.equal(await button.isDisabled(), true, `${a} is disabled`);
  }
  for (const name of ['Connect', 'Remove ended tiles']) assert.equal(await page.getByRole('button', { name, exact: true }).isDisabled(), true, name);
}

test('the host stops: the page says it is not live, claims no state and can send nothing', async () => {
  const host = await startHost(['--demo', '4']);
  let c;
  try {
    c = await consoleIn(host.url);
    const page = c.page;
    await tile(page, 'PC-04').filter({ hasText: 'Connected' }).waitFor();
    assert.equal(await page.getByRole('alert').filter({ hasText: 'Not live.' }).count(), 0);
    // A dialog open when the host goes: its OK no longer sends.
    await tile(page, 'PC-01').click();
    await page.getByRole('button', { name: 'Message 1 student…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Message PC-01' });
    await dialog.getByLabel('Message').fill('Pens down');
    await host.stop();
    await page.waitForFunction(() => document.getElementById('dialog-ok').matches(':disabled'));
    assert.equal(await dialog.getByRole('button', { name: 'Send to PC-01' }).isDisabled(), true);
    await dialog.getByLabel('Message').press('Enter');
    assert.equal(await dialog.isVisible(), true, 'Enter does not send either');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await notLive(page, 4);
    // It says the host cannot be reached, and keeps trying: once in the log, however many tries.
    await page.getByRole('alert').filter({ hasText: 'The host cannot be reached' }).waitFor();
    assert.doesNotMatch(await page.locator('#not-live').innerText(), /no longer tries|open the address/i);
    const first = await tries(page);
    await until(async () => await tries(page) >= first + 3, 'three more tries');
    assert.equal(await logLines(page, 'The host cannot be reached'), 1, 'one log line');
    assert.equal(await page.getByRole('alert').filter({ hasText: 'The host cannot be reached' }).count(), 1);
    // Up close, the student's actions are disabled too; the close-up itself still opens and closes.
    await tile(page, 'PC-02').dblclick();
    const large = page.getByRole('dialog', { name: /^PC-02/ });
    await large.waitFor();
    for (const name of ['Lock', 'Message…', 'Disconnect…']) assert.equal(await large.getByRole('button', { name, exact: true }).isDisabled(), true, name);
    await large.getByRole('button', { name: 'Close', exact: true }).click();
    assert.deepEqual(await c.check(), []);
  } finally {
    if (c) await c.context.close();
    await host.stop();
  }
});

test('a new host on the same port, with a new token: the page says to open the printed address again and stops trying', async () => {
  const first = await startHost(['--demo', '2']);
  let second;
  let c;
  try {
    c = await consoleIn(first.url, { clock: true });
    const page = c.page;
    await tile(page, 'PC-02').filter({ hasText: 'Connected' }).waitFor();
    const port = new URL(first.url).port;
    await first.stop();
    await notLive(page, 2);
    await page.getByRole('alert').filter({ hasText: 'The host cannot be reached' }).waitFor();
    second = await startHost(['--web', `127.0.0.1:${port}`]);
    assert.notEqual(second.url, first.url, 'a new token');
    const alert = page.getByRole('alert').filter({ hasText: /started again.*Open the address it printed \(or its sign-in file\)/ });
    await alert.waitFor();
    assert.match(await alert.innerText(), /no longer tries/);
    await notLive(page, 2);
    // However long the page waits, it tries no more: its clock is run past every pause.
    const made = await tries(page);
    await page.clock.runFor(10 * 60 * 1000);
    assert.equal(await tries(page), made, 'no try after the refusal');
    // Neither the banner nor the top line promises that the page comes back by itself.
    const said = `${await page.locator('#not-live').innerText()}\n${await page.locator('#link-status').innerText()}`;
    assert.doesNotMatch(said, /keeps trying|reconnects by itself|Reconnecting|trying to reach/);
    assert.equal(await logLines(page, /did not take this page's token/), 1);
    assert.deepEqual(await c.check(), []);
  } finally {
    if (c) await c.context.close();
    await first.stop();
    if (second) await second.stop();
  }
});

/**
 * A relay on 127.0.0.1:port to the host on 127.0.0.2:port, standing for the network between
 * page and host: cut, it closes every connection and takes no new one; open again, it relays.
 */
class Relay {
  constructor(port) { this.port = port; this.sockets = new Set(); }

  open() {
    this.server = net.createServer((page) => {
      const host = net.connect(this.port, '127.0.0.2');
      for (const s of [page, host]) {
        this.sockets.add(s);
        s.on('error', () => { page.destroy(); host.destroy(); });
        s.on('close', () => { this.sockets.delete(s); page.destroy(); host.destroy(); });
      }
      page.pipe(host);
      host.pipe(page);
    });
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.port, '127.0.0.1', resolve);
    });
  }

  async cut() {
    const closed = new Promise((r) => this.server.close(r));
    for (const s of this.sockets) s.destroy();
    await closed;
  }
}

test('the link comes back: the page is live again by itself, with the class as the host tells it now', async () => {
  const port = await freePort();
  const host = await startHost(['--web', `127.0.0.2:${port}`, '--demo', '3']);
  const token = new URL(host.url).searchParams.get('token');
  const relay = new Relay(port);
  await relay.open();
  let c;
  let other;
  try {
    c = await consoleIn(`http://127.0.0.1:${port}/?token=${token}`);
    const page = c.page;
    await tile(page, 'PC-03').filter({ hasText: 'Connected' }).waitFor();
    await relay.cut();
    await notLive(page, 3);
    // Meanwhile a page that still reaches the host locks a student.
    other = await consoleIn(host.url);
    await tile(other.page, 'PC-02').click();
    await other.page.getByRole('button', { name: 'Lock 1 student', exact: true }).click();
    await tile(other.page, 'PC-02').filter({ hasText: 'Locked' }).waitFor();
    await relay.open();
    await page.getByText('3 of 3 students connected').waitFor();
    await tile(page, 'PC-02').filter({ hasText: 'Locked' }).waitFor();
    assert.equal(await page.getByRole('alert').filter({ hasText: 'Not live.' }).count(), 0, 'the banner is gone');
    assert.equal(await page.getByRole('button', { name: 'Connect', exact: true }).isEnabled(), true);
    const before = host.commands().filter((t) => t.startsWith('lockClient:')).length;
    await page.getByRole('button', { name: 'Lock 3 students', exact: true }).click();
    await page.getByRole('status').filter({ hasText: 'Locked 3 students.' }).waitFor();
    // The host's log arrives apart from what the pages hear.
    await until(() => host.commands().filter((t) => t.startsWith('lockClient:')).length > before, 'commands reach the host again');
    for (const name of ['PC-01', 'PC-03']) await tile(other.page, name).filter({ hasText: 'Locked' }).waitFor();
    assert.deepEqual(await c.check(), []);
    assert.deepEqual(await other.check(), []);
  } finally {
    if (c) await c.context.close();
    if (other) await other.context.close();
    await relay.cut().catch(() => {});
    await host.stop();
  }
});
