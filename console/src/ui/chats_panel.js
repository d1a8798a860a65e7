// Chats: start one with the selected students, see every line with who said it and
// when, write, invite, eject and close. Several chats can be open at once.
import * as cmd from '../lib/commands.js';
import { el, byId, clear, clock, setText, students } from './dom.js';

const MEMBER_WORDS = { invited: 'invited', joined: 'in the chat', left: 'left the chat' };

class ChatCard {
  constructor(panel, chat) {
    this.panel = panel;
    this.id = chat.id;
    this.rendered = 0;
    this.firstLine = null;
    this.title = el('h3');
    this.members = el('ul', { class: 'members' });
    this.lines = el('ol', { class: 'chat-lines' });
    this.log = el('div', { attrs: { role: 'log', 'aria-label': 'Chat lines' } }, this.lines);
    this.input = el('input', { attrs: { type: 'text', autocomplete: 'off' } });
    const inputId = `chat-in-${chat.id}`;
    this.input.id = inputId;
    this.inputLabel = el('label', { attrs: { for: inputId } });
    this.invite = el('button', { attrs: { type: 'button' }, on: { click: () => this.inviteSelected() } });
    this.ejectAll = el('button', { text: 'Eject everyone', attrs: { type: 'button' }, on: { click: () => panel.app.send(cmd.ejectAllFromChat(this.id)) } });
    this.close = el('button', { class: 'danger', attrs: { type: 'button' }, on: { click: () => this.closeChat() } });
    this.sendButton = el('button', { attrs: { type: 'submit' } });
    const form = el('form', { class: 'row', on: { submit: (e) => { e.preventDefault(); this.write(); } } },
      el('div', { class: 'field grow' }, this.inputLabel, this.input), this.sendButton);
    this.node = el('section', { class: 'card', attrs: { 'aria-label': 'Chat' } },
      this.title, el('h4', { class: 'hint', text: 'Members' }), this.members,
      el('div', { class: 'buttons' }, this.invite, this.ejectAll, this.close), this.log, form);
  }

  chat() {
    return this.panel.app.model.chats.get(this.id);
  }

  update() {
    const chat = this.chat();
    const name = chat.name || `Chat ${this.id}`;
    setText(this.title, name);
    this.node.setAttribute('aria-label', `Chat ${name}`);
    setText(this.inputLabel, `Write to ${name}`);
    setText(this.sendButton, `Send to ${name}`);
    setText(this.close, `Close ${name}`);
    const model = this.panel.app.model;
    clear(this.members);
    for (const [sid, state] of chat.members) {
      const s = model.sessions.get(sid);
      const who = s ? s.name || s.key : `Student ${sid}`;
      this.members.append(el('li', {},
        el('span', { class: 'grow', text: `${who}${s && s.userName ? ` (${s.userName})` : ''}: ${MEMBER_WORDS[state] || state}` }),
        state === 'left' ? null : el('button', { text: `Eject ${who}`, attrs: { type: 'button' }, on: { click: () => this.panel.app.send(cmd.ejectFromChat(this.id, sid)) } })));
    }
    if (!chat.members.size) this.members.append(el('li', { class: 'hint', text: 'Nobody: invite students.' }));
    this.updateInvite();
    // Lines are only added; when old ones were dropped the list is drawn again.
    if (chat.lines[0] !== this.firstLine || this.rendered > chat.lines.length) { clear(this.lines); this.rendered = 0; }
    this.firstLine = chat.lines[0] || null;
    const atBottom = this.lines.scrollTop + this.lines.clientHeight >= this.lines.scrollHeight - 8;
    for (; this.rendered < chat.lines.length; this.rendered++) {
      const line = chat.lines[this.rendered];
      this.lines.append(el('li', { class: line.who },
        el('span', { class: 'when', text: `${clock(line.at)} ` }),
        el('span', { class: 'who', text: line.name || 'Student' }),
        line.who === 'student' && line.machine && line.machine !== line.name ? el('span', { class: 'when', text: ` on ${line.machine}` }) : null,
        ': ', el('span', { class: 'text', text: line.text })));
    }
    if (atBottom) this.lines.scrollTop = this.lines.scrollHeight;
  }

  candidates() {
    const chat = this.chat();
    if (!chat) return [];
    return this.panel.app.targets().filter((id) => chat.members.get(id) === undefined || chat.members.get(id) === 'left');
  }

  updateInvite() {
    const n = this.candidates().length;
    setText(this.invite, `Invite ${students(n)}`);
    this.invite.disabled = n === 0;
  }

  inviteSelected() {
    const ids = this.candidates();
    this.panel.invite(this.id, ids);
  }

  write() {
    const text = this.input.value;
    if (!text.trim()) return;
    if (this.panel.app.send(cmd.sendChat(this.id, text))) this.input.value = '';
    else this.panel.app.messages.add('error', 'The console is not connected to the host: the line was not sent.');
  }

  closeChat() {
    this.panel.app.send(cmd.closeChat(this.id));
  }
}

export class ChatsPanel {
  constructor(app) {
    this.app = app;
    this.body = byId('chats-body');
    this.summary = byId('chats-summary');
    this.details = byId('panel-chats');
    this.cards = new Map();
    this.count = 0;
    this.empty = el('p', { class: 'hint', text: 'No chat is open. Select students and press "Chat with …" above.' });
    this.body.append(this.empty);
  }

  /** Starts a chat with these students: they are invited once the chat exists. */
  start(ids) {
    if (!ids.length) return;
    this.count++;
    const name = `Chat ${this.count}`;
    const text = cmd.createChat(name);
    if (!this.app.sendThen(text, (chatId) => this.invite(chatId, ids))) {
      this.app.messages.add('error', 'The console is not connected to the host: the chat was not started.');
      return;
    }
    this.details.open = true;
    this.app.messages.add('info', `Started ${name} with ${students(ids.length)}.`);
  }

  invite(chatId, ids) {
    const model = this.app.model;
    for (const id of ids) {
      const s = model.sessions.get(id);
      if (!s) continue;
      // A student takes part in one chat at a time: leave the other first.
      if (s.chat && s.chat !== chatId && model.chats.has(s.chat)) this.app.send(cmd.ejectFromChat(s.chat, id));
      this.app.send(cmd.inviteToChat(chatId, id));
    }
  }

  update() {
    const chats = this.app.model.chats;
    for (const [id, card] of this.cards) if (!chats.has(id)) { card.node.remove(); this.cards.delete(id); }
    for (const chat of chats.values()) {
      let card = this.cards.get(chat.id);
      if (!card) {
        card = new ChatCard(this, chat);
        this.cards.set(chat.id, card);
        this.body.append(card.node);
      }
      card.update();
    }
    this.empty.hidden = chats.size > 0;
    setText(this.summary, chats.size ? `Chats (${chats.size} open)` : 'Chats');
  }

  selectionChanged() {
    for (const card of this.cards.values()) card.updateInvite();
  }
}
