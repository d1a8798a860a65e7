// The class at a glance: one tile per student, live or ended, and one for each student on
// the open class list who is not connected. Tiles are options of a listbox: the teacher
// selects them with the mouse or the keyboard. Only tiles on screen draw and ask for pictures.
import { el, byId, setText, show } from './dom.js';
import { compareAddressKeys } from '../lib/addresses.js';
import { platformWords } from '../lib/words.js';

let tileCount = 0;

/** The words of a tile's state, never a colour alone. */
export function stateWords(entry) {
  if (entry.kind === 'absent') return 'Absent: not connected';
  const s = entry.session;
  if (entry.kind === 'ended') return `Ended: ${s.end ? s.end.words : 'the connection ended'}`;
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

class Tile {
  constructor(grid, key) {
    this.key = key;
    this.entry = null;
    this.visible = false;
    this.lastPicture = null;
    this.ctx = null;
    const n = ++tileCount;
    this.nameNode = el('span', { class: 'name', attrs: { id: `tn${n}` } });
    this.userNode = el('span', { class: 'user', attrs: { id: `tu${n}` } });
    this.stateNode = el('div', { class: 'state', attrs: { id: `ts${n}` } });
    this.handNode = el('div', { class: 'hand', attrs: { id: `th${n}` } });
    this.siteNode = el('div', { class: 'site' });
    this.canvas = el('canvas', { attrs: { width: 16, height: 10, 'aria-hidden': 'true' } });
    this.note = el('span', { class: 'pic-note', attrs: { 'aria-hidden': 'true' } });
    this.lockMark = el('span', { class: 'lockmark', text: '■ Locked', attrs: { 'aria-hidden': 'true' } });
    this.node = el('div', {
      class: 'tile',
      attrs: {
        // The name comes from what the tile shows: machine, user, state, hand, site.
        role: 'option', 'aria-selected': 'false', tabindex: '-1',
      },
    },
    el('span', { class: 'check', text: '✓', attrs: { 'aria-hidden': 'true' } }),
    el('div', { class: 'pic' }, this.canvas, this.note, this.lockMark),
    el('div', { class: 'names' }, this.nameNode, ' ', this.userNode),
    this.stateNode, this.handNode, this.siteNode);
    this.node.tileKey = key;
    this.picture = () => (this.entry && this.entry.kind === 'live' ? this.entry.session.picture : null);
    this.isShown = () => this.visible;
    this.target = { canvas: this.canvas, picture: this.picture, visible: this.isShown, onDrawn: (ok) => this.drawn(ok) };
    grid.observer.observe(this.node);
  }

  drawn(ok) {
    setText(this.note, ok ? '' : 'The picture could not be read');
  }

  update(entry, selected) {
    const prevKind = this.entry ? this.entry.kind : '';
    this.entry = entry;
    const s = entry.session;
    setText(this.nameNode, displayName(entry));
    setText(this.userNode, s ? s.userName : '');
    setText(this.stateNode, stateWords(entry));
    setText(this.handNode, s && s.help ? `Hand raised: ${s.help.message}` : '');
    setText(this.siteNode, s && s.site ? `Browser: ${s.site.title || s.site.url}${s.site.title ? ` — ${s.site.url}` : ''}` : '');
    if (s && s.site) this.siteNode.title = s.site.url; else this.siteNode.removeAttribute('title');
    const state = entry.kind !== 'live' ? entry.kind : s.locked && s.state === 'connected' ? 'locked' : s.state;
    const cls = `tile st-${state}`;
    if (this.node.className !== cls) this.node.className = cls;
    show(this.lockMark, state === 'locked');
    const sel = selected ? 'true' : 'false';
    if (this.node.getAttribute('aria-selected') !== sel) this.node.setAttribute('aria-selected', sel);
    if (entry.kind !== 'live' || !s.picture) {
      setText(this.note, entry.kind === 'absent' ? 'Not connected' : entry.kind === 'ended' ? 'Ended'
        : s.state === 'connecting' ? 'Connecting…' : 'Waiting for the picture…');
      if (prevKind === 'live' && entry.kind !== 'live') this.blank();
    }
  }

  blank() {
    this.lastPicture = null;
    if (this.ctx) this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }
}

export class Grid {
  constructor(app) {
    this.app = app;
    this.node = byId('grid');
    this.empty = byId('grid-empty');
    this.tiles = new Map(); // tile key -> Tile
    this.byId = new Map(); // live session id -> tile key
    this.order = [];
    this.sort = 'name';
    this.handsFirst = false;
    this.focusKey = '';
    this.observer = new IntersectionObserver((items) => {
      let changed = false;
      for (const item of items) {
        const tile = this.tiles.get(item.target.tileKey);
        if (!tile || tile.visible === item.isIntersecting) continue;
        tile.visible = item.isIntersecting;
        changed = true;
        if (tile.visible) this.app.painter.mark(tile.target);
      }
      if (changed) this.app.thumbs.schedule();
    }, { root: this.node, rootMargin: '120px 0px' });
    this.node.addEventListener('click', (e) => this.onClick(e));
    this.node.addEventListener('dblclick', (e) => {
      const tile = this.tileFromEvent(e);
      if (tile) this.app.openLarge(tile.key);
    });
    this.node.addEventListener('keydown', (e) => this.onKey(e));
    this.node.addEventListener('focus', (e) => {
      if (e.target === this.node) this.focusTile(this.focusKey || this.order[0]);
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
    for (const s of model.students()) {
      const key = tileKeyOf(s);
      if (taken.has(key)) continue;
      taken.add(key);
      out.push({ key, kind: 'live', session: s });
    }
    for (const [key, s] of model.ended) {
      if (taken.has(key)) continue;
      taken.add(key);
      out.push({ key, kind: 'ended', session: s });
    }
    for (const e of this.app.lists.entries(this.app.lists.active)) {
      if (taken.has(e.address)) continue;
      taken.add(e.address);
      out.push({ key: e.address, kind: 'absent', absent: e, session: null });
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
    }
    return displayName(a).localeCompare(displayName(b), undefined, { numeric: true, sensitivity: 'base' })
      || compareAddressKeys(a.key, b.key);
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
    for (const entry of entries) {
      let tile = this.tiles.get(entry.key);
      if (!tile) { tile = new Tile(this, entry.key); this.tiles.set(entry.key, tile); }
      if (entry.kind === 'live') this.byId.set(entry.session.id, entry.key);
      tile.update(entry, this.app.selection.has(entry.key));
    }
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
    if (!this.tiles.has(this.focusKey)) this.focusKey = order[0] || '';
    this.updateTabStop();
    show(this.empty, entries.length === 0);
    this.app.selectionChanged();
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

  setSize(size) {
    this.node.classList.remove('size-s', 'size-m', 'size-l');
    this.node.classList.add(`size-${size}`);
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
    this.node.setAttribute('tabindex', this.tiles.size ? '-1' : '0');
  }

  focusTile(key) {
    const tile = key && this.tiles.get(key);
    if (!tile) return;
    this.focusKey = key;
    this.updateTabStop();
    tile.node.focus();
  }

  columns() {
    const first = this.order.length && this.tiles.get(this.order[0]).node;
    if (!first) return 1;
    const top = first.offsetTop;
    let n = 0;
    for (const key of this.order) {
      if (this.tiles.get(key).node.offsetTop !== top) break;
      n++;
    }
    return Math.max(1, n);
  }

  onKey(e) {
    const i = this.order.indexOf(this.focusKey);
    if (i < 0) return;
    let next = -1;
    switch (e.key) {
      case 'ArrowRight': next = i + 1; break;
      case 'ArrowLeft': next = i - 1; break;
      case 'ArrowDown': next = i + this.columns(); break;
      case 'ArrowUp': next = i - this.columns(); break;
      case 'Home': next = 0; break;
      case 'End': next = this.order.length - 1; break;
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
    next = Math.max(0, Math.min(this.order.length - 1, next));
    this.focusTile(this.order[next]);
    if (e.shiftKey) this.app.toggleSelected(this.order[next], true);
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
