// What the page asked of gateways: browses, the published room, directory queries, with
// their state and answer. Answers are kept for the page that was open when they came, the
// newest only; the host keeps none (a browse's or a query's session ends with its answer).
import { socketErrorWords, rejectWords, gatewayFailureWords } from '../words.js';
import { num, isObject, stringsOf } from './values.js';

export const MAX_GATEWAY_OPS = 20;

const DIRECTORY_KINDS = { 121: 'getSchools', 122: 'getClasses', 123: 'getStudents', 124: 'getTeachers' };

function words(op, nc, code) {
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

/** The code an ending event carries. */
export function endCode(nc, data) {
  if (nc === 9) return num(isObject(data) ? data.Failure : 0);
  if (nc === 100) return num(isObject(data) ? data.SocketError : 0);
  return num(data);
}

export class Gateway {
  constructor() {
    this.ops = new Map(); // id -> { id, kind, state, rows, words, request }
  }

  add(id, op) {
    this.ops.set(id, op);
    while (this.ops.size > MAX_GATEWAY_OPS) this.ops.delete(this.ops.keys().next().value);
  }

  /** A room's or a browse's session was announced. */
  opened(s, request) {
    this.add(s.id, { id: s.id, kind: s.kind, state: 'connecting', rows: null, words: '', request });
  }

  /** A new room ends the one before without a word from the engine. */
  replaced(id) {
    const op = this.ops.get(id);
    if (op && op.kind === 'room') { op.state = 'ended'; op.words = 'Replaced by the room published since.'; }
  }

  connected(id) {
    const op = this.ops.get(id);
    if (op) op.state = 'connected';
    return !!op;
  }

  /** The session ended: the words, or '' when the page asked nothing of it. */
  ended(id, nc, code) {
    const op = this.ops.get(id);
    if (!op) return '';
    op.state = 'ended';
    op.words = words(op, nc, code);
    return op.words;
  }

  answered(id, data) {
    const op = this.ops.get(id);
    if (!op) return false;
    op.state = 'done';
    op.rows = Array.isArray(data) ? data.filter(isObject).map(stringsOf) : [];
    return true;
  }

  closed(id) {
    return this.ops.delete(id);
  }

  /**
   * An event of a session that was never announced: a directory query's (which has no NC 1),
   * or what follows a browse's end. Returns the words of a failure, '' otherwise, or null
   * when it names nothing the page asked.
   */
  directoryEvent(id, nc, data, pairing) {
    if (id === 0) return null;
    if (!this.ops.has(id)) {
      const p = pairing.takeDirectory(DIRECTORY_KINDS[nc]);
      if (!p) return null;
      this.add(id, { id, kind: p.kind, state: 'connecting', rows: null, words: '', request: p.request });
    }
    if (nc === 4) { this.connected(id); return ''; }
    if (nc === 60 || (nc >= 121 && nc <= 124)) { this.answered(id, data); return ''; }
    return this.ended(id, nc, endCode(nc, data));
  }
}
