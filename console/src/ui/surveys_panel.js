// Surveys: a question and its answers, sent to the selected students; the results show
// live as bars with counts, and who answered what.
import * as cmd from '../lib/commands.js';
import { el, byId, clear, labelled, setText, students } from './dom.js';

export class SurveysPanel {
  constructor(app) {
    this.app = app;
    this.body = byId('surveys-body');
    this.summary = byId('surveys-summary');
    this.details = byId('panel-surveys');
    this.cards = new Map();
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
    const who = survey.answers.map(() => []);
    const other = [];
    const model = this.app.model;
    for (const [sid, r] of survey.responses) {
      const s = model.sessions.get(sid);
      const name = s ? s.name || s.key : `Student ${sid}`;
      if (r.answer >= 1 && r.answer <= survey.answers.length) {
        counts[r.answer - 1]++;
        who[r.answer - 1].push(name);
      } else {
        other.push(name);
      }
    }
    return { counts, who, other };
  }

  card(survey) {
    const model = this.app.model;
    const { counts, who, other } = this.tallies(survey);
    const answered = survey.responses.size;
    const members = survey.members.size;
    const max = Math.max(1, members, answered);
    const rows = survey.answers.map((answer, i) => {
      const bar = el('span');
      bar.style.setProperty('--share', String(counts[i] / max));
      return el('li', { class: 'bar-row' },
        el('span', { class: 'label', text: answer }),
        el('span', { text: `${counts[i]}` }),
        el('div', { class: 'bar', attrs: { 'aria-hidden': 'true' } }, bar),
        who[i].length ? el('span', { class: 'answered', text: `Answered by ${who[i].join(', ')}` }) : null);
    });
    const waiting = [...survey.members].filter((id) => !survey.responses.has(id))
      .map((id) => { const s = model.sessions.get(id); return s ? s.name || s.key : `Student ${id}`; });
    const id = survey.id;
    const results = () => cmd.displaySurveyResults(id, cmd.surveyResultsText(survey.question, survey.answers, counts, members, answered));
    return el('section', { class: 'card', attrs: { 'aria-label': `Survey ${survey.question}` } },
      el('h3', { class: 'text', text: survey.question || 'Survey' }),
      el('p', { class: 'hint', text: survey.sent ? `${answered} of ${students(members)} answered.` : 'Not sent yet.' }),
      el('ul', { attrs: { 'aria-label': 'Answers' } }, ...rows),
      other.length ? el('p', { class: 'answered', text: `Other answers from ${other.join(', ')}` }) : null,
      waiting.length ? el('p', { class: 'answered', text: `No answer yet: ${waiting.join(', ')}` }) : null,
      el('div', { class: 'buttons' },
        el('button', { text: survey.resultsShown ? 'Update results for students' : 'Show results to students', attrs: { type: 'button' }, on: { click: () => this.app.send(results()) } }),
        survey.resultsShown ? el('button', { text: 'Hide results', attrs: { type: 'button' }, on: { click: () => this.app.send(cmd.displaySurveyResults(id, '')) } }) : null,
        el('button', { text: 'Ask again', attrs: { type: 'button' }, on: { click: () => this.app.send(cmd.sendSurvey(id)) } }),
        el('button', { class: 'danger', text: `Close survey: ${survey.question}`, attrs: { type: 'button' }, on: { click: () => this.app.send(cmd.closeSurvey(id)) } })));
  }

  update() {
    const surveys = this.app.model.surveys;
    for (const [id, node] of this.cards) if (!surveys.has(id)) { node.remove(); this.cards.delete(id); }
    for (const survey of surveys.values()) {
      const node = this.card(survey);
      const old = this.cards.get(survey.id);
      // Keeps keyboard focus on the same button when the card is drawn again.
      const focused = old && old.contains(document.activeElement) ? document.activeElement.textContent : '';
      if (old) old.replaceWith(node); else this.body.append(node);
      this.cards.set(survey.id, node);
      if (focused) for (const b of node.querySelectorAll('button')) if (b.textContent === focused) { b.focus(); break; }
    }
    this.empty.hidden = surveys.size > 0;
    setText(this.summary, surveys.size ? `Surveys (${surveys.size} open)` : 'Surveys');
  }

  clear() {
    clear(this.body).append(this.empty);
    this.cards.clear();
  }
}
