// The class at a glance: one tile per student the host tells of, live or ended, and one for
// each student on the open class list who is not connected. Tiles are options of a listbox:
// the teacher selects them with the mouse or the keyboard. By default they size themselves
// so that the whole class is on screen; only tiles on screen draw and ask for pictures.
import { byId, setText, show } from './dom.js';
import { Tile, displayName, addressOf, stateRoom } from './tile.js';
import { GridKeys } from './grid_keys.js';
import { compareAddressKeys } from '../lib/addresses.js';
import { fitClass, fitHolds, pictureAsk } from '../lib/fit.js';
import { orderTiles } from '../lib/tile_order.js';
import { visibleText, matchesFind } from '../lib/visible_text.js';

const AGE_EVERY_MS = 5000;
/** Tiles that come or go together are fitted once: every fit moves every tile. */
const FIT_SETTLE_MS = 300;
/** Students who keep coming are shown at least this often. */
const FIT_MOST_MS = 1000;
/** Tiles are made for this long at most in one task; the rest in the next, so no task runs long. */
const MAKE_MS = 8;
/** Tiles that waited for a fit are shown this many a task: the browser lays out each slice apart. */
const SHOW_AT_ONCE = 24;
/** Names in the order a teacher reads them: "PC-2" before "PC-10", case aside (made when first needed). */
let names = null;
const byName = (a, b) => (names || (names = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' }))).compare(a, b);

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
    this.fitFor = null; // { count, capacity, width, height } of that fit
    this.sortedBy = ''; // what the order was last sorted by
    this.lines = 1;
    // What every tile needs to lay out its state, changed by each fit.
    this.textWidths = new Map();
    this.font = '';
    this.layout = { lines: 2, room: Infinity, gap: 0, width: (text) => this.textWidth(text) };
    this.fitTimer = 0;
    this.rosterTimer = 0;
    this.showTimer = 0;
    this.showing = []; // keys of tiles to show, in slices (release)
    this.shownCount = 0; // tiles the find box lets through, made or still to make
    this.metrics = null; // what a tile takes beyond its picture, from the style (tileMetrics)
    this.held = new Set(); // keys of tiles that wait, unseen, for the fit that makes room for them
    this.heldSince = 0;
    this.fitting = false;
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
      // Students still coming are fitted once they stop (see scheduleFit).
      if (!(this.heldSince && this.fitTimer)) this.fit();
    }).observe(this.node);
    this.keys = new GridKeys(this);
    // What sorting names and measuring words first cost (some milliseconds each) is paid
    // while the page waits for its class, not in the task that draws it.
    if (typeof requestIdleCallback === 'function') {
      requestIdleCallback(() => {
        byName('PC-1', 'PC-2');
        if (!this.font) { this.font = this.tileMetrics().font; this.textWidth('Connected'); }
      });
    }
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

  /** The order chosen: raised hands first if asked, then by address or by name. */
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
    return byName(displayName(a), displayName(b))
      || compareAddressKeys(a.key, b.key) || (a.tile && b.tile ? a.tile.Order - b.tile.Order : 0);
  }

  matches(entry) {
    if (!this.find.trim()) return true;
    const t = entry.tile;
    return matchesFind(this.find, [displayName(entry), t ? t.User : '', addressOf(entry), entry.key]);
  }

  /**
   * What the order is sorted by: the teacher's choice, and with raised hands first, who has
   * a hand up. When it changes, the tiles are sorted again at once.
   */
  sortKey(entries) {
    const hands = this.handsFirst ? entries.filter((e) => e.tile && e.tile.Help).map((e) => e.key).join('|') : '';
    return `${this.sort}:${this.handsFirst}:${hands}`;
  }

  /**
   * The tiles in order. Sorted whole when the teacher's choice changed or at the fit's next
   * step (`resort`), when every tile moves anyway; otherwise every tile keeps its place, so
   * that a student whose name comes, or who comes, moves no one.
   */
  ordered(entries, resort) {
    const sortKey = this.sortKey(entries);
    const whole = resort || sortKey !== this.sortedBy;
    if (whole) this.sortedBy = sortKey;
    return orderTiles(entries, {
      before: this.order, resort: whole, compare: (a, b) => this.compare(a, b),
      idOf: (key) => { const t = this.tiles.get(key); return t && t.entry && t.entry.tile ? t.entry.tile.Id : undefined; },
    });
  }

  /**
   * Tiles came or went, or the order may have changed: rebuild the roster. A class that
   * comes at once (a page opened on 200 students) is made in slices of MAKE_MS, each in its
   * own task, not laid out until it is fitted whole.
   */
  renderRoster(resort = false) {
    if (this.rosterTimer) { clearTimeout(this.rosterTimer); this.rosterTimer = 0; }
    const entries = this.ordered(this.entries(), resort);
    const keep = new Set(entries.map((e) => e.key));
    for (const [key, tile] of this.tiles) {
      if (!keep.has(key)) {
        this.observer.unobserve(tile.node);
        tile.node.remove();
        this.tiles.delete(key);
        this.held.delete(key);
        this.app.page.selection.delete(key);
      }
    }
    const matching = entries.map((e) => this.matches(e));
    this.shownCount = matching.filter(Boolean).length;
    this.byId.clear();
    const shown = [];
    const made = [];
    const start = performance.now();
    let later = false;
    entries.forEach((entry, i) => {
      let tile = this.tiles.get(entry.key);
      if (!tile) {
        if (made.length && performance.now() - start > MAKE_MS) { later = true; return; }
        tile = new Tile(entry.key, this.pictureOf, this.layout);
        this.tiles.set(entry.key, tile);
        this.observer.observe(tile.node);
        made.push(tile);
      }
      if (entry.kind === 'live') this.byId.set(entry.tile.Id, entry.key);
      tile.update(entry, this.app.page.selection.has(entry.key));
      if (tile.node.hidden === matching[i]) tile.node.hidden = !matching[i];
      if (matching[i]) shown.push(entry.key);
    });
    this.shown = shown;
    // Students who come when the tiles shown do not hold them (a class told at once, a burst
    // of students announced) are shown together, once a fit has made room for them all:
    // until then they take no one's place (they come after the others), are not seen and
    // are not laid out.
    const holding = this.size === 'fit' && made.length > 0 && !fitHolds(this.fitFor, this.shownCount, this.area);
    if (holding) for (const t of made) { t.node.style.display = 'none'; this.held.add(t.key); }
    this.arrange(entries.map((e) => e.key).filter((k) => this.tiles.has(k)));
    this.keys.shownChanged();
    show(this.empty, entries.length === 0);
    this.updateFindCount(entries.length);
    if (later) this.rosterTimer = setTimeout(() => { this.rosterTimer = 0; this.renderRoster(); }, 0);
    this.scheduleFit(holding);
    this.app.selectionChanged();
  }

  /** Puts the tiles' nodes in `order`, moving only what is out of place, so that focus and scroll stay. */
  arrange(order) {
    if (order.length === this.order.length && order.every((k, i) => k === this.order[i])) return;
    let prev = null;
    for (const key of order) {
      const node = this.tiles.get(key).node;
      const want = prev ? prev.nextSibling : this.node.firstChild;
      if (node !== want) this.node.insertBefore(node, want);
      prev = node;
    }
    this.order = order;
  }

  updateFindCount(all) {
    const q = this.find.trim();
    let text = '';
    if (q && all) text = this.shownCount ? `${this.shownCount} of ${all} shown.` : `No student matches “${visibleText(q)}”.`;
    setText(this.findCount, text);
    // A count is for the screen reader; "no student matches" is for everyone.
    const cls = q && all && !this.shownCount ? 'empty' : 'visually-hidden';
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
    this.fitFor = null;
    this.fit();
  }

  /** Not live: tiles say their state is unknown. */
  setLive(live) {
    if (this.live === live) return;
    this.live = live;
    this.renderRoster();
  }

  /**
   * A fit waits a moment: tiles that come or go together are fitted once. While students
   * keep coming (`coming`) it waits until none has come for that moment, at most FIT_MOST_MS.
   */
  scheduleFit(coming = false) {
    if (this.fitting) return; // the roster is being sorted by the fit itself
    if (coming) {
      const now = performance.now();
      if (!this.heldSince) this.heldSince = now;
      clearTimeout(this.fitTimer);
      const wait = Math.max(0, Math.min(FIT_SETTLE_MS, this.heldSince + FIT_MOST_MS - now));
      this.fitTimer = setTimeout(() => { this.fitTimer = 0; this.fit(); }, wait);
      return;
    }
    if (!this.fitted) { this.fit(); return; }
    if (!this.fitTimer) this.fitTimer = setTimeout(() => { this.fitTimer = 0; this.fit(); }, FIT_SETTLE_MS);
  }

  /**
   * The tiles that waited for room are shown, in the fit just made: SHOW_AT_ONCE a task, in
   * their order, each slice after the last, so that none moves another.
   */
  release() {
    this.heldSince = 0;
    for (const key of this.order) if (this.held.has(key)) this.showing.push(key);
    this.held.clear();
    if (!this.showTimer) this.showSome();
  }

  showSome() {
    this.showTimer = 0;
    for (const key of this.showing.splice(0, SHOW_AT_ONCE)) {
      const tile = this.tiles.get(key);
      if (tile) tile.node.style.removeProperty('display');
    }
    if (this.showing.length) this.showTimer = setTimeout(() => this.showSome(), 0);
  }

  /** Labels of one line or two: the grid's class says which. */
  setLines(lines) {
    this.lines = lines;
    if (this.node.classList.contains('lines-2') !== (lines === 2)) this.node.classList.toggle('lines-2', lines === 2);
  }

  /** A text's width in pixels as a tile's label shows it (measured, not laid out). */
  textWidth(text) {
    let w = this.textWidths.get(text);
    if (w === undefined) {
      if (!this.measurer) this.measurer = document.createElement('canvas').getContext('2d');
      this.measurer.font = this.font;
      w = this.measurer.measureText(text).width;
      if (this.textWidths.size > 256) this.textWidths.clear();
      this.textWidths.set(text, w);
    }
    return w;
  }

  /**
   * What a tile takes beyond its picture, and its label's font, read once from the style on
   * a tile made for it: read later, with a class of tiles just made, it would make the
   * browser lay them all out at once.
   */
  tileMetrics() {
    if (this.metrics) return this.metrics;
    const px = (v) => parseFloat(v) || 0;
    const probe = new Tile('', () => null);
    probe.node.style.visibility = 'hidden';
    this.node.append(probe.node);
    const ts = getComputedStyle(probe.node);
    const ls = getComputedStyle(probe.label);
    this.metrics = {
      padX: px(ts.borderLeftWidth) + px(ts.paddingLeft) + px(ts.paddingRight) + px(ts.borderRightWidth),
      base: px(ts.borderTopWidth) + px(ts.paddingTop) + px(ts.rowGap) + px(ts.paddingBottom) + px(ts.borderBottomWidth),
      line: px(ls.lineHeight), font: ls.font, em: px(ls.fontSize) || 12, gap: px(ls.columnGap),
      gridGap: px(getComputedStyle(this.node).columnGap),
    };
    probe.node.remove();
    return this.metrics;
  }

  /** The room tiles with pictures `inner` pixels across leave their state. */
  setStateRoom(lines, inner) {
    const m = this.tileMetrics();
    if (m.font !== this.font) { this.font = m.font; this.textWidths.clear(); }
    const l = this.layout;
    const room = stateRoom(lines, inner, m.em);
    if (l.lines === lines && l.room === room && l.gap === m.gap) return;
    Object.assign(l, { lines, room, gap: m.gap });
    for (const tile of this.tiles.values()) tile.placeState();
  }

  /**
   * Fit: columns, tile width and label lines from the grid's inner size and the number of
   * tiles shown; pictures are then asked for at that size. A fixed size asks for its own,
   * with two lines.
   *
   * A fit moves every tile, so the tiles keep their size while they all still fit whole and
   * the class did not shrink: students who come into the room left by the last fit move
   * no one. A burst of students is one change, and the order is sorted again with it.
   */
  fit() {
    if (this.fitting) return; // the fit itself sorts the roster
    const px = (v) => parseFloat(v) || 0;
    if (this.size !== 'fit') {
      this.release();
      this.setLines(2);
      const w = px(getComputedStyle(this.node).getPropertyValue('--tile-w'));
      if (w) this.setStateRoom(2, w - this.tileMetrics().padX);
      if (this.app.thumbs.size !== this.size) { this.app.thumbs.size = this.size; this.app.thumbs.schedule(); }
      return;
    }
    const count = this.shownCount;
    if (!count) { this.release(); return; }
    if (!this.area || !this.area.width) {
      // The first fit, before the grid was laid out: its size is read once.
      const cs = getComputedStyle(this.node);
      const width = this.node.clientWidth - px(cs.paddingLeft) - px(cs.paddingRight);
      if (width <= 0) return;
      this.area = { width, height: this.node.clientHeight - px(cs.paddingTop) - px(cs.paddingBottom) };
    }
    // A student who came fills the room left: nothing moves.
    if (fitHolds(this.fitFor, count, this.area)) { this.release(); return; }
    const { padX, base, line, gridGap } = this.tileMetrics();
    const f = fitClass({
      // A pixel to spare: tile heights are fractions that the layout rounds.
      width: this.area.width - 1, height: this.area.height - 1, count, gap: gridGap, padX, base, line,
    });
    this.fitFor = { count, capacity: f.fits ? f.capacity : count, width: this.area.width, height: this.area.height };
    const tileW = Math.floor(f.picture + padX);
    const fitted = `${f.columns}:${tileW}:${f.lines}`;
    // No tile seen yet (they all waited for this fit): they may take the order chosen freely.
    const unseen = this.held.size > 0 && this.held.size === this.tiles.size;
    this.fitting = true;
    if (unseen) this.renderRoster(true);
    if (fitted !== this.fitted) {
      const step = this.fitted !== '' && !unseen;
      this.fitted = fitted;
      this.setLines(f.lines);
      this.node.style.setProperty('--cols', String(f.columns));
      this.node.style.setProperty('--tile-w', `${tileW}px`);
      this.setStateRoom(f.lines, f.picture);
      // Every tile moves now: the order is sorted in the same step.
      if (step) this.renderRoster(true);
    }
    this.fitting = false;
    this.release();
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
