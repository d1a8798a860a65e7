// The class as the host tells it: the page keeps the host's state and draws it, and decides
// no rule itself. Each message from the host carries one thing whole (a tile, a chat, a
// survey, ...) and replaces what the page had of it; lines (a chat's, the log's) are only
// added. `apply` takes one message and says what changed, so that the page redraws only that.
// A snapshot is read aside and replaces the class at `ready`: until then the page keeps
// showing the class it had, never half of one. No DOM here.

/** Lines kept per chat, and entries of the log, as the host keeps them. */
export const MAX_CHAT_LINES = 100;
export const MAX_LOG = 500;
/** Bounds of what the host keeps, held here too so that no message grows the page's memory. */
export const MAX_ICONS = 256;
export const MAX_GATEWAY = 20;
/** Tiles gone lately, remembered for a tile that comes back under a new key and for names in the log. */
export const MAX_GONE = 256;

const TILE_STATES = new Set(['connecting', 'connected', 'ended']);
const GATEWAY_KINDS = new Set(['browse', 'room', 'getSchools', 'getClasses', 'getStudents', 'getTeachers']);
const GATEWAY_STATES = new Set(['connecting', 'connected', 'done', 'ended']);
const ICON_STATES = new Set(['loading', 'ok', 'failed']);
const MEMBER_STATES = new Set(['invited', 'joined', 'left']);

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');
const number = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const id = (v) => (Number.isSafeInteger(v) && v >= 0 ? v : 0);
const list = (v) => (Array.isArray(v) ? v : []);

/** An object's members that are texts: what students answer, what a gateway's rows hold. */
function texts(v) {
  const out = {};
  if (isObject(v)) for (const [k, x] of Object.entries(v)) if (typeof x === 'string') out[k] = x;
  return out;
}

/** The configured names: texts, and what else a name may be (a number, true or false) as text. */
function nameTexts(v) {
  const out = {};
  if (isObject(v)) {
    for (const [k, x] of Object.entries(v)) {
      if (typeof x === 'string') out[k] = x;
      else if (typeof x === 'boolean' || Number.isSafeInteger(x)) out[k] = String(x);
    }
  }
  return out;
}

const readEnd = (v) => (isObject(v) ? { Code: number(v.Code), Reason: number(v.Reason) } : null);

/** A tile as the page keeps it, or null when it names no tile. */
function readTile(m) {
  const Key = text(m.Key);
  if (!Key) return null;
  const chat = isObject(m.Chat) ? m.Chat : null;
  const reg = isObject(m.Registration) ? m.Registration : null;
  const help = isObject(m.Help) ? m.Help : null;
  const site = isObject(m.Site) ? m.Site : null;
  return {
    Key, Id: id(m.Id), Order: number(m.Order), State: TILE_STATES.has(m.State) ? m.State : 'connecting',
    Locked: m.Locked === true, Name: text(m.Name), User: text(m.User),
    Address: text(m.Address), Port: number(m.Port), Gateway: text(m.Gateway),
    Chat: chat && id(chat.Id) ? { Id: id(chat.Id), Member: chat.Member === 'joined' ? 'joined' : 'invited' } : null,
    Registration: reg ? {
      Asked: reg.Asked === true, Request: isObject(reg.Request) ? reg.Request : {}, Answer: isObject(reg.Answer) ? texts(reg.Answer) : null,
    } : null,
    Help: help ? { Name: text(help.Name), Message: text(help.Message), At: number(help.At), Seq: number(help.Seq) } : null,
    Site: site ? { URL: text(site.URL), Title: text(site.Title), At: number(site.At) } : null,
    Platform: typeof m.Platform === 'number' && Number.isFinite(m.Platform) ? m.Platform : null,
    Agent: typeof m.Agent === 'string' ? m.Agent : null,
    End: readEnd(m.End),
  };
}

function readChat(m) {
  const members = [];
  for (const x of list(m.Members)) {
    if (isObject(x) && id(x.Id) && MEMBER_STATES.has(x.State)) members.push({ Id: id(x.Id), State: x.State });
  }
  return { Id: id(m.Id), Name: text(m.Name), Tag: text(m.Tag), Members: members };
}

