// Reads one message from the host. Pictures make up nearly all the traffic: they come as
// binary messages (see picture.js), read without any text. A text message is JSON; a
// picture event as text (NC 6, NC 11, whose Data is plain Base64) is picked apart without
// JSON.parse, and anything that does not have its exact shape goes through JSON.parse.
import { readPicture } from './picture.js';

// The picture of the binary message read last, until the painter takes it.
let received = null;

/**
 * The picture of the binary message just read, when it is of session `id`: its bytes stay
 * out of the class model, which keeps only that a picture came.
 */
export function takeReceivedPicture(id) {
  const picture = received;
  if (!picture || picture.id !== id) return null;
  received = null;
  return picture;
}

function between(text, start, open, close) {
  if (!text.startsWith(open, start)) return null;
  const from = start + open.length;
  const end = text.indexOf(close, from);
  return end < 0 ? null : { value: text.slice(from, end), next: end };
}

function fastPicture(text) {
  let code;
  if (text.startsWith('{"NC":"6","ID":"')) code = '6';
  else if (text.startsWith('{"NC":"11","ID":"')) code = '11';
  else return null;
  const id = between(text, code === '6' ? 9 : 10, ',"ID":"', '"');
  if (!id) return null;
  let pos = id.next + 1;
  const msg = { NC: code, ID: id.value };
  if (code === '6') {
    const w = between(text, pos, ',"width":"', '"');
    if (!w) return null;
    const h = between(text, w.next + 1, ',"height":"', '"');
    if (!h) return null;
    msg.width = w.value;
    msg.height = h.value;
    pos = h.next + 1;
  }
  if (!text.startsWith(',"Data":"', pos) || !text.endsWith('"}')) return null;
  const data = text.slice(pos + 9, text.length - 2);
  if (data.includes('"') || data.includes('\\')) return null;
  msg.Data = data;
  return msg;
}

/**
 * The message as an object, or null when it is not a JSON object or a picture. A binary
 * picture becomes { NC: '6', ID, width, height } or { NC: '11', ID }; its bytes wait for
 * takeReceivedPicture. One too large or unreadable is dropped here.
 */
export function parseMessage(text) {
  if (text instanceof ArrayBuffer) {
    received = readPicture(text);
    if (!received) return null;
    const ID = String(received.id);
    return received.nc === 6 ? { NC: '6', ID, width: String(received.width), height: String(received.height) } : { NC: '11', ID };
  }
  if (typeof text !== 'string') return null;
  const quick = fastPicture(text);
  if (quick) return quick;
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}
