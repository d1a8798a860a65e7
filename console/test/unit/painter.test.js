// The painter keeps each student's newest picture undecoded and decodes it only when it
// draws, at its own pace: pictures that come faster than it draws are never decoded. The
// browser's drawing calls are stood in for, and count what they are given.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { Painter } from '../../src/ui/painter.js';
import { parseMessage } from '../../src/lib/wire.js';
import { ThumbnailDecoder, rowStride } from '../../src/lib/picture.js';

let frames = []; // animation frames asked for and not run yet
let bitmaps = []; // picture files handed to the browser to decode: { bytes, resolve }

beforeEach(() => {
  frames = [];
  bitmaps = [];
  globalThis.requestAnimationFrame = (f) => { frames.push(f); return frames.length; };
  globalThis.ImageData = class { constructor(data, width, height) { Object.assign(this, { data, width, height }); } };
  globalThis.createImageBitmap = async (blob) => {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    return new Promise((resolve) => bitmaps.push({ bytes, resolve: () => resolve({ width: 4, height: 2, close() {} }) }));
  };
});

function runFrames() {
  const now = frames;
  frames = [];
  for (const f of now) f();
}

/** A canvas whose context records what is drawn into it. */
function canvas() {
  const drawn = [];
  const ctx = {
    putImageData: (image) => drawn.push([...new Uint32Array(image.data.buffer, 0, 1)][0]),
    drawImage: (bitmap) => drawn.push(bitmap),
  };
  return { width: 0, height: 0, drawn, getContext: () => ctx };
}

/** A student as the class model keeps it, and the target that shows it. */
function student(id) {
  const s = { id, picture: null };
  const c = canvas();
  return { s, c, target: { canvas: c, picture: () => s.picture, visible: () => true } };
}

/** A binary picture message of `id`: 2 × 1 RGB565 pixels, both `pixel`. */
function rows(id, pixel) {
  const out = new Uint8Array(12 + rowStride(2));
  const v = new DataView(out.buffer);
  v.setUint8(0, 1);
  v.setUint8(1, 1);
  v.setUint16(2, 12, true);
  v.setUint32(4, id, true);
  v.setUint16(8, 2, true);
  v.setUint16(10, 1, true);
  v.setUint16(12, pixel, true);
  v.setUint16(14, pixel, true);
  return out.buffer;
}

/** A picture arrives as the page takes it: read, kept as the student's newest, given to the painter. */
function arrive(painter, one, message) {
  const { picture } = parseMessage(message);
  one.s.picture = { nc: picture.nc, width: picture.width, height: picture.height };
  painter.take(one.s, true);
  painter.mark(one.target);
}

/** Counts the painter's decodes of RGB565 rows, as they happen. */
function countDecodes(painter) {
  const counted = { n: 0 };
  const bytes = painter.decoder.decodeBytes.bind(painter.decoder);
  painter.decoder.decodeBytes = (...a) => { counted.n++; return bytes(...a); };
  return counted;
}

/** The first pixel of 2 × 1 pixels `pixel` as the page draws it (an RGBA word). */
function drawnAs(pixel) {
  const out = new ThumbnailDecoder().decodeBytes(2, 1, new Uint8Array([pixel & 255, pixel >> 8, pixel & 255, pixel >> 8]));
  return new Uint32Array(out.rgba.buffer, 0, 1)[0];
}

/** A painter whose first batch may be drawn at once. */
function painterNow() {
  const painter = new Painter();
  painter.last = -1e9;
  return painter;
}

test('pictures that come before a batch are not decoded: only each student\'s newest is, when drawn', () => {
  const painter = painterNow();
  const decodes = countDecodes(painter);
  const a = student(65536);
  const b = student(65537);
  for (let pixel = 1; pixel <= 50; pixel++) arrive(painter, a, rows(65536, pixel));
  arrive(painter, b, rows(65537, 0xf800));
  assert.equal(decodes.n, 0, 'nothing is decoded as it arrives');
  assert.equal(frames.length, 1, 'one batch is asked for, however many arrive');
  runFrames();
  assert.equal(decodes.n, 2, 'one decode per student');
  assert.equal(painter.decoded, 2);
  assert.deepEqual(a.c.drawn, [drawnAs(50)], 'the newest picture is the one drawn');
  assert.deepEqual(b.c.drawn, [drawnAs(0xf800)]);

  // Until the next batch, newer pictures replace each other undecoded; the batch waits for
  // the painter's own pace.
  for (let pixel = 1; pixel <= 20; pixel++) arrive(painter, a, rows(65536, pixel));
  assert.equal(frames.length, 0, 'the next batch waits for its time');
  assert.equal(decodes.n, 2);
});

test('a picture file is decoded one at a time per target, the newest next', async () => {
  const painter = painterNow();
  painter.batchMs = 0;
  const a = student(65536);
  // A PNG header that says 4 × 2, then a byte that tells the pictures apart.
  const png = (n) => {
    const bytes = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 0, 0, 4, 0, 0, 0, 2, n];
    const out = new Uint8Array(12 + bytes.length);
    const v = new DataView(out.buffer);
    v.setUint8(0, 1);
    v.setUint8(1, 2);
    v.setUint16(2, 12, true);
    v.setUint32(4, 65536, true);
    out.set(bytes, 12);
    return out.buffer;
  };
  arrive(painter, a, png(1));
  runFrames();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(bitmaps.length, 1, 'the first is being decoded');
  for (let n = 2; n <= 5; n++) {
    arrive(painter, a, png(n));
    await new Promise((r) => setTimeout(r, 0));
    runFrames();
  }
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(bitmaps.length, 1, 'no second decode while the first is not done');
  bitmaps[0].resolve();
  await new Promise((r) => setTimeout(r, 0));
  runFrames();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(bitmaps.length, 2, 'then the newest');
  assert.equal(bitmaps[1].bytes.at(-1), 5);
  bitmaps[1].resolve();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(a.c.drawn.length, 2, 'the first as it was decoded, then the newest');
  assert.equal(painter.decoded, 2, 'the three between were never decoded');
});
