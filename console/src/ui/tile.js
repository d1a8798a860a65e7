// One student's tile: the picture, the names, where the student is, the state in words, the
// page the student's browser shows and a raised hand. What a student wrote is shown as text,
// its hidden characters as marks, each part apart from its neighbours. An entry is what the
// tile shows: { key, kind: 'live'|'ended'|'absent', tile (the host's), absent, live }.
import { el, setText, show, partsNodes, partsText } from './dom.js';
import { endParts, machineName, placeOf, platformWords } from '../lib/words.js';
import { visibleText } from '../lib/visible_text.js';

/** A picture shown again after this long off screen says how old it is. */
const OLD_AFTER_MS = 3000;

/** What else holds for a student, each with the mark that stands for it where room is short. */
const FLAGS = { chat: { mark: '✉', words: 'in a chat' }, register: { mark: '✍', words: 'asked to register' } };

/**
 * A tile's state: its main word (with, for an ended tile, why), and what else holds for the
 * student (in a chat, asked to register), each with a mark for when room is short.
 * { key, words, more: parts or null, flags: [{ mark, words }] }.
 */
export function stateOf(entry) {
  if (entry.kind === 'absent') return { key: 'absent', words: 'Absent', more: null, flags: [] };
  const t = entry.tile;
  if (entry.kind === 'ended') return { key: 'ended', words: 'Ended', more: [' ', ...endParts(t.End, displayName(entry))], flags: [] };
  if (entry.live === false) return { key: 'unknown', words: 'State unknown', more: null, flags: [] };
  if (t.State === 'connecting') return { key: 'connecting', words: 'Connecting…', more: null, flags: [] };
  const flags = [];
  if (t.Chat) flags.push(FLAGS.chat);
  if (t.Registration && t.Registration.Asked) flags.push(FLAGS.register);
  return { key: t.Locked ? 'locked' : 'connected', words: t.Locked ? 'Locked' : 'Connected', more: null, flags };
}

