// Web limits for the whole class: the web filter and the approved web list, each site
// shown with its icon, drawn from the icon's bytes. The words say which list applies.
import * as cmd from '../lib/commands.js';
import { count, iconFailureWords } from '../lib/words.js';
import { readSite } from '../lib/sites.js';
import { el, byId, clear, labelled, setText } from './dom.js';
import { visibleText } from '../lib/visible_text.js';
import { drawIcon } from './painter.js';

const LISTS = [
  { key: 'Filter', title: 'Web filter', hint: 'Sites students may not open.', add: 'Block site', make: cmd.setWebFilter },
  { key: 'Approved', title: 'Approved web list', hint: 'The only sites students may open, while it holds any.', add: 'Approve site', make: cmd.setApprovedWebList },
];

/** Whether a list is in force, in words, from both lists' sites. */
export function listStateWords(key, filter, approved) {
  if (key === 'Approved') {
    return approved.length ? `On: students may open only ${approved.length === 1 ? 'this site' : `these ${approved.length} sites`}.`
      : 'Off: it is empty, so the web filter decides.';
  }
  if (!filter.length) return 'Off: it is empty.';
  // Set aside, not withdrawn: the filter stays on the students' machines and goes to late ones too.
  return approved.length ? `Set aside: the approved web list is on and wins (${count(filter.length, 'site')} here, still with the class, blocked again once that list is empty).`
    : `On: ${count(filter.length, 'site')} blocked.`;
}

export class WebPanel {
  constructor(app) {
    this.app = app;
    this.body = byId('web-body');
    this.body.append(el('p', { class: 'hint', text: 'A site is a name such as example.org, and stands for every page of that site. '
      + 'While the approved web list holds any site, it wins: students may open only its sites, whatever the web filter says. '
      + 'Both lists are sent to the whole class, and again to each student who connects later, also while no console page is open; '
      + 'so the web filter stays with the class while it is set aside, and applies again once the approved web list is empty.' }));
    this.sections = LISTS.map((list) => {
      const input = el('input', { attrs: { type: 'text', autocomplete: 'off', spellcheck: 'false' } });
      const items = el('ul', { attrs: { 'aria-label': list.title } });
      const problem = el('p', { class: 'problem', attrs: { role: 'alert' } });
      const form = el('form', { class: 'stack', on: { submit: (e) => { e.preventDefault(); this.add(list, input, problem); } } },
        labelled(`Site for the ${list.title.toLowerCase()}`, input, list.hint), problem, el('button', { text: list.add, attrs: { type: 'submit' } }));
      const clearButton = el('button', { text: `Clear the ${list.title.toLowerCase()}`, attrs: { type: 'button' }, on: { click: () => this.send(list, []) } });
      const state = el('p', { class: 'list-state' });
      const node = el('section', { class: 'card', attrs: { 'aria-label': list.title } },
        el('h3', { text: list.title }), state, form, items, clearButton);
      this.body.append(node);
      return { list, items, clearButton, state };
    });
    this.asked = new Set();
  }

  add(list, input, problem) {
    const read = readSite(input.value);
    setText(problem, read.problem);
    if (read.problem) return;
    const site = read.site;
    const current = this.app.store.webLists[list.key];
    if (current.includes(site)) { setText(problem, `${site} is already on the ${list.title.toLowerCase()}.`); return; }
    if (this.send(list, [...current, site], read.note)) input.value = '';
  }

  /** Sends the list; `note` says what was kept of a longer address, on the same line. */
  send(list, sites, note = '') {
    const ok = this.app.send(list.make(sites));
    if (!ok) this.app.messages.add('error', 'The console is not connected to the host: the list was not sent.');
    else {
      const done = sites.length ? `Sent the ${list.title.toLowerCase()} (${count(sites.length, 'site')}) to the class.` : `Cleared the ${list.title.toLowerCase()}.`;
      this.app.messages.add('info', note ? `${done} ${note}` : done);
    }
    return ok;
  }

  update() {
    const { webLists, icons } = this.app.store;
    for (const { list, items, clearButton, state } of this.sections) {
      const sites = webLists[list.key];
      setText(state, listStateWords(list.key, webLists.Filter, webLists.Approved));
      clear(items);
      for (const site of sites) {
        const icon = icons.get(site);
        if (!icon && !this.asked.has(site) && this.app.send(cmd.getWebIcon(site))) this.asked.add(site);
        items.append(el('li', { class: 'item' }, this.iconNode(site, icon),
          el('bdi', { class: 'body', text: visibleText(site) }),
          el('button', { attrs: { type: 'button', 'aria-label': `Remove ${visibleText(site)}` }, on: { click: () => this.send(list, sites.filter((x) => x !== site)) } },
            'Remove ', el('bdi', { text: visibleText(site) }))));
      }
      if (!sites.length) items.append(el('li', { class: 'hint', text: 'Empty.' }));
      clearButton.disabled = !sites.length;
    }
  }

  iconNode(site, icon) {
    if (icon && icon.State === 'ok') {
      const canvas = el('canvas', { class: 'site-icon', attrs: { width: 16, height: 16, role: 'img', 'aria-label': `Icon of ${visibleText(site)}` } });
      drawIcon(canvas, icon.Data).then((ok) => {
        if (!ok) canvas.replaceWith(el('span', { class: 'icon-none', text: '?', attrs: { title: 'The icon could not be read', role: 'img', 'aria-label': 'The icon could not be read' } }));
      });
      return canvas;
    }
    const failed = icon && icon.State === 'failed';
    const words = failed ? `No icon: ${iconFailureWords(icon.Reason)}` : 'Icon loading';
    return el('span', { class: 'icon-none', text: failed ? '–' : '…', attrs: { title: words, role: 'img', 'aria-label': words } });
  }
}
