// Reads one message from the host. Pictures (NC 6, NC 11) make up nearly all the traffic
// and their Data is plain Base64, so they are picked apart without JSON.parse; anything
// that does not have the exact expected shape goes through JSON.parse like the rest.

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

/** The message as an object, or null when it is not a JSON object. */
export function parseMessage(text) {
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
