// A student's picture as the host sends it (a binary message), its size checked before
// anything decodes it, and its 16-bit rows turned into RGBA pixels the right way up, into
// buffers that are reused from one picture to the next: no allocation for each pixel or picture.

/**
 * The largest picture the page asks for (the one opened large). A student is never asked
 * for more: a picture wider or higher is refused before it is decoded.
 */
export const LARGEST_PICTURE = [960, 600];

/** The binary message: its kind, its formats, and the length of the header it has at least. */
export const PICTURE_KIND = 1;
export const FORMAT = { rgb565: 1, png: 2, jpeg: 3, gif: 4, bmp: 5, webp: 6, otherFile: 7 };
const HEADER = 12;

function fits(width, height, largest) {
  return width > 0 && height > 0 && width <= largest[0] && height <= largest[1];
}

const be16 = (b, at) => (b[at] << 8) | b[at + 1];
const le16 = (b, at) => b[at] | (b[at + 1] << 8);
const be32 = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const le32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const has = (b, at, text) => b.length >= at + text.length && [...text].every((c, i) => b[at + i] === c.charCodeAt(0));

function pngSize(b) {
  if (b.length < 24 || !has(b, 12, 'IHDR')) return null;
  return { width: be32(b, 16), height: be32(b, 20) };
}

function jpegSize(b) {
  let at = 2;
  while (at + 4 <= b.length) {
    if (b[at] !== 0xff) return null;
    const marker = b[at + 1];
    if (marker === 0xff) { at++; continue; } // fill byte
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { at += 2; continue; } // no length
    if (marker === 0xd9 || marker === 0xda) return null; // the end, or the data, before any frame
    const length = be16(b, at + 2);
    if (length < 2) return null;
    const frame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (frame) return at + 9 <= b.length ? { width: be16(b, at + 7), height: be16(b, at + 5) } : null;
    at += 2 + length;
  }
  return null;
}

// The logical screen, widened to the first image where that reaches further.
function gifSize(b) {
  if (b.length < 13) return null;
  let width = le16(b, 6);
  let height = le16(b, 8);
  let at = 13 + (b[10] & 0x80 ? 3 << ((b[10] & 7) + 1) : 0);
  while (at < b.length) {
    if (b[at] === 0x2c) {
      if (at + 9 > b.length) return null;
      width = Math.max(width, le16(b, at + 1) + le16(b, at + 5));
      height = Math.max(height, le16(b, at + 3) + le16(b, at + 7));
      break;
    }
    if (b[at] !== 0x21) break;
    at += 2; // an extension and its label, then sub-blocks up to an empty one
    while (at < b.length && b[at] !== 0) at += b[at] + 1;
    at++;
  }
  return { width, height };
}

function bmpSize(b) {
  if (b.length < 26) return null;
  const header = le32(b, 14);
  if (header === 12) return { width: le16(b, 18), height: le16(b, 20) };
  if (header < 16) return null;
  // A negative height is a picture stored top row first.
  return { width: le32(b, 18) | 0, height: Math.abs(le32(b, 22) | 0) };
}

function webpSize(b) {
  if (b.length < 30) return null;
  if (has(b, 12, 'VP8 ')) {
    if (b[23] !== 0x9d || b[24] !== 0x01 || b[25] !== 0x2a) return null;
    return { width: le16(b, 26) & 0x3fff, height: le16(b, 28) & 0x3fff };
  }
  if (has(b, 12, 'VP8L')) {
    if (b[20] !== 0x2f) return null;
    const bits = le32(b, 21);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (has(b, 12, 'VP8X')) {
    return { width: (b[24] | (b[25] << 8) | (b[26] << 16)) + 1, height: (b[27] | (b[28] << 8) | (b[29] << 16)) + 1 };
  }
  return null;
}

/**
 * The width and height a picture file says it has, from its header alone (PNG, JPEG, GIF,
 * BMP, WebP): what the browser would make room for. Null for any other file, or one whose
 * header is cut short or makes no sense.
 */
export function pictureFileSize(bytes) {
  const b = bytes;
  let size = null;
  if (has(b, 0, '\x89PNG\r\n\x1a\n')) size = pngSize(b);
  else if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) size = jpegSize(b);
  else if (has(b, 0, 'GIF8')) size = gifSize(b);
  else if (has(b, 0, 'BM')) size = bmpSize(b);
  else if (has(b, 0, 'RIFF') && has(b, 8, 'WEBP')) size = webpSize(b);
  return size && size.width > 0 && size.height > 0 ? size : null;
}

