// Everything a teacher sees of the class a model holds, as plain data in a fixed order: two
// models show the same class when their views are deeply equal.
import { tileKeyOf } from '../../src/lib/class/roster.js';

function sessionView(s) {
  return {
    id: s.id, kind: s.kind, key: s.key, host: s.host, port: s.port, gateway: s.gateway, autoConnect: s.autoConnect,
    room: s.room, name: s.name, userName: s.userName, productCode: s.productCode, state: s.state, end: s.end,
    locked: s.locked, chat: s.chat, help: s.help && { name: s.help.name, message: s.help.message, at: s.help.at },
    site: s.site && { url: s.site.url, title: s.site.title }, platform: s.platform, registration: s.registration,
    agentMessage: s.agentMessage, picture: s.picture,
  };
}

/** The class as the teacher sees it: the tiles as the grid lays them out, and every panel. */
export function classView(model) {
  const tiles = [];
  const taken = new Set();
  for (const s of model.students()) {
    const key = tileKeyOf(s);
    if (taken.has(key)) continue;
    taken.add(key);
    tiles.push({ key, live: true, session: sessionView(s) });
  }
  for (const [key, s] of model.ended) if (!taken.has(key)) tiles.push({ key, live: false, session: sessionView(s) });
  return {
    names: Object.entries(model.names).sort(([a], [b]) => (a < b ? -1 : 1)),
    operator: model.operatorName(),
    webFilter: model.webFilter,
    approvedList: model.approvedList,
    tiles,
    ended: model.ended.size,
    sessions: [...model.sessions.values()].map((s) => [s.id, s.kind, s.state, s.chat]),
    help: model.helpRequests().map((s) => s.id),
    chats: [...model.chats.values()].map((c) => ({
      id: c.id, name: c.name, members: [...c.members],
      lines: c.lines.map((l) => [l.who, l.sessionId, l.name, l.machine, l.text, l.at]),
    })),
    surveys: [...model.surveys.values()].map((v) => ({
      id: v.id, question: v.question, answers: v.answers, members: [...v.members],
      responses: [...v.responses].map(([id, r]) => [id, r.answer, r.at]), sent: v.sent, resultsShown: v.resultsShown,
    })),
  };
}
