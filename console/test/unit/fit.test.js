import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fitTiles, pictureAsk, MIN_PICTURE, MAX_PICTURE, PICTURE_RATIO } from '../../src/lib/fit.js';

// What a tile takes beyond its picture, as the page's style gives it.
const TILE = { gap: 6, padX: 10, extraY: 60 };

/** Checks a fit against the area it was made for, independently of how it was found. */
function laidOut(area, count, fit) {
  const rows = Math.ceil(count / fit.columns);
  const tileW = fit.picture + TILE.padX;
  const tileH = fit.picture * PICTURE_RATIO + TILE.extraY;
  return {
    rows,
    acrossFits: fit.columns * tileW + (fit.columns - 1) * TILE.gap <= area.width + 1e-6,
    downFits: rows * tileH + (rows - 1) * TILE.gap <= area.height + 1e-6,
  };
}

test('the whole class fits on screen with pictures at least 120 px wide', () => {
  const cases = [
    // [grid inner size, tiles]
    [{ width: 1076, height: 760 }, 30],
    [{ width: 1540, height: 940 }, 60],
    [{ width: 900, height: 640 }, 12],
    [{ width: 900, height: 640 }, 1],
    [{ width: 1076, height: 760 }, 7],
  ];
  for (const [area, count] of cases) {
    const fit = fitTiles({ ...area, count, ...TILE });
    const what = `${count} in ${area.width}×${area.height}: ${JSON.stringify(fit)}`;
    assert.ok(fit.fits, what);
    assert.ok(fit.picture >= MIN_PICTURE && fit.picture <= MAX_PICTURE, what);
    const l = laidOut(area, count, fit);
    assert.ok(l.acrossFits && l.downFits, what);
  }
});

test('the best of every column count is taken', () => {
  // Brute force over pictures a pixel apart, as an independent oracle.
  for (const [w, h, n] of [[1076, 760, 30], [800, 500, 9], [1540, 940, 60], [700, 900, 10], [1300, 300, 8]]) {
    let best = 0;
    for (let c = 1; c <= n; c++) {
      for (let p = MAX_PICTURE; p >= MIN_PICTURE; p--) {
        if (laidOut({ width: w, height: h }, n, { columns: c, picture: p }).acrossFits
          && laidOut({ width: w, height: h }, n, { columns: c, picture: p }).downFits) { best = Math.max(best, p); break; }
      }
    }
    const fit = fitTiles({ width: w, height: h, count: n, ...TILE });
    assert.equal(fit.fits ? fit.picture : 0, best, `${n} in ${w}×${h}`);
  }
});

test('past what fits, the smallest pictures fill the width and the grid scrolls', () => {
  const area = { width: 916, height: 650 };
  const fit = fitTiles({ ...area, count: 1000, ...TILE });
  assert.equal(fit.fits, false);
  assert.ok(fit.picture >= MIN_PICTURE);
  assert.ok(laidOut(area, 1000, fit).acrossFits);
  assert.ok(!laidOut(area, 1000, { ...fit, columns: fit.columns + 1 }).acrossFits, 'as many across as fit');
  // A window too narrow for one tile still has one column of the smallest pictures.
  assert.deepEqual(fitTiles({ width: 50, height: 50, count: 3, ...TILE }), { columns: 1, picture: MIN_PICTURE, fits: false });
});

test('no class, and odd inputs, still give one column', () => {
  for (const count of [0, -1, NaN, 2.5]) {
    const fit = fitTiles({ width: 1000, height: 700, count, ...TILE });
    assert.ok(fit.columns >= 1 && Number.isInteger(fit.picture), JSON.stringify(fit));
  }
});

test('pictures are asked for in steps of 8 px, in the pictures\' shape', () => {
  for (const [shown, want] of [[146, [144, 90]], [150, [152, 95]], [120, [120, 75]], [320, [320, 200]], [3, [8, 5]]]) {
    assert.deepEqual(pictureAsk(shown), want, String(shown));
  }
});