function readLine(m) {
  return {
    Chat: id(m.Chat), Seq: number(m.Seq), Who: m.Who === 'teacher' ? 'teacher' : 'student', Id: id(m.Id),
    Name: text(m.Name), Machine: text(m.Machine), Text: text(m.Text), At: number(m.At),
  };
}

function readSurvey(m) {
  return {
    Id: id(m.Id), Question: text(m.Question), Answers: list(m.Answers).map(text), Tag: text(m.Tag),
    Members: list(m.Members).map(id).filter(Boolean), Sent: m.Sent === true, Results: m.Results === true,
    Responses: list(m.Responses).filter(isObject).map((r) => ({ Id: id(r.Id), Answer: number(r.Answer), At: number(r.At) }))
      .filter((r) => r.Id),
  };
}

function readGateway(m) {
  return {
    Id: id(m.Id), Kind: GATEWAY_KINDS.has(m.Kind) ? m.Kind : 'browse', State: GATEWAY_STATES.has(m.State) ? m.State : 'connecting',
    Rows: list(m.Rows).filter(isObject).map(texts), End: readEnd(m.End),
  };
}

/** A log entry, or null for one of a kind the page does not know. */
function readLog(m) {
  const entry = { Seq: number(m.Seq), At: number(m.At) };
  if (typeof m.Did === 'string') return { ...entry, Did: m.Did };
  if (isObject(m.Ended)) {
    const e = m.Ended;
    return { ...entry, Ended: { Key: text(e.Key), Name: text(e.Name), Code: number(e.Code), Reason: number(e.Reason) } };
  }
  if (typeof m.Refused === 'string') return { ...entry, Refused: m.Refused };
  if (isObject(m.Dropped)) {
    const d = m.Dropped;
    return { ...entry, Dropped: { Key: text(d.Key), Name: text(d.Name), Lines: number(d.Lines) } };
  }
  if (isObject(m.Gateway)) {
    const g = m.Gateway;
    return { ...entry, Gateway: { Id: id(g.Id), Kind: text(g.Kind), Code: number(g.Code), Reason: number(g.Reason) } };
  }
  return null;
}

/** Inserts `item` into `items` (sorted by Seq) unless its Seq is there; keeps the last `max`. */
function addBySeq(items, item, max) {
  let i = items.length;
  while (i > 0 && items[i - 1].Seq > item.Seq) i--;
  if (i > 0 && items[i - 1].Seq === item.Seq) return false;
  if (items.length >= max && i === 0) return false; // older than every one kept
  items.splice(i, 0, item);
  if (items.length > max) items.shift();
  return true;
}

const sameHelp = (a, b) => (a === null || b === null ? a === b
  : a.Name === b.Name && a.Message === b.Message && a.At === b.At && a.Seq === b.Seq);
const answerName = (t) => (t.Registration && t.Registration.Answer ? `${t.Registration.Answer.firstName || ''}\n${t.Registration.Answer.lastName || ''}` : '');
/** What lists of students show of one: its names. */
const sameLabel = (a, b) => a.Name === b.Name && a.User === b.User && a.Key === b.Key && answerName(a) === answerName(b);

/** What one message changed. */
export class Changes {
  constructor() {
    this.snapshot = false; // a snapshot begins: the class is being told again
    this.ready = false; // the class was replaced by the snapshot read since
    this.tiles = new Set(); // keys of tiles that came or changed
    this.gone = new Map(); // key -> Id of tiles gone
    this.moved = []; // { from, to }: a tile that came back under a new key
    this.order = false; // a tile came or went, or its name changed
    this.hands = false; // a hand went up or down
    this.help = false; // the help list changed
    this.counts = false; // a tile came, went or changed state
    this.labels = new Set(); // Ids of students whose names changed, as lists of students show them
    this.chats = new Set(); // ids of chats that came or changed (lines included)
    this.chatsGone = new Set();
    this.surveys = new Set();
    this.surveysGone = new Set();
    this.names = false;
    this.webLists = false;
    this.icons = false;
    this.gateway = false;
    this.log = []; // entries added
    this.echo = null; // the N of an echo answered
  }
}

