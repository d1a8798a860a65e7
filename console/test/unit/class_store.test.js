import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ClassStore, MAX_CHAT_LINES, MAX_LOG, MAX_ICONS, MAX_GATEWAY } from '../../src/lib/class_store.js';
import { tile, hand, gone, chat, line, survey, log, feed, told, keyOf, idOf } from './vocabulary.js';

const K1 = keyOf(1);

/** What a Changes says, without what it leaves empty. */
function said(ch) {
  const out = {};
  for (const [k, v] of Object.entries(ch)) {
    if (v instanceof Set) { if (v.size) out[k] = [...v]; } else if (v instanceof Map) { if (v.size) out[k] = [...v]; } else if (Array.isArray(v)) {
      if (v.length) out[k] = k === 'log' ? v.map((e) => e.Seq) : v;
    } else if (v !== false && v !== null) out[k] = v;
  }
  return out;
}

test('each message changes the state it names, and says what changed', () => {
  const help = hand('I am stuck', 1000, 3);
  const cases = [
    // [what, messages before, the message, what it says changed, the state it leaves]
    ['a new tile', [], tile(1), { tiles: [K1], order: true, counts: true, labels: [idOf(1)] }, (s) => s.tiles.get(K1).Name === 'PC-01'],
    ['the same tile again: drawn again, nothing else', [tile(1)], tile(1), { tiles: [K1] }, (s) => s.tiles.size === 1],
    ['locked', [tile(1)], tile(1, { Locked: true }), { tiles: [K1] }, (s) => s.tiles.get(K1).Locked],
    ['its name learnt', [tile(1, { Name: '' })], tile(1), { tiles: [K1], order: true, labels: [idOf(1)] }, null],
    ['its user learnt', [tile(1, { User: '' })], tile(1), { tiles: [K1], labels: [idOf(1)] }, null],
    ['its registered name', [tile(1)], tile(1, { Registration: { Asked: false, Answer: { firstName: 'Ann' } } }), { tiles: [K1], labels: [idOf(1)] }, null],
    ['another session at its key', [tile(1)], tile(1, { Id: idOf(7) }), { tiles: [K1], labels: [idOf(7), idOf(1)] },
      (s) => s.tileById(idOf(1)) === null && s.tileById(idOf(7)).Key === K1],
    ['a hand raised', [tile(1)], tile(1, { Help: help }), { tiles: [K1], hands: true, help: true }, (s) => s.helpList().length === 1],
    ['a hand lowered', [tile(1, { Help: help })], tile(1), { tiles: [K1], hands: true, help: true }, (s) => s.helpList().length === 0],
    ['a newer hand', [tile(1, { Help: help })], tile(1, { Help: hand('again', 2000, 4) }), { tiles: [K1], help: true }, null],
    ['the name of a student whose hand is up', [tile(1, { Help: help })], tile(1, { Help: help, Name: 'PC-9' }),
      { tiles: [K1], order: true, labels: [idOf(1)], help: true }, null],
    ['ended', [tile(1)], tile(1, { State: 'ended', End: { Code: 3, Reason: -102 } }), { tiles: [K1], counts: true },
      (s) => s.endedCount() === 1 && s.liveTiles().length === 0],
    ['gone', [tile(1, { Help: help })], gone(K1), { gone: [[K1, idOf(1)]], order: true, counts: true, labels: [idOf(1)], help: true, hands: true },
      (s) => s.tiles.size === 0 && s.tileById(idOf(1)) === null && s.goneById(idOf(1)).Name === 'PC-01'],
    ['gone, of a key it does not have', [tile(1)], gone(keyOf(2)), {}, (s) => s.tiles.size === 1],
    ['a chat', [], chat(7, [{ Id: idOf(1), State: 'joined' }]), { chats: [7] }, (s) => s.chats.get(7).Members[0].State === 'joined'],
    ['a line', [chat(7)], line(7, 41), { chats: [7] }, (s) => s.chats.get(7).lines.length === 1],
    ['a line it has', [chat(7), line(7, 41)], line(7, 41, 'again'), {}, (s) => s.chats.get(7).lines[0].Text === 'line 41'],
    ['a line of a chat it does not have', [], line(7, 41), {}, (s) => s.chats.size === 0],
    ['a chat again, whole but for its lines', [chat(7), line(7, 41)], chat(7, [], { Name: 'Art' }), { chats: [7] },
      (s) => s.chats.get(7).Name === 'Art' && s.chats.get(7).lines.length === 1],
    ['a chat closed', [chat(7)], { Host: 'chatGone', Id: 7 }, { chatsGone: [7] }, (s) => s.chats.size === 0],
    ['a survey', [], survey(9), { surveys: [9] }, (s) => s.surveys.get(9).Members.length === 2],
    ['an answer', [survey(9)], survey(9, { Responses: [{ Id: idOf(1), Answer: 2, At: 5 }] }), { surveys: [9] },
      (s) => s.surveys.get(9).Responses[0].Answer === 2],
    ['a survey closed', [survey(9)], { Host: 'surveyGone', Id: 9 }, { surveysGone: [9] }, (s) => s.surveys.size === 0],
    ['names', [], { Host: 'names', Names: { OperatorName: 'Ms Smith', UserName: 'smith', HostName: 7, ComputerName: { a: 1 } }, Teacher: 'Ms Smith' },
      { names: true }, (s) => s.names.OperatorName === 'Ms Smith' && s.names.HostName === '7' && !('ComputerName' in s.names) && s.teacher() === 'Ms Smith'],
    ['web lists', [], { Host: 'webLists', Filter: ['games.example'], Approved: [] }, { webLists: true }, (s) => s.webLists.Filter[0] === 'games.example'],
    ['an icon', [], { Host: 'icon', Site: 'example.org', State: 'ok', Data: 'iVBO', Reason: 0 }, { icons: true }, (s) => s.icons.get('example.org').State === 'ok'],
    ['a gateway answer', [], { Host: 'gateway', Id: 5, Kind: 'browse', State: 'done', Rows: [{ ClientName: 'PC-07' }], End: null },
      { gateway: true }, (s) => s.gateway.get(5).Rows[0].ClientName === 'PC-07'],
    ['a gateway answer dropped', [{ Host: 'gateway', Id: 5, Kind: 'room', State: 'connected' }], { Host: 'gatewayGone', Id: 5 }, { gateway: true },
      (s) => s.gateway.size === 0],
    ['a log entry', [], log(901, { Did: 'lockClient:65536' }), { log: [901] }, (s) => s.log.length === 1],
    ['a log entry it has', [log(901, { Did: 'lockClient:65536' })], log(901, { Did: 'lockClient:65536' }), {}, (s) => s.log.length === 1],
    ['an echo answered', [], { Host: 'echo', N: '17' }, { echo: '17' }, null],
    ['a kind it does not know', [tile(1)], { Host: 'party', Key: K1 }, {}, (s) => s.tiles.size === 1],
    ['an engine event', [tile(1)], { NC: '4', ID: String(idOf(1)), Data: { Name: 'X' } }, {}, (s) => s.tiles.get(K1).Name === 'PC-01'],
    ['a tile without a key', [], tile(1, { Key: '' }), {}, (s) => s.tiles.size === 0],
  ];
  for (const [what, before, msg, changed, state] of cases) {
    const s = new ClassStore();
    feed(s, before);
    assert.deepEqual(said(s.apply(msg)), changed, what);
    if (state) assert.ok(state(s), what);
  }
});

