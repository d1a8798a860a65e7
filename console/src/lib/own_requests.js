// The page's own requests that need a follow-up once the engine answers them: a chat to
// invite its students into, a survey to add its students to and send. Every page sees every
// `did` and every NC 20 and NC 40, and two pages may ask for the same at once ("Chat 1" on
// each), so each request carries a tag of this page in its first field, a number the engine
// does not use: the answer paired with a request (ClassModel's `created`) is ours by its
// text alone.

function randomTag() {
  const bytes = new Uint8Array(6);
  if (globalThis.crypto && globalThis.crypto.getRandomValues) globalThis.crypto.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const TAGGED = /^(createChat|createSurvey):[^:]*:/;

export class OwnRequests {
  constructor(tag = randomTag()) {
    this.tag = tag;
    this.count = 0;
    this.waiting = []; // { text, then(id) }
  }

  /**
   * The command with this page's tag in its first field (a number field that reads as 0:
   * "0." then letters and digits), unique to this page and request.
   */
  tagged(text) {
    return TAGGED.test(text) ? text.replace(TAGGED, (_, name) => `${name}:0.${this.tag}.${++this.count}:`) : text;
  }

  /** Runs `then(id)` once the request `text` (as sent) has made its chat or survey. */
  expect(text, then) {
    this.waiting.push({ text, then });
  }

  /** A chat or survey was made (id 0: refused) for the request `text`; ours when we wait for it. */
  created({ id, text }) {
    const i = this.waiting.findIndex((w) => w.text === text);
    if (i < 0) return false;
    const [w] = this.waiting.splice(i, 1);
    if (id) w.then(id);
    return true;
  }

  clear() {
    this.waiting = [];
  }
}
