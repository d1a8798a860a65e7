// The page's own feedback on the top line: what the teacher's last action did, or why it
// failed, seen without scrolling and heard (role=status, or role=alert for a failure). What
// the class did, this page's actions included, is in the log (log_panel.js), as the host
// tells it.
import { byId, clock, setText } from './dom.js';

/** How long the top line keeps what an action did; a failure stays longer. */
const SHOWN_MS = { info: 15000, error: 60000 };

export class Messages {
  constructor() {
    this.status = byId('feedback');
    this.problem = byId('feedback-problem');
    this.timer = 0;
  }

  /** level: 'info' or 'error'. */
  add(level, text) {
    const error = level === 'error';
    // The time makes a repeated outcome a new text, so that it is heard again.
    const line = `${clock(Date.now())} ${text}`;
    this.show(error ? this.problem : this.status, line);
    this.show(error ? this.status : this.problem, '');
    clearTimeout(this.timer);
    this.timer = setTimeout(() => { this.show(this.status, ''); this.show(this.problem, ''); }, SHOWN_MS[error ? 'error' : 'info']);
  }

  show(node, text) {
    setText(node, text);
    if (node.title !== text) node.title = text;
  }
}
