// The page's own requests that need a follow-up once their chat or survey exists: a chat to
// invite its students into, a survey to add its students to and send. Two pages may ask for
// the same at once ("Chat 1" on each), so each request carries a tag of this page in its
// first field, a number the engine does not use; the chat or survey made carries it back
// (`Tag`), and only the page that waits for that tag follows it up, once.

/** Requests waiting for their chat or survey, at most: one the engine refused waits for nothing. */
export const MAX_WAITING = 64;

function randomTag() {
  const bytes = new Uint8Array(6);
  if (globalThis.crypto && globalThis.crypto.getRandomValues) globalThis.crypto.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const TAGGED = /^(createChat|createSurvey|createSurveyList):[^:]*:/;

export class OwnRequests {
  constructor(tag = randomTag()) {
    this.tag = tag;
    this.count = 0;
    this.waiting = new Map(); // tag -> then(id), the oldest first
  }

  /**
   * { text, tag }: the command with this page's tag in its first field (a number field that
   * reads as 0: "0." then letters and digits), unique to this page and request; '' for a
   * command that takes none.
   */
  tagged(text) {
    if (!TAGGED.test(text)) return { text, tag: '' };
    const tag = `0.${this.tag}.${++this.count}`;
    return { text: text.replace(TAGGED, (_, name) => `${name}:${tag}:`), tag };
  }

  /** Runs `then(id)` once the chat or survey tagged `tag` comes. */
  expect(tag, then) {
    this.waiting.set(tag, then);
    if (this.waiting.size > MAX_WAITING) this.waiting.delete(this.waiting.keys().next().value);
  }

  /** A chat or survey came with this tag: its follow-up runs when this page waits for it. */
  arrived(tag, id) {
    const then = tag ? this.waiting.get(tag) : undefined;
    if (!then) return false;
    this.waiting.delete(tag);
    then(id);
    return true;
  }
}
