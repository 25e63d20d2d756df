// The page ships only the icons it names (client/frontend/src/scripts/icons.js): checked on the
// source, every icon the markup, the scripts and the program's tool kinds name is in that list,
// and nothing else is. A name missing there would draw nothing at all.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helpers.js');

const SRC = path.join(h.SOURCE_DIR, 'client/frontend/src');
const TOOL_KINDS = path.join(h.SOURCE_DIR, 'client/launcher/tool_kinds.cpp');

// How the icon library finds a name's drawing: `check-circle-2` -> CheckCircle2.
const pascal = (name) => name.replace(/(^|-)([a-z0-9])/g, (_, __, c) => c.toUpperCase());
const lineOf = (src, index) => src.slice(0, index).split('\n').length;
const literals = (expr) => [...expr.matchAll(/['"]([a-z0-9-]+)['"]/g)].map((m) => m[1]);

// Every place a script names an icon: { at, expr, names }, where names is null for a tool kind's
// icon (the program's table names those) and [] when the test cannot tell which icon it is.
function iconSites(file, src) {
  // The helper that writes a placeholder is no site itself (its callers are); blanked, lines kept.
  src = src.replace(/function iconTag\([^)]*\)\s*\{[^}]*\}/, (m) => m.replace(/[^\n]/g, ' '));
  const sites = [];
  const add = (index, expr) => {
    expr = expr.trim();
    let names = literals(expr);
    if (!names.length && /\.icon$/.test(expr)) names = null;
    else if (!names.length && /^\w+$/.test(expr)) {
      const def = new RegExp(`(?:const|let)\\s+${expr}\\s*=\\s*([^;]+);`).exec(src);
      names = def ? literals(def[1]) : [];
    }
    sites.push({ at: `${file}:${lineOf(src, index)}`, expr, names });
  };
  for (const m of src.matchAll(/data-lucide="(?:\$\{([^}]*)\}|([^"]*))"/g)) add(m.index, m[1] !== undefined ? m[1] : `'${m[2]}'`);
  for (const m of src.matchAll(/\biconTag\(\s*([^,]+),/g)) add(m.index, m[1]);
  for (const m of src.matchAll(/setAttribute\(\s*['"]data-lucide['"]\s*,\s*([^)]+)\)/g)) add(m.index, m[1]);
  return sites;
}

function namesShipped() {
  const src = fs.readFileSync(path.join(SRC, 'scripts/icons.js'), 'utf8');
  const list = /const ICONS = \{([^}]*)\}/.exec(src);
  assert.ok(list, 'icons.js keeps its list in `const ICONS = { ... }`');
  return new Set(list[1].split(',').map((s) => s.trim()).filter(Boolean));
}

describe('page icons', () => {
  it('are shipped exactly as the page names them', () => {
    const used = new Map(); // Pascal-case name -> where
    const use = (name, at) => used.set(pascal(name), used.get(pascal(name)) || at);

    const html = fs.readFileSync(path.join(SRC, 'index.html'), 'utf8');
    for (const m of html.matchAll(/data-lucide="([^"]*)"/g)) use(m[1], `index.html:${lineOf(html, m.index)}`);

    // The tool kinds' icons: the program's table, and the look of a kind it did not describe.
    const table = fs.readFileSync(TOOL_KINDS, 'utf8');
    const kinds = [...table.matchAll(/\{ToolKind::\w+,\s*"[^"]*",\s*"[^"]*",\s*"([a-z0-9-]+)"/g)];
    assert.equal(kinds.length, 8, 'the reader finds every row of the tool-kind table');
    for (const m of kinds) use(m[1], `tool_kinds.cpp:${lineOf(table, m.index)}`);
    const kindsJs = fs.readFileSync(path.join(SRC, 'scripts/kinds.js'), 'utf8');
    const unknown = /const UNKNOWN = \{[^}]*\bicon: '([a-z0-9-]+)'/.exec(kindsJs);
    assert.ok(unknown, "the reader finds the unknown kind's icon");
    use(unknown[1], 'kinds.js (UNKNOWN)');

    const unclear = [];
    let sites = 0;
    for (const f of fs.readdirSync(path.join(SRC, 'scripts')).filter((f) => f.endsWith('.js') && f !== 'icons.js')) {
      for (const s of iconSites(f, fs.readFileSync(path.join(SRC, 'scripts', f), 'utf8'))) {
        sites++;
        if (s.names === null) continue;
        if (!s.names.length) unclear.push(`${s.at}: ${s.expr}`);
        for (const n of s.names) use(n, s.at);
      }
    }
    assert.ok(sites > 15, 'the reader finds the scripts that name icons');
    assert.deepEqual(unclear, [], 'icons named where this test cannot tell which (name them with a literal)');

    const shipped = namesShipped();
    const missing = [...used].filter(([n]) => !shipped.has(n)).map(([n, at]) => `${n} (${at})`);
    assert.deepEqual(missing, [], 'named by the page but not shipped in icons.js');
    assert.deepEqual([...shipped].filter((n) => !used.has(n)), [], 'shipped in icons.js but named nowhere');
  });

  it('are read from every form the scripts use', () => {
    const src = [
      "x.innerHTML = `<i data-lucide=\"${err ? 'alert-triangle' : 'check-circle-2'}\"></i>`;",
      "iconTag('map-pin', 'w-3');",
      'iconTag(m.icon, "w-4");',
      "const want = on ? 'copy' : 'square';",
      "ph.setAttribute('data-lucide', want);",
      "el.setAttribute('data-lucide', pick());",
      '<i data-lucide="star" class="w-3"></i>',
      'export function iconTag(name, cls) {',
      '  return `<i data-lucide="${name}" class="${cls}"></i>`;',
      '}',
    ].join('\n');
    assert.deepEqual(
      iconSites('t.js', src).map((s) => [s.at, s.names]),
      [
        ['t.js:1', ['alert-triangle', 'check-circle-2']],
        ['t.js:7', ['star']],
        ['t.js:2', ['map-pin']],
        ['t.js:3', null],
        ['t.js:5', ['copy', 'square']],
        ['t.js:6', []],
      ],
    );
    assert.equal(pascal('check-circle-2'), 'CheckCircle2');
    assert.equal(pascal('x'), 'X');
  });
});
