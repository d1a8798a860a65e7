// What the page draws again for each message of the host, and how what the page owns (the
// selection, the close-up) follows the class.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ClassStore } from '../../src/lib/class_store.js';
import { Redraw } from '../../src/lib/redraw.js';
import { tile, hand, gone, chat, line, survey, log, told, keyOf, idOf } from './vocabulary.js';

/** A page with a class of three, a chat and a survey; `selected` keys selected. */
function page({ selected = [], closeup = '', handsFirst = false, before = [] } = {}) {
  const store = new ClassStore();
  told(store, [tile(1, { Help: hand('stuck', 1000, 1) }), tile(2), tile(3, { Key: '#65538', Name: '', Address: '', Port: 0 }),
    chat(7, [{ Id: idOf(1), State: 'joined' }]), line(7, 1), survey(9), ...before]);
  const owned = { selection: new Set(selected), closeup, handsFirst };
  const redraw = new Redraw();
  return {
    store, owned,
    /** Applies the messages; what to draw once they are in. */
    draw(...messages) {
      for (const m of messages) redraw.add(store.apply(m), owned, store.tiles);
      return redraw.take();
    },
  };
}

/** What a plan draws, without what it leaves alone. */
function drawn(plan) {
  const out = {};
  for (const [k, v] of Object.entries(plan)) if (v instanceof Set ? v.size : v) out[k] = v instanceof Set ? [...v] : v;
  return out;
}

test('a hand lowered: its tile and the help list, and the order only when raised hands come first', () => {
  const lowered = tile(1);
  assert.deepEqual(drawn(page().draw(lowered)), { tiles: [keyOf(1)], help: true });
  assert.deepEqual(drawn(page({ handsFirst: true }).draw(lowered)), { tiles: [keyOf(1)], help: true, roster: true });
  // Raised again: the same; and a student without a hand who is locked is its tile alone.
  assert.deepEqual(drawn(page().draw(tile(2, { Help: hand('me too', 2000, 2) }))), { tiles: [keyOf(2)], help: true });
  assert.deepEqual(drawn(page().draw(tile(2, { Locked: true }))), { tiles: [keyOf(2)] });
});

test('a chat line: its chat card; a line the page has already: nothing', () => {
  const p = page();
  assert.deepEqual(drawn(p.draw(line(7, 2))), { chats: [7] });
  assert.deepEqual(drawn(p.draw(line(7, 2, 'said twice'), line(7, 1))), {});
  assert.deepEqual(p.store.chats.get(7).lines.map((l) => l.Text), ['line 1', 'line 2']);
  // A name changed redraws every list of students, the help list too when the student's hand is up.
  assert.deepEqual(drawn(p.draw(tile(1, { Name: 'PC-9', Help: hand('stuck', 1000, 1) }))),
    { tiles: [keyOf(1)], roster: true, help: true, students: [idOf(1)] });
});

test('a tile that changes key keeps its place in the selection and the close-up', () => {
  const p = page({ selected: ['#65538', keyOf(2)], closeup: '#65538' });
  const plan = p.draw(gone('#65538'), tile(3));
  assert.deepEqual([...p.owned.selection].sort(), [keyOf(2), keyOf(3)].sort());
  assert.equal(p.owned.closeup, keyOf(3));
  assert.ok(plan.roster && plan.selection);
  // Told in two frames, it is still followed.
  const q = page({ selected: ['#65538'] });
  q.draw(gone('#65538'));
  assert.deepEqual([...q.owned.selection], []);
  q.draw(tile(3));
  assert.deepEqual([...q.owned.selection], [keyOf(3)]);
});

test('tileGone of a selected tile: it leaves the selection, the roster and the counts are drawn again', () => {
  const p = page({ selected: [keyOf(1), keyOf(2)], closeup: keyOf(2) });
  const plan = p.draw(tile(2, { Locked: true }), gone(keyOf(2)));
  assert.deepEqual([...p.owned.selection], [keyOf(1)]);
  assert.deepEqual(drawn(plan), { roster: true, counts: true, selection: true, students: [idOf(2)] });
  // The close-up keeps its key: it closes itself when it finds no tile there.
  assert.equal(p.owned.closeup, keyOf(2));
  assert.equal(p.store.tiles.has(keyOf(2)), false);
  // Another student with that id later is no move: the selection stays as it is.
  p.draw(tile(2, { Key: keyOf(8) }));
  assert.deepEqual([...p.owned.selection], [keyOf(1)]);
});

test('a snapshot that replaces everything: all is drawn, from the new class only', () => {
  const p = page({ selected: [keyOf(1), keyOf(2)] });
  const during = p.draw({ Host: 'snapshot' }, tile(2, { Name: 'PC-20' }), tile(4), chat(8), log(1, { Refused: 'chat' }));
  assert.deepEqual(drawn(during), {}, 'nothing is drawn while the snapshot comes');
  assert.equal(p.store.tiles.get(keyOf(1)).Name, 'PC-01', 'the class shown is the one before');
  const plan = p.draw({ Host: 'ready' });
  assert.equal(plan.all, true);
  assert.deepEqual([...p.store.tiles.keys()], [keyOf(2), keyOf(4)]);
  assert.equal(p.store.tiles.get(keyOf(2)).Name, 'PC-20');
  assert.deepEqual([...p.store.chats.keys()], [8]);
  assert.equal(p.store.surveys.size, 0);
  assert.equal(p.store.helpList().length, 0);
  assert.deepEqual(p.store.log.map((e) => e.Refused), ['chat']);
  // The selection keeps what the new class still has.
  assert.deepEqual([...p.owned.selection], [keyOf(2)]);
});

test('the other things the host tells each draw their own part', () => {
  const cases = [
    [survey(9, { Sent: false }), { surveys: [9] }],
    [{ Host: 'surveyGone', Id: 9 }, { surveysGone: [9] }],
    [{ Host: 'chatGone', Id: 7 }, { chatsGone: [7] }],
    [{ Host: 'names', Names: {}, Teacher: 'Tutor' }, { names: true }],
    [{ Host: 'webLists', Filter: [], Approved: ['a.example'] }, { web: true }],
    [{ Host: 'icon', Site: 'a.example', State: 'failed', Reason: 2 }, { web: true }],
    [{ Host: 'gateway', Id: 3, Kind: 'getSchools', State: 'connecting' }, { gateway: true }],
    [log(5, { Ended: { Key: keyOf(2), Name: 'PC-02', Code: 100, Reason: -101 } }), { log: true }],
    [tile(2, { State: 'ended', End: { Code: 100, Reason: -101 } }), { tiles: [keyOf(2)], counts: true, selection: true }],
    [{ Host: 'echo', N: '1' }, {}],
  ];
  for (const [msg, want] of cases) assert.deepEqual(drawn(page().draw(msg)), want, msg.Host);
});
