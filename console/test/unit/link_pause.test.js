import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { Link, FELL_BEHIND, BEHIND_PAUSES_MS, BEHIND_FORGOTTEN_MS } from '../../src/net/link.js';

// A WebSocket the test opens and closes by hand; every one made is kept in `sockets`.
class FakeSocket {
  static OPEN = 1;
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.listeners = {};
    FakeSocket.sockets.push(this);
  }
  addEventListener(type, f) { (this.listeners[type] ||= []).push(f); }
  fire(type, event = {}) { for (const f of this.listeners[type] || []) f(event); }
  open() { this.readyState = FakeSocket.OPEN; this.fire('open'); }
  close(code, reason = '') { this.readyState = 3; this.fire('close', { code, reason }); }
}

function setup() {
  FakeSocket.sockets = [];
  globalThis.WebSocket = FakeSocket;
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1_000_000 });
  const statuses = [];
  const link = new Link('ws://127.0.0.1:1/ws', { onMessage: () => {}, onStatus: (s) => statuses.push(s) });
  link.start();
  return { link, statuses, last: () => FakeSocket.sockets[FakeSocket.sockets.length - 1] };
}

/** How long after the close the next socket was made, in ms (stepping the clock by 100 ms). */
function pauseBeforeNext() {
  const before = FakeSocket.sockets.length;
  for (let waited = 0; waited <= 120_000; waited += 100) {
    if (FakeSocket.sockets.length > before) return waited;
    mock.timers.tick(100);
  }
  return Infinity;
}

test('a page closed for falling behind waits longer each time, and says why', (t) => {
  t.after(() => mock.timers.reset());
  const { statuses, last } = setup();
  const pauses = [];
  for (let i = 0; i < BEHIND_PAUSES_MS.length + 1; i++) {
    last().open();
    mock.timers.tick(1000); // it held a moment: the snapshot came, then it fell behind
    last().close(FELL_BEHIND, 'the page fell behind: reload it');
    const words = statuses[statuses.length - 1];
    assert.equal(words.state, 'waiting');
    assert.match(words.words, /fell behind.*did not read what the host sent it fast enough/);
    assert.match(words.words, new RegExp(`opens again in ${Math.round(BEHIND_PAUSES_MS[Math.min(i, BEHIND_PAUSES_MS.length - 1)] / 1000)} s`));
    assert.doesNotMatch(words.words, /reload it/);
    pauses.push(pauseBeforeNext());
  }
  assert.deepEqual(pauses, [...BEHIND_PAUSES_MS, BEHIND_PAUSES_MS[BEHIND_PAUSES_MS.length - 1]]);
});

test('a connection that held long starts the count again; other closes keep their short pauses', (t) => {
  t.after(() => mock.timers.reset());
  const { last } = setup();
  const cases = [
    // [how long the connection held, close code, pause expected before the next socket]
    [1000, FELL_BEHIND, BEHIND_PAUSES_MS[0]],
    [1000, FELL_BEHIND, BEHIND_PAUSES_MS[1]],
    [BEHIND_FORGOTTEN_MS, FELL_BEHIND, BEHIND_PAUSES_MS[0]],
    [1000, 1006, 500],
    [1000, 1001, 500],
    [1000, FELL_BEHIND, BEHIND_PAUSES_MS[1]],
  ];
  for (const [held, code, expected] of cases) {
    last().open();
    mock.timers.tick(held);
    last().close(code);
    assert.equal(pauseBeforeNext(), expected, `held ${held} ms, closed ${code}`);
  }
});
