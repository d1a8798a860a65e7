// Messages of the host's vocabulary, as the host writes them, for the unit tests.

export const keyOf = (i) => `10.0.0.${i}:5405`;
export const idOf = (i) => 65535 + i;

/** Student i's tile, connected; `more` replaces members. */
export function tile(i, more = {}) {
  return {
    Host: 'tile', Key: keyOf(i), Id: idOf(i), Order: i, State: 'connected', Locked: false,
    Name: `PC-0${i}`, User: `user${i}`, Address: `10.0.0.${i}`, Port: 5405, Gateway: '',
    Chat: null, Registration: null, Help: null, Site: null, Platform: null, Agent: null, End: null, ...more,
  };
}

export const hand = (message, At, Seq) => ({ Name: 'Ann', Message: message, At, Seq });
export const gone = (key) => ({ Host: 'tileGone', Key: key });

export function chat(Id, Members = [], more = {}) {
  return { Host: 'chat', Id, Name: 'Maths', Tag: '0.aa.1', Members, ...more };
}

export function line(Chat, Seq, Text = `line ${Seq}`, more = {}) {
  return { Host: 'chatLine', Chat, Seq, Who: 'student', Id: idOf(1), Name: 'Ann', Machine: 'PC-01', Text, At: 1765800000000 + Seq, ...more };
}

export function survey(Id, more = {}) {
  return {
    Host: 'survey', Id, Question: 'Is it clear?', Answers: ['Yes', 'No'], Tag: '0.aa.2', Members: [idOf(1), idOf(2)],
    Sent: true, Results: false, Responses: [], ...more,
  };
}

export const log = (Seq, what, At = 1765800000000) => ({ Host: 'log', Seq, At, ...what });

/** Applies each message; returns the Changes of each. */
export function feed(store, messages) {
  return messages.map((m) => store.apply(m));
}

/** A class told by a snapshot: the messages between `snapshot` and `ready`. */
export function told(store, messages) {
  return feed(store, [{ Host: 'snapshot' }, ...messages, { Host: 'ready' }]);
}
