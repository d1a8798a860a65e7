// A tile's state is on screen, whole, at every size the fit chooses: its words, or where room
// is short a mark with its words read aloud and in a tooltip. "On screen" is what the eye
// gets: inside every box that clips it, inside the window, and on top where it stands. The
// members of a chat say whether they joined or were only invited, in full. The small things
// around a tile: its selection tick stays off the machine's name at the top left of the
// picture, its hand is read whole when pointed at or focused, and up close a web address
// wraps where a reader expects it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost, tileMessage } from './fake_host.js';
import { launch, openConsole, until } from './helpers.js';

let browser;
before(async () => { browser = await launch(); });
after(async () => { if (browser) await browser.close(); });

const CHAT = 196608;
const REGISTER = { Asked: true, Request: { FlagUserName: '1' }, Answer: null };
// Every state a tile can be in, and the most a tile can say at once, in turn.
const KINDS = [
  { want: ['Connected'] },
  { more: { Locked: true }, want: ['Locked'] },
  { more: { Chat: { Id: CHAT, Member: 'joined' }, Registration: REGISTER }, want: ['Connected', 'in a chat', 'asked to register'] },
  { more: { Locked: true, Chat: { Id: CHAT, Member: 'invited' }, Registration: REGISTER }, want: ['Locked', 'in a chat', 'asked to register'] },
  { more: { State: 'connecting', Name: '' }, want: ['Connecting…'] },
  { more: { State: 'ended', End: { Code: 3, Reason: -102 } }, want: ['Ended'] },
  { more: { Chat: { Id: CHAT, Member: 'joined' } }, want: ['Connected', 'in a chat'] },
  { more: { Registration: REGISTER }, want: ['Connected', 'asked to register'] },
];
// Names as long as schools give them, some longer.
const NAME = (i) => (i % 5 === 4 ? `Room12-Workstation-${String(i + 1).padStart(2, '0')}` : `PC-${String(i + 1).padStart(2, '0')}`);

function classOf(count) {
  return Array.from({ length: count }, (_, i) => {
    const kind = KINDS[i % KINDS.length];
    const port = 20000 + i;
    return {
      msg: tileMessage(65536 + i, {
        Key: `10.0.12.${100 + i}:${port}`, Name: NAME(i), User: `student.number${i + 1}`, Address: `10.0.12.${100 + i}`, Port: port,
        Site: { URL: 'https://www.example.org/lessons/fractions?unit=3', Title: 'Fractions', At: 1765800000000 },
        ...kind.more,
      }),
      want: kind.want,
    };
  });
}

/**
 * In the page: for each tile, each part of its state that shows (its words, or its mark),
 * and why it would not be seen: cut by a box that clips it, out of the window, or covered.
 */
function readStates() {
  const why = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    const r = range.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return 'no room';
    if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) return 'out of the window';
    for (let a = node.parentElement; a; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const b = a.getBoundingClientRect();
      const inX = r.left >= b.left + a.clientLeft - 0.5 && r.right <= b.left + a.clientLeft + a.clientWidth + 0.5;
      const inY = r.top >= b.top + a.clientTop - 0.5 && r.bottom <= b.top + a.clientTop + a.clientHeight + 0.5;
      if ((cs.overflowX !== 'visible' && !inX) || (cs.overflowY !== 'visible' && !inY)) return `cut by .${a.className}`;
    }
    for (const x of [r.left + 1, (r.left + r.right) / 2, r.right - 1]) {
      const hit = document.elementFromPoint(x, (r.top + r.bottom) / 2);
      if (!hit || !(hit === node || node.contains(hit) || hit.contains(node))) return `under ${hit ? hit.className || hit.tagName : 'nothing'}`;
    }
    if (getComputedStyle(node).color === 'rgba(0, 0, 0, 0)') return 'not painted';
    return '';
  };
  return [...document.querySelectorAll('#grid [role=option]')].map((t) => {
    const shown = [];
    t.scrollIntoView({ block: 'nearest' });
    const main = t.querySelector('.st-main .st-words');
    const mainWords = main.textContent.replace(/:$/, '');
    const mark = t.querySelector('.label .mark');
    // The main word itself, or the tile's leading mark with the words in its tooltip.
    if (!why(main)) shown.push({ words: mainWords, how: 'words' });
    else if (!why(mark) && mark.title.startsWith(mainWords) && (mark.getAttribute('aria-label') || '').startsWith(mainWords)) shown.push({ words: mainWords, how: 'mark' });
    else shown.push({ words: mainWords, how: `hidden: ${why(main)}; its mark ${why(mark) || mark.title}` });
    for (const flag of t.querySelectorAll('.st-flag')) {
      const words = flag.querySelector('.st-words');
      const text = words.textContent;
      if (!why(words)) shown.push({ words: text, how: 'words' });
      else if (!why(flag.querySelector('.st-mark')) && flag.title === text && flag.querySelector('.st-mark').getAttribute('aria-label') === text) shown.push({ words: text, how: 'mark' });
      else shown.push({ words: text, how: `hidden: ${why(words)}; its mark ${why(flag.querySelector('.st-mark'))}` });
    }
    return { key: t.tileKey, shown, named: !why(t.querySelector('.name')) || t.querySelector('.name').getBoundingClientRect().width >= 20 };
  });
}