/** The class at one time: what a snapshot builds and what the page draws. */
class ClassState {
  constructor() {
    this.tiles = new Map(); // Key -> tile
    this.byId = new Map(); // Id -> Key (a live tile before an ended one with the same id)
    this.chats = new Map(); // Id -> chat with its `lines`, in the order they came
    this.surveys = new Map();
    this.names = { Names: {}, Teacher: 'Tutor' };
    this.webLists = { Filter: [], Approved: [] };
    this.icons = new Map(); // site -> { State, Data, Reason }
    this.gateway = new Map(); // Id -> what was asked of a gateway
    this.log = []; // by Seq
    this.gone = new Map(); // Id -> the tile gone lately with that id
  }
}

export class ClassStore {
  constructor() {
    this.state = new ClassState();
    this.incoming = null; // the class a snapshot is telling, until `ready`
    this.ready = false; // the page has had a whole class
  }

  /** A snapshot is being read: what the page shows is the class from before it. */
  get reading() {
    return this.incoming !== null;
  }

  // What the page reads: always the last whole class.
  get tiles() { return this.state.tiles; }
  get chats() { return this.state.chats; }
  get surveys() { return this.state.surveys; }
  get names() { return this.state.names.Names; }
  get webLists() { return this.state.webLists; }
  get icons() { return this.state.icons; }
  get gateway() { return this.state.gateway; }
  get log() { return this.state.log; }

  /** The name students see the teacher by. */
  teacher() {
    return this.state.names.Teacher;
  }

  tileById(n) {
    const key = this.state.byId.get(n);
    return key === undefined ? null : this.state.tiles.get(key) || null;
  }

  /** A tile gone lately with this id, to name it in the log. */
  goneById(n) {
    return this.state.gone.get(n) || null;
  }

  /** The tiles of students not ended, in the order the host announced them. */
  liveTiles() {
    const out = [];
    for (const t of this.state.tiles.values()) if (t.State !== 'ended') out.push(t);
    return out.sort((a, b) => a.Order - b.Order);
  }

  endedCount() {
    let n = 0;
    for (const t of this.state.tiles.values()) if (t.State === 'ended') n++;
    return n;
  }

  /** Raised hands, newest first: by when they came, then by Seq. */
  helpList() {
    const out = [];
    for (const t of this.state.tiles.values()) if (t.Help) out.push(t);
    return out.sort((a, b) => b.Help.At - a.Help.At || b.Help.Seq - a.Help.Seq);
  }

  /** Applies one parsed message from the host; returns its Changes. */
  apply(msg) {
    const ch = new Changes();
    if (!isObject(msg)) return ch;
    const s = this.incoming || this.state;
    switch (msg.Host) {
      case 'snapshot':
        this.incoming = new ClassState();
        ch.snapshot = true;
        return ch;
      case 'ready':
        if (this.incoming) { this.state = this.incoming; this.incoming = null; }
        this.ready = true;
        ch.ready = true;
        return ch;
      case 'echo':
        ch.echo = text(msg.N);
        return ch;
      case 'tile': this.tile(s, msg, ch); break;
      case 'tileGone': this.tileGone(s, text(msg.Key), ch); break;
      case 'chat': this.chat(s, msg, ch); break;
      case 'chatLine': this.chatLine(s, msg, ch); break;
      case 'chatGone': if (s.chats.delete(id(msg.Id))) ch.chatsGone.add(id(msg.Id)); break;
      case 'survey': this.survey(s, msg, ch); break;
      case 'surveyGone': if (s.surveys.delete(id(msg.Id))) ch.surveysGone.add(id(msg.Id)); break;
      case 'names':
        s.names = { Names: nameTexts(msg.Names), Teacher: text(msg.Teacher) || 'Tutor' };
        ch.names = true;
        break;
      case 'webLists':
        s.webLists = { Filter: list(msg.Filter).filter((x) => typeof x === 'string'), Approved: list(msg.Approved).filter((x) => typeof x === 'string') };
        ch.webLists = true;
        break;
      case 'icon': this.icon(s, msg, ch); break;
      case 'gateway': this.gatewayOp(s, msg, ch); break;
      case 'gatewayGone': if (s.gateway.delete(id(msg.Id))) ch.gateway = true; break;
      case 'log': this.logEntry(s, msg, ch); break;
      default: break;
    }
    // While a snapshot is read nothing shown changes: `ready` replaces the whole class.
    return this.incoming ? new Changes() : ch;
  }

