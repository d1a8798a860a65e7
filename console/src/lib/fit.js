// How big tiles can be for the whole class to be on screen at once: the number of columns
// and the pictures' width, from the grid's size and the number of tiles. Pure, so that it
// is tested without a browser.

/** A picture's height over its width, as pictures are asked for. */
export const PICTURE_RATIO = 10 / 16;
/** Below this a screen can no longer be read: the grid scrolls instead. */
export const MIN_PICTURE = 120;
/** As large as the largest fixed size: a few students do not cost a screenful each. */
export const MAX_PICTURE = 320;

/**
 * width, height: the grid's inner size; count: tiles; gap: between tiles; padX, extraY: what
 * a tile takes beyond its picture across and down. Returns { columns, picture: width in
 * whole pixels, fits: whether every tile is on screen at that size }.
 */
export function fitTiles({ width, height, count, gap = 0, padX = 0, extraY = 0,
  min = MIN_PICTURE, max = MAX_PICTURE, ratio = PICTURE_RATIO }) {
  const n = Math.max(1, Math.floor(count) || 0);
  let best = { columns: 1, picture: -Infinity };
  for (let c = 1; c <= n; c++) {
    const rows = Math.ceil(n / c);
    const byWidth = (width - (c - 1) * gap) / c - padX;
    const byHeight = ((height - (rows - 1) * gap) / rows - extraY) / ratio;
    const picture = Math.min(byWidth, byHeight, max);
    // On a tie the wider layout: fewer rows, the class reads across.
    if (picture >= best.picture) best = { columns: c, picture };
    if (byWidth < min) break; // more columns are only narrower
  }
  if (best.picture >= min) return { columns: best.columns, picture: Math.floor(best.picture), fits: true };
  // Too many for the screen: the smallest readable pictures, as many across as fit, and the
  // grid scrolls.
  const columns = Math.max(1, Math.floor((width + gap) / (min + padX + gap)));
  const across = Math.floor((width - (columns - 1) * gap) / columns - padX);
  return { columns, picture: Math.max(min, Math.min(max, across)), fits: false };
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