/** A picture file no larger than `largest` that says its size: it may be decoded. */
export function fileFits(bytes, largest = LARGEST_PICTURE) {
  const size = pictureFileSize(bytes);
  return !!size && fits(size.width, size.height, largest);
}

/**
 * Reads a picture message from the host (an ArrayBuffer): { id, nc: 6, width, height, bytes }
 * for RGB565 rows, { id, nc: 11, width, height, bytes } for a picture file. Null for what is
 * not one, and for a picture larger than `largest` or a file whose size cannot be read: those
 * are dropped before anything decodes them. `bytes` is a view of the message, not a copy.
 */
export function readPicture(buffer, largest = LARGEST_PICTURE) {
  if (!(buffer instanceof ArrayBuffer) || buffer.byteLength < HEADER) return null;
  const v = new DataView(buffer);
  const start = v.getUint16(2, true);
  if (v.getUint8(0) !== PICTURE_KIND || start < HEADER || start > buffer.byteLength) return null;
  const format = v.getUint8(1);
  const id = v.getUint32(4, true);
  const bytes = new Uint8Array(buffer, start);
  if (format === FORMAT.rgb565) {
    const width = v.getUint16(8, true);
    const height = v.getUint16(10, true);
    if (!fits(width, height, largest) || bytes.length > width * height * 2) return null;
    return { id, nc: 6, width, height, bytes };
  }
  if (format < FORMAT.png || format > FORMAT.otherFile) return null;
  const size = pictureFileSize(bytes);
  if (!size || !fits(size.width, size.height, largest)) return null;
  return { id, nc: 11, width: size.width, height: size.height, bytes };
}

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// One look-up per pixel: the RGB565 value straight to an opaque RGBA word. Made when the
// first picture comes (the painter asks for it then), in a function the engine compiles,
// not as the page loads.
let rgbaOf565 = null;
export function rgbaTable() {
  if (rgbaOf565) return rgbaOf565;
  const table = new Uint32Array(65536);
  for (let v = 0; v < 65536; v++) {
    const r5 = v >> 11;
    const g6 = (v >> 5) & 63;
    const b5 = v & 31;
    const r = (r5 << 3) | (r5 >> 2);
    const g = (g6 << 2) | (g6 >> 4);
    const b = (b5 << 3) | (b5 >> 2);
    table[v] = LITTLE_ENDIAN
      ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0
      : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
  }
  rgbaOf565 = table;
  return table;
}

/** Bytes in one row of the student's bitmap: 2 a pixel, padded to a multiple of 4. */
export function rowStride(width) {
  return (width * 2 + 3) & ~3;
}

/**
 * Writes the bitmap `src` (rows from the bottom, each `rowStride(width)` bytes) into `rgba`
 * (a Uint8ClampedArray of width × height × 4), top row first. Bytes past the end of `src`
 * read as zero, as the engine fills a short bitmap.
 */
export function rgb565ToRgba(src, width, height, rgba) {
  const stride = rowStride(width);
  const RGBA_OF_565 = rgbaTable();
  const out = new Uint32Array(rgba.buffer, rgba.byteOffset, width * height);
  const len = src.length;
  for (let row = 0; row < height; row++) {
    let s = row * stride;
    let d = (height - 1 - row) * width;
    const full = s + width * 2 <= len ? width : Math.max(0, (len - s) >> 1);
    for (let x = 0; x < full; x++, s += 2) out[d++] = RGBA_OF_565[src[s] | (src[s + 1] << 8)];
    for (let x = full; x < width; x++) out[d++] = RGBA_OF_565[0];
  }
}

export function validSize(width, height) {
  return fits(Number(width) | 0, Number(height) | 0, LARGEST_PICTURE);
}

/**
 * Decodes NC 6 pictures. Keeps one RGBA buffer per size it has seen lately, so a class at
 * one tile size reuses one buffer for every student.
 */
export class ThumbnailDecoder {
  constructor() {
    this.buffers = new Map();
  }

  /**
   * The bitmap's bytes as { width, height, rgba } (rgba valid until the next call for that
   * size), or null when the size is 0 or too large.
   */
  decodeBytes(width, height, src) {
    const w = Number(width) | 0;
    const h = Number(height) | 0;
    if (!validSize(w, h)) return null;
    const key = `${w}x${h}`;
    let rgba = this.buffers.get(key);
    if (!rgba) {
      if (this.buffers.size >= 4) this.buffers.delete(this.buffers.keys().next().value);
      rgba = new Uint8ClampedArray(w * h * 4);
      this.buffers.set(key, rgba);
    }
    rgb565ToRgba(src, w, h, rgba);
    return { width: w, height: h, rgba };
  }
}
