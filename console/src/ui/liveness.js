// Whether what the page shows is live: its link to the host is open and the host's snapshot
// of the class has been read. When it is not, the page says so over its top line, tiles and
// counts claim no state, and every control that would send a command is disabled. It says
// why: the host cannot be reached (the page keeps trying, and is live again by itself when
// the link is back), or the host refused the page's token (the page has stopped trying: the
// teacher opens the printed address again).
import { el, byId, clear, setText } from './dom.js';

/** The containers of every control that sends: the side panels, the dialog's OK, the close-up's actions. */
const SENDING = ['panels-live', 'dialog-live', 'closeup-live'];

export class Liveness {
  constructor(onChange) {
    this.onChange = onChange;
    this.banner = byId('not-live');
    this.sending = SENDING.map((id) => byId(id));
    this.open = false;
    this.read = false; // the snapshot since the link opened has been read
    this.lost = false; // the link went down since the page was last live
    this.signedOut = false;
    this.refused = false;
    this.down = false;
    this.words = '';
    this.live = false;
    this.said = null; // what the banner says now
    this.why = null;
    this.apply();
  }

  /**
   * The link's state: { state, words, why } as the link reports it. 'stopped' is a link that
   * will not try again by itself: the page has no token, or the host refused it (why
   * 'refused'). A host found down stays so until the link opens again.
   */
  linkChanged(st) {
    this.open = st.state === 'open';
    if (!this.open) this.read = false;
    if (st.state !== 'open' && st.state !== 'connecting') this.lost = true;
    this.signedOut = st.state === 'stopped';
    this.refused = this.signedOut && st.why === 'refused';
    if (st.state === 'waiting') this.down = st.why === 'down';
    if (this.open) this.down = false;
    this.words = st.words || '';
    this.update();
  }

  /** A snapshot begins: the class is being told again. */
  snapshot() {
    this.read = false;
    this.update();
  }

  /** The snapshot is read: from here on the page is live. */
  ready() {
    this.read = true;
    this.update();
  }

  /** The link is open and the snapshot not read yet. */
  reading() {
    return this.open && !this.read;
  }

  update() {
    const live = this.open && this.read;
    if (live) { this.lost = false; this.signedOut = false; this.refused = false; this.down = false; }
    const changed = live !== this.live;
    this.live = live;
    this.apply();
    if (changed) this.onChange(live);
  }

  apply() {
    document.body.classList.toggle('not-live', !this.live);
    for (const f of this.sending) if (f.disabled === this.live) f.disabled = !this.live;
    const say = this.live ? '' : this.refused ? 'refused' : this.signedOut ? 'signed-out' : this.down ? 'down' : this.lost ? 'lost' : '';
    // The alert is filled again only when what it says changes: it is heard each time. The
    // link's own words change at every try; they are shown here and heard from its status.
    if (say !== this.said) {
      this.said = say;
      clear(this.banner);
      this.why = el('span', { class: 'why', attrs: { 'aria-hidden': 'true' } });
      if (say === 'signed-out') {
        this.banner.append(el('strong', { text: 'Not signed in.' }),
          el('span', { text: 'Open the address the console printed when it started, or its sign-in file.' }), this.why);
      } else if (say === 'refused') {
        this.banner.append(el('strong', { text: 'Not live.' }),
          el('span', { text: 'The host was started again, with a new token. Open the address it printed (or its sign-in file): this page no longer tries.' }), this.why);
      } else if (say === 'down') {
        this.banner.append(el('strong', { text: 'Not live.' }),
          el('span', { text: 'The host cannot be reached. The class shows as it was, and nothing can be sent. The page keeps trying to reach the host.' }), this.why);
      } else if (say === 'lost') {
        this.banner.append(el('strong', { text: 'Not live.' }),
          el('span', { text: 'The connection to the host was lost. The class shows as it was, and nothing can be sent. The page is trying to reach the host.' }), this.why);
      }
    }
    // The link's words, where the banner does not say the same already.
    if (say) setText(this.why, say === 'refused' || say === 'down' ? '' : this.words);
  }
}
