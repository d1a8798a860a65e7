import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  socketErrorWords, rejectWords, endWords, iconFailureWords, platformWords, linkCloseWords,
  count, studentLabel, byStudentName, chatLabel, chatPhrase, nextChatName,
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
  const emma = { id: 1, name: 'PC-03', userName: 'emma' };
  const reg = { id: 2, name: 'PC-01', userName: 'zed', registration: { answer: { firstName: 'Ana', lastName: 'Berg' } } };
  const bare = { id: 3, name: '', key: '127.0.0.1:5405', userName: '' };
  const same = { id: 4, name: 'PC-10', userName: 'PC-10' };
  assert.equal(studentLabel(emma), 'emma (PC-03)');
  assert.equal(studentLabel(reg), 'Ana Berg (PC-01)');
  assert.equal(studentLabel(bare), '127.0.0.1:5405');
  assert.equal(studentLabel(same), 'PC-10');
  assert.deepEqual([same, emma, bare, reg].sort(byStudentName).map((s) => s.id), [3, 2, 1, 4]);

  const survey = {
    answers: ['Yes', 'No'], members: new Set([1, 2, 3, 4]),
    responses: new Map([[4, { answer: 2 }], [1, { answer: 1 }], [3, { answer: 9 }]]),
  };
  const sessions = new Map([emma, reg, bare, same].map((s) => [s.id, s]));
  assert.deepEqual(answersByStudent(survey, sessions), [
    { name: '', machine: '127.0.0.1:5405', answer: null },
    { name: 'Ana Berg', machine: 'PC-01', answer: '' },
    { name: 'emma', machine: 'PC-03', answer: 'Yes' },
    { name: '', machine: 'PC-10', answer: 'No' },
  ]);
});

test('the web lists say whether they are in force and which wins', () => {
  const cases = [
    ['webFilter', [], [], /^Off/],
    ['webFilter', ['a.example'], [], /^On: 1 site blocked/],
    ['webFilter', ['a.example', 'b.example'], ['c.example'], /^Set aside: the approved web list .* wins \(2 sites/],
    ['approvedList', ['a.example'], [], /^Off: .* the web filter decides/],
    ['approvedList', [], ['c.example'], /only this site/],
    ['approvedList', [], ['c.example', 'd.example'], /only these 2 sites/],
  ];
  for (const [key, filter, approved, want] of cases) assert.match(listStateWords(key, filter, approved), want);
});
