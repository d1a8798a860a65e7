// Builds elements without parsing markup: every text, whoever wrote it, goes in as text.
import { visibleText } from '../lib/visible_text.js';

/**
 * el('button', { class: 'x', text: 'Lock', attrs: { 'aria-label': ... }, on: { click } }, ...children)
 * Children are elements or texts (texts become text nodes).
 */
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  if (props.class) node.className = props.class;
  if (props.text !== undefined) node.textContent = String(props.text);
  if (props.attrs) for (const [k, v] of Object.entries(props.attrs)) if (v !== undefined && v !== null && v !== false) node.setAttribute(k, v === true ? '' : String(v));
  if (props.props) Object.assign(node, props.props);
  if (props.on) for (const [k, fn] of Object.entries(props.on)) node.addEventListener(k, fn);
  for (const c of children) if (c !== null && c !== undefined && c !== false) node.append(typeof c === 'string' ? document.createTextNode(c) : c);
  return node;
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

export function byId(id) {
  const node = document.getElementById(id);
  if (!node) throw new Error(`the page has no #${id}`);
  return node;
}

/** Sets a text only when it changed: 200 tiles a second should not touch the DOM in vain. */
export function setText(node, text) {
  const t = String(text);
  if (node.textContent !== t) node.textContent = t;
}

export function show(node, visible) {
  if (node.hidden === visible) node.hidden = !visible;
}

/** Times as a teacher reads them: "14:05:09". */
export function clock(ms) {
  const d = new Date(Number(ms) || 0);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/**
 * A name a student controls, in an element of its own: characters that hide or turn text
 * around shown as marks, isolated from what stands beside it, the whole of it in a tooltip
 * (the element may be cut with an ellipsis).
 */
export function nameNode(text, cls) {
  const shown = visibleText(text);
  return el('bdi', { class: cls, text: shown, attrs: { title: shown } });
}

/**
 * A text a student sent (a chat line, a help request, a site's title, an answer, a row from
 * a gateway), shown as plain text: its hidden characters as marks, isolated from its
 * neighbours.
 */
export function studentText(text, cls) {
  return el('bdi', { class: cls, text: visibleText(text) });
}

/** Words made of parts: the page's own texts, and { name } for a text someone typed, apart. */
export function partsNodes(parts) {
  return parts.map((p) => (typeof p === 'string' ? p : studentText(p.name)));
}

/** The parts as one plain text, for a tooltip or a name. */
export function partsText(parts) {
  return parts.map((p) => (typeof p === 'string' ? p : visibleText(p.name))).join('');
}

/** Several names joined by ", ", each in its own element, for el(tag, props, ...nameList(names)). */
export function nameList(names) {
  const out = [];
  names.forEach((n, i) => { if (i) out.push(', '); out.push(nameNode(n)); });
  return out;
}

/** "1 student", "12 students". */
export function students(n) {
  return `${n} student${n === 1 ? '' : 's'}`;
}

/** A label element with its control inside-by-reference (for + id). */
export function labelled(text, control, hint) {
  const id = control.id || (control.id = `f${++labelled.count}`);
  const label = el('label', { text, attrs: { for: id } });
  const parts = [label, control];
  if (hint) {
    const hintNode = el('span', { class: 'hint', text: hint, attrs: { id: `${id}-hint` } });
    control.setAttribute('aria-describedby', hintNode.id);
    parts.push(hintNode);
  }
  return el('div', { class: 'field' }, ...parts);
}
labelled.count = 0;
