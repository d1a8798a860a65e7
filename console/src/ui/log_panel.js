// The Messages log: the class's log as the host keeps it (what any page did, the sessions
// that ended, what the engine refused, chat lines dropped, what a gateway left unanswered),
// in words, with the host's times, the newest first. Each entry is put in words when it
// comes, with the names the class had then; a reload gets the host's last entries again, and
// this tab keeps the names of the chats and surveys it saw, so that a closed one is still named.
import { el, byId, clock, partsNodes } from './dom.js';
import { describeEntry, logLines } from '../lib/log_words.js';
import { MAX_LOG } from '../lib/class_store.js';

/** This page's own lines kept at most. */
const MAX_OWN = 20;
/** Names of chats and surveys kept once they are closed, so that the log still names them. */
const MAX_KNOWN = 64;

const KNOWN_KEY = 'tutor-console.log-names';

/** Remembers `id -> name`, the newest last, at most MAX_KNOWN. */
function remember(known, id, name) {
  known.delete(id);
  known.set(id, name);
  if (known.size > MAX_KNOWN) known.delete(known.keys().next().value);
}

/** This tab's storage, or null where the browser refuses it. */
function tabStorage() {
  try { return window.sessionStorage; } catch { return null; }
}

/** A kept list of [id, name] pairs as a Map; whatever else was kept is dropped. */
function knownFrom(v) {
  const out = new Map();
  if (Array.isArray(v)) {
    for (const x of v.slice(-MAX_KNOWN)) {
      if (Array.isArray(x) && Number.isSafeInteger(x[0]) && typeof x[1] === 'string') out.set(x[0], x[1]);
    }
  }
  return out;
}

export class LogPanel {
  constructor(store) {
    this.store = store;
    this.list = byId('messages');
    this.words = new Map(); // Seq -> the entry in words
    // What only this page saw (its link to the host), with its own time: the host's log cannot say it.
    this.own = [];
    // id -> name of the chats and surveys seen in this tab, kept across a reload.
    this.storage = tabStorage();
    let kept = {};
    try { kept = JSON.parse(this.storage && this.storage.getItem(KNOWN_KEY)) || {}; } catch { kept = {}; }
    this.chats = knownFrom(kept.chats);
    this.surveys = knownFrom(kept.surveys);
    this.names = {
      student: (id) => {
        const t = store.tileById(id) || store.goneById(id);
        return t ? t.Name || (t.Key.startsWith('#') ? t.Address : t.Key) : '';
      },
      chat: (id) => { const c = store.chats.get(id); return c ? c.Name : this.chats.get(id) || ''; },
      survey: (id) => { const s = store.surveys.get(id); return s ? s.Question : this.surveys.get(id) || ''; },
    };
    this.render();
  }

  /** The chats and surveys open now: their names stay known once they close. */
  learn() {
    let changed = false;
    for (const c of this.store.chats.values()) {
      if (c.Name && this.chats.get(c.Id) !== c.Name) { remember(this.chats, c.Id, c.Name); changed = true; }
    }
    for (const v of this.store.surveys.values()) {
      if (v.Question && this.surveys.get(v.Id) !== v.Question) { remember(this.surveys, v.Id, v.Question); changed = true; }
    }
    if (!changed || !this.storage) return;
    try {
      this.storage.setItem(KNOWN_KEY, JSON.stringify({ chats: [...this.chats], surveys: [...this.surveys] }));
    } catch { /* this page still names them */ }
  }

  /** Entries that just came, put in words now. */
  took(entries) {
    for (const e of entries) if (!this.words.has(e.Seq)) this.words.set(e.Seq, describeEntry(e, this.names));
    // A page that draws nothing for a while (a hidden tab) keeps the words of the entries kept only.
    if (this.words.size > 2 * MAX_LOG) {
      const kept = new Set(this.store.log.map((e) => e.Seq));
      for (const seq of this.words.keys()) if (!kept.has(seq)) this.words.delete(seq);
    }
  }

  /** A line of this page's own, kept beside the host's entries. */
  note(level, text) {
    this.own.push({ at: Date.now(), level, parts: [text] });
    if (this.own.length > MAX_OWN) this.own.shift();
    this.render();
  }

  /** The class was told again: its log too, with the names it has now. */
  reset() {
    this.words.clear();
    this.took(this.store.log);
  }

  render() {
    const items = [];
    const kept = new Map();
    for (const entry of this.store.log) {
      let words = this.words.get(entry.Seq);
      if (!words) words = describeEntry(entry, this.names);
      kept.set(entry.Seq, words);
      items.push({ entry, words });
    }
    this.words = kept;
    const lines = [...logLines(items), ...this.own].sort((a, b) => a.at - b.at).reverse();
    if (!lines.length) {
      this.list.replaceChildren(el('li', { class: 'hint', text: 'Nothing yet.' }));
      return;
    }
    // Each line keeps a name across redraws, so that the side column holds the one in view.
    this.list.replaceChildren(...lines.map((line) => el('li', { class: line.level, attrs: { 'data-anchor': line.seq === undefined ? `own:${line.at}` : `log:${line.seq}` } },
      el('span', { class: 'when', text: `${clock(line.at)} ` }), el('span', {}, ...partsNodes(line.parts)))));
  }
}
