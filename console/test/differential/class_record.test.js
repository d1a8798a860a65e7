// The host's record against a page open all along. Random lessons go two ways: live into a
// page's model, and through the host's class record (the real one, in the replay program
// CLASS_RECORD_REPLAY names) whose snapshot a fresh model reads. The page that opened late
// must show the very class of the page open all along, at the moment it opens and after the
// rest of the lesson (so what it cannot see yet, such as the order of members, is the same
// too); so must a page that opens at the end.
// DIFF_SEED replays a run; DIFF_LESSONS sets how many lessons (10,000 by default).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ClassModel } from '../../src/lib/class/class_model.js';
import { parseMessage } from '../../src/lib/wire.js';
import { classView } from './class_view.js';
import { lesson, random } from './lessons.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const REPLAY = process.env.CLASS_RECORD_REPLAY || path.join(ROOT, 'build-page/tests/class_record_replay');
const SEED = process.env.DIFF_SEED ? Number(process.env.DIFF_SEED) : Math.floor(Math.random() * 2 ** 31);
const LESSONS = Number(process.env.DIFF_LESSONS || 10000);

const lessonSeed = (i) => (Math.imul(SEED, 1000003) + i) >>> 0;

function lessonAt(i) {
  const rand = random(lessonSeed(i));
  const { groups } = lesson(rand);
  const opensAfter = rand.int(groups.length + 1);
  return { prefix: groups.slice(0, opensAfter).flat(), suffix: groups.slice(opensAfter).flat() };
}

class Page {
  constructor(now) {
    this.t = now;
    this.model = new ClassModel(() => this.t);
  }

  take(message) {
    this.t = message.at;
    this.model.apply(message.kind === 'C' ? { Host: 'did', Text: message.text, At: String(message.at) } : parseMessage(message.text));
  }

  read(snapshot) {
    for (const text of snapshot) this.model.apply(parseMessage(text));
  }
}

const line = (m) => (m.kind === 'C' ? `C ${m.at} ${JSON.stringify(m.text)}` : `E ${m.at} ${m.text}`);

test('a page that opens late shows the class a page open all along shows', () => {
  assert.ok(fs.existsSync(REPLAY), `the replay program is not built at ${REPLAY}: build it (cmake --build BUILD --target class_record_replay) and set CLASS_RECORD_REPLAY`);
  console.log(`differential: DIFF_SEED=${SEED} DIFF_LESSONS=${LESSONS}`);
  const lessons = [];
  const input = [];
  for (let i = 0; i < LESSONS; i++) {
    const l = lessonAt(i);
    lessons.push(l);
    input.push('R', ...l.prefix.map(line), 'S', ...l.suffix.map(line), 'S');
  }
  const run = spawnSync(REPLAY, [], { input: `${input.join('\n')}\n`, maxBuffer: 1 << 30, encoding: 'utf8' });
  assert.equal(run.status, 0, `the replay program failed: ${run.stderr}`);
  const out = run.stdout.split('\n');
  let at = 0;
  const snapshot = () => {
    const end = out.indexOf('.', at);
    assert.ok(end >= 0, 'a snapshot is missing');
    const texts = out.slice(at, end);
    at = end + 1;
    return texts;
  };

  for (let i = 0; i < LESSONS; i++) {
    const { prefix, suffix } = lessons[i];
    const where = `lesson ${i} of DIFF_SEED=${SEED}`;
    const start = prefix.length ? prefix[prefix.length - 1].at : 0;
    const allAlong = new Page(start);
    for (const m of prefix) allAlong.take(m);
    const late = new Page(start);
    late.read(snapshot());
    assert.deepEqual(classView(late.model), classView(allAlong.model), `${where}: a page that opens, as it opens`);
    for (const m of suffix) { allAlong.take(m); late.take(m); }
    assert.deepEqual(classView(late.model), classView(allAlong.model), `${where}: a page that opened, at the end`);
    const last = new Page(allAlong.t);
    last.read(snapshot());
    assert.deepEqual(classView(last.model), classView(allAlong.model), `${where}: a page that opens at the end`);
  }
});
