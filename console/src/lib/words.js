// Every code the host reports, in words a teacher reads, each said in this one place (why a
// session ended, why a gateway gave no answer, ...). No bare numbers: an unknown code is
// still said in a sentence.

const SOCKET_ERRORS = new Map([
  [-1, 'the gateway stopped answering'],
  [-2, 'the connection failed'],
  [-3, 'the system cancelled the connection'],
  [-4, 'the request was not valid'],
  [-10, 'too much was waiting to be sent to it'],
  [-11, 'the connection was still in progress'],
  [-51, 'the connection could not be handled'],
  [-100, 'closed the connection'],
  [-101, 'reset the connection'],
  [-102, 'refused the connection'],
  [-103, 'sent what the console cannot read, or speaks a newer version'],
  [-104, 'could not be connected'],
  [-105, 'did not answer in time'],
  [-106, 'is not a valid address (write four numbers such as 10.0.0.5, and a port from 1 to 65535)'],
  [-107, 'cannot be reached from this computer'],
  [-110, 'could not be found by name'],
]);

/** What happened, after the address: "10.0.0.5 refused the connection". */
export function socketErrorWords(code) {
  const n = Number(code);
  return SOCKET_ERRORS.get(n) || `failed for a reason the console does not know (code ${n})`;
}

/** The engine made no session, chat or survey for the request just made. */
export const NO_SESSION_LEFT = 'No more students can be connected at once: disconnect some first.';
export const NO_CHAT_LEFT = 'No more chats can be open at once: close one first.';
export const NO_SURVEY_LEFT = 'No more surveys can be open at once: close one first.';

/** What a `Refused` entry of the log says: "connect", "chat" or "survey". */
export function refusedWords(what) {
  switch (what) {
    case 'connect': return NO_SESSION_LEFT;
    case 'chat': return NO_CHAT_LEFT;
    case 'survey': return NO_SURVEY_LEFT;
    default: return 'The console could not do what was just asked.';
  }
}

const REJECTS = new Map([
  [0, 'refused the connection without saying why'],
  [1, 'is already connected to a console'],
  [2, 'refused the connection'],
  [3, 'has the student program switched off'],
  [4, 'is not available'],
  [5, 'refused the login'],
  [6, 'has nobody logged on'],
  [7, 'is busy showing a presentation'],
  [8, 'does not support the encryption asked for'],
  [9, 'cannot provide the minimum encryption'],
  [10, 'took too long to answer'],
  [11, 'cannot write its log'],
  [12, 'runs a student program that does not work with this console'],
  [13, 'runs a student program version that does not work with this console'],
  [14, 'accepts only a tutor console'],
  [15, 'found its security settings changed'],
  [16, 'already has as many consoles as it accepts'],
  [17, 'received no login'],
  [18, 'received no selection'],
  [19, 'has a user logged on who must accept first'],
  [20, 'has another user logged on'],
  [21, 'accepts only a technician console'],
  [22, 'has no smart-card reader'],
  [23, 'is on another channel'],
]);

/** A rejected connect's reason: "PC-01 refused the login". */
export function rejectWords(code) {
  const n = Number(code);
  return REJECTS.get(n) || REJECTS.get(0);
}

/** A gateway's failure: it refused or failed. */
export function gatewayFailureWords(reason) {
  return `the gateway refused it (reason ${Number(reason)})`;
}

const ICON_FAILURES = new Map([
  [0, 'the site has no icon the console can use'],
  [1, 'the site\'s name is not valid or was not found'],
  [2, 'the site could not be reached'],
  [3, 'the site redirected too many times'],
  [4, 'the site did not answer in time, or its answer was too large'],
]);
export function iconFailureWords(reason) {
  return ICON_FAILURES.get(Number(reason)) || ICON_FAILURES.get(0);
}

