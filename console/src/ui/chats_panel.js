// Chats: start one with the selected students under a name, see every line with who said
// it and when, write, invite, eject and close (after asking). Several chats can be open at
// once. A closed chat keeps its lines readable here until the teacher dismisses it. Each
// chat is drawn as the host tells it: its members matched to tiles by their id, its lines
// added as they come.
import * as cmd from '../lib/commands.js';
import { chatLabel, chatPhrase, machineName, nextChatName } from '../lib/words.js';
import { el, byId, clear, clock, labelled, nameNode, setText, students, studentText } from './dom.js';
import { visibleText } from '../lib/visible_text.js';

const MEMBER_WORDS = { invited: 'invited', joined: 'in the chat', left: 'left the chat' };
/** Closed chats kept readable at once; beyond, the oldest goes. */
export const MAX_CLOSED_CHATS = 10;

class ChatCard {
  constructor(panel, chat) {
    this.panel = panel;
    this.id = chat.Id;
    this.chat = chat; // the host's chat, kept once it is closed
    this.drawnSeq = -Infinity; // the Seq of the last line drawn
    this.lineNodes = new Map(); // Seq -> its line
    this.title = el('h3');
    this.note = el('p', { class: 'hint' });
    this.note.hidden = true;
    this.members = el('ul', { class: 'members' });
    this.lines = el('ol', { class: 'chat-lines' });
    this.log = el('div', { attrs: { role: 'log', 'aria-label': 'Chat lines' } }, this.lines);
    this.input = el('input', { attrs: { type: 'text', autocomplete: 'off' } });
    const inputId = `chat-in-${++ChatCard.count}`;
    this.input.id = inputId;
    this.inputLabel = el('label', { attrs: { for: inputId } });
    this.invite = el('button', { attrs: { type: 'button' }, on: { click: () => this.inviteSelected() } });
    this.ejectAll = el('button', { text: 'Eject everyone', attrs: { type: 'button' }, on: { click: () => panel.app.send(cmd.ejectAllFromChat(this.id)) } });
    this.close = el('button', { class: 'danger', attrs: { type: 'button' }, on: { click: () => this.askClose() } });
    this.sendButton = el('button', { attrs: { type: 'submit' } });
    this.controls = el('div', { class: 'buttons' }, this.invite, this.ejectAll, this.close);
    this.form = el('form', { class: 'stack', on: { submit: (e) => { e.preventDefault(); this.write(); } } },
      el('div', { class: 'field' }, this.inputLabel, this.input), el('div', { class: 'buttons end' }, this.sendButton));
    this.membersTitle = el('h4', { class: 'hint', text: 'Members' });
    this.node = el('section', { class: 'card', attrs: { 'data-anchor': `chat:${chat.Id}:${chat.Tag}` } },
      this.title, this.note, this.membersTitle, this.members,
      this.controls, this.log, this.form);
  }

  name() {
    return this.chat.Name || chatLabel('');
  }

  update(chat) {
    this.chat = chat;
    const name = this.name();
    setText(this.title, name);
    this.node.setAttribute('aria-label', chatLabel(name));
    setText(this.inputLabel, `Write to ${name}`);
    setText(this.sendButton, `Send to ${name}`);
    setText(this.close, `Close ${name}`);
    this.drawMembers(true);
    this.updateInvite();
    this.drawLines();
  }

  drawMembers(live) {
    const store = this.panel.app.store;
    clear(this.members);
    for (const m of this.chat.Members) {
      const t = store.tileById(m.Id);
      const who = t ? machineName(t) : `Student ${m.Id}`;
      const user = t && t.User;
      // The name is cut when room is short, never whether the student joined or was invited.
      this.members.append(el('li', {},
        el('span', { class: 'grow' }, nameNode(who), user ? ' (' : null, user ? nameNode(user) : null,
          user ? ')' : null, live ? ':' : null),
        live ? el('span', { class: 'member-state', text: MEMBER_WORDS[m.State] || m.State }) : null,
        live && m.State !== 'left' ? el('button', { attrs: { type: 'button', 'aria-label': `Eject ${visibleText(who)}` }, on: { click: () => this.panel.app.send(cmd.ejectFromChat(this.id, m.Id)) } },
          'Eject ', nameNode(who)) : null));
    }
    if (!this.chat.Members.length) this.members.append(el('li', { class: 'hint', text: live ? 'Nobody: invite students.' : 'Nobody.' }));
  }

