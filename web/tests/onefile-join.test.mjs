// How web/onefile.mjs joins a page's modules into one classic script: each form of import and
// export the page may use gives the values the browser's modules would, run in the order they
// would run; every other form is refused, naming its file and line, rather than joined into a
// page that breaks in the browser.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import vm from 'node:vm';

import { BundleError, graph, joinModules, onePage } from '../onefile.mjs';

// Files held in memory, at /t/.
const reader = (files) => (path, encoding = 'utf8') => {
  const name = path.replace(/^\/t\//, '');
  if (!(name in files)) throw new Error('no such file');
  return encoding === null ? Buffer.from(files[name]) : files[name];
};

// The joined modules run in a context of their own: the entry's exports, and what ran in turn.
function run(files, entry = 'main.js') {
  const order = graph(`/t/${entry}`, { read: reader(files), root: '/t' });
  const text = joinModules(order);
  const context = vm.createContext({ ran: [] });
  const modules = vm.runInContext(`${text}\n__onefile_modules`, context);
  return { exports: modules.at(-1), ran: context.ran, text };
}

test('every form of import and export the page may use joins to the values its modules give', () => {
  const { exports, ran, text } = run({
    'main.js': `import named, { one, two as deux } from './lib.js';
import * as lib from './lib.js';
import { again, Thing } from './again.js';
import './side.js';
ran.push('main');
export const seen = [named(), one, deux(), lib.one, lib.default === named, again, new Thing().kind];
const words = '</script><!-- <SCRIPT>', pattern = /<\\/script>/, template = \`<!--\${one}\`;
export { words, pattern, template as tpl };
export default class { }`,
    'lib.js': `ran.push('lib');
export default function named() { return 'named'; }
export const one = 1;
export function two() { return 2; }`,
    'again.js': `ran.push('again');
export { one as again } from './lib.js';
export class Thing { kind = 'thing'; }`,
    'side.js': `ran.push('side');`,
  });
  assert.deepEqual([...exports.seen], ['named', 1, 2, 1, true, 1, 'thing']);
  // Each module once, after what it imports, as a browser runs them.
  assert.deepEqual([...ran], ['lib', 'again', 'side', 'main']);
  // What would end the page's <script> early is written so that it cannot, meaning the same.
  assert.equal(exports.words, '</script><!-- <SCRIPT>');
  assert.ok(exports.pattern.test('</script>'));
  assert.equal(exports.tpl, '<!--1');
  assert.equal(typeof exports.default, 'function');
  assert.doesNotMatch(text, /<!--|<\/?script/i);
  // A module's exports cannot be changed by another, as a module namespace cannot.
  assert.ok(Object.isFrozen(exports));
});

test("a module's lines stay its lines in the joined script", () => {
  const { text } = run({ 'main.js': "import { a } from './a.js';\n\n\nexport const here = new Error().stack;", 'a.js': 'export const a = 1;' });
  // Line 4 of main.js is 4 lines below the line its function begins on, its imports in that line.
  const lines = text.slice(text.indexOf('// main.js')).split('\n');
  assert.equal(lines.findIndex((l) => l.includes('new Error().stack')) - lines.findIndex((l) => l.includes("'use strict'")), 4);
});

// Each a set of files, and where and why its refusal must say.
const REFUSED = [
  ['export let', { 'main.js': 'const a = 1;\nexport let b = a;' }, /main\.js:2: 'export let' is not joined/],
  ['a let exported by name', { 'main.js': 'let b = 1;\n\nexport { b };' }, /main\.js:3: exports b, a let/],
  ['export * from', { 'main.js': "export * from './a.js';", 'a.js': 'export const a = 1;' }, /main\.js:1: 'export \* from' is not joined/],
  ['a bare import', { 'main.js': "\nimport x from 'lib';" }, /main\.js:2: imports 'lib'/],
  ['import()', { 'main.js': "function f() {\n  return import('./a.js');\n}" }, /main\.js:2: import\(\) is not joined/],
  ['import.meta', { 'main.js': 'console.log(\n  import.meta.url);' }, /main\.js:2: import\.meta is not joined/],
  ['an await outside a function', { 'main.js': 'const a = 1;\nawait a;' }, /main\.js:2: an await outside any function/],
  ['a cycle', { 'main.js': "import { a } from './a.js';", 'a.js': "import './main.js';\nexport const a = 1;" }, /a\.js: imports \S*main\.js, which imports it back/],
  ['a name not exported', { 'main.js': "\n\nimport { nope } from './a.js';", 'a.js': 'export const a = 1;' }, /main\.js:3: imports nope, which \S*a\.js does not export/],
  ['a file not there', { 'main.js': "import './gone.js';" }, /main\.js: imports \S*gone\.js, which cannot be read/],
  ['a name of the bundle', { 'main.js': 'const __onefile_modules = 1;' }, /main\.js: declares __onefile_modules/],
  ['a syntax error', { 'main.js': 'const = 1;' }, /main\.js:1: cannot be read/],
  ['"<!--" in code', { 'main.js': 'let a = 2, b = 1;\nconst c = a<!--b;' }, /main\.js:2: holds "<!--" or "<script" in its code/],
  ["a worker's options", { 'main.js': "new Worker(new URL('./w.js', import.meta.url), { type: 'module', credentials: 'omit' });", 'w.js': '' },
    /main\.js:1: a worker's options other than its type and name/],
  ['a worker named by a string', { 'main.js': "const w = 1;\nnew Worker('./w.js', { type: 'module' });", 'w.js': '' },
    /main\.js:2: a Worker is joined only as new Worker\(new URL/],
];
for (const [name, files, says] of REFUSED) {
  test(`refused, naming the file and line: ${name}`, () => {
    assert.throws(() => graph('/t/main.js', { read: reader(files), root: '/t' }), (e) => e instanceof BundleError && says.test(e.message));
  });
}

test("a worker's own globals reached through self are refused: on the page's thread they would be the page's", () => {
  const files = { 'w.js': "const x = 1;\nself.onmessage = () => x;" };
  assert.throws(() => graph('/t/w.js', { read: reader(files), root: '/t', inWorker: true }),
    (e) => e instanceof BundleError && /w\.js:2: a worker's self\.onmessage is not joined/.test(e.message));
});

// The page around the scripts: what it names is written into it, or refused.
const PAGE = (head, body = '') => `<!doctype html>\n<html>\n<head>\n${head}\n</head>\n<body>\n${body}\n</body>\n</html>\n`;
const PAGES = [
  ['a classic script', PAGE('<script type="module" src="main.js"></script>\n<script src="old.js"></script>'), /index\.html:5: a script other than/],
  ['a frame of another page', PAGE('<script type="module" src="main.js"></script>', '<iframe src="help.html"></iframe>'), /index\.html:7: <iframe src="help\.html">/],
  ['no module', PAGE('<title>x</title>'), /index\.html: has no <script type="module"/],
];
for (const [name, html, says] of PAGES) {
  test(`a page refused, naming the line: ${name}`, () => {
    const read = reader({ 'index.html': html, 'main.js': '', 'old.js': '', 'logo.png': 'x' });
    assert.throws(() => onePage('/t/index.html', { read }), (e) => e instanceof BundleError && says.test(e.message));
  });
}

test("the page's style, icon and scripts written into it, under a policy of their hashes", async () => {
  const { createHash } = await import('node:crypto');
  const read = reader({
    'index.html': PAGE('<meta http-equiv="Content-Security-Policy" content="default-src \'self\'; script-src \'self\'; style-src \'self\'">\n' +
      '<link rel="stylesheet" href="style.css">\n<link rel="icon" href="icon.png" type="image/png">\n<link rel="manifest" href="app.webmanifest">\n' +
      '<link rel="modulepreload" href="main.js">\n<script type="module" src="main.js"></script>', '<img src="icon.png" alt="">'),
    'style.css': 'body { color: red; }',
    'icon.png': 'PNG',
    'main.js': "document.title = 'joined';",
  });
  const html = onePage('/t/index.html', { read });
  assert.match(html, /<style>body \{ color: red; \}<\/style>/);
  const icon = `data:image/png;base64,${Buffer.from('PNG').toString('base64')}`;
  assert.match(html, new RegExp(`<link rel="icon" href="${icon}"`));
  assert.match(html, new RegExp(`<img src="${icon}" alt="">`));
  assert.doesNotMatch(html, /manifest|main\.js"/);
  const script = html.match(/<script>([\s\S]*?)<\/script>/)[1];
  const hash = (t) => `'sha256-${createHash('sha256').update(t).digest('base64')}'`;
  const policy = html.match(/content="([^"]*)"/)[1].replace(/&#39;|&quot;/g, "'");
  assert.match(policy, /default-src 'none'/);
  assert.ok(policy.includes(`script-src ${hash(script)}`), policy);
  assert.ok(policy.includes(`style-src ${hash('body { color: red; }')}`), policy);
  // The script runs after the page it works on is parsed: at the end of the body.
  assert.ok(html.indexOf('<script>') > html.indexOf('<body>'));
});
