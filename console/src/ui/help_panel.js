// Help requests, newest first, with their times; the teacher dismisses each.
import * as cmd from '../lib/commands.js';
import { el, byId, clear, clock, setText } from './dom.js';

export class HelpPanel {
  constructor(app) {
    this.app = app;
    this.body = byId('help-body');
    this.summary = byId('help-summary');
  }

  update() {
    const list = this.app.model.helpRequests();
    setText(this.summary, list.length ? `Help requests (${list.length})` : 'Help requests');
    const focused = this.body.contains(document.activeElement);
    clear(this.body);
    if (!list.length) {
      this.body.append(el('p', { class: 'hint', text: 'No student is asking for help.' }));
      return;
    }
    const ol = el('ol', { attrs: { 'aria-label': 'Help requests, newest first' } });
    for (const s of list) {
      const who = s.name || s.key || s.host;
      ol.append(el('li', { class: 'item' },
        el('div', { class: 'body' },
          el('span', { class: 'when', text: `${clock(s.help.at)} ` }),
          el('span', { class: 'who', text: who }),
          s.help.name && s.help.name !== who ? el('span', { class: 'when', text: ` (${s.help.name})` }) : null,
          el('div', { class: 'text', text: s.help.message })),
        el('button', {
          text: `Dismiss ${who}`, attrs: { type: 'button' },
          on: { click: () => this.app.send(cmd.sendActionCommand(s.id, cmd.ACTIONS.clearHelp)) },
        })));
    }
    this.body.append(ol);
    if (focused) { const b = this.body.querySelector('button'); if (b) b.focus(); }
  }
}
