import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  socketErrorWords, rejectWords, endWords, endParts, gatewayEndWords, refusedWords, iconFailureWords, platformWords,
  linkCloseWords, count, studentLabel, byStudentName, chatLabel, chatPhrase, nextChatName, reachWords,
} from '../../src/lib/words.js';
import { handWords } from '../../src/ui/help_panel.js';
import { answersByStudent } from '../../src/ui/surveys_panel.js';
import { listStateWords } from '../../src/ui/web_panel.js';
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
    [{ Code: 3, Reason: -102 }, '10.0.0.5:5405 refused the connection'],
    [{ Code: 5, Reason: 5 }, '10.0.0.5:5405 refused the login'],
    [{ Code: 9, Reason: 4 }, '10.0.0.5:5405: the gateway refused it (reason 4)'],
    [{ Code: 100, Reason: -100 }, '10.0.0.5:5405 closed the connection'],
    [{ Code: 100, Reason: -105 }, /^10\.0\.0\.5:5405: the connection was lost \(it did not answer in time\)$/],
    [{ Code: 30, Reason: 0 }, /gateway hung up/],
    [{ Code: 77, Reason: 1 }, '10.0.0.5:5405: the connection ended'],
  ];
  for (const [end, want] of cases) {
    const w = endWords(end, '10.0.0.5:5405');
    if (typeof want === 'string') assert.equal(w, want); else assert.match(w, want);
    // The same words with the name apart, for a name that must not turn its neighbours around.
    const [who, rest] = endParts(end, '\u202Ex');
    assert.deepEqual(who, { name: '\u202Ex' });
    assert.equal(`10.0.0.5:5405${rest}`, w);
  }
  const gateway = [
    ['browse', { Code: 3, Reason: -102 }, 'Browsing the gateway failed: the gateway refused the connection.'],
    ['room', { Code: 0, Reason: 0 }, 'Replaced by the room published since.'],
    ['getClasses', { Code: 30, Reason: 0 }, 'Asking for the classes ended: the gateway hung up.'],
    ['getSchools', { Code: 5, Reason: 1 }, 'Asking for the schools failed: the gateway is already connected to a console.'],
  ];
  for (const [kind, end, want] of gateway) assert.equal(gatewayEndWords(kind, end), want);
  assert.deepEqual(['connect', 'chat', 'survey'].map((w) => /^No more (students|chats|surveys)/.test(refusedWords(w))), [true, true, true]);
  assert.equal(linkCloseWords(4000, ''), 'The page fell behind: reload it.');
  assert.match(linkCloseWords(4000, 'the page fell behind: reload it'), /fell behind: reload it$/);
});

test('web addresses a teacher types', () => {
  assert.deepEqual(webAddress('example.org/x'), { url: 'http://example.org/x', problem: '' });
  assert.deepEqual(webAddress('https://a.example/?q=1:2'), { url: 'https://a.example/?q=1:2', problem: '' });
  for (const bad of ['', '  ', 'javascript:alert(1)', 'file:///etc/passwd', 'a b']) assert.notEqual(webAddress(bad).problem, '', bad);
});

test('numbers with their nouns, and chats named once', () => {
  assert.deepEqual([0, 1, 2].map((n) => count(n, 'site')), ['0 sites', '1 site', '2 sites']);
  assert.equal(count(1, 'ended tile'), '1 ended tile');
  const labels = [['Chat 1', 'Chat 1'], ['chat with 7B', 'chat with 7B'], ['Maths', 'Chat Maths'], ['Chatter', 'Chat Chatter'], ['', 'Chat']];
  for (const [name, want] of labels) assert.equal(chatLabel(name), want);
  assert.deepEqual(['Chat 2', 'Maths'].map(chatPhrase), ['Chat 2', 'the chat Maths']);
  assert.equal(nextChatName([]), 'Chat 1');
  assert.equal(nextChatName(['Chat 1', 'chat 2', 'Maths', 'Chat 4']), 'Chat 3');
});

