// What the end-to-end tests share: Debian's Chromium driven by playwright-core, the host
// program with its demo class, the simulated students, and a guard that fails a test on
// any script error, dialog or Content-Security-Policy violation.
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
export const TUTOR_HOST = process.env.TUTOR_HOST || path.join(ROOT, 'build-page/src/host/tutor_host');
export const DEMO_STUDENTS = process.env.DEMO_STUDENTS || path.join(ROOT, 'build-page/src/demo/demo_students');
/** How long a wait may last before it fails: it only bounds a failure, so a busy machine does not fail a test. */
export const PATIENCE_MS = 60000;

export async function launch() {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

/** Resolves with the first truthy `await pred()`, asked again every 20 ms; rejects after `ms`. */
export async function until(pred, what, ms = PATIENCE_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** Waits for `pred(line)` on a readline interface; rejects after `ms`. */
function waitLine(lines, pred, ms, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { lines.off('line', on); reject(new Error(`no ${what} within ${ms} ms`)); }, ms);
    const on = (line) => {
      const v = pred(line);
      if (v) { clearTimeout(timer); lines.off('line', on); resolve(v); }
    };
    lines.on('line', on);
  });
}

function needProgram(file, what) {
  if (!fs.existsSync(file)) {
    throw new Error(`${what} is not built at ${file}: build it (cmake --build BUILD --target host demo_students) and set TUTOR_HOST and DEMO_STUDENTS`);
  }
}

/** Starts the host program: `--web 0 --verbose` (its console log, read by `commands`) and the given arguments. Resolves { url, proc, log, stop }. */
export async function startHost(args = []) {
  needProgram(TUTOR_HOST, 'The host program');
  const proc = spawn(TUTOR_HOST, ['--web', '0', '--verbose', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  const log = [];
  const lines = readline.createInterface({ input: proc.stderr });
  lines.on('line', (l) => { log.push(l); if (log.length > 5000) log.shift(); });
  const exited = new Promise((r) => proc.once('exit', r));
  const url = await Promise.race([
    waitLine(lines, (l) => { const m = /console: (http:\/\/\S+)/.exec(l); return m && m[1]; }, PATIENCE_MS, 'console address'),
    exited.then((code) => { throw new Error(`the host ended (${code}): ${log.slice(-5).join(' | ')}`); }),
  ]);
  return {
    url, proc, log,
    commands: () => log.filter((l) => l.startsWith('[LOG] ')).map((l) => l.slice(6)),
    async stop() {
      if (proc.exitCode === null) proc.kill('SIGTERM');
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      if (proc.exitCode === null) proc.kill('SIGKILL');
    },
  };
}

/**
 * Starts simulated students; `seed` fixes their random choices (when hands go up, among
 * others). Resolves { ports, received, waitFor(pred), stop }.
 */
export async function startStudents(count, { seed } = {}) {
  needProgram(DEMO_STUDENTS, 'demo_students');
  const args = seed === undefined ? [String(count)] : [String(count), '--seed', String(seed)];
  const proc = spawn(DEMO_STUDENTS, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: proc.stdout });
  const received = [];
  const waiters = new Set();
  const exited = new Promise((r) => proc.once('exit', r));
  const ready = waitLine(lines, (l) => l.startsWith('ready ') && l.slice(6).trim().split(/\s+/).map(Number), PATIENCE_MS, 'ready line');
  lines.on('line', (l) => {
    if (!l.startsWith('{')) return;
    try { received.push(JSON.parse(l)); } catch { return; }
    for (const w of waiters) w();
  });
  const ports = await ready;
  return {
    ports, received,
    /** Resolves with what matches once pred(received) returns something truthy. */
    waitFor(pred, ms = PATIENCE_MS, what = 'what the students received') {
      return new Promise((resolve, reject) => {
        const check = () => {
          const v = pred(received);
          if (v) { waiters.delete(check); clearTimeout(timer); resolve(v); }
        };
        const timer = setTimeout(() => { waiters.delete(check); reject(new Error(`students did not receive ${what} within ${ms} ms`)); }, ms);
        waiters.add(check);
        check();
      });
    },
    async stop() {
      proc.stdin.end();
      await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
      if (proc.exitCode === null) proc.kill('SIGKILL');
    },
  };
}

/**
 * A real class: `count` simulated students (see startStudents for `seed`), the host program,
 * and a page that connected them by address. Resolves { students, host, browser, c, stop }.
 */
export async function connectedClass(count, { seed } = {}) {
  const made = {};
  made.stop = async () => {
    if (made.browser) await made.browser.close();
    if (made.host) await made.host.stop();
    if (made.students) await made.students.stop();
  };
  try {
    made.students = await startStudents(count, { seed });
    made.host = await startHost();
    made.browser = await launch();
    made.c = await openConsole(made.browser, made.host.url);
    await made.c.page.getByLabel('Addresses').fill(made.students.ports.map((p) => `127.0.0.1:${p}`).join('\n'));
    await made.c.page.getByRole('button', { name: 'Connect', exact: true }).click();
    await made.c.page.getByText(`${count} of ${count} students connected`).waitFor();
  } catch (e) {
    await made.stop();
    throw e;
  }
  return made;
}

/**
 * Opens the console in a new page and watches it: script errors, dialogs (alert() from an
 * injected script), CSP violations and console errors are collected in `problems`.
 */
export async function openConsole(browser, url, { viewport = { width: 1280, height: 800 }, context: shared, named = true } = {}) {
  const context = shared || await browser.newContext({ viewport });
  // Playwright's own waits (locators, waitForFunction, navigation) get the same patience.
  context.setDefaultTimeout(PATIENCE_MS);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
  page.on('dialog', (d) => { problems.push(`dialog: ${d.message()}`); d.dismiss().catch(() => {}); });
  page.on('console', (m) => {
    if (m.type() === 'error' && !/WebSocket|ERR_CONNECTION|Failed to load resource/.test(m.text())) problems.push(`console error: ${m.text()}`);
  });
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
    window.__pwned = 0;
  });
  // A console opened for the first time asks the teacher's name: a named page has given it before.
  if (named) {
    await page.addInitScript(() => {
      try {
        if (!localStorage.getItem('tutor-console.teacher-name')) localStorage.setItem('tutor-console.teacher-name', 'Teacher');
      } catch { /* storage refused: the page asks */ }
    });
  }
  await page.goto(url);
  await page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
  return {
    page, context, problems,
    async check() {
      const csp = await page.evaluate(() => window.__cspViolations);
      const pwned = await page.evaluate(() => window.__pwned);
      return [...problems, ...csp.map((v) => `CSP violation: ${v}`), ...(pwned ? ['an injected script ran'] : [])];
    },
  };
}

/** The tile of a student, found as a teacher finds it: by its name in the list of students. */
export function tile(page, name) {
  return page.getByRole('listbox', { name: 'Students' }).getByRole('option', { name: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(\\s|$)`) });
}
