import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ClassModel } from '../../src/lib/class/class_model.js';
import { MAX_CHAT_LINES } from '../../src/lib/class/chats.js';
import { MAX_ENDED } from '../../src/lib/class/roster.js';
import { parseMessage } from '../../src/lib/wire.js';
import { tileKeyOf } from '../../src/lib/class/roster.js';

const did = (text, at = 1000) => ({ Host: 'did', Text: text, At: String(at) });
const ev = (nc, id, data, extra = {}) => ({ NC: String(nc), ID: String(id), ...extra, ...(data === undefined ? {} : { Data: data }) });
const nc1 = (id, ip) => ev(1, id, JSON.stringify({ ipAddress: ip }));
const nc4 = (id, name, ip, user = 'ana') => ev(4, id, { Connected: '1', Name: name, IPAddress: ip, UserName: user, ProductCode: '' });

function feed(model, messages) {
  return messages.map((m) => model.apply(typeof m === 'string' ? parseMessage(m) : m));
}

function classOfTwo(t = 5000) {
  const m = new ClassModel(() => t);
  feed(m, [
    { Host: 'snapshot' },
    did('update:{"UserName":"tsmith","OperatorName":"Ms Smith"}'),
    did('connectClient:127.0.0.1:41000'), nc1(65536, '127.0.0.1'),
    did('connectClient:127.0.0.1:41001'), nc1(65537, '127.0.0.1'),
    nc4(65536, 'PC-01', '127.0.0.1:41000'), nc4(65537, 'PC-02', '127.0.0.1:41001', 'ben'),
    { Host: 'ready' },
  ]);
  return m;
}

test('sessions: announced, paired with their connect, accepted, locked', () => {
  const m = classOfTwo();
  const [a, b] = m.students();
  assert.deepEqual([a.key, a.name, a.userName, a.state], ['127.0.0.1:41000', 'PC-01', 'ana', 'connected']);
  assert.equal(b.key, '127.0.0.1:41001');
  assert.equal(m.operatorName(), 'Ms Smith');
  const [ch] = feed(m, [did('lockClient:65537')]);
  assert.ok(b.locked && !a.locked);
  assert.ok(ch.sessions.has(65537));
  feed(m, [did('unlockClient:65537'), ev(12, 65537, { Platform: '1006' })]);
  assert.equal(b.locked, false);
  assert.equal(b.platform, 1006);
});

test('a student is keyed by the address its connect asked for, paired in order; NC 3 with ID 0 refuses the last', () => {
  const connect = (text) => did(`connectClient:${text}`);
  const cases = [
    // [messages, keys of the students]
    [[connect('127.0.0.1:41000'), nc1(65536, '127.0.0.1'), connect('127.0.0.1:41001'), nc1(65537, '127.0.0.1')],
      ['127.0.0.1:41000', '127.0.0.1:41001']],
    [[connect('127.0.0.1:41000'), ev(3, 0, '-10'), connect('127.0.0.1:41001'), nc1(65537, '127.0.0.1')], ['127.0.0.1:41001']],
    [[connect('010.0.0.5'), nc1(65536, '010.0.0.5')], ['10.0.0.5:5405']],
    [[connect('{"IPADDRESS":"10.0.0.5","ipAddress":"10.0.0.6","port":"6000"}'), nc1(65536, '10.0.0.6')], ['10.0.0.6:6000']],
    [[connect('10.0.0.5:6000'), nc1(65536, '10.0.0.6')], ['10.9.9.9:9']],
    // Without a port from its connect or its address, NC 4 says where the student is.
    [[connect('pc-7'), nc1(65536, 'pc-7')], ['10.9.9.9:9']],
    [[nc1(65536, '10.0.0.5')], ['10.9.9.9:9']],
    [[ev(1, 65536, JSON.stringify({ gateway: '10.1.1.1', ipAddress: '10.0.0.5', autoConnect: '1' }))], ['10.1.1.1/10.0.0.5']],
  ];
  for (const [messages, keys] of cases) {
    const m = new ClassModel();
    // Else the key stays what the connect asked for, whatever NC 4 says.
    feed(m, [...messages, nc4(messages.at(-1).ID, 'PC', '10.9.9.9:9')]);
    assert.deepEqual(m.students().map(tileKeyOf), keys, JSON.stringify(messages));
  }
});

