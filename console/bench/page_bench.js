// The page's own cost with a big class, measured in headless Chromium against the host
// program and the demo class (not run in CI: `npm run bench`).
//
//   node bench/page_bench.js [--seconds 20] [--only N] [--runs R] [--baseline HOST]
//
// Three cases: 200 students in a 1920×1080 window, 200 on one 3400×2800 screen, 1000 in a
// 1920×1080 window; pictures every second, tiles as large as the page's fit allows (small
// tiles on a page without one). Each case is measured twice over:
//
// - as a teacher opens the page: the host started with its demo class (`--demo N`), the
//   page opened at the address it prints while the class connects, and every long task
//   (PerformanceObserver 'longtask', from the page's start) until the class is connected
//   and its pictures have flowed for 5 s: count over 50 and over 100 ms, and the longest;
// - once the class is in, as before: the class is demo_students, connected by a pasted list
//   of addresses, so the bench reads what each student received and when. The main
//   thread's busy share (CDP Performance.getMetrics TaskDuration over wall time: time
//   waiting for a processor inside a task counts too), the processor time of the page's
//   main thread where /proc tells it, long tasks, the time from a click on Lock (or Unlock)
//   to its command leaving the page and to the student receiving it, the tiles wholly on
//   screen, and the pictures asked for and drawn.
//
// With --baseline HOST (a host program built from the page to compare with: the page is
// built into the program), every case runs against both, in a random order each run, and
// the summary sets each figure beside its baseline. With --runs R the cases run R times,
// interleaved, and the summary lists every run's figures.
//
// Set TUTOR_HOST and DEMO_STUDENTS to a Release build. Run it in a network namespace with only
// loopback up: unshare -n bash -c 'ip link set lo up && node bench/page_bench.js'.
import { performance } from 'node:perf_hooks';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import fs from 'node:fs';
import { launch, startStudents, openConsole, TUTOR_HOST } from '../test/e2e/helpers.js';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const SECONDS = arg('seconds', 20);
const WAIT_MS = 300000;
const BASELINE = (() => { const i = process.argv.indexOf('--baseline'); return i > 0 ? process.argv[i + 1] : ''; })();

/** Starts `program` as the host (`--web 0` and `args`); resolves { url, stop } once it prints its address. */
function startHostAt(program, args = []) {
  return new Promise((resolve, reject) => {
    const proc = spawn(program, ['--web', '0', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
    const exited = new Promise((r) => proc.once('exit', r));
    const stop = async () => {
      if (proc.exitCode === null) proc.kill('SIGTERM');
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      if (proc.exitCode === null) proc.kill('SIGKILL');
    };
    const timer = setTimeout(() => { stop(); reject(new Error(`${program} printed no address`)); }, WAIT_MS);
    readline.createInterface({ input: proc.stderr }).on('line', (l) => {
      const m = /console: (http:\/\/\S+)/.exec(l);
      if (m) { clearTimeout(timer); resolve({ url: m[1], stop }); }
    });
    exited.then((code) => { clearTimeout(timer); reject(new Error(`${program} ended (${code})`)); });
  });
}

/**
 * As a teacher opens the page: the host's demo class connecting, the page opened at once at
 * the printed address. Long tasks from the page's start until the class is in and its
 * pictures have flowed for 5 s.
 */
/**
 * In the page: whether n students are connected, in this page's store or, for a baseline page
 * from before the host told the class, in its own model.
 */
function connectedAtLeast(n) {
  const app = window.consoleApp;
  if (!app) return false;
  const live = app.store ? app.store.liveTiles().filter((t) => t.State === 'connected')
    : app.model.students().filter((s) => s.state === 'connected');
  return live.length >= n;
}

async function opening(browser, program, { students: count, viewport }) {
  const host = await startHostAt(program, ['--demo', String(count)]);
  const context = await browser.newContext({ viewport });
  try {
    await context.addInitScript(() => {
      try { localStorage.setItem('tutor-console.teacher-name', 'Teacher'); } catch { /* the page asks */ }
      window.__long = [];
      new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__long.push([e.startTime, e.duration]); })
        .observe({ type: 'longtask', buffered: true });
    });
    const page = await context.newPage();
    await page.goto(host.url);
    await page.waitForFunction(connectedAtLeast,
      count, { timeout: WAIT_MS, polling: 200 });
    await page.waitForTimeout(5000);
    const long = await page.evaluate(() => window.__long);
    const over = (ms) => long.filter(([, d]) => d > ms).length;
    const longest = long.length ? Math.max(...long.map(([, d]) => d)) : 0;
    const worst = [...long].sort((a, b) => b[1] - a[1]).slice(0, 3).map(([t, d]) => `${d.toFixed(0)} ms at ${(t / 1000).toFixed(1)} s`);
    return { over50: over(50), over100: over(100), longest, worst };
  } finally {
    await context.close();
    await host.stop();
  }
}

