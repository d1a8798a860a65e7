// The class as the page knows it: one model that applies every message from the host, the
// engine's events ({"NC":...}) and the host's own ({"Host":...}, the `did` of every command
// any page sent included). A snapshot is applied with the same code as live messages, and the
// host's record (src/host/web/class_record.cpp) keeps, for what is alive, the messages from
// which this model rebuilds the class it has. Its parts keep one thing each: the sessions
// (roster), chats, surveys, names and web lists, gateway answers, and the requests waiting
// for their answer (pairing). No DOM here: the UI reads the state and the changes each
// message reports.
import { commandName, readCommand } from '../commands.js';
import { endWords, NO_SESSION_LEFT } from '../words.js';
import { str, num, idOf, isObject, parseJson } from './values.js';
import { Names } from './names.js';
import { Pairing } from './pairing.js';
import { Roster, sessionKind } from './roster.js';
import { Chats } from './chats.js';
import { Surveys } from './surveys.js';
import { Gateway, endCode } from './gateway.js';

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
    this.created = []; // { kind: 'chat'|'survey', id, text }: what a createChat/createSurvey made (id 0: nothing)
    this.thumbs = []; // { id, text }: setThumbnail/Off as any page sent it
    this.notices = []; // { level: 'error'|'info', text }
  }
}

export class ClassModel {
  constructor(now = () => Date.now()) {
    this.now = now;
    this.reset();
  }

  reset() {
    this.inSnapshot = false;
    this.snapshotDone = false;
    // What an `at` said of the message that follows it: { at, as }.
    this.stamp = null;
    const roster = new Roster();
    this.parts = {
      roster, names: new Names(), pairing: new Pairing(), chats: new Chats(roster), surveys: new Surveys(roster),
      gateway: new Gateway(),
    };
  }

  // What the panels read.
  get sessions() { return this.parts.roster.sessions; }
  get ended() { return this.parts.roster.ended; }
  get chats() { return this.parts.chats.chats; }
  get surveys() { return this.parts.surveys.surveys; }
  get names() { return this.parts.names.names; }
  get webFilter() { return this.parts.names.webFilter; }
  get approvedList() { return this.parts.names.approvedList; }
  get icons() { return this.parts.names.icons; }
  get gatewayOps() { return this.parts.gateway.ops; }

  /** The teacher's name as students see it. */
  operatorName() {
    return this.parts.names.operatorName();
  }

  /** Live student sessions. */
  students() {
    return this.parts.roster.students();
  }

  /** Help requests, newest first. */
  helpRequests() {
    return this.parts.roster.helpRequests();
  }

  notice(ch, level, text) {
    if (!this.inSnapshot) ch.notices.push({ level, text });
  }

  /** The time an `at` gave the message, or now. */
  timeOf(stamp) {
    return (stamp && stamp.at) || this.now();
  }

  /** Applies one message (already parsed). Returns its Changes. */
  apply(msg) {
    const ch = new Changes();
    if (!isObject(msg)) return ch;
    if (msg.Host === 'at') {
      this.stamp = { at: num(msg.At), as: msg.As === undefined ? undefined : str(msg.As) };
      return ch;
    }
    // An `at` is about the very next message only.
    const stamp = this.stamp;
    this.stamp = null;
    if (msg.Host !== undefined) this.applyHost(msg, stamp, ch);
    else if (msg.NC !== undefined) this.applyEvent(msg, stamp, ch);
    return ch;
  }

  // ---- the host's own messages --------------------------------------------------------

