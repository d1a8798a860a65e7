// The console page: connects to the host, keeps the class as the host tells it, and draws
// what each message changed, once a frame. The page decides no rule of the class; it owns
// only what is its own: the selection, Find and the view, what it asks to see, its sign-in,
// the gateway dialogue it runs, its class lists and its own feedback.
import { ClassStore } from './lib/class_store.js';
import { Redraw } from './lib/redraw.js';
import { Echo } from './lib/echo.js';
import { OwnRequests } from './lib/own_requests.js';
import { parseMessage, takeReceivedPicture } from './lib/wire.js';
import { ClassLists } from './lib/classlists.js';
import { removeEndedTile, REMOVE_ENDED_TILES } from './lib/commands.js';
import { reachWords } from './lib/words.js';
import { Link } from './net/link.js';
import { takeToken, NO_TOKEN_WORDS } from './net/sign_in.js';
import { byId, setText, show, students } from './ui/dom.js';
import { Messages } from './ui/messages.js';
import { LogPanel } from './ui/log_panel.js';
import { Liveness } from './ui/liveness.js';
import { Dialog } from './ui/dialog.js';
import { Painter } from './ui/painter.js';
import { Thumbs } from './ui/thumbs.js';
import { Grid } from './ui/grid.js';
import { Actions } from './ui/actions.js';
import { Closeup } from './ui/closeup.js';
import { ChatsPanel } from './ui/chats_panel.js';
import { SurveysPanel } from './ui/surveys_panel.js';
import { HelpPanel } from './ui/help_panel.js';
import { WebPanel } from './ui/web_panel.js';
import { GatewayPanel } from './ui/gateway_panel.js';
import { SettingsPanel } from './ui/settings_panel.js';
import { ListsPanel } from './ui/lists_panel.js';
import { ConnectPanel } from './ui/connect_panel.js';
import { SideColumn } from './ui/side_column.js';

const VIEW_KEY = 'tutor-console.view';
const BEHIND_WORDS = 'Behind: the page is catching up with the class';

function memoryStorage() {
  const m = new Map();
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
}

function browserStorage() {
  try {
    const s = window.localStorage;
    s.getItem('x');
    return s;
  } catch {
    return memoryStorage();
  }
}

class App {
  constructor() {
    this.storage = browserStorage();
    this.store = new ClassStore();
    this.plan = new Redraw();
    this.echo = new Echo();
    this.lists = new ClassLists(this.storage);
    // What the page owns of the class it shows, kept in step with it by the plan.
    const app = this;
    this.page = { selection: new Set(), closeup: '', get handsFirst() { return app.grid.handsFirst; } };
    this.pictures = new Map(); // live session id -> { id, picture }: its newest picture, for the painter
    this.requests = new OwnRequests(); // what to do once our createChat/createSurvey has its chat or survey
    this.frame = 0;
    this.linkState = { state: 'connecting', words: 'Connecting…' };
    this.messages = new Messages();
    this.logPanel = new LogPanel(this.store);
    this.liveness = new Liveness((live) => this.livenessChanged(live));
    this.dialog = new Dialog();
    this.painter = new Painter();
    this.thumbs = new Thumbs({ store: this.store, send: (t) => this.send(t), isVisible: (id) => this.grid.isVisible(id) });
    this.grid = new Grid(this);
    this.actions = new Actions(this);
    this.chats = new ChatsPanel(this);
    this.surveys = new SurveysPanel(this);
    this.help = new HelpPanel(this);
    this.web = new WebPanel(this);
    this.gateway = new GatewayPanel(this);
    this.settings = new SettingsPanel(this);
    this.listsPanel = new ListsPanel(this);
    this.connectPanel = new ConnectPanel(this);
    this.closeup = new Closeup(this);
    this.side = new SideColumn();
    this.counts = byId('class-counts');
    this.selectionText = byId('selection-count');
    this.linkStatus = byId('link-status');
    this.behindBanner = byId('behind');
    this.setupView();
    byId('select-all').addEventListener('click', () => this.selectAll());
    byId('select-none').addEventListener('click', () => this.selectNone());
    byId('open-large').addEventListener('click', () => {
      const [key] = this.page.selection;
      if (key) this.openLarge(key);
    });
    document.addEventListener('visibilitychange', () => this.thumbs.schedule());
    const token = takeToken(window);
    this.link = new Link(`ws://${location.host}/ws`, {
      token,
      onMessage: (data) => this.receive(data),
      onStatus: (st) => this.linkChanged(st),
      // A hook for the benchmark: when each command left.
      onSend: (text) => { if (window.__consoleSent) window.__consoleSent(text); },
    });
    setInterval(() => this.tick(), 1000);
    this.rosterChanged();
    // The name question, if any, comes before the class: nothing is on screen for it to cover.
    if (token) this.settings.askFirst();
    if (token) this.link.start();
    else this.linkChanged({ state: 'stopped', words: NO_TOKEN_WORDS });
  }

