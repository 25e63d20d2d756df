// The page's modules by role, checked on their source: no import circle, and only the program
// module names the program's bound methods (the others call its functions).
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helpers.js');

const DIR = path.join(h.SOURCE_DIR, 'client/frontend/src/scripts');

function importsOf(source) {
  const out = [];
  for (const m of source.matchAll(/^\s*import\s[^'"]*?from\s+['"]\.\/([\w.-]+)['"]/gm)) out.push(m[1]);
  for (const m of source.matchAll(/^\s*import\s+['"]\.\/([\w.-]+)['"]/gm)) out.push(m[1]);
  return out;
}

// The first import circle found (as a list of modules), or null.
function findCircle(graph) {
  const state = new Map(); // 1: on the current path, 2: done
  const stack = [];
  const visit = (m) => {
    state.set(m, 1);
    stack.push(m);
    for (const n of graph.get(m) || []) {
      if (state.get(n) === 1) return stack.slice(stack.indexOf(n)).concat(n);
      if (!state.has(n)) {
        const c = visit(n);
        if (c) return c;
      }
    }
    stack.pop();
    state.set(m, 2);
    return null;
  };
  for (const m of graph.keys()) {
    if (state.has(m)) continue;
    const c = visit(m);
    if (c) return c;
  }
  return null;
}

describe('page modules', () => {
  const files = fs.readdirSync(DIR).filter((f) => f.endsWith('.js'));
  const sources = new Map(files.map((f) => [f, fs.readFileSync(path.join(DIR, f), 'utf8')]));

  it('import no module in a circle', () => {
    const graph = new Map([...sources].map(([f, s]) => [f, importsOf(s)]));
    assert.ok(graph.get('app.js').length > 5, 'the import reader finds the imports');
    assert.equal(findCircle(graph), null);
    // The reader does find a circle.
    assert.deepEqual(findCircle(new Map([['a.js', ['b.js']], ['b.js', ['c.js']], ['c.js', ['a.js']]])), ['a.js', 'b.js', 'c.js', 'a.js']);
  });

  it('reach the program only through program.js', () => {
    for (const [f, s] of sources) {
      if (f === 'program.js') continue;
      const hit = /window\.orvanlink|\bApp\.[A-Z]|\bcall(Or)?\(\s*['"`]/.exec(s);
      assert.equal(hit && hit[0], null, f);
    }
  });
});
