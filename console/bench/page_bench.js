// The page's own cost with a big class, measured in headless Chromium against the host
// program and its demo class (not run in CI: `npm run bench`).
//
//   node bench/page_bench.js [--seconds 20] [--students 200] [--big 1000]
//
// For each class it reports: long tasks over 100 ms (PerformanceObserver 'longtask'), the
// share of wall time the page's main thread was busy (CDP Performance.getMetrics
// TaskDuration), the time from a click to its command leaving on the WebSocket, and how many
// pictures were drawn and asked for. The first run has every tile on screen (small tiles, a
// window large enough for all), so every student sends a picture each second; the second
// shows the same class in a full-HD window; the big class runs in an ordinary window. Only
// tiles on screen ask for pictures.
//
// Set TUTOR_HOST to a Release build of the host for figures that do not include a slow host
// competing for the processor.
import { launch, startHost, openConsole } from '../test/e2e/helpers.js';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const SECONDS = arg('seconds', 20);

const percentile = (xs, p) => {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const ms = (x) => `${x.toFixed(1)} ms`;

async function measure(browser, { students, viewport, size, label }) {
  const host = await startHost(['--demo', String(students)]);
  try {
    const context = await browser.newContext({ viewport });
    await context.addInitScript((sz) => {
      localStorage.setItem('tutor-console.view', JSON.stringify({ size: sz, refresh: '1000', sort: 'name', handsFirst: false }));
      window.__long = [];
      new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__long.push(e.duration); })
        .observe({ type: 'longtask', buffered: true });
      window.__clicks = [];
      window.__sends = [];
      document.addEventListener('click', (e) => window.__clicks.push(e.timeStamp), true);
      window.__consoleSent = (text) => { if (/^(lock|unlock)Client:/.test(text)) window.__sends.push(performance.now()); };
    }, size);
    const c = await openConsole(browser, host.url, { context });
    const page2 = c.page;
    await page2.waitForFunction((n) => window.consoleApp.model.students().filter((s) => s.state === 'connected').length >= n, students, { timeout: 120000 });
    await page2.waitForTimeout(3000); // pictures flowing
    const cdp = await context.newCDPSession(page2);
    await cdp.send('Performance.enable');
    const metric = async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
    };
    await page2.evaluate(() => { window.__long = []; });
    const m0 = await metric();
    const drawn0 = await page2.evaluate(() => window.consoleApp.painter.drawn);
    const t0 = Date.now();
    // Clicks while the pictures stream: select a tile, then lock and unlock it in turn.
    await page2.locator('.tile').first().click();
    await page2.evaluate(() => { window.__clicks = []; window.__sends = []; });
    const clicks = Math.max(4, Math.floor(SECONDS / 2));
    for (let i = 0; i < clicks; i++) {
      await page2.waitForTimeout((SECONDS * 1000) / (clicks + 1));
      await page2.getByRole('button', { name: i % 2 ? 'Unlock 1 student' : 'Lock 1 student', exact: true }).click();
    }
    await page2.waitForTimeout(Math.max(0, SECONDS * 1000 - (Date.now() - t0)));
    const wall = (Date.now() - t0) / 1000;
    const m1 = await metric();
    const r = await page2.evaluate(() => ({
      long: window.__long, clicks: window.__clicks, sends: window.__sends,
      drawn: window.consoleApp.painter.drawn,
      asking: [...window.consoleApp.thumbs.sent.values()].filter((v) => v !== 'off').length,
      tiles: document.querySelectorAll('.tile').length,
    }));
    const delays = r.sends.map((s, i) => s - r.clicks[Math.min(i, r.clicks.length - 1)]).filter((d) => d >= 0);
    const busy = (m1.TaskDuration - m0.TaskDuration) / wall;
    console.log(`\n${label}: ${students} students, ${r.tiles} tiles, window ${viewport.width}x${viewport.height}, ${size} tiles`);
    console.log(`  measured for ${wall.toFixed(1)} s`);
    console.log(`  students asking for pictures: ${r.asking}`);
    console.log(`  pictures drawn: ${((r.drawn - drawn0) / wall).toFixed(0)} a second`);
    console.log(`  main thread busy: ${(busy * 100).toFixed(1)} % of the time (script ${(((m1.ScriptDuration - m0.ScriptDuration) / wall) * 100).toFixed(1)} %, layout ${(((m1.LayoutDuration - m0.LayoutDuration) / wall) * 100).toFixed(1)} %, style ${(((m1.RecalcStyleDuration - m0.RecalcStyleDuration) / wall) * 100).toFixed(1)} %)`);
    console.log(`  long tasks over 100 ms: ${r.long.filter((d) => d > 100).length} (over 50 ms: ${r.long.length}${r.long.length ? `, longest ${ms(Math.max(...r.long))}` : ''})`);
    console.log(`  click to command sent: median ${ms(percentile(delays, 50))}, worst ${ms(Math.max(...delays))} (${delays.length} clicks)`);
    await context.close();
    return { busy, long100: r.long.filter((d) => d > 100).length, worstClick: Math.max(...delays) };
  } finally {
    await host.stop();
  }
}

const browser = await launch();
try {
  await measure(browser, { students: arg('students', 200), viewport: { width: 3400, height: 2800 }, size: 's', label: 'Every tile on screen' });
  await measure(browser, { students: arg('students', 200), viewport: { width: 1920, height: 1080 }, size: 's', label: 'A full-HD window' });
  await measure(browser, { students: arg('big', 1000), viewport: { width: 1280, height: 800 }, size: 'm', label: 'A big class in an ordinary window' });
} finally {
  await browser.close();
}
