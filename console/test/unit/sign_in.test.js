import { test } from 'node:test';
import assert from 'node:assert/strict';
import { takeToken } from '../../src/net/sign_in.js';
import { Link, pageProtocols, NOT_LET_IN_WORDS } from '../../src/net/link.js';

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

test('the link offers the token as a subprotocol beside the page\'s own, and says so when it was not let in', () => {
  const made = [];
  globalThis.WebSocket = class {
    static OPEN = 1;
    constructor(url, protocols) { this.url = url; this.protocols = protocols; this.listeners = {}; made.push(this); }
    addEventListener(type, f) { (this.listeners[type] ||= []).push(f); }
    fire(type, e = {}) { for (const f of this.listeners[type] || []) f(e); }
  };
  const statuses = [];
  const link = new Link('ws://127.0.0.1:1/ws', { token: T, onMessage: () => {}, onStatus: (s) => statuses.push(s) });
  link.start();
  clearTimeout(link.timer);
  assert.deepEqual(made[0].protocols, ['tutor-console', `token.${T}`]);
  assert.deepEqual(pageProtocols(T), made[0].protocols);
  made[0].fire('close', { code: 1006, reason: '' });
  clearTimeout(link.timer);
  assert.match(statuses[statuses.length - 1].words, new RegExp(NOT_LET_IN_WORDS.replace(/[()]/g, '\\$&')));
});
