// Class lists kept in the browser for the next lesson: several named lists, each the
// students' addresses (and the names they had, to label them while absent).
import { normaliseAddress } from './addresses.js';

const STORAGE_KEY = 'tutor-console.class-lists';
const ACTIVE_KEY = 'tutor-console.active-list';
export const MAX_LISTS = 100;
export const MAX_ENTRIES = 1024;
export const MAX_NAME = 80;

/** Reads what was stored, keeping only what has the expected shape. */
function readLists(storage) {
  let raw;
  try { raw = JSON.parse(storage.getItem(STORAGE_KEY) || '{}'); } catch { raw = {}; }
  const lists = new Map();
  if (raw && typeof raw === 'object' && !Array.isArray(raw)) {
    for (const [name, entries] of Object.entries(raw)) {
      if (!Array.isArray(entries) || lists.size >= MAX_LISTS) continue;
      const clean = [];
      for (const e of entries) {
        const key = normaliseAddress(e && typeof e === 'object' ? e.address : '');
        if (key && clean.length < MAX_ENTRIES) clean.push({ address: key, name: typeof e.name === 'string' ? e.name.slice(0, 200) : '' });
      }
      lists.set(name.slice(0, MAX_NAME), clean);
    }
  }
  return lists;
}

export class ClassLists {
  /** storage: anything with getItem/setItem/removeItem (localStorage in the page). */
  constructor(storage) {
    this.storage = storage;
    this.lists = readLists(storage);
    const active = storage.getItem(ACTIVE_KEY);
    this.active = active && this.lists.has(active) ? active : '';
  }

  names() {
    return [...this.lists.keys()].sort((a, b) => a.localeCompare(b));
  }

  entries(name) {
    return this.lists.get(name) || [];
  }

  /** Saves `entries` ({ address, name }) under `name`. Returns '' or a problem in words. */
  save(name, entries) {
    const n = String(name).trim();
    if (!n) return 'Give the class list a name.';
    if (n.length > MAX_NAME) return `A class list's name has at most ${MAX_NAME} characters.`;
    if (!this.lists.has(n) && this.lists.size >= MAX_LISTS) return `At most ${MAX_LISTS} class lists can be kept: delete one first.`;
    const seen = new Set();
    const clean = [];
    for (const e of entries) {
      const key = normaliseAddress(e.address);
      if (!key || seen.has(key)) continue;
      seen.add(key);
      clean.push({ address: key, name: String(e.name || '') });
    }
    if (clean.length === 0) return 'The class list would be empty: connect students first, or add addresses.';
    if (clean.length > MAX_ENTRIES) return `A class list holds at most ${MAX_ENTRIES} students.`;
    this.lists.set(n, clean);
    return this.write();
  }

  remove(name) {
    this.lists.delete(name);
    if (this.active === name) this.setActive('');
    return this.write();
  }

  setActive(name) {
    this.active = this.lists.has(name) ? name : '';
    try {
      if (this.active) this.storage.setItem(ACTIVE_KEY, this.active); else this.storage.removeItem(ACTIVE_KEY);
    } catch { /* the list still works for this page */ }
  }

  write() {
    try {
      this.storage.setItem(STORAGE_KEY, JSON.stringify(Object.fromEntries(this.lists)));
      return '';
    } catch {
      return 'The browser did not let the console keep the class list: it lasts only until the page closes.';
    }
  }
}