test('ends: each code in words, an ended tile kept by address, a closed one dropped', () => {
  const cases = [
    [ev(3, 65536, '-102'), /127\.0\.0\.1:41000 refused the connection/],
    [ev(5, 65536, '5'), /refused the login/],
    [ev(100, 65536, { SocketError: '-105', AdditionalError: '0' }), /did not answer in time/],
    [ev(100, 65536, { SocketError: '-100', AdditionalError: '0' }), /closed the connection/],
  ];
  for (const [end, words] of cases) {
    const m = new ClassModel();
    feed(m, [did('connectClient:127.0.0.1:41000'), nc1(65536, '127.0.0.1')]);
    const [ch] = feed(m, [end]);
    assert.match(ch.notices[0].text, words);
    assert.doesNotMatch(ch.notices[0].text, /-\d{3}/, 'no bare codes');
    assert.equal(m.students().length, 0);
    assert.equal(m.ended.get('127.0.0.1:41000').end.words, ch.notices[0].text);
  }
  const m = classOfTwo();
  const [ch] = feed(m, [did('closeSession:65536')]);
  assert.ok(ch.removed.has(65536));
  assert.equal(m.ended.size, 0);
  const [none] = feed(m, [ev(3, 0, '-10')]);
  assert.match(none.notices[0].text, /No more students/);
});

test('chats: the did pairs with NC 20; members, lines with who and when; eject and close', () => {
  const m = classOfTwo(7000);
  const [made] = feed(m, [did('createChat:0:Group\\: one'), ev(20, 196608)]).slice(1);
  assert.deepEqual(made.created, [{ kind: 'chat', id: 196608, text: 'createChat:0:Group\\: one' }]);
  const chat = m.chats.get(196608);
  assert.equal(chat.name, 'Group: one');
  feed(m, [did('inviteToChat:196608:65536'), did('inviteToChat:196608:65537'), ev(21, 65536, '196608'),
    did('sendChat:196608:Page 12: please', 6000), { Host: 'at', At: '6500' },
    ev(23, 65536, { Name: 'ana', Msg: '<b>OK</b>' }, { ChatID: '196608' }),
    ev(23, 65537, { Name: 'ben', Msg: 'later' }, { ChatID: '196608' })]);
  assert.deepEqual([...chat.members], [[65536, 'joined'], [65537, 'invited']]);
  assert.deepEqual(chat.lines.map((l) => [l.who, l.name, l.text, l.at]), [
    ['teacher', 'Ms Smith', 'Page 12: please', 6000], ['student', 'ana', '<b>OK</b>', 6500], ['student', 'ben', 'later', 7000]]);
  feed(m, [ev(22, 65537, '196608'), did('ejectFromChat:196608:65536')]);
  assert.deepEqual([...chat.members], [[65537, 'left']]);
  assert.equal(m.sessions.get(65536).chat, 0);
  feed(m, [did('closeChat:196608')]);
  assert.equal(m.chats.size, 0);
  assert.equal(m.sessions.get(65537).chat, 0);
  const [full] = feed(m, [did('createChat:0:x'), ev(20, 0)]).slice(1);
  assert.match(full.notices[0].text, /No more chats/);
});

test('surveys: question and answers, live answers, send again clears them, close', () => {
  const m = classOfTwo();
  feed(m, [did('createSurvey:0:Ready?\tYes;No;Maybe'), ev(40, 262144), did('addSessionToSurvey:262144:65536'),
    did('addSessionToSurvey:262144:65537'), did('sendSurvey:262144'), ev(41, 65536, '2', { SurveyID: '262144' }),
    ev(41, 65537, '2', { SurveyID: '262144' }), ev(41, 65537, '1', { SurveyID: '262144' })]);
  const s = m.surveys.get(262144);
  assert.deepEqual([s.question, s.answers], ['Ready?', ['Yes', 'No', 'Maybe']]);
  assert.deepEqual([...s.responses].map(([id, r]) => [id, r.answer]), [[65536, 2], [65537, 1]]);
  feed(m, [did('sendSurvey:262144')]);
  assert.equal(s.responses.size, 0);
  feed(m, [did('closeSurvey:262144')]);
  assert.equal(m.surveys.size, 0);
});

