// How big tiles can be for as much of the class as possible to be on screen at once: the
// number of columns, the pictures' width and how many lines a tile's label takes, from the
// grid's size and the number of tiles. Pure, so that it is tested without a browser.

/** A picture's height over its width, as pictures are asked for. */
export const PICTURE_RATIO = 10 / 16;
/** Below this a screen can no longer be read: the grid scrolls instead. */
export const MIN_PICTURE = 120;
/** As large as the largest fixed size: a few students do not cost a screenful each. */
export const MAX_PICTURE = 320;
/** From this width on, a tile whose class fits has room for a second line (user, state). */
export const ROOMY_PICTURE = 150;

/**
 * width, height: the grid's inner size; count: tiles; gap: between tiles; padX, extraY: what
 * a tile takes beyond its picture across and down. Returns { columns, picture: width in
 * whole pixels, onScreen: tiles wholly on screen, fits: whether every tile is, capacity:
 * how many tiles of that size the screen holds whole }.
 *
 * The most tiles wholly on screen first, then the largest pictures, then the fewest rows.
 * Past what fits, pictures are as small as it takes to show whole rows, never below `min`,
 * and the grid scrolls.
 */
export function fitTiles({ width, height, count, gap = 0, padX = 0, extraY = 0,
  min = MIN_PICTURE, max = MAX_PICTURE, ratio = PICTURE_RATIO }) {
  const n = Math.max(1, Math.floor(count) || 0);
  const rowsAt = (picture) => Math.floor((height + gap) / (picture * ratio + extraY + gap));
  const byHeight = (rows) => ((height - (rows - 1) * gap) / rows - extraY) / ratio;
  let best = null;
  for (let c = 1; c <= n; c++) {
    const byWidth = (width - (c - 1) * gap) / c - padX;
    if (byWidth < min) break; // more columns are only narrower
    const rowsAll = Math.ceil(n / c);
    // As many rows as the smallest pictures allow, at the largest picture that keeps them.
    const rows = Math.max(1, Math.min(rowsAll, rowsAt(min)));
    const picture = Math.floor(Math.max(min, Math.min(byWidth, byHeight(rows), max)));
    const onScreen = Math.min(n, c * Math.min(rowsAll, rowsAt(picture)));
    // On a tie the wider layout: fewer rows, the class reads across.
    if (!best || onScreen > best.onScreen || (onScreen === best.onScreen && picture >= best.picture)) {
      best = { columns: c, picture, onScreen, capacity: c * rowsAt(picture) };
    }
  }
  if (!best) return { columns: 1, picture: min, onScreen: 0, fits: false, capacity: 0 };
  return { ...best, fits: best.onScreen === n };
}

/**
 * The fit with the tile's label as it is shown: two lines (name and user; address and state)
 * while the whole class fits with pictures at least ROOMY_PICTURE wide, one line (state mark,
 * name, address) otherwise, so that more tiles are on screen. `base`: what a tile takes down
 * beyond its picture and its label; `line`: one line of label. Adds { lines }.
 */
export function fitClass({ base = 0, line = 0, roomy = ROOMY_PICTURE, ...area }) {
  const two = fitTiles({ ...area, extraY: base + 2 * line });
  if (two.fits && two.picture >= roomy) return { ...two, lines: 2 };
  return { ...fitTiles({ ...area, extraY: base + line }), lines: 1 };
}

/**
 * Whether the fit made for `was` ({ count, capacity, width, height }) stays as it is for
 * `count` tiles in `area`: a fit moves every tile, so tiles keep their size while the area is
 * the same and they all still fit whole, unless the class shrank (then they may grow).
 */
export function fitHolds(was, count, area) {
  if (!was || Math.abs(was.width - area.width) >= 1 || Math.abs(was.height - area.height) >= 1) return false;
  return count >= was.count && count <= was.capacity;
}

/**
 * The picture to ask a student for, for a tile showing it `shown` pixels wide: the width to
 * a multiple of 8, so that a resize by a few pixels asks nothing new, and the height of the
 * pictures' shape.
 */
export function pictureAsk(shown, ratio = PICTURE_RATIO) {
  const w = Math.max(8, Math.round(shown / 8) * 8);
  return [w, Math.round(w * ratio)];
}
