// Builds the command texts the page sends. Every field rule lives here so that no other
// module joins fields by hand: a *text field* escapes ':' as '\:', a *rest* is passed
// whole, and JSON objects are made with JSON.stringify.

/** A text field: a ':' that belongs to the text is written '\:'. */
export function textField(text) {
  return String(text).replace(/:/g, '\\:');
}

/** A number field: a whole number, 0 for anything that is not one. */
export function numberField(n) {
  const v = Math.trunc(Number(n));
  return Number.isFinite(v) ? String(v) : '0';
}

/** A rest field ends at its first NUL for the engine: cut it there ourselves. */
function rest(text) {
  const s = String(text);
  const nul = s.indexOf('\u0000');
  return nul < 0 ? s : s.slice(0, nul);
}

const join = (...fields) => fields.join(':');
const idCommand = (name) => (id) => join(name, numberField(id));

/** Drops members whose value is undefined, null or the empty text. */
function cleanObject(obj) {
  const out = {};
  for (const [k, v] of Object.entries(obj)) {
    if (v === undefined || v === null || v === '') continue;
    out[k] = typeof v === 'number' ? String(v) : v;
  }
  return out;
}

/** Names given as '' are sent, so that they are cleared. */
export const update = (names) => join('update', JSON.stringify(names));

/** A direct connect: host is a dotted IPv4 address, port optional. */
export function connectClient(host, port) {
  return port ? join('connectClient', textField(host), numberField(port))
    : join('connectClient', textField(host));
}

/** A connect through a gateway: the JSON form, which names the gateway. */
export function connectThroughGateway(gateway, student) {
  return join('connectClient', JSON.stringify(cleanObject({
    Gateway: gateway.address, Port: gateway.port, Password: gateway.password,
    ipAddress: student.address, Name: student.name,
  })));
}

export const browseGateway = (gateway, filters = {}) => join('browseGateway', JSON.stringify(cleanObject({
  Gateway: gateway.address, Port: gateway.port, Password: gateway.password,
  BrowseRoom: filters.room, BrowsePrefix: filters.prefix,
})));

export const publishRoom = (gateway, room) => join('publishRoom', JSON.stringify(cleanObject({
  Gateway: gateway.address, Port: gateway.port, Password: gateway.password, Room: room,
})));

const directory = (name) => (gateway, extra = {}) => join(name, JSON.stringify(cleanObject({
  Gateway: gateway.address, Port: gateway.port, Password: gateway.password, ...extra,
})));
export const getSchools = directory('getSchools');
/** extra: { USER } or { Email } */
export const getClasses = directory('getClasses');
/** extra: { CLASSID } */
export const getStudents = directory('getStudents');
/** extra: { USER, SCHOOL } */
export const getTeachers = directory('getTeachers');

export const createChat = (name) => join('createChat', '0', textField(name));
export const inviteToChat = (chat, session) => join('inviteToChat', numberField(chat), numberField(session));
export const sendChat = (chat, text) => join('sendChat', numberField(chat), rest(text));
export const ejectFromChat = (chat, session) => join('ejectFromChat', numberField(chat), numberField(session));
export const ejectAllFromChat = idCommand('ejectAllFromChat');
export const closeChat = idCommand('closeChat');

/** What can stand in a survey: the question ends at a TAB, an answer at ',' or ';'. */
export function surveyProblem(question, answers) {
  if (!String(question).trim()) return 'Write a question.';
  if (/\t/.test(question)) return 'The question cannot hold a tab.';
  const list = answers.map((a) => String(a).trim());
  if (list.length < 2) return 'Give at least two answers.';
  if (list.some((a) => !a)) return 'An answer is empty.';
  if (list.some((a) => /[,;\t]/.test(a))) return 'An answer cannot hold a comma, a semicolon or a tab.';
  return '';
}

/** The survey text: the question, a TAB, then the answers separated by ';'. */
export function surveyText(question, answers) {
  return `${String(question).trim()}\t${answers.map((a) => String(a).trim()).join(';')}`;
}

/** Reads a survey text back: { question, answers }. */
export function parseSurveyText(text) {
  const pieces = String(text).split('\t').filter((p) => p !== '');
  if (pieces.length === 0) return { question: '', answers: [] };
  const list = pieces.length > 1 ? pieces[1] : 'Yes, No';
  const answers = list.split(/[,;]/).filter((a) => a !== '').map((a) => a.trim());
  return { question: pieces[0], answers };
}