  setupView() {
    let view = {};
    try { view = JSON.parse(this.storage.getItem(VIEW_KEY) || '{}') || {}; } catch { view = {}; }
    const size = byId('tile-size');
    const refresh = byId('refresh');
    const sort = byId('sort');
    const hands = byId('hands-first');
    if (['fit', 's', 'm', 'l'].includes(view.size)) size.value = view.size;
    if (['0', '1000', '2000', '5000', '10000'].includes(view.refresh)) refresh.value = view.refresh;
    if (['name', 'address'].includes(view.sort)) sort.value = view.sort;
    hands.checked = view.handsFirst === true;
    const apply = () => {
      this.grid.setSize(size.value);
      this.thumbs.interval = Number(refresh.value);
      this.grid.sort = sort.value;
      this.grid.handsFirst = hands.checked;
      try {
        this.storage.setItem(VIEW_KEY, JSON.stringify({ size: size.value, refresh: refresh.value, sort: sort.value, handsFirst: hands.checked }));
      } catch { /* the view still applies to this page */ }
      this.grid.renderRoster();
      this.thumbs.schedule();
    };
    for (const c of [size, refresh, sort, hands]) c.addEventListener('change', apply);
    this.grid.setSize(size.value);
    this.thumbs.interval = Number(refresh.value);
    this.grid.sort = sort.value;
    this.grid.handsFirst = hands.checked;
  }

  // ---- sending ------------------------------------------------------------------------

  /** Sends one command text; false when the host is not connected. */
  send(text) {
    return this.link.send(text);
  }

  /** Sends a createChat/createSurvey and runs `then(id)` once its chat or survey comes. */
  sendThen(text, then) {
    const { text: tagged, tag } = this.requests.tagged(text);
    if (!this.send(tagged)) return false;
    if (tag) this.requests.expect(tag, then);
    return true;
  }

  /** A chat or a survey came or changed: ours is followed up the first time it comes. */
  follow(thing) {
    if (thing && thing.Tag) this.requests.arrived(thing.Tag, thing.Id);
  }

  // ---- receiving ----------------------------------------------------------------------

  receive(data) {
    const msg = parseMessage(data);
    if (!msg) return;
    if (msg.picture) { this.pictureArrived(msg.picture); return; }
    const store = this.store;
    const ch = store.apply(msg);
    if (ch.snapshot) this.liveness.snapshot();
    if (ch.echo !== null) { this.echo.answered(ch.echo); this.showLink(); }
    if (ch.ready) this.classTold();
    // Pictures are kept for connected students only.
    const ids = [...ch.gone.values()];
    for (const key of ch.tiles) ids.push(store.tiles.get(key).Id);
    for (const id of ids) {
      const t = store.tileById(id);
      if (!t || t.State !== 'connected') { this.pictures.delete(id); this.thumbs.forget(id); }
    }
    for (const { from, to } of ch.moved) this.grid.keys.moved(from, to);
    for (const id of ch.chats) this.follow(store.chats.get(id));
    for (const id of ch.surveys) this.follow(store.surveys.get(id));
    if (ch.chats.size || ch.surveys.size) this.logPanel.learn();
    if (ch.log.length) this.logPanel.took(ch.log);
    this.plan.add(ch, this.page, store.tiles);
    this.schedule();
  }

