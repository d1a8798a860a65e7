import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { takeToken } from '../../src/net/sign_in.js';
import { Link, pageProtocols, DOWN_WORDS, REFUSED_WORDS } from '../../src/net/link.js';

const T = '00112233445566778899aabbccddeeff';

// A tab: its address, its sessionStorage (null: none the page may use) and its history.
function tab(hash, stored = new Map()) {
  const replaced = [];
  const win = {
    location: { hash },
    history: { replaceState: (s, t, url) => { replaced.push(url); win.location.hash = ''; } },
    sessionStorage: stored && {
      getItem: (k) => (stored.has(k) ? stored.get(k) : null),
      setItem: (k, v) => stored.set(k, String(v)),
    },
  };
  return { win, replaced, stored };
}

test('the token comes from the fragment once, is kept for the tab, and leaves the address', () => {
  const cases = [
    // [what, hash, what the tab kept before, token, address replaced]
    ['the printed address, redirected', `#token=${T}`, null, T, true],
    ['a reload of that tab', '', T, T, false],
    ['a fresh tab at /', '', null, '', false],
    ['a fragment that is no token', '#token=<img src=x>', null, '', true],
    ['a bad fragment keeps what the tab had', '#token=zz', T, T, true],
    ['another fragment is left alone', '#tiles', T, T, false],
    ['something kept that is no token', '', 'x y', '', false],
  ];
  for (const [what, hash, before, token, replaced] of cases) {
    const stored = new Map(before === null ? [] : [['tutor-console.token', before]]);
    const t = tab(hash, stored);
    assert.equal(takeToken(t.win), token, what);
    assert.deepEqual(t.replaced, replaced ? ['/'] : [], what);
    if (token) assert.equal(takeToken(t.win), token, `${what}: again, as after a reload`);
  }
  // Without a sessionStorage the page still signs in; a reload then cannot.
  const bare = tab(`#token=${T}`, null);
  assert.equal(takeToken(bare.win), T);
  assert.equal(takeToken(bare.win), '');
});

test('the link offers the token as a subprotocol beside the page\'s own', () => {
  const made = [];
  globalThis.WebSocket = class {
    static OPEN = 1;
    constructor(url, protocols) { this.url = url; this.protocols = protocols; this.listeners = {}; made.push(this); }
    addEventListener(type, f) { (this.listeners[type] ||= []).push(f); }
  };
  const link = new Link('ws://127.0.0.1:1/ws', { token: T, onMessage: () => {}, onStatus: () => {} });
  link.start();
  assert.deepEqual(made[0].protocols, ['tutor-console', `token.${T}`]);
  assert.deepEqual(pageProtocols(T), made[0].protocols);
});

test('a socket that does not open: the page asks the host whether its token is right, and tells down from refused', async (t) => {
  t.after(() => mock.timers.reset());
  mock.timers.enable({ apis: ['setTimeout'] });
  const cases = [
    // [what the host answers /signed-in (a status, or null: nothing answers), state, why, words]
    [null, 'waiting', 'down', DOWN_WORDS],
    [403, 'stopped', 'refused', REFUSED_WORDS],
    [401, 'stopped', 'refused', REFUSED_WORDS],
    [204, 'waiting', 'closed', /did not open the page's connection/],
    [503, 'waiting', 'closed', /did not open the page's connection \(HTTP 503\)/],
  ];
  for (const [answer, state, why, words] of cases) {
    const made = [];
    globalThis.WebSocket = class {
      static OPEN = 1;
      constructor() { this.listeners = {}; made.push(this); }
      addEventListener(type, f) { (this.listeners[type] ||= []).push(f); }
      fire(type, e = {}) { for (const f of this.listeners[type] || []) f(e); }
    };
    const asked = [];
    globalThis.fetch = async (url, init) => {
      asked.push({ url, auth: init.headers.Authorization });
      if (answer === null) throw new TypeError('Failed to fetch');
      return { status: answer };
    };
    const statuses = [];
    const link = new Link('ws://127.0.0.1:1/ws', { token: T, onMessage: () => {}, onStatus: (s) => statuses.push(s) });
    link.start();
    // Three tries in a row that do not open.
    for (let i = 0; i < 3 && made.length === i + 1; i++) {
      made[i].fire('close', { code: 1006, reason: '' });
      await new Promise((r) => setImmediate(r));
      mock.timers.tick(20000);
    }
    const last = statuses.filter((s) => s.state !== 'connecting').at(-1);
    assert.deepEqual(asked[0], { url: 'http://127.0.0.1:1/signed-in', auth: `Bearer ${T}` }, String(answer));
    assert.equal(last.state, state, String(answer));
    assert.equal(last.why, why, String(answer));
    assert.match(last.words, typeof words === 'string' ? new RegExp(words.replace(/[().?]/g, '\\$&')) : words, String(answer));
    // Refused: it stops at once. Otherwise it keeps trying, and says so in the log once.
    assert.equal(made.length, state === 'stopped' ? 1 : 4, String(answer));
    assert.equal(statuses.filter((s) => s.log).length, 1, String(answer));
    assert.doesNotMatch(statuses.map((s) => s.words).join('\n'), state === 'stopped' ? /Reconnecting|keeps trying/ : /stops trying/);
  }
  delete globalThis.fetch;
});
