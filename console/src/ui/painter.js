// Draws pictures into canvases in batches: at most one batch each BATCH_MS, in an animation
// frame, however many pictures arrive. A target marked twice before its batch is drawn once,
// with its newest picture. Drawing 200 pictures a second one frame at a time would make the
// browser commit a new frame 60 times a second; in batches it commits twice. Each frame that
// changes the page costs the browser a few milliseconds beyond its pictures, and a picture
// asked for every second shown half a second late is still that second's.
//
// A picture is decoded only when it is drawn: until then a student's newest picture is kept
// as the bytes it came in, and a newer one takes its place undecoded. So a
// student who sends pictures faster than asked costs the page the pictures it shows, not the
// ones it receives.
import { ThumbnailDecoder, fileFits, rgbaTable } from '../lib/picture.js';
import { takeReceivedPicture } from '../lib/wire.js';
import { base64ToBytes } from '../lib/base64.js';

export const BATCH_MS = 500;
/** A batch that takes longer than this goes on in the next frame, so no task runs long. */
export const SLICE_MS = 8;

export class Painter {
  constructor() {
    this.batchMs = BATCH_MS;
    this.last = 0;
    this.timer = 0;
    this.decoder = new ThumbnailDecoder();
    this.images = new WeakMap(); // rgba buffer -> ImageData over it (no copy)
    this.dirty = new Set();
    this.frame = 0;
    this.drawn = 0; // pictures drawn, for the benchmark
    this.decoded = 0; // pictures decoded
  }

  /**
   * A new picture of a session: kept undecoded when the session is on screen, in place of
   * the one before, drawn or not; let go when it is not on screen. Its bytes are kept as
   * they came (a view of the message).
   */
  take(session, shown) {
    const pic = session.picture;
    const received = takeReceivedPicture(session.id);
    if (!pic) return;
    // The colour table is made as the first picture comes, not in a batch's slice.
    rgbaTable();
    if (!shown) { session.picture = null; return; }
    if (received) {
      pic.bytes = received.bytes;
      pic.width = received.width;
      pic.height = received.height;
    }
  }

  /**
   * target: { canvas, picture(): the session's picture or null, visible(): bool,
   * onDrawn(ok) optional }.
   */
  mark(target) {
    this.dirty.add(target);
    if (this.frame || this.timer) return;
    const wait = this.last + this.batchMs - performance.now();
    if (wait <= 0) this.frame = requestAnimationFrame(() => this.draw());
    else this.timer = setTimeout(() => { this.timer = 0; this.frame = requestAnimationFrame(() => this.draw()); }, wait);
  }

  draw() {
    this.frame = 0;
    const start = performance.now();
    this.last = start;
    for (const t of this.dirty) {
      this.dirty.delete(t);
      if (t.visible()) this.paint(t);
      if (performance.now() - start > SLICE_MS) break;
    }
    if (this.dirty.size && !this.frame) this.frame = requestAnimationFrame(() => this.draw());
  }

  paint(t) {
    const pic = t.picture();
    if (!pic || pic === t.lastPicture) return;
    // One file at a time per target: the newest is drawn once the one being decoded is.
    if (t.decoding) { t.again = true; return; }
    t.lastPicture = pic;
    this.decoded++;
    if (pic.nc === 6) {
      const out = pic.bytes ? this.decoder.decodeBytes(pic.width, pic.height, pic.bytes) : null;
      if (!out) { if (t.onDrawn) t.onDrawn(false); return; }
      let image = this.images.get(out.rgba);
      if (!image) { image = new ImageData(out.rgba, out.width, out.height); this.images.set(out.rgba, image); }
      this.fit(t, out.width, out.height);
      t.ctx.putImageData(image, 0, 0);
      this.drawn++;
      if (t.onDrawn) t.onDrawn(true);
    } else {
      // An image file: the browser decodes it from its bytes, off the main thread, once its
      // header says it is no larger than the page asks for.
      const bytes = pic.bytes;
      if (!bytes || !fileFits(bytes)) { if (t.onDrawn) t.onDrawn(false); return; }
      t.decoding = true;
      const done = () => {
        t.decoding = false;
        if (t.again) { t.again = false; this.mark(t); }
      };
      createImageBitmap(new Blob([bytes])).then((bitmap) => {
        if (t.lastPicture === pic) {
          this.fit(t, bitmap.width, bitmap.height);
          t.ctx.drawImage(bitmap, 0, 0);
          this.drawn++;
          if (t.onDrawn) t.onDrawn(true);
        }
        bitmap.close();
        done();
      }, () => { if (t.onDrawn) t.onDrawn(false); done(); });
    }
  }

  fit(t, w, h) {
    if (!t.ctx) t.ctx = t.canvas.getContext('2d');
    if (t.canvas.width !== w || t.canvas.height !== h) {
      t.canvas.width = w;
      t.canvas.height = h;
    }
  }
}

/** Draws a site's icon (Base64 bytes of an image file) into a small canvas. */
export function drawIcon(canvas, base64) {
  const bytes = base64ToBytes(base64);
  return createImageBitmap(new Blob([bytes])).then((bitmap) => {
    const ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    bitmap.close();
    return true;
  }, () => false);
}
