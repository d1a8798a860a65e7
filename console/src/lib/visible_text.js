// Texts students control, made safe to show side by side: characters that show nothing, or
// that turn the text around them, become visible marks. Otherwise "PC-0\u200B2" (a zero-width
// space) looks like "PC-02", and a right-to-left override turns the names beside it around.

// Controls, the soft hyphen, joiners and zero-width spaces, bidi marks, embeddings,
// overrides and isolates, invisible operators, fillers, the byte order mark, and tags.
const HIDDEN_SOURCE = '[\\u0000-\\u001F\\u007F-\\u009F\\u00AD\\u061C\\u115F\\u1160'
  + '\\u180E\\u200B-\\u200F\\u2028-\\u202E\\u2060-\\u206F\\u3164\\uFEFF\\uFFA0\\uFFF9-\\uFFFB]'
  + '|\\u034F|\\u17B4|\\u17B5|\\uDB40[\\uDC00-\\uDC7F]'; // marks that combine, apart
const HIDDEN = new RegExp(HIDDEN_SOURCE, 'g');
const ANY_HIDDEN = new RegExp(HIDDEN_SOURCE);

const mark = (ch) => `\u2039U+${ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}\u203A`;

/** The text with every hidden character shown as a mark such as "‹U+200B›". */
export function visibleText(text) {
  return String(text ?? '').replace(HIDDEN, mark);
}

/** The text cut to at most `max` characters, the last of them an ellipsis when it is cut. */
export function cutText(text, max) {
  const chars = Array.from(String(text ?? ''));
  return chars.length <= max ? chars.join('') : `${chars.slice(0, Math.max(0, max - 1)).join('')}…`;
}

/** Whether the text holds a character that shows nothing or turns the text around. */
export function hasHidden(text) {
  return ANY_HIDDEN.test(String(text ?? ''));
}

/** The text as a search compares it: hidden characters dropped, case and width folded. */
export function searchKey(text) {
  return String(text ?? '').replace(HIDDEN, '').normalize('NFKC').toLocaleLowerCase();
}

/** Whether any of the texts holds what the teacher typed (every word of it, in any of them). */
export function matchesFind(query, texts) {
  const words = searchKey(query).split(/\s+/).filter(Boolean);
  if (!words.length) return true;
  const keys = texts.map(searchKey);
  return words.every((w) => keys.some((k) => k.includes(w)));
}
