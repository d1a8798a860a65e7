// Connecting students by address: one, a pasted list, or ranges.
import * as cmd from '../lib/commands.js';
import { parseAddressList } from '../lib/addresses.js';
import { count } from '../lib/words.js';
import { byId, students } from './dom.js';

export class ConnectPanel {
  constructor(app) {
    this.app = app;
    this.input = byId('connect-addresses');
    byId('connect-form').addEventListener('submit', (e) => { e.preventDefault(); this.connect(); });
    byId('remove-ended').addEventListener('click', () => {
      // Every page's ended tiles go: the host hears of it and tells them all.
      const n = this.app.store.endedCount();
      if (!n) {
        this.app.messages.add('info', 'There was no ended tile to remove.');
        return;
      }
      if (this.app.removeAllEnded()) this.app.messages.add('info', `Removed ${count(n, 'ended tile')}.`);
    });
  }

  /** Connects what can be; what was refused is said on the same line, so that it stays seen. */
  connect() {
    const { addresses, problems } = parseAddressList(this.input.value);
    if (!addresses.length) {
      this.app.messages.add('error', problems.length ? problems.join(' ') : 'Write an address first, such as 10.0.0.5.');
      return;
    }
    let n = 0;
    for (const a of addresses) if (this.app.send(cmd.connectClient(a.host, a.port))) n++;
    if (n < addresses.length) {
      this.app.messages.add('error', 'The console is not connected to the host: not every student was connected.');
      return;
    }
    const done = `Connecting ${addresses.length === 1 ? addresses[0].key : students(n)}.`;
    if (problems.length) this.app.messages.add('error', `${problems.join(' ')} ${done}`);
    else { this.app.messages.add('info', done); this.input.value = ''; }
  }
}
