// Where outcomes and failures show, in words: the newest one on the top line, where it is
// seen without scrolling and heard (role=status, or role=alert for a failure), and every
// one in the log, newest first.
import { el, byId, clock, setText } from './dom.js';

const MAX_MESSAGES = 60;
/** How long the top line keeps what an action did; a failure stays longer. */
const SHOWN_MS = { info: 15000, error: 60000 };

export class Messages {
  constructor() {
    this.list = byId('messages');
    this.status = byId('feedback');
    this.problem = byId('feedback-problem');
    this.timer = 0;
  }

  /** level: 'info' or 'error'. Shown on the top line and kept in the log. */
  add(level, text) {
    const error = level === 'error';
    const line = `${clock(Date.now())} ${text}`;
    // The time makes a repeated outcome a new text, so that it is heard again.
    this.show(error ? this.problem : this.status, line);
    this.show(error ? this.status : this.problem, '');
    clearTimeout(this.timer);
    this.timer = setTimeout(() => { this.show(this.status, ''); this.show(this.problem, ''); }, SHOWN_MS[error ? 'error' : 'info']);
    this.log(level, text);
  }

  /** Only in the log: what the top line already says another way. */
  log(level, text) {
    const item = el('li', { class: level === 'error' ? 'error' : 'info' },
      el('span', { class: 'when', text: `${clock(Date.now())} ` }), el('span', { text }));
    this.list.prepend(item);
    while (this.list.childElementCount > MAX_MESSAGES) this.list.lastElementChild.remove();
  }

  show(node, text) {
    setText(node, text);
    if (node.title !== text) node.title = text;
  }
}
