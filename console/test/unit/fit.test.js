import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fitTiles, fitClass, fitHolds, pictureAsk, MIN_PICTURE, MAX_PICTURE, PICTURE_RATIO, ROOMY_PICTURE } from '../../src/lib/fit.js';

// What a tile takes beyond its picture, as the page's style gives it: across, and down
// without its label; and one line of label.
const TILE = { gap: 4, padX: 6, base: 7, line: 15 };
// The grid's inner size the page's style leaves at these windows.
const SCREEN = {
  '1280x800': { width: 948, height: 673 },
  '1440x900': { width: 1108, height: 773 },
  '1920x1080': { width: 1581, height: 969 },
};

/** Checks a fit against the area it was made for, independently of how it was found. */
function laidOut(area, count, fit, extraY = TILE.base + fit.lines * TILE.line) {
  const rows = Math.ceil(count / fit.columns);
  const tileW = fit.picture + TILE.padX;
  const tileH = fit.picture * PICTURE_RATIO + extraY;
  // Whole rows inside the area, counted from the top.
  const rowsShown = Math.min(rows, Math.floor((area.height + TILE.gap + 1e-6) / (tileH + TILE.gap)));
  return {
    rows,
    acrossFits: fit.columns * tileW + (fit.columns - 1) * TILE.gap <= area.width + 1e-6,
    onScreen: Math.min(count, rowsShown * fit.columns),
  };
}

test('on the screens of a class: the whole class, or at least 100, with pictures at least 120 px wide', () => {
  const cases = [
    // [window, students, tiles wholly on screen at least, label lines]
    ['1280x800', 12, 12, 2],
    ['1440x900', 30, 30, 2],
    ['1920x1080', 60, 60, 2],
    ['1920x1080', 200, 100, 1],
    ['1920x1080', 1000, 100, 1],
  ];
  for (const [screen, count, least, lines] of cases) {
    const area = SCREEN[screen];
    const fit = fitClass({ ...area, count, ...TILE });
    const what = `${count} at ${screen}: ${JSON.stringify(fit)}`;
    assert.ok(fit.picture >= MIN_PICTURE && fit.picture <= MAX_PICTURE, what);
    assert.equal(fit.lines, lines, what);
    const l = laidOut(area, count, fit);
    assert.ok(l.acrossFits, what);
    assert.ok(l.onScreen >= least, `${l.onScreen} on screen: ${what}`);
    assert.equal(fit.onScreen, l.onScreen, what);
    assert.equal(fit.fits, l.onScreen === count, what);
    if (lines === 2) assert.ok(fit.picture >= ROOMY_PICTURE, what);
  }
});

test('the most tiles on screen, then the largest pictures, of every column count', () => {
  // Brute force over pictures a pixel apart, as an independent oracle.
  const cases = [[1076, 760, 30], [800, 500, 9], [1540, 940, 60], [700, 900, 10], [1300, 300, 8], [1581, 969, 200], [916, 650, 90]];
  for (const [width, height, n] of cases) {
    const extraY = TILE.base + TILE.line;
    let best = { onScreen: -1, picture: 0 };
    for (let c = 1; c <= n; c++) {
      for (let p = MAX_PICTURE; p >= MIN_PICTURE; p--) {
        const l = laidOut({ width, height }, n, { columns: c, picture: p }, extraY);
        if (!l.acrossFits) continue;
        if (l.onScreen > best.onScreen || (l.onScreen === best.onScreen && p > best.picture)) best = { onScreen: l.onScreen, picture: p };
      }
    }
    const fit = fitTiles({ width, height, count: n, gap: TILE.gap, padX: TILE.padX, extraY });
    assert.deepEqual({ onScreen: fit.onScreen, picture: fit.picture }, best, `${n} in ${width}×${height}`);
  }
});

test('past what fits the grid scrolls: as many across as fit', () => {
  const area = { width: 916, height: 650 };
  const fit = fitTiles({ ...area, count: 1000, ...TILE, extraY: 22 });
  assert.equal(fit.fits, false);
  assert.ok(fit.picture >= MIN_PICTURE);
  assert.ok(laidOut(area, 1000, fit, 22).acrossFits);
  assert.ok(!laidOut(area, 1000, { ...fit, columns: fit.columns + 1, picture: MIN_PICTURE }, 22).acrossFits, 'as many across as fit');
  // A window too narrow for one tile still has one column of the smallest pictures.
  assert.deepEqual(fitTiles({ width: 50, height: 50, count: 3, ...TILE }), { columns: 1, picture: MIN_PICTURE, onScreen: 0, fits: false, capacity: 0 });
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

test('a fit holds as many tiles as it says, whole, and no row more', () => {
  for (const [screen, area] of Object.entries(SCREEN)) {
    for (let n = 1; n <= 60; n++) {
      const fit = fitClass({ ...area, count: n, gap: TILE.gap, padX: TILE.padX, base: TILE.base, line: TILE.line });
      if (!fit.fits) continue;
      assert.ok(fit.capacity >= n, `${n} in ${screen}`);
      assert.equal(laidOut(area, fit.capacity, fit).onScreen, fit.capacity, `${fit.capacity} whole in ${screen}`);
      const more = fit.capacity + fit.columns;
      assert.ok(laidOut(area, more, fit).onScreen < more, `a row more is not whole in ${screen}`);
    }
  }
});

test('a class that comes one by one is fitted again only when the tiles shown no longer hold it, never larger', () => {
  for (const [screen, area] of Object.entries(SCREEN)) {
    let was = null;
    let fit = null;
    for (let n = 1; n <= 60; n++) {
      if (fitHolds(was, n, area)) {
        assert.equal(laidOut(area, n, fit).onScreen, n, `${n} whole in ${screen} without a new fit`);
        continue;
      }
      assert.ok(!was || n > was.capacity || !fit.fits, `${screen}: fitted again at ${n} only when the class outgrew the last fit`);
      const next = fitClass({ ...area, count: n, gap: TILE.gap, padX: TILE.padX, base: TILE.base, line: TILE.line });
      if (fit) assert.ok(next.picture <= fit.picture, `${screen}: tiles grow not as the class comes`);
      fit = next;
      was = { count: n, capacity: fit.fits ? fit.capacity : n, ...area };
    }
  }
  const was = { count: 12, capacity: 16, ...SCREEN['1280x800'] };
  const cases = [[12, true], [16, true], [17, false], [11, false], [null, false]];
  for (const [n, holds] of cases) assert.equal(fitHolds(n === null ? null : was, n || 12, SCREEN['1280x800']), holds, String(n));
  assert.equal(fitHolds(was, 13, { ...SCREEN['1280x800'], width: 900 }), false, 'another area is fitted again');
});
