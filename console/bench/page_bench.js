// The page's own cost with a big class, measured in headless Chromium against the host
// program and the demo class (not run in CI: `npm run bench`).
//
//   node bench/page_bench.js [--seconds 20] [--only N]
//
// Three cases: 200 students in a 1920×1080 window, 200 on one 3400×2800 screen, 1000 in a
// 1920×1080 window; pictures every second, tiles as large as the page's fit allows (small
// tiles on a page without one). The class is demo_students, connected by a pasted list of
// addresses, so the bench reads what each student received and when. For each case: the main
// thread's busy share (CDP Performance.getMetrics TaskDuration over wall time), long tasks
// (PerformanceObserver 'longtask': count and longest), the time from a click on Lock (or
// Unlock) to its command leaving the page and to the student receiving it, and the pictures
// asked for and drawn.
//
// Set TUTOR_HOST and DEMO_STUDENTS to a Release build. Run it in a network namespace with only
// loopback up: unshare -n bash -c 'ip link set lo up && node bench/page_bench.js'.
import { performance } from 'node:perf_hooks';
import { launch, startHost, startStudents, openConsole } from '../test/e2e/helpers.js';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const SECONDS = arg('seconds', 20);
const WAIT_MS = 300000;

const percentile = (xs, p) => {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const ms = (x) => `${x.toFixed(1)} ms`;
const now = () => performance.timeOrigin + performance.now(); // epoch ms, as the page's

async function measure(browser, { students: count, viewport, label }) {
  const students = await startStudents(count);
  const host = await startHost();
  try {
    const context = await browser.newContext({ viewport });
    await context.addInitScript(() => {
      // The teacher's name is kept, as after a first lesson: the page does not ask it.
      try { localStorage.setItem('tutor-console.teacher-name', 'Teacher'); } catch { /* the page asks */ }
      window.__long = [];
      new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__long.push(e.duration); })
        .observe({ type: 'longtask', buffered: true });
      window.__clicks = [];
      window.__sends = [];
      document.addEventListener('click', (e) => window.__clicks.push(performance.timeOrigin + e.timeStamp), true);
      window.__consoleSent = (text) => {
        if (/^(lock|unlock)Client:/.test(text)) window.__sends.push(performance.timeOrigin + performance.now());
      };
    });
    const c = await openConsole(browser, host.url, { context });
    const page = c.page;
    const ask = page.getByRole('dialog', { name: 'Your name for the students' });
    if (await ask.isVisible()) {
      await ask.getByLabel('Your name as students see it').fill('Teacher');
      await ask.getByRole('button', { name: 'Use this name' }).click();
    }
    // As large as the page's fit allows, every second.
    const sizes = await page.locator('#tile-size option').evaluateAll((os) => os.map((o) => o.value));
    const size = sizes.includes('fit') ? 'fit' : 's';
    await page.getByLabel('Tile size').selectOption(size);
    await page.getByLabel('Refresh').selectOption('1000');

    const list = students.ports.map((p) => `127.0.0.1:${p}`).join('\n');
    await page.getByLabel('Addresses').fill(list);
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.waitForFunction((n) => window.consoleApp.model.students().filter((s) => s.state === 'connected').length >= n,
      count, { timeout: WAIT_MS });
    await page.waitForTimeout(5000); // pictures flowing

    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metric = async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
    };
    const first = page.getByRole('listbox', { name: 'Students' }).getByRole('option').first();
    await first.click();
    await page.evaluate(() => { window.__long = []; window.__clicks = []; window.__sends = []; });
    const m0 = await metric();
    const drawn0 = await page.evaluate(() => window.consoleApp.painter.drawn);
    const t0 = Date.now();

    // Lock and unlock the one selected student in turn while the pictures stream; each click's
    // arrival is stamped as the student's line reaches this process.
    const arrivals = [];
    const clicks = Math.max(4, Math.floor(SECONDS / 2));
    for (let i = 0; i < clicks; i++) {
      await page.waitForTimeout((SECONDS * 1000) / (clicks + 1));
      const what = i % 2 ? 'unlock' : 'lock';
      const before = students.received.filter((x) => x.what === what).length;
      const arrived = students.waitFor((r) => r.filter((x) => x.what === what).length > before && now(),
        60000, `the ${what}`);
      await page.getByRole('button', { name: `${i % 2 ? 'Unlock' : 'Lock'} 1 student`, exact: true }).click();
      arrivals.push(await arrived);
    }
    await page.waitForTimeout(Math.max(0, SECONDS * 1000 - (Date.now() - t0)));
    const wall = (Date.now() - t0) / 1000;
    const m1 = await metric();
    const r = await page.evaluate(() => {
      const grid = document.getElementById('grid').getBoundingClientRect();
      const onScreen = [...document.querySelectorAll('#grid [role="option"]')].filter((t) => {
        const b = t.getBoundingClientRect();
        return b.bottom > Math.max(0, grid.top) && b.top < Math.min(innerHeight, grid.bottom) && b.right > 0 && b.left < innerWidth;
      }).length;
      return {
        long: window.__long, clicks: window.__clicks, sends: window.__sends, onScreen,
        drawn: window.consoleApp.painter.drawn,
        asking: [...window.consoleApp.thumbs.sent.values()].filter((v) => v !== 'off').length,
        tiles: document.querySelectorAll('#grid [role="option"]').length,
      };
    });
    const sent = r.sends.map((s, i) => s - r.clicks[i]).filter((d) => d >= 0);
    const reached = arrivals.map((a, i) => a - r.clicks[i]).filter((d) => d >= 0);
    const busy = (m1.TaskDuration - m0.TaskDuration) / wall;
    const share = (k) => `${(((m1[k] - m0[k]) / wall) * 100).toFixed(1)} %`;
    const long100 = r.long.filter((d) => d > 100).length;
    const longest = r.long.length ? Math.max(...r.long) : 0;
    console.log(`\n${label}: ${count} students, window ${viewport.width}x${viewport.height}, tile size ${size}`);
    console.log(`  measured for ${wall.toFixed(1)} s; ${r.tiles} tiles, ${r.onScreen} on screen`);
    console.log(`  students asked for pictures: ${r.asking}`);
    console.log(`  pictures drawn: ${((r.drawn - drawn0) / wall).toFixed(0)} a second`);
    console.log(`  main thread busy: ${(busy * 100).toFixed(1)} % (script ${share('ScriptDuration')}, layout ${share('LayoutDuration')}, style ${share('RecalcStyleDuration')})`);
    console.log(`  long tasks: ${r.long.length} over 50 ms, ${long100} over 100 ms${r.long.length ? `, longest ${ms(longest)}` : ''}`);
    console.log(`  click to command sent: median ${ms(percentile(sent, 50))}, worst ${ms(Math.max(...sent))} (${sent.length} clicks)`);
    console.log(`  click to the student receiving it: median ${ms(percentile(reached, 50))}, worst ${ms(Math.max(...reached))} (${reached.length} clicks)`);
    await context.close();
  } finally {
    await host.stop();
    await students.stop();
  }
}

const cases = [
  { students: 200, viewport: { width: 1920, height: 1080 }, label: '200 students, full HD' },
  { students: 200, viewport: { width: 3400, height: 2800 }, label: '200 students, one large screen' },
  { students: 1000, viewport: { width: 1920, height: 1080 }, label: '1000 students, full HD' },
];
const only = arg('only', 0);
const browser = await launch();
try {
  for (const [i, one] of cases.entries()) if (!only || only === i + 1) await measure(browser, one);
} finally {
  await browser.close();
}