const PLATFORMS = new Map([
  [0, 'unknown system'], [1, 'Windows 3'], [2, 'Windows 95'], [7, 'Windows 98'], [9, 'Windows ME'],
  [3, 'OS/2'], [12, 'Windows CE'], [4, 'Windows NT'], [5, 'Windows NT'], [8, 'Windows NT'],
  [6, 'Windows 2000'], [10, 'Windows XP'], [11, 'Windows Server 2003'], [13, 'Windows XP (64-bit)'],
  [14, 'Windows Server 2003 (64-bit)'], [15, 'Windows Vista'], [16, 'Windows Vista (64-bit)'],
  [17, 'Windows Server 2008'], [18, 'Windows Server 2008 (64-bit)'], [19, 'Windows 7'],
  [20, 'Windows 7 (64-bit)'], [21, 'Windows 8'], [22, 'Windows 8 (64-bit)'],
  [23, 'Windows Server 2012'], [1001, 'Linux'], [1002, 'SUSE Linux'], [1003, 'Red Hat Linux'],
  [1004, 'Fedora'], [1005, 'Debian'], [1006, 'Ubuntu'], [1100, 'Solaris'], [1200, 'ChromeOS'],
  [2000, 'macOS'], [3000, 'iOS'], [4000, 'Android'],
]);
export function platformWords(code) {
  const n = Number(code);
  return PLATFORMS.get(n) || `a system the console does not know (code ${n})`;
}

/**
 * Why a session ended, from its `End` ({ Code, Reason }): the words after whoever it was,
 * as [joint, words], so that the name can stand apart: "10.0.0.5" + " " + "refused the connection".
 */
function endRest(end) {
  const reason = end ? end.Reason : 0;
  switch (end ? end.Code : -1) {
    case 3: return [' ', socketErrorWords(reason)];
    case 5: return [' ', rejectWords(reason)];
    case 9: return [': ', gatewayFailureWords(reason)];
    case 30: return [': ', 'the gateway hung up'];
    case 100: return reason === -100 ? [' ', 'closed the connection'] : [': ', `the connection was lost (it ${socketErrorWords(reason)})`];
    default: return [': ', 'the connection ended'];
  }
}

/** Why a session ended, after `who`: "PC-01 refused the login". */
export function endWords(end, who) {
  const [joint, words] = endRest(end);
  return `${who}${joint}${words}`;
}

/** The same as parts, the name apart: [{ name: who }, " refused the login"]. */
export function endParts(end, who) {
  const [joint, words] = endRest(end);
  return [{ name: who }, `${joint}${words}`];
}

/** A session that ended by closing, not by a failure. */
export const endedByClosing = (end) => !!end && end.Code === 100 && end.Reason === -100;

const GATEWAY_ASKS = {
  browse: 'Browsing the gateway', room: 'Publishing the room', getSchools: 'Asking for the schools',
  getClasses: 'Asking for the classes', getStudents: 'Asking for the students', getTeachers: 'Asking for the teachers',
};

/** Why what was asked of a gateway ended without its answer. */
export function gatewayEndWords(kind, end) {
  const what = GATEWAY_ASKS[kind] || 'Asking the gateway';
  const reason = end ? end.Reason : 0;
  switch (end ? end.Code : -1) {
    case 0: return kind === 'room' ? 'Replaced by the room published since.' : `${what} ended.`;
    case 3: return `${what} failed: the gateway ${socketErrorWords(reason)}.`;
    case 5: return `${what} failed: the gateway ${rejectWords(reason)}.`;
    case 9: return `${what} failed: ${gatewayFailureWords(reason)}.`;
    case 30: return `${what} ended: the gateway hung up.`;
    case 100: return `${what} ended: the gateway ${socketErrorWords(reason)}.`;
    default: return `${what} ended.`;
  }
}

