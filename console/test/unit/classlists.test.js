import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ClassLists } from '../../src/lib/classlists.js';

class MemoryStorage {
  constructor() { this.items = new Map(); }
  getItem(k) { return this.items.has(k) ? this.items.get(k) : null; }
  setItem(k, v) { this.items.set(k, String(v)); }
  removeItem(k) { this.items.delete(k); }
}

test('class lists are kept, reopened and deleted', () => {
  const storage = new MemoryStorage();
  const lists = new ClassLists(storage);
  assert.equal(lists.save('7B', [{ address: '10.0.0.5', name: 'PC-05' }, { address: '10.0.0.5:5405' }, { address: 'bad' }]), '');
  assert.equal(lists.save('Year 9 maths', [{ address: '127.0.0.1:41000', name: '<b>x</b>' }]), '');
  lists.setActive('7B');
  const again = new ClassLists(storage);
  assert.deepEqual(again.names(), ['7B', 'Year 9 maths']);
  assert.deepEqual(again.entries('7B'), [{ address: '10.0.0.5:5405', name: 'PC-05' }]);
  assert.equal(again.active, '7B');
  again.remove('7B');
  assert.equal(new ClassLists(storage).active, '');
  assert.deepEqual(new ClassLists(storage).names(), ['Year 9 maths']);
});

test('class lists: bad names, empty lists and broken storage are said in words', () => {
  const lists = new ClassLists(new MemoryStorage());
  assert.match(lists.save('  ', [{ address: '10.0.0.1' }]), /name/);
  assert.match(lists.save('x', []), /empty/);
  const broken = new MemoryStorage();
  broken.setItem('tutor-console.class-lists', '{"a":[{"address":"10.0.0.1"},7,null],"b":"nope"');
  assert.deepEqual(new ClassLists(broken).names(), []);
  broken.setItem('tutor-console.class-lists', '{"a":[{"address":"10.0.0.1"},7,null],"b":"nope"}');
  assert.deepEqual(new ClassLists(broken).entries('a'), [{ address: '10.0.0.1:5405', name: '' }]);
  const full = new MemoryStorage();
  full.setItem = () => { throw new Error('quota'); };
  assert.match(new ClassLists(full).save('x', [{ address: '10.0.0.1' }]), /did not let/);
});
