// Turns a student's 16-bit thumbnail into RGBA pixels the right way up, into buffers
// that are reused from one picture to the next: no allocation for each pixel or picture.
import { Base64Decoder, decodeBase64Into } from './base64.js';

/** Pictures larger than this are refused: the page never asks for one this big. */
export const MAX_PIXELS = 4096 * 4096;

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// One look-up per pixel: the RGB565 value straight to an opaque RGBA word.
const RGBA_OF_565 = new Uint32Array(65536);
for (let v = 0; v < 65536; v++) {
  const r5 = v >> 11;
  const g6 = (v >> 5) & 63;
  const b5 = v & 31;
  const r = (r5 << 3) | (r5 >> 2);
  const g = (g6 << 2) | (g6 >> 4);
  const b = (b5 << 3) | (b5 >> 2);
  RGBA_OF_565[v] = LITTLE_ENDIAN
    ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0
    : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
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
  const w = Number(width) | 0;
  const h = Number(height) | 0;
  return w > 0 && h > 0 && w * h <= MAX_PIXELS;
}

/**
 * Takes a picture's Base64 into bytes kept in `holder.pictureBuffer`, reused from one picture
 * to the next of that holder. Returns a view of the bytes. Done as a picture arrives, so that
 * its text dies young instead of living on until the next one replaces it.
 */
export function takeBytes(holder, data) {
  const need = Math.floor((data.length * 3) / 4);
  if (!holder.pictureBuffer || holder.pictureBuffer.length < need) holder.pictureBuffer = new Uint8Array(need);
  return holder.pictureBuffer.subarray(0, decodeBase64Into(data, holder.pictureBuffer));
}

/**
 * Decodes NC 6 pictures. Keeps one RGBA buffer per size it has seen lately, so a class at
 * one tile size reuses one buffer for every student.
 */
export class ThumbnailDecoder {
  constructor() {
    this.base64 = new Base64Decoder();
    this.buffers = new Map();
  }

  /**
   * Returns { width, height, rgba } (rgba valid until the next call for that size),
   * or null when the size is 0 or too large.
   */
  decode(width, height, data) {
    if (!validSize(width, height)) return null;
    return this.decodeBytes(width, height, this.base64.decode(data));
  }

  /** The same from the bitmap's bytes, already out of Base64. */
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
