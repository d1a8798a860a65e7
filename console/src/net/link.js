// The WebSocket to the host: one command text per message out, one JSON message in.
// It reconnects with a growing pause when it closes, and says in words how it stands.
import { linkCloseWords } from '../lib/words.js';

// The page presents the token as a WebSocket subprotocol beside its own: a browser sends
// it only where the page opens its socket, never to another port as it would a cookie.
export const PAGE_PROTOCOL = 'tutor-console';
export function pageProtocols(token) {
  return [PAGE_PROTOCOL, `token.${token}`];
}
// A refusal comes before the socket opens, and the page cannot read its words.
export const NOT_LET_IN_WORDS = 'The host cannot be reached, or did not let this page in (if the console was started again, open the address it printed).';

const PAUSES_MS = [500, 1000, 2000, 4000, 8000, 10000];
// The host closes a page that fell behind with this code. Opening again at once would only
// fetch the whole class again and fall behind again: each time it waits longer, until a
// connection has held for a while.
export const FELL_BEHIND = 4000;
export const BEHIND_PAUSES_MS = [2000, 5000, 15000, 30000, 60000];
export const BEHIND_FORGOTTEN_MS = 120000;

export class Link {
  /**
   * onMessage(text) for every message; onStatus({ state, words }) when the state changes:
   * 'connecting', 'open', 'waiting' (to reconnect) or 'stopped'. `token`: the console's.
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
  }

  start() {
    this.open();
  }

  open() {
    this.timer = 0;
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
      this.openedAt = Date.now();
      this.onStatus({ state: 'open', words: 'Connected' });
    });
    // Pictures come as binary messages, read from an ArrayBuffer without any text.
    ws.binaryType = 'arraybuffer';
    ws.addEventListener('message', (e) => { if (typeof e.data === 'string' || e.data instanceof ArrayBuffer) this.onMessage(e.data); });
    ws.addEventListener('close', (e) => {
      if (this.ws !== ws) return;
      this.ws = null;
      this.retry(opened ? linkCloseWords(e.code, e.reason) : NOT_LET_IN_WORDS, e.code);
    });
  }

  retry(words, code) {
    this.failures++;
    let pause = PAUSES_MS[Math.min(this.failures - 1, PAUSES_MS.length - 1)];
    let hint = this.failures >= 4 ? ' If this goes on, open the address the host printed again.' : '';
    if (code === FELL_BEHIND) {
      if (Date.now() - this.openedAt >= BEHIND_FORGOTTEN_MS) this.behind = 0;
      pause = BEHIND_PAUSES_MS[Math.min(this.behind, BEHIND_PAUSES_MS.length - 1)];
      this.behind++;
      words = 'The page fell behind: it did not read what the host sent it fast enough, so the host closed its connection.';
      hint = ` It opens again in ${Math.round(pause / 1000)} s.${this.behind > 1 ? ' If this goes on, close other tabs or windows, or open the console on a faster computer.' : ''}`;
    }
    this.lastClose = words;
    this.onStatus({ state: 'waiting', words: `Reconnecting… ${words}${hint}` });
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
