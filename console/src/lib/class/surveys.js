// The open surveys: question, answers, members and each member's answer to the survey as
// it was last sent. Asking again starts from no answers; a session that goes leaves every
// survey, its answer with it. The host's record keeps the same (src/host/web/class_surveys.cpp).
import { readCommand, parseSurveyText } from '../commands.js';
import { num } from './values.js';

export class Surveys {
  constructor(roster) {
    this.roster = roster;
    this.surveys = new Map(); // by id, in the order made
  }

  /** NC 40 with a new id, from the text of the createSurvey it answers. */
  create(id, text) {
    const { question, answers } = parseSurveyText(text);
    this.surveys.delete(id);
    this.surveys.set(id, { id, question, answers, members: new Set(), responses: new Map(), sent: false, resultsShown: false });
  }

  /** NC 41: a member's answer to the survey sent to it last. */
  answer(surveyId, id, data, at, ch) {
    const survey = this.surveys.get(surveyId);
    if (!survey || !this.roster.sessions.has(id) || !survey.members.has(id)) return;
    survey.responses.set(id, { answer: num(data), at });
    ch.surveys = true;
  }

  dropSession(sid, ch) {
    for (const survey of this.surveys.values()) {
      if (survey.members.delete(sid)) ch.surveys = true;
      survey.responses.delete(sid);
    }
  }

  /** A `did` about a survey; returns whether it was one. */
  applyDid(name, text, ch) {
    switch (name) {
      case 'addSessionToSurvey': {
        const [surveyId, sid] = readCommand(text, 2).nums;
        const survey = this.surveys.get(surveyId);
        if (survey && this.roster.sessions.has(sid)) {
          survey.members.add(sid);
          survey.responses.delete(sid);
          ch.surveys = true;
        }
        return true;
      }
      case 'sendSurvey': {
        const survey = this.surveys.get(readCommand(text, 1).nums[0]);
        if (survey) {
          survey.sent = true;
          survey.responses.clear();
          ch.surveys = true;
        }
        return true;
      }
      case 'displaySurveyResults': {
        const { nums, rest } = readCommand(text, 1);
        const survey = this.surveys.get(nums[0]);
        if (survey) { survey.resultsShown = rest !== ''; ch.surveys = true; }
        return true;
      }
      case 'closeSurvey':
        if (this.surveys.delete(readCommand(text, 1).nums[0])) ch.surveys = true;
        return true;
      default:
        return false;
    }
  }
}
