import { test } from 'node:test';
import assert from 'node:assert/strict';
import { OwnRequests } from '../../src/lib/own_requests.js';
import { ClassModel } from '../../src/lib/class/class_model.js';
import { readCommand } from '../../src/lib/commands.js';

test('two pages that ask for "Chat 1" at once each follow up only their own chat', () => {
  const pages = [new OwnRequests('aa'), new OwnRequests('bb')].map((requests) => ({ requests, got: [] }));
  const sent = pages.map((p, i) => {
    const text = p.requests.tagged('createChat:0:Chat 1');
    p.requests.expect(text, (id) => p.got.push([i, id]));
    return text;
  });
  assert.notEqual(sent[0], sent[1]);
  // The tag sits in a number field the engine reads as 0, and leaves the name as it was.
  for (const text of sent) assert.deepEqual([readCommand(text, 1, true).nums[0], readCommand(text, 1, true).field], [0, 'Chat 1']);
  // Every page sees both requests made, in the order the host took them.
  for (const p of pages) {
    const model = new ClassModel();
    for (const [text, id] of [[sent[1], 196608], [sent[0], 196609]]) {
      model.apply({ Host: 'did', Text: text, At: '1' });
      for (const c of model.apply({ NC: '20', ID: String(id) }).created) p.requests.created(c);
    }
  }
  assert.deepEqual(pages.map((p) => p.got), [[[0, 196609]], [[1, 196608]]]);
  // A survey too; a request refused is dropped without a follow-up.
  const r = pages[0].requests;
  const survey = r.tagged('createSurvey:0:Q\tYes;No');
  assert.match(survey, /^createSurvey:0\.aa\.\d+:Q\tYes;No$/);
  r.expect(survey, () => assert.fail('nothing was made'));
  assert.equal(r.created({ id: 0, text: survey }), true);
  assert.equal(r.waiting.length, 0);
  assert.equal(r.tagged('sendChat:1:x'), 'sendChat:1:x');
});
