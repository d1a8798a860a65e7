import { test } from 'node:test';
import assert from 'node:assert/strict';
import { decodeBase64Into, decodedLength, Base64Decoder } from '../../src/lib/base64.js';
import { ThumbnailDecoder, rgb565ToRgba, rowStride } from '../../src/lib/picture.js';

test('Base64 decodes as Node does, with and without padding', () => {
  for (let n = 0; n < 40; n++) {
    const bytes = Buffer.from(Array.from({ length: n }, (_, i) => (i * 37 + n) & 255));
    for (const text of [bytes.toString('base64'), bytes.toString('base64').replace(/=+$/, '')]) {
      const out = new Uint8Array(decodedLength(text));
      const len = decodeBase64Into(text, out);
      assert.deepEqual(Buffer.from(out.subarray(0, len)), bytes);
    }
  }
  const d = new Base64Decoder();
  const first = d.decode(Buffer.alloc(300, 7).toString('base64'));
  assert.equal(first.length, 300);
  const buffer = d.buffer;
  d.decode(Buffer.alloc(30, 1).toString('base64'));
  assert.equal(d.buffer, buffer, 'the buffer is reused');
});

function bitmap(width, height, pixel) {
  // Rows from the bottom, each padded to 4 bytes, cut to width × height × 2 bytes.
  const stride = rowStride(width);
  const buf = Buffer.alloc(stride * height);
  for (let row = 0; row < height; row++) {
    for (let x = 0; x < width; x++) buf.writeUInt16LE(pixel(x, height - 1 - row), row * stride + x * 2);
  }
  return buf.subarray(0, width * height * 2);
}

test('RGB565 pictures come out the right way up, padding skipped', () => {
  const colours = { red: [0xf800, [255, 0, 0]], green: [0x07e0, [0, 255, 0]], blue: [0x001f, [0, 0, 255]], white: [0xffff, [255, 255, 255]] };
  for (const [width, height] of [[2, 2], [3, 2], [5, 3], [1, 1]]) {
    // Top row red, the rest blue, except the last pixel of each row green.
    const pick = (x, y) => (x === width - 1 && width > 1 ? 'green' : y === 0 ? 'red' : 'blue');
    const data = bitmap(width, height, (x, y) => colours[pick(x, y)][0]).toString('base64');
    const pic = new ThumbnailDecoder().decode(width, height, data);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const i = (y * width + x) * 4;
        const want = colours[pick(x, y)][1];
        // With odd widths the top row lies partly past the end: it reads as black.
        const stride = rowStride(width);
        const lost = (height - 1 - y) * stride + x * 2 + 2 > width * height * 2;
        assert.deepEqual([...pic.rgba.subarray(i, i + 4)], lost ? [0, 0, 0, 255] : [...want, 255], `${width}x${height} at ${x},${y}`);
      }
    }
  }
});

test('short or empty bitmaps are filled with black; bad sizes are refused', () => {
  const rgba = new Uint8ClampedArray(4 * 4 * 4).fill(9);
  rgb565ToRgba(new Uint8Array(0), 4, 4, rgba);
  assert.ok(rgba.every((v, i) => v === (i % 4 === 3 ? 255 : 0)));
  const d = new ThumbnailDecoder();
  assert.equal(d.decode(0, 10, ''), null);
  assert.equal(d.decode(100000, 100000, ''), null);
  const a = d.decode(4, 4, 'AAAA').rgba;
  assert.equal(d.decode(4, 4, 'AAAA').rgba, a, 'one buffer per size, reused');
});

test('a picture taken into its holder\'s buffer decodes the same, and the buffer is reused', async () => {
  const { takeBytes } = await import('../../src/lib/picture.js');
  const data = bitmap(3, 2, (x, y) => (x + y) * 0x0841).toString('base64');
  const holder = {};
  const bytes = takeBytes(holder, data);
  const d = new ThumbnailDecoder();
  assert.deepEqual([...d.decodeBytes(3, 2, bytes).rgba], [...new ThumbnailDecoder().decode(3, 2, data).rgba]);
  const buffer = holder.pictureBuffer;
  takeBytes(holder, data);
  assert.equal(holder.pictureBuffer, buffer);
});
