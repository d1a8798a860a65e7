// Pairs commands with the events that answer them: a connect with its session's NC 1 (which
// carries the address without the port the page asked for), a createChat with its NC 20, a
// createSurvey with its NC 40, a directory query with its first event. The engine answers a
// connect, a chat or a survey at once, in order, so the oldest request waiting is the one
// answered; NC 3 with ID 0 refuses the request just made. The host's record
// (src/host/web/class_pairing.cpp) pairs the same way.
import { readCommand } from '../commands.js';
import { num, isObject, parseJson, textOf, asciiLower, sortedEntries } from './values.js';

/** Requests kept waiting for their answer, at most, of each kind. */
export const MAX_PENDING = 64;

/** The address a connect names when its JSON gives none, as the engine reads it. */
export const NO_ADDRESS = '>?.?.?.?';

/** A port as the page keys a student by it: 1 to 65535, or 0 for the default. */
export const portOf = (n) => (n >= 1 && n <= 65535 ? n : 0);

/** The student's address and port that a connect's rest asks for: { host, port }. */
export function parseConnect(rest) {
  if (rest.startsWith('{')) {
    const o = parseJson(rest);
    let host = NO_ADDRESS;
    let port = 0;
    if (isObject(o)) {
      for (const [k, v] of sortedEntries(o)) {
        const text = textOf(v);
        if (text === undefined) continue;
        const key = asciiLower(k);
        if (key === 'ipaddress') host = text;
        else if (key === 'port') port = num(text);
      }
    }
    return { host, port: portOf(port) };
  }
  const { field, rest: after } = readCommand(`x:${rest}`, 0, true);
  return { host: field, port: portOf(num(after)) };
}

const keep = (list, item) => {
  list.push(item);
  if (list.length > MAX_PENDING) list.shift();
};

export class Pairing {
  constructor() {
    this.connects = []; // { host, port }
    this.chats = []; // { name, text }
    this.surveys = []; // { survey, text }
    this.directory = []; // { kind, request }
    this.lastMaker = ''; // 'connect' | 'directory' | 'other': the last command that makes a session
  }

  /** A `did` that asks for something answered later; returns whether it was one. */
  applyDid(name, text) {
    switch (name) {
      case 'connectClient': case 'createSession':
        keep(this.connects, parseConnect(readCommand(text, 0).rest));
        this.lastMaker = 'connect';
        return true;
      case 'getSchools': case 'getClasses': case 'getStudents': case 'getTeachers':
        keep(this.directory, { kind: name, request: readCommand(text, 0).rest });
        this.lastMaker = 'directory';
        return true;
      case 'browseGateway': case 'publishRoom':
        this.lastMaker = 'other';
        return true;
      case 'createChat':
        keep(this.chats, { name: readCommand(text, 1, true).field, text });
        return true;
      case 'createSurvey': case 'createSurveyList':
        keep(this.surveys, { survey: readCommand(text, name === 'createSurvey' ? 1 : 2).rest, text });
        return true;
      default:
        return false;
    }
  }

  /** The connect that a student's NC 1 answers, or null. */
  takeConnect() {
    this.lastMaker = '';
    return this.connects.shift() || null;
  }

  /** NC 3 with ID 0: the engine made no session for the request just made. */
  refused() {
    if (this.lastMaker === 'connect') this.connects.pop();
    else if (this.lastMaker === 'directory') this.directory.pop();
    this.lastMaker = '';
  }

  takeChat() {
    return this.chats.shift() || null;
  }

  takeSurvey() {
    return this.surveys.shift() || null;
  }

  /** The directory query of this kind (or any) that an event of an unknown session answers. */
  takeDirectory(kind) {
    let i = kind ? this.directory.findIndex((p) => p.kind === kind) : 0;
    if (i < 0) i = 0;
    const p = this.directory[i];
    if (p) this.directory.splice(i, 1);
    return p || null;
  }
}
