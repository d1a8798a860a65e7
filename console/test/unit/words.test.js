import { test } from 'node:test';
import assert from 'node:assert/strict';
import { socketErrorWords, rejectWords, endWords, iconFailureWords, platformWords, linkCloseWords } from '../../src/lib/words.js';
import { webAddress } from '../../src/ui/actions.js';

test('every error and reject code is said in words', () => {
  const errors = [-1, -2, -3, -4, -10, -11, -51, -100, -101, -102, -103, -104, -105, -106, -107, -110];
  const seen = new Set();
  for (const code of errors) {
    const w = socketErrorWords(code);
    assert.doesNotMatch(w, /-\d|code/, `${code}: ${w}`);
    seen.add(w);
  }
  assert.equal(seen.size, errors.length, 'each code has its own words');
  for (let code = 0; code <= 23; code++) assert.doesNotMatch(rejectWords(code), /\d/);
  assert.equal(rejectWords(99), rejectWords(0));
  for (let r = 0; r <= 4; r++) assert.doesNotMatch(iconFailureWords(r), /\d/);
  assert.match(socketErrorWords(-999), /does not know/);
  assert.equal(platformWords(1006), 'Ubuntu');
});

test('how a session ended, as the teacher reads it', () => {
  const cases = [
    [{ nc: 3, code: -102, id: 65536 }, '10.0.0.5:5405 refused the connection'],
    [{ nc: 3, code: -10, id: 0 }, /No more students/],
    [{ nc: 5, code: 5, id: 1 }, '10.0.0.5:5405 refused the login'],
    [{ nc: 100, code: -100, id: 1 }, '10.0.0.5:5405 closed the connection'],
    [{ nc: 100, code: -105, id: 1 }, /connection was lost .* did not answer in time/],
    [{ nc: 30, code: 0, id: 1 }, /gateway hung up/],
  ];
  for (const [end, want] of cases) {
    const w = endWords(end, '10.0.0.5:5405');
    if (typeof want === 'string') assert.equal(w, want); else assert.match(w, want);
  }
  assert.equal(linkCloseWords(4000, ''), 'The page fell behind: reload it.');
  assert.match(linkCloseWords(4000, 'the page fell behind: reload it'), /fell behind: reload it$/);
});

test('web addresses a teacher types', () => {
  assert.deepEqual(webAddress('example.org/x'), { url: 'http://example.org/x', problem: '' });
  assert.deepEqual(webAddress('https://a.example/?q=1:2'), { url: 'https://a.example/?q=1:2', problem: '' });
  for (const bad of ['', '  ', 'javascript:alert(1)', 'file:///etc/passwd', 'a b']) assert.notEqual(webAddress(bad).problem, '', bad);
});