/** The accessible names of the tiles, as a screen reader gets them. */
async function spokenTiles(page) {
  const yaml = await page.getByRole('listbox', { name: 'Students' }).ariaSnapshot();
  return yaml.split('\n').map((line) => /option "(.*)"/.exec(line)).filter(Boolean).map((m) => m[1]);
}

/** Waits until the fit is made for the window as it is now, and nothing waits for it. */
async function fitted(page) {
  await page.waitForFunction(() => {
    const g = window.consoleApp.grid;
    const cs = getComputedStyle(g.node);
    const width = g.node.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    return g.fitFor && Math.abs(g.fitFor.width - width) < 1.5 && !g.fitTimer && !g.held.size && !g.showTimer && !g.rosterTimer;
  });
  // Two frames: what the fit changed is laid out and painted.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

for (const count of [12, 30, 60]) {
  test(`${count} students: every tile's state is on screen whole, at 1280×800, 1440×900 and 1920×1080`, async () => {
    const fake = await new FakeHost().start();
    const students = classOf(count);
    fake.snapshot.push(...students.map((s) => s.msg));
    let c;
    try {
      c = await openConsole(browser, fake.url, { viewport: { width: 1280, height: 800 } });
      const page = c.page;
      await page.getByRole('listbox', { name: 'Students' }).getByRole('option').nth(count - 1).waitFor();
      for (const [width, height] of [[1280, 800], [1440, 900], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        await fitted(page);
        const tiles = await page.evaluate(readStates);
        const at = `${count} students at ${width}×${height}`;
        assert.equal(tiles.length, count, at);
        const forms = new Set();
        for (const s of students) {
          const t = tiles.find((x) => x.key === s.msg.Key);
          assert.ok(t, `${at}: a tile for ${s.msg.Key}`);
          assert.deepEqual(t.shown.map((x) => x.words), s.want, `${at}: ${s.msg.Name} says its whole state`);
          for (const x of t.shown) {
            assert.ok(x.how === 'words' || x.how === 'mark', `${at}: "${x.words}" on ${s.msg.Name} is on screen (${x.how})`);
            forms.add(x.how);
          }
          assert.ok(t.named, `${at}: ${s.msg.Name} shows its name`);
        }
        // Marks only where room is short: a class of 12 in full HD reads every word.
        if (count === 12 && width === 1920) assert.deepEqual([...forms], ['words'], at);
        // However it shows, a tile says its state in full to a screen reader, after its name.
        const spoken = await spokenTiles(page);
        for (const s of students) {
          const name = spoken.find((n) => n.startsWith(`${s.msg.Name || s.msg.Key} `));
          assert.ok(name, `${at}: ${s.msg.Name} is spoken`);
          let from = 0;
          for (const w of s.want[0] === 'Ended' ? ['Ended:', ' refused the connection'] : s.want) {
            const i = name.indexOf(w, from);
            assert.ok(i > 0, `${at}: "${w}" is read in "${name}"`);
            from = i + w.length;
          }
        }
      }
      assert.deepEqual(await c.check(), []);
    } finally {
      if (c) await c.context.close();
      await fake.stop();
    }
  });
}

test('a chat\'s members say whether they joined or were only invited, in full', async () => {
  const fake = await new FakeHost().start();
  const names = ['PC-01', 'Room12-Workstation-02', 'A-rather-long-machine-name-03'];
  names.forEach((n, i) => fake.snapshot.push(tileMessage(65536 + i, { Key: `10.0.0.${i + 1}:5405`, Name: n, User: `student.number${i + 1}`, Address: `10.0.0.${i + 1}`, Port: 5405 })));
  fake.snapshot.push({ Host: 'chat', Id: CHAT, Name: 'Fractions', Tag: '0', Members: [{ Id: 65536, State: 'joined' }, { Id: 65537, State: 'invited' }, { Id: 65538, State: 'joined' }] });
  let c;
  try {
    for (const [width, height] of [[1280, 800], [1920, 1080]]) {
      c = await openConsole(browser, fake.url, { viewport: { width, height } });
      const page = c.page;
      const chats = page.locator('#panel-chats');
      if (!(await chats.evaluate((d) => d.open))) await chats.locator('summary').click();
      const members = page.getByRole('region', { name: 'Chat Fractions', exact: true }).getByRole('list').first().getByRole('listitem');
      await until(async () => (await members.count()) === 3, 'three members');
      const seen = await members.evaluateAll((items) => items.map((li) => {
        const state = li.querySelector('.member-state');
        li.scrollIntoView({ block: 'nearest' });
        const r = state.getBoundingClientRect();
        let cut = '';
        for (let a = state.parentElement; a; a = a.parentElement) {
          const cs = getComputedStyle(a);
          if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
          const b = a.getBoundingClientRect();
          if (r.left < b.left - 0.5 || r.right > b.right + 0.5 || r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5) cut = a.className || a.tagName;
        }
        const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return { text: state.textContent, whole: state.scrollWidth <= state.clientWidth + 0.5, cut, top: !!hit && state.contains(hit) };
      }));
      assert.deepEqual(seen.map((s) => s.text), ['in the chat', 'invited', 'in the chat'], `${width}×${height}`);
      for (const s of seen) assert.ok(s.whole && !s.cut && s.top, `${width}×${height}: "${s.text}" is on screen whole: ${JSON.stringify(s)}`);
      assert.deepEqual(await c.check(), []);
      await c.context.close();
      c = null;
    }
  } finally {
    if (c) await c.context.close();
    await fake.stop();
  }
});

test('the tick stays off the machine name, a hand is read whole on hover and focus, and up close an address wraps after "/", "." or "?"', async () => {
  const fake = await new FakeHost().start();
  const url = 'https://www.example.org/lessons/fractions-and-decimals/worksheets/equivalent-fractions.html?unit=3&part=<b>2</b>';
  const help = 'I am stuck on question four, the one with the fractions and the pizza slices';
  fake.snapshot.push(tileMessage(65536, {
    Key: '10.0.0.1:5405', Name: 'PC-01', User: 'ann', Address: '10.0.0.1', Port: 5405,
    Site: { URL: url, Title: 'Fractions', At: 1765800000000 }, Help: { Name: 'Ann', Message: help, At: 1765800000000, Seq: 1 },
  }));
  fake.snapshot.push(tileMessage(65537, { Key: '10.0.0.2:5405', Name: 'PC-02', User: 'ben', Address: '10.0.0.2', Port: 5405 }));
  let c;
  try {
    c = await openConsole(browser, fake.url, { viewport: { width: 1440, height: 900 } });
    const page = c.page;
    const first = page.getByRole('listbox', { name: 'Students' }).getByRole('option', { name: /^PC-01 / });
    await first.waitFor();
    await fitted(page);
    const hand = () => first.evaluate((t) => {
      const h = t.querySelector('.hand');
      return { whole: h.scrollWidth <= h.clientWidth + 0.5 && h.scrollHeight <= h.clientHeight + 0.5, text: h.textContent, box: t.getBoundingClientRect().toJSON() };
    });
    const still = await hand();
    assert.equal(still.text, `Hand raised: ${help}`);
    assert.equal(still.whole, false, 'cut while the teacher looks elsewhere');
    await first.hover();
    const hovered = await hand();
    assert.ok(hovered.whole, 'whole when pointed at');
    assert.deepEqual(hovered.box, still.box, 'the tile keeps its size');
    await page.mouse.move(1, 899);
    await page.getByRole('listbox', { name: 'Students' }).getByRole('option', { name: /^PC-02 / }).click();
    await page.keyboard.press('ArrowLeft');
    assert.ok((await hand()).whole, 'whole when focused');

    await page.keyboard.press('Space');
    const tick = await first.evaluate((t) => {
      const pic = t.querySelector('.pic').getBoundingClientRect();
      const check = t.querySelector('.check').getBoundingClientRect();
      return { pic: pic.toJSON(), check: check.toJSON() };
    });
    assert.ok(tick.check.width > 0, 'the tick shows');
    assert.ok(tick.check.left >= tick.pic.left + tick.pic.width / 2, `the tick is at the right, off the name at the top left: ${JSON.stringify(tick)}`);

    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: /^PC-01/ });
    await dialog.waitFor();
    const shown = await dialog.evaluate((d) => {
      const a = d.querySelector('.web-address');
      const dd = a.closest('dd').getBoundingClientRect();
      const pieces = [...a.children].filter((n) => n.tagName !== 'WBR').map((n) => {
        const range = document.createRange();
        range.selectNodeContents(n);
        return { text: n.textContent, lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size, width: range.getBoundingClientRect().width };
      });
      // Only the page's own pieces, each holding text alone.
      const built = [...a.querySelectorAll('*')].map((e) => (e.tagName === 'SPAN' && e.childElementCount ? 'SPAN with elements' : e.tagName));
      return { text: a.textContent, built, pieces, width: dd.width };
    });
    assert.equal(shown.text, url, 'the address as it came, as text');
    assert.ok(shown.built.every((t) => t === 'WBR' || t === 'SPAN'), `nothing is built from the address's text: ${shown.built}`);
    for (const p of shown.pieces) {
      assert.ok(/[/.?]$/.test(p.text) || p === shown.pieces.at(-1), `a piece ends at "/", "." or "?": ${p.text}`);
      if (p.width < shown.width) assert.equal(p.lines, 1, `"${p.text}" is not broken`);
    }
    assert.ok(await dialog.evaluate((d) => d.querySelector('.web-address').getClientRects().length > 1), 'the address wraps');
    assert.deepEqual(await c.check(), []);
  } finally {
    if (c) await c.context.close();
    await fake.stop();
  }
});
