// Asks for pictures only where they are shown: each tile on screen at the tile's size and
// the chosen refresh, the one opened large bigger and faster, nothing for tiles off screen.
import * as cmd from '../lib/commands.js';
import { LARGEST_PICTURE } from '../lib/picture.js';

export const TILE_PICTURE = { s: [160, 100], m: [240, 150], l: [320, 200] };
export const LARGE_PICTURE = LARGEST_PICTURE;
export const LARGE_INTERVAL_MS = 500;

export class Thumbs {
  constructor({ store, send, isVisible }) {
    this.store = store;
    this.send = send;
    this.isVisible = isVisible; // (id) => tile on screen
    this.size = 'm';
    this.interval = 1000;
    this.largeId = 0;
    this.sent = new Map(); // id -> the wish last sent ('W:H:MS' or 'off')
    this.timer = 0;
  }

  schedule() {
    if (!this.timer) this.timer = setTimeout(() => this.sync(), 30);
  }

  wish(t) {
    if (t.State !== 'connected' || document.hidden) return 'off';
    if (t.Id === this.largeId) return `${LARGE_PICTURE[0]}:${LARGE_PICTURE[1]}:${this.interval ? Math.min(this.interval, LARGE_INTERVAL_MS) : LARGE_INTERVAL_MS}`;
    if (!this.interval || !this.isVisible(t.Id)) return 'off';
    // The grid gives a fitted tile's picture as [w, h], a fixed size by its name.
    const [w, h] = Array.isArray(this.size) ? this.size : TILE_PICTURE[this.size] || TILE_PICTURE.m;
    return `${w}:${h}:${this.interval}`;
  }

  sync() {
    this.timer = 0;
    // While a snapshot comes, the class shown is the one from before it: its wishes wait.
    if (this.store.reading || !this.store.ready) return;
    for (const t of this.store.liveTiles()) {
      const want = this.wish(t);
      const had = this.sent.get(t.Id);
      if (want === had || (want === 'off' && had === undefined)) continue;
      const [w, h, ms] = want.split(':');
      const ok = this.send(want === 'off' ? cmd.setThumbnailOff(t.Id) : cmd.setThumbnail(t.Id, w, h, ms));
      if (ok) this.sent.set(t.Id, want);
    }
  }

  /** After a snapshot nothing we asked for is known to hold: ask again. */
  reset() {
    this.sent.clear();
    this.schedule();
  }

  /** The session is no more: nothing it was asked holds. */
  forget(id) {
    this.sent.delete(id);
  }
}
