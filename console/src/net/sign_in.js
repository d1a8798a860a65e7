// The console's token, as the printed address hands it to the page: the host answers that
// address with a redirect to `/#token=…`, and a fragment is sent to no server. The page
// keeps the token in this tab's sessionStorage (a reload keeps it; a page of another port
// cannot read it) and takes it out of the address bar at once.

const KEY = 'tutor-console.token';
const FRAGMENT = /^#token=([0-9a-f]{1,128})$/;
const TOKEN = /^[0-9a-f]{1,128}$/;

export const NO_TOKEN_WORDS = 'This page was opened without the console\'s token: open the address the console printed when it started (the one that ends with ?token=…).';

function sessionStore(win) {
  try {
    const s = win.sessionStorage;
    s.getItem(KEY);
    return s;
  } catch {
    return null;
  }
}

/** The token from the address's fragment, else the one this tab kept; '' when there is none. */
export function takeToken(win) {
  const store = sessionStore(win);
  const hash = win.location.hash || '';
  if (hash.startsWith('#token=')) {
    // Whatever it held, it leaves the address bar and the history.
    win.history.replaceState(null, '', '/');
    const m = FRAGMENT.exec(hash);
    if (m) {
      try { if (store) store.setItem(KEY, m[1]); } catch { /* kept for this page only */ }
      return m[1];
    }
  }
  let kept = null;
  try { kept = store ? store.getItem(KEY) : null; } catch { kept = null; }
  return kept && TOKEN.test(kept) ? kept : '';
}