  tile(s, msg, ch) {
    const t = readTile(msg);
    if (!t) return;
    const old = s.tiles.get(t.Key) || null;
    s.tiles.set(t.Key, t);
    const holder = s.byId.get(t.Id);
    const other = holder !== undefined && holder !== t.Key ? s.tiles.get(holder) : null;
    // Of a live and an ended tile with one id, commands go to the live one.
    if (!other || other.State === 'ended' || t.State !== 'ended') s.byId.set(t.Id, t.Key);
    if (old && old.Id !== t.Id && s.byId.get(old.Id) === t.Key) s.byId.delete(old.Id);
    ch.tiles.add(t.Key);
    if (!old) {
      const was = s.gone.get(t.Id);
      s.gone.delete(t.Id);
      // A student known by its id until its connection said its address.
      if (was && was.Key.startsWith('#') && was.Key !== t.Key) ch.moved.push({ from: was.Key, to: t.Key });
    }
    if (!old || old.Name !== t.Name) ch.order = true;
    if (!old || old.State !== t.State) ch.counts = true;
    if (!old || old.Id !== t.Id || !sameLabel(old, t)) ch.labels.add(t.Id);
    if (old && old.Id !== t.Id) ch.labels.add(old.Id);
    const hadHelp = old ? old.Help : null;
    if ((hadHelp !== null) !== (t.Help !== null)) ch.hands = true;
    // The help list names each student: a new name redraws it too.
    if (!sameHelp(hadHelp, t.Help) || (t.Help && old && !sameLabel(old, t))) ch.help = true;
  }

  tileGone(s, key, ch) {
    const t = s.tiles.get(key);
    if (!t) return;
    s.tiles.delete(key);
    if (s.byId.get(t.Id) === key) {
      s.byId.delete(t.Id);
      for (const other of s.tiles.values()) if (other.Id === t.Id) { s.byId.set(t.Id, other.Key); break; }
    }
    s.gone.delete(t.Id);
    s.gone.set(t.Id, t);
    if (s.gone.size > MAX_GONE) s.gone.delete(s.gone.keys().next().value);
    ch.gone.set(key, t.Id);
    ch.order = true;
    ch.counts = true;
    ch.labels.add(t.Id);
    if (t.Help) { ch.help = true; ch.hands = true; }
  }

  chat(s, msg, ch) {
    const c = readChat(msg);
    if (!c.Id) return;
    const old = s.chats.get(c.Id);
    c.lines = old ? old.lines : [];
    s.chats.set(c.Id, c);
    ch.chats.add(c.Id);
  }

  chatLine(s, msg, ch) {
    const line = readLine(msg);
    const chat = s.chats.get(line.Chat);
    if (chat && addBySeq(chat.lines, line, MAX_CHAT_LINES)) ch.chats.add(chat.Id);
  }

  survey(s, msg, ch) {
    const v = readSurvey(msg);
    if (!v.Id) return;
    s.surveys.set(v.Id, v);
    ch.surveys.add(v.Id);
  }

  icon(s, msg, ch) {
    const site = text(msg.Site);
    if (!site) return;
    s.icons.delete(site);
    s.icons.set(site, { State: ICON_STATES.has(msg.State) ? msg.State : 'loading', Data: text(msg.Data), Reason: number(msg.Reason) });
    if (s.icons.size > MAX_ICONS) s.icons.delete(s.icons.keys().next().value);
    ch.icons = true;
  }

  gatewayOp(s, msg, ch) {
    const g = readGateway(msg);
    if (!g.Id) return;
    s.gateway.set(g.Id, g);
    if (s.gateway.size > MAX_GATEWAY) s.gateway.delete(s.gateway.keys().next().value);
    ch.gateway = true;
  }

  logEntry(s, msg, ch) {
    const e = readLog(msg);
    if (e && addBySeq(s.log, e, MAX_LOG)) ch.log.push(e);
  }
}
