// Looking over a real class: the host program with simulated students connected by address.
// Each tile shows where its student is; the find box keeps the students whose name, user or
// address matches; the tiles sort by name or by address, and the page keeps the choice; the
// marks beside a state are seen, not heard; what an action did shows on screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { connectedClass, tile } from './helpers.js';

const COUNT = 8;
const machine = (i) => `PC-0${i + 1}`;
let students;
let c;
/** What each tile shows, read once the class is in: { name, user, address }, in the order of names. */
let shown;

let made;
before(async () => {
  made = await connectedClass(COUNT);
  ({ students, c } = made);
});

after(async () => {
  if (made) await made.stop();
});

const options = () => c.page.getByRole('listbox', { name: 'Students' }).getByRole('option');
const names = () => options().evaluateAll((ts) => ts.map((t) => t.querySelector('.name').textContent));

test('each tile shows its student\'s address and user', async () => {
  // Students who came together show together, once fitted.
  await options().nth(COUNT - 1).waitFor();
  shown = await options().evaluateAll((ts) => ts.map((t) => ({
    name: t.querySelector('.name').textContent, user: t.querySelector('.user').textContent, text: t.textContent,
  })));
  assert.deepEqual(shown.map((t) => t.name), Array.from({ length: COUNT }, (_, i) => machine(i)));
  shown.forEach((t, i) => {
    t.address = `127.0.0.1:${students.ports[i]}`;
    assert.ok(t.text.includes(t.address), `${t.name} shows ${t.address}: ${t.text}`);
    assert.ok(t.user, `${t.name} shows its user`);
  });
  assert.equal(new Set(shown.map((t) => t.user)).size, COUNT, 'every student has a user of their own');
});

test('the find box keeps the students whose name, user or address matches', async () => {
  const page = c.page;
  const find = page.getByRole('searchbox', { name: 'Find' });
  const port = String(students.ports[5]);
  const cases = [
    // [query, the students it must keep]
    ['pc-03', [2]],
    [shown[1].user.toUpperCase(), [1]],
    [shown[6].address, [6]],
    [port, shown.map((t, i) => (t.address.includes(port) ? i : -1)).filter((i) => i >= 0)],
    [`pc-0 ${shown[4].user}`, [4]],
    ['127.0.0.1', shown.map((_, i) => i)],
  ];
  for (const [query, want] of cases) {
    await find.fill(query);
    const expected = want.map(machine);
    await page.waitForFunction((n) => document.querySelectorAll('#grid [role=option]:not([hidden])').length === n, expected.length);
    assert.deepEqual(await names(), expected, query);
  }
  await find.fill('nobody here');
  await page.getByText('No student matches “nobody here”.').waitFor();
  await find.fill('');
  await page.waitForFunction((n) => document.querySelectorAll('#grid [role=option]').length === n, COUNT);
});

test('tiles sort by address or by name, and the page keeps the choice', async () => {
  const page = c.page;
  const byName = shown.map((t) => t.name);
  const port = (t) => Number(t.address.split(':')[1]);
  const byAddress = [...shown].sort((a, b) => port(a) - port(b)).map((t) => t.name);
  const sort = page.getByLabel('Sort by');
  await sort.selectOption({ label: 'Address' });
  await page.waitForFunction((want) => [...document.querySelectorAll('#grid [role=option] .name')].map((n) => n.textContent).join() === want, byAddress.join());
  await page.reload();
  await tile(page, machine(COUNT - 1)).filter({ hasText: 'Connected' }).waitFor();
  assert.equal(await sort.inputValue(), 'address');
  assert.deepEqual(await names(), byAddress);
  await sort.selectOption({ label: 'Name' });
  await page.waitForFunction((want) => [...document.querySelectorAll('#grid [role=option] .name')].map((n) => n.textContent).join() === want, byName.join());
});

test('a locked student: the mark is seen, not heard, and what the action did shows on screen', async () => {
  const page = c.page;
  await tile(page, 'PC-02').click();
  await page.getByRole('button', { name: 'Lock 1 student', exact: true }).click();
  await students.waitFor((r) => r.some((x) => x.what === 'lock' && x.student === 'PC-02'), undefined, 'the lock');
  const done = page.getByRole('status').filter({ hasText: 'Locked PC-02.' });
  await done.waitFor();
  const box = await done.boundingBox();
  const view = page.viewportSize();
  assert.ok(box && box.y >= 0 && box.y + box.height <= view.height && box.x + box.width <= view.width, `on screen: ${JSON.stringify(box)}`);
  assert.equal(await page.evaluate(() => document.documentElement.scrollHeight <= innerHeight), true, 'the page does not scroll');

  const locked = tile(page, 'PC-02').filter({ hasText: 'Locked' });
  await locked.waitFor();
  assert.match(await locked.textContent(), /■/, 'the tile shows the mark');
  const spoken = await page.getByRole('listbox', { name: 'Students' }).ariaSnapshot();
  const t = shown[1];
  assert.ok(spoken.includes(`"${t.name} ${t.user} ${t.address} Locked"`), spoken);
  assert.ok(spoken.includes(`"${shown[0].name} ${shown[0].user} ${shown[0].address} Connected"`), spoken);
  assert.doesNotMatch(spoken, /[●■◌✕○✓]/);
  await page.getByRole('button', { name: 'Unlock 1 student', exact: true }).click();
  await tile(page, 'PC-02').filter({ hasText: 'Connected' }).waitFor();
  assert.deepEqual(await c.check(), []);
});
