// What a teacher does to one, some or all students: every action reaches the selection,
// or the whole class when nothing is selected, and says how many it reaches.
import * as cmd from '../lib/commands.js';
import { el, byId, labelled, students } from './dom.js';
import { visibleText, cutText } from '../lib/visible_text.js';
import { machineName } from '../lib/words.js';

const NAME_IN_TITLES = 60;
const MESSAGE_HINT = 'Long messages are cut at about 370 letters (fewer in Chinese).';

function textInput(attrs = {}) {
  return el('input', { attrs: { type: 'text', autocomplete: 'off', ...attrs } });
}

/** Makes the web address a student's browser can open: http:// is added when none is given. */
export function webAddress(text) {
  const t = String(text).trim();
  if (!t) return { url: '', problem: 'Write a web address.' };
  if (/\s/.test(t)) return { url: '', problem: 'A web address has no spaces.' };
  const withScheme = /^[a-z][a-z0-9+.-]*:/i.test(t) ? t : `http://${t}`;
  if (!/^https?:\/\/[^/]/i.test(withScheme)) return { url: '', problem: 'Only http:// and https:// addresses can be opened.' };
  return { url: withScheme, problem: '' };
}

export class Actions {
  constructor(app) {
    this.app = app;
    this.buttons = {
      lock: byId('act-lock'), unlock: byId('act-unlock'), message: byId('act-message'), url: byId('act-url'),
      chat: byId('act-chat'), survey: byId('act-survey'), register: byId('act-register'),
      student: byId('act-student'), disconnect: byId('act-disconnect'),
    };
    const b = this.buttons;
    b.lock.addEventListener('click', () => this.lock(this.app.targets(), true));
    b.unlock.addEventListener('click', () => this.lock(this.app.targets(), false));
    b.message.addEventListener('click', () => this.message(this.app.targets()));
    b.url.addEventListener('click', () => this.openUrl(this.app.targets()));
    b.chat.addEventListener('click', () => this.app.chats.start(this.app.targets()));
    b.survey.addEventListener('click', () => this.app.surveys.ask(this.app.targets()));
    b.register.addEventListener('click', () => this.register(this.app.targets()));
    b.student.addEventListener('click', () => this.studentAction(this.app.targets()));
    b.disconnect.addEventListener('click', () => this.disconnect(this.app.targets()));
  }

  /**
   * The toolbar's buttons are short, so that they stay on one line; each one's name (and its
   * tooltip) says how many it reaches: "Lock 12 students". Not live, none can send.
   */
  update() {
    const n = this.app.targets().length;
    const who = students(n);
    const words = {
      lock: `Lock ${who}`, unlock: `Unlock ${who}`, message: `Message ${who}…`, url: `Open a web address on ${who}…`,
      chat: `Chat with ${who}`, survey: `Survey ${who}…`, register: `Register ${who}…`,
      student: `Student actions for ${who}…`, disconnect: `Disconnect ${who}…`,
    };
    const live = this.app.liveness.live;
    for (const [k, button] of Object.entries(this.buttons)) {
      if (button.getAttribute('aria-label') !== words[k]) {
        button.setAttribute('aria-label', words[k]);
        button.title = words[k];
      }
      button.disabled = n === 0 || !live;
    }
  }

  /** Names what was reached: "PC-01" for one, "12 students" for more. */
  who(ids) {
    if (ids.length === 1) {
      const t = this.app.store.tileById(ids[0]);
      // Cut: it goes into titles and buttons; the tile's tooltip has it whole.
      return t ? cutText(visibleText(machineName(t)), NAME_IN_TITLES) : students(1);
    }
    return students(ids.length);
  }

  sendAll(ids, make) {
    let sent = 0;
    for (const id of ids) if (this.app.send(make(id))) sent++;
    if (sent < ids.length) {
      this.app.messages.add('error', 'The console is not connected to the host: nothing was sent. Wait until it says "Connected".');
      return false;
    }
    return true;
  }

  lock(ids, on) {
    if (!ids.length) return;
    if (this.sendAll(ids, on ? cmd.lockClient : cmd.unlockClient)) {
      this.app.messages.add('info', `${on ? 'Locked' : 'Unlocked'} ${this.who(ids)}.`);
    }
  }

