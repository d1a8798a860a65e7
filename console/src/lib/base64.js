// Base64 into a byte buffer, through a lookup table: sites' icons come as Base64 text, and
// atob() would make a string before the array.

const INVALID = 255;
const TABLE = new Uint8Array(256).fill(INVALID);
'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
  .split('').forEach((c, i) => { TABLE[c.charCodeAt(0)] = i; });
TABLE['-'.charCodeAt(0)] = 62;
TABLE['_'.charCodeAt(0)] = 63;

/** Most bytes the text can hold. */
export function decodedLength(text) {
  let n = text.length;
  while (n > 0 && text.charCodeAt(n - 1) === 61) n--;
  return Math.floor((n * 3) / 4);
}

/**
 * Decodes `text` into `out` (a Uint8Array at least decodedLength(text) long). Characters
 * outside the alphabet (blanks, line ends) are skipped. Returns the number of bytes written.
 */
export function decodeBase64Into(text, out) {
  const len = text.length;
  let o = 0;
  let i = 0;
  // Fast path: four valid characters at a time.
  while (i + 4 <= len) {
    const a = TABLE[text.charCodeAt(i) & 255];
    const b = TABLE[text.charCodeAt(i + 1) & 255];
    const c = TABLE[text.charCodeAt(i + 2) & 255];
    const d = TABLE[text.charCodeAt(i + 3) & 255];
    if ((a | b | c | d) > 63) break;
    out[o++] = (a << 2) | (b >> 4);
    out[o++] = ((b & 15) << 4) | (c >> 2);
    out[o++] = ((c & 3) << 6) | d;
    i += 4;
  }
  // The tail, and any text with skipped characters or padding.
  let acc = 0;
  let bits = 0;
  for (; i < len; i++) {
    const code = text.charCodeAt(i);
    if (code === 61) break; // '='
    const v = code < 256 ? TABLE[code] : INVALID;
    if (v === INVALID) continue;
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (o < out.length) out[o++] = (acc >> bits) & 255;
    }
  }
  return o;
}

/** A decoder with a buffer that grows to the largest text seen and is then reused. */
/** A fresh copy of the bytes (for a Blob, which keeps them). */
export function base64ToBytes(text) {
  const out = new Uint8Array(decodedLength(text));
  const n = decodeBase64Into(text, out);
  return out.subarray(0, n);
}
