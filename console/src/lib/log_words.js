// The class's log in words: what any page did (`Did`, the command as it was sent), the
// sessions that ended, the requests the engine refused, the chat lines dropped and what a
// gateway left unanswered. Consecutive commands of one kind in the same second are said as
// one line ("Locked 12 students."). Words are made of parts: the page's own texts, and
// { name } for a text someone typed (a student's name, a site, a chat's name), which the
// page shows apart from its neighbours. A command's secrets (a gateway's password) are
// never said.
import { commandName, readCommand, parseSurveyText, SITE_SEPARATOR } from './commands.js';
import {
  count, chatPhrase, endParts, endedByClosing, refusedWords, gatewayEndWords,
} from './words.js';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** A member of a command's JSON, its name compared without regard to case as the engine does. */
function member(json, key) {
  let o;
  try { o = JSON.parse(json); } catch { return ''; }
  if (!isObject(o)) return '';
  const want = key.toLowerCase();
  for (const [k, v] of Object.entries(o)) if (k.toLowerCase() === want && (typeof v === 'string' || typeof v === 'number')) return String(v);
  return '';
}

const ACTION_VERBS = {
  1: 'Sent Ctrl+Alt+Del to', 2: 'Shut down', 3: 'Restarted', 5: 'Logged the user out of',
};
const DIRECTORY = { getSchools: 'the schools', getClasses: 'the classes', getStudents: 'the students', getTeachers: 'the teachers' };

/**
 * A command as the log says it. `names` gives what ids stand for: student(id), chat(id) and
 * survey(id), each '' when unknown.
 */
function didWords(text, names) {
  const name = commandName(text);
  // A student gone from the page's memory is not named by its id, which means nothing to a teacher.
  const who = (id) => { const n = names.student(id); return n ? { name: n } : 'a student'; };
  const chat = (id) => { const n = names.chat(id); return n ? { name: chatPhrase(n) } : 'a chat'; };
  // A question in quotes: its own question mark does not run into the sentence's end.
  const survey = (id) => { const q = names.survey(id); return q ? ['the survey “', { name: q }, '”'] : ['a survey']; };
  // A command about one student; several in one second are said together.
  const each = (group, verb, id, rest = []) => ({
    group, parts: [`${verb} `, who(id), ...rest, '.'], many: (n) => [`${verb} ${count(n, 'student')}`, ...rest, '.'],
  });
  const one = (...parts) => ({ group: '', parts: [...parts.flat(), '.'] });
  const first = (n) => readCommand(text, n).nums;
  switch (name) {
    case 'lockClient': return each(name, 'Locked', first(1)[0]);
    case 'unlockClient': return each(name, 'Unlocked', first(1)[0]);
    case 'closeSession': return each(name, 'Disconnected', first(1)[0]);
    case 'studentRegister': return each(name, 'Asked', first(1)[0], [' to register']);
    case 'cancelRegister': return each(name, 'Withdrew the registration request from', first(1)[0]);
    case 'sendMessage': case 'sendMessageEx': {
      const { nums, rest } = readCommand(text, name === 'sendMessage' ? 1 : 2);
      return each(`message\n${rest}`, 'Sent a message to', nums[0]);
    }
    case 'sendURL': {
      const { nums, rest } = readCommand(text, 1);
      return each(`${name}\n${rest}`, 'Asked', nums[0], [' to open ', { name: rest }]);
    }
    case 'sendActionCommand': {
      const [id, action] = first(2);
      if (action === 7) {
        return { group: 'help', parts: ['Dismissed the help request of ', who(id), '.'], many: (n) => [`Dismissed ${count(n, 'help request')}.`] };
      }
      return each(`action\n${action}`, ACTION_VERBS[action] || 'Sent an action to', id);
    }
    case 'inviteToChat': { const [c, id] = first(2); return each(`invite\n${c}`, 'Invited', id, [' to ', chat(c)]); }
    case 'ejectFromChat': { const [c, id] = first(2); return each(`eject\n${c}`, 'Ejected', id, [' from ', chat(c)]); }
    case 'ejectAllFromChat': return one('Ejected everyone from ', chat(first(1)[0]));
    case 'sendChat': {
      const c = first(1)[0];
      return { group: `${name}\n${c}`, parts: ['Wrote in ', chat(c), '.'], many: (n) => [`Wrote ${count(n, 'line')} in `, chat(c), '.'] };
    }
    case 'closeChat': return one('Closed ', chat(first(1)[0]));
    case 'createChat': return one('Started ', { name: chatPhrase(readCommand(text, 1, true).field) });
    case 'createSurvey': case 'createSurveyList': {
      const { question } = parseSurveyText(readCommand(text, name === 'createSurvey' ? 1 : 2).rest);
      return one('Asked the survey “', { name: question }, '”');
    }
    case 'addSessionToSurvey': { const [v, id] = first(2); return each(`add\n${v}`, 'Added', id, [' to ', ...survey(v)]); }
    case 'sendSurvey': return one('Sent ', survey(first(1)[0]));
    case 'displaySurveyResults': {
      const { nums, rest } = readCommand(text, 1);
      return rest ? one('Showed the results of ', survey(nums[0]), ' to the students') : one('Hid the results of ', survey(nums[0]));
    }
    case 'closeSurvey': return one('Closed ', survey(first(1)[0]));
    case 'setWebFilter': case 'setApprovedWebList': {
      const list = name === 'setWebFilter' ? 'the web filter' : 'the approved web list';
      const n = readCommand(text, 0).rest.split(SITE_SEPARATOR).filter((x) => x.trim()).length;
      return n ? one(`Set ${list} (${count(n, 'site')})`) : one(`Cleared ${list}`);
    }
    case 'update': {
      const rest = readCommand(text, 0).rest;
      const teacher = member(rest, 'OperatorName');
      let keys = [];
      try { const o = JSON.parse(rest); keys = isObject(o) ? Object.keys(o) : []; } catch { keys = []; }
      // The name students see, said; other settings only as changed.
      if (teacher && keys.length === 1) return one('Students now see the teacher as ', { name: teacher });
      return one('Changed the settings');
    }
    case 'start': return one('Started the class');
    case 'connectClient': case 'createSession': {
      const rest = readCommand(text, 0).rest;
      let parts;
      if (rest.startsWith('{')) {
        const gateway = member(rest, 'Gateway');
        parts = ['Connecting ', { name: member(rest, 'ipAddress') || member(rest, 'Name') || 'a student' },
          ...(gateway ? [' through the gateway ', { name: gateway }] : []), '.'];
      } else {
        const { field, rest: port } = readCommand(text, 0, true);
        parts = ['Connecting ', { name: port ? `${field}:${port}` : field }, '.'];
      }
      return { group: 'connect', parts, many: (n) => [`Connecting ${count(n, 'student')}.`] };
    }
    case 'browseGateway': return one('Browsed the gateway ', { name: member(readCommand(text, 0).rest, 'Gateway') });
    case 'publishRoom': {
      const rest = readCommand(text, 0).rest;
      return one('Published the room ', { name: member(rest, 'Room') }, ' on the gateway ', { name: member(rest, 'Gateway') });
    }
    case 'getSchools': case 'getClasses': case 'getStudents': case 'getTeachers':
      return one('Asked the gateway ', { name: member(readCommand(text, 0).rest, 'Gateway') }, ` for ${DIRECTORY[name]}`);
    case 'removeEndedTile': return {
      group: name, parts: ['Removed the ended tile of ', { name: readCommand(text, 0).rest }, '.'], many: (n) => [`Removed ${count(n, 'ended tile')}.`],
    };
    case 'removeEndedTiles': return one('Removed every ended tile');
    default: return one('Sent the command ', { name });
  }
}