/** The state in words, as parts: "Connected, in a chat", "Ended: PC-05 refused the connection". */
function stateParts(entry) {
  const s = stateOf(entry);
  return [s.more ? `${s.words}:` : s.words, ...(s.more || []), ...s.flags.map((f) => `, ${f.words}`)];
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

/** What the browser shows, as parts: "Browser: " title " — " address (a web address). */
function siteParts(site) {
  if (!site || (!site.Title && !site.URL)) return [];
  const url = { name: site.URL, address: true };
  return site.Title ? ['Browser: ', { name: site.Title }, ' — ', url] : ['Browser: ', url];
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

/**
 * How a tile shows its state in `room` pixels, the richest that fits: 'words' (every word),
 * 'short' (the main word, a mark for each of the rest) or 'marks' (the tile's leading mark
 * for the main word too). A mark keeps its words as its text alternative and its tooltip.
 * `width(text)`: the text's width in pixels, as the label shows it; `gap`: between marks.
 */
export function stateForm(state, room, width, gap = 0) {
  const n = state.flags.length;
  const main = width(n ? `${state.words},` : state.more ? `${state.words}:` : state.words);
  if (main + state.flags.reduce((w, f, i) => w + gap + width(i < n - 1 ? `${f.words},` : f.words), 0) <= room) return 'words';
  if (main + state.flags.reduce((w, f) => w + gap + width(f.mark), 0) <= room) return 'short';
  return 'marks';
}

/**
 * The pixels a tile's label leaves its state, from its inner width and its font size `em`.
 * Two lines: the second holds the state, then at least 2.5em of the address. One line: the
 * mark, at least 4em of the name, the state, at least 2em of the address; the user and the
 * site only in the tooltips and the close-up.
 */
export function stateRoom(lines, width, em) {
  return lines === 2 ? width - 2.8 * em : width - 8 * em;
}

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

/** A mark read as `words` (an image with them as its name), or, without words, seen only. */
function readAs(node, words) {
  if (words) {
    if (node.getAttribute('aria-label') !== words) node.setAttribute('aria-label', words);
    if (node.getAttribute('role') !== 'img') { node.setAttribute('role', 'img'); node.removeAttribute('aria-hidden'); }
  } else if (node.getAttribute('aria-hidden') !== 'true') {
    node.removeAttribute('role');
    node.removeAttribute('aria-label');
    node.setAttribute('aria-hidden', 'true');
  }
}

/** One more thing that holds: its mark, and its words shown beside it or only in the mark's name. */
function flagNode(flag, i, all) {
  // A comma ends each state but the last (see the style), in words and as they are read.
  return el('span', { class: 'st-flag', attrs: { title: flag.words } },
    el('span', { class: 'st-mark', text: flag.mark, attrs: { 'aria-hidden': 'true' } }),
    el('span', { class: i < all.length - 1 ? 'st-words then' : 'st-words', text: flag.words }));
}

export class Tile {
  /**
   * `pictureOf(id)`: the newest picture of a live session, or null. `layout`: the grid's
   * { lines, room, width(text), gap }, the same object for every tile, changed by each fit.
   */
  constructor(key, pictureOf, layout = null) {
    this.key = key;
    this.layout = layout;
    this.entry = null;
    this.visible = false;
    this.lastPicture = null;
    this.ctx = null;
    this.drawnAt = 0; // when the picture on the canvas was drawn
    this.painted = false; // the canvas has been drawn on: it is composited from then on
    this.state = '';
    this.stateNow = null; // stateOf the entry shown
    this.flagsShown = '';
    this.form = '';
    this.mainText = ''; // the main state in words, as the leading mark is read where they are not shown
    this.old = false; // that picture was shown again after a while off screen
    this.failed = false;
    this.nameNode = el('bdi', { class: 'name' });
    this.userNode = el('bdi', { class: 'user' });
    this.addressNode = el('bdi', { attrs: { dir: 'ltr' } });
    // The mark says the state at a glance; its words are in its tooltip and beside it, or,
    // where room is short, in a text that only a screen reader reads.
    this.markNode = el('span', { class: 'mark', attrs: { 'aria-hidden': 'true' } });
    this.wordsNode = el('span', { class: 'st-words' });
    this.moreNode = el('span', { class: 'st-more' });
    this.mainNode = el('span', { class: 'st-main' }, this.wordsNode, this.moreNode);
    this.flagsNode = el('span', { class: 'st-flags' });
    this.siteNode = el('span', { class: 'site' });
    this.stateNode = el('span', { class: 'state' }, this.mainNode, this.flagsNode);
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
    this.note,
    // At the top right, away from the machine's name at the top left of most screens.
    el('span', { class: 'badges', attrs: { 'aria-hidden': 'true' } }, this.lockMark, el('span', { class: 'check', text: '✓' })),
    // Two lines (mark, name, user; state, address, site) or one (mark, name, state, address),
    // as the grid has room: the state is whole, what else does not fit is cut, the whole in
    // a tooltip.
    this.label = el('div', { class: 'label' },
      // The mark stands first but is read after the name, when it is read (see readAs).
      el('span', { class: 'line' }, this.nameNode, ' ', this.markNode, ' ', this.userNode), ' ',
      el('span', { class: 'line' }, el('span', { class: 'address' }, this.addressNode), ' ', this.stateNode, ' ', this.siteNode)),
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
    const st = stateOf(entry);
    this.stateNow = st;
    // "Ended:" and why, one text whether shown or read.
    setText(this.wordsNode, st.more ? `${st.words}:` : st.words);
    setParts(this.moreNode, st.more || []);
    const flags = st.flags.map((f) => f.words).join('|');
    if (flags !== this.flagsShown) {
      this.flagsShown = flags;
      this.flagsNode.replaceChildren(...st.flags.map(flagNode));
      this.wordsNode.className = st.flags.length ? 'st-words then' : 'st-words';
    }
    const all = partsText(stateParts(entry));
    if (this.markNode.title !== all) this.markNode.title = all;
    if (this.wordsNode.title !== all) this.wordsNode.title = all;
    this.mainText = partsText([st.more ? `${st.words}:` : st.words, ...(st.more || [])]);
    setParts(this.handNode, t && t.Help ? ['Hand raised: ', { name: t.Help.Message }] : []);
    setParts(this.siteNode, t ? siteParts(t.Site) : []);
    const state = entry.kind !== 'live' ? entry.kind : entry.live === false ? 'unknown'
      : t.Locked && t.State === 'connected' ? 'locked' : t.State;
    setText(this.markNode, MARKS[state] || '');
    this.state = state;
    this.setClass();
    show(this.lockMark, state === 'locked');
    this.placeState(true);
    const sel = selected ? 'true' : 'false';
    if (this.node.getAttribute('aria-selected') !== sel) this.node.setAttribute('aria-selected', sel);
    if (prevKind === 'live' && entry.kind !== 'live') this.blank();
    this.updateNote();
  }

  /**
   * The richest form of the state that the grid's fit leaves room for. A mark that stands
   * for words not shown is read as them; shown beside their words, marks are seen only.
   */
  placeState(again = false) {
    const l = this.layout;
    const form = l && this.stateNow ? stateForm(this.stateNow, l.room, l.width, l.gap) : 'words';
    if (form === this.form && !again) return;
    if (form !== this.form) {
      this.form = form;
      this.label.className = `label form-${form}`;
    }
    readAs(this.markNode, form === 'marks' ? this.mainText : '');
    for (const flag of this.flagsNode.children) readAs(flag.firstChild, form === 'words' ? '' : flag.title);
  }

  blank() {
    this.lastPicture = null;
    this.drawnAt = 0;
    this.old = false;
    this.failed = false;
    if (this.ctx) this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }
}

