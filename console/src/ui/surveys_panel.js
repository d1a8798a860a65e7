// Surveys: a question and its answers, sent to the selected students; the results show
// live as bars with counts, and each student's answer by the student's name. Closing asks
// first; a closed survey's results stay readable here until the teacher dismisses them.
// Each survey is drawn as the host tells it, its members and answers matched to tiles by id.
import * as cmd from '../lib/commands.js';
import { byStudentName, machineName, personName } from '../lib/words.js';
import { el, byId, clock, labelled, nameList, nameNode, setText, students, studentText } from './dom.js';
import { visibleText } from '../lib/visible_text.js';

/** Closed surveys kept readable at once; beyond, the oldest goes. */
export const MAX_CLOSED_SURVEYS = 10;

/**
 * Each member's answer, sorted by the student's name: { name, machine, answer } where
 * `answer` is the answer's text, '' while none came, or null for one not offered.
 * `tileById(id)` is the student's tile, or null.
 */
export function answersByStudent(survey, tileById) {
  const responses = new Map(survey.Responses.map((r) => [r.Id, r]));
  const ids = new Set([...survey.Members, ...responses.keys()]);
  const rows = [];
  for (const id of ids) {
    const t = tileById(id) || { Id: id, Key: `#${id}`, Name: `Student ${id}`, User: '', Registration: null };
    const r = responses.get(id);
    const answer = !r ? '' : r.Answer >= 1 && r.Answer <= survey.Answers.length ? survey.Answers[r.Answer - 1] : null;
    const person = personName(t);
    const machine = machineName(t);
    rows.push({ t, name: person === machine ? '' : person, machine, answer });
  }
  rows.sort((a, b) => byStudentName(a.t, b.t));
  return rows.map(({ name, machine, answer }) => ({ name, machine, answer }));
}

/** How many chose each answer, and who answered one not offered. */
export function tallies(survey) {
  const counts = survey.Answers.map(() => 0);
  const other = [];
  for (const r of survey.Responses) {
    if (r.Answer >= 1 && r.Answer <= survey.Answers.length) counts[r.Answer - 1]++;
    else other.push(r.Id);
  }
  return { counts, other };
}

export class SurveysPanel {
  constructor(app) {
    this.app = app;
    this.body = byId('surveys-body');
    this.summary = byId('surveys-summary');
    this.details = byId('panel-surveys');
    this.cards = new Map(); // open surveys by id: { survey, node }
    this.closedCards = []; // nodes, the oldest first
    this.empty = el('p', { class: 'hint', text: 'No survey is open. Select students and press "Survey …" above.' });
    this.body.append(this.empty);
  }

  ask(ids) {
    if (!ids.length) return;
    const question = el('input', { attrs: { type: 'text', autocomplete: 'off' } });
    const answers = el('textarea', { attrs: { rows: '4' }, props: { value: 'Yes\nNo' } });
    this.app.dialog.open({
      title: `Survey ${students(ids.length)}`,
      fields: [labelled('Question', question), labelled('Answers', answers, 'One answer a line (or separated by commas).')],
      okText: `Ask ${students(ids.length)}`,
      onOk: () => {
        const list = answers.value.split(/[\n,;]+/).map((a) => a.trim()).filter(Boolean);
        const problem = cmd.surveyProblem(question.value, list);
        if (problem) return problem;
        const text = cmd.createSurvey(question.value, list);
        const ok = this.app.sendThen(text, (surveyId) => {
          for (const id of ids) this.app.send(cmd.addSessionToSurvey(surveyId, id));
          this.app.send(cmd.sendSurvey(surveyId));
        });
        if (!ok) return 'The console is not connected to the host: the survey was not sent.';
        this.details.open = true;
        this.app.messages.add('info', `Asked ${students(ids.length)}: ${question.value.trim()}`);
        return '';
      },
    });
  }

  /** The survey's card; `closedAt` draws it closed, results only. */
  card(survey, closedAt = 0) {
    const { counts } = tallies(survey);
    const answered = survey.Responses.length;
    const members = survey.Members.length;
    const max = Math.max(1, members, answered);
    const rows = survey.Answers.map((answer, i) => {
      const bar = el('span');
      bar.style.setProperty('--share', String(counts[i] / max));
      return el('li', { class: 'bar-row' },
        studentText(answer, 'label'),
        el('span', { text: `${counts[i]}` }),
        el('div', { class: 'bar', attrs: { 'aria-hidden': 'true' } }, bar));
    });
    const byStudent = answersByStudent(survey, (n) => this.app.store.tileById(n));
    const others = byStudent.filter((r) => r.answer === null);
    const id = survey.Id;
    // The question names the card and its buttons: its hidden characters as marks there too.
    const question = visibleText(survey.Question);
    const title = `Survey ${question}`;
    const b = (text, fn, cls) => el('button', { text, class: cls, attrs: { type: 'button' }, on: { click: fn } });
    let buttons;
    if (closedAt) {
      buttons = [b(`Dismiss survey: ${question}`, () => this.dismiss(node))];
    } else {
      const results = () => cmd.displaySurveyResults(id, cmd.surveyResultsText(survey.Question, survey.Answers, counts, members, answered));
      buttons = [
        b(survey.Results ? 'Update results for students' : 'Show results to students', () => this.app.send(results())),
        survey.Results ? b('Hide results', () => this.app.send(cmd.displaySurveyResults(id, ''))) : null,
        b('Ask again', () => this.app.send(cmd.sendSurvey(id))),
        b(`Close survey: ${question}`, () => this.askClose(survey), 'danger'),
      ];
    }
    const node = el('section', {
      class: closedAt ? 'card closed' : 'card',
      attrs: { 'aria-label': closedAt ? `${title}, closed` : title, 'data-anchor': `survey:${id}:${survey.Tag}` },
    },
      el('h3', {}, studentText(survey.Question || 'Survey', 'text')),
      closedAt ? el('p', { class: 'hint', text: `Closed at ${clock(closedAt)}. Its results stay here until you dismiss them.` }) : null,
      el('p', { class: 'hint', text: survey.Sent ? `${answered} of ${students(members)} answered.` : 'Not sent yet.' }),
      el('ul', { attrs: { 'aria-label': 'Answers' } }, ...rows),
      others.length ? el('p', { class: 'answered' }, 'Other answers from ', ...nameList(others.map(label))) : null,
      byStudent.length ? this.table(survey, byStudent) : null,
      el('div', { class: 'buttons' }, ...buttons));
    return node;
  }

