// Web limits for the whole class: the web filter and the approved web list, each site
// shown with its icon, drawn from the icon's bytes.
import * as cmd from '../lib/commands.js';
import { iconFailureWords } from '../lib/words.js';
import { el, byId, clear, labelled } from './dom.js';
import { drawIcon } from './painter.js';

const LISTS = [
  { key: 'webFilter', title: 'Web filter', hint: 'Sites students may not open.', add: 'Block site', make: cmd.setWebFilter },
  { key: 'approvedList', title: 'Approved web list', hint: 'Sites students may open.', add: 'Approve site', make: cmd.setApprovedWebList },
];

/** A site as a teacher types it, reduced to what the lists hold. */
export function siteOf(text) {
  return String(text).trim().replace(/\s+/g, '');
}

export class WebPanel {
  constructor(app) {
    this.app = app;
    this.body = byId('web-body');
    this.sections = LISTS.map((list) => {
      const input = el('input', { attrs: { type: 'text', autocomplete: 'off', spellcheck: 'false' } });
      const items = el('ul', { attrs: { 'aria-label': list.title } });
      const form = el('form', { class: 'stack', on: { submit: (e) => { e.preventDefault(); this.add(list, input); } } },
        labelled(`Site for the ${list.title.toLowerCase()}`, input, list.hint), el('button', { text: list.add, attrs: { type: 'submit' } }));
      const clearButton = el('button', { text: `Clear the ${list.title.toLowerCase()}`, attrs: { type: 'button' }, on: { click: () => this.send(list, []) } });
      const node = el('section', { class: 'card', attrs: { 'aria-label': list.title } },
        el('h3', { text: list.title }), el('p', { class: 'hint', text: 'Sent to the whole class. The host sends it again to each student who connects later, also while no console page is open.' }), form, items, clearButton);
      this.body.append(node);
      return { list, items, clearButton };
    });
    this.asked = new Set();
  }

  add(list, input) {
    const site = siteOf(input.value);
    if (!site) { this.app.messages.add('error', 'Write a site first, such as example.org.'); return; }
    const current = this.app.model[list.key];
    if (current.includes(site)) { this.app.messages.add('error', `${site} is already on the ${list.title.toLowerCase()}.`); return; }
    if (this.send(list, [...current, site])) input.value = '';
  }

  send(list, sites) {
    const ok = this.app.send(list.make(sites));
    if (!ok) this.app.messages.add('error', 'The console is not connected to the host: the list was not sent.');
    else this.app.messages.add('info', sites.length ? `Sent the ${list.title.toLowerCase()} (${sites.length} sites) to the class.` : `Cleared the ${list.title.toLowerCase()}.`);
    return ok;
  }

  update() {
    const model = this.app.model;
    for (const { list, items, clearButton } of this.sections) {
      const sites = model[list.key];
      clear(items);
      for (const site of sites) {
        const icon = model.icons.get(site);
        if (!icon && !this.asked.has(site) && this.app.send(cmd.getWebIcon(site))) this.asked.add(site);
        items.append(el('li', { class: 'item' }, this.iconNode(site, icon),
          el('span', { class: 'body', text: site }),
          el('button', { text: `Remove ${site}`, attrs: { type: 'button' }, on: { click: () => this.send(list, sites.filter((x) => x !== site)) } })));
      }
      if (!sites.length) items.append(el('li', { class: 'hint', text: 'Empty.' }));
      clearButton.disabled = !sites.length;
    }
  }

  iconNode(site, icon) {
    if (icon && icon.state === 'ok') {
      const canvas = el('canvas', { class: 'site-icon', attrs: { width: 16, height: 16, role: 'img', 'aria-label': `Icon of ${site}` } });
      drawIcon(canvas, icon.data).then((ok) => {
        if (!ok) canvas.replaceWith(el('span', { class: 'icon-none', text: '?', attrs: { title: 'The icon could not be read', role: 'img', 'aria-label': 'The icon could not be read' } }));
      });
      return canvas;
    }
    const words = icon && icon.state === 'failed' ? `No icon: ${iconFailureWords(icon.reason)}` : 'Icon loading';
    return el('span', { class: 'icon-none', text: icon && icon.state === 'failed' ? '–' : '…', attrs: { title: words, role: 'img', 'aria-label': words } });
  }
}