test('a tile that changes key: gone under its id, back under its address', () => {
  const s = new ClassStore();
  feed(s, [tile(1, { Key: '#65536', Name: '', Address: '', Port: 0 })]);
  const [a, b] = feed(s, [gone('#65536'), tile(1)]);
  assert.deepEqual([...a.gone], [['#65536', 65536]]);
  assert.deepEqual(b.moved, [{ from: '#65536', to: K1 }]);
  assert.deepEqual([...s.tiles.keys()], [K1]);
  assert.equal(s.tileById(65536).Key, K1);
  // A tile keyed by its address that goes and another that comes with the same id is no move.
  const [, c] = feed(s, [gone(K1), tile(1, { Key: keyOf(9) })]);
  assert.deepEqual(c.moved, []);
});

test('an id held by a live and an ended tile names the live one', () => {
  const s = new ClassStore();
  feed(s, [tile(1), tile(2, { Id: idOf(1), State: 'ended', End: { Code: 30, Reason: 0 } })]);
  assert.equal(s.tileById(idOf(1)).Key, K1);
  feed(s, [gone(K1)]);
  assert.equal(s.tileById(idOf(1)).Key, keyOf(2), 'the ended one once the live one has gone');
  // A new session at an ended tile's key takes its place.
  feed(s, [tile(2, { Id: idOf(5) })]);
  assert.equal(s.tileById(idOf(1)), null);
  assert.equal(s.tileById(idOf(5)).State, 'connected');
});

