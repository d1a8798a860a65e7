// Raised hands, newest first, with how many there are (in the tab's title too, so that a
// hand is seen from another tab). From each the teacher opens the student up close, starts
// a chat with the student, or dismisses it; or dismisses them all. A hand that goes up or
// down is said in a polite live region, for whoever does not look at the panel.
import * as cmd from '../lib/commands.js';
import { count, machineName, studentLabel } from '../lib/words.js';
import { el, byId, clear, clock, nameNode, setText, studentText } from './dom.js';
import { visibleText } from '../lib/visible_text.js';

const nameOf = (node) => node.getAttribute('aria-label') || node.textContent;
/** Lines the live region keeps: each new one is heard, the older ones stay for no one. */
const SAID_KEPT = 3;

/**
 * What changed of the hands since `before` (key -> { seq, label }), in words: a hand raised
 * with the student's name and text, a request cleared. Texts students wrote are plain text
 * here, their hidden characters as marks.
 */
export function handWords(before, list) {
  const said = [];
  const now = new Set();
  for (const t of [...list].reverse()) {
    now.add(t.Key);
    const was = before.get(t.Key);
    if (was && was.seq === t.Help.Seq) continue;
    const who = visibleText(studentLabel(t));
    const text = visibleText(t.Help.Message).trim();
    said.push(text ? `${who} raised a hand: ${text}` : `${who} raised a hand.`);
  }
  const cleared = [...before].filter(([key]) => !now.has(key)).map(([, was]) => was.label);
  if (cleared.length === 1) said.push(`The help request of ${cleared[0]} is cleared.`);
  else if (cleared.length > 1) said.push(`${count(cleared.length, 'help request')} are cleared.`);
  return said;
}

export class HelpPanel {
  constructor(app) {
    this.app = app;
    this.body = byId('help-body');
    this.summary = byId('help-summary');
    this.details = byId('panel-help');
    this.title = document.title;
    this.newest = 0; // the Seq of the newest hand shown, to tell a new one
    this.said = byId('hands-said');
    this.hands = null; // key -> { seq, label } of the hands up when last drawn; null before the class came
  }

  /** Says what changed of the hands; the class as first told is not news. */
  speak(list) {
    const before = this.hands;
    this.hands = new Map(list.map((t) => [t.Key, { seq: t.Help.Seq, label: visibleText(studentLabel(t)) }]));
    if (!before) return;
    for (const words of handWords(before, list)) {
      this.said.append(el('p', { text: words }));
      while (this.said.childElementCount > SAID_KEPT) this.said.firstElementChild.remove();
    }
  }

  update() {
    const list = this.app.store.helpList();
    const n = list.length;
    if (this.app.store.ready) this.speak(list);
    document.title = n ? `(${n}) ${this.title}` : this.title;
    setText(this.summary, n ? `Help requests (${n})` : 'Help requests');
    // A new hand opens the panel, even one the teacher folded.
    const newest = Math.max(0, ...list.map((t) => t.Help.Seq));
    if (newest > this.newest) { this.newest = newest; this.details.open = true; }
    const focused = this.body.contains(document.activeElement) ? nameOf(document.activeElement) : null;
    clear(this.body);
    if (!n) {
      this.body.append(el('p', { class: 'hint', text: 'No student is asking for help.' }));
      return;
    }
    const head = el('div', { class: 'row help-head' },
      el('p', { class: 'hint grow', text: `${count(n, 'raised hand')}, the newest first.` }),
      n > 1 ? el('button', {
        text: `Dismiss all ${n}`, attrs: { type: 'button' },
        on: { click: () => this.dismiss(list) },
      }) : null);
    const ol = el('ol', { class: 'help-list', attrs: { 'aria-label': 'Help requests, newest first' } });
    for (const s of list) ol.append(this.item(s));
    this.body.append(head, ol);
    if (focused !== null) {
      const buttons = [...this.body.querySelectorAll('button')];
      const again = buttons.find((b) => nameOf(b) === focused) || buttons[0];
      if (again) again.focus();
    }
  }

  item(t) {
    const machine = visibleText(machineName(t));
    const label = studentLabel(t);
    // Short words on screen; the full name, which begins with them, for whoever reads it aloud.
    const b = (text, name, fn) => el('button', { text, attrs: { type: 'button', 'aria-label': name }, on: { click: fn } });
    const ids = [t.Id];
    return el('li', { class: 'item', attrs: { 'data-anchor': `hand:${t.Key}` } },
      el('div', { class: 'body' },
        el('span', { class: 'when', text: `${clock(t.Help.At)} ` }),
        nameNode(label, 'who'),
        t.Help.Name && !label.includes(t.Help.Name) ? el('span', { class: 'when' }, ' (', nameNode(t.Help.Name), ')') : null,
        studentText(t.Help.Message, 'text'),
        el('div', { class: 'buttons' },
          b('Open large', `Open large: ${machine}`, () => this.app.openLarge(t.Key)),
          b('Chat', `Chat with ${machine}`, () => this.app.chats.start(ids)),
          b('Dismiss', `Dismiss ${machine}`, () => this.dismiss([t])))));
  }

  dismiss(list) {
    let sent = 0;
    for (const t of list) if (this.app.send(cmd.sendActionCommand(t.Id, cmd.ACTIONS.clearHelp))) sent++;
    if (sent < list.length) this.app.messages.add('error', 'The console is not connected to the host: the help requests were not dismissed.');
    else if (list.length > 1) this.app.messages.add('info', `Dismissed ${count(sent, 'help request')}.`);
    else this.app.messages.add('info', `Dismissed the help request of ${visibleText(studentLabel(list[0]))}.`);
  }
}
