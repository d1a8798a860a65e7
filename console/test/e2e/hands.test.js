// Raised hands in a real class: the host program with simulated students connected by
// address. The demo students raise their hands by themselves (every fifth student, from the
// third; first 60 to 300 s after they start) and lower them 20 to 60 s later, so hands come
// and go while the test runs: each check reads the page at one instant and waits until what
// it shows agrees with itself, and each action takes whichever request is on screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { connectedClass, until, PATIENCE_MS } from './helpers.js';

const COUNT = 20;
const RAISERS = ['PC-03', 'PC-08', 'PC-13', 'PC-18'];
// Any seed works; with this one the first two hands go up about a minute in, seconds apart.
const SEED = 12;
// A student raises a hand at the latest 300 s after the class starts: waits for a hand take
// that on top of the usual patience.
const HAND_PATIENCE_MS = 300000 + PATIENCE_MS;
const TITLE = 'Class console';

let students;
let c;

let made;
before(async () => {
  made = await connectedClass(COUNT, { seed: SEED });
  ({ students, c } = made);
});

after(async () => {
  if (made) await made.stop();
});

const requests = () => c.page.getByRole('list', { name: 'Help requests, newest first' });

/**
 * What the page shows of the hands at one instant: the tab's title, the panel's heading, the
 * requests (machine, time, text, whether the first is on screen) and every tile in order
 * (name, hand line, look). PC-01 never raises a hand: its look is the unmarked one.
 */
function handsShown() {
  return c.page.evaluate(() => {
    const look = (node) => { const st = getComputedStyle(node); return `${st.boxShadow}|${st.borderColor}|${st.backgroundColor}`; };
    const list = document.querySelector('ol[aria-label="Help requests, newest first"]');
    const items = list ? [...list.children] : [];
    const onScreen = (node) => {
      const r = node.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 20), r.top + Math.min(r.height / 2, 8));
      return r.width > 0 && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && r.right <= innerWidth && node.contains(hit);
    };
    const tiles = [...document.querySelectorAll('#grid [role=option]')];
    return {
      title: document.title,
      summary: document.getElementById('help-summary').textContent,
      open: document.getElementById('panel-help').open,
      requests: items.map((li) => ({
        machine: li.querySelector('button[aria-label^="Dismiss "]').getAttribute('aria-label').slice('Dismiss '.length),
        when: li.querySelector('.when').textContent.trim(),
        text: li.querySelector('.text').textContent,
      })),
      firstOnScreen: items.length > 0 && onScreen(items[0]),
      tiles: tiles.map((t) => ({ name: t.querySelector('.name').textContent, hand: t.querySelector('.hand').textContent, look: look(t) })),
      plain: look(tiles.find((t) => t.querySelector('.name').textContent === 'PC-01')),
    };
  });
}

/** Why what the page shows disagrees with itself, or '' when it agrees. */
function disagreement(s) {
  const n = s.requests.length;
  if (s.title !== (n ? `(${n}) ${TITLE}` : TITLE)) return `title "${s.title}" for ${n} requests`;
  if (s.summary !== (n ? `Help requests (${n})` : 'Help requests')) return `heading "${s.summary}" for ${n} requests`;
  const marked = s.tiles.filter((t) => t.hand);
  if (marked.length !== n) return `${marked.length} tiles marked for ${n} requests`;
  for (const r of s.requests) {
    const t = s.tiles.find((x) => x.name === r.machine);
    if (!t || t.hand !== `Hand raised: ${r.text}`) return `the tile of ${r.machine} says "${t && t.hand}"`;
    if (t.look === s.plain) return `the tile of ${r.machine} looks like one without a hand`;
    if (!RAISERS.includes(r.machine)) return `a hand from ${r.machine}, who never raises one`;
  }
  return '';
}

/** Waits until the page agrees with itself while it shows at least `least` hands; returns what it shows. */
function handsAgree(least, more = () => '') {
  let last = '';
  return until(async () => {
    const s = await handsShown();
    last = s.requests.length < least ? `${s.requests.length} requests` : disagreement(s) || more(s);
    return last ? null : s;
  }, `${least} or more hands shown as one (last: ${last})`, HAND_PATIENCE_MS);
}

/**
 * Clicks a button of the request on top and resolves with that request, as it read when
 * clicked. A request whose student lowers the hand first is left for the next on top: the
 * click is bound to the button found, never to one drawn later in its place.
 */
async function onTopRequest(button) {
  for (;;) {
    const { requests: [r] } = await handsAgree(1);
    const found = requests().getByRole('button', { name: `${button} ${r.machine}`, exact: true });
    if (await found.count() !== 1) continue;
    const handle = await found.elementHandle();
    const shown = await handle.evaluate((b) => {
      const li = b.closest('li');
      return li && { when: li.querySelector('.when').textContent.trim(), text: li.querySelector('.text').textContent };
    }).catch(() => null);
    if (!shown) continue;
    try {
      await handle.click();
      return { machine: r.machine, ...shown };
    } catch (e) {
      // The list was drawn again meanwhile (a hand came or went): take the one on top now.
      if (await handle.evaluate((b) => b.isConnected).catch(() => false)) throw e;
    }
  }
}

/** Resolves once the request is no longer listed (a hand raised again is another request). */
function requestGone(r) {
  return c.page.waitForFunction(([machine, when]) => ![...document.querySelectorAll('ol[aria-label="Help requests, newest first"] > li')]
    .some((li) => li.querySelector(`button[aria-label="Dismiss ${machine}"]`) && li.querySelector('.when').textContent.trim() === when),
  [r.machine, r.when], { timeout: HAND_PATIENCE_MS });
}

