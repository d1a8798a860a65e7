// The demo class as a teacher first sees it: names and moving pictures, a second page that
// gets the same class, accessibility and the keyboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { launch, startHost, openConsole, tile, until } from './helpers.js';

const require = createRequire(import.meta.url);
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

let host;
let browser;
let c;

before(async () => {
  host = await startHost(['--demo', '12']);
  browser = await launch();
  c = await openConsole(browser, host.url);
  await tile(c.page, 'PC-12').filter({ hasText: 'Connected' }).waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

async function pictureOf(page, name) {
  return tile(page, name).locator('canvas').evaluate((cv) => (cv.width > 16 ? cv.toDataURL() : ''));
}

test('the demo class appears with names, users and moving pictures', async () => {
  const page = c.page;
  for (let i = 1; i <= 12; i++) await tile(page, `PC-${String(i).padStart(2, '0')}`).waitFor();
  assert.equal(await page.getByRole('listbox', { name: 'Students' }).getByRole('option').count(), 12);
  await page.waitForFunction(() => document.querySelector('.tile canvas').width > 16);
  const first = await pictureOf(page, 'PC-01');
  assert.ok(first, 'a picture is drawn');
  // The picture changes from one second to the next.
  const canvas = await tile(page, 'PC-01').locator('canvas').elementHandle();
  await page.waitForFunction(([cv, was]) => cv.width > 16 && cv.toDataURL() !== was, [canvas, first], { polling: 250 });
  // Only pictures of the tile's size are asked for, in their shape; the host logs them apart from the pictures.
  const shown = await tile(page, 'PC-01').locator('canvas').evaluate((cv) => cv.getBoundingClientRect().width);
  await until(() => host.commands().some((t) => {
    const [name, , w, h, ms] = t.split(':');
    return name === 'setThumbnail' && Math.abs(w - shown) <= 4 && Number(h) === Math.round(w * 10 / 16) && ms === '1000';
  }), `pictures asked at ${shown} px wide`);
  assert.match(await page.getByText(/12 of 12 students connected/).textContent(), /12 of 12/);
  assert.deepEqual(await c.check(), []);
});

test('a second page sees the same class, and what the first one does', async () => {
  const second = await openConsole(browser, host.url, { context: c.context });
  try {
    await tile(second.page, 'PC-12').filter({ hasText: 'Connected' }).waitFor();
    assert.equal(await second.page.getByRole('listbox', { name: 'Students' }).getByRole('option').count(), 12);
    await tile(c.page, 'PC-03').click();
    await c.page.getByRole('button', { name: 'Lock 1 student', exact: true }).click();
    await tile(second.page, 'PC-03').filter({ hasText: 'Locked' }).waitFor();
    await second.page.reload();
    await second.page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
    await tile(second.page, 'PC-03').filter({ hasText: 'Locked' }).waitFor();
    await tile(c.page, 'PC-03').click();
    await c.page.getByRole('button', { name: 'Unlock 12 students', exact: true }).click();
    await tile(second.page, 'PC-03').filter({ hasText: 'Connected' }).waitFor();
    assert.deepEqual(await second.check(), []);
  } finally {
    await second.page.close();
  }
});

test('axe-core finds no serious or critical violation with the class loaded', async () => {
  const page = c.page;
  // Every panel open, so that every control is checked.
  for (const d of await page.locator('details').all()) await d.evaluate((n) => { n.open = true; });
  await page.evaluate(AXE);
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  const bad = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.help} (${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join('; ')})`);
  assert.deepEqual(bad, []);
  // And in the close-up.
  await tile(page, 'PC-02').dblclick();
  await page.getByRole('dialog', { name: /PC-02/ }).waitFor();
  const inDialog = await page.evaluate(() => window.axe.run(document.getElementById('closeup'), { resultTypes: ['violations'] }));
  assert.deepEqual(inDialog.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => v.id), []);
  await page.getByRole('button', { name: 'Close', exact: true }).click();
});

test('the keyboard reaches the tiles and the actions', async () => {
  const page = c.page;
  await page.getByRole('button', { name: 'Select all' }).focus();
  // Tab from the toolbar reaches a tile; arrows move, Space selects, Enter opens it large.
  let onTile = false;
  for (let i = 0; i < 40 && !onTile; i++) {
    await page.keyboard.press('Tab');
    onTile = await page.evaluate(() => document.activeElement && document.activeElement.getAttribute('role') === 'option');
  }
  assert.ok(onTile, 'Tab reaches a tile');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowRight');
  const name = await page.evaluate(() => document.activeElement.querySelector('.name').textContent);
  assert.equal(name, 'PC-02');
  await page.keyboard.press('Space');
  assert.equal(await tile(page, 'PC-02').getAttribute('aria-selected'), 'true');
  await page.getByRole('button', { name: 'Lock 1 student', exact: true }).waitFor();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: /PC-02/ });
  await dialog.waitFor();
  // The close-up asks for bigger, faster pictures while it is open.
  await page.waitForFunction(() => document.getElementById('closeup-canvas').width >= 400);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  await page.keyboard.press('Escape');
  assert.equal(await tile(page, 'PC-02').getAttribute('aria-selected'), 'false');
  assert.deepEqual(await c.check(), []);
});
