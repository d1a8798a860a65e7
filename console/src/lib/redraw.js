// What to draw again, gathered from every message until the next frame: a tile, the help
// list, a chat card, ... rather than the whole page. It also keeps what the page owns in step
// with the class: a tile that goes leaves the selection, and one that comes back under a new
// key (its address came) keeps its place in the selection and the close-up.

/** Tiles known by their id ("#65536") that were selected when they went, at most. */
const MAX_WAS_SELECTED = 64;

function nothing() {
  return {
    all: false, // the class was replaced: everything
    roster: false, // tiles came or went, or their order may have changed
    tiles: new Set(), // keys of tiles to draw again
    counts: false,
    help: false,
    chats: new Set(),
    chatsGone: new Set(),
    surveys: new Set(),
    surveysGone: new Set(),
    students: new Set(), // Ids of students whose names changed: the lists that show them
    names: false,
    web: false,
    gateway: false,
    log: false,
    selection: false, // the selection changed
  };
}

export class Redraw {
  constructor() {
    this.wasSelected = new Set();
    this.plan = nothing();
  }

  /**
   * Adds what one message changed (a Changes of the class store). `page` is what the page
   * owns: { selection: Set of tile keys, closeup: the key of the tile shown up close, or '',
   * handsFirst }, kept in step here. `tiles` tells whether a key has a tile now.
   */
  add(ch, page, tiles) {
    const p = this.plan;
    if (ch.ready) {
      p.all = true;
      this.wasSelected.clear();
      for (const key of page.selection) if (!tiles.has(key)) { page.selection.delete(key); p.selection = true; }
      return;
    }
    for (const key of ch.tiles) p.tiles.add(key);
    for (const key of ch.gone.keys()) {
      p.tiles.delete(key);
      if (page.selection.delete(key)) {
        p.selection = true;
        if (key.startsWith('#')) {
          this.wasSelected.add(key);
          if (this.wasSelected.size > MAX_WAS_SELECTED) this.wasSelected.delete(this.wasSelected.values().next().value);
        }
      }
    }
    for (const { from, to } of ch.moved) {
      if (page.selection.delete(from) || this.wasSelected.delete(from)) { page.selection.add(to); p.selection = true; }
      if (page.closeup === from) page.closeup = to;
    }
    if (ch.gone.size || ch.order || (ch.hands && page.handsFirst)) p.roster = true;
    // A state that changes changes whom the actions reach.
    if (ch.counts) { p.counts = true; p.selection = true; }
    if (ch.help) p.help = true;
    for (const id of ch.labels) p.students.add(id);
    for (const id of ch.chats) p.chats.add(id);
    for (const id of ch.chatsGone) p.chatsGone.add(id);
    for (const id of ch.surveys) p.surveys.add(id);
    for (const id of ch.surveysGone) p.surveysGone.add(id);
    if (ch.names) p.names = true;
    if (ch.webLists || ch.icons) p.web = true;
    if (ch.gateway) p.gateway = true;
    if (ch.log.length) p.log = true;
  }

  /** What to draw now; the next frame starts from nothing. */
  take() {
    const p = this.plan;
    this.plan = nothing();
    return p;
  }
}
