// The WebSocket to the host: one command text per message out, one JSON message in.
// It reconnects with a growing pause when it closes, and says in words how it stands.
import { linkCloseWords } from '../lib/words.js';

// The page presents the token as a WebSocket subprotocol beside its own: a browser sends
// it only where the page opens its socket, never to another port as it would a cookie.
export const PAGE_PROTOCOL = 'tutor-console';
export function pageProtocols(token) {
  return [PAGE_PROTOCOL, `token.${token}`];
}
// A refusal comes before the socket opens, and the page cannot read its words: it asks the
// host whether its token is right (`GET /signed-in`), and tells a host that is down from one
// that refuses it.
export const SIGNED_IN_PATH = '/signed-in';
export const DOWN_WORDS = 'The host cannot be reached. The page keeps trying.';
export const REFUSED_WORDS = 'The host did not take this page\'s token: it was started again, or this page is not its own. The page stops trying: open the address the console printed (or its sign-in file).';
const CHECK_MS = 10000;

const PAUSES_MS = [500, 1000, 2000, 4000, 8000, 10000];
// The host closes a page that fell behind with this code. Opening again at once would only
// fetch the whole class again and fall behind again: each time it waits longer, until a
// connection has held for a while.
export const FELL_BEHIND = 4000;
export const BEHIND_PAUSES_MS = [2000, 5000, 15000, 30000, 60000];
export const BEHIND_FORGOTTEN_MS = 120000;

export class Link {
  /**
   * onMessage(text) for every message; onStatus({ state, words, why, log }) when the state
   * changes: 'connecting', 'open', 'waiting' (to reconnect) or 'stopped' (it will not try
   * again: the host refused the token). `why` while not open: 'down' (the host cannot be
   * reached), 'refused', 'behind' or 'closed'. `log`: words for the log, only when they
   * are news (a host that stays down is said once, not at every try). `token`: the console's.
   */
  constructor(url, { onMessage, onStatus, onSend, token }) {
    this.url = url;
    this.token = token || '';
    this.onMessage = onMessage;
    this.onStatus = onStatus;
    this.onSend = onSend || (() => {});
    this.ws = null;
    this.failures = 0;
    this.timer = 0;
    this.lastClose = '';
    this.behind = 0; // closes for falling behind, in a row
    this.openedAt = 0;
    this.logged = ''; // why the log was last told, since the link was last open
    this.stopped = false;
  }

  start() {
    this.open();
  }

  open() {
    this.timer = 0;
    if (this.stopped) return;
    this.onStatus({ state: 'connecting', words: this.failures ? `Reconnecting… ${this.lastClose}`.trim() : 'Connecting…' });
    let ws;
    let opened = false;
    try {
      ws = new WebSocket(this.url, pageProtocols(this.token));
    } catch {
      this.retry('The page could not open its connection to the host.');
      return;
    }
    this.ws = ws;
    ws.addEventListener('open', () => {
      opened = true;
      this.failures = 0;
      this.lastClose = '';
      this.logged = '';
      this.openedAt = Date.now();
      this.onStatus({ state: 'open', words: 'Connected' });
    });
    // Pictures come as binary messages, read from an ArrayBuffer without any text.
    ws.binaryType = 'arraybuffer';
    ws.addEventListener('message', (e) => { if (typeof e.data === 'string' || e.data instanceof ArrayBuffer) this.onMessage(e.data); });
    ws.addEventListener('close', (e) => {
      if (this.ws !== ws) return;
      this.ws = null;
      if (opened) this.retry(linkCloseWords(e.code, e.reason), e.code);
      else this.check();
    });
  }

  /** The socket did not open: down, or refused? The host answers 204 to the right token, 403 to another. */
  check() {
    const url = new URL(SIGNED_IN_PATH, this.url.replace(/^ws/, 'http')).href;
    let asked;
    try {
      asked = fetch(url, { headers: { Authorization: `Bearer ${this.token}` }, cache: 'no-store', credentials: 'omit',
        signal: AbortSignal.timeout(CHECK_MS) });
    } catch {
      asked = Promise.reject(new Error('no fetch'));
    }
    asked.then((r) => {
      if (r.status === 403 || r.status === 401) this.stop(REFUSED_WORDS);
      else if (r.status === 204) this.retry('The host did not open the page\'s connection.', 0, 'closed');
      else this.retry(`The host did not open the page's connection (HTTP ${r.status}).`, 0, 'closed');
    }, () => this.retry(DOWN_WORDS, 0, 'down'));
  }

  /** The host refused the token: trying again cannot help. */
  stop(words) {
    this.stopped = true;
    this.lastClose = words;
    const log = this.logged === 'refused' ? undefined : words;
    this.logged = 'refused';
    this.onStatus({ state: 'stopped', why: 'refused', words, log });
  }

  retry(words, code, why = code === FELL_BEHIND ? 'behind' : 'closed') {
    this.failures++;
    let pause = PAUSES_MS[Math.min(this.failures - 1, PAUSES_MS.length - 1)];
    let hint = '';
    if (code === FELL_BEHIND) {
      if (Date.now() - this.openedAt >= BEHIND_FORGOTTEN_MS) this.behind = 0;
      pause = BEHIND_PAUSES_MS[Math.min(this.behind, BEHIND_PAUSES_MS.length - 1)];
      this.behind++;
      words = 'The page fell behind: it did not read what the host sent it fast enough, so the host closed its connection.';
      hint = ` It opens again in ${Math.round(pause / 1000)} s.${this.behind > 1 ? ' If this goes on, close other tabs or windows, or open the console on a faster computer.' : ''}`;
    }
    this.lastClose = words;
    // Every fall behind is news; a host that stays down, or keeps closing, is said once.
    const log = why === 'behind' || why !== this.logged ? `${words}${hint}` : undefined;
    this.logged = why;
    this.onStatus({ state: 'waiting', why, words: `Reconnecting… ${words}${hint}`, log });
    this.timer = setTimeout(() => this.open(), pause);
  }

  get isOpen() {
    return !!this.ws && this.ws.readyState === WebSocket.OPEN;
  }

  /** Sends one command text. Returns false (and sends nothing) while not connected. */
  send(text) {
    if (!this.isOpen) return false;
    this.ws.send(text);
    this.onSend(text);
    return true;
  }
}
