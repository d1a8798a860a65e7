// Whether the page is behind the class. The host answers a page's `echo:N` once everything
// that changed before it took the echo has gone to that page: an echo that stays unanswered
// means the page has not been told all that happened. One echo waits at a time, so the page
// keeps no more than that, however long the host takes.

/** How often a live page asks. */
export const ECHO_EVERY_MS = 3000;
/** How long an echo may wait before the page says it is behind. */
export const BEHIND_AFTER_MS = 5000;

export class Echo {
  constructor() {
    this.n = 0;
    this.reset();
  }

  /** A new connection: nothing it was asked waits. */
  reset() {
    this.waiting = null; // { n, at }
    this.last = -Infinity; // when the last echo was sent
  }

  /** The echo to send now (when none waits and the last was a while ago), or ''. */
  due(now) {
    if (this.waiting || now - this.last < ECHO_EVERY_MS) return '';
    this.n++;
    this.waiting = { n: String(this.n), at: now };
    this.last = now;
    return `echo:${this.n}`;
  }

  /** The echo could not be sent: nothing waits for it. */
  unsent() {
    this.waiting = null;
  }

  /** The host's answer to `echo:n`. */
  answered(n) {
    if (this.waiting && this.waiting.n === n) this.waiting = null;
  }

  behind(now) {
    return !!this.waiting && now - this.waiting.at >= BEHIND_AFTER_MS;
  }
}
