// One student up close: a bigger, faster picture while it is open, the details, and the
// actions for this student alone.
import * as cmd from '../lib/commands.js';
import { splitAddress } from '../lib/addresses.js';
import { el, byId, clear, setText } from './dom.js';
import { Grid, displayName } from './grid.js';

export class Closeup {
  constructor(app) {
    this.app = app;
    this.node = byId('closeup');
    this.title = byId('closeup-title');
    this.canvas = byId('closeup-canvas');
    this.note = byId('closeup-note');
    this.details = byId('closeup-details');
    this.actions = byId('closeup-actions');
    this.key = '';
    this.target = {
      canvas: this.canvas,
      picture: () => { const e = this.entry(); return e && e.kind === 'live' ? e.session.picture : null; },
      visible: () => this.node.open,
      onDrawn: (ok) => setText(this.note, ok ? '' : 'The picture could not be read'),
    };
    byId('closeup-close').addEventListener('click', () => this.node.close());
    this.node.addEventListener('close', () => {
      this.key = '';
      this.app.thumbs.largeId = 0;
      this.app.thumbs.schedule();
    });
  }

  entry() {
    const tile = this.key && this.app.grid.tiles.get(this.key);
    return tile ? tile.entry : null;
  }

  open(key) {
    this.key = key;
    this.target.lastPicture = null;
    const ctx = this.canvas.getContext('2d');
    ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    this.update(true);
    if (!this.node.open) this.node.showModal();
    this.app.painter.mark(this.target);
  }

  /** Redraws the details; `rebuild` also the actions (they keep focus otherwise). */
  update(rebuild) {
    const entry = this.entry();
    if (!entry) { if (this.node.open) this.node.close(); return; }
    const s = entry.session;
    setText(this.title, `${displayName(entry)}${s && s.userName ? ` (${s.userName})` : ''}`);
    clear(this.details);
    for (const [k, v] of Grid.details(entry)) this.details.append(el('dt', { text: k }), el('dd', { text: v }));
    const liveId = entry.kind === 'live' ? s.id : 0;
    if (this.app.thumbs.largeId !== liveId) { this.app.thumbs.largeId = liveId; this.app.thumbs.schedule(); }
    if (!entry.session || !entry.session.picture) setText(this.note, entry.kind === 'live' ? 'Waiting for the picture…' : 'Not connected');
    const kindState = `${entry.kind}:${s ? `${s.state}:${s.locked}:${!!s.help}:${!!(s.registration && s.registration.asked)}` : ''}`;
    if (rebuild || kindState !== this.kindState) { this.kindState = kindState; this.buildActions(entry); }
  }

  buildActions(entry) {
    const focused = this.actions.contains(document.activeElement) ? document.activeElement.textContent : '';
    clear(this.actions);
    const b = (text, fn, cls) => el('button', { text, class: cls, attrs: { type: 'button' }, on: { click: fn } });
    const a = this.app.actions;
    const s = entry.session;
    if (entry.kind === 'live' && s.state === 'connected') {
      const ids = [s.id];
      // append() would write a null as the text "null": the optional button is left out instead.
      this.actions.append(...[
        s.locked ? b('Unlock', () => a.lock(ids, false)) : b('Lock', () => a.lock(ids, true)),
        b('Message…', () => a.message(ids)), b('Open a web address…', () => a.openUrl(ids)),
        b('Chat…', () => this.app.chats.start(ids)), b('Survey…', () => this.app.surveys.ask(ids)),
        b('Register…', () => a.register(ids)),
        s.help ? b('Dismiss the help request', () => this.app.send(cmd.sendActionCommand(s.id, cmd.ACTIONS.clearHelp))) : null,
        b('Student actions…', () => a.studentAction(ids)),
        b('Disconnect…', () => a.disconnect(ids), 'danger')].filter(Boolean));
    } else if (entry.kind === 'live') {
      this.actions.append(b('Disconnect…', () => a.disconnect([s.id]), 'danger'));
    } else {
      const address = splitAddress(entry.key);
      if (address) this.actions.append(b('Connect again', () => {
        if (this.app.send(cmd.connectClient(address.host, address.port))) this.app.messages.add('info', `Connecting ${entry.key}.`);
      }));
      if (entry.kind === 'ended') this.actions.append(b('Remove the tile', () => { this.app.removeEnded(entry.key); this.node.close(); }));
    }
    if (focused) for (const x of this.actions.querySelectorAll('button')) if (x.textContent === focused) { x.focus(); break; }
  }
}
