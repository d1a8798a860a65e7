import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stateOf, stateForm, stateRoom } from '../../src/ui/tile.js';

const tile = (more = {}) => ({
  Key: '10.0.0.5:5405', Id: 1, Order: 1, State: 'connected', Locked: false, Name: 'PC-05', User: 'ann', Address: '10.0.0.5',
  Port: 5405, Gateway: '', Chat: null, Registration: null, Help: null, Site: null, Platform: null, Agent: null, End: null, ...more,
});
const live = (more) => ({ key: '10.0.0.5:5405', kind: 'live', tile: tile(more), live: true });

test('a tile\'s state: its main word, and what else holds', () => {
  const cases = [
    [live({ State: 'connecting' }), 'Connecting…', []],
    [live({}), 'Connected', []],
    [live({ Locked: true, Chat: { Id: 7, Member: 'invited' } }), 'Locked', ['in a chat']],
    [live({ Chat: { Id: 7, Member: 'joined' }, Registration: { Asked: true, Request: {}, Answer: null } }), 'Connected', ['in a chat', 'asked to register']],
    [live({ Registration: { Asked: false, Request: {}, Answer: { userName: 'ann' } } }), 'Connected', []],
    [{ ...live({ Locked: true }), live: false }, 'State unknown', []],
    [{ key: '10.0.0.5:5405', kind: 'ended', tile: tile({ State: 'ended', End: { Code: 3, Reason: -102 } }), live: true }, 'Ended', []],
    [{ key: '10.0.0.9:5405', kind: 'absent', tile: null, absent: { name: 'PC-09' }, live: true }, 'Absent', []],
  ];
  for (const [entry, words, flags] of cases) {
    const s = stateOf(entry);
    assert.equal(s.words, words);
    assert.deepEqual(s.flags.map((f) => f.words), flags);
    for (const f of s.flags) assert.ok(f.mark && f.mark.length <= 2, 'each has a mark for when room is short');
  }
  const ended = stateOf({ key: 'k', kind: 'ended', tile: tile({ State: 'ended', End: { Code: 3, Reason: -102 } }), live: true });
  assert.match(ended.more.map((p) => (typeof p === 'string' ? p : p.name)).join(''), /^ PC-05 refused the connection/);
});

test('the state takes the richest form its room holds: every word, the main word and marks, or marks', () => {
  const width = (text) => [...text].length * 6; // 6 px a character
  const all = stateOf(live({ Chat: { Id: 7, Member: 'joined' }, Registration: { Asked: true, Request: {}, Answer: null } }));
  // "Connected," 60, "in a chat," 60, "asked to register" 102, "Connected" 54, a mark 6; gaps of 4.
  const cases = [[400, 'words'], [60 + 4 + 60 + 4 + 102, 'words'], [60 + 4 + 60 + 4 + 101, 'short'], [60 + 20, 'short'], [60 + 19, 'marks'], [10, 'marks']];
  for (const [room, form] of cases) assert.equal(stateForm(all, room, width, 4), form, `${room} px`);
  // A state with nothing more shows its word wherever the word fits.
  assert.equal(stateForm(stateOf(live({})), 54, width, 4), 'words');
  assert.equal(stateForm(stateOf(live({})), 53, width, 4), 'marks');
});

test('two lines leave the state more room than one', () => {
  for (const width of [114, 150, 250, 314]) {
    assert.ok(stateRoom(2, width, 12) > stateRoom(1, width, 12));
    assert.ok(stateRoom(2, width, 12) < width, 'some of the address stays');
  }
});