test('help requests: newest first with times, withdrawn by NC 81 or dismissed by action 7', () => {
  const m = classOfTwo(9000);
  feed(m, [{ Host: 'at', At: '100' }, ev(80, 65537, { Name: 'ben', Message: 'stuck' }), ev(80, 65536, { Message: 'help' })]);
  assert.deepEqual(m.helpRequests().map((s) => [s.name, s.help.message, s.help.at]), [['PC-01', 'help', 9000], ['PC-02', 'stuck', 100]]);
  feed(m, [ev(81, 65536)]);
  assert.deepEqual(m.helpRequests().map((s) => s.name), ['PC-02']);
  feed(m, [did('sendActionCommand:65537:7')]);
  assert.equal(m.helpRequests().length, 0);
});

test('a snapshot forgets the class it knew and rebuilds it with the same code', () => {
  const m = classOfTwo();
  feed(m, [did('createChat:0:c'), ev(20, 196608), ev(80, 65536, { Message: 'x' })]);
  const [ch] = feed(m, [{ Host: 'snapshot' }]);
  assert.ok(ch.reset);
  assert.equal(m.students().length, 0);
  assert.equal(m.chats.size, 0);
  assert.equal(m.helpRequests().length, 0);
  const [end] = feed(m, [nc1(65536, '10.0.0.5'), ev(3, 65536, '-102')]).slice(1);
  assert.deepEqual(end.notices, [], 'what a snapshot replays is not news');
});

test('site, registration, web lists, icons, pictures', () => {
  const m = classOfTwo();
  feed(m, [ev(71, 65536, { CMD: '1', HWND: '2', URL: 'http://x/', Title: '<script>' }),
    did('studentRegister:65536:{"FlagFirstName":1}'), ev(8, 65536, { userName: 'ana', firstName: 'Ana', lastName: '' }),
    did('setWebFilter:a.com\nb.org'), did('getWebIcon:a.com'), ev(70, 0, { Address: 'a.com', Icon: 'AAAA' }),
    ev(120, 0, { Address: 'b.org', Reason: '1' }),
    '{"NC":"6","ID":"65536","width":"2","height":"1","Data":"AAAAAA=="}']);
  const s = m.sessions.get(65536);
  assert.deepEqual(s.site && [s.site.url, s.site.title], ['http://x/', '<script>']);
  assert.equal(s.registration.answer.firstName, 'Ana');
  assert.deepEqual(m.webFilter, ['a.com', 'b.org']);
  assert.deepEqual([m.icons.get('a.com').state, m.icons.get('b.org').state], ['ok', 'failed']);
  assert.deepEqual(s.picture, { nc: 6, width: 2, height: 1, data: 'AAAAAA==' });
});

test('gateway: a browse lists students, a directory query finds its answer without NC 1', () => {
  const m = new ClassModel();
  const browse = '{"Gateway":"127.0.0.1","Port":"3085"}';
  feed(m, [did(`browseGateway:${browse}`), ev(1, 65536, browse), ev(4, 65536, { Connected: '1', IPAddress: '127.0.0.1' }),
    ev(60, 65536, [{ ClientName: 'PC-9', IPAddress: '10.0.0.9' }])]);
  const op = m.gatewayOps.get(65536);
  assert.deepEqual([op.kind, op.state, op.rows], ['browse', 'done', [{ ClientName: 'PC-9', IPAddress: '10.0.0.9' }]]);
  assert.equal(m.students().length, 0);
  feed(m, [did('getSchools:{"Gateway":"127.0.0.1"}'), ev(4, 65537, { Connected: '1', IPAddress: '127.0.0.1', GetSchools: '1' }),
    ev(121, 65537, [{ SCHOOL: 'North' }])]);
  assert.deepEqual(m.gatewayOps.get(65537).rows, [{ SCHOOL: 'North' }]);
  const [ch] = feed(m, [did('getClasses:{"Gateway":"127.0.0.2"}'), ev(3, 65538, '-102')]).slice(1);
  assert.match(ch.notices[0].text, /classes failed: the gateway refused the connection/);
});

