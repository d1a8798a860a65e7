// The console page: connects to the host, keeps the class model up to date from every
// message, and redraws only what a message changed.
import { ClassModel } from './lib/class/class_model.js';
import { removeEndedTile, REMOVE_ENDED_TILES } from './lib/class/roster.js';
import { OwnRequests } from './lib/own_requests.js';
import { parseMessage } from './lib/wire.js';
import { ClassLists } from './lib/classlists.js';
import { commandName } from './lib/commands.js';
import { Link } from './net/link.js';
import { takeToken, NO_TOKEN_WORDS } from './net/sign_in.js';
import { byId, setText, students } from './ui/dom.js';
import { Messages } from './ui/messages.js';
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

const VIEW_KEY = 'tutor-console.view';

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
    this.model = new ClassModel();
    this.lists = new ClassLists(this.storage);
    this.selection = new Set(); // tile keys
    this.own = new Map(); // command text -> how many of ours still await their `did`
    this.requests = new OwnRequests(); // what to do once our createChat/createSurvey has its id
    this.pending = new Set(); // panels to redraw at the next frame
    this.frame = 0;
    this.messages = new Messages();
    this.liveness = new Liveness((live) => this.livenessChanged(live));
    this.dialog = new Dialog();
    this.painter = new Painter();
    this.thumbs = new Thumbs({ model: this.model, send: (t) => this.send(t), isVisible: (id) => this.grid.isVisible(id) });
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
    this.counts = byId('class-counts');
    this.selectionText = byId('selection-count');
    this.linkStatus = byId('link-status');
    this.setupView();
    byId('select-all').addEventListener('click', () => this.selectAll());
    byId('select-none').addEventListener('click', () => this.selectNone());
    byId('open-large').addEventListener('click', () => {
      const [key] = this.selection;
      if (key) this.openLarge(key);
    });
    document.addEventListener('visibilitychange', () => this.thumbs.schedule());
    const token = takeToken(window);
    this.link = new Link(`ws://${location.host}/ws`, {
      token,
      onMessage: (text) => this.receive(text),
      onStatus: (st) => this.linkChanged(st),
      onSend: (text) => this.sentHook(text),
    });
    this.rosterChanged();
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

  /** Sends a createChat/createSurvey and runs `then(id)` once the new id is known. */
  sendThen(text, then) {
    const tagged = this.requests.tagged(text);
    if (!this.send(tagged)) return false;
    this.requests.expect(tagged, then);
    return true;
  }

  sentHook(text) {
    this.own.set(text, (this.own.get(text) || 0) + 1);
    // A hook for the benchmark: when each command left.
    if (window.__consoleSent) window.__consoleSent(text);
  }

  /** Was this `did` one of ours? Consumes it. */
  takeOwn(text) {
    const n = this.own.get(text);
    if (!n) return false;
    if (n === 1) this.own.delete(text); else this.own.set(text, n - 1);
    return true;
  }

  // ---- receiving ----------------------------------------------------------------------

  receive(text) {
    const msg = parseMessage(text);
    if (!msg) return;
    if (msg.NC === '6' || msg.NC === '11') {
      const id = this.model.applyPicture(msg);
      if (id) this.pictureArrived(id);
      return;
    }
    const mine = msg.Host === 'did' && typeof msg.Text === 'string' ? this.takeOwn(msg.Text) : false;
    const ch = this.model.apply(msg);
    if (ch.reset) {
      this.liveness.snapshot();
      this.selection.clear();
      this.own.clear();
      this.requests.clear();
      this.thumbs.reset();
      this.schedule('roster', 'chats', 'surveys', 'help', 'settings', 'web', 'gateway');
    }
    for (const n of ch.notices) this.messages.add(n.level, n.text);
    if (ch.roster) this.schedule('roster');
    for (const id of ch.sessions) this.scheduleSession(id);
    for (const id of ch.removed) this.thumbs.forget(id);
    for (const id of ch.pictures) this.pictureArrived(id);
    if (ch.connected.length) {
      // A machine's name comes with NC 4: the order may change.
      this.schedule('roster');
      for (const id of ch.connected) this.thumbs.connected(id);
    }
    for (const t of ch.thumbs) if (!mine && commandName(t.text) === 'setThumbnailOff') this.thumbs.changedElsewhere(t.id);
    // Only what this page asked for is followed up: its requests carry its tag.
    for (const c of ch.created) this.requests.created(c);
    if (ch.chats) this.schedule('chats');
    if (ch.surveys) this.schedule('surveys');
    if (ch.help) this.schedule('help', this.grid.handsFirst ? 'roster' : '');
    if (ch.settings) this.schedule('settings');
    if (ch.webLists || ch.icons) this.schedule('web');
    if (ch.gateway) this.schedule('gateway');
    if (ch.ready) { this.liveness.ready(); this.thumbs.schedule(); this.schedule('roster', 'settings', 'chats', 'surveys'); }
  }

  pictureArrived(id) {
    const large = this.thumbs.largeId === id;
    this.painter.take(this.model.sessions.get(id), large || this.grid.isVisible(id));
    this.grid.pictureArrived(id);
    if (large) this.painter.mark(this.closeup.target);
  }

  scheduleSession(id) {
    if (!this.dirtySessions) this.dirtySessions = new Set();
    this.dirtySessions.add(id);
    this.schedule('sessions');
  }

  /** Panels are redrawn once a frame, however many messages touched them. */
  schedule(...what) {
    for (const w of what) if (w) this.pending.add(w);
    if (!this.frame) this.frame = requestAnimationFrame(() => this.flush());
  }

  flush() {
    this.frame = 0;
    const p = this.pending;
    this.pending = new Set();
    // While a snapshot is read the class is not drawn: it comes whole, not a few tiles at a time.
    if (p.has('roster') && this.liveness.reading()) this.pending.add('roster');
    else if (p.has('roster')) this.rosterChanged();
    if (p.has('sessions') && this.dirtySessions) {
      for (const id of this.dirtySessions) this.grid.updateSession(id);
      this.dirtySessions = null;
    }
    if (this.closeup.key) this.closeup.update(false);
    if (p.has('chats')) this.chats.update();
    if (p.has('surveys')) this.surveys.update();
    if (p.has('help')) this.help.update();
    if (p.has('settings')) this.settings.update();
    if (p.has('web')) this.web.update();
    if (p.has('gateway')) this.gateway.update();
  }

  rosterChanged() {
    this.grid.renderRoster();
    this.listsPanel.update();
    this.thumbs.schedule();
    const live = this.model.students();
    const connected = live.filter((s) => s.state === 'connected').length;
    const parts = [];
    // Not live, the page cannot tell who is connected.
    if (!this.liveness.live) { if (live.length) parts.push(`${students(live.length)}: state unknown`); }
    else if (live.length || this.model.ended.size) parts.push(`${connected} of ${students(live.length)} connected`);
    const ended = this.model.ended.size;
    if (ended) parts.push(`${ended} ended`);
    const absent = [...this.grid.tiles.values()].filter((t) => t.entry && t.entry.kind === 'absent').length;
    if (absent) parts.push(`${absent} absent`);
    setText(this.counts, parts.length ? parts.join(', ') : 'No students yet');
  }

  linkChanged(st) {
    setText(this.linkStatus, st.words);
    this.linkStatus.title = st.words;
    this.linkStatus.className = `link ${st.state}`;
    // The banner says it on screen; the log keeps what is news, once.
    if (st.log) this.messages.log('error', st.log);
    this.liveness.linkChanged(st);
  }

  livenessChanged(live) {
    this.grid.setLive(live);
    this.rosterChanged();
    if (this.closeup.key) this.closeup.update(false);
  }

  // ---- selection ----------------------------------------------------------------------

  /** The sessions an action reaches: the selected ones, or the whole class when none is. */
  targets() {
    const out = [];
    if (this.selection.size) {
      for (const key of this.selection) {
        const tile = this.grid.tiles.get(key);
        const s = tile && tile.entry && tile.entry.kind === 'live' ? tile.entry.session : null;
        if (s && s.state === 'connected') out.push(s.id);
      }
      return out;
    }
    for (const s of this.model.students()) if (s.state === 'connected') out.push(s.id);
    return out;
  }

  toggleSelected(key, on) {
    if (on === true || (on === undefined && !this.selection.has(key))) this.selection.add(key);
    else this.selection.delete(key);
    this.grid.updateSelection();
    this.selectionChanged();
  }

  selectAll() {
    for (const key of this.grid.shown) this.selection.add(key);
    this.grid.updateSelection();
    this.selectionChanged();
  }

  selectNone() {
    this.selection.clear();
    this.grid.updateSelection();
    this.selectionChanged();
  }

  selectionChanged() {
    const n = this.selection.size;
    const all = this.targets().length;
    setText(this.selectionText, n ? `${n} selected: actions reach ${students(all)}.`
      : `None selected: actions reach all ${students(all)}.`);
    byId('open-large').disabled = n !== 1;
    const [one] = this.selection;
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
