// The first time, the console asks the teacher's name before it draws the class, so that the
// question covers nothing the teacher is using; keys typed before it opened stay where they
// were typed and are never taken as the name. The page's script is held back while the
// teacher types, as a slow start would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startHost, tile, until, PATIENCE_MS } from './helpers.js';

let host;
let browser;

before(async () => {
  host = await startHost(['--demo', '3']);
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

test('the name question opens before the class is drawn and takes none of the keys typed before it', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(PATIENCE_MS);
  try {
    // How many tiles were on screen when the question opened.
    await context.addInitScript(() => {
      window.__tilesWhenAsked = -1;
      new MutationObserver(() => {
        const d = document.getElementById('dialog');
        if (d && d.open && window.__tilesWhenAsked < 0) window.__tilesWhenAsked = document.querySelectorAll('#grid [role=option]').length;
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ['open'] });
    });
    let release;
    const held = new Promise((r) => { release = r; });
    await context.route('**/app.js', async (route) => { await held; await route.continue(); });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    await page.goto(host.url, { waitUntil: 'commit' });
    // The page shows, its script not yet run: the teacher starts to look for a student.
    await page.getByLabel('Find').click();
    await page.keyboard.type('PC-0');
    release();
    const ask = page.getByRole('dialog', { name: 'Your name for the students' });
    await ask.waitFor();
    const name = ask.getByLabel('Your name as students see it');
    assert.equal(await name.inputValue(), '', 'nothing typed before is in the name');
    assert.equal(await name.evaluate((n) => n === document.activeElement), true, 'the name has the keys from now on');
    assert.equal(await page.getByLabel('Find').inputValue(), 'PC-0', 'what was typed stays where it was typed');
    assert.equal(await page.evaluate(() => window.__tilesWhenAsked), 0, 'asked before any tile was drawn');
    // Enter with the field empty takes nothing.
    await name.press('Enter');
    await ask.getByRole('alert').filter({ hasText: 'Write the name your students will see.' }).waitFor();
    await name.fill('Ms Lee');
    await name.press('Enter');
    await ask.waitFor({ state: 'hidden' });
    await until(() => host.commands().includes('update:{"OperatorName":"Ms Lee"}'), 'the name reaches the host');
    await page.getByLabel('Find').fill('');
    await tile(page, 'PC-03').filter({ hasText: 'Connected' }).waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
