import { test } from 'node:test';
import assert from 'node:assert/strict';
import { describeEntry, logLines } from '../../src/lib/log_words.js';
import { Echo, ECHO_EVERY_MS, BEHIND_AFTER_MS } from '../../src/lib/echo.js';

const NAMES = {
  student: (id) => ({ 65536: 'PC-01', 65537: '\u202EPC-02' }[id] || ''),
  chat: (id) => (id === 196608 ? 'Maths' : ''),
  survey: (id) => (id === 262144 ? 'Is it clear?' : ''),
};
const AT = 1765800000000;
const plain = (parts) => parts.map((p) => (typeof p === 'string' ? p : `[${p.name}]`)).join('');
const lines = (entries) => logLines(entries.map((entry) => ({ entry, words: describeEntry(entry, NAMES) })))
  .map((l) => [l.level, plain(l.parts)]);

test('each entry of the log in words, names apart, no secret said', () => {
  const cases = [
    [{ Did: 'lockClient:65536' }, 'info', 'Locked [PC-01].'],
    [{ Did: 'unlockClient:65537' }, 'info', 'Unlocked [\u202EPC-02].'],
    [{ Did: 'closeSession:70000' }, 'info', 'Disconnected a student.'],
    [{ Did: 'sendMessageEx:65536:10:Pens down' }, 'info', 'Sent a message to [PC-01].'],
    [{ Did: 'sendURL:65536:http://a.example/x:1' }, 'info', 'Asked [PC-01] to open [http://a.example/x:1].'],
    [{ Did: 'sendActionCommand:65536:7' }, 'info', 'Dismissed the help request of [PC-01].'],
    [{ Did: 'sendActionCommand:65536:3' }, 'info', 'Restarted [PC-01].'],
    [{ Did: 'createChat:0.aa.1:Maths' }, 'info', 'Started [the chat Maths].'],
    [{ Did: 'inviteToChat:196608:65536' }, 'info', 'Invited [PC-01] to [the chat Maths].'],
    [{ Did: 'sendChat:196608:secret answer' }, 'info', 'Wrote in [the chat Maths].'],
    [{ Did: 'closeChat:196609' }, 'info', 'Closed a chat.'],
    [{ Did: 'createSurvey:0.aa.2:Is it clear?\tYes;No' }, 'info', 'Asked the survey “[Is it clear?]”.'],
    [{ Did: 'addSessionToSurvey:262144:65536' }, 'info', 'Added [PC-01] to the survey “[Is it clear?]”.'],
    [{ Did: 'displaySurveyResults:262144:' }, 'info', 'Hid the results of the survey “[Is it clear?]”.'],
    [{ Did: 'setWebFilter:a.example\nb.example' }, 'info', 'Set the web filter (2 sites).'],
    [{ Did: 'setApprovedWebList:' }, 'info', 'Cleared the approved web list.'],
    [{ Did: 'connectClient:10.0.0.5:5406' }, 'info', 'Connecting [10.0.0.5:5406].'],
    [{ Did: 'connectClient:{"Gateway":"10.0.0.2","Password":"hunter2","ipAddress":"10.9.9.9"}' }, 'info', 'Connecting [10.9.9.9] through the gateway [10.0.0.2].'],
    [{ Did: 'browseGateway:{"Gateway":"10.0.0.2","PASSWORD":"hunter2"}' }, 'info', 'Browsed the gateway [10.0.0.2].'],
    [{ Did: 'getClasses:{"gateway":"10.0.0.2","Password":"hunter2","USER":"t"}' }, 'info', 'Asked the gateway [10.0.0.2] for the classes.'],
    [{ Did: 'update:{"OperatorName":"Ms Smith"}' }, 'info', 'Students now see the teacher as [Ms Smith].'],
    [{ Did: 'update:{"OperatorName":"Ms Smith","UserName":"smith"}' }, 'info', 'Changed the settings.'],
    [{ Did: 'closeChat:196608' }, 'info', 'Closed [the chat Maths].'],
    [{ Did: 'closeSurvey:262144' }, 'info', 'Closed the survey “[Is it clear?]”.'],
    [{ Did: 'closeSurvey:262145' }, 'info', 'Closed a survey.'],
    [{ Did: 'sendSurvey:262144' }, 'info', 'Sent the survey “[Is it clear?]”.'],
    [{ Did: 'ejectAllFromChat:196608' }, 'info', 'Ejected everyone from [the chat Maths].'],
    [{ Did: 'removeEndedTiles' }, 'info', 'Removed every ended tile.'],
    [{ Did: 'removeEndedTile:10.0.0.5:5405' }, 'info', 'Removed the ended tile of [10.0.0.5:5405].'],
    [{ Did: 'mystery:{"Password":"hunter2"}' }, 'info', 'Sent the command [mystery].'],
    [{ Ended: { Key: '10.0.0.5:5405', Name: '', Code: 3, Reason: -102 } }, 'error', '[10.0.0.5:5405] refused the connection.'],
    [{ Ended: { Key: '#65536', Name: '', Code: 100, Reason: -100 } }, 'info', '[A student] closed the connection.'],
    [{ Ended: { Key: '10.0.0.5:5405', Name: 'PC-05', Code: 5, Reason: 1 } }, 'error', '[PC-05] is already connected to a console.'],
    [{ Refused: 'connect' }, 'error', 'No more students can be connected at once: disconnect some first.'],
    [{ Dropped: { Key: '10.0.0.5:5405', Name: 'PC-05', Lines: 37 } }, 'error', '[PC-05] wrote too fast: 37 chat lines were dropped.'],
    [{ Gateway: { Id: 327680, Kind: 'browse', Code: 3, Reason: -102 } }, 'error', 'Browsing the gateway failed: the gateway refused the connection.'],
  ];
  for (const [what, level, words] of cases) {
    const [line] = lines([{ Seq: 1, At: AT, ...what }]);
    assert.deepEqual(line, [level, words], JSON.stringify(what));
    assert.doesNotMatch(line[1], /hunter2/);
  }
});

