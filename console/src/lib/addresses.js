// Reads what a teacher types or pastes to bring students in: one address, `host:port`,
// lists separated by commas, blanks or new lines, and ranges of the last number such as
// `10.0.0.10-40`. The engine connects to dotted IPv4 addresses only and never looks up
// names, so anything else is refused here, in words.

export const DEFAULT_PORT = 5405;
export const MAX_ADDRESSES = 1024;

function octet(text) {
  if (!/^\d{1,3}$/.test(text)) return -1;
  const v = Number(text);
  return v <= 255 ? v : -1;
}

/** Reads "a.b.c.d" into four numbers, or null. */
export function parseIPv4(text) {
  const parts = text.split('.');
  if (parts.length !== 4) return null;
  const nums = parts.map(octet);
  return nums.some((n) => n < 0) ? null : nums;
}

function parsePort(text) {
  if (!/^\d{1,5}$/.test(text)) return -1;
  const v = Number(text);
  return v >= 1 && v <= 65535 ? v : -1;
}

/** The key a student is known by in the page: "a.b.c.d:port", the port always written. */
export function addressKey(host, port) {
  return `${host}:${port || DEFAULT_PORT}`;
}

/** Reads "a.b.c.d" or "a.b.c.d:port" into { host, port } (port 0 when absent), or null. */
export function splitAddress(text) {
  const m = /^([^:]+)(?::(\d+))?$/.exec(String(text).trim());
  if (!m) return null;
  const ip = parseIPv4(m[1]);
  if (!ip) return null;
  const port = m[2] === undefined ? 0 : parsePort(m[2]);
  if (port < 0) return null;
  return { host: ip.join('.'), port };
}

/** Normalises any address text to its key, or '' when it is not an address. */
export function normaliseAddress(text) {
  const a = splitAddress(text);
  return a ? addressKey(a.host, a.port) : '';
}

/**
 * Reads a list. Returns { addresses: [{ host, port, key }], problems: [words] }:
 * `port` is 0 when none was given (the engine's default then applies). Repeated
 * addresses are taken once; more than MAX_ADDRESSES are cut, and said so.
 */
export function parseAddressList(text) {
  const addresses = [];
  const problems = [];
  const seen = new Set();
  let capped = false;
  const add = (host, port) => {
    const key = addressKey(host, port);
    if (seen.has(key)) return;
    if (addresses.length >= MAX_ADDRESSES) { capped = true; return; }
    seen.add(key);
    addresses.push({ host, port, key });
  };
  for (const token of String(text).split(/[\s,;]+/).filter(Boolean)) {
    const m = /^(\d{1,3}\.\d{1,3}\.\d{1,3}\.)(\d{1,3})(?:-(?:(\d{1,3}\.\d{1,3}\.\d{1,3}\.))?(\d{1,3}))?(?::(\d+))?$/.exec(token);
    if (!m) {
      problems.push(/^[a-z0-9.-]+(:\d+)?$/i.test(token) && /[a-z]/i.test(token)
        ? `"${token}" is a name, not an address: the console connects to IPv4 addresses such as 10.0.0.5.`
        : `"${token}" is not an address: write it as 10.0.0.5, 10.0.0.5:5405 or 10.0.0.10-40.`);
      continue;
    }
    const [, prefix, firstText, otherPrefix, lastText, portText] = m;
    const ip = parseIPv4(prefix + firstText);
    if (!ip) { problems.push(`"${token}" is not an address: each number is 0 to 255.`); continue; }
    let port = 0;
    if (portText !== undefined) {
      port = parsePort(portText);
      if (port < 0) { problems.push(`"${token}" has no valid port: a port is 1 to 65535.`); continue; }
    }
    if (lastText === undefined) { add(ip.join('.'), port); continue; }
    if (otherPrefix !== undefined && otherPrefix !== prefix) {
      problems.push(`"${token}" spans more than the last number: a range such as 10.0.0.10-40 changes only the last number.`);
      continue;
    }
    const first = ip[3];
    const last = octet(lastText);
    if (last < 0 || last < first) {
      problems.push(`"${token}" is not a range: the last number must be 0 to 255 and not below the first.`);
      continue;
    }
    for (let n = first; n <= last; n++) add(`${ip[0]}.${ip[1]}.${ip[2]}.${n}`, port);
  }
  if (capped) problems.push(`Only the first ${MAX_ADDRESSES} addresses are taken: connect the rest in another step.`);
  return { addresses, problems };
}

/** Orders address keys numerically: by the four numbers, then the port. */
export function compareAddressKeys(a, b) {
  const pa = splitAddress(a);
  const pb = splitAddress(b);
  if (!pa || !pb) return pa ? -1 : pb ? 1 : String(a).localeCompare(String(b));
  const na = pa.host.split('.').map(Number);
  const nb = pb.host.split('.').map(Number);
  for (let i = 0; i < 4; i++) if (na[i] !== nb[i]) return na[i] - nb[i];
  return (pa.port || DEFAULT_PORT) - (pb.port || DEFAULT_PORT);
}
