import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseAddressList, normaliseAddress, compareAddressKeys, MAX_ADDRESSES } from '../../src/lib/addresses.js';

test('address lists: single, with port, ranges, separators', () => {
  const { addresses, problems } = parseAddressList('10.0.0.5, 127.0.0.1:5406\n10.0.0.10-12;10.0.0.5');
  assert.deepEqual(problems, []);
  assert.deepEqual(addresses.map((a) => a.key),
    ['10.0.0.5:5405', '127.0.0.1:5406', '10.0.0.10:5405', '10.0.0.11:5405', '10.0.0.12:5405']);
  assert.equal(addresses[0].port, 0);
  assert.equal(addresses[1].port, 5406);
  assert.deepEqual(parseAddressList('10.0.0.1-10.0.0.3:6000').addresses.map((a) => a.key),
    ['10.0.0.1:6000', '10.0.0.2:6000', '10.0.0.3:6000']);
});

test('address lists: what is not an address is refused in words', () => {
  const bad = ['pc-01.school', '10.0.0.256', '10.0.0.5:0', '10.0.0.5:70000', '10.0.0.40-10', '10.0.0.1-10.0.1.5', '1.2.3', '<img>'];
  for (const t of bad) {
    const { addresses, problems } = parseAddressList(t);
    assert.equal(addresses.length, 0, t);
    assert.equal(problems.length, 1, t);
    assert.match(problems[0], /[a-z]{3,}/, t);
  }
});

test('address lists are capped, and say so', () => {
  const text = Array.from({ length: 5 }, (_, i) => `10.0.${i}.0-255`).join(' ');
  const { addresses, problems } = parseAddressList(text);
  assert.equal(addresses.length, MAX_ADDRESSES);
  assert.match(problems.join(' '), /first 1024/);
});

test('addresses normalise and sort by number', () => {
  assert.equal(normaliseAddress('010.0.0.1'), '10.0.0.1:5405');
  assert.equal(normaliseAddress('x'), '');
  const keys = ['10.0.0.10:5405', '10.0.0.9:5405', '10.0.0.9:80', '9.0.0.1:5405'];
  assert.deepEqual(keys.sort(compareAddressKeys), ['9.0.0.1:5405', '10.0.0.9:80', '10.0.0.9:5405', '10.0.0.10:5405']);
});