test('the wire: pictures are read without JSON.parse, the same as with it', () => {
  const texts = ['{"NC":"6","ID":"65536","width":"160","height":"100","Data":"AAAA"}', '{"NC":"11","ID":"65536","Data":"iVBO"}',
    '{"NC":"6","ID":"65536","width":"1","height":"1","Data":"a\\"b"}', '{"NC":"1","ID":"1","Data":"x"}'];
  for (const t of texts) assert.deepEqual(parseMessage(t), JSON.parse(t));
  assert.equal(parseMessage('not json'), null);
  assert.equal(parseMessage('[1]'), null);
});

test('gateway: a new room ends the one before; the answers kept are bounded', () => {
  const m = new ClassModel();
  const room = (id, name) => ev(1, id, JSON.stringify({ gateway: '10.0.0.2', room: name, publishRoom: '1' }));
  feed(m, [room(65536, 'A'), ev(4, 65536, { Connected: '1', IPAddress: '10.0.0.2', PublishRoom: '1' }), room(65537, 'B')]);
  assert.deepEqual([m.gatewayOps.get(65536).state, m.gatewayOps.get(65537).state], ['ended', 'connecting']);
  for (let i = 0; i < 50; i++) feed(m, [did('browseGateway:10.0.0.2'), ev(1, 66000 + i, '10.0.0.2'), ev(60, 66000 + i, '')]);
  assert.ok(m.gatewayOps.size <= 20);
  assert.ok(m.gatewayOps.has(66049));
});

test('names are compared without case, as the engine does; a start takes its own names', () => {
  const before = { ComputerName: 'lab' };
  const cases = [
    ['update:{"operatorname":"Ms Smith"}', { ...before, OperatorName: 'Ms Smith' }, 'Ms Smith'],
    ['update:{"OPERATORNAME":"a","operatorName":"b"}', { ...before, OperatorName: 'b' }, 'b'],
    ['update:{"username":7,"HostName":true,"ProductName":null,"Port":"9","ControlName":{"a":1},"OperatorName":1.5}',
      { ...before, UserName: '7', HostName: 'true', ProductName: '' }, '7'],
    ['update:{"UserName":"\\udc00"}', before, 'Tutor'],
    ['update:{"UserName":"x"} // note', before, 'Tutor'],
    ['start:0:{"UserName":"root"}', { UserName: 'root' }, 'root'],
  ];
  for (const [text, names, operator] of cases) {
    const m = new ClassModel();
    feed(m, [did('update:{"computername":"lab"}'), did(text)]);
    assert.deepEqual({ ...m.names }, names, text);
    assert.equal(m.operatorName(), operator, text);
  }
});

test('an ended student keeps its tile, without its picture buffer, until a removal reaches the page', () => {
  const ended = (m) => [...m.ended.keys()];
  const m = classOfTwo();
  m.sessions.get(65536).pictureBuffer = new Uint8Array(1 << 20);
  feed(m, [ev(100, 65536, { SocketError: '-100' }), ev(100, 65537, { SocketError: '-105' })]);
  assert.deepEqual(ended(m), ['127.0.0.1:41000', '127.0.0.1:41001']);
  assert.equal(m.ended.get('127.0.0.1:41000').pictureBuffer, null, 'the buffer of an ended tile is let go');
  feed(m, [did('removeEndedTile:127.0.0.1:41001')]);
  assert.deepEqual(ended(m), ['127.0.0.1:41000']);
  // Back at the same address: the live tile takes its place.
  feed(m, [did('connectClient:127.0.0.1:41000'), nc1(65538, '127.0.0.1')]);
  assert.deepEqual(ended(m), []);
  // No ended tile while another live student has the same address.
  feed(m, [did('connectClient:127.0.0.1:41000'), nc1(65539, '127.0.0.1'), ev(3, 65539, '-102')]);
  assert.deepEqual(ended(m), []);
  feed(m, [ev(5, 65538, '2'), did('connectClient:10.0.0.5'), nc1(65540, '10.0.0.5'), ev(3, 65540, '-107')]);
  assert.deepEqual(ended(m), ['127.0.0.1:41000', '10.0.0.5:5405']);
  feed(m, [did('removeEndedTiles')]);
  assert.deepEqual(ended(m), []);
  // A closed session leaves no tile, and lets its buffer go too.
  const c = classOfTwo();
  const s = c.sessions.get(65536);
  s.pictureBuffer = new Uint8Array(16);
  feed(c, [did('closeSession:65536')]);
  assert.equal(s.pictureBuffer, null);
  assert.equal(c.ended.size, 0);
});