  /** The snapshot is read: the class is the one it told, and the page is live. */
  classTold() {
    const store = this.store;
    for (const id of this.pictures.keys()) {
      const t = store.tileById(id);
      if (!t || t.State !== 'connected') this.pictures.delete(id);
    }
    this.thumbs.reset();
    this.logPanel.learn();
    this.logPanel.reset();
    for (const c of store.chats.values()) this.follow(c);
    for (const s of store.surveys.values()) this.follow(s);
    this.liveness.ready();
  }

  /** A student's picture: kept as the session's newest, drawn if its tile is on screen. */
  pictureArrived({ id, nc, width, height }) {
    const t = this.store.tileById(id);
    if (!t || t.State !== 'connected') { takeReceivedPicture(id); return; }
    let holder = this.pictures.get(id);
    if (!holder) { holder = { id, picture: null }; this.pictures.set(id, holder); }
    holder.picture = { nc, width, height };
    const large = this.thumbs.largeId === id;
    this.painter.take(holder, large || this.grid.isVisible(id));
    this.grid.pictureArrived(id);
    if (large) this.painter.mark(this.closeup.target);
  }

  /** Drawing is done once a frame, however many messages came. */
  schedule() {
    if (!this.frame) this.frame = requestAnimationFrame(() => this.flush());
  }

  flush() {
    this.frame = 0;
    const p = this.plan.take();
    if (p.all || p.roster) {
      this.rosterChanged();
    } else {
      for (const key of p.tiles) this.grid.updateTile(key);
      if (p.counts) this.updateCounts();
      if (p.selection) { this.grid.updateSelection(); this.selectionChanged(); }
    }
    if (this.page.closeup) this.closeup.update(false);
    // What the teacher looks at in the side column stays where it is while its panels change.
    const side = p.all || p.help || p.students.size || p.chats.size || p.chatsGone.size || p.surveys.size
      || p.surveysGone.size || p.names || p.web || p.gateway || p.log;
    const held = side ? this.side.hold() : null;
    if (p.all || p.help) this.help.update();
    if (p.all || p.students.size || p.chats.size || p.chatsGone.size) this.chats.update(p);
    if (p.all || p.students.size || p.surveys.size || p.surveysGone.size) this.surveys.update(p);
    if (p.all || p.names) this.settings.update();
    if (p.all || p.web) this.web.update();
    if (p.all || p.gateway) this.gateway.update();
    if (p.all || p.log) this.logPanel.render();
    if (held) this.side.restore(held);
    if (p.all || p.counts) this.thumbs.schedule();
  }

  rosterChanged() {
    this.grid.renderRoster();
    this.listsPanel.update();
    this.thumbs.schedule();
    this.updateCounts();
  }

  updateCounts() {
    const live = this.store.liveTiles();
    const connected = live.filter((t) => t.State === 'connected').length;
    const ended = this.store.endedCount();
    const parts = [];
    // Not live, the page cannot tell who is connected.
    if (!this.liveness.live) { if (live.length) parts.push(`${students(live.length)}: state unknown`); }
    else if (live.length || ended) parts.push(`${connected} of ${students(live.length)} connected`);
    if (ended) parts.push(`${ended} ended`);
    let absent = 0;
    for (const t of this.grid.tiles.values()) if (t.entry && t.entry.kind === 'absent') absent++;
    if (absent) parts.push(`${absent} absent`);
    setText(this.counts, parts.length ? parts.join(', ') : 'No students yet');
  }

