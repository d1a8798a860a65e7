// The sessions: students, live and ended, and the gateway's conversations; for each student
// what the teacher sees of it (state, names, lock, help request, registration, site). An
// ended student keeps its tile until the teacher removes it, on every page: the removal is a
// command of the host's own that reaches every page as a `did`. The host's record keeps the
// same (src/host/web/class_roster.cpp).
import { readCommand } from '../commands.js';
import { addressKey, splitAddress } from '../addresses.js';
import { str, num, isObject, stringsOf } from './values.js';

/** Ended tiles kept at most: beyond, the oldest goes. */
export const MAX_ENDED = 1000;

/** The host's own commands: the teacher removes one ended tile (by its key), or all. */
export const REMOVE_ENDED_TILE = 'removeEndedTile';
export const REMOVE_ENDED_TILES = 'removeEndedTiles';
export const removeEndedTile = (key) => `${REMOVE_ENDED_TILE}:${key}`;

/** The key of a student's tile: its address, or its id when it has none. */
export const tileKeyOf = (s) => s.key || `#${s.id}`;

/** What an NC 1 announces, from its data: 'room', 'student' or 'browse'. */
export function sessionKind(info) {
  if (isObject(info) && info.publishRoom !== undefined) return 'room';
  if (isObject(info) && info.ipAddress !== undefined) return 'student';
  return 'browse';
}

function newSession(id, kind) {
  return {
    id, kind, key: '', host: '', port: 0, gateway: '', autoConnect: false, room: '',
    name: '', userName: '', productCode: '', state: 'connecting', end: null,
    locked: false, chat: 0, help: null, site: null, platform: null,
    registration: null, agentMessage: null, picture: null, pictureSeq: 0, pictureBuffer: null,
  };
}

export class Roster {
  constructor() {
    this.sessions = new Map(); // live sessions of every kind, by id, in the order announced
    this.ended = new Map(); // ended students by tile key, the oldest first
    this.helpSeq = 0;
    this.room = 0; // the session of the room published last, while it lives
  }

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

  liveStudentAt(key) {
    for (const s of this.sessions.values()) if (s.kind === 'student' && tileKeyOf(s) === key) return true;
    return false;
  }

  /** A room or a browse. */
  add(id, kind, info) {
    const s = newSession(id, kind);
    if (kind === 'room') {
      s.gateway = str(info.gateway);
      s.room = str(info.room);
      this.room = id;
    }
    this.sessions.set(id, s);
    return s;
  }

  /**
   * A student, keyed by its address: the port its connect asked for when that connect names
   * the same host (the default when it asked for none), else the one its address carries.
   * Without either, it waits for the address its NC 4 says. Its tile takes the place of an
   * ended one with that key.
   */
  addStudent(id, info, connect) {
    const s = newSession(id, 'student');
    s.host = str(info.ipAddress);
    s.gateway = str(info.gateway);
    s.autoConnect = str(info.autoConnect) === '1';
    const paired = !!connect && connect.host === s.host;
    const address = s.gateway ? null : splitAddress(s.host);
    s.port = (paired && connect.port) || (address ? address.port : 0);
    if (s.gateway) s.key = `${s.gateway}/${s.host}`;
    else if (address && (paired || address.port)) s.key = addressKey(address.host, s.port);
    this.ended.delete(tileKeyOf(s));
    this.sessions.set(id, s);
    return s;
  }

  /** The session leaves the list: closed, ended or answered. */
  remove(s) {
    this.sessions.delete(s.id);
    if (this.room === s.id) this.room = 0;
  }

  /**
   * A student's end: its tile stays, with the end in words, unless another live student has
   * the same key (that one's tile shows).
   */
  endStudent(s, end) {
    this.remove(s);
    s.state = 'ended';
    s.end = end;
    s.help = null;
    s.picture = null;
    s.pictureBuffer = null;
    s.chat = 0;
    const key = tileKeyOf(s);
    if (this.liveStudentAt(key)) return;
    this.ended.delete(key);
    this.ended.set(key, s);
    if (this.ended.size > MAX_ENDED) this.ended.delete(this.ended.keys().next().value);
  }

  /** A `did` about a session; returns whether it was one. */
  applyDid(name, text, ch) {
    const live = (id) => this.sessions.get(id);
    switch (name) {
      case 'lockClient': case 'unlockClient': {
        const s = live(readCommand(text, 1).nums[0]);
        if (s) { s.locked = name === 'lockClient'; ch.sessions.add(s.id); }
        return true;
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
        return true;
      }
      case 'cancelRegister': {
        const s = live(readCommand(text, 1).nums[0]);
        if (s && s.registration) { s.registration.asked = false; ch.sessions.add(s.id); }
        return true;
      }
      case 'sendActionCommand': {
        const { nums } = readCommand(text, 2);
        const s = live(nums[0]);
        if (s && nums[1] === 7 && s.help) { s.help = null; ch.help = true; ch.sessions.add(s.id); }
        return true;
      }
      case REMOVE_ENDED_TILE:
        if (this.ended.delete(readCommand(text, 0).rest)) ch.roster = true;
        return true;
      case REMOVE_ENDED_TILES:
        if (this.ended.size) { this.ended.clear(); ch.roster = true; }
        return true;
      default:
        return false;
    }
  }

  /** NC 4 of a live session; true when it gave a student the address it waited for. */
  accepted(s, d) {
    s.state = 'connected';
    if (s.kind !== 'student') return false;
    s.name = str(d.Name);
    s.userName = str(d.UserName);
    s.productCode = str(d.ProductCode);
    const address = s.gateway || s.key ? null : splitAddress(str(d.IPAddress));
    if (!address) return false;
    s.host = address.host;
    s.port = address.port;
    s.key = addressKey(address.host, address.port);
    this.ended.delete(s.key);
    return true;
  }

  /** NC 8: the registration's answer. */
  registered(s, data) {
    s.registration = { asked: false, request: s.registration?.request || {}, answer: isObject(data) ? stringsOf(data) : {} };
  }

  /** NC 80: a raised hand, at the time an `at` gave or now. */
  raiseHand(s, data, at) {
    const d = isObject(data) ? data : {};
    s.help = { name: str(d.Name), message: str(d.Message), at, seq: ++this.helpSeq };
  }

  platform(s, data) {
    s.platform = num(isObject(data) ? data.Platform : 0);
  }

  site(s, data, now) {
    const d = isObject(data) ? data : {};
    s.site = { url: str(d.URL), title: str(d.Title), at: now };
  }
}
