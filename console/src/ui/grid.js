// The class at a glance: one tile per student, live or ended, and one for each student on
// the open class list who is not connected. Tiles are options of a listbox: the teacher
// selects them with the mouse or the keyboard. By default they size themselves so that the
// whole class is on screen; only tiles on screen draw and ask for pictures.
import { el, byId, setText, show } from './dom.js';
import { compareAddressKeys } from '../lib/addresses.js';
import { platformWords } from '../lib/words.js';
import { fitClass, pictureAsk } from '../lib/fit.js';
import { visibleText, matchesFind } from '../lib/visible_text.js';

/** A picture shown again after this long off screen says how old it is. */
const OLD_AFTER_MS = 3000;
const AGE_EVERY_MS = 5000;
/** Tiles that come or go together are fitted once: every fit moves every tile. */
const FIT_SETTLE_MS = 300;

/** The words of a tile's state, never a colour alone. */
export function stateWords(entry) {
  if (entry.kind === 'absent') return 'Absent: not connected';
  const s = entry.session;
  if (entry.kind === 'ended') return `Ended: ${s.end ? s.end.words : 'the connection ended'}`;
  if (entry.live === false) return 'State unknown';
  if (s.state === 'connecting') return 'Connecting…';
  const parts = [s.locked ? 'Locked' : 'Connected'];
  if (s.chat) parts.push('in a chat');
  if (s.registration && s.registration.asked) parts.push('asked to register');
  return parts.join(', ');
}

export function tileKeyOf(s) {
  return s.key || `#${s.id}`;
}

export function displayName(entry) {
  if (entry.kind === 'absent') return entry.absent.name || entry.key;
  const s = entry.session;
  return s.name || s.key || s.host || `Student ${s.id}`;
}

/** Where the student is: host:port, or the machine and the gateway it came through. */
export function addressOf(entry) {
  if (entry.kind === 'absent') return entry.key;
  const s = entry.session;
  if (s.gateway) return `${s.host} via ${s.gateway}`;
  return s.key || s.host || '';
}