  linkChanged(st) {
    this.linkState = st;
    // A new connection: no echo of the last one will be answered.
    if (st.state !== 'open') this.echo.reset();
    this.showLink();
    // The banner says it on screen; the log keeps what is news, once.
    if (st.log) this.logPanel.note('error', st.log);
    this.liveness.linkChanged(st);
  }

  /** The link's state in words; live, but with an echo unanswered, the page says it is behind. */
  showLink() {
    const st = this.linkState;
    const behind = st.state === 'open' && this.liveness.live && this.echo.behind(Date.now());
    const words = behind ? BEHIND_WORDS : st.words;
    setText(this.linkStatus, words);
    this.linkStatus.title = words;
    const cls = `link ${behind ? 'behind' : st.state}`;
    if (this.linkStatus.className !== cls) this.linkStatus.className = cls;
    show(this.behindBanner, behind);
  }

  /** Every second: while live, an echo now and then, and whether the page is behind. */
  tick() {
    if (this.liveness.live) {
      const text = this.echo.due(Date.now());
      if (text && !this.send(text)) this.echo.unsent();
    }
    this.showLink();
  }

  livenessChanged(live) {
    this.grid.setLive(live);
    this.rosterChanged();
    if (this.page.closeup) this.closeup.update(false);
    this.showLink();
  }

  // ---- selection ----------------------------------------------------------------------

  /**
   * What an action reaches is what the teacher sees: the selected students that Find shows,
   * or, none selected, every student Find shows (the whole class when Find is empty). Only
   * connected students can be reached. Returns { ids, selected, hidden, found }.
   */
  reach() {
    const selection = this.page.selection;
    const shown = this.grid.shown;
    const finding = this.grid.find.trim() !== '';
    let keys = shown;
    let hidden = 0;
    if (selection.size) {
      const visible = new Set(shown);
      keys = [];
      for (const key of selection) if (!finding || visible.has(key)) keys.push(key); else hidden++;
    }
    const ids = [];
    for (const key of keys) {
      const t = this.store.tiles.get(key);
      if (t && t.State === 'connected') ids.push(t.Id);
    }
    return { ids, selected: selection.size, hidden, found: finding ? shown.length : -1 };
  }

  /** The sessions an action reaches (see reach). */
  targets() {
    return this.reach().ids;
  }

  toggleSelected(key, on) {
    const selection = this.page.selection;
    if (on === true || (on === undefined && !selection.has(key))) selection.add(key);
    else selection.delete(key);
    this.grid.updateSelection();
    this.selectionChanged();
  }

  selectAll() {
    for (const key of this.grid.shown) this.page.selection.add(key);
    this.grid.updateSelection();
    this.selectionChanged();
  }

  selectNone() {
    this.page.selection.clear();
    this.grid.updateSelection();
    this.selectionChanged();
  }

  selectionChanged() {
    const n = this.page.selection.size;
    setText(this.selectionText, reachWords(this.reach(), this.liveness.live));
    byId('open-large').disabled = n !== 1;
    const [one] = this.page.selection;
    const tile = one && this.grid.tiles.get(one);
    // Its words stay short; its name and tooltip say whom it opens.
    const large = n === 1 && tile && tile.entry ? `Open large: ${tile.nameNode.textContent}` : 'Open large';
    if (byId('open-large').title !== large) { byId('open-large').title = large; byId('open-large').setAttribute('aria-label', large); }
    byId('select-none').disabled = n === 0;
    if (this.actions) this.actions.update();
    if (this.chats) this.chats.selectionChanged();
  }

  openLarge(key) {
    this.closeup.open(key);
  }

  /** Ended tiles go on every page: the host hears of it and tells them all. */
  removeEnded(key) {
    if (!this.send(removeEndedTile(key))) this.messages.add('error', 'The console is not connected to the host: the tile was not removed.');
  }

  /** True when the host was asked. */
  removeAllEnded() {
    if (this.send(REMOVE_ENDED_TILES)) return true;
    this.messages.add('error', 'The console is not connected to the host: the tiles were not removed.');
    return false;
  }
}

window.consoleApp = new App();