test('ended tiles are bounded, the oldest going', () => {
  const m = new ClassModel();
  for (let i = 0; i <= MAX_ENDED; i++) {
    const host = `10.0.${i >> 8}.${i & 255}`;
    feed(m, [did(`connectClient:${host}`), nc1(65536, host), ev(3, 65536, '-102')]);
  }
  assert.equal(m.ended.size, MAX_ENDED);
  assert.ok(!m.ended.has('10.0.0.0:5405') && m.ended.has('10.0.0.1:5405'));
});

test('a student is in the newest chat it was invited into or joined and has not left', () => {
  const cases = [
    // [what happens, the chat the student 65536 is in]
    [[did('inviteToChat:196608:65536')], 196608],
    [[did('inviteToChat:196608:65536'), did('inviteToChat:196609:65536')], 196609],
    [[did('inviteToChat:196609:65536'), did('inviteToChat:196608:65536')], 196609],
    [[did('inviteToChat:196608:65536'), did('inviteToChat:196609:65536'), did('ejectFromChat:196609:65536')], 196608],
    [[did('inviteToChat:196608:65536'), ev(21, 65536, '196608'), ev(22, 65536, '196608')], 0],
    [[did('inviteToChat:196608:65536'), did('inviteToChat:196609:65536'), did('closeChat:196609')], 196608],
    [[did('inviteToChat:196608:65536'), did('ejectAllFromChat:196608')], 0],
    [[ev(21, 65536, '196610')], 0],
  ];
  for (const [messages, chat] of cases) {
    const m = classOfTwo();
    feed(m, [did('createChat:0:A'), ev(20, 196608), did('createChat:0:B'), ev(20, 196609), ...messages]);
    assert.equal(m.sessions.get(65536).chat, chat, JSON.stringify(messages));
  }
});

test('chat lines: an `at` gives the next line its time and its sender\'s name then; lines are bounded', () => {
  const m = classOfTwo(9000);
  feed(m, [did('createChat:0:c'), ev(20, 196608),
    { Host: 'at', At: '100', As: 'PC-old' }, ev(23, 65536, { Msg: 'then' }, { ChatID: '196608' }),
    { Host: 'at', At: '200', As: 'Mr T' }, did('sendChat:196608:from the teacher', 200),
    { Host: 'at', At: '300', As: 'PC-gone' }, ev(23, 65599, { Name: 'zoe', Msg: 'left since' }, { ChatID: '196608' }),
    { Host: 'at', At: '400' }, ev(12, 65536, { Platform: '1' }), ev(23, 65536, { Msg: 'now' }, { ChatID: '196608' }),
    ev(23, 65598, { Msg: 'nobody' }, { ChatID: '196608' })]);
  assert.deepEqual(m.chats.get(196608).lines.map((l) => [l.name, l.machine, l.text, l.at]), [
    ['PC-old', 'PC-old', 'then', 100], ['Mr T', undefined, 'from the teacher', 200], ['zoe', 'PC-gone', 'left since', 300],
    ['PC-01', 'PC-01', 'now', 9000]]);
  for (let i = 0; i < 2 * MAX_CHAT_LINES; i++) feed(m, [did(`sendChat:196608:${i}`)]);
  assert.equal(m.chats.get(196608).lines.length, MAX_CHAT_LINES);
  assert.equal(m.chats.get(196608).lines[0].text, String(MAX_CHAT_LINES));
});

test('surveys: only members answer; a member that goes leaves the survey with its answer', () => {
  const m = classOfTwo();
  feed(m, [did('createSurvey:0:Q\tYes;No'), ev(40, 262144), did('addSessionToSurvey:262144:65536'), did('sendSurvey:262144'),
    ev(41, 65536, '1', { SurveyID: '262144' }), ev(41, 65537, '2', { SurveyID: '262144' })]);
  const s = m.surveys.get(262144);
  assert.deepEqual([[...s.members], [...s.responses.keys()]], [[65536], [65536]]);
  feed(m, [ev(100, 65536, { SocketError: '-100' })]);
  assert.deepEqual([[...s.members], [...s.responses.keys()]], [[], []]);
});
