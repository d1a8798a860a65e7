import { test } from 'node:test';
import assert from 'node:assert/strict';
import { decodeBase64Into, decodedLength } from '../../src/lib/base64.js';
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
    const data = bitmap(width, height, (x, y) => colours[pick(x, y)][0]);
    const pic = new ThumbnailDecoder().decodeBytes(width, height, data);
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
  assert.equal(d.decodeBytes(0, 10, new Uint8Array(0)), null);
  assert.equal(d.decodeBytes(100000, 100000, new Uint8Array(0)), null);
  const a = d.decodeBytes(4, 4, new Uint8Array(3)).rgba;
  assert.equal(d.decodeBytes(4, 4, new Uint8Array(3)).rgba, a, 'one buffer per size, reused');
});

// ---- binary pictures and picture files' sizes --------------------------------------------

/** A picture message as the host makes it: the 12-byte header, then `bytes`. */
function message(format, id, width, height, bytes, { kind = 1, start = 12 } = {}) {
  const out = new Uint8Array(start + bytes.length);
  const v = new DataView(out.buffer);
  v.setUint8(0, kind);
  v.setUint8(1, format);
  v.setUint16(2, start, true);
  v.setUint32(4, id, true);
  v.setUint16(8, width, true);
  v.setUint16(10, height, true);
  out.set(bytes, start);
  return out.buffer;
}

function withHeaderLength(buffer, length) {
  new DataView(buffer).setUint16(2, length, true);
  return buffer;
}

const be = (n, bytes) => Array.from({ length: bytes }, (_, i) => (n >>> (8 * (bytes - 1 - i))) & 255);
const le = (n, bytes) => Array.from({ length: bytes }, (_, i) => (n >>> (8 * i)) & 255);
const ascii = (text) => [...text].map((c) => c.charCodeAt(0));

// Headers of each kind of file, written from the formats, saying `w` × `h`.
const FILES = {
  png: (w, h) => [0x89, ...ascii('PNG\r\n\x1a\n'), ...be(13, 4), ...ascii('IHDR'), ...be(w, 4), ...be(h, 4), 8, 6, 0, 0, 0],
  // Segments before the frame (APP0, a comment, fill bytes) are skipped.
  jpeg: (w, h) => [0xff, 0xd8, 0xff, 0xe0, ...be(16, 2), ...ascii('JFIF\0'), 1, 1, 0, 0, 1, 0, 1, 0, 0,
    0xff, 0xfe, ...be(5, 2), ...ascii('hi!'), 0xff, 0xff, 0xc2, ...be(11, 2), 8, ...be(h, 2), ...be(w, 2), 1, 1, 0x11, 0],
  gif: (w, h) => [...ascii('GIF89a'), ...le(w, 2), ...le(h, 2), 0, 0, 0, 0x2c, 0, 0, 0, 0, ...le(w, 2), ...le(h, 2), 0],
  bmp: (w, h) => [...ascii('BM'), ...le(0, 4), 0, 0, 0, 0, ...le(54, 4), ...le(40, 4), ...le(w, 4), ...le(h, 4), 1, 0, 24, 0],
  bmpTopDown: (w, h) => [...ascii('BM'), ...le(0, 4), 0, 0, 0, 0, ...le(54, 4), ...le(40, 4), ...le(w, 4), ...le(-h, 4), 1, 0],
  bmpCore: (w, h) => [...ascii('BM'), ...le(0, 4), 0, 0, 0, 0, ...le(26, 4), ...le(12, 4), ...le(w, 2), ...le(h, 2), 1, 0, 24, 0],
  webpLossy: (w, h) => [...ascii('RIFF'), ...le(30, 4), ...ascii('WEBPVP8 '), ...le(18, 4), 0x30, 0x01, 0x00, 0x9d, 0x01, 0x2a,
    ...le(w, 2), ...le(h, 2), 0, 0],
  webpLossless: (w, h) => [...ascii('RIFF'), ...le(30, 4), ...ascii('WEBPVP8L'), ...le(10, 4), 0x2f,
    ...le(((w - 1) & 0x3fff) | (((h - 1) & 0x3fff) << 14), 4), 0, 0, 0, 0, 0],
  webpExtended: (w, h) => [...ascii('RIFF'), ...le(30, 4), ...ascii('WEBPVP8X'), ...le(10, 4), 0, 0, 0, 0,
    ...le(w - 1, 3), ...le(h - 1, 3)],
};

test('a picture file\'s size is read from its header, whatever its kind', async () => {
  const { pictureFileSize } = await import('../../src/lib/picture.js');
  for (const [kind, make] of Object.entries(FILES)) {
    for (const [w, h] of [[1, 1], [960, 600], [16383, 16383], [3, 12345]]) {
      assert.deepEqual(pictureFileSize(new Uint8Array(make(w, h))), { width: w, height: h }, `${kind} ${w}x${h}`);
    }
  }
  // A GIF whose first image reaches past its logical screen takes the image's extent.
  const gif = [...ascii('GIF89a'), ...le(10, 2), ...le(10, 2), 0x80, 0, 0, ...new Array(6).fill(0),
    0x21, 0xf9, 4, 0, 0, 0, 0, 0, 0x2c, ...le(5, 2), ...le(0, 2), ...le(4000, 2), ...le(3, 2), 0];
  assert.deepEqual(pictureFileSize(new Uint8Array(gif)), { width: 4005, height: 10 });
});

