// The grid from the keyboard: Tab reaches the listbox, which hands focus to its current
// tile; the arrows, Home and End move; Space selects, Shift with a move selects too; Enter
// opens the tile large; Escape clears the selection and Ctrl+A selects every tile shown.

export class GridKeys {
  constructor(grid) {
    this.grid = grid;
    this.focusKey = '';
    grid.node.addEventListener('keydown', (e) => this.onKey(e));
    grid.node.addEventListener('focus', (e) => {
      if (e.target === grid.node) this.focusTile(this.focusKey || grid.shown[0]);
    });
  }

  /** After the tiles shown changed: the current tile is still one of them. */
  shownChanged() {
    if (!this.grid.shown.includes(this.focusKey)) this.focusKey = this.grid.shown[0] || '';
    this.updateTabStop();
  }

  /** A tile that came back under a new key keeps the focus. */
  moved(from, to) {
    if (this.focusKey === from) this.focusKey = to;
  }

  updateTabStop() {
    // The listbox itself is reached by Tab and hands focus to the current tile.
    for (const tile of this.grid.tiles.values()) {
      const t = tile.key === this.focusKey ? '0' : '-1';
      if (tile.node.getAttribute('tabindex') !== t) tile.node.setAttribute('tabindex', t);
    }
    this.grid.node.setAttribute('tabindex', this.grid.shown.length ? '-1' : '0');
  }

  focusTile(key) {
    const tile = key && this.grid.tiles.get(key);
    if (!tile) return;
    this.focusKey = key;
    this.updateTabStop();
    tile.node.focus();
  }

  /** Tiles in a row, as laid out now. */
  columns() {
    const { shown, tiles } = this.grid;
    const first = shown.length && tiles.get(shown[0]).node;
    if (!first) return 1;
    const top = first.offsetTop;
    let n = 0;
    for (const key of shown) {
      if (tiles.get(key).node.offsetTop !== top) break;
      n++;
    }
    return Math.max(1, n);
  }

  onKey(e) {
    const { shown, app } = this.grid;
    const i = shown.indexOf(this.focusKey);
    if (i < 0) return;
    let next = -1;
    switch (e.key) {
      case 'ArrowRight': next = i + 1; break;
      case 'ArrowLeft': next = i - 1; break;
      case 'ArrowDown': next = i + this.columns(); break;
      case 'ArrowUp': next = i - this.columns(); break;
      case 'Home': next = 0; break;
      case 'End': next = shown.length - 1; break;
      case ' ':
        e.preventDefault();
        app.toggleSelected(this.focusKey);
        return;
      case 'Enter':
        e.preventDefault();
        app.openLarge(this.focusKey);
        return;
      case 'Escape':
        app.selectNone();
        return;
      case 'a': case 'A':
        if (e.ctrlKey || e.metaKey) { e.preventDefault(); app.selectAll(); }
        return;
      default:
        return;
    }
    e.preventDefault();
    next = Math.max(0, Math.min(shown.length - 1, next));
    this.focusTile(shown[next]);
    if (e.shiftKey) app.toggleSelected(shown[next], true);
  }
}
