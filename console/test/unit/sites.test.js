import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readSite } from '../../src/lib/sites.js';

test('a site is kept as its host name; a longer address is cut to it, and the teacher told', () => {
  const cases = [
    // typed, site, whether a note says what was cut
    ['example.org', 'example.org', false],
    ['  Example.ORG. ', 'example.org', false],
    ['10.0.0.5', '10.0.0.5', false],
    ['bücher.example', 'bücher.example', false],
    ['https://www.youtube.com/watch?v=x', 'www.youtube.com', true],
    ['HTTP://user:pw@Games.Example:8080/a#b', 'games.example', true],
    ['www.example.org/path?q=1', 'www.example.org', true],
    ['example.org:8080', 'example.org', true],
    ['example.org?x', 'example.org', true],
  ];
  for (const [typed, site, noted] of cases) {
    const r = readSite(typed);
    assert.equal(r.problem, '', typed);
    assert.equal(r.site, site, typed);
    assert.equal(r.note !== '', noted, `${typed}: ${r.note}`);
    if (noted) assert.ok(r.note.includes(site) && r.note.includes(typed.trim()), r.note);
  }
});

test('what is not a site is refused in words', () => {
  const cases = [
    ['', /Write a site first/],
    ['   ', /Write a site first/],
    ['youtube', /not a whole site name/],
    ['a.example b.example', /holds a blank/],
    ['javascript:alert(1)', /not a web site/],
    ['mailto:someone@example.org', /not a web site/],
    ['*.example.org', /is not a site/],
    ['exa_mple.org', /is not a site/],
    ['-bad.example', /is not a site/],
    ['https://', /is not a site/],
    ['[::1]', /is not a site/],
    [`${'a'.repeat(64)}.example`, /is not a site/],
  ];
  for (const [typed, want] of cases) {
    const r = readSite(typed);
    assert.equal(r.site, '', typed);
    assert.match(r.problem, want, typed);
  }
});
