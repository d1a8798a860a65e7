// The configured names (what `start` and `update` set) and the web lists, as every page and
// the host's record (src/host/web/class_names.cpp) keep them; the sites' icons, which this
// page fetched for itself.
import { readCommand, SITE_SEPARATOR } from '../commands.js';
import { str, num, isObject, parseJson, textOf, asciiLower, sortedEntries } from './values.js';

/** The names `start` and `update` set, spelled as the engine spells its keys. */
export const NAME_KEYS = Object.freeze(['UserName', 'ControlName', 'HostName', 'ComputerName', 'OperatorName',
  'ProductName', 'ProductShortName']);
const BY_LOWER = new Map(NAME_KEYS.map((k) => [asciiLower(k), k]));

export class Names {
  constructor() {
    this.names = {};
    this.webFilter = [];
    this.approvedList = [];
    this.icons = new Map(); // site -> { state: 'loading'|'ok'|'failed', data, reason }
  }

  /** The teacher's name as students see it. */
  operatorName() {
    return this.names.OperatorName || this.names.UserName || 'Tutor';
  }

  /**
   * Takes the names a JSON object holds. Keys are compared without regard to case (ASCII
   * only); of two members that reach one key, the one whose name sorts last wins, as in the
   * engine. Returns whether the text was an object.
   */
  set(json) {
    const obj = parseJson(json);
    if (!isObject(obj)) return false;
    for (const [k, v] of sortedEntries(obj)) {
      const key = BY_LOWER.get(asciiLower(k));
      const text = textOf(v);
      if (key && text !== undefined) this.names[key] = text;
    }
    return true;
  }

  /** A `did` about names or web lists; returns what it changed. */
  applyDid(name, text, ch) {
    switch (name) {
      case 'start':
        // A start replaces every name with those of its configuration.
        this.names = {};
        this.set(readCommand(text, 1).rest);
        ch.settings = true;
        return true;
      case 'update':
        if (this.set(readCommand(text, 0).rest)) ch.settings = true;
        return true;
      case 'setWebFilter': case 'setApprovedWebList': {
        const sites = readCommand(text, 0).rest.split(SITE_SEPARATOR).map((x) => x.trim()).filter(Boolean);
        if (name === 'setWebFilter') this.webFilter = sites; else this.approvedList = sites;
        ch.webLists = true;
        return true;
      }
      case 'getWebIcon': {
        const { rest } = readCommand(text, 0);
        if (rest !== '' && !this.icons.has(rest)) { this.icons.set(rest, { state: 'loading' }); ch.icons = true; }
        return true;
      }
      default:
        return false;
    }
  }

  /** NC 70 (an icon) and NC 120 (none). */
  icon(nc, data, ch) {
    const d = isObject(data) ? data : {};
    this.icons.set(str(d.Address), nc === 70 ? { state: 'ok', data: str(d.Icon) } : { state: 'failed', reason: num(d.Reason) });
    ch.icons = true;
  }
}