test('consecutive commands of one kind in the same second are one line', () => {
  const did = (Seq, Did, At = AT) => ({ Seq, At, Did });
  const said = lines([
    did(1, 'lockClient:65536'), did(2, 'lockClient:65537'), did(3, 'lockClient:65538', AT + 999),
    did(4, 'lockClient:65539', AT + 1000), // the next second
    did(5, 'unlockClient:65536', AT + 1000),
    did(6, 'inviteToChat:196608:65536', AT + 1000), did(7, 'inviteToChat:196608:65537', AT + 1000),
    did(8, 'inviteToChat:196609:65538', AT + 1000), // another chat
    did(9, 'sendActionCommand:65536:7', AT + 1000), did(10, 'sendActionCommand:65537:7', AT + 1000),
    did(11, 'sendMessage:65536:a', AT + 1000), did(12, 'sendMessage:65537:b', AT + 1000), // other texts
    did(13, 'closeChat:196608', AT + 1000), did(14, 'closeChat:196608', AT + 1000), // said on its own
  ]);
  assert.deepEqual(said.map(([, w]) => w), [
    'Locked 3 students.', 'Locked a student.', 'Unlocked [PC-01].', 'Invited 2 students to [the chat Maths].',
    'Invited a student to a chat.', 'Dismissed 2 help requests.', 'Sent a message to [PC-01].',
    'Sent a message to [\u202EPC-02].', 'Closed [the chat Maths].', 'Closed [the chat Maths].',
  ]);
  // An entry of another kind between two commands parts them.
  assert.deepEqual(lines([did(1, 'lockClient:65536'), { Seq: 2, At: AT, Refused: 'connect' }, did(3, 'lockClient:65537')]).length, 3);
});

test('echo: one waits at a time; unanswered for a while, the page is behind', () => {
  const e = new Echo();
  assert.equal(e.due(0), 'echo:1');
  assert.equal(e.due(ECHO_EVERY_MS * 10), '', 'none while one waits');
  assert.equal(e.behind(BEHIND_AFTER_MS - 1), false);
  assert.equal(e.behind(BEHIND_AFTER_MS), true);
  e.answered('7');
  assert.equal(e.behind(BEHIND_AFTER_MS), true, 'another echo\'s answer');
  e.answered('1');
  assert.equal(e.behind(BEHIND_AFTER_MS), false);
  assert.equal(e.due(ECHO_EVERY_MS - 1), '', 'not before its time');
  assert.equal(e.due(ECHO_EVERY_MS), 'echo:2');
  // A new connection: what waited is forgotten, and the next goes at once.
  e.reset();
  assert.equal(e.behind(ECHO_EVERY_MS + BEHIND_AFTER_MS), false);
  assert.equal(e.due(ECHO_EVERY_MS + 1), 'echo:3');
  e.unsent();
  assert.equal(e.behind(Infinity), false);
});