test('raised hands, newest first: by when they came, then by Seq', () => {
  const s = new ClassStore();
  feed(s, [tile(1, { Help: hand('a', 2000, 1) }), tile(2, { Help: hand('b', 1000, 2) }), tile(3, { Help: hand('c', 2000, 5) }), tile(4)]);
  assert.deepEqual(s.helpList().map((t) => t.Help.Message), ['c', 'a', 'b']);
});

test('a chat keeps its last lines in order, whatever order they come in; the log its last entries', () => {
  const s = new ClassStore();
  feed(s, [chat(7)]);
  const seqs = [...Array(MAX_CHAT_LINES + 20).keys()].map((i) => i * 2 + 1).reverse();
  for (const seq of seqs) s.apply(line(7, seq));
  const kept = s.chats.get(7).lines.map((l) => l.Seq);
  assert.equal(kept.length, MAX_CHAT_LINES);
  assert.deepEqual(kept, [...kept].sort((a, b) => a - b));
  assert.equal(kept.at(-1), seqs[0], 'the newest kept');
  // One older than every line kept is not among the last lines.
  assert.deepEqual(said(s.apply(line(7, 2))), {});
  for (let i = 1; i <= MAX_LOG + 5; i++) s.apply(log(i, { Refused: 'connect' }));
  assert.equal(s.log.length, MAX_LOG);
  assert.equal(s.log[0].Seq, 6);
});

test('a snapshot is read aside: the class shown is the last whole one until ready replaces it', () => {
  const s = new ClassStore();
  told(s, [tile(1), tile(2), chat(7), line(7, 1), survey(9), log(1, { Did: 'lockClient:65536' }),
    { Host: 'webLists', Filter: ['a.example'], Approved: [] }]);
  assert.equal(s.ready, true);
  const during = feed(s, [{ Host: 'snapshot' }, tile(3), chat(8), { Host: 'echo', N: '4' }]);
  assert.equal(during[0].snapshot, true);
  assert.deepEqual(said(during[1]), {}, 'nothing shown changes while a snapshot is read');
  assert.equal(during[3].echo, '4', 'an echo is answered all the same');
  assert.equal(s.reading, true);
  assert.deepEqual([...s.tiles.keys()], [K1, keyOf(2)]);
  const [ready] = feed(s, [{ Host: 'ready' }]);
  assert.equal(ready.ready, true);
  assert.equal(s.reading, false);
  // Everything is what the snapshot said, and nothing else.
  assert.deepEqual([...s.tiles.keys()], [keyOf(3)]);
  assert.deepEqual([...s.chats.keys()], [8]);
  assert.equal(s.surveys.size, 0);
  assert.equal(s.log.length, 0);
  assert.deepEqual(s.webLists, { Filter: [], Approved: [] });
  assert.equal(s.tileById(idOf(1)), null);
});

test('what a message holds of the wrong kind is read as nothing, and bounds hold', () => {
  const s = new ClassStore();
  const junk = [null, 7, 'x', [], {}, { a: 1 }, -1, 1e300, true, '\u202E<b>'];
  for (const v of junk) {
    for (const field of ['Key', 'Id', 'Order', 'State', 'Locked', 'Name', 'Chat', 'Registration', 'Help', 'Site', 'Platform', 'Agent', 'End']) {
      s.apply(tile(1, { [field]: v, ...(field === 'Key' ? {} : { Key: K1 }) }));
    }
    for (const kind of ['chat', 'chatLine', 'survey', 'names', 'webLists', 'icon', 'gateway', 'log', 'echo']) {
      for (const field of ['Id', 'Members', 'Chat', 'Seq', 'Responses', 'Answers', 'Names', 'Filter', 'Site', 'Rows', 'Did', 'Ended', 'N']) {
        s.apply({ Host: kind, Id: 3, Chat: 3, Site: 'x', Seq: 1, [field]: v });
      }
    }
  }
  const t = s.tiles.get(K1);
  assert.equal(typeof t.Name, 'string');
  assert.ok(['connecting', 'connected', 'ended'].includes(t.State));
  assert.ok(t.Help === null || typeof t.Help.Message === 'string');
  for (let i = 0; i < MAX_ICONS + 10; i++) s.apply({ Host: 'icon', Site: `s${i}.example`, State: 'loading' });
  for (let i = 1; i <= MAX_GATEWAY + 10; i++) s.apply({ Host: 'gateway', Id: i, Kind: 'browse', State: 'connecting' });
  assert.equal(s.icons.size, MAX_ICONS);
  assert.equal(s.gateway.size, MAX_GATEWAY);
  assert.ok(s.icons.has(`s${MAX_ICONS + 9}.example`) && s.gateway.has(MAX_GATEWAY + 10), 'the newest kept');
});