  table(survey, rows) {
    return el('div', { class: 'answer-table', attrs: { role: 'group', 'aria-label': 'Answers by student' } },
      el('table', { class: 'rows' },
        el('caption', { class: 'hint', text: 'Answers by student, by name' }),
        el('thead', {}, el('tr', {}, ...['Student', 'Computer', 'Answer'].map((h) => el('th', { text: h, attrs: { scope: 'col' } })))),
        el('tbody', {}, ...rows.map((r) => el('tr', {},
          el('td', {}, r.name ? nameNode(r.name) : '—'),
          el('td', {}, nameNode(r.machine)),
          r.answer ? el('td', {}, studentText(r.answer)) : el('td', { class: 'hint', text: r.answer === null ? 'an answer not offered' : survey.Sent ? 'no answer yet' : 'not asked yet' }))))));
  }

  askClose(survey) {
    const app = this.app;
    app.dialog.open({
      title: `Close the survey "${visibleText(survey.Question)}"?`,
      fields: [el('p', { text: 'Students can no longer answer. Its results stay in the Surveys panel until you dismiss them.' })],
      okText: 'Close the survey',
      onOk: () => {
        if (!app.send(cmd.closeSurvey(survey.Id))) return 'The console is not connected to the host: the survey was not closed.';
        app.messages.add('info', `Closed the survey “${visibleText(survey.Question)}”: students can no longer answer.`);
        return '';
      },
    });
  }

  /** Draws what `plan` (lib/redraw.js) says changed. */
  update(plan) {
    const surveys = this.app.store.surveys;
    let changed = plan.all;
    for (const [id, card] of this.cards) {
      const now = surveys.get(id);
      if (now && !plan.surveysGone.has(id) && now.Tag === card.survey.Tag && now.Question === card.survey.Question) continue;
      // Gone, or its id taken by a new survey.
      this.cards.delete(id);
      const closed = this.card(card.survey, Date.now());
      const hadFocus = card.node.contains(document.activeElement);
      card.node.replaceWith(closed);
      this.closedCards.push(closed);
      if (hadFocus) closed.querySelector('button').focus();
      changed = true;
    }
    while (this.closedCards.length > MAX_CLOSED_SURVEYS) this.closedCards.shift().remove();
    for (const survey of surveys.values()) {
      const old = this.cards.get(survey.Id);
      const names = survey.Members.some((n) => plan.students.has(n)) || survey.Responses.some((r) => plan.students.has(r.Id));
      if (old && !plan.all && !plan.surveys.has(survey.Id) && !names) continue;
      const node = this.card(survey);
      // Keeps keyboard focus on the same button when the card is drawn again.
      const focused = old && old.node.contains(document.activeElement) ? document.activeElement.textContent : '';
      if (old) old.node.replaceWith(node); else changed = true;
      this.cards.set(survey.Id, { survey, node });
      if (focused) for (const x of node.querySelectorAll('button')) if (x.textContent === focused) { x.focus(); break; }
    }
    if (!changed) return;
    // Open surveys first, in the order made; closed ones after, the latest first.
    const order = [...[...this.cards.values()].map((c) => c.node), ...[...this.closedCards].reverse()];
    order.forEach((node, i) => { if (this.body.children[i + 1] !== node) this.body.insertBefore(node, this.body.children[i + 1] || null); });
    this.empty.hidden = order.length > 0;
    this.summarise();
  }

  summarise() {
    const parts = [];
    if (this.cards.size) parts.push(`${this.cards.size} open`);
    if (this.closedCards.length) parts.push(`${this.closedCards.length} closed`);
    setText(this.summary, parts.length ? `Surveys (${parts.join(', ')})` : 'Surveys');
  }

  dismiss(node) {
    const i = this.closedCards.indexOf(node);
    if (i >= 0) this.closedCards.splice(i, 1);
    const hadFocus = node.contains(document.activeElement);
    node.remove();
    this.empty.hidden = this.cards.size + this.closedCards.length > 0;
    this.summarise();
    if (hadFocus) this.summary.focus();
  }
}

const label = (r) => (r.name ? `${r.name} (${r.machine})` : r.machine);
