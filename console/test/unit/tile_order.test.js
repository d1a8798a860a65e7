import { test } from 'node:test';
import assert from 'node:assert/strict';
import { orderTiles } from '../../src/lib/tile_order.js';

// Students by name, unnamed ones after, as the grid's order by name does.
const student = (key, id, name = '') => ({ key, tile: { Id: id, Name: name } });
const byName = (a, b) => (!a.tile.Name - !b.tile.Name) || a.tile.Name.localeCompare(b.tile.Name) || a.tile.Id - b.tile.Id;
const keys = (list) => list.map((e) => e.key);

test('the first order, and every order asked again, is the order chosen', () => {
  const entries = [student('c', 3, 'PC-03'), student('a', 1, 'PC-01'), student('x', 9), student('b', 2, 'PC-02')];
  assert.deepEqual(keys(orderTiles(entries, { compare: byName })), ['a', 'b', 'c', 'x']);
  assert.deepEqual(keys(orderTiles(entries, { before: ['x', 'c', 'b', 'a'], compare: byName, resort: true })), ['a', 'b', 'c', 'x']);
});

test('between sorts, a name that comes moves no tile, and students who come go after the others', () => {
  const cases = [
    // [before, entries now, the order shown]
    [['a', 'b', 'c'], [student('a', 1, 'PC-09'), student('b', 2, 'PC-01'), student('c', 3)], ['a', 'b', 'c']],
    [['a', 'b'], [student('d', 4, 'PC-00'), student('a', 1, 'PC-05'), student('c', 3), student('b', 2)], ['a', 'b', 'd', 'c']],
    // One gone: the others close up, in their order.
    [['a', 'b', 'c'], [student('c', 3, 'PC-01'), student('a', 1, 'PC-03')], ['a', 'c']],
  ];
  for (const [before, entries, want] of cases) {
    assert.deepEqual(keys(orderTiles(entries, { before, compare: byName })), want, JSON.stringify(before));
  }
});

test('a session that comes back under a new key takes the place its old key had', () => {
  const ids = { a: 1, '#2': 2, c: 3, '#4': 4 };
  const entries = [student('a', 1, 'PC-01'), student('10.0.0.2:5405', 2, 'PC-99'), student('c', 3), student('10.0.0.4:5405', 4), student('e', 5)];
  const got = orderTiles(entries, { before: ['a', '#2', 'c', '#4'], idOf: (k) => ids[k], compare: byName });
  assert.deepEqual(keys(got), ['a', '10.0.0.2:5405', 'c', '10.0.0.4:5405', 'e']);
});
