// Bringing the class in through a gateway: browse its students and pick them, publish the
// room, and walk its directory (schools, teachers, classes, students) to pick a class.
// What any page asked of a gateway shows as the host tells it; every row the gateway sends
// is shown as text, each cell apart from its neighbours.
import * as cmd from '../lib/commands.js';
import { parseIPv4 } from '../lib/addresses.js';
import { gatewayEndWords } from '../lib/words.js';
import { visibleText } from '../lib/visible_text.js';
import { el, byId, clear, labelled, studentText } from './dom.js';

const MAX_ROWS_SHOWN = 500;
const KIND_WORDS = {
  browse: 'Students on the gateway', room: 'Published room', getSchools: 'Schools', getClasses: 'Classes',
  getStudents: 'Students', getTeachers: 'Teachers',
};

function input(attrs = {}) {
  return el('input', { attrs: { type: 'text', autocomplete: 'off', spellcheck: 'false', ...attrs } });
}

/** The value of the first column whose name matches. */
function pick(row, pattern) {
  for (const [k, v] of Object.entries(row)) if (pattern.test(k)) return v;
  return '';
}

export class GatewayPanel {
  constructor(app) {
    this.app = app;
    this.body = byId('gateway-body');
    this.address = input();
    this.port = input({ type: 'number', min: '1', max: '65535', value: '3085' });
    this.password = input({ type: 'password', autocomplete: 'off' });
    this.room = input();
    this.prefix = input();
    this.publishName = input();
    this.user = input();
    this.school = input();
    this.classId = input({ type: 'number', min: '0' });
    this.results = el('div', { class: 'stack', attrs: { 'aria-live': 'polite' } });
    const button = (text, fn) => el('button', { text, attrs: { type: 'button' }, on: { click: fn } });
    this.body.append(
      labelled('Gateway address', this.address, 'The gateway\'s IPv4 address, such as 10.0.0.2.'),
      labelled('Gateway port', this.port), labelled('Gateway password', this.password),
      el('section', { class: 'card', attrs: { 'aria-label': 'Browse students' } }, el('h3', { text: 'Browse students' }),
        labelled('Only the room', this.room), labelled('Only names beginning with', this.prefix),
        button('Browse students', () => this.run(cmd.browseGateway(this.gateway(), { room: this.room.value.trim(), prefix: this.prefix.value.trim() })))),
      el('section', { class: 'card', attrs: { 'aria-label': 'Publish the room' } }, el('h3', { text: 'Publish the room' }),
        labelled('Room to publish', this.publishName, 'Students who join it on the gateway connect by themselves.'),
        button('Publish room', () => {
          if (!this.publishName.value.trim()) { this.app.messages.add('error', 'Write the room\'s name first.'); return; }
          this.run(cmd.publishRoom(this.gateway(), this.publishName.value.trim()));
        })),
      el('section', { class: 'card', attrs: { 'aria-label': 'Directory' } }, el('h3', { text: 'Directory' }),
        labelled('Teacher (user or e-mail)', this.user), labelled('School', this.school), labelled('Class number', this.classId),
        el('div', { class: 'buttons' },
          button('Show schools', () => this.run(cmd.getSchools(this.gateway()))),
          button('Show teachers', () => this.run(cmd.getTeachers(this.gateway(), { USER: this.user.value.trim(), SCHOOL: this.school.value.trim() }))),
          button('Show classes', () => {
            const u = this.user.value.trim();
            this.run(cmd.getClasses(this.gateway(), u.includes('@') ? { Email: u } : { USER: u }));
          }),
          button('Show students of the class', () => this.run(cmd.getStudents(this.gateway(), { CLASSID: this.classId.value.trim() }))))),
      this.results);
  }

  gateway() {
    return { address: this.address.value.trim(), port: this.port.value.trim(), password: this.password.value };
  }

  run(text) {
    const g = this.gateway();
    if (!parseIPv4(g.address)) { this.app.messages.add('error', 'Write the gateway\'s IPv4 address first, such as 10.0.0.2.'); return; }
    if (!this.app.send(text)) this.app.messages.add('error', 'The console is not connected to the host: nothing was asked.');
  }

  connect(rows) {
    const g = this.gateway();
    let n = 0;
    for (const r of rows) {
      const address = pick(r, /^ip/i) || pick(r, /address/i);
      if (!address) continue;
      if (this.app.send(cmd.connectThroughGateway(g, { address, name: pick(r, /name/i) }))) n++;
    }
    this.app.messages.add(n ? 'info' : 'error', n ? `Connecting ${n} student${n === 1 ? '' : 's'} through the gateway.` : 'Nothing to connect: the rows hold no address.');
  }

  update() {
    clear(this.results);
    const ops = [...this.app.store.gateway.values()].reverse();
    for (const op of ops.slice(0, 6)) this.results.append(this.card(op));
  }

  card(op) {
    const title = KIND_WORDS[op.Kind] || 'Gateway';
    const rows = op.Rows;
    const state = op.State === 'connecting' ? 'Asking the gateway…'
      : op.State === 'connected' ? (op.Kind === 'room' ? 'Published: students may join.' : 'Waiting for the answer…')
        : op.State === 'ended' ? gatewayEndWords(op.Kind, op.End) : `${rows.length} rows.`;
    const node = el('section', { class: 'card', attrs: { 'aria-label': title } }, el('h3', { text: title }), el('p', { class: 'hint', text: state }));
    if (op.State !== 'done' || !rows.length) return node;
    const columns = [...new Set(rows.flatMap((r) => Object.keys(r)))];
    const shown = rows.slice(0, MAX_ROWS_SHOWN);
    const chosen = new Set();
    const canConnect = op.Kind === 'browse' || op.Kind === 'getStudents';
    const table = el('table', { class: 'rows' },
      el('thead', {}, el('tr', {}, canConnect ? el('th', { text: 'Pick' }) : null, ...columns.map((c) => el('th', { attrs: { scope: 'col' } }, studentText(c))),
        op.Kind === 'getClasses' ? el('th', { text: 'Open' }) : null)),
      el('tbody', {}, ...shown.map((row, i) => {
        const label = visibleText(row.ClientName || pick(row, /name/i) || pick(row, /^ip/i) || `row ${i + 1}`);
        const box = canConnect ? el('input', { attrs: { type: 'checkbox', 'aria-label': `Pick ${label}` }, on: { change: (e) => { if (e.target.checked) chosen.add(row); else chosen.delete(row); } } }) : null;
        const classId = pick(row, /class.?id/i) || pick(row, /id$/i);
        return el('tr', {}, canConnect ? el('td', {}, box) : null, ...columns.map((c) => el('td', {}, studentText(row[c] || ''))),
          op.Kind === 'getClasses' ? el('td', {}, el('button', {
            attrs: { type: 'button', 'aria-label': `Students of ${label}` },
            on: { click: () => { this.classId.value = classId; this.run(cmd.getStudents(this.gateway(), { CLASSID: classId })); } },
          }, 'Students of ', el('bdi', { text: label }))) : null);
      })));
    node.append(table);
    if (rows.length > MAX_ROWS_SHOWN) node.append(el('p', { class: 'hint', text: `Only the first ${MAX_ROWS_SHOWN} of ${rows.length} rows are shown.` }));
    if (canConnect) {
      node.append(el('div', { class: 'buttons' },
        el('button', { text: 'Connect the picked students', attrs: { type: 'button' }, on: { click: () => this.connect([...chosen]) } }),
        el('button', { text: 'Connect them all', attrs: { type: 'button' }, on: { click: () => this.connect(rows) } })));
    }
    return node;
  }
}
