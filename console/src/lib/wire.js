// Reads one message from the host: a text message is one JSON object (the class, in the
// host's vocabulary); a binary one is a student's picture (see picture.js), read without any
// text. Pictures are most of the traffic: their bytes wait here for the painter, and stay out
// of the class.
import { readPicture } from './picture.js';

// The picture of the binary message read last, until the painter takes it.
let received = null;

/** The picture of the binary message just read, when it is of session `id`. */
export function takeReceivedPicture(id) {
  const picture = received;
  if (!picture || picture.id !== id) return null;
  received = null;
  return picture;
}

/**
 * The message as an object, or null when it is neither a JSON object nor a picture. A binary
 * picture becomes { picture: { id, nc, width, height } } (nc 6: rows, 11: a picture file);
 * its bytes wait for takeReceivedPicture. One too large or unreadable is dropped here.
 */
export function parseMessage(data) {
  if (data instanceof ArrayBuffer) {
    received = readPicture(data);
    if (!received) return null;
    const { id, nc, width, height } = received;
    return { picture: { id, nc, width, height } };
  }
  if (typeof data !== 'string') return null;
  try {
    const v = JSON.parse(data);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}
