// Where outcomes and failures show, in words, newest first.
import { el, byId, clock } from './dom.js';

const MAX_MESSAGES = 60;

export class Messages {
  constructor() {
    this.list = byId('messages');
  }

  /** level: 'info' or 'error'. */
  add(level, text) {
    const item = el('li', { class: level === 'error' ? 'error' : 'info' },
      el('span', { class: 'when', text: `${clock(Date.now())} ` }), el('span', { text }));
    this.list.prepend(item);
    while (this.list.childElementCount > MAX_MESSAGES) this.list.lastElementChild.remove();
  }
}
