// One modal dialog for every question the console asks: a title, fields, OK and Cancel.
// `onOk` returns '' when done, or a problem in words that is shown and keeps it open. Its OK
// sends, and is disabled while the page is not live (liveness.js), unless the dialog says
// that its answer is kept by the page until it is (`sends: false`).
import { byId, clear, setText } from './dom.js';

export class Dialog {
  constructor() {
    this.node = byId('dialog');
    this.form = byId('dialog-form');
    this.title = byId('dialog-title');
    this.body = byId('dialog-body');
    this.problem = byId('dialog-problem');
    this.ok = byId('dialog-ok');
    this.cancel = byId('dialog-cancel');
    this.okHome = byId('dialog-live');
    this.onOk = null;
    this.form.addEventListener('submit', (e) => {
      e.preventDefault();
      if (!this.onOk) return;
      const problem = this.onOk() || '';
      setText(this.problem, problem);
      if (!problem) this.close();
    });
    this.cancel.addEventListener('click', () => this.close());
    this.node.addEventListener('close', () => { this.onOk = null; });
  }

  /** fields: elements to show; okText and cancelText: the buttons' words. */
  open({ title, fields, okText, cancelText = 'Cancel', onOk, sends = true }) {
    if (this.node.open) this.node.close();
    if (sends) this.okHome.append(this.ok); else this.okHome.before(this.ok);
    setText(this.title, title);
    clear(this.body).append(...fields);
    setText(this.problem, '');
    setText(this.ok, okText);
    setText(this.cancel, cancelText);
    this.onOk = onOk;
    this.node.showModal();
    const first = this.body.querySelector('input, textarea, select');
    if (first) first.focus();
  }

  close() {
    if (this.node.open) this.node.close();
  }
}
