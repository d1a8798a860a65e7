// A site on a web list, as a teacher types it: a host name such as example.org, which
// stands for every page of that site. A whole address is cut to its host name, and the
// teacher is told so; anything that is not a host name is refused in words.

const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;
// "mailto:x", "javascript:x": a scheme without "//", not a port after a name.
const OTHER_SCHEME = /^[a-z][a-z0-9+.-]*:(?!\d*(?:[/?#]|$))/i;
const LABEL = /^[\p{L}\p{N}](?:[\p{L}\p{N}-]*[\p{L}\p{N}])?$/u;
const EXAMPLE = 'such as example.org';

const refused = (problem) => ({ site: '', note: '', problem });

/** { site, note, problem }: `note` says what was kept of a longer address, `problem` why nothing was. */
export function readSite(text) {
  const typed = String(text).trim();
  if (!typed) return refused(`Write a site first, ${EXAMPLE}.`);
  if (/\s/.test(typed)) return refused(`"${typed}" holds a blank: write one site at a time, ${EXAMPLE}.`);
  let rest = typed;
  const scheme = SCHEME.exec(rest);
  if (scheme) rest = rest.slice(scheme[0].length);
  else if (OTHER_SCHEME.test(rest)) return refused(`"${typed}" is not a web site: write a site ${EXAMPLE}.`);
  const end = rest.search(/[/?#\\]/);
  let host = end < 0 ? rest : rest.slice(0, end);
  host = host.slice(host.lastIndexOf('@') + 1);
  host = host.replace(/:\d*$/, '').replace(/\.$/, '').toLowerCase();
  const labels = host.split('.');
  const valid = host.length > 0 && host.length <= 253 && labels.every((l) => l.length <= 63 && LABEL.test(l));
  if (!valid) return refused(`"${typed}" is not a site: write a name ${EXAMPLE}, with letters, digits, hyphens and dots.`);
  if (labels.length < 2) return refused(`"${typed}" is not a whole site name: write it with its ending, ${EXAMPLE}.`);
  const plain = typed.replace(/\.$/, '').toLowerCase() === host;
  return { site: host, note: plain ? '' : `Only the site ${host} is kept of the address ${typed}: a list holds sites, not pages.`, problem: '' };
}
