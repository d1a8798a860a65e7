// The teacher's names: how students see the teacher, and the names the console goes by.
// The name students see is kept in this browser: the first time the console opens it is
// asked for at once, before the class is drawn, so that the question never takes what the
// teacher meant for the class; the host is given it again whenever its class comes without one.
import * as cmd from '../lib/commands.js';
import { el, byId, labelled } from './dom.js';

export const TEACHER_NAME_KEY = 'tutor-console.teacher-name';
const MAX_NAME = 200;

const NAMES = [
  ['OperatorName', 'Your name as students see it', 'Shown with messages and chat lines, and as the room\'s owner on a gateway. This browser keeps it.'],
  ['UserName', 'Your user name', 'Stands in for the name above when that is empty.'],
  ['ComputerName', 'This console\'s name for the gateway', ''],
  ['ControlName', 'This console\'s device name', ''],
  ['HostName', 'This computer\'s host name', 'Sent to the gateway with a published room.'],
];

export class SettingsPanel {
  constructor(app) {
    this.app = app;
    this.body = byId('settings-body');
    this.inputs = new Map();
    this.sentFor = null; // the names the kept name was given to
    this.pending = ''; // a name given before the page was live, for the host once it is
    const fields = NAMES.map(([key, label, hint]) => {
      const input = el('input', { attrs: { type: 'text', autocomplete: 'off', maxlength: String(MAX_NAME) } });
      this.inputs.set(key, input);
      return labelled(label, input, hint || undefined);
    });
    const form = el('form', { class: 'stack', on: { submit: (e) => { e.preventDefault(); this.save(); } } },
      ...fields, el('button', { text: 'Save settings', attrs: { type: 'submit' } }));
    this.body.append(form);
  }

  stored() {
    try { return (this.app.storage.getItem(TEACHER_NAME_KEY) || '').trim(); } catch { return ''; }
  }

  keep(name) {
    try {
      if (name) this.app.storage.setItem(TEACHER_NAME_KEY, name); else this.app.storage.removeItem(TEACHER_NAME_KEY);
    } catch { /* the host still has it for this lesson */ }
  }

  save() {
    const changed = {};
    for (const [key, input] of this.inputs) {
      const v = input.value.trim();
      if (v !== (this.app.store.names[key] || '')) changed[key] = v;
    }
    if (!Object.keys(changed).length) { this.app.messages.add('info', 'Nothing changed in the settings.'); return; }
    if (this.app.send(cmd.update(changed))) {
      if ('OperatorName' in changed) this.keep(changed.OperatorName);
      this.app.messages.add('info', 'Saved the settings.');
    } else {
      this.app.messages.add('error', 'The console is not connected to the host: the settings were not saved.');
    }
  }

  update() {
    for (const [key, input] of this.inputs) {
      if (document.activeElement === input) continue;
      input.value = this.app.store.names[key] || '';
    }
    if (this.app.store.ready) this.teacherName();
  }

  /** As the page opens, signed in: a browser that keeps no name asks for one before anything else. */
  askFirst() {
    if (!this.stored()) this.ask();
  }

  /** Once the class is known: give the host the kept name, or ask for one (once a page). */
  teacherName() {
    const names = this.app.store.names;
    const onHost = (names.OperatorName || '').trim();
    const kept = this.stored();
    if (this.pending) {
      // Given while the page was not live: it goes to the host now.
      const name = this.pending;
      this.pending = '';
      if (onHost !== name && this.app.send(cmd.update({ OperatorName: name }))) this.sentFor = names;
      return;
    }
    if (onHost) {
      // Named by this page or another: this browser keeps the latest.
      if (onHost !== kept) this.keep(onHost);
      return;
    }
    // The host's names are new after it starts again: they are given the kept name once.
    if (kept && this.sentFor !== names && this.app.send(cmd.update({ OperatorName: kept }))) this.sentFor = names;
  }

  ask() {
    const input = el('input', { attrs: { type: 'text', autocomplete: 'name', maxlength: String(MAX_NAME) } });
    this.app.dialog.open({
      title: 'Your name for the students',
      fields: [
        el('p', { text: 'Students see this name with your messages and chat lines. This browser keeps it for the next lessons; you can change it in Settings.' }),
        labelled('Your name as students see it', input, 'For example Ms Garcia or Mr Chen.')],
      okText: 'Use this name',
      cancelText: 'Not now',
      // Kept until the page is live, then given to the host.
      sends: false,
      onOk: () => {
        const name = input.value.trim();
        if (!name) return 'Write the name your students will see.';
        this.keep(name);
        if (!this.app.liveness.live) {
          this.pending = name;
          this.app.messages.add('info', `Students will see you as ${name} once the page has the class.`);
          return '';
        }
        if (!this.app.send(cmd.update({ OperatorName: name }))) return 'The console is not connected to the host: try again in a moment.';
        this.sentFor = this.app.store.names;
        this.app.messages.add('info', `Students now see you as ${name}.`);
        return '';
      },
    });
  }
}
