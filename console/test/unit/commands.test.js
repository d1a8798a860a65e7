import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as cmd from '../../src/lib/commands.js';

test('command texts follow the field rules', () => {
  const cases = [
    [cmd.createChat('my:chat'), 'createChat:0:my\\:chat'],
    [cmd.sendChat(196608, 'Page 12: please'), 'sendChat:196608:Page 12: please'],
    [cmd.sendMessage(65536, 'Hi: there'), 'sendMessage:65536:Hi: there'],
    [cmd.sendMessage(65536, 'cut\u0000here'), 'sendMessage:65536:cut'],
    [cmd.sendMessageEx(65536, 30, 'Bye'), 'sendMessageEx:65536:30:Bye'],
    [cmd.connectClient('10.0.0.5'), 'connectClient:10.0.0.5'],
    [cmd.connectClient('127.0.0.1', 5406), 'connectClient:127.0.0.1:5406'],
    [cmd.lockClient(65537), 'lockClient:65537'],
    [cmd.unlockClient('65537'), 'unlockClient:65537'],
    [cmd.lockClient('x'), 'lockClient:0'],
    [cmd.setThumbnail(65536, 160, 100, 1000), 'setThumbnail:65536:160:100:1000'],
    [cmd.setThumbnailOff(65536), 'setThumbnailOff:65536'],
    [cmd.sendURL(65536, 'http://a/b?c=d:e'), 'sendURL:65536:http://a/b?c=d:e'],
    [cmd.sendActionCommand(65536, cmd.ACTIONS.restart), 'sendActionCommand:65536:3'],
    [cmd.inviteToChat(196608, 65536), 'inviteToChat:196608:65536'],
    [cmd.ejectFromChat(196608, 65536), 'ejectFromChat:196608:65536'],
    [cmd.createSurvey('Ready?', ['Yes', 'No']), 'createSurvey:0:Ready?\tYes;No'],
    [cmd.setWebFilter(['a.com', 'b.org']), 'setWebFilter:a.com\nb.org'],
    [cmd.getWebIcon('http://x.org/'), 'getWebIcon:http://x.org/'],
    [cmd.update({ OperatorName: 'Ms "S"', UserName: '' }), 'update:{"OperatorName":"Ms \\"S\\"","UserName":""}'],
    [cmd.connectThroughGateway({ address: '10.0.0.1', port: 3085, password: 'p' }, { address: '10.1.1.1', name: 'PC' }),
      'connectClient:{"Gateway":"10.0.0.1","Port":"3085","Password":"p","ipAddress":"10.1.1.1","Name":"PC"}'],
    [cmd.getStudents({ address: '10.0.0.1' }, { CLASSID: 7 }), 'getStudents:{"Gateway":"10.0.0.1","CLASSID":"7"}'],
    [cmd.studentRegister(65536, { firstName: true, lastName: true }, { title: 'Maths' }),
      'studentRegister:65536:{"FlagUserName":0,"FlagFirstName":1,"FlagLastName":1,"FlagClassName":0,"FlagStudentID":0,"LessonTitle":"Maths"}'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('texts read back as the engine reads them', () => {
  const r = cmd.readCommand(cmd.createChat('a:b\\c'), 1, true);
  assert.deepEqual([r.name, r.nums, r.field], ['createChat', [0], 'a:b\\c']);
  const s = cmd.readCommand('sendChat:196608:x:y', 1);
  assert.deepEqual([s.nums, s.rest], [[196608], 'x:y']);
  assert.deepEqual(cmd.readCommand('lockClient: 12abc', 1).nums, [12]);
  assert.deepEqual(cmd.readCommand('lockClient', 1).nums, [0]);
});

test('surveys: what cannot stand in one is refused in words', () => {
  assert.equal(cmd.surveyProblem('Ready?', ['Yes', 'No']), '');
  for (const [q, a] of [['', ['a', 'b']], ['q\tx', ['a', 'b']], ['q', ['a']], ['q', ['a', ' ']], ['q', ['a,b', 'c']], ['q', ['a;b', 'c']]]) {
    assert.notEqual(cmd.surveyProblem(q, a), '', `${q} ${a}`);
  }
  assert.deepEqual(cmd.parseSurveyText('Ready?\tYes; No ,Maybe'), { question: 'Ready?', answers: ['Yes', 'No', 'Maybe'] });
  assert.deepEqual(cmd.parseSurveyText('Ready?'), { question: 'Ready?', answers: ['Yes', 'No'] });
  assert.equal(cmd.surveyResultsText('Q', ['A', 'B'], [2, 0], 3, 2), '3\t2\tQ\tA\n2\tB\n0');
});
