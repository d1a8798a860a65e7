// Asks for pictures only where they are shown: each tile on screen at the tile's size and
// the chosen refresh, the one opened large bigger and faster, nothing for tiles off screen.
import * as cmd from '../lib/commands.js';
import { LARGEST_PICTURE } from '../lib/picture.js';

export const TILE_PICTURE = { s: [160, 100], m: [240, 150], l: [320, 200] };
export const LARGE_PICTURE = LARGEST_PICTURE;
export const LARGE_INTERVAL_MS = 500;

export class Thumbs {
  constructor({ model, send, isVisible }) {
    this.model = model;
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

  wish(s) {
    if (s.state !== 'connected' || document.hidden) return 'off';
    if (s.id === this.largeId) return `${LARGE_PICTURE[0]}:${LARGE_PICTURE[1]}:${this.interval ? Math.min(this.interval, LARGE_INTERVAL_MS) : LARGE_INTERVAL_MS}`;
    if (!this.interval || !this.isVisible(s.id)) return 'off';
    // The grid gives a fitted tile's picture as [w, h], a fixed size by its name.
    const [w, h] = Array.isArray(this.size) ? this.size : TILE_PICTURE[this.size] || TILE_PICTURE.m;
    return `${w}:${h}:${this.interval}`;
  }

  sync() {
    this.timer = 0;
    for (const s of this.model.students()) {
      const want = this.wish(s);
      const had = this.sent.get(s.id);
      if (want === had || (want === 'off' && had === undefined)) continue;
      const [w, h, ms] = want.split(':');
      const ok = this.send(want === 'off' ? cmd.setThumbnailOff(s.id) : cmd.setThumbnail(s.id, w, h, ms));
      if (ok) this.sent.set(s.id, want);
    }
  }

  /** After a snapshot nothing we asked for is known to hold: ask again. */
  reset() {
    this.sent.clear();
    this.schedule();
  }

  forget(id) {
    this.sent.delete(id);
  }

  /** The session (re)connected: its agent knows nothing of what we asked. */
  connected(id) {
    this.sent.delete(id);
    this.schedule();
  }

  /** Another page changed this session's pictures: ours are asked for again if we show it. */
  changedElsewhere(id) {
    if (this.sent.has(id) && this.sent.get(id) !== 'off') {
      this.sent.delete(id);
      this.schedule();
    }
  }
}
