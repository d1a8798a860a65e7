// The class as the page knows it: one model that applies every message from the host,
// the engine's events ({"NC":...}) and the host's own ({"Host":...}, the `did` of every
// command any page sent included). A snapshot is applied with the same code as live
// messages. No DOM here: the UI reads the state and the changes each message reports.
import { readCommand, commandName, parseSurveyText, SITE_SEPARATOR } from './commands.js';
import { addressKey, normaliseAddress, splitAddress } from './addresses.js';
import { socketErrorWords, rejectWords, gatewayFailureWords, endWords, NO_SESSION_LEFT } from './words.js';

export const MAX_CHAT_LINES = 500;
export const MAX_GATEWAY_OPS = 20;
const MAX_PENDING = 4096;

const str = (v) => (v === undefined || v === null ? '' : typeof v === 'string' ? v : String(v));
const num = (v) => {
  const n = Number.parseInt(str(v), 10);
  return Number.isFinite(n) ? n : 0;
};
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** Describes what one message changed, so the UI redraws only that. */
export class Changes {
  constructor() {
    this.reset = false;
    this.ready = false;
    this.sessions = new Set(); // ids whose tile or details changed
    this.removed = new Set(); // ids no longer live
    this.pictures = new Set(); // ids with a new picture
    this.roster = false; // tiles came or went
    this.chats = false;
    this.surveys = false;
    this.help = false;
    this.settings = false;
    this.webLists = false;
    this.icons = false;
    this.gateway = false;
    this.connected = []; // ids that reported NC 4 (again)
    this.created = []; // { kind: 'chat'|'survey', id, text }: what a did createChat/createSurvey made
    this.thumbs = []; // { id, text }: setThumbnail/Off as any page sent it
    this.notices = []; // { level: 'error'|'info', text }
  }
}

function newSession(id) {
  return {
    id, kind: 'student', key: '', host: '', port: 0, gateway: '', autoConnect: false,
    name: '', userName: '', productCode: '', state: 'connecting', end: null,
    locked: false, chat: 0, help: null, site: null, platform: null,
    registration: null, agentMessage: null, picture: null, pictureSeq: 0,
  };
}

export class ClassModel {
  constructor(now = () => Date.now()) {
    this.now = now;
    this.reset();
  }

  reset() {
    this.inSnapshot = false;
    this.snapshotDone = false;
    this.sessions = new Map(); // live sessions of every kind, by id
    this.ended = new Map(); // ended students by tile key: the session as it ended
    this.chats = new Map();
    this.surveys = new Map();
    this.names = {};
    this.webFilter = [];
    this.approvedList = [];
    this.icons = new Map(); // site -> { state: 'loading'|'ok'|'failed', data, reason }
    this.gatewayOps = new Map(); // id -> { id, kind, state, rows, words, request }
    this.pendingConnects = [];
    this.pendingBrowses = [];
    this.pendingDirectory = [];
    this.pendingChats = [];
    this.pendingSurveys = [];
    this.pendingAt = 0;
    this.seq = 0;
  }

  /** The teacher's name as students see it. */
  operatorName() {
    return this.names.OperatorName || this.names.UserName || 'Tutor';
  }

  /** Live student sessions. */
  students() {
    const out = [];
    for (const s of this.sessions.values()) if (s.kind === 'student') out.push(s);
    return out;
  }

  /** Help requests, newest first. */
  helpRequests() {
    const out = [];
    for (const s of this.sessions.values()) if (s.help) out.push(s);
    return out.sort((a, b) => b.help.at - a.help.at || b.help.seq - a.help.seq);
  }

  /** Takes the time that an `at` announced, or now. */
  takeAt() {
    const at = this.pendingAt || this.now();
    this.pendingAt = 0;
    return at;
  }

  notice(ch, level, text) {
    if (!this.inSnapshot) ch.notices.push({ level, text });
  }

  /** Applies one message (already parsed). Returns its Changes. */
  apply(msg) {
    const ch = new Changes();
    if (!isObject(msg)) return ch;
    if (msg.Host !== undefined) this.applyHost(msg, ch);
    else if (msg.NC !== undefined) this.applyEvent(msg, ch);
    return ch;
  }