const percentile = (xs, p) => {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const ms = (x) => `${x.toFixed(1)} ms`;
const now = () => performance.timeOrigin + performance.now(); // epoch ms, as the page's

/**
 * Seconds of processor time of the main threads of the renderers this process started (their
 * main thread is the one whose id is the process's), or NaN where /proc cannot tell.
 */
function rendererMainSeconds() {
  try {
    const parent = new Map();
    const renderers = [];
    for (const p of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(p)) continue;
      let stat;
      try { stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8'); } catch { continue; }
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(p), Number(f[1]));
      let cmd = '';
      try { cmd = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8'); } catch { continue; }
      if (cmd.includes('--type=renderer')) renderers.push(Number(p));
    }
    const ours = (pid) => { for (let q = pid, i = 0; q > 1 && i < 20; q = parent.get(q), i++) if (q === process.pid) return true; return false; };
    let ticks = 0;
    for (const pid of renderers.filter(ours)) {
      const stat = fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]);
    }
    return ticks / 100; // USER_HZ
  } catch {
    return NaN;
  }
}

async function measure(browser, program, { students: count, viewport, label }) {
  const students = await startStudents(count);
  const host = await startHostAt(program);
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
    await page.waitForFunction(connectedAtLeast,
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
    const cpu0 = rendererMainSeconds();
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
    const cpu = (rendererMainSeconds() - cpu0) / wall;
    const r = await page.evaluate(() => {
      const grid = document.getElementById('grid').getBoundingClientRect();
      const tiles = [...document.querySelectorAll('#grid [role="option"]')].map((t) => t.getBoundingClientRect());
      const onScreen = tiles.filter((b) => b.bottom > Math.max(0, grid.top) && b.top < Math.min(innerHeight, grid.bottom) && b.right > 0 && b.left < innerWidth).length;
      const whole = tiles.filter((b) => b.top >= Math.max(0, grid.top) && b.bottom <= Math.min(innerHeight, grid.bottom) && b.left >= 0 && b.right <= innerWidth).length;
      return {
        long: window.__long, clicks: window.__clicks, sends: window.__sends, onScreen, whole,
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
    console.log(`\n${label}: ${count} students, window ${viewport.width}x${viewport.height}, tile size ${size}, page of ${program}`);
    console.log(`  measured for ${wall.toFixed(1)} s; ${r.tiles} tiles, ${r.onScreen} on screen, ${r.whole} wholly`);
    console.log(`  students asked for pictures: ${r.asking}`);
    console.log(`  pictures drawn: ${((r.drawn - drawn0) / wall).toFixed(0)} a second`);
    console.log(`  main thread busy: ${(busy * 100).toFixed(1)} % (script ${share('ScriptDuration')}, layout ${share('LayoutDuration')}, style ${share('RecalcStyleDuration')}); its processor time ${(cpu * 100).toFixed(1)} %`);
    console.log(`  long tasks: ${r.long.length} over 50 ms, ${long100} over 100 ms${r.long.length ? `, longest ${ms(longest)}` : ''}`);
    console.log(`  click to command sent: median ${ms(percentile(sent, 50))}, worst ${ms(Math.max(...sent))} (${sent.length} clicks)`);
    console.log(`  click to the student receiving it: median ${ms(percentile(reached, 50))}, worst ${ms(Math.max(...reached))} (${reached.length} clicks)`);
    await context.close();
    return {
      busy: busy * 100, cpu: cpu * 100, longest, long100, whole: r.whole,
      sent: Math.max(...sent), reached: percentile(reached, 50), reachedWorst: Math.max(...reached),
    };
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
const runs = arg('runs', 1);
const programs = BASELINE ? [['baseline', BASELINE], ['this page', TUTOR_HOST]] : [['this page', TUTOR_HOST]];
const results = cases.map(() => programs.map(() => []));
const browser = await launch();
try {
  for (let run = 0; run < runs; run++) {
    for (const [i, one] of cases.entries()) {
      if (only && only !== i + 1) continue;
      // Interleaved: the page and its baseline in a random order each time.
      const order = programs.map((_, j) => j).sort(() => Math.random() - 0.5);
      for (const j of order) {
        const open = await opening(browser, programs[j][1], one);
        console.log(`\n${one.label}, opened as a teacher does (${programs[j][0]}): long tasks ${open.over50} over 50 ms, ${open.over100} over 100 ms, longest ${ms(open.longest)}; ${open.worst.join(', ')}`);
        const steady = await measure(browser, programs[j][1], one);
        results[i][j].push({ ...steady, open });
      }
    }
  }
} finally {
  await browser.close();
}
console.log('\nEvery run: opening (tasks over 100 ms, longest ms); then with the class in (busy %, main thread processor %, tasks over 100 ms, longest ms, Lock click to student median-worst ms):');
for (const [i, one] of cases.entries()) {
  programs.forEach(([name], j) => {
    const rs = results[i][j];
    if (!rs.length) return;
    console.log(`  ${one.label}, ${name}: ${rs.map((x) => `${x.open.over100} / ${x.open.longest.toFixed(0)}; ${x.busy.toFixed(1)} / ${x.cpu.toFixed(1)} / ${x.long100} / ${x.longest.toFixed(0)} / ${x.reached.toFixed(0)}-${x.reachedWorst.toFixed(0)}`).join('   ')}`);
  });
}