test('students are named by their own name, then their machine, and sorted so', () => {
  const tile = (Id, Name, User, more = {}) => ({ Id, Key: `10.0.0.${Id}:5405`, Name, User, Address: `10.0.0.${Id}`, Gateway: '', Registration: null, ...more });
  const emma = tile(1, 'PC-03', 'emma');
  const reg = tile(2, 'PC-01', 'zed', { Registration: { Asked: false, Request: {}, Answer: { firstName: 'Ana', lastName: 'Berg' } } });
  const bare = tile(3, '', '', { Key: '127.0.0.1:5405' });
  const same = tile(4, 'PC-10', 'PC-10');
  const unplaced = tile(5, '', '', { Key: '#5', Address: 'pc-7' });
  const through = tile(6, '', '', { Key: '10.0.0.2/PC-07', Address: 'PC-07', Gateway: '10.0.0.2' });
  assert.equal(studentLabel(emma), 'emma (PC-03)');
  assert.equal(studentLabel(reg), 'Ana Berg (PC-01)');
  assert.equal(studentLabel(bare), '127.0.0.1:5405');
  assert.equal(studentLabel(same), 'PC-10');
  assert.equal(studentLabel(unplaced), 'pc-7');
  assert.equal(studentLabel(through), 'PC-07 via 10.0.0.2');
  assert.deepEqual([same, emma, bare, reg].sort(byStudentName).map((s) => s.Id), [3, 2, 1, 4]);

  const survey = {
    Answers: ['Yes', 'No'], Members: [1, 2, 3, 4],
    Responses: [{ Id: 4, Answer: 2, At: 1 }, { Id: 1, Answer: 1, At: 2 }, { Id: 3, Answer: 9, At: 3 }],
  };
  const tiles = new Map([emma, reg, bare, same].map((s) => [s.Id, s]));
  assert.deepEqual(answersByStudent(survey, (id) => tiles.get(id) || null), [
    { name: '', machine: '127.0.0.1:5405', answer: null },
    { name: 'Ana Berg', machine: 'PC-01', answer: '' },
    { name: 'emma', machine: 'PC-03', answer: 'Yes' },
    { name: '', machine: 'PC-10', answer: 'No' },
  ]);
});

test('the web lists say whether they are in force and which wins', () => {
  const cases = [
    ['Filter', [], [], /^Off/],
    ['Filter', ['a.example'], [], /^On: 1 site blocked/],
    ['Filter', ['a.example', 'b.example'], ['c.example'], /^Set aside: the approved web list .* wins \(2 sites/],
    ['Approved', ['a.example'], [], /^Off: .* the web filter decides/],
    ['Approved', [], ['c.example'], /only this site/],
    ['Approved', [], ['c.example', 'd.example'], /only these 2 sites/],
  ];
  for (const [key, filter, approved, want] of cases) assert.match(listStateWords(key, filter, approved), want);
});

test('the selection line says whom the actions reach, Find included', () => {
  const ids = (n) => Array.from({ length: n }, (_, i) => 65536 + i);
  const cases = [
    // [reached, selected, hidden by Find, found (-1: Find empty), live, words]
    [30, 0, 0, -1, true, 'None selected: actions reach all 30 students.'],
    [0, 0, 0, -1, true, 'None selected: no student is connected yet.'],
    [10, 0, 0, 10, true, 'None selected: actions reach the 10 students found.'],
    [1, 0, 0, 1, true, 'None selected: actions reach the 1 student found.'],
    [8, 0, 0, 10, true, 'None selected: actions reach the 8 connected of the 10 students found.'],
    [0, 0, 0, 0, true, 'Find shows no student: actions reach no one.'],
    [3, 3, 0, -1, true, '3 selected: actions reach 3 students.'],
    [2, 3, 1, 12, true, '3 selected (1 hidden by Find): actions reach 2 students.'],
    [0, 1, 1, 5, true, '1 selected (1 hidden by Find): actions reach 0 students.'],
    [30, 0, 0, -1, false, 'None selected: nothing can be sent until the page is live again.'],
    [1, 2, 1, 4, false, '2 selected (1 hidden by Find): nothing can be sent until the page is live again.'],
  ];
  for (const [reached, selected, hidden, found, live, words] of cases) {
    assert.equal(reachWords({ ids: ids(reached), selected, hidden, found }, live), words);
  }
});

test('hands said as they go up and down: name and text as plain text, clearings counted', () => {
  const tile = (n, message, seq, more = {}) => ({
    Key: `10.0.0.${n}:5405`, Id: 65535 + n, Name: `PC-0${n}`, User: '', Registration: null,
    Help: { Name: '', Message: message, At: 1, Seq: seq }, ...more,
  });
  const up = (...tiles) => new Map(tiles.map((t) => [t.Key, { seq: t.Help.Seq, label: t.Name }]));
  const a = tile(1, 'stuck\u202E on 3\u200B', 5);
  const b = tile(2, '  ', 6, { User: 'ann' });
  const c = tile(3, 'me too', 7);
  const cases = [
    [new Map(), [a], ['PC-01 raised a hand: stuck‹U+202E› on 3‹U+200B›']],
    // Newest first in the list; said oldest first.
    [new Map(), [c, b], ['ann (PC-02) raised a hand.', 'PC-03 raised a hand: me too']],
    [up(a), [a], []],
    [up(a), [tile(1, 'again', 9)], ['PC-01 raised a hand: again']],
    [up(a), [], ['The help request of PC-01 is cleared.']],
    [up(a, b, c), [b], ['2 help requests are cleared.']],
    [up(a), [c], ['PC-03 raised a hand: me too', 'The help request of PC-01 is cleared.']],
  ];
  for (const [before, list, said] of cases) assert.deepEqual(handWords(before, list), said, JSON.stringify(list.map((t) => t.Key)));
});