/** The student an entry names: its name, else where it is. */
const whoOf = (x) => x.Name || (x.Key && !x.Key.startsWith('#') ? x.Key : 'A student');

/**
 * One entry in words: { level: 'info'|'error', group, parts, many(n) }. `group` is '' for
 * an entry said on its own.
 */
export function describeEntry(entry, names) {
  if (entry.Did !== undefined) return { level: 'info', many: null, ...didWords(entry.Did, names) };
  const alone = (level, parts) => ({ level, group: '', parts, many: null });
  if (entry.Ended) {
    const e = entry.Ended;
    return alone(endedByClosing(e) ? 'info' : 'error', [...endParts(e, whoOf(e)), '.']);
  }
  if (entry.Refused !== undefined) return alone('error', [refusedWords(entry.Refused)]);
  if (entry.Dropped) {
    const d = entry.Dropped;
    return alone('error', [{ name: whoOf(d) }, ` wrote too fast: ${count(d.Lines, 'chat line')} ${d.Lines === 1 ? 'was' : 'were'} dropped.`]);
  }
  if (entry.Gateway) return alone('error', [gatewayEndWords(entry.Gateway.Kind, entry.Gateway)]);
  return alone('info', ['Something happened that this page cannot say.']);
}

/**
 * The lines of the log, the oldest first: `items` are { entry, words } in the order of their
 * Seq. Consecutive entries of one group in the same second make one line. Each line is
 * { seq, at, level, parts, n }: `seq` is its first entry's.
 */
export function logLines(items) {
  const lines = [];
  let last = null;
  for (const { entry, words } of items) {
    if (last && words.group && last.group === words.group && Math.floor(last.at / 1000) === Math.floor(entry.At / 1000)) {
      last.n++;
      last.parts = last.many(last.n);
      continue;
    }
    last = { seq: entry.Seq, at: entry.At, level: words.level, group: words.group, many: words.many, parts: words.parts, n: 1 };
    lines.push(last);
  }
  return lines;
}
