import { test } from 'node:test';
import assert from 'node:assert/strict';
import { OwnRequests, MAX_WAITING } from '../../src/lib/own_requests.js';
import { ClassStore } from '../../src/lib/class_store.js';
import { readCommand } from '../../src/lib/commands.js';

test('two pages that ask for "Chat 1" at once each follow up only their own chat, once', () => {
  const pages = [new OwnRequests('aa'), new OwnRequests('bb')].map((requests) => ({ requests, got: [] }));
  const sent = pages.map((p, i) => {
    const { text, tag } = p.requests.tagged('createChat:0:Chat 1');
    p.requests.expect(tag, (id) => p.got.push([i, id]));
    return { text, tag };
  });
  assert.notEqual(sent[0].text, sent[1].text);
  // The tag sits in a number field the engine reads as 0, and leaves the name as it was.
  for (const { text, tag } of sent) {
    assert.deepEqual([readCommand(text, 1, true).nums[0], readCommand(text, 1, true).field], [0, 'Chat 1']);
    assert.equal(text.split(':')[1], tag);
  }
  // Every page hears of both chats, as the host tells them: made, then changed again.
  for (const p of pages) {
    const store = new ClassStore();
    for (const [{ tag }, id] of [[sent[1], 196608], [sent[0], 196609], [sent[1], 196608], [sent[0], 196609]]) {
      const ch = store.apply({ Host: 'chat', Id: id, Name: 'Chat 1', Tag: tag, Members: [] });
      for (const c of ch.chats) p.requests.arrived(store.chats.get(c).Tag, c);
    }
  }
  assert.deepEqual(pages.map((p) => p.got), [[[0, 196609]], [[1, 196608]]]);
});

test('a survey is tagged too; other commands are not; what waits is bounded', () => {
  const r = new OwnRequests('aa');
  const survey = r.tagged('createSurvey:0:Q\tYes;No');
  assert.match(survey.text, /^createSurvey:0\.aa\.\d+:Q\tYes;No$/);
  assert.deepEqual(r.tagged('sendChat:1:x'), { text: 'sendChat:1:x', tag: '' });
  assert.equal(r.arrived('', 5), false, 'a chat no page tagged');
  // Requests the engine refused wait for nothing: the oldest go.
  const ran = [];
  for (let i = 0; i < MAX_WAITING + 3; i++) r.expect(r.tagged('createChat:0:x').tag, (id) => ran.push(id));
  assert.equal(r.waiting.size, MAX_WAITING);
  assert.equal(r.arrived('0.aa.2', 1), false, 'an old request was let go');
  assert.equal(r.arrived(`0.aa.${MAX_WAITING + 4}`, 2), true);
  assert.deepEqual(ran, [2]);
});