export const createSurvey = (question, answers) => join('createSurvey', '0', rest(surveyText(question, answers)));
export const addSessionToSurvey = (survey, session) => join('addSessionToSurvey', numberField(survey), numberField(session));
export const sendSurvey = idCommand('sendSurvey');
export const closeSurvey = idCommand('closeSurvey');

/**
 * The results text students are shown: participants, respondents, the question, then
 * per answer its text, a line feed and its tally, all separated by TABs.
 */
export function surveyResultsText(question, answers, tallies, participants, respondents) {
  const pieces = [String(participants), String(respondents), question];
  answers.forEach((a, i) => pieces.push(`${a}\n${tallies[i] || 0}`));
  return pieces.join('\t');
}
export const displaySurveyResults = (survey, text) => join('displaySurveyResults', numberField(survey), rest(text));

/** Sites travel as one text, one site a line. */
export const SITE_SEPARATOR = '\n';
export const setWebFilter = (sites) => join('setWebFilter', rest(sites.join(SITE_SEPARATOR)));
export const setApprovedWebList = (sites) => join('setApprovedWebList', rest(sites.join(SITE_SEPARATOR)));
export const getWebIcon = (site) => join('getWebIcon', rest(site));

export const sendMessage = (session, text) => join('sendMessage', numberField(session), rest(text));
export const sendMessageEx = (session, seconds, text) =>
  join('sendMessageEx', numberField(session), numberField(seconds), rest(text));
export const closeSession = idCommand('closeSession');
export const setThumbnail = (session, width, height, ms) =>
  join('setThumbnail', numberField(session), numberField(width), numberField(height), numberField(ms));
export const setThumbnailOff = idCommand('setThumbnailOff');

/** The host's own commands: the teacher removes one ended tile (by its key), or all. */
export const removeEndedTile = (key) => join('removeEndedTile', rest(key));
export const REMOVE_ENDED_TILES = 'removeEndedTiles';

/** fields: { userName, firstName, lastName, className, studentID } booleans; lesson texts. */
export function studentRegister(session, fields, lesson = {}) {
  const flag = (b) => (b ? 1 : 0);
  return join('studentRegister', numberField(session), JSON.stringify({
    FlagUserName: flag(fields.userName), FlagFirstName: flag(fields.firstName),
    FlagLastName: flag(fields.lastName), FlagClassName: flag(fields.className),
    FlagStudentID: flag(fields.studentID),
    ...cleanObject({ LessonTeacher: lesson.teacher, LessonTitle: lesson.title, LessonRoom: lesson.room }),
  }));
}
export const cancelRegister = idCommand('cancelRegister');

/** The actions a teacher asks of a student's machine, by their numbers. */
export const ACTIONS = Object.freeze({
  ctrlAltDel: 1, shutDown: 2, restart: 3, logOut: 5, clearHelp: 7,
});
export const sendActionCommand = (session, action) =>
  join('sendActionCommand', numberField(session), numberField(action));
export const lockClient = idCommand('lockClient');
export const unlockClient = idCommand('unlockClient');
export const sendURL = (session, url) => join('sendURL', numberField(session), rest(url));

/** The command's name: the text up to its first ':'. */
export function commandName(text) {
  const i = text.indexOf(':');
  return i < 0 ? text : text.slice(0, i);
}

/**
 * Reads a command text back into its fields, as the engine reads it: `numbers` number
 * fields, then a text field when `withText`, then the rest.
 */
export function readCommand(text, numbers, withText = false) {
  let pos = text.indexOf(':');
  const name = pos < 0 ? text : text.slice(0, pos);
  pos = pos < 0 ? text.length : pos + 1;
  const nums = [];
  for (let i = 0; i < numbers; i++) {
    const end = text.indexOf(':', pos);
    const field = end < 0 ? text.slice(pos) : text.slice(pos, end);
    const m = /^\s*([+-]?\d+)/.exec(field);
    nums.push(m ? Number(m[1]) : 0);
    pos = end < 0 ? text.length : end + 1;
  }
  let field = '';
  if (withText) {
    let end = pos;
    while (end < text.length && !(text[end] === ':' && text[end - 1] !== '\\')) end++;
    field = text.slice(pos, end).replace(/\\:/g, ':');
    pos = end < text.length ? end + 1 : text.length;
  }
  return { name, nums, field, rest: text.slice(pos) };
}
