// Surveys: a question and its answers, sent to the selected students; the results show
// live as bars with counts, and each student's answer by the student's name. Closing asks
// first; a closed survey's results stay readable here until the teacher dismisses them.
import * as cmd from '../lib/commands.js';
import { byStudentName, machineName, personName } from '../lib/words.js';
import { el, byId, clock, labelled, nameList, nameNode, setText, students } from './dom.js';

/** Closed surveys kept readable at once; beyond, the oldest goes. */
export const MAX_CLOSED_SURVEYS = 10;

/**
 * Each member's answer, sorted by the student's name: { name, machine, answer } where
 * `answer` is the answer's text, '' while none came, or null for one not offered.
 */
export function answersByStudent(survey, sessions) {
  const ids = new Set([...survey.members, ...survey.responses.keys()]);
  const rows = [];
  for (const id of ids) {
    const s = sessions.get(id) || { id, name: `Student ${id}` };
    const r = survey.responses.get(id);
    const answer = !r ? '' : r.answer >= 1 && r.answer <= survey.answers.length ? survey.answers[r.answer - 1] : null;
    const person = personName(s);
    const machine = machineName(s);
    rows.push({ s, name: person === machine ? '' : person, machine, answer });
  }
  rows.sort((a, b) => byStudentName(a.s, b.s));
  return rows.map(({ name, machine, answer }) => ({ name, machine, answer }));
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

  tallies(survey) {
    const counts = survey.answers.map(() => 0);
    const other = [];
    for (const [sid, r] of survey.responses) {
      if (r.answer >= 1 && r.answer <= survey.answers.length) counts[r.answer - 1]++;
      else other.push(sid);
    }
    return { counts, other };
  }

  /** The survey's card; `closedAt` draws it closed, results only. */
  card(survey, closedAt = 0) {
    const model = this.app.model;
    const { counts } = this.tallies(survey);
    const answered = survey.responses.size;
    const members = survey.members.size;
    const max = Math.max(1, members, answered);
    const rows = survey.answers.map((answer, i) => {
      const bar = el('span');
      bar.style.setProperty('--share', String(counts[i] / max));
      return el('li', { class: 'bar-row' },
        el('span', { class: 'label', text: answer }),
        el('span', { text: `${counts[i]}` }),
        el('div', { class: 'bar', attrs: { 'aria-hidden': 'true' } }, bar));
    });
    const byStudent = answersByStudent(survey, model.sessions);
    const others = byStudent.filter((r) => r.answer === null);
    const id = survey.id;
    const title = `Survey ${survey.question}`;
    const b = (text, fn, cls) => el('button', { text, class: cls, attrs: { type: 'button' }, on: { click: fn } });
    let buttons;
    if (closedAt) {
      buttons = [b(`Dismiss survey: ${survey.question}`, () => this.dismiss(node))];
    } else {
      const results = () => cmd.displaySurveyResults(id, cmd.surveyResultsText(survey.question, survey.answers, counts, members, answered));
      buttons = [
        b(survey.resultsShown ? 'Update results for students' : 'Show results to students', () => this.app.send(results())),
        survey.resultsShown ? b('Hide results', () => this.app.send(cmd.displaySurveyResults(id, ''))) : null,
        b('Ask again', () => this.app.send(cmd.sendSurvey(id))),
        b(`Close survey: ${survey.question}`, () => this.askClose(survey), 'danger'),
      ];
    }
    const node = el('section', { class: closedAt ? 'card closed' : 'card', attrs: { 'aria-label': closedAt ? `${title}, closed` : title } },
      el('h3', { class: 'text', text: survey.question || 'Survey' }),
      closedAt ? el('p', { class: 'hint', text: `Closed at ${clock(closedAt)}. Its results stay here until you dismiss them.` }) : null,
      el('p', { class: 'hint', text: survey.sent ? `${answered} of ${students(members)} answered.` : 'Not sent yet.' }),
      el('ul', { attrs: { 'aria-label': 'Answers' } }, ...rows),
      others.length ? el('p', { class: 'answered' }, 'Other answers from ', ...nameList(others.map(label))) : null,
      byStudent.length ? this.table(survey, byStudent) : null,
      el('div', { class: 'buttons' }, ...buttons));
    return node;
  }

  table(survey, rows) {
    // Scrolls when long: the keyboard can reach it to scroll.
    return el('div', { class: 'answer-table', attrs: { tabindex: '0', role: 'group', 'aria-label': 'Answers by student' } },
      el('table', { class: 'rows' },
        el('caption', { class: 'hint', text: 'Answers by student, by name' }),
        el('thead', {}, el('tr', {}, ...['Student', 'Computer', 'Answer'].map((h) => el('th', { text: h, attrs: { scope: 'col' } })))),
        el('tbody', {}, ...rows.map((r) => el('tr', {},
          el('td', {}, r.name ? nameNode(r.name) : '—'),
          el('td', {}, nameNode(r.machine)),
          el('td', { class: r.answer ? '' : 'hint', text: r.answer === null ? 'an answer not offered' : r.answer || (survey.sent ? 'no answer yet' : 'not asked yet') }))))));
  }

  askClose(survey) {
    const app = this.app;
    app.dialog.open({
      title: `Close the survey "${survey.question}"?`,
      fields: [el('p', { text: 'Students can no longer answer. Its results stay in the Surveys panel until you dismiss them.' })],
      okText: 'Close the survey',
      onOk: () => (app.send(cmd.closeSurvey(survey.id)) ? '' : 'The console is not connected to the host: the survey was not closed.'),
    });
  }

  update() {
    const model = this.app.model;
    // While a snapshot comes in, surveys not yet told of are not closed.
    if (!model.snapshotDone) return;
    const surveys = model.surveys;
    for (const [id, card] of this.cards) {
      const now = surveys.get(id);
      if (now === card.survey || (now && now.question === card.survey.question)) continue;
      // Gone, or its id taken by a new survey.
      this.cards.delete(id);
      const closed = this.card(card.survey, Date.now());
      const hadFocus = card.node.contains(document.activeElement);
      card.node.replaceWith(closed);
      this.closedCards.push(closed);
      if (hadFocus) closed.querySelector('button').focus();
    }
    while (this.closedCards.length > MAX_CLOSED_SURVEYS) this.closedCards.shift().remove();
    for (const survey of surveys.values()) {
      const node = this.card(survey);
      const old = this.cards.get(survey.id);
      // Keeps keyboard focus on the same button when the card is drawn again.
      const focused = old && old.node.contains(document.activeElement) ? document.activeElement.textContent : '';
      if (old) old.node.replaceWith(node);
      this.cards.set(survey.id, { survey, node });
      if (focused) for (const x of node.querySelectorAll('button')) if (x.textContent === focused) { x.focus(); break; }
    }
    // Open surveys first, in the order made; closed ones after, the latest first.
    const order = [...[...this.cards.values()].map((c) => c.node), ...[...this.closedCards].reverse()];
    order.forEach((node, i) => { if (this.body.children[i + 1] !== node) this.body.insertBefore(node, this.body.children[i + 1] || null); });
    this.empty.hidden = order.length > 0;
    const parts = [];
    if (surveys.size) parts.push(`${surveys.size} open`);
    if (this.closedCards.length) parts.push(`${this.closedCards.length} closed`);
    setText(this.summary, parts.length ? `Surveys (${parts.join(', ')})` : 'Surveys');
  }

  dismiss(node) {
    const i = this.closedCards.indexOf(node);
    if (i >= 0) this.closedCards.splice(i, 1);
    const hadFocus = node.contains(document.activeElement);
    node.remove();
    this.update();
    if (hadFocus) this.summary.focus();
  }
}

const label = (r) => (r.name ? `${r.name} (${r.machine})` : r.machine);
