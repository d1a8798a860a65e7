// One student up close: a bigger, faster picture while it is open, the details, and the
// actions for this student alone. It follows its tile: the key it shows is the page's
// (`app.page.closeup`), which follows a tile that comes back under a new key.
import * as cmd from '../lib/commands.js';
import { splitAddress } from '../lib/addresses.js';
import { el, byId, clear, setText, partsNodes, partsText } from './dom.js';
import { details, displayName } from './tile.js';
import { visibleText } from '../lib/visible_text.js';

/** A piece of an address longer than this may break anywhere: it could not fit a line. */
const LONG_PIECE = 24;

/**
 * A web address that wraps only after a "/", "." or "?": its text in pieces that do not
 * break (not at a "-" either), with a <wbr> between them, built as nodes, never parsed.
 */
export function addressNode(text) {
  const node = el('bdi', { class: 'web-address' });
  visibleText(text).split(/(?<=[/.?])/).forEach((piece, i) => {
    if (i) node.append(document.createElement('wbr'));
    node.append(el('span', { class: [...piece].length > LONG_PIECE ? 'long' : '', text: piece }));
  });
  return node;
}

/** A detail's parts as nodes: web addresses break where they should. */
function detailNodes(parts) {
  return parts.map((p) => (typeof p === 'object' && p.address ? addressNode(p.name) : partsNodes([p])[0]));
}

export class Closeup {
  constructor(app) {
    this.app = app;
    this.node = byId('closeup');
    this.title = byId('closeup-title');
    this.canvas = byId('closeup-canvas');
    this.note = byId('closeup-note');
    this.details = byId('closeup-details');
    this.actions = byId('closeup-actions');
    this.target = {
      canvas: this.canvas,
      picture: () => { const e = this.entry(); return e && e.kind === 'live' ? app.grid.pictureOf(e.tile.Id) : null; },
      visible: () => this.node.open,
      onDrawn: (ok) => setText(this.note, ok ? '' : 'The picture could not be read'),
    };
    byId('closeup-close').addEventListener('click', () => this.node.close());
    this.node.addEventListener('close', () => {
      this.app.page.closeup = '';
      this.app.thumbs.largeId = 0;
      this.app.thumbs.schedule();
    });
  }

  get key() {
    return this.app.page.closeup;
  }

  entry() {
    return this.key ? this.app.grid.entryOf(this.key) : null;
  }

  open(key) {
    this.app.page.closeup = key;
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
    const t = entry.tile;
    const title = t && t.User ? [{ name: displayName(entry) }, ' (', { name: t.User }, ')'] : [{ name: displayName(entry) }];
    if (this.title.textContent !== partsText(title)) this.title.replaceChildren(...partsNodes(title));
    clear(this.details);
    for (const [k, parts] of details(entry)) this.details.append(el('dt', { text: k }), el('dd', {}, ...detailNodes(parts)));
    const liveId = entry.kind === 'live' ? t.Id : 0;
    if (this.app.thumbs.largeId !== liveId) { this.app.thumbs.largeId = liveId; this.app.thumbs.schedule(); }
    if (!this.target.picture()) setText(this.note, entry.kind === 'live' ? 'Waiting for the picture…' : 'Not connected');
    const kindState = `${entry.kind}:${t ? `${t.Id}:${t.State}:${t.Locked}:${!!t.Help}:${!!(t.Registration && t.Registration.Asked)}` : ''}`;
    if (rebuild || kindState !== this.kindState) { this.kindState = kindState; this.buildActions(entry); }
  }

  buildActions(entry) {
    const focused = this.actions.contains(document.activeElement) ? document.activeElement.textContent : '';
    clear(this.actions);
    const b = (text, fn, cls) => el('button', { text, class: cls, attrs: { type: 'button' }, on: { click: fn } });
    const a = this.app.actions;
    const t = entry.tile;
    if (entry.kind === 'live' && t.State === 'connected') {
      const ids = [t.Id];
      // append() would write a null as the text "null": the optional button is left out instead.
      this.actions.append(...[
        t.Locked ? b('Unlock', () => a.lock(ids, false)) : b('Lock', () => a.lock(ids, true)),
        b('Message…', () => a.message(ids)), b('Open a web address…', () => a.openUrl(ids)),
        b('Chat…', () => this.app.chats.start(ids)), b('Survey…', () => this.app.surveys.ask(ids)),
        b('Register…', () => a.register(ids)),
        t.Help ? b('Dismiss the help request', () => this.app.send(cmd.sendActionCommand(t.Id, cmd.ACTIONS.clearHelp))) : null,
        b('Student actions…', () => a.studentAction(ids)),
        b('Disconnect…', () => a.disconnect(ids), 'danger')].filter(Boolean));
    } else if (entry.kind === 'live') {
      this.actions.append(b('Disconnect…', () => a.disconnect([t.Id]), 'danger'));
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