  lineNode(line) {
    return el('li', { class: line.Who },
      el('span', { class: 'when', text: `${clock(line.At)} ` }),
      nameNode(line.Name || (line.Who === 'teacher' ? 'Teacher' : 'Student'), 'who'),
      line.Who === 'student' && line.Machine && line.Machine !== line.Name ? el('span', { class: 'when' }, ' on ', nameNode(line.Machine)) : null,
      ': ', studentText(line.Text, 'text'));
  }

  /** Lines are added as they come; those the host no longer keeps go. */
  drawLines() {
    const lines = this.chat.lines;
    const kept = new Set(lines.map((l) => l.Seq));
    for (const [seq, node] of this.lineNodes) if (!kept.has(seq)) { node.remove(); this.lineNodes.delete(seq); }
    // A line older than one drawn (it came late): the list is drawn again in order.
    if (lines.some((l) => l.Seq < this.drawnSeq && !this.lineNodes.has(l.Seq))) {
      clear(this.lines);
      this.lineNodes.clear();
      this.drawnSeq = -Infinity;
    }
    for (const line of lines) {
      if (line.Seq <= this.drawnSeq) continue;
      const node = this.lineNode(line);
      this.lineNodes.set(line.Seq, node);
      this.lines.append(node);
      this.drawnSeq = line.Seq;
    }
    const empty = this.lines.querySelector(':scope > .hint');
    if (lines.length && empty) empty.remove();
    if (!lines.length && !this.lines.firstChild) this.lines.append(el('li', { class: 'hint', text: 'No line yet.' }));
  }

  /** The chat was closed: what it said stays, its controls go, and it can be dismissed. */
  closed(at) {
    const name = this.name();
    const hadFocus = this.node.contains(document.activeElement);
    setText(this.membersTitle, 'Who was in it');
    this.drawMembers(false);
    const dismiss = el('button', {
      text: `Dismiss ${name}`, attrs: { type: 'button' }, on: { click: () => this.panel.dismiss(this) },
    });
    this.controls.replaceChildren(dismiss);
    this.form.remove();
    if (hadFocus) dismiss.focus();
    setText(this.note, `Closed at ${clock(at)}. Its lines stay here until you dismiss them.`);
    this.note.hidden = false;
    this.node.classList.add('closed');
    this.node.setAttribute('aria-label', `${chatLabel(name)}, closed`);
  }

  candidates() {
    const state = new Map(this.chat.Members.map((m) => [m.Id, m.State]));
    return this.panel.app.targets().filter((id) => !state.has(id) || state.get(id) === 'left');
  }

  updateInvite() {
    const n = this.candidates().length;
    setText(this.invite, n ? `Invite ${students(n)}` : 'Invite selected students');
    this.invite.disabled = n === 0;
  }

  inviteSelected() {
    this.panel.invite(this.id, this.candidates());
  }

  write() {
    const text = this.input.value;
    if (!text.trim()) return;
    if (this.panel.app.send(cmd.sendChat(this.id, text))) this.input.value = '';
    else this.panel.app.messages.add('error', 'The console is not connected to the host: the line was not sent.');
  }

  askClose() {
    const name = this.name();
    const app = this.panel.app;
    app.dialog.open({
      title: `Close ${name}?`,
      fields: [el('p', { text: `The students in it leave the chat. Its lines stay in the Chats panel until you dismiss them.` })],
      okText: `Close ${name}`,
      onOk: () => {
        if (!app.send(cmd.closeChat(this.id))) return 'The console is not connected to the host: the chat was not closed.';
        app.messages.add('info', `Closed ${chatPhrase(name)}: its students left it.`);
        return '';
      },
    });
  }
}
ChatCard.count = 0;

