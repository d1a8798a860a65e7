// Class lists kept in the browser: save the class under a name, open a list to connect
// every student on it (those not connected show as absent), delete a list.
import * as cmd from '../lib/commands.js';
import { splitAddress } from '../lib/addresses.js';
import { el, byId, clear, labelled, setText, students } from './dom.js';

export class ListsPanel {
  constructor(app) {
    this.app = app;
    this.body = byId('lists-body');
    this.select = el('select');
    this.status = el('p', { class: 'hint', attrs: { 'aria-live': 'polite' } });
    this.name = el('input', { attrs: { type: 'text', autocomplete: 'off', maxlength: '80' } });
    const button = (text, fn, cls) => el('button', { text, class: cls, attrs: { type: 'button' }, on: { click: fn } });
    this.openButton = button('Open list and connect', () => this.open());
    this.closeButton = button('Close list', () => this.closeList());
    this.deleteButton = button('Delete list', () => this.remove(), 'danger');
    this.body.append(
      this.status,
      labelled('Class list', this.select),
      el('div', { class: 'buttons' }, this.openButton, this.closeButton, this.deleteButton),
      el('form', { class: 'stack', on: { submit: (e) => { e.preventDefault(); this.save(); } } },
        labelled('Save the class as', this.name, 'For example 7B or Year 9 maths. Saving under a list\'s name replaces it.'),
        el('button', { text: 'Save class list', attrs: { type: 'submit' } })));
    this.update();
  }

  update() {
    const lists = this.app.lists;
    const names = lists.names();
    const chosen = this.select.value || lists.active;
    clear(this.select);
    if (!names.length) this.select.append(el('option', { text: 'No class lists yet', attrs: { value: '' } }));
    for (const n of names) this.select.append(el('option', { text: `${n} (${students(lists.entries(n).length)})`, attrs: { value: n } }));
    if (names.includes(chosen)) this.select.value = chosen;
    this.openButton.disabled = this.deleteButton.disabled = !names.length;
    this.closeButton.disabled = !lists.active;
    if (lists.active) {
      const absent = this.app.grid.entries().filter((e) => e.kind === 'absent').length;
      setText(this.status, `Open list: ${lists.active}, ${absent} absent.`);
    } else {
      setText(this.status, 'No class list is open.');
    }
  }

  save() {
    const entries = this.app.grid.entries().map((e) => ({ address: e.key, name: e.tile ? e.tile.Name : e.absent.name }));
    const problem = this.app.lists.save(this.name.value, entries);
    if (problem) { this.app.messages.add('error', problem); return; }
    this.app.messages.add('info', `Saved the class list ${this.name.value.trim()}.`);
    this.select.value = this.name.value.trim();
    this.name.value = '';
    this.update();
  }

  open() {
    const name = this.select.value;
    if (!name) return;
    this.app.lists.setActive(name);
    const live = new Set(this.app.store.liveTiles().map((t) => t.Key));
    let n = 0;
    for (const e of this.app.lists.entries(name)) {
      if (live.has(e.address)) continue;
      const a = splitAddress(e.address);
      if (a && this.app.send(cmd.connectClient(a.host, a.port))) n++;
    }
    this.app.messages.add('info', `Opened the class list ${name}: connecting ${students(n)}.`);
    this.app.rosterChanged();
  }

  closeList() {
    this.app.lists.setActive('');
    this.app.rosterChanged();
  }

  remove() {
    const name = this.select.value;
    if (!name) return;
    const problem = this.app.lists.remove(name);
    if (problem) this.app.messages.add('error', problem); else this.app.messages.add('info', `Deleted the class list ${name}.`);
    this.select.value = '';
    this.app.rosterChanged();
  }
}