  applyHost(msg, stamp, ch) {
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
      case 'did':
        this.applyDid(str(msg.Text), num(msg.At) || this.now(), stamp, ch);
        break;
      default:
        break;
    }
  }

  applyDid(text, at, stamp, ch) {
    const name = commandName(text);
    const p = this.parts;
    if (p.names.applyDid(name, text, ch) || p.pairing.applyDid(name, text) || p.roster.applyDid(name, text, ch)
      || p.surveys.applyDid(name, text, ch)) return;
    const as = stamp && stamp.as !== undefined ? stamp.as : this.operatorName();
    if (p.chats.applyDid(name, text, at, as, ch)) return;
    switch (name) {
      case 'closeSession': {
        const id = readCommand(text, 1).nums[0];
        const s = this.sessions.get(id);
        if (s) this.remove(s, ch);
        if (p.gateway.closed(id)) ch.gateway = true;
        break;
      }
      case 'setThumbnail': case 'setThumbnailOff': {
        const id = readCommand(text, 1).nums[0];
        if (this.sessions.has(id)) ch.thumbs.push({ id, text });
        break;
      }
      default:
        break;
    }
  }

  // ---- the engine's events ------------------------------------------------------------

  applyEvent(msg, stamp, ch) {
    const nc = num(msg.NC);
    const id = idOf(num(msg.ID));
    const data = msg.Data;
    const p = this.parts;
    const s = this.sessions.get(id);
    switch (nc) {
      case 1:
        if (id !== 0) this.announce(id, str(data), ch);
        return;
      case 3: case 5: case 9: case 30: case 100:
        if (nc === 3 && id === 0) { p.pairing.refused(); this.notice(ch, 'error', NO_SESSION_LEFT); return; }
        if (s) this.end(s, nc, endCode(nc, data), ch); else this.directoryEvent(id, nc, data, ch);
        return;
      case 4:
        if (s) this.accepted(s, isObject(data) ? data : {}, ch); else this.directoryEvent(id, nc, data, ch);
        return;
      case 60: case 121: case 122: case 123: case 124:
        if (s) this.answered(s, data, ch); else this.directoryEvent(id, nc, data, ch);
        return;
      case 6: case 11:
        if (this.applyPicture(msg)) ch.pictures.add(id);
        return;
      case 8:
        if (s) { p.roster.registered(s, data); ch.sessions.add(id); }
        return;
      case 12:
        if (s) { p.roster.platform(s, data); ch.sessions.add(id); }
        return;
      case 71:
        if (s) { p.roster.site(s, data, this.now()); ch.sessions.add(id); }
        return;
      case 80:
        if (s) { p.roster.raiseHand(s, data, this.timeOf(stamp)); ch.help = true; ch.sessions.add(id); }
        return;
      case 81:
        if (s && s.help) { s.help = null; ch.help = true; ch.sessions.add(id); }
        return;
      case 235:
        if (s) { s.agentMessage = typeof data === 'string' ? data : JSON.stringify(data); ch.sessions.add(id); }
        return;
      case 20: case 40:
        this.created(nc === 20 ? 'chat' : 'survey', id, ch);
        return;
      case 21: case 22: {
        const chat = this.chats.get(num(data));
        if (chat && s) { p.chats.member(chat, id, nc === 21 ? 'joined' : 'left', ch); ch.sessions.add(id); }
        return;
      }
      case 23:
        p.chats.studentLine(num(msg.ChatID), s, id, data, this.timeOf(stamp), stamp ? stamp.as : undefined, ch);
        return;
      case 41:
        p.surveys.answer(num(msg.SurveyID), id, data, this.timeOf(stamp), ch);
        return;
      case 70: case 120:
        p.names.icon(nc, data, ch);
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
    const p = this.parts;
    const info = parseJson(dataText);
    const old = this.sessions.get(id);
    if (old) this.remove(old, ch);
    const kind = sessionKind(info);
    if (kind === 'student') {
      const connect = str(info.autoConnect) === '1' ? null : p.pairing.takeConnect();
      p.roster.addStudent(id, info, connect);
      ch.roster = true;
      ch.sessions.add(id);
      return;
    }
    if (kind === 'room') {
      // A new room ends the one before, without a word from the engine.
      const previous = this.sessions.get(p.roster.room);
      if (previous) { p.gateway.replaced(previous.id); this.remove(previous, ch); }
    }
    p.gateway.opened(p.roster.add(id, kind, info), dataText);
    ch.gateway = true;
  }

  accepted(s, d, ch) {
    if (this.parts.roster.accepted(s, d)) ch.roster = true;
    if (s.kind === 'student') {
      ch.sessions.add(s.id);
      ch.connected.push(s.id);
    } else if (this.parts.gateway.connected(s.id)) {
      ch.gateway = true;
    }
  }

  end(s, nc, code, ch) {
    const p = this.parts;
    p.chats.dropSession(s.id, ch);
    p.surveys.dropSession(s.id, ch);
    if (s.kind === 'student') {
      const words = endWords({ nc, code, id: s.id }, s.name || s.key || s.host || 'The student');
      p.roster.endStudent(s, { nc, code, words });
      ch.removed.add(s.id);
      ch.roster = true;
      ch.help = true;
      this.notice(ch, nc === 100 && code === -100 ? 'info' : 'error', words);
    } else {
      p.roster.remove(s);
      const words = p.gateway.ended(s.id, nc, code);
      if (words) { this.notice(ch, 'error', words); ch.gateway = true; }
    }
  }

  /** The session leaves without an ended tile: closed by a page, or replaced. */
  remove(s, ch) {
    this.parts.roster.remove(s);
    this.parts.chats.dropSession(s.id, ch);
    this.parts.surveys.dropSession(s.id, ch);
    s.pictureBuffer = null;
    if (s.help) ch.help = true;
    ch.removed.add(s.id);
    if (s.kind === 'student') ch.roster = true;
  }

  /** A browse's list or a directory query's answer: its session ends with it. */
  answered(s, data, ch) {
    this.remove(s, ch);
    if (this.parts.gateway.answered(s.id, data)) ch.gateway = true;
  }

  created(kind, id, ch) {
    const p = this.parts;
    const asked = kind === 'chat' ? p.pairing.takeChat() : p.pairing.takeSurvey();
    const text = asked ? asked.text : '';
    if (id === 0) {
      this.notice(ch, 'error', kind === 'chat' ? 'No more chats can be open at once: close one first.'
        : 'No more surveys can be open at once: close one first.');
    } else if (kind === 'chat') {
      p.chats.create(id, asked ? asked.name : '');
      ch.chats = true;
    } else {
      p.surveys.create(id, asked ? asked.survey : '');
      ch.surveys = true;
    }
    ch.created.push({ kind, id, text });
  }

  directoryEvent(id, nc, data, ch) {
    const words = this.parts.gateway.directoryEvent(id, nc, data, this.parts.pairing);
    if (words === null) return;
    ch.gateway = true;
    if (words) this.notice(ch, 'error', words);
  }
}
