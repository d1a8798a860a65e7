import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  socketErrorWords, rejectWords, endWords, endParts, gatewayEndWords, refusedWords, iconFailureWords, platformWords,
  linkCloseWords, count, studentLabel, byStudentName, chatLabel, chatPhrase, nextChatName,
} from '../../src/lib/words.js';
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
