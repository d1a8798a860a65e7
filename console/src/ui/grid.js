// The class at a glance: one tile per student the host tells of, live or ended, and one for
// each student on the open class list who is not connected. Tiles are options of a listbox:
// the teacher selects them with the mouse or the keyboard. By default they size themselves
// so that the whole class is on screen; only tiles on screen draw and ask for pictures.
import { byId, setText, show } from './dom.js';
import { Tile, displayName, addressOf } from './tile.js';
import { GridKeys } from './grid_keys.js';
import { compareAddressKeys } from '../lib/addresses.js';
import { fitClass, pictureAsk } from '../lib/fit.js';
import { visibleText, matchesFind } from '../lib/visible_text.js';

const AGE_EVERY_MS = 5000;
/** Tiles that come or go together are fitted once: every fit moves every tile. */
const FIT_SETTLE_MS = 300;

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
    this.fitted = ''; // the fit last applied, as "columns:tile width:label lines"
    this.lines = 1;
    this.fitTimer = 0;
    this.ageTimer = 0;
    this.pictureOf = (id) => { const h = app.pictures.get(id); return h ? h.picture : null; };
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
    this.keys = new GridKeys(this);
    this.findBox.addEventListener('input', () => {
      this.find = this.findBox.value;
      this.renderRoster();
      this.app.thumbs.schedule();
    });
    this.node.addEventListener('click', (e) => {
      const tile = this.tileFromEvent(e);
      if (!tile) return;
      this.keys.focusTile(tile.key);
      this.app.toggleSelected(tile.key);
    });
    this.node.addEventListener('dblclick', (e) => {
      const tile = this.tileFromEvent(e);
      if (tile) this.app.openLarge(tile.key);
    });
  }

  isVisible(id) {
    const key = this.byId.get(id);
    const tile = key && this.tiles.get(key);
    return !!tile && tile.visible;
  }

  tileFromEvent(e) {
    const node = e.target.closest('.tile');
    return node ? this.tiles.get(node.tileKey) : null;
  }

  /** What a key's tile shows now: the host's tile, or a student of the open class list. */
  entryOf(key) {
    const t = this.app.store.tiles.get(key);
    if (t) return { key, kind: t.State === 'ended' ? 'ended' : 'live', tile: t, live: this.live };
    const absent = this.app.lists.entries(this.app.lists.active).find((e) => e.address === key);
    return absent ? { key, kind: 'absent', absent, tile: null, live: this.live } : null;
  }

  entries() {
    const out = [];
    for (const t of this.app.store.tiles.values()) {
      out.push({ key: t.Key, kind: t.State === 'ended' ? 'ended' : 'live', tile: t, live: this.live });
    }
    const taken = this.app.store.tiles;
    const listed = new Set();
    for (const e of this.app.lists.entries(this.app.lists.active)) {
      if (taken.has(e.address) || listed.has(e.address)) continue;
      listed.add(e.address);
      out.push({ key: e.address, kind: 'absent', absent: e, tile: null, live: this.live });
    }
    return out;
  }

  compare(a, b) {
    if (this.handsFirst) {
      const ha = a.tile && a.tile.Help ? 1 : 0;
      const hb = b.tile && b.tile.Help ? 1 : 0;
      if (ha !== hb) return hb - ha;
    }
    if (this.sort === 'address') {
      const c = compareAddressKeys(a.key, b.key);
      if (c) return c;
    } else {
      // A student whose name has not come yet waits after the named ones, in the order the
      // host announced them: as names come in that order, no tile moves when one does.
      const ua = a.kind === 'live' && !a.tile.Name ? 1 : 0;
      const ub = b.kind === 'live' && !b.tile.Name ? 1 : 0;
      if (ua !== ub) return ua - ub;
      if (ua) return a.tile.Order - b.tile.Order;
    }
    return displayName(a).localeCompare(displayName(b), undefined, { numeric: true, sensitivity: 'base' })
      || compareAddressKeys(a.key, b.key) || (a.tile && b.tile ? a.tile.Order - b.tile.Order : 0);
  }

  matches(entry) {
    if (!this.find.trim()) return true;
    const t = entry.tile;
    return matchesFind(this.find, [displayName(entry), t ? t.User : '', addressOf(entry), entry.key]);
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
        this.app.page.selection.delete(key);
      }
    }
    this.byId.clear();
    const order = entries.map((e) => e.key);
    const sameOrder = order.length === this.order.length && order.every((k, i) => k === this.order[i]);
    const shown = [];
    for (const entry of entries) {
      let tile = this.tiles.get(entry.key);
      if (!tile) {
        tile = new Tile(entry.key, this.pictureOf);
        this.tiles.set(entry.key, tile);
        this.observer.observe(tile.node);
      }
      if (entry.kind === 'live') this.byId.set(entry.tile.Id, entry.key);
      tile.update(entry, this.app.page.selection.has(entry.key));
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
    this.keys.shownChanged();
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

  /** One tile changed, nothing else: it alone is drawn again. */
  updateTile(key) {
    const tile = this.tiles.get(key);
    const entry = tile && this.entryOf(key);
    if (!entry) return;
    const wasLive = tile.entry && tile.entry.kind === 'live' ? tile.entry.tile.Id : 0;
    if (wasLive && this.byId.get(wasLive) === key) this.byId.delete(wasLive);
    if (entry.kind === 'live') this.byId.set(entry.tile.Id, key);
    tile.update(entry, this.app.page.selection.has(key));
  }

  updateSelection() {
    for (const tile of this.tiles.values()) {
      const sel = this.app.page.selection.has(tile.key) ? 'true' : 'false';
      if (tile.node.getAttribute('aria-selected') !== sel) tile.node.setAttribute('aria-selected', sel);
    }
  }

  pictureArrived(id) {
    const key = this.byId.get(id);
    const tile = key && this.tiles.get(key);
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
}
