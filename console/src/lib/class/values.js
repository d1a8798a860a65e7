// How the class reads the values in messages. Each rule here has its twin in the host's
// record (src/host/web/class_values.cpp), so that both read a message the same way.

/** A value as text: every value of the engine is a string; others as JavaScript writes them. */
export const str = (v) => (v === undefined || v === null ? '' : typeof v === 'string' ? v : String(v));

/** The number at the front of a value's text, as parseInt reads it; 0 without one. */
export const num = (v) => {
  const n = Number.parseInt(str(v), 10);
  return Number.isFinite(n) ? n : 0;
};

/** An id as the host reads it: 0 (none) for a number out of 1 to 0xFFFFFFFF. */
export const idOf = (n) => (Number.isInteger(n) && n >= 1 && n <= 0xFFFFFFFF ? n : 0);

export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

const LONE_SURROGATE = /\p{Cs}/u;

function wellFormed(v) {
  if (typeof v === 'string') return !LONE_SURROGATE.test(v);
  if (Array.isArray(v)) return v.every(wellFormed);
  if (isObject(v)) return Object.entries(v).every(([k, x]) => !LONE_SURROGATE.test(k) && wellFormed(x));
  return true;
}

/**
 * JSON.parse, or undefined when the text is not JSON or holds half a surrogate pair (which
 * could not travel on as UTF-8: the host does not take such a text either).
 */
export function parseJson(text) {
  try {
    const v = JSON.parse(text);
    return wellFormed(v) ? v : undefined;
  } catch {
    return undefined;
  }
}

/**
 * A configuration value as text: strings, true and false, null (the empty text) and whole
 * numbers that JavaScript holds exactly; undefined for anything else, which is ignored.
 */
export function textOf(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  if (v === null) return '';
  if (Number.isSafeInteger(v)) return String(v);
  return undefined;
}

/** Lower case for ASCII letters only, as the engine compares configuration keys. */
export const asciiLower = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

/**
 * The members of an object in byte order of their names (code-unit order, the same for
 * the ASCII names compared here): of two members that reach one key, the last wins.
 */
export const sortedEntries = (obj) => Object.entries(obj).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));

/** An object's values as text; nested values as JSON. */
export function stringsOf(obj) {
  const out = {};
  for (const [k, v] of Object.entries(obj)) out[k] = str(typeof v === 'object' && v !== null ? JSON.stringify(v) : v);
  return out;
}
