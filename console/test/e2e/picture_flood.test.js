// A student who sends 960 × 600 pictures as fast as the console reads them, in a class whose
// page shows its tile at one picture a second (another page has it open up close, so that
// the student is asked for that size and its pictures reach the pages): the page stays
// responsive (each click on Lock and Unlock reaches the students), and gets and decodes
// about one picture of that student a second. Decided from counts: the pictures the page's
// WebSocket received and the pictures its canvases drew between two entries of the host's
// log, against the host's clock between them ("At").
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { DEMO_STUDENTS, PATIENCE_MS, launch, openConsole, startHost, tile, until } from './helpers.js';

/** demo_students with `args`: { ports, received: [{ student, what, text, time }], stop }. */
async function startStudents(args) {
  const proc = spawn(DEMO_STUDENTS, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: proc.stdout });
  const received = [];
  const exited = new Promise((r) => proc.once('exit', r));
  const ports = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no ready line')), PATIENCE_MS);
    lines.on('line', (l) => {
      if (l.startsWith('ready ')) { clearTimeout(timer); resolve(l.slice(6).trim().split(/\s+/)); return; }
      try { received.push({ ...JSON.parse(l), time: Date.now() }); } catch { /* not a report */ }
    });
  });
  return {
    ports, received,
    async stop() {
      proc.stdin.end();
      await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
      if (proc.exitCode === null) proc.kill('SIGKILL');
    },
  };
}

/**
 * Before the page's own scripts: a record of what its WebSocket receives (a picture, by its
 * width, or a log entry of what a page did, with its "At") and of each picture its canvases draw.
 */
function watchPictures() {
  window.__seen = [];
  const Socket = window.WebSocket;
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        if (e.data instanceof ArrayBuffer) {
          if (e.data.byteLength >= 12) window.__seen.push({ picture: new DataView(e.data).getUint16(8, true) });
        } else if (typeof e.data === 'string' && e.data.startsWith('{"Host":"log"')) {
          const m = JSON.parse(e.data);
          if (typeof m.Did === 'string') window.__seen.push({ did: m.Did, at: m.At });
        }
      });
    }
  };
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (...args) {
    window.__seen.push({ drawn: this.canvas });
    return put.apply(this, args);
  };
}

let made = {};
after(async () => {
  if (made.browser) await made.browser.close();
  if (made.host) await made.host.stop();
  if (made.students) await made.students.stop();
});

test('a flooding student: the page stays responsive and gets and draws about one picture a second', async () => {
  made.students = await startStudents(['2', '--seed', '3', '--hostile', '1', '--flood-pictures', '960x600']);
  made.host = await startHost();
  made.browser = await launch();
  const { students } = made;
  const c = await openConsole(made.browser, made.host.url);
  const { page } = c;
  await page.addInitScript(watchPictures);
  await page.reload();
  await page.getByRole('status').filter({ hasText: 'Connected' }).waitFor();
  await page.getByLabel('Addresses').fill(students.ports.map((p) => `127.0.0.1:${p}`).join('\n'));
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
  await page.getByText('2 of 2 students connected').waitFor();

  // Another page has the flooding student up close: 960 × 600 every 500 ms is asked of it.
  const close = await openConsole(made.browser, made.host.url);
  await tile(close.page, 'PC-01').dblclick();
  await until(() => students.received.some((r) => r.student === 'PC-01' && r.what === 'thumbnail' && r.text === '960x600 every 500 ms'),
    'the close-up asked for large pictures');
  await until(() => page.evaluate(() => window.__seen.some((e) => e.picture === 960)), 'a first picture of the flooding student');

  // Clicks on Lock and Unlock, each waited for at the students: how long each took.
  const answers = [];
  for (let round = 0; round < 4; round++) {
    for (const [button, what] of [['Lock 2 students', 'lock'], ['Unlock 2 students', 'unlock']]) {
      const from = students.received.length;
      const clicked = Date.now();
      await page.getByRole('button', { name: button, exact: true }).click();
      await until(() => ['PC-01', 'PC-02'].every((s) => students.received.slice(from).some((r) => r.student === s && r.what === what)),
        `the ${what} reached both students`);
      answers.push(Math.max(...students.received.slice(from).filter((r) => r.what === what).map((r) => r.time)) - clicked);
      await page.waitForTimeout(500);
    }
  }

  // What the page got and drew between its first and last click's log entry: pictures 960
  // wide are the flooding student's (the other is asked for its tile's size only).
  const [flood, calm] = await Promise.all(['PC-01', 'PC-02'].map((name) => tile(page, name).locator('canvas').evaluate((canvas, wide) => {
    const seen = window.__seen;
    const dids = seen.filter((e) => e.did !== undefined && /^(un)?lockClient:/.test(e.did));
    const between = seen.slice(seen.indexOf(dids[0]), seen.indexOf(dids[dids.length - 1]));
    return {
      ms: dids[dids.length - 1].at - dids[0].at,
      got: between.filter((e) => e.picture !== undefined && (e.picture === 960) === wide).length,
      drawn: between.filter((e) => e.drawn === canvas).length,
    };
  }, name === 'PC-01')));
  const sorted = [...answers].sort((a, b) => a - b);
  console.log(`flood: the page got ${flood.got} pictures of the flooding student in ${flood.ms} ms ` +
    `(${(flood.got * 1000 / flood.ms).toFixed(2)}/s) and drew ${flood.drawn}; of the other ${calm.got}, drew ${calm.drawn}; ` +
    `clicks reached the students in ${sorted[Math.floor(sorted.length / 2)]} ms (median), ${sorted[sorted.length - 1]} ms (worst)`);

  // At most one picture per second (one more for a window that begins just after a picture,
  // one that waited behind the first click), and drawn no more often than got.
  const most = Math.floor(flood.ms / 1000) + 2;
  assert.ok(flood.got <= most, `${flood.got} pictures in ${flood.ms} ms`);
  assert.ok(flood.got >= 2, 'the flooding student\'s pictures reach the page');
  // One received just before the first click may be drawn after it.
  assert.ok(flood.drawn <= flood.got + 1 && flood.drawn >= 2, `drew ${flood.drawn} of ${flood.got} pictures`);
  assert.ok(calm.got <= most && calm.drawn >= 1, `the other student: ${calm.got} pictures, ${calm.drawn} drawn`);
  assert.deepEqual(await c.check(), []);
});