/** "12 s old", "3 min old", "2 h old". */
export function ageWords(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s} s old`;
  if (s < 3600) return `${Math.floor(s / 60)} min old`;
  return `${Math.floor(s / 3600)} h old`;
}

const MARKS = { connected: '●', connecting: '◌', ended: '✕', absent: '○', locked: '■', unknown: '?' };

/** Sets a text shown cut to its box, with the whole of it in a tooltip. */
function setCut(node, text) {
  setText(node, text);
  if (node.title !== text) node.title = text;
}

class Tile {
  constructor(grid, key) {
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
    this.siteNode = el('bdi', { class: 'site' });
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
    this.picture = () => (this.entry && this.entry.kind === 'live' ? this.entry.session.picture : null);
    this.isShown = () => this.visible;
    this.target = { canvas: this.canvas, picture: this.picture, visible: this.isShown, onDrawn: (ok) => this.drawn(ok) };
    grid.observer.observe(this.node);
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
    const s = entry.session;
    let text = '';
    let old = false;
    if (entry.kind === 'absent') text = 'Not connected';
    else if (entry.kind === 'ended') text = 'Ended';
    else if (entry.live === false) text = 'Not live';
    else if (s.state === 'connecting') text = 'Connecting…';
    else if (this.failed) text = 'The picture could not be read';
    else if (this.old) { text = ageWords(Date.now() - this.drawnAt); old = true; }
    else if (!this.drawnAt && !s.picture) text = 'Waiting for the picture…';
    setText(this.note, text);
    if (this.note.classList.contains('old') !== old) this.note.classList.toggle('old', old);
  }

  update(entry, selected) {
    const prevKind = this.entry ? this.entry.kind : '';
    this.entry = entry;
    const s = entry.session;
    setCut(this.nameNode, visibleText(displayName(entry)));
    setCut(this.userNode, s ? visibleText(s.userName) : '');
    setCut(this.addressNode, visibleText(addressOf(entry)));
    const words = stateWords(entry);
    setText(this.wordsNode, words);
    if (this.wordsNode.title !== words) { this.wordsNode.title = words; this.markNode.title = words; }
    setText(this.handNode, s && s.help ? visibleText(`Hand raised: ${s.help.message}`) : '');
    if (this.handNode.title !== this.handNode.textContent) this.handNode.title = this.handNode.textContent;
    setCut(this.siteNode, s && s.site ? visibleText(`Browser: ${s.site.title || s.site.url}${s.site.title ? ` — ${s.site.url}` : ''}`) : '');
    const state = entry.kind !== 'live' ? entry.kind : entry.live === false ? 'unknown'
      : s.locked && s.state === 'connected' ? 'locked' : s.state;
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

export class Grid {
  constructor(app) {
    this.app = app;
    this.node = byId('grid');
    this.empty = byId('grid-empty');
    this.findBox = byId('find');
    this.findCount = byId('find-count');
    this.tiles = new Map(); // tile key -> Tile
    this.byId = new Map(); // live session id -> tile key
    this.order = []; // every tile, in order
    this.shown = []; // the tiles the find box lets through, in order
    this.sort = 'name';
    this.handsFirst = false;
    this.size = 'fit';
    this.live = true;
    this.find = '';
    this.focusKey = '';
    this.fitted = ''; // the fit last applied, as "columns:tile width:label lines"
    this.lines = 1;
    this.fitTimer = 0;
    this.ageTimer = 0;
    this.observer = new IntersectionObserver((items) => {
      let changed = false;
      for (const item of items) {
        const tile = this.tiles.get(item.target.tileKey);
        if (!tile || tile.visible === item.isIntersecting) continue;
        tile.visible = item.isIntersecting;
        changed = true;
        if (tile.visible) {
          tile.shownAgain();
          this.app.painter.mark(tile.target);
        }
      }
      if (changed) { this.app.thumbs.schedule(); this.watchAges(); }
    }, { root: this.node });
    // The grid's inner size as the last layout left it: a fit made as tiles come reads no layout
    // that their coming has just made stale.
    this.area = null;
    new ResizeObserver((items) => {
      const box = items[items.length - 1].contentRect;
      this.area = { width: box.width, height: box.height };
      this.fit();
    }).observe(this.node);
    this.findBox.addEventListener('input', () => {
      this.find = this.findBox.value;
      this.renderRoster();
      this.app.thumbs.schedule();
    });
    this.node.addEventListener('click', (e) => this.onClick(e));
    this.node.addEventListener('dblclick', (e) => {
      const tile = this.tileFromEvent(e);
      if (tile) this.app.openLarge(tile.key);
    });
    this.node.addEventListener('keydown', (e) => this.onKey(e));
    this.node.addEventListener('focus', (e) => {
      if (e.target === this.node) this.focusTile(this.focusKey || this.shown[0]);
    });
  }

  isVisible(id) {
    const key = this.byId.get(id);
    const tile = key && this.tiles.get(key);
    return !!tile && tile.visible;
  }

  tileForSession(id) {
    const key = this.byId.get(id);
    return key ? this.tiles.get(key) : null;
  }

  entries() {
    const model = this.app.model;
    const out = [];
    const taken = new Set();
    const live = this.live;
    for (const s of model.students()) {
      const key = tileKeyOf(s);
      if (taken.has(key)) continue;
      taken.add(key);
      out.push({ key, kind: 'live', session: s, live });
    }
    for (const [key, s] of model.ended) {
      if (taken.has(key)) continue;
      taken.add(key);
      out.push({ key, kind: 'ended', session: s, live });
    }
    for (const e of this.app.lists.entries(this.app.lists.active)) {
      if (taken.has(e.address)) continue;
      taken.add(e.address);
      out.push({ key: e.address, kind: 'absent', absent: e, session: null, live });
    }
    return out;
  }

  compare(a, b) {
    if (this.handsFirst) {
      const ha = a.session && a.session.help ? 1 : 0;
      const hb = b.session && b.session.help ? 1 : 0;
      if (ha !== hb) return hb - ha;
    }
    if (this.sort === 'address') {
      const c = compareAddressKeys(a.key, b.key);
      if (c) return c;
    } else {
      // A student whose name has not come yet waits after the named ones, by address: as
      // names come in the order students were connected, no tile moves when one does.
      const ua = a.kind === 'live' && !a.session.name ? 1 : 0;
      const ub = b.kind === 'live' && !b.session.name ? 1 : 0;
      if (ua !== ub) return ua - ub;
      if (ua) return compareAddressKeys(a.key, b.key);
    }
    return displayName(a).localeCompare(displayName(b), undefined, { numeric: true, sensitivity: 'base' })
      || compareAddressKeys(a.key, b.key);
  }

  matches(entry) {
    if (!this.find.trim()) return true;
    const s = entry.session;
    return matchesFind(this.find, [displayName(entry), s ? s.userName : '', addressOf(entry), entry.key]);
  }

  /** Tiles came or went, or the order may have changed: rebuild the roster. */
  renderRoster() {
    const entries = this.entries().sort((a, b) => this.compare(a, b));
    const keep = new Set(entries.map((e) => e.key));
    for (const [key, tile] of this.tiles) {
      if (!keep.has(key)) {
        this.observer.unobserve(tile.node);
        tile.node.remove();
        this.tiles.delete(key);
        this.app.selection.delete(key);
      }
    }
    this.byId.clear();
    const order = entries.map((e) => e.key);
    const sameOrder = order.length === this.order.length && order.every((k, i) => k === this.order[i]);
    const shown = [];
    for (const entry of entries) {
      let tile = this.tiles.get(entry.key);
      if (!tile) { tile = new Tile(this, entry.key); this.tiles.set(entry.key, tile); }
      if (entry.kind === 'live') this.byId.set(entry.session.id, entry.key);
      tile.update(entry, this.app.selection.has(entry.key));
      const match = this.matches(entry);
      if (tile.node.hidden === match) tile.node.hidden = !match;
      if (match) shown.push(entry.key);
    }
    this.shown = shown;
    if (!sameOrder) {
      // Moves only what is out of place, so focus and scroll stay where they are.
      let prev = null;
      for (const key of order) {
        const node = this.tiles.get(key).node;
        const want = prev ? prev.nextSibling : this.node.firstChild;
        if (node !== want) this.node.insertBefore(node, want);
        prev = node;
      }
      this.order = order;
    }
    if (!shown.includes(this.focusKey)) this.focusKey = shown[0] || '';
    this.updateTabStop();
    show(this.empty, entries.length === 0);
    this.updateFindCount(entries.length);
    this.scheduleFit();
    this.app.selectionChanged();
  }

  updateFindCount(all) {
    const q = this.find.trim();
    let text = '';
    if (q && all) text = this.shown.length ? `${this.shown.length} of ${all} shown.` : `No student matches “${visibleText(q)}”.`;
    setText(this.findCount, text);
    // A count is for the screen reader; "no student matches" is for everyone.
    const cls = q && all && !this.shown.length ? 'empty' : 'visually-hidden';
    if (this.findCount.className !== cls) this.findCount.className = cls;
  }

  /** The details of one session changed. */
  updateSession(id) {
    const tile = this.tileForSession(id);
    if (tile && tile.entry) tile.update(tile.entry, this.app.selection.has(tile.key));
  }

  updateSelection() {
    for (const tile of this.tiles.values()) {
      const sel = this.app.selection.has(tile.key) ? 'true' : 'false';
      if (tile.node.getAttribute('aria-selected') !== sel) tile.node.setAttribute('aria-selected', sel);
    }
  }

  pictureArrived(id) {
    const tile = this.tileForSession(id);
    if (tile && tile.visible) this.app.painter.mark(tile.target);
  }

  /** 'fit' (the whole class on screen), or a fixed size: 's', 'm' or 'l'. */
  setSize(size) {
    this.size = size;
    const cls = `size-${size}`;
    if (!this.node.classList.contains(cls)) {
      this.node.classList.remove('size-fit', 'size-s', 'size-m', 'size-l');
      this.node.classList.add(cls);
    }
    // A fixed size is the class's own, not what the last fit left.
    if (size !== 'fit') { this.node.style.removeProperty('--cols'); this.node.style.removeProperty('--tile-w'); }
    this.fitted = '';
    this.fit();
  }

  /** Not live: tiles say their state is unknown. */
  setLive(live) {
    if (this.live === live) return;
    this.live = live;
    this.renderRoster();
  }

  /** The first fit is made at once, before the tiles are painted; later ones wait a moment. */
  scheduleFit() {
    if (!this.fitted) { this.fit(); return; }
    if (!this.fitTimer) this.fitTimer = setTimeout(() => { this.fitTimer = 0; this.fit(); }, FIT_SETTLE_MS);
  }

  /** Labels of one line or two: the grid's class says which. */
  setLines(lines) {
    this.lines = lines;
    if (this.node.classList.contains('lines-2') !== (lines === 2)) this.node.classList.toggle('lines-2', lines === 2);
  }

  /**
   * Fit: columns, tile width and label lines from the grid's inner size and the tiles shown;
   * pictures are then asked for at that size. A fixed size asks for its own, with two lines.
   */
  fit() {
    if (this.size !== 'fit') {
      this.setLines(2);
      if (this.app.thumbs.size !== this.size) { this.app.thumbs.size = this.size; this.app.thumbs.schedule(); }
      return;
    }
    const first = this.shown.length && this.tiles.get(this.shown[0]);
    if (!first) return;
    const px = (v) => parseFloat(v) || 0;
    if (!this.area || !this.area.width) {
      // The first fit, before the tiles are painted: the grid's size is read once.
      const cs = getComputedStyle(this.node);
      const width = this.node.clientWidth - px(cs.paddingLeft) - px(cs.paddingRight);
      if (width <= 0) return;
      this.area = { width, height: this.node.clientHeight - px(cs.paddingTop) - px(cs.paddingBottom) };
    }
    // What a tile takes beyond its picture, from its style alone.
    const ts = getComputedStyle(first.node);
    const padX = px(ts.borderLeftWidth) + px(ts.paddingLeft) + px(ts.paddingRight) + px(ts.borderRightWidth);
    const base = px(ts.borderTopWidth) + px(ts.paddingTop) + px(ts.rowGap) + px(ts.paddingBottom) + px(ts.borderBottomWidth);
    const line = px(getComputedStyle(first.label).lineHeight);
    const f = fitClass({
      // A pixel to spare: tile heights are fractions that the layout rounds.
      width: this.area.width - 1, height: this.area.height - 1, count: this.shown.length,
      gap: px(getComputedStyle(this.node).columnGap), padX, base, line,
    });
    const tileW = Math.floor(f.picture + padX);
    const fitted = `${f.columns}:${tileW}:${f.lines}`;
    if (fitted !== this.fitted) {
      this.fitted = fitted;
      this.setLines(f.lines);
      this.node.style.setProperty('--cols', String(f.columns));
      this.node.style.setProperty('--tile-w', `${tileW}px`);
    }
    const ask = pictureAsk(f.picture);
    const had = this.app.thumbs.size;
    if (!Array.isArray(had) || had[0] !== ask[0] || had[1] !== ask[1]) {
      this.app.thumbs.size = ask;
      this.app.thumbs.schedule();
    }
  }

  /** While some picture says its age, the age goes on. */
  watchAges() {
    if (this.ageTimer) return;
    this.ageTimer = setInterval(() => {
      let any = false;
      for (const tile of this.tiles.values()) {
        if (tile.old) { any = true; if (tile.visible) tile.updateNote(); }
      }
      if (!any) { clearInterval(this.ageTimer); this.ageTimer = 0; }
    }, AGE_EVERY_MS);
  }

  tileFromEvent(e) {
    const node = e.target.closest('.tile');
    return node ? this.tiles.get(node.tileKey) : null;
  }

  onClick(e) {
    const tile = this.tileFromEvent(e);
    if (!tile) return;
    this.focusTile(tile.key);
    this.app.toggleSelected(tile.key);
  }

  updateTabStop() {
    // The listbox itself is reached by Tab and hands focus to the current tile.
    for (const tile of this.tiles.values()) {
      const t = tile.key === this.focusKey ? '0' : '-1';
      if (tile.node.getAttribute('tabindex') !== t) tile.node.setAttribute('tabindex', t);
    }
    this.node.setAttribute('tabindex', this.shown.length ? '-1' : '0');
  }

  focusTile(key) {
    const tile = key && this.tiles.get(key);
    if (!tile) return;
    this.focusKey = key;
    this.updateTabStop();
    tile.node.focus();
  }

  columns() {
    const first = this.shown.length && this.tiles.get(this.shown[0]).node;
    if (!first) return 1;
    const top = first.offsetTop;
    let n = 0;
    for (const key of this.shown) {
      if (this.tiles.get(key).node.offsetTop !== top) break;
      n++;
    }
    return Math.max(1, n);
  }

  onKey(e) {
    const i = this.shown.indexOf(this.focusKey);
    if (i < 0) return;
    let next = -1;
    switch (e.key) {
      case 'ArrowRight': next = i + 1; break;
      case 'ArrowLeft': next = i - 1; break;
      case 'ArrowDown': next = i + this.columns(); break;
      case 'ArrowUp': next = i - this.columns(); break;
      case 'Home': next = 0; break;
      case 'End': next = this.shown.length - 1; break;
      case ' ':
        e.preventDefault();
        this.app.toggleSelected(this.focusKey);
        return;
      case 'Enter':
        e.preventDefault();
        this.app.openLarge(this.focusKey);
        return;
      case 'Escape':
        this.app.selectNone();
        return;
      case 'a': case 'A':
        if (e.ctrlKey || e.metaKey) { e.preventDefault(); this.app.selectAll(); }
        return;
      default:
        return;
    }
    e.preventDefault();
    next = Math.max(0, Math.min(this.shown.length - 1, next));
    this.focusTile(this.shown[next]);
    if (e.shiftKey) this.app.toggleSelected(this.shown[next], true);
  }

  /** Plain details for the close-up. */
  static details(entry) {
    const s = entry.session;
    const rows = [];
    if (entry.kind === 'absent') {
      rows.push(['Address', entry.key], ['State', stateWords(entry)]);
      return rows;
    }
    rows.push(['Address', s.gateway ? `${s.host} through the gateway ${s.gateway}` : s.key || s.host]);
    rows.push(['User', s.userName || '—']);
    rows.push(['State', stateWords(entry)]);
    if (s.platform !== null) rows.push(['System', platformWords(s.platform)]);
    if (s.site) rows.push(['Browser shows', s.site.title ? `${s.site.title} — ${s.site.url}` : s.site.url]);
    if (s.help) rows.push(['Help request', `${s.help.name ? `${s.help.name}: ` : ''}${s.help.message}`]);
    if (s.registration) {
      const a = s.registration.answer;
      if (a) {
        const parts = [['User name', a.userName], ['First name', a.firstName], ['Last name', a.lastName], ['Class', a.className], ['Student ID', a.studentID]]
          .filter(([, v]) => v).map(([k, v]) => `${k}: ${v}`);
        rows.push(['Registration', parts.length ? parts.join('; ') : 'answered with nothing']);
      } else if (s.registration.asked) {
        rows.push(['Registration', 'asked, no answer yet']);
      }
    }
    if (s.agentMessage) rows.push(['Last message from the agent', s.agentMessage]);
    return rows;
  }
}