test('a hand goes up: on screen at once with the panel folded, counted in the title, its tile marked', async () => {
  const page = c.page;
  assert.equal(await page.title(), TITLE);
  await page.getByText('No student is asking for help.').waitFor();
  await page.locator('#help-summary').click();
  assert.equal(await page.locator('#panel-help').evaluate((d) => d.open), false, 'folded');
  await page.waitForFunction((t) => document.title !== t, TITLE, { timeout: HAND_PATIENCE_MS });
  // The new hand unfolded the panel: its request is on screen, on top.
  const s = await handsAgree(1, (x) => (x.open && x.firstOnScreen ? '' : 'the newest request is not on screen'));
  assert.match(s.title, /^\(\d+\) Class console$/);
  assert.deepEqual(await c.check(), []);
});

test('from a request: the student up close, a chat with the student, a dismissal that reaches the student', async () => {
  const page = c.page;
  const seen = await onTopRequest('Open large:');
  const large = page.getByRole('dialog', { name: new RegExp(`^${seen.machine}`) });
  await large.waitFor();
  // The request shows up close as on the tile, with its own dismissal (neither, if the
  // student has lowered the hand meanwhile).
  let last;
  await until(async () => {
    last = await page.evaluate((m) => ({
      details: document.getElementById('closeup-details').textContent,
      dismiss: [...document.querySelectorAll('#closeup button')].some((b) => b.textContent === 'Dismiss the help request'),
      hand: [...document.querySelectorAll('#grid [role=option]')].find((t) => t.querySelector('.name').textContent === m).querySelector('.hand').textContent,
    }), seen.machine);
    const help = last.hand.replace(/^Hand raised: /, '');
    return last.hand ? last.dismiss && last.details.includes(help) : !last.dismiss && !last.details.includes(seen.text);
  }, `the close-up of ${seen.machine} shows its request as the tile does`).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(last)}`); });
  assert.doesNotMatch(await large.textContent(), /null|undefined/);
  await large.getByRole('button', { name: 'Close', exact: true }).click();
  await large.waitFor({ state: 'hidden' });

  const asked = await onTopRequest('Chat with');
  const naming = page.getByRole('dialog', { name: 'Chat with 1 student' });
  await naming.getByRole('button', { name: 'Start the chat' }).click();
  const chat = page.getByRole('region', { name: 'Chat 1', exact: true });
  await chat.getByRole('listitem').filter({ hasText: asked.machine }).first().waitFor();
  await students.waitFor((r) => r.some((x) => x.what === 'chat-invite' && x.student === asked.machine), PATIENCE_MS, `the invitation of ${asked.machine}`);
  await chat.getByRole('button', { name: 'Close Chat 1' }).click();
  await page.getByRole('dialog', { name: 'Close Chat 1?' }).getByRole('button', { name: 'Close Chat 1' }).click();
  await page.getByRole('region', { name: 'Chat 1, closed' }).getByRole('button', { name: 'Dismiss Chat 1' }).click();

  const cleared = () => students.received.filter((x) => x.what === 'action' && x.text === 'clear help request');
  const before = cleared().length;
  const dismissed = await onTopRequest('Dismiss');
  await students.waitFor(() => cleared().length > before, PATIENCE_MS, 'the dismissal');
  assert.deepEqual(cleared().slice(before).map((x) => x.student), [dismissed.machine]);
  await requestGone(dismissed);
  await handsAgree(0);
  assert.deepEqual(await c.check(), []);
});

test('raised hands first, then "Dismiss all" clears every hand on the students\' machines too', async () => {
  const page = c.page;
  const tileNames = (s) => s.tiles.map((t) => t.name);
  const byName = (a, b) => a.localeCompare(b, undefined, { numeric: true });
  await page.getByLabel('Raised hands first').check();
  // Two hands at once: the tiles with a hand lead, each part in the order of names.
  const s = await handsAgree(2, (x) => {
    const hands = x.tiles.filter((t) => t.hand).map((t) => t.name);
    const rest = x.tiles.filter((t) => !t.hand).map((t) => t.name);
    const want = [...hands.sort(byName), ...rest.sort(byName)];
    return JSON.stringify(tileNames(x)) === JSON.stringify(want) ? '' : `tiles in the order ${tileNames(x).join(' ')}`;
  });
  assert.equal(s.tiles.length, COUNT);
  await page.getByLabel('Raised hands first').uncheck();
  const inOrder = Array.from({ length: COUNT }, (_, i) => `PC-${String(i + 1).padStart(2, '0')}`);
  await until(async () => JSON.stringify(tileNames(await handsShown())) === JSON.stringify(inOrder), 'the tiles back in the order of names');

  const cleared = () => students.received.filter((x) => x.what === 'action' && x.text === 'clear help request');
  const before = cleared().length;
  const listed = await handsShown();
  await page.getByRole('button', { name: /^Dismiss all \d+$/ }).click();
  const said = await page.getByRole('status').filter({ hasText: /^\d\d:\d\d:\d\d Dismissed \d+ help requests\.$/ }).textContent();
  const n = Number(/Dismissed (\d+)/.exec(said)[1]);
  assert.ok(n >= 2, said);
  await students.waitFor(() => cleared().length - before >= n, PATIENCE_MS, `${n} dismissals`);
  const reached = cleared().slice(before).map((x) => x.student);
  assert.equal(reached.length, n);
  assert.equal(new Set(reached).size, n, `each once: ${reached}`);
  // The requests listed when the teacher clicked are gone (a hand raised since is a new one).
  for (const r of listed.requests.filter((x) => reached.includes(x.machine))) await requestGone(r);
  await handsAgree(0);
  assert.deepEqual(await c.check(), []);
});