export class ChatsPanel {
  constructor(app) {
    this.app = app;
    this.body = byId('chats-body');
    this.summary = byId('chats-summary');
    this.details = byId('panel-chats');
    this.cards = new Map(); // open chats by id
    this.closedCards = []; // the oldest first
    this.empty = el('p', { class: 'hint', text: 'No chat is open. Select students and press "Chat with …" above.' });
    this.body.append(this.empty);
  }

  /** Asks for the chat's name, then starts it: the students are invited once it exists. */
  start(ids) {
    if (!ids.length) return;
    const taken = [...this.app.store.chats.values()].map((c) => c.Name);
    const name = el('input', { attrs: { type: 'text', autocomplete: 'off', maxlength: '100' }, props: { value: nextChatName(taken) } });
    this.app.dialog.open({
      title: `Chat with ${students(ids.length)}`,
      fields: [labelled('Name of the chat', name, 'Only you see it, here and in the Chats panel.')],
      okText: 'Start the chat',
      onOk: () => {
        const chosen = name.value.trim();
        if (!chosen) return 'Give the chat a name.';
        if (!this.app.sendThen(cmd.createChat(chosen), (chatId) => this.invite(chatId, ids))) {
          return 'The console is not connected to the host: the chat was not started.';
        }
        this.details.open = true;
        this.app.messages.add('info', `Started ${chatPhrase(chosen)} with ${students(ids.length)}.`);
        return '';
      },
    });
    name.select();
  }

  invite(chatId, ids) {
    const store = this.app.store;
    for (const id of ids) {
      const t = store.tileById(id);
      if (!t || t.State === 'ended') continue;
      // A student takes part in one chat at a time: leave the other first.
      if (t.Chat && t.Chat.Id !== chatId && store.chats.has(t.Chat.Id)) this.app.send(cmd.ejectFromChat(t.Chat.Id, id));
      this.app.send(cmd.inviteToChat(chatId, id));
    }
  }

  /** Draws what `plan` (lib/redraw.js) says changed. */
  update(plan) {
    const chats = this.app.store.chats;
    let changed = plan.all;
    for (const [id, card] of this.cards) {
      const now = chats.get(id);
      // Gone, or its id taken by a new chat (a closed chat's id is free at once).
      if (now && !plan.chatsGone.has(id) && now.Tag === card.chat.Tag && now.Name === card.chat.Name) continue;
      this.cards.delete(id);
      card.closed(Date.now());
      this.closedCards.push(card);
      changed = true;
    }
    while (this.closedCards.length > MAX_CLOSED_CHATS) this.closedCards.shift().node.remove();
    for (const chat of chats.values()) {
      let card = this.cards.get(chat.Id);
      if (!card) {
        card = new ChatCard(this, chat);
        this.cards.set(chat.Id, card);
        changed = true;
      } else if (!plan.all && !plan.chats.has(chat.Id) && !chat.Members.some((m) => plan.students.has(m.Id))) {
        continue;
      }
      card.update(chat);
    }
    if (!changed) return;
    // Open chats first, in the order made; closed ones after, the latest first.
    const order = [...this.cards.values(), ...[...this.closedCards].reverse()].map((c) => c.node);
    order.forEach((node, i) => { if (this.body.children[i + 1] !== node) this.body.insertBefore(node, this.body.children[i + 1] || null); });
    this.empty.hidden = order.length > 0;
    this.summarise();
  }

  summarise() {
    const parts = [];
    if (this.cards.size) parts.push(`${this.cards.size} open`);
    if (this.closedCards.length) parts.push(`${this.closedCards.length} closed`);
    setText(this.summary, parts.length ? `Chats (${parts.join(', ')})` : 'Chats');
  }

  dismiss(card) {
    const i = this.closedCards.indexOf(card);
    if (i >= 0) this.closedCards.splice(i, 1);
    const focusNext = card.node.contains(document.activeElement);
    card.node.remove();
    this.empty.hidden = this.cards.size + this.closedCards.length > 0;
    this.summarise();
    if (focusNext) this.summary.focus();
  }

  selectionChanged() {
    for (const card of this.cards.values()) card.updateInvite();
  }
}
