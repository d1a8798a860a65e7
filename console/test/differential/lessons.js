// Random lessons: what a class's engine and its pages say in an hour, in the order the web
// console hands it on. Each step is a group (a command and what the engine answers at once,
// or what students say); a page may open between two groups. The engine's side is simulated
// loosely but faithfully where the page relies on it: a connect, a chat or a survey is
// answered at once; events name what is alive, now and then also what is not.

/** A small, seeded generator (mulberry32): the same seed makes the same lessons. */
export function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.int = (n) => Math.floor(next() * n);
  next.pick = (list) => list[next.int(list.length)];
  next.chance = (p) => next() < p;
  return next;
}

const HOSTS = ['127.0.0.1', '127.0.0.1', '10.0.0.5', '010.0.0.5', '10.0.0.6', 'pc-7', '', ' 10.0.0.8\u00a0', '10.0.0.9:6000'];
const PORTS = [0, 0, 41000, 41001, 5405, 70000];
const GATEWAY = '10.1.1.1';
const MACHINES = ['PC-01', 'PC-02', 'Lab "3"', 'Ürün', '<b>x</b>', '', 'PC-01'];
const USERS = ['ana', 'ben', '', 'çi'];
const TEXTS = ['OK!', 'Page 12: please', '', 'a\\:b', 'two\nlines', '<i>hi</i>', '你好', ' '];
const NAME_KEYS = ['UserName', 'ControlName', 'HostName', 'ComputerName', 'OperatorName', 'ProductName', 'ProductShortName'];
const NAME_VALUES = ['Ms Smith', 'tsmith', '', 'Mr "Q"', 42, true, null, 1.5, { x: 1 }, '\u00e9l\u00e8ve'];

const ev = (nc, id, members = {}, data) => {
  const o = { NC: String(nc), ID: String(id), ...members };
  if (data !== undefined) o.Data = data;
  return JSON.stringify(o);
};

function mixedCase(rand, key) {
  switch (rand.int(4)) {
    case 0: return key.toLowerCase();
    case 1: return key.toUpperCase();
    case 2: return [...key].map((c) => (rand.chance(0.5) ? c.toLowerCase() : c.toUpperCase())).join('');
    default: return key;
  }
}

