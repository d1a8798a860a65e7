// One student's tile: the picture, the names, where the student is, the state in words, the
// page the student's browser shows and a raised hand. What a student wrote is shown as text,
// its hidden characters as marks, each part apart from its neighbours. An entry is what the
// tile shows: { key, kind: 'live'|'ended'|'absent', tile (the host's), absent, live }.
import { el, setText, show, partsNodes, partsText } from './dom.js';
import { endParts, machineName, placeOf, platformWords } from '../lib/words.js';
import { visibleText } from '../lib/visible_text.js';

/** A picture shown again after this long off screen says how old it is. */
const OLD_AFTER_MS = 3000;

/** The words of a tile's state as parts (a name among them apart), never a colour alone. */
function stateParts(entry) {
  if (entry.kind === 'absent') return ['Absent: not connected'];
  const t = entry.tile;
  if (entry.kind === 'ended') return ['Ended: ', ...endParts(t.End, displayName(entry))];
  if (entry.live === false) return ['State unknown'];
  if (t.State === 'connecting') return ['Connecting…'];
  const parts = [t.Locked ? 'Locked' : 'Connected'];
  if (t.Chat) parts.push('in a chat');
  if (t.Registration && t.Registration.Asked) parts.push('asked to register');
  return [parts.join(', ')];
}

export function displayName(entry) {
  if (entry.kind === 'absent') return entry.absent.name || entry.key;
  return machineName(entry.tile);
}

/** Where the student is: host:port, or the machine and the gateway it came through. */
export function addressOf(entry) {
  return entry.kind === 'absent' ? entry.key : placeOf(entry.tile);
}

