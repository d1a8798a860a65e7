// The teacher's names: how students see the teacher, and the names the console goes by.
import * as cmd from '../lib/commands.js';
import { el, byId, labelled } from './dom.js';

const NAMES = [
  ['OperatorName', 'Your name as students see it', 'Shown with messages and chat lines, and as the room\'s owner on a gateway.'],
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
    const fields = NAMES.map(([key, label, hint]) => {
      const input = el('input', { attrs: { type: 'text', autocomplete: 'off', maxlength: '200' } });
      this.inputs.set(key, input);
      return labelled(label, input, hint || undefined);
    });
    const form = el('form', { class: 'stack', on: { submit: (e) => { e.preventDefault(); this.save(); } } },
      ...fields, el('button', { text: 'Save settings', attrs: { type: 'submit' } }));
    this.body.append(form);
  }

  save() {
    const changed = {};
    for (const [key, input] of this.inputs) {
      const v = input.value.trim();
      if (v !== (this.app.model.names[key] || '')) changed[key] = v;
    }
    if (!Object.keys(changed).length) { this.app.messages.add('info', 'Nothing changed in the settings.'); return; }
    if (this.app.send(cmd.update(changed))) this.app.messages.add('info', 'Saved the settings.');
    else this.app.messages.add('error', 'The console is not connected to the host: the settings were not saved.');
  }

  update() {
    for (const [key, input] of this.inputs) {
      if (document.activeElement === input) continue;
      input.value = this.app.model.names[key] || '';
    }
  }
}

