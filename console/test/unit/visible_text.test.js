import { test } from 'node:test';
import assert from 'node:assert/strict';
import { visibleText, hasHidden, matchesFind, searchKey, cutText } from '../../src/lib/visible_text.js';

test('characters that show nothing or turn text around become visible marks', () => {
  const cases = [
    ['PC-0\u200B2', 'PC-0‹U+200B›2'],
    ['\u202EPC-02', '‹U+202E›PC-02'],
    ['a\u200Cb\u200Dc\u200Ed\u200Fe', 'a‹U+200C›b‹U+200D›c‹U+200E›d‹U+200F›e'],
    ['\u202A\u202B\u202C\u202D', '‹U+202A›‹U+202B›‹U+202C›‹U+202D›'],
    ['\u2066x\u2067y\u2068z\u2069', '‹U+2066›x‹U+2067›y‹U+2068›z‹U+2069›'],
    ['\uFEFFPC', '‹U+FEFF›PC'],
    ['\u061C', '‹U+061C›'],
    ['PC\u00AD02', 'PC‹U+00AD›02'],
    ['PC\u206002', 'PC‹U+2060›02'],
    ['PC\u2028\u2029', 'PC‹U+2028›‹U+2029›'],
    ['tab\there\nnew', 'tab‹U+0009›here‹U+000A›new'],
    ['\u0000\u007F\u0085', '‹U+0000›‹U+007F›‹U+0085›'],
    ['\u3164\u115F\uFFA0', '‹U+3164›‹U+115F›‹U+FFA0›'],
    ['x\u{E0041}', 'x‹U+E0041›'],
    ['a\u034Fb\u17B4', 'a‹U+034F›b‹U+17B4›'],
    // Text that shows as it is stays as it is: other scripts, right-to-left letters, emoji.
    ['РС-03', 'РС-03'],
    ['\u05e9\u05dc\u05d5\u05dd', '\u05e9\u05dc\u05d5\u05dd'],
    ['Zoë 😀 ❤️', 'Zoë 😀 ❤️'],
    ['', ''],
  ];
  for (const [text, shown] of cases) {
    assert.equal(visibleText(text), shown, JSON.stringify(text));
    assert.equal(hasHidden(text), text !== shown, JSON.stringify(text));
    assert.equal(hasHidden(text), hasHidden(text), 'asking twice gives the same answer');
  }
  assert.equal(visibleText(undefined), '');
  assert.equal(visibleText(12), '12');
});

test('a name that passes for another no longer looks like it', () => {
  const real = 'PC-02';
  for (const fake of ['PC-0\u200B2', '\u202E20-CP', 'PC-02\u200E', '\u2067PC-02']) {
    assert.notEqual(visibleText(fake), real);
    assert.ok(!/[\u200B-\u200F\u202A-\u202E\u2066-\u2069]/.test(visibleText(fake)), 'no control is left');
  }
});

test('the find box matches names, users and addresses, hidden characters aside', () => {
  const fields = ['PC-0\u200B2', 'Anna', '127.0.0.1:5402'];
  const cases = [
    ['', true], ['  ', true], ['pc-02', true], ['PC', true], ['anna', true], ['ANNA pc', true],
    ['5402', true], ['127.0.0.1', true], ['bob', false], ['pc bob', false], ['ＰＣ', true],
  ];
  for (const [query, want] of cases) assert.equal(matchesFind(query, fields), want, JSON.stringify(query));
  assert.equal(searchKey('Ä\u200B'), 'ä');
});

test('a long text is cut to its length, the ellipsis counted, never inside a character', () => {
  const cases = [['PC-01', 8, 'PC-01'], ['PC-01', 5, 'PC-01'], ['PC-012', 5, 'PC-0…'], ['😀😀😀', 2, '😀…'], ['', 3, ''], ['abc', 1, '…']];
  for (const [text, max, want] of cases) assert.equal(cutText(text, max), want, `${text} to ${max}`);
});