/** "12 s old", "3 min old", "2 h old". */
export function ageWords(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s} s old`;
  if (s < 3600) return `${Math.floor(s / 60)} min old`;
  return `${Math.floor(s / 3600)} h old`;
}

/** What the browser shows, as parts: "Browser: " title " — " address. */
function siteParts(site) {
  if (!site || (!site.Title && !site.URL)) return [];
  return site.Title ? ['Browser: ', { name: site.Title }, ' — ', { name: site.URL }] : ['Browser: ', { name: site.URL }];
}

/**
 * The details shown up close, as rows [label, parts]: parts are the page's words and
 * { name } for what a student sent.
 */
export function details(entry) {
  const rows = [];
  if (entry.kind === 'absent') {
    rows.push(['Address', [entry.key]], ['State', stateParts(entry)]);
    return rows;
  }
  const t = entry.tile;
  rows.push(['Address', t.Gateway ? [{ name: t.Address }, ' through the gateway ', t.Gateway] : [{ name: placeOf(t) }]]);
  rows.push(['User', t.User ? [{ name: t.User }] : ['—']]);
  rows.push(['State', stateParts(entry)]);
  if (t.Platform !== null) rows.push(['System', [platformWords(t.Platform)]]);
  if (t.Site) rows.push(['Browser shows', siteParts(t.Site).slice(1)]);
  if (t.Help) rows.push(['Help request', t.Help.Name ? [{ name: t.Help.Name }, ': ', { name: t.Help.Message }] : [{ name: t.Help.Message }]]);
  const reg = t.Registration;
  if (reg && reg.Answer) {
    const a = reg.Answer;
    const parts = [];
    for (const [k, label] of [['userName', 'User name'], ['firstName', 'First name'], ['lastName', 'Last name'], ['className', 'Class'], ['studentID', 'Student ID']]) {
      if (!a[k]) continue;
      if (parts.length) parts.push('; ');
      parts.push(`${label}: `, { name: a[k] });
    }
    rows.push(['Registration', parts.length ? parts : ['answered with nothing']]);
  } else if (reg && reg.Asked) {
    rows.push(['Registration', ['asked, no answer yet']]);
  }
  if (t.Agent) rows.push(['Last message from the agent', [{ name: t.Agent }]]);
  return rows;
}

const MARKS = { connected: '●', connecting: '◌', ended: '✕', absent: '○', locked: '■', unknown: '?' };

/** Sets a text shown cut to its box, with the whole of it in a tooltip. */
function setCut(node, text) {
  setText(node, text);
  if (node.title !== text) node.title = text;
}

/**
 * Fills a node with parts, only when they say something new: in place when they are of the
 * same kinds as before (a site's new title), so that a tile that changes often makes no nodes.
 */
function setParts(node, parts) {
  const text = partsText(parts);
  if (node.partsShown === text) return;
  node.partsShown = text;
  const kinds = parts.map((p) => (typeof p === 'string' ? 's' : 'n')).join('');
  if (kinds === node.partsKinds) {
    parts.forEach((p, i) => setText(node.childNodes[i], typeof p === 'string' ? p : visibleText(p.name)));
  } else {
    node.partsKinds = kinds;
    node.replaceChildren(...partsNodes(parts));
  }
  if (node.title !== text) node.title = text;
}

export class Tile {
  /** `pictureOf(id)`: the newest picture of a live session, or null. */
  constructor(key, pictureOf) {
    this.key = key;
    this.entry = null;
    this.visible = false;
    this.lastPicture = null;
    this.ctx = null;
    this.drawnAt = 0; // when the picture on the canvas was drawn
    this.painted = false; // the canvas has been drawn on: it is composited from then on
    this.state = '';
    this.old = false; // that picture was shown again after a while off screen
    this.failed = false;
    this.nameNode = el('bdi', { class: 'name' });
    this.userNode = el('bdi', { class: 'user' });
    this.addressNode = el('bdi', { attrs: { dir: 'ltr' } });
    // The mark says the state at a glance; its words are in its tooltip and, room allowing, beside it.
    this.markNode = el('span', { class: 'mark', attrs: { 'aria-hidden': 'true' } });
    this.wordsNode = el('span', { class: 'words' });
    this.siteNode = el('span', { class: 'site' });
    this.stateNode = el('span', { class: 'state' }, this.wordsNode, this.siteNode);
    this.handNode = el('div', { class: 'hand' });
    this.canvas = el('canvas', { attrs: { width: 16, height: 10, 'aria-hidden': 'true' } });
    this.note = el('span', { class: 'pic-note', attrs: { 'aria-hidden': 'true' } });
    this.lockMark = el('span', { class: 'lockmark', text: '■ Locked', attrs: { 'aria-hidden': 'true' } });
    this.node = el('div', {
      class: 'tile',
      attrs: {
        // The name comes from what the tile shows: machine, user, address, state, hand.
        role: 'option', 'aria-selected': 'false', tabindex: '-1',
      },
    },
    // What lies over the picture is laid out over it, not positioned: a mark that comes or
    // goes then repaints its tile alone, where a positioned one would make the browser sort
    // out anew how every picture on screen is composited.
    this.pic = el('div', { class: 'pic' }, this.canvas),
    this.note, this.lockMark,
    el('span', { class: 'check', text: '✓', attrs: { 'aria-hidden': 'true' } }),
    // One line (mark, name, address) or two (mark, name, user; address, state), as the grid
    // has room: what does not fit is cut, the whole in a tooltip.
    this.label = el('div', { class: 'label' }, this.markNode, this.nameNode, ' ', this.userNode, ' ', el('span', { class: 'address' }, this.addressNode), ' ', this.stateNode),
    this.handNode);
    this.node.tileKey = key;
    this.picture = () => (this.entry && this.entry.kind === 'live' ? pictureOf(this.entry.tile.Id) : null);
    this.isShown = () => this.visible;
    this.target = { canvas: this.canvas, picture: this.picture, visible: this.isShown, onDrawn: (ok) => this.drawn(ok) };
  }

  drawn(ok) {
    this.failed = !ok;
    if (ok) {
      this.drawnAt = Date.now();
      this.old = false;
      if (!this.painted) { this.painted = true; this.setClass(); }
    }
    this.updateNote();
  }

  /** The state's class, and 'painted' once the canvas holds a picture (see the style). */
  setClass() {
    const cls = `tile st-${this.state}${this.painted ? ' painted' : ''}`;
    if (this.node.className !== cls) this.node.className = cls;
  }

  /** Shown again after a while off screen: the picture is as it was then, and says so. */
  shownAgain() {
    if (this.drawnAt && Date.now() - this.drawnAt >= OLD_AFTER_MS && this.entry && this.entry.kind === 'live') {
      this.old = true;
      this.updateNote();
    }
  }

  updateNote() {
    const entry = this.entry;
    if (!entry) return;
    let text = '';
    let old = false;
    if (entry.kind === 'absent') text = 'Not connected';
    else if (entry.kind === 'ended') text = 'Ended';
    else if (entry.live === false) text = 'Not live';
    else if (entry.tile.State === 'connecting') text = 'Connecting…';
    else if (this.failed) text = 'The picture could not be read';
    else if (this.old) { text = ageWords(Date.now() - this.drawnAt); old = true; }
    else if (!this.drawnAt && !this.picture()) text = 'Waiting for the picture…';
    setText(this.note, text);
    if (this.note.classList.contains('old') !== old) this.note.classList.toggle('old', old);
  }

  update(entry, selected) {
    const prevKind = this.entry ? this.entry.kind : '';
    this.entry = entry;
    const t = entry.tile;
    setCut(this.nameNode, visibleText(displayName(entry)));
    setCut(this.userNode, t ? visibleText(t.User) : '');
    setCut(this.addressNode, visibleText(addressOf(entry)));
    const words = stateParts(entry);
    setParts(this.wordsNode, words);
    if (this.markNode.title !== this.wordsNode.title) this.markNode.title = this.wordsNode.title;
    setParts(this.handNode, t && t.Help ? ['Hand raised: ', { name: t.Help.Message }] : []);
    setParts(this.siteNode, t ? siteParts(t.Site) : []);
    const state = entry.kind !== 'live' ? entry.kind : entry.live === false ? 'unknown'
      : t.Locked && t.State === 'connected' ? 'locked' : t.State;
    setText(this.markNode, MARKS[state] || '');
    this.state = state;
    this.setClass();
    show(this.lockMark, state === 'locked');
    const sel = selected ? 'true' : 'false';
    if (this.node.getAttribute('aria-selected') !== sel) this.node.setAttribute('aria-selected', sel);
    if (prevKind === 'live' && entry.kind !== 'live') this.blank();
    this.updateNote();
  }

  blank() {
    this.lastPicture = null;
    this.drawnAt = 0;
    this.old = false;
    this.failed = false;
    if (this.ctx) this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }
}