/** The WebSocket to the host closed: what the teacher is told. */
export function linkCloseWords(code, reason) {
  if (reason) return `The connection to the host closed: ${reason}`;
  switch (Number(code)) {
    case 1000: return 'The connection to the host closed.';
    case 1001: return 'The host stopped or the page is leaving.';
    case 1006: return 'The connection to the host was lost.';
    case 1007: return 'The host refused a command that was not valid text.';
    case 1009: return 'The host refused a command that was too long.';
    case 1003: return 'The host refused a message it does not take.';
    case 4000: return 'The page fell behind: reload it.';
    default: return `The connection to the host closed (code ${Number(code)}).`;
  }
}

/** A number with its noun: "1 site", "2 sites"; `many` where the plural is not the noun with an s. */
export function count(n, one, many = `${one}s`) {
  return `${n} ${n === 1 ? one : many}`;
}

/** The student's own name: the registered first and last name, else the user logged on. */
export function personName(t) {
  const a = t && t.Registration && t.Registration.Answer;
  const registered = a ? [a.firstName, a.lastName].map((x) => String(x || '').trim()).filter(Boolean).join(' ') : '';
  return registered || String((t && t.User) || '').trim();
}

/** Where a student is: its address and port, or the machine and the gateway it came through. */
export function placeOf(t) {
  if (!t) return '';
  if (t.Gateway) return `${t.Address} via ${t.Gateway}`;
  return t.Key.startsWith('#') ? t.Address : t.Key;
}

/** The machine a student sits at, as its tile names it. */
export function machineName(t) {
  if (!t) return 'Student';
  return t.Name || placeOf(t) || `Student ${t.Id}`;
}

/** A student in lists: "Emma (PC-03)", or the machine alone when no name is known. */
export function studentLabel(t) {
  const person = personName(t);
  const machine = machineName(t);
  return person && person !== machine ? `${person} (${machine})` : machine;
}

/** Orders students by their own name, then by machine, as a teacher looks them up. */
export function byStudentName(a, b) {
  const opts = { numeric: true, sensitivity: 'base' };
  const pa = personName(a) || machineName(a);
  const pb = personName(b) || machineName(b);
  return pa.localeCompare(pb, undefined, opts) || machineName(a).localeCompare(machineName(b), undefined, opts);
}

/** What a chat is called where it stands alone: "Chat 1", "Chat Maths", never "Chat Chat 1". */
export function chatLabel(name) {
  const n = String(name || '').trim();
  if (!n) return 'Chat';
  return /^chat(\s|$)/i.test(n) ? n : `Chat ${n}`;
}

/** A chat in a sentence: "Chat 1", "the chat Maths". */
export function chatPhrase(name) {
  const label = chatLabel(name);
  return label === String(name || '').trim() ? label : `the chat ${String(name).trim()}`;
}

/** The first "Chat N" that no open chat is called. */
export function nextChatName(taken) {
  const used = new Set([...taken].map((t) => String(t).trim().toLowerCase()));
  let n = 1;
  while (used.has(`chat ${n}`)) n++;
  return `Chat ${n}`;
}

/**
 * The selection line: what is selected, what Find hides of it, and whom the actions reach.
 * `ids`: the students reached; `selected`: how many are selected, `hidden` of them hidden by
 * Find; `found`: how many Find shows, or -1 when Find is empty; `live`: whether anything can
 * be sent.
 */
export function reachWords({ ids, selected, hidden, found }, live) {
  const reached = ids.length;
  const part = hidden ? `${selected} selected (${hidden} hidden by Find)` : `${selected || 'None'} selected`;
  if (!live) return `${part}: nothing can be sent until the page is live again.`;
  if (selected) {
    return `${part}: actions reach ${count(reached, 'student')}.`;
  }
  if (found === 0) return 'Find shows no student: actions reach no one.';
  if (found > 0) {
    if (reached === found) return `None selected: actions reach the ${count(found, 'student')} found.`;
    return `None selected: actions reach the ${reached} connected of the ${count(found, 'student')} found.`;
  }
  return reached ? `None selected: actions reach all ${count(reached, 'student')}.` : 'None selected: no student is connected yet.';
}