/** A lesson: { groups: [[{ kind: 'C'|'E', at, text }]] }. */
export function lesson(rand) {
  let t = 1_700_000_000_000 + rand.int(1e9);
  const groups = [];
  let group = null;
  const tick = () => { if (!rand.chance(0.15)) t += 1 + rand.int(3000); };
  const command = (text) => { tick(); group.push({ kind: 'C', at: t, text }); };
  const event = (text) => { tick(); group.push({ kind: 'E', at: t, text }); };

  // What the engine has alive.
  const sessions = new Map(); // id -> { kind: 'student'|'room'|'browse'|'directory', host }
  const free = []; // session ids that are free again
  let nextSession = 65536;
  let room = 0;
  const chats = new Set();
  const closedChats = [];
  let nextChat = 196608;
  const surveys = new Map(); // id -> Set of members
  const closedSurveys = [];
  let nextSurvey = 262144;
  let tag = 0;

  const newId = (pool, next) => (pool.length && rand.chance(0.3) ? pool.splice(rand.int(pool.length), 1)[0] : next());
  const sessionId = () => newId(free, () => nextSession++);
  const live = (kind) => {
    const ids = [];
    for (const [id, s] of sessions) if (!kind || s.kind === kind) ids.push(id);
    return ids.length ? rand.pick(ids) : 0;
  };
  // Mostly someone alive, now and then anyone at all.
  const someone = () => (rand.chance(0.9) && live() ? live() : rand.pick([65536, 65537, 65540, 0, nextSession]));
  const student = () => (rand.chance(0.9) && live('student') ? live('student') : someone());
  const aChat = () => (chats.size && rand.chance(0.9) ? rand.pick([...chats]) : rand.pick([196608, 196609, 0, ...closedChats]));
  const aSurvey = () => (surveys.size && rand.chance(0.9) ? rand.pick([...surveys.keys()]) : rand.pick([262144, 0, ...closedSurveys]));
  const gone = (id) => {
    sessions.delete(id);
    if (room === id) room = 0;
    free.push(id);
  };
  const tileKeys = () => ['127.0.0.1:41000', '127.0.0.1:41001', '127.0.0.1:5405', '10.0.0.5:5405', '10.0.0.5:41000',
    '10.0.0.9:6000', `${GATEWAY}/10.0.0.5`, `#${rand.pick([...free, 65536])}`];

  const steps = [
    [10, () => { // a connect, answered at once
      const host = rand.pick(HOSTS);
      const port = rand.pick(PORTS);
      const name = rand.chance(0.9) ? 'connectClient' : 'createSession';
      let text;
      let data;
      switch (rand.int(4)) {
        case 0: {
          const o = { [mixedCase(rand, 'ipAddress')]: host };
          if (port) o[rand.pick(['Port', 'port', 'PORT'])] = rand.chance(0.5) ? String(port) : port;
          if (rand.chance(0.1)) delete o[Object.keys(o)[0]];
          text = JSON.stringify(o);
          const ip = Object.entries(o).find(([k]) => k.toLowerCase() === 'ipaddress');
          data = { ipAddress: ip ? ip[1] : '>?.?.?.?' };
          break;
        }
        case 1:
          text = JSON.stringify({ Gateway: GATEWAY, ipAddress: host });
          data = { gateway: GATEWAY, ipAddress: host };
          break;
        default:
          text = port ? `${host.replace(/:/g, '\\:')}:${port}` : host;
          data = { ipAddress: host };
      }
      // Now and then an NC 1 whose connect the page never saw.
      if (rand.chance(0.95)) command(`${name}:${text}`);
      if (rand.chance(0.05)) { event(ev(3, 0, {}, '-10')); return; }
      const id = sessionId();
      sessions.set(id, { kind: 'student' });
      event(ev(1, id, {}, JSON.stringify(data)));
    }],
    [2, () => { // a published room, and the students it announces
      command(`publishRoom:${JSON.stringify({ Gateway: GATEWAY, Room: 'R1' })}`);
      if (room) gone(room);
      const id = sessionId();
      sessions.set(id, { kind: 'room' });
      room = id;
      event(ev(1, id, {}, JSON.stringify({ gateway: GATEWAY, room: 'R1', publishRoom: '1' })));
    }],
    [3, () => {
      if (!room) return;
      const id = sessionId();
      sessions.set(id, { kind: 'student' });
      event(ev(1, id, {}, JSON.stringify({ gateway: GATEWAY, ipAddress: rand.pick(HOSTS), autoConnect: '1' })));
    }],
    [1, () => { // a browse, and a directory query (which has no NC 1)
      if (rand.chance(0.5)) {
        const text = rand.chance(0.5) ? GATEWAY : JSON.stringify({ Gateway: GATEWAY, BrowsePrefix: 'PC' });
        command(`browseGateway:${text}`);
        const id = sessionId();
        sessions.set(id, { kind: 'browse' });
        event(ev(1, id, {}, text));
      } else {
        command(`getSchools:${JSON.stringify({ Gateway: GATEWAY })}`);
        if (rand.chance(0.1)) { event(ev(3, 0, {}, '-10')); return; }
        const id = sessionId();
        sessions.set(id, { kind: 'directory' });
      }
    }],
    [8, () => { // accepted
      const id = someone();
      const s = sessions.get(id);
      if (s && s.kind !== 'student') event(ev(4, id, {}, { Connected: '1', IPAddress: GATEWAY, PublishRoom: '1' }));
      else event(ev(4, id, {}, { Connected: '1', Name: rand.pick(MACHINES), IPAddress: `${rand.pick(HOSTS)}:41000`, UserName: rand.pick(USERS), ProductCode: '' }));
    }],
    [5, () => { // an end
      const id = someone();
      const s = sessions.get(id);
      if (s && s.kind === 'browse' && rand.chance(0.5)) event(ev(60, id, {}, rand.chance(0.5) ? '' : [{ ClientName: 'PC-9', IPAddress: '10.0.0.9' }]));
      else if (s && s.kind === 'directory') event(ev(121, id, {}, [{ SCHOOL: 'North' }]));
      else {
        event(rand.pick([() => ev(3, id, {}, '-102'), () => ev(5, id, {}, '2'), () => ev(9, id, {}, { Gateway: GATEWAY, Failure: '3' }),
          () => ev(30, id), () => ev(100, id, {}, { SocketError: rand.pick(['-100', '-105']), AdditionalError: '0' })])());
      }
      if (s) gone(id);
    }],
    [3, () => { const id = someone(); command(`closeSession:${id}`); if (sessions.has(id)) gone(id); }],
    [3, () => command(`${rand.pick(['lockClient', 'unlockClient'])}:${student()}`)],
    [4, () => {
      const id = student();
      event(rand.pick([
        () => ev(12, id, {}, { Platform: String(rand.int(2000)) }),
        () => ev(71, id, {}, { CMD: '1', HWND: '2', URL: `http://site${rand.int(3)}.example/`, Title: rand.pick(TEXTS) }),
        () => ev(235, id, {}, rand.chance(0.5) ? rand.pick(TEXTS) : { a: [1, 2] }),
        () => ev(8, id, {}, { userName: rand.pick(USERS), firstName: 'Ana', lastName: '' }),
        () => ev(6, id, { width: '2', height: '1' }, rand.pick(['AAAAAA==', 'AQIDBA=='])),
        () => ev(11, id, {}, 'iVBO'),
      ])());
    }],
    [3, () => {
      const id = student();
      command(rand.pick([`studentRegister:${id}:{"FlagFirstName":1,"LessonTitle":"Maths"}`, `studentRegister:${id}:not json`,
        `cancelRegister:${id}`, `setThumbnail:${id}:160:100:1000`, `setThumbnailOff:${id}`]));
    }],
    [4, () => { // help requests
      const id = student();
      switch (rand.int(4)) {
        case 0: case 1: event(ev(80, id, {}, { Name: rand.pick(USERS), Message: rand.pick(TEXTS) })); break;
        case 2: event(ev(81, id)); break;
        default: command(`sendActionCommand:${id}:${rand.pick([7, 7, 3])}`);
      }
    }],
    [3, () => { // a chat made, answered at once
      tag++;
      command(`createChat:${rand.chance(0.5) ? '0' : `0.p${tag}.${tag}`}:${rand.pick(['Chat 1', 'Chat 1', 'Group\\: one', ''])}`);
      if (rand.chance(0.05)) { event(ev(20, 0)); return; }
      const id = newId(closedChats, () => nextChat++);
      chats.add(id);
      event(ev(20, id));
    }],
    [10, () => { // chat traffic
      const chat = aChat();
      const id = student();
      switch (rand.int(8)) {
        case 0: case 1: command(`inviteToChat:${chat}:${id}`); break;
        case 2: event(ev(21, id, {}, String(chat))); break;
        case 3: event(ev(22, id, {}, String(chat))); break;
        case 4: event(ev(23, id, { ChatID: String(chat) }, { Name: rand.pick(USERS), Msg: rand.pick(TEXTS) })); break;
        case 5: command(`sendChat:${chat}:${rand.pick(TEXTS)}`); break;
        case 6: command(`ejectFromChat:${chat}:${id}`); break;
        default: command(rand.chance(0.5) ? `ejectAllFromChat:${chat}` : `closeChat:${chat}`);
          if (chats.delete(chat)) closedChats.push(chat);
      }
    }],
    [0.3, () => { // a chat that runs long
      const chat = aChat();
      const n = 90 + rand.int(40);
      for (let i = 0; i < n; i++) {
        if (rand.chance(0.5)) command(`sendChat:${chat}:line ${i}`);
        else event(ev(23, student(), { ChatID: String(chat) }, { Name: '', Msg: `line ${i}` }));
      }
    }],
    [3, () => { // a survey made, answered at once
      const text = rand.pick(['Ready?\tYes;No', 'Q\tA,B,C', 'Only a question']);
      command(rand.chance(0.8) ? `createSurvey:${rand.chance(0.5) ? '0' : `0.p${++tag}.1`}:${text}` : `createSurveyList:0:0:${text}`);
      if (rand.chance(0.05)) { event(ev(40, 0)); return; }
      const id = newId(closedSurveys, () => nextSurvey++);
      surveys.set(id, new Set());
      event(ev(40, id));
    }],
    [10, () => { // survey traffic
      const survey = aSurvey();
      const members = surveys.get(survey);
      const id = members && members.size && rand.chance(0.7) ? rand.pick([...members]) : student();
      switch (rand.int(7)) {
        case 0: case 1: command(`addSessionToSurvey:${survey}:${id}`); if (members) members.add(id); break;
        case 2: command(`sendSurvey:${survey}`); break;
        case 3: case 4: event(ev(41, id, { SurveyID: String(survey) }, String(1 + rand.int(3)))); break;
        case 5: command(`displaySurveyResults:${survey}:${rand.chance(0.7) ? '2\t1\tReady?\tYes\n1\tNo\n0' : ''}`); break;
        default: command(`closeSurvey:${survey}`); if (surveys.delete(survey)) closedSurveys.push(survey);
      }
    }],
    [3, () => { // names
      const o = {};
      for (let i = rand.int(4); i > 0; i--) o[rand.chance(0.9) ? mixedCase(rand, rand.pick(NAME_KEYS)) : 'Port'] = rand.pick(NAME_VALUES);
      let json = JSON.stringify(o);
      if (rand.chance(0.05)) json += ' // note';
      if (rand.chance(0.03)) json = '{"OperatorName":"\\udc00x"}';
      command(rand.chance(0.85) ? `update:${json}` : `start:0:${json}`);
    }],
    [2, () => {
      const sites = ['a.example', ' b.example ', '', 'c.example'].filter(() => rand.chance(0.5));
      command(`${rand.pick(['setWebFilter', 'setApprovedWebList'])}:${sites.join('\n')}`);
    }],
    [1, () => { command('getWebIcon:a.example'); event(ev(70, 0, {}, { Address: 'a.example', Icon: 'AAAA' })); }],
    [2, () => command(rand.chance(0.85) ? `removeEndedTile:${rand.pick(tileKeys())}` : 'removeEndedTiles')],
  ];
  const total = steps.reduce((n, [w]) => n + w, 0);
  const count = 5 + rand.int(40);
  for (let i = 0; i < count; i++) {
    group = [];
    let r = rand() * total;
    const [, step] = steps.find(([w]) => (r -= w) < 0) || steps[0];
    step();
    if (group.length) groups.push(group);
  }
  return { groups };
}
