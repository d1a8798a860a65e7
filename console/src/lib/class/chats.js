// The open chats: their members and their last lines, the teacher's and the students'. A
// student is in the newest chat (by when it was made) that it was invited into or joined
// and has not left or been ejected from. The host's record keeps the same
// (src/host/web/class_chats.cpp).
import { readCommand } from '../commands.js';
import { str, isObject } from './values.js';

/** Lines kept per chat, on every page and in the host's record. */
export const MAX_CHAT_LINES = 100;

const IN_CHAT = new Set(['invited', 'joined']);

export class Chats {
  constructor(roster) {
    this.roster = roster;
    this.chats = new Map(); // by id, in the order made
  }

  /** NC 20 with a new id, named by the createChat it answers. */
  create(id, name) {
    this.close(id);
    this.chats.set(id, { id, name, members: new Map(), lines: [] });
  }

  close(id, ch) {
    const chat = this.chats.get(id);
    if (!chat) return false;
    this.chats.delete(id);
    for (const sid of chat.members.keys()) this.place(sid, ch);
    return true;
  }

  /** A session's chat: the newest one it is in. */
  place(sid, ch) {
    const s = this.roster.sessions.get(sid);
    if (!s) return;
    let chat = 0;
    for (const c of this.chats.values()) if (IN_CHAT.has(c.members.get(sid))) chat = c.id;
    if (s.chat !== chat) { s.chat = chat; if (ch) ch.sessions.add(sid); }
  }

  /** invited (inviteToChat), joined (NC 21) or left (NC 22). */
  member(chat, sid, state, ch) {
    chat.members.set(sid, state);
    this.place(sid, ch);
    ch.chats = true;
  }

  /** The session has gone: it leaves every chat. */
  dropSession(sid, ch) {
    for (const chat of this.chats.values()) if (chat.members.delete(sid)) ch.chats = true;
  }

  addLine(chat, line, ch) {
    chat.lines.push(line);
    if (chat.lines.length > MAX_CHAT_LINES) chat.lines.splice(0, chat.lines.length - MAX_CHAT_LINES);
    ch.chats = true;
  }

  /** A student's line (NC 23): `as` is the machine's name when it was said, from an `at`. */
  studentLine(chatId, s, id, data, at, as, ch) {
    const chat = this.chats.get(chatId);
    const machine = as !== undefined ? as : s ? s.name : undefined;
    if (!chat || machine === undefined) return;
    const d = isObject(data) ? data : {};
    this.addLine(chat, { who: 'student', sessionId: id, name: str(d.Name) || machine, machine, text: str(d.Msg), at }, ch);
  }

  /** A `did` about a chat; `as` is the teacher's name for a line, `at` its time. */
  applyDid(name, text, at, as, ch) {
    const live = (id) => this.roster.sessions.get(id);
    switch (name) {
      case 'inviteToChat': {
        const [chatId, sid] = readCommand(text, 2).nums;
        const chat = this.chats.get(chatId);
        if (chat && live(sid)) this.member(chat, sid, 'invited', ch);
        return true;
      }
      case 'sendChat': {
        const { nums, rest } = readCommand(text, 1);
        const chat = this.chats.get(nums[0]);
        if (chat && rest !== '') this.addLine(chat, { who: 'teacher', sessionId: 0, name: as, text: rest, at }, ch);
        return true;
      }
      case 'ejectFromChat': {
        const [chatId, sid] = readCommand(text, 2).nums;
        const chat = this.chats.get(chatId);
        if (chat && chat.members.delete(sid)) { this.place(sid, ch); ch.chats = true; }
        return true;
      }
      case 'ejectAllFromChat': {
        const chat = this.chats.get(readCommand(text, 1).nums[0]);
        if (chat) {
          const members = [...chat.members.keys()];
          chat.members.clear();
          for (const sid of members) this.place(sid, ch);
          ch.chats = true;
        }
        return true;
      }
      case 'closeChat':
        if (this.close(readCommand(text, 1).nums[0], ch)) ch.chats = true;
        return true;
      default:
        return false;
    }
  }
}