  // ---- the host's own messages --------------------------------------------------------

  applyHost(msg, ch) {
    switch (str(msg.Host)) {
      case 'snapshot':
        this.reset();
        this.inSnapshot = true;
        ch.reset = true;
        break;
      case 'ready':
        this.inSnapshot = false;
        this.snapshotDone = true;
        ch.ready = true;
        break;
      case 'at':
        this.pendingAt = num(msg.At);
        break;
      case 'did':
        this.applyDid(str(msg.Text), num(msg.At) || this.now(), ch);
        break;
      default:
        break;
    }
  }

  applyDid(text, at, ch) {
    const name = commandName(text);
    const live = (id) => this.sessions.get(id);
    switch (name) {
      case 'update': {
        const { rest } = readCommand(text, 0);
        try {
          const obj = JSON.parse(rest);
          if (isObject(obj)) {
            for (const [k, v] of Object.entries(obj)) {
              if (typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean') this.names[k] = String(v);
              else if (v === null) this.names[k] = '';
            }
            ch.settings = true;
          }
        } catch { /* not JSON: the engine ignores it too */ }
        break;
      }
      case 'start':
        this.names = {};
        ch.settings = true;
        break;
      case 'connectClient': case 'createSession': {
        const { rest } = readCommand(text, 0);
        this.pendingConnects.push(parseConnect(rest));
        if (this.pendingConnects.length > MAX_PENDING) this.pendingConnects.shift();
        break;
      }
      case 'browseGateway': {
        const { rest } = readCommand(text, 0);
        this.pendingBrowses.push(rest);
        if (this.pendingBrowses.length > MAX_PENDING) this.pendingBrowses.shift();
        break;
      }
      case 'getSchools': case 'getClasses': case 'getStudents': case 'getTeachers': {
        const { rest } = readCommand(text, 0);
        this.pendingDirectory.push({ kind: name, request: rest });
        if (this.pendingDirectory.length > MAX_PENDING) this.pendingDirectory.shift();
        break;
      }
      case 'lockClient': case 'unlockClient': {
        const s = live(readCommand(text, 1).nums[0]);
        if (s) { s.locked = name === 'lockClient'; ch.sessions.add(s.id); }
        break;
      }
      case 'closeSession': {
        const id = readCommand(text, 1).nums[0];
        const s = live(id);
        if (s) this.forget(s, ch);
        const op = this.gatewayOps.get(id);
        if (op) { this.gatewayOps.delete(id); ch.gateway = true; }
        break;
      }
      case 'setThumbnail': case 'setThumbnailOff': {
        const id = readCommand(text, 1).nums[0];
        if (live(id)) ch.thumbs.push({ id, text });
        break;
      }
      case 'studentRegister': {
        const { nums, rest } = readCommand(text, 1);
        const s = live(nums[0]);
        if (s) {
          let asked = {};
          try { asked = JSON.parse(rest); } catch { /* shown as asked all the same */ }
          s.registration = { asked: true, request: isObject(asked) ? asked : {}, answer: s.registration?.answer || null };
          ch.sessions.add(s.id);
        }
        break;
      }
      case 'cancelRegister': {
        const s = live(readCommand(text, 1).nums[0]);
        if (s && s.registration) { s.registration.asked = false; ch.sessions.add(s.id); }
        break;
      }
      case 'sendActionCommand': {
        const { nums } = readCommand(text, 2);
        const s = live(nums[0]);
        if (s && nums[1] === 7 && s.help) { s.help = null; ch.help = true; ch.sessions.add(s.id); }
        break;
      }
      case 'createChat': {
        const { field } = readCommand(text, 1, true);
        this.pendingChats.push({ name: field, text });
        break;
      }
      case 'inviteToChat': {
        const [chatId, sid] = readCommand(text, 2).nums;
        const chat = this.chats.get(chatId);
        const s = live(sid);
        if (chat && s) {
          chat.members.set(sid, 'invited');
          s.chat = chatId;
          ch.chats = true;
          ch.sessions.add(sid);
        }
        break;
      }
      case 'sendChat': {
        const { nums, rest } = readCommand(text, 1);
        const chat = this.chats.get(nums[0]);
        if (chat && rest !== '') {
          this.addLine(chat, { who: 'teacher', sessionId: 0, name: this.operatorName(), text: rest, at });
          ch.chats = true;
        }
        break;
      }
      case 'ejectFromChat': {
        const [chatId, sid] = readCommand(text, 2).nums;
        const chat = this.chats.get(chatId);
        if (chat && chat.members.has(sid)) {
          if (chat.members.get(sid) !== 'left') this.leaveChatOf(sid, ch);
          chat.members.delete(sid);
          ch.chats = true;
        }
        break;
      }
      case 'ejectAllFromChat': {
        const chat = this.chats.get(readCommand(text, 1).nums[0]);
        if (chat) {
          for (const [sid, st] of chat.members) if (st !== 'left') this.leaveChatOf(sid, ch);
          chat.members.clear();
          ch.chats = true;
        }
        break;
      }
      case 'closeChat': {
        const chatId = readCommand(text, 1).nums[0];
        const chat = this.chats.get(chatId);
        if (chat) {
          for (const s of this.sessions.values()) if (s.chat === chatId) { s.chat = 0; ch.sessions.add(s.id); }
          this.chats.delete(chatId);
          ch.chats = true;
        }
        break;
      }
      case 'createSurvey': case 'createSurveyList': {
        const { rest } = readCommand(text, name === 'createSurvey' ? 1 : 2);
        this.pendingSurveys.push({ survey: rest, text });
        break;
      }
      case 'addSessionToSurvey': {
        const [surveyId, sid] = readCommand(text, 2).nums;
        const survey = this.surveys.get(surveyId);
        if (survey && live(sid)) {
          survey.members.add(sid);
          survey.responses.delete(sid);
          ch.surveys = true;
        }
        break;
      }
      case 'sendSurvey': {
        const survey = this.surveys.get(readCommand(text, 1).nums[0]);
        if (survey) {
          survey.sent = true;
          survey.sentAt = at;
          survey.responses.clear();
          ch.surveys = true;
        }
        break;
      }
      case 'displaySurveyResults': {
        const { nums, rest } = readCommand(text, 1);
        const survey = this.surveys.get(nums[0]);
        if (survey) { survey.resultsShown = rest !== ''; ch.surveys = true; }
        break;
      }
      case 'closeSurvey': {
        const id = readCommand(text, 1).nums[0];
        if (this.surveys.delete(id)) ch.surveys = true;
        break;
      }
      case 'setWebFilter': case 'setApprovedWebList': {
        const { rest } = readCommand(text, 0);
        const sites = rest.split(SITE_SEPARATOR).map((x) => x.trim()).filter(Boolean);
        if (name === 'setWebFilter') this.webFilter = sites; else this.approvedList = sites;
        ch.webLists = true;
        break;
      }
      case 'getWebIcon': {
        const { rest } = readCommand(text, 0);
        if (rest !== '' && !this.icons.has(rest)) { this.icons.set(rest, { state: 'loading' }); ch.icons = true; }
        break;
      }
      default:
        break;
    }
  }

  addLine(chat, line) {
    chat.lines.push(line);
    if (chat.lines.length > MAX_CHAT_LINES) chat.lines.splice(0, chat.lines.length - MAX_CHAT_LINES);
  }

  leaveChatOf(sid, ch) {
    const s = this.sessions.get(sid);
    if (s) { s.chat = 0; ch.sessions.add(sid); }
  }

  // ---- the engine's events ------------------------------------------------------------

  applyEvent(msg, ch) {
    const nc = num(msg.NC);
    const id = num(msg.ID);
    const data = msg.Data;
    const s = this.sessions.get(id);
    switch (nc) {
      case 1: this.announce(id, str(data), ch); return;
      case 3: case 5: case 9: case 30: case 100:
        if (nc === 3 && id === 0) { this.notice(ch, 'error', NO_SESSION_LEFT); return; }
        if (!s) { this.directoryEvent(id, nc, msg, ch); return; }
        this.end(s, nc, nc === 9 ? num(isObject(data) ? data.Failure : 0)
          : nc === 100 ? num(isObject(data) ? data.SocketError : 0) : num(data), ch);
        return;
      case 4:
        if (!s) { this.directoryEvent(id, nc, msg, ch); return; }
        this.accepted(s, isObject(data) ? data : {}, ch);
        return;
      case 6: case 11:
        if (this.applyPicture(msg)) ch.pictures.add(id);
        return;
      case 8:
        if (!s) return;
        s.registration = {
          asked: false, request: s.registration?.request || {},
          answer: isObject(data) ? stringsOf(data) : {}, at: this.takeAt(),
        };
        ch.sessions.add(id);
        return;
      case 12:
        if (!s) return;
        s.platform = num(isObject(data) ? data.Platform : 0);
        ch.sessions.add(id);
        return;
      case 20: this.created(ch, 'chat', id); return;
      case 40: this.created(ch, 'survey', id); return;
      case 21: case 22: {
        const chat = this.chats.get(num(data));
        if (!chat || !s) return;
        chat.members.set(id, nc === 21 ? 'joined' : 'left');
        if (nc === 21) s.chat = chat.id;
        ch.chats = true;
        ch.sessions.add(id);
        return;
      }
      case 23: {
        const chat = this.chats.get(num(msg.ChatID));
        const at = this.takeAt();
        if (!chat || !s) return;
        const d = isObject(data) ? data : {};
        this.addLine(chat, { who: 'student', sessionId: id, name: str(d.Name) || s.name, machine: s.name, text: str(d.Msg), at });
        ch.chats = true;
        return;
      }
      case 41: {
        const survey = this.surveys.get(num(msg.SurveyID));
        const at = this.takeAt();
        if (!survey || !s) return;
        survey.members.add(id);
        survey.responses.set(id, { answer: num(data), at });
        ch.surveys = true;
        return;
      }
      case 60: case 121: case 122: case 123: case 124:
        if (!s) { this.directoryEvent(id, nc, msg, ch); return; }
        this.gatewayAnswer(s, nc, data, ch);
        return;
      case 70: {
        const d = isObject(data) ? data : {};
        this.icons.set(str(d.Address), { state: 'ok', data: str(d.Icon) });
        ch.icons = true;
        return;
      }
      case 120: {
        const d = isObject(data) ? data : {};
        this.icons.set(str(d.Address), { state: 'failed', reason: num(d.Reason) });
        ch.icons = true;
        return;
      }
      case 71: {
        if (!s) return;
        const d = isObject(data) ? data : {};
        s.site = { url: str(d.URL), title: str(d.Title), at: this.now() };
        ch.sessions.add(id);
        return;
      }
      case 80: {
        const at = this.takeAt();
        if (!s) return;
        const d = isObject(data) ? data : {};
        s.help = { name: str(d.Name), message: str(d.Message), at, seq: ++this.seq };
        ch.help = true;
        ch.sessions.add(id);
        return;
      }
      case 81:
        if (!s || !s.help) return;
        s.help = null;
        ch.help = true;
        ch.sessions.add(id);
        return;
      case 235:
        if (!s) return;
        s.agentMessage = typeof data === 'string' ? data : JSON.stringify(data);
        ch.sessions.add(id);
        return;
      default:
        return;
    }
  }

  /**
   * A picture (NC 6 or NC 11): kept as the session's newest. Returns the session's id, or 0
   * when it names no student. Pictures are most of the traffic, so the page calls this
   * directly, without the Changes that other messages make.
   */
  applyPicture(msg) {
    const id = num(msg.ID);
    const s = this.sessions.get(id);
    if (!s || s.kind !== 'student') return 0;
    s.picture = msg.NC === '6' || msg.NC === 6
      ? { nc: 6, width: num(msg.width), height: num(msg.height), data: str(msg.Data) }
      : { nc: 11, data: str(msg.Data) };
    s.pictureSeq++;
    return id;
  }

  announce(id, dataText, ch) {
    let info = null;
    try { info = JSON.parse(dataText); } catch { info = null; }
    const old = this.sessions.get(id);
    if (old) this.forget(old, ch);
    const s = newSession(id);
    if (isObject(info) && info.publishRoom !== undefined) {
      // A new room ends the previous one without a word from the engine.
      for (const op of this.gatewayOps.values()) {
        if (op.kind === 'room' && op.state !== 'ended') {
          op.state = 'ended';
          op.words = 'Replaced by the room published since.';
          if (op.session) this.sessions.delete(op.session.id);
        }
      }
      s.kind = 'room';
      s.gateway = str(info.gateway);
      s.room = str(info.room);
      this.gatewayOps.set(id, { id, kind: 'room', state: 'connecting', rows: null, words: '', request: dataText, session: s });
      this.trimGatewayOps();
      ch.gateway = true;
    } else if (isObject(info) && info.ipAddress !== undefined) {
      s.host = str(info.ipAddress);
      s.gateway = str(info.gateway);
      s.autoConnect = str(info.autoConnect) === '1';
      if (!s.autoConnect) {
        const i = this.pendingConnects.findIndex((p) => p.host === s.host);
        if (i >= 0) { s.port = this.pendingConnects[i].port; this.pendingConnects.splice(i, 1); }
      }
      s.key = s.gateway ? `${s.gateway}/${s.host}` : normaliseAddress(s.host) ? addressKey(s.host, s.port) : '';
      this.ended.delete(s.key);
    } else {
      s.kind = 'browse';
      const i = this.pendingBrowses.indexOf(dataText);
      this.pendingBrowses.splice(i >= 0 ? i : 0, 1);
      this.gatewayOps.set(id, { id, kind: 'browse', state: 'connecting', rows: null, words: '', request: dataText, session: s });
      this.trimGatewayOps();
      ch.gateway = true;
    }
    this.sessions.set(id, s);
    if (s.kind === 'student') { ch.roster = true; ch.sessions.add(id); }
  }

  accepted(s, d, ch) {
    s.state = 'connected';
    if (s.kind === 'student') {
      s.name = str(d.Name);
      s.userName = str(d.UserName);
      s.productCode = str(d.ProductCode);
      const ip = str(d.IPAddress);
      if (!s.gateway) {
        const key = normaliseAddress(ip);
        if (key && key !== s.key) {
          const parts = splitAddress(ip);
          s.host = parts.host;
          s.port = parts.port;
          if (s.key) ch.roster = true;
          s.key = key;
          this.ended.delete(key);
          ch.roster = true;
        }
      }
      ch.sessions.add(s.id);
      ch.connected.push(s.id);
    } else {
      const op = this.gatewayOps.get(s.id);
      if (op) { op.state = 'connected'; ch.gateway = true; }
    }
  }

  end(s, nc, code, ch) {
    const who = s.name || s.key || s.host || 'The student';
    const words = endWords({ nc, code, id: s.id }, who);
    if (s.kind === 'student') {
      this.sessions.delete(s.id);
      this.dropFromChatsAndSurveys(s.id, ch);
      s.state = 'ended';
      s.end = { nc, code, words };
      s.help = null;
      s.picture = null;
      const tileKey = s.key || `#${s.id}`;
      this.ended.set(tileKey, s);
      ch.removed.add(s.id);
      ch.roster = true;
      ch.help = true;
      this.notice(ch, nc === 100 && code === -100 ? 'info' : 'error', words);
    } else {
      this.sessions.delete(s.id);
      const op = this.gatewayOps.get(s.id);
      if (op) {
        op.state = 'ended';
        op.words = gatewayWords(op, nc, code);
        this.notice(ch, 'error', op.words);
        ch.gateway = true;
      }
    }
  }

  /** The page closed the session: it leaves without an ended tile. */
  forget(s, ch) {
    this.sessions.delete(s.id);
    this.dropFromChatsAndSurveys(s.id, ch);
    if (s.help) ch.help = true;
    ch.removed.add(s.id);
    ch.roster = true;
  }

  dropFromChatsAndSurveys(id, ch) {
    for (const chat of this.chats.values()) if (chat.members.delete(id)) ch.chats = true;
    for (const survey of this.surveys.values()) if (survey.members.has(id)) ch.surveys = true;
  }

  created(ch, kind, id) {
    const pending = kind === 'chat' ? this.pendingChats : this.pendingSurveys;
    const p = pending.shift();
    if (id === 0) {
      this.notice(ch, 'error', kind === 'chat' ? 'No more chats can be open at once: close one first.'
        : 'No more surveys can be open at once: close one first.');
      return;
    }
    if (kind === 'chat') {
      this.chats.set(id, { id, name: p ? p.name : '', members: new Map(), lines: [] });
      ch.chats = true;
    } else {
      const { question, answers } = parseSurveyText(p ? p.survey : '');
      this.surveys.set(id, { id, question, answers, members: new Set(), responses: new Map(), sent: false, resultsShown: false });
      ch.surveys = true;
    }
    ch.created.push({ kind, id, text: p ? p.text : '' });
  }

  /** Keeps what the gateway panel shows bounded: the newest answers only. */
  trimGatewayOps() {
    while (this.gatewayOps.size > MAX_GATEWAY_OPS) {
      const [oldest] = this.gatewayOps.keys();
      this.gatewayOps.delete(oldest);
    }
  }

  directoryEvent(id, nc, msg, ch) {
    if (id === 0) return;
    let op = this.gatewayOps.get(id);
    if (!op) {
      const kinds = { 121: 'getSchools', 122: 'getClasses', 123: 'getStudents', 124: 'getTeachers' };
      let i = kinds[nc] ? this.pendingDirectory.findIndex((p) => p.kind === kinds[nc]) : 0;
      if (i < 0) i = 0;
      const p = this.pendingDirectory[i];
      if (!p) return;
      this.pendingDirectory.splice(i, 1);
      op = { id, kind: p.kind, state: 'connecting', rows: null, words: '', request: p.request, session: null };
      this.gatewayOps.set(id, op);
      this.trimGatewayOps();
    }
    ch.gateway = true;
    if (nc === 4) { op.state = 'connected'; return; }
    if (nc >= 121 && nc <= 124) { this.fillRows(op, msg.Data); return; }
    op.state = 'ended';
    const code = nc === 9 ? num(msg.Data?.Failure) : nc === 100 ? num(msg.Data?.SocketError) : num(msg.Data);
    op.words = gatewayWords(op, nc, code);
    this.notice(ch, 'error', op.words);
  }

  gatewayAnswer(s, nc, data, ch) {
    this.sessions.delete(s.id);
    const op = this.gatewayOps.get(s.id);
    if (!op) return;
    this.fillRows(op, data);
    ch.gateway = true;
  }

  fillRows(op, data) {
    op.state = 'done';
    op.rows = Array.isArray(data) ? data.filter(isObject).map(stringsOf) : [];
  }
}

function stringsOf(obj) {
  const out = {};
  for (const [k, v] of Object.entries(obj)) out[k] = str(typeof v === 'object' && v !== null ? JSON.stringify(v) : v);
  return out;
}

function parseConnect(rest) {
  if (rest.startsWith('{')) {
    try {
      const o = JSON.parse(rest);
      if (isObject(o)) {
        let host = '';
        let port = 0;
        for (const [k, v] of Object.entries(o)) {
          if (k.toLowerCase() === 'ipaddress') host = str(v);
          if (k.toLowerCase() === 'port') port = num(v);
        }
        return { host, port };
      }
    } catch { /* falls through */ }
    return { host: '>?.?.?.?', port: 0 };
  }
  const { field, rest: after } = readCommand(`x:${rest}`, 0, true);
  return { host: field, port: num(after) };
}

function gatewayWords(op, nc, code) {
  const what = {
    browse: 'Browsing the gateway', room: 'Publishing the room', getSchools: 'Asking for the schools',
    getClasses: 'Asking for the classes', getStudents: 'Asking for the students', getTeachers: 'Asking for the teachers',
  }[op.kind] || 'The gateway';
  switch (nc) {
    case 3: return `${what} failed: the gateway ${socketErrorWords(code)}.`;
    case 5: return `${what} failed: the gateway ${rejectWords(code)}.`;
    case 9: return `${what} failed: ${gatewayFailureWords(code)}.`;
    case 30: return `${what} ended: the gateway hung up.`;
    case 100: return `${what} ended: the gateway ${socketErrorWords(code)}.`;
    default: return `${what} ended.`;
  }
}