test('a file that says no size, or is cut short, has none', async () => {
  const { pictureFileSize } = await import('../../src/lib/picture.js');
  const cases = {
    'not a picture': ascii('<html><script>window.__pwned=1</script></html>'),
    empty: [],
    'a PNG cut short': FILES.png(10, 10).slice(0, 20),
    'a PNG of width 0': FILES.png(0, 10),
    'a JPEG with no frame before its data': [0xff, 0xd8, 0xff, 0xda, 0, 2],
    'a JPEG cut inside a segment': FILES.jpeg(10, 10).slice(0, 30),
    'a JPEG whose segment says a length of 1': [0xff, 0xd8, 0xff, 0xe0, 0, 1, 0, 0],
    'a BMP of a negative width': FILES.bmp(-5, 10),
    'a BMP with a header of 8 bytes': [...ascii('BM'), ...new Array(12).fill(0), ...le(8, 4), ...new Array(12).fill(7)],
    'a WebP without its start code': FILES.webpLossy(10, 10).map((b, i) => (i === 23 ? 0 : b)),
    'a WebP of another chunk': FILES.webpLossy(10, 10).map((b, i) => (i === 15 ? 0x41 : b)),
    'a GIF cut short': FILES.gif(10, 10).slice(0, 10),
  };
  for (const [what, bytes] of Object.entries(cases)) assert.equal(pictureFileSize(new Uint8Array(bytes)), null, what);
});

test('a binary picture is read with its session and size; too large or unreadable ones are dropped', async () => {
  const { readPicture, FORMAT, LARGEST_PICTURE } = await import('../../src/lib/picture.js');
  const [W, H] = LARGEST_PICTURE;
  const rows = new Uint8Array(4 * 2 * 2).fill(0xab);
  const pic = readPicture(message(FORMAT.rgb565, 0x1ffff, 4, 2, rows));
  assert.deepEqual({ ...pic, bytes: [...pic.bytes] }, { id: 0x1ffff, nc: 6, width: 4, height: 2, bytes: [...rows] });
  const png = new Uint8Array(FILES.png(W, H));
  assert.deepEqual(readPicture(message(FORMAT.png, 65536, 0, 0, png)).width, W);
  // The header may grow: the bytes begin where it says.
  assert.equal(readPicture(message(FORMAT.rgb565, 65536, 4, 2, rows, { start: 16 })).bytes.length, rows.length);

  const dropped = {
    'rows wider than the page asks for': message(FORMAT.rgb565, 65536, W + 1, 1, new Uint8Array(4)),
    'rows higher than the page asks for': message(FORMAT.rgb565, 65536, 1, H + 1, new Uint8Array(4)),
    'rows of width 0': message(FORMAT.rgb565, 65536, 0, 1, new Uint8Array(0)),
    'more bytes than its rows hold': message(FORMAT.rgb565, 65536, 2, 2, new Uint8Array(9)),
    'a PNG that says 16384 x 16384': message(FORMAT.png, 65536, 0, 0, new Uint8Array(FILES.png(16384, 16384))),
    'a JPEG one pixel too wide': message(FORMAT.jpeg, 65536, 0, 0, new Uint8Array(FILES.jpeg(W + 1, H))),
    'a file that says no size': message(FORMAT.otherFile, 65536, 0, 0, new Uint8Array(ascii('<html></html>'))),
    'another kind of message': message(FORMAT.rgb565, 65536, 4, 2, rows, { kind: 2 }),
    'a format it does not know': message(9, 65536, 4, 2, rows),
    'a header longer than the message': withHeaderLength(message(FORMAT.rgb565, 65536, 4, 2, rows), 12 + rows.length + 1),
    'a header shorter than its fields': message(FORMAT.rgb565, 65536, 4, 2, rows, { start: 8 }),
    'a message cut inside its header': message(FORMAT.rgb565, 65536, 4, 2, rows).slice(0, 11),
  };
  for (const [what, buffer] of Object.entries(dropped)) assert.equal(readPicture(buffer), null, what);
  assert.equal(readPicture('not a buffer'), null);
});

test('a binary message reads as a picture whose bytes wait for the painter; a text is JSON', async () => {
  const { parseMessage, takeReceivedPicture } = await import('../../src/lib/wire.js');
  const { FORMAT } = await import('../../src/lib/picture.js');
  const rows = new Uint8Array([1, 2, 3, 4]);
  assert.deepEqual(parseMessage(message(FORMAT.rgb565, 65537, 2, 1, rows)), { picture: { id: 65537, nc: 6, width: 2, height: 1 } });
  assert.equal(takeReceivedPicture(65536), null, 'another session\'s picture is not taken');
  assert.deepEqual([...takeReceivedPicture(65537).bytes], [...rows]);
  assert.equal(takeReceivedPicture(65537), null, 'taken once');
  assert.deepEqual(parseMessage(message(FORMAT.gif, 65538, 0, 0, new Uint8Array(FILES.gif(3, 2)))), { picture: { id: 65538, nc: 11, width: 3, height: 2 } });
  assert.equal(takeReceivedPicture(65538).height, 2);
  assert.equal(parseMessage(message(FORMAT.png, 65538, 0, 0, new Uint8Array(FILES.png(16384, 16384)))), null);
  assert.equal(takeReceivedPicture(65538), null, 'a dropped picture leaves nothing to take');
  // A text message is one JSON object; a picture never comes as text.
  assert.deepEqual(parseMessage('{"Host":"ready"}'), { Host: 'ready' });
  const text = { NC: '6', ID: '65537', width: '2', height: '1', Data: 'AAAAAAAA' };
  assert.deepEqual(parseMessage(JSON.stringify(text)), text);
  assert.equal(takeReceivedPicture(65537), null);
  for (const bad of ['[1]', 'null', '"x"', '{"Host":', '', 7]) assert.equal(parseMessage(bad), null, String(bad));
});
