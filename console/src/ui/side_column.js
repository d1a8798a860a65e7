// The side column is one scroll area: its panels, their chat lines, survey tables and the log
// grow in it, and nothing inside scrolls on its own. When panels are drawn again, what the
// teacher was looking at stays where it was: the first element at the top of the view is
// held, and the column scrolled by what it moved. A card's title is never left cut at the
// top, and a chat whose newest line was in view keeps its newest line in view.
import { byId } from './dom.js';

/** What can hold the view: panel headings, cards and their parts, chat lines, log lines. */
const ANCHORS = 'summary, .card, .card > *, .chat-lines > li, .help-list > li, .messages h2, #messages > li';

export class SideColumn {
  constructor() {
    this.node = byId('side');
  }

  view() {
    const r = this.node.getBoundingClientRect();
    return { top: r.top, bottom: r.top + this.node.clientHeight };
  }

  /** Notes what the teacher is looking at, before panels are drawn again. */
  hold() {
    const node = this.node;
    const { top, bottom } = this.view();
    let anchor = null;
    if (node.scrollTop > 0) {
      for (const e of node.querySelectorAll(ANCHORS)) {
        const r = e.getBoundingClientRect();
        if (r.height > 0 && r.top >= top - 1 && r.top < bottom) {
          const keyed = e.closest('[data-anchor]');
          anchor = { node: e, offset: r.top, key: keyed ? keyed.dataset.anchor : '', keyOffset: keyed ? keyed.getBoundingClientRect().top : 0 };
          break;
        }
      }
    }
    // Chats whose newest line is in view.
    const follow = [];
    for (const lines of node.querySelectorAll('.chat-lines')) {
      const r = lines.getBoundingClientRect();
      if (r.height > 0 && r.bottom > top && r.bottom <= bottom + 1) follow.push(lines);
    }
    return { anchor, follow };
  }

  /** Puts back what `hold` noted, once the panels are drawn. */
  restore({ anchor, follow }) {
    const node = this.node;
    // At the top, nothing can be cut or have moved out of view above.
    if (!anchor && !follow.length && node.scrollTop === 0) return;
    if (anchor) {
      let moved = 0;
      if (anchor.node.isConnected) {
        moved = anchor.node.getBoundingClientRect().top - anchor.offset;
      } else if (anchor.key) {
        const again = [...node.querySelectorAll('[data-anchor]')].find((e) => e.dataset.anchor === anchor.key);
        if (again) moved = again.getBoundingClientRect().top - anchor.keyOffset;
      }
      if (moved) node.scrollTop += moved;
    }
    const { bottom } = this.view();
    const followed = follow.filter((lines) => lines.isConnected);
    for (const lines of followed) {
      const below = lines.getBoundingClientRect().bottom - bottom;
      if (below > 0) node.scrollTop += below;
    }
    this.uncut(followed);
  }

  /** A card title cut by the top of the view is shown whole, or, to keep a newest line in view, hidden whole. */
  uncut(followed = []) {
    const node = this.node;
    const { top, bottom } = this.view();
    for (const title of node.querySelectorAll('.card > h3')) {
      const r = title.getBoundingClientRect();
      if (!(r.top < top - 0.5 && r.bottom > top + 0.5)) continue;
      const up = top - r.top;
      const pushed = followed.some((lines) => lines.getBoundingClientRect().bottom + up > bottom + 1);
      node.scrollTop += pushed ? r.bottom - top : -up;
      return;
    }
  }
}
