// The order of the tiles, so that the grid does not jump: a tile keeps its place while the
// class comes, and the whole order is sorted only at moments when tiles move anyway. Pure,
// so that it is tested without a browser.

/**
 * The entries in the order to show them. `entries`: { key, tile (the host's, or null) };
 * `before`: the keys in the order shown so far, each with the Id of its session (`idOf`);
 * `compare`: the order chosen. Sorted whole when `resort`; otherwise every tile shown keeps
 * its place, a tile that replaces one gone (the same session under a new key) takes its
 * place, and the others come after, in the order chosen among themselves.
 */
export function orderTiles(entries, { before = [], idOf = () => undefined, compare, resort = false }) {
  if (resort || !before.length) return [...entries].sort(compare);
  const byKey = new Map(entries.map((e) => [e.key, e]));
  const out = [];
  const placeOfId = new Map(); // session id of a tile gone -> where it stood in `out`
  for (const key of before) {
    const e = byKey.get(key);
    if (e) { out.push(e); byKey.delete(key); continue; }
    const id = idOf(key);
    if (id !== undefined) placeOfId.set(id, out.length);
  }
  const taking = [];
  const after = [];
  for (const e of [...byKey.values()].sort(compare)) {
    const at = e.tile ? placeOfId.get(e.tile.Id) : undefined;
    if (at === undefined) after.push(e);
    else { placeOfId.delete(e.tile.Id); taking.push([at, e]); }
  }
  // From the last place back, so that each goes where its forerunner stood.
  taking.sort((a, b) => b[0] - a[0]);
  for (const [at, e] of taking) out.splice(at, 0, e);
  return out.concat(after);
}