  message(ids) {
    if (!ids.length) return;
    const text = el('textarea', { attrs: { rows: '4' } });
    const seconds = el('input', { attrs: { type: 'number', min: '0', max: '86400', value: '0' } });
    this.app.dialog.open({
      title: `Message ${this.who(ids)}`,
      fields: [labelled('Message', text, MESSAGE_HINT), labelled('Close it after (seconds; 0 keeps it open)', seconds)],
      okText: `Send to ${this.who(ids)}`,
      onOk: () => {
        const t = text.value;
        if (!t.trim()) return 'Write a message first.';
        const s = Math.trunc(Number(seconds.value) || 0);
        if (s < 0 || s > 86400) return 'The time is 0 to 86400 seconds.';
        if (!this.sendAll(ids, (id) => (s ? cmd.sendMessageEx(id, s, t) : cmd.sendMessage(id, t)))) return '';
        this.app.messages.add('info', `Sent the message to ${this.who(ids)}.`);
        return '';
      },
    });
  }

  openUrl(ids) {
    if (!ids.length) return;
    const input = textInput({ inputmode: 'url', spellcheck: 'false' });
    this.app.dialog.open({
      title: `Open a web address on ${this.who(ids)}`,
      fields: [labelled('Web address', input, 'For example https://example.org/page')],
      okText: `Open on ${this.who(ids)}`,
      onOk: () => {
        const { url, problem } = webAddress(input.value);
        if (problem) return problem;
        if (this.sendAll(ids, (id) => cmd.sendURL(id, url))) this.app.messages.add('info', `Asked ${this.who(ids)} to open ${url}.`);
        return '';
      },
    });
  }

  register(ids) {
    if (!ids.length) return;
    const checks = [['userName', 'User name'], ['firstName', 'First name', true], ['lastName', 'Last name', true],
      ['className', 'Class'], ['studentID', 'Student ID']].map(([key, label, on]) => {
      const box = el('input', { attrs: { type: 'checkbox', checked: !!on } });
      return { key, box, node: el('div', { class: 'field check' }, box, el('label', { text: label, attrs: { for: box.id || (box.id = `reg-${key}`) } })) };
    });
    const title = textInput();
    const room = textInput();
    const teacher = textInput({ value: this.app.store.teacher() });
    const what = el('select', {},
      el('option', { text: 'Ask them to register', attrs: { value: 'ask' } }),
      el('option', { text: 'Withdraw the request', attrs: { value: 'cancel' } }));
    this.app.dialog.open({
      title: `Register ${this.who(ids)}`,
      fields: [labelled('What to do', what), el('fieldset', { class: 'stack' }, el('legend', { text: 'Ask for' }), ...checks.map((c) => c.node)),
        labelled('Lesson', title), labelled('Room', room), labelled('Teacher', teacher)],
      okText: 'Send',
      onOk: () => {
        if (what.value === 'cancel') {
          if (this.sendAll(ids, cmd.cancelRegister)) this.app.messages.add('info', `Withdrew the registration request from ${this.who(ids)}.`);
          return '';
        }
        const fields = Object.fromEntries(checks.map((c) => [c.key, c.box.checked]));
        if (!Object.values(fields).some(Boolean)) return 'Tick at least one thing to ask for.';
        const lesson = { title: title.value.trim(), room: room.value.trim(), teacher: teacher.value.trim() };
        if (this.sendAll(ids, (id) => cmd.studentRegister(id, fields, lesson))) this.app.messages.add('info', `Asked ${this.who(ids)} to register.`);
        return '';
      },
    });
  }

  studentAction(ids) {
    if (!ids.length) return;
    const choices = [['logOut', 'Log the user out'], ['restart', 'Restart the computer'], ['shutDown', 'Shut the computer down'],
      ['ctrlAltDel', 'Send Ctrl+Alt+Del']];
    const select = el('select', {}, ...choices.map(([v, t]) => el('option', { text: t, attrs: { value: v } })));
    this.app.dialog.open({
      title: `Student actions for ${this.who(ids)}`,
      fields: [labelled('Action', select, 'Work the students have not saved may be lost.')],
      okText: `Run on ${this.who(ids)}`,
      onOk: () => {
        const action = cmd.ACTIONS[select.value];
        const words = choices.find(([v]) => v === select.value)[1];
        if (this.sendAll(ids, (id) => cmd.sendActionCommand(id, action))) this.app.messages.add('info', `${words}: sent to ${this.who(ids)}.`);
        return '';
      },
    });
  }

  disconnect(ids) {
    if (!ids.length) return;
    this.app.dialog.open({
      title: `Disconnect ${this.who(ids)}?`,
      fields: [el('p', { text: 'Their tiles leave the class (students on the open class list stay, shown as absent). You can connect them again.' })],
      okText: `Disconnect ${this.who(ids)}`,
      onOk: () => {
        const who = this.who(ids);
        if (this.sendAll(ids, cmd.closeSession)) this.app.messages.add('info', `Disconnected ${who}.`);
        return '';
      },
    });
  }
}
