// The page as one file, quorvane.html, for an owner to save and open from disk (file://) with
// no server and no network. Browsers refuse module scripts, module workers and service workers
// from a file, so the page's ES modules are joined here into one classic script for the page
// and one for each worker it starts (the worker run from a Blob URL, or on the page's own
// thread where a worker cannot start there), the core's script (linked with its WebAssembly
// inside) taken in as one of them, and the style sheet and icons written into the page.
//
// It understands the forms of import and export the page uses, and refuses any other, naming
// the file and line, rather than write a page that would break in the browser:
//   import { a, b as c } from './x.js';  import d from './x.js';  import * as n from './x.js';
//   import './x.js';  export function / class / const;  export { a, b as c };
//   export { a } from './x.js';  export default ...;
//   new Worker(new URL('./w.js', import.meta.url), { type: 'module' })  (the worker bundled too)
//
//   node web/onefile.mjs PAGE.html OUT.html [--classic ./name.js=FILE:GLOBAL]...
// --classic: the module ./name.js (relative to the page) is the classic script FILE, whose
// default export is the global it declares, GLOBAL (emscripten's MODULARIZE factory).
import { createHash } from 'node:crypto';
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, extname, relative, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import vm from 'node:vm';

// Debian's node-acorn, which emscripten brings: a real parser, so that no form is guessed at.
const require = createRequire(import.meta.url);
const load = (name) => {
  try {
    return require(name);
  } catch {
    return require(`/usr/share/nodejs/${name}`);
  }
};
const acorn = load('acorn');
const walk = load('acorn-walk');

// A refusal, naming where.
export class BundleError extends Error {}
function refuse(file, text, at, why) {
  const line = at === undefined ? '' : `:${text.slice(0, at).split('\n').length}`;
  throw new BundleError(`${file}${line}: ${why}`);
}

// What the bundle's own names start with; a module may not declare one.
const OWN = '__onefile';

function parse(file, text, sourceType = 'module') {
  const comments = [];
  try {
    const ast = acorn.parse(text, { ecmaVersion: 'latest', sourceType, onComment: comments });
    ast.comments = comments;
    return ast;
  } catch (e) {
    refuse(file, text, e.pos, `cannot be read: ${e.message}`);
  }
}

// Where the HTML parser would end a script early, or stop seeing its end: "<!--", "<script"
// and "</script" written in a string, a template or a regular expression get their "<" as the
// escape \x3C, which means the same there; in a comment, a space after it. Anywhere else (code
// that could not mean it) they are refused.
const HTML_LIKE = /<(?=!--|\/?script)/gi;
function inlineEdits(file, text, ast) {
  const edits = [];
  const escape = (node, by) => {
    const span = text.slice(node.start, node.end);
    if (HTML_LIKE.test(span)) edits.push({ start: node.start, end: node.end, text: span.replace(HTML_LIKE, by) });
    HTML_LIKE.lastIndex = 0;
  };
  for (const c of ast.comments) escape(c, '< ');
  walk.fullAncestor(ast, (node, _state, ancestors) => {
    if (node.type === 'Literal' && (typeof node.value === 'string' || node.regex)) escape(node, '\\x3C');
    if (node.type === 'TemplateElement') {
      if (ancestors.at(-3)?.type === 'TaggedTemplateExpression' && HTML_LIKE.test(node.value.raw)) {
        refuse(file, text, node.start, 'a tagged template holding "<!--" or "<script" is not joined');
      }
      escape(node, '\\x3C');
    }
  });
  for (const m of text.matchAll(HTML_LIKE)) {
    if (!edits.some((e) => m.index >= e.start && m.index < e.end)) {
      refuse(file, text, m.index, 'holds "<!--" or "<script" in its code, which would end the page\'s <script> early');
    }
  }
  return edits;
}

// The same number of lines as `span`, so that a line of the bundle's module is its file's.
const keepLines = (span, text = '') => text + '\n'.repeat((span.match(/\n/g) ?? []).length);

function isWorkerUrl(node) {
  const [url, base] = node?.type === 'NewExpression' && node.callee.name === 'URL' ? node.arguments : [];
  return url?.type === 'Literal' && typeof url.value === 'string' && base?.type === 'MemberExpression' &&
    base.object.type === 'MetaProperty' && base.object.meta.name === 'import' && base.property.name === 'url' &&
    node.arguments.length === 2;
}

// One module read: its text rewritten as a function's body, what it imports (specifiers
// resolved to paths) and what it exports.
function analyse(path, text, { inWorker, root }) {
  const file = relative(process.cwd(), path);
  const ast = parse(file, text);
  const edits = [];
  const imports = [];   // { from, names: [{ imported, local }], namespace, at }
  const exports = new Map();  // exported name -> expression in the factory
  const workers = [];   // worker entry paths
  const bindings = new Map();  // top-level name -> 'const', 'let', 'var', 'function', 'class', 'import'
  const from = (node) => {
    const specifier = node.source.value;
    if (!/^\.\.?\//.test(specifier)) refuse(file, text, node.start, `imports '${specifier}': only a file beside it ('./x.js') can be joined into the page`);
    return resolve(dirname(path), specifier);
  };
  const drop = (node, replacement = '') => edits.push({ start: node.start, end: node.end, text: keepLines(text.slice(node.start, node.end), replacement) });

  for (const node of ast.body) {
    if (node.type === 'VariableDeclaration') {
      for (const d of node.declarations) for (const name of patternNames(d.id)) bindings.set(name, node.kind);
    } else if (node.type === 'FunctionDeclaration' || node.type === 'ClassDeclaration') {
      bindings.set(node.id.name, node.type === 'ClassDeclaration' ? 'class' : 'function');
    } else if (node.type === 'ImportDeclaration') {
      for (const s of node.specifiers) bindings.set(s.local.name, 'import');
    } else if ((node.type === 'ExportNamedDeclaration' || node.type === 'ExportDefaultDeclaration') && node.declaration) {
      const d = node.declaration;
      if (d.type === 'VariableDeclaration') for (const v of d.declarations) for (const name of patternNames(v.id)) bindings.set(name, d.kind);
      else if (d.id) bindings.set(d.id.name, d.type === 'ClassDeclaration' ? 'class' : 'function');
    }
  }
  for (const name of bindings.keys()) {
    if (name.startsWith(OWN)) refuse(file, text, undefined, `declares ${name}: names beginning ${OWN} are the bundle's own`);
  }

  let reexports = 0;
  for (const node of ast.body) {
    if (node.type === 'ImportDeclaration') {
      if (node.attributes?.length || node.assertions?.length) refuse(file, text, node.start, 'an import with attributes is not joined');
      const entry = { from: from(node), names: [], namespace: null, at: node.start };
      for (const s of node.specifiers) {
        if (s.type === 'ImportNamespaceSpecifier') entry.namespace = s.local.name;
        else if (s.type === 'ImportDefaultSpecifier') entry.names.push({ imported: 'default', local: s.local.name });
        else if (s.imported.type !== 'Identifier') refuse(file, text, s.start, 'an import of a name in quotes is not joined');
        else entry.names.push({ imported: s.imported.name, local: s.local.name });
      }
      imports.push(entry);
      drop(node);
    } else if (node.type === 'ExportAllDeclaration') {
      refuse(file, text, node.start, "'export * from' is not joined: name what is exported ('export { a } from')");
    } else if (node.type === 'ExportNamedDeclaration' && node.declaration) {
      const d = node.declaration;
      if (d.type === 'VariableDeclaration') {
        if (d.kind !== 'const') {
          refuse(file, text, node.start, `'export ${d.kind}' is not joined: an importer would not see it change (export a const, or a function that reads it)`);
        }
        for (const v of d.declarations) for (const name of patternNames(v.id)) exports.set(name, name);
      } else {
        exports.set(d.id.name, d.id.name);
      }
      edits.push({ start: node.start, end: d.start, text: '' });
    } else if (node.type === 'ExportNamedDeclaration') {
      let source = null;
      if (node.source) {
        source = `${OWN}_from${reexports++}`;
        imports.push({ from: from(node), names: [], namespace: source, at: node.start,
          wanted: node.specifiers.map((s) => s.local.name) });
      }
      for (const s of node.specifiers) {
        if (s.local.type !== 'Identifier' || s.exported.type !== 'Identifier') refuse(file, text, s.start, 'an export of a name in quotes is not joined');
        if (source) {
          exports.set(s.exported.name, `${source}.${s.local.name}`);
          continue;
        }
        const kind = bindings.get(s.local.name);
        if (!kind) refuse(file, text, s.start, `exports ${s.local.name}, which it does not declare`);
        if (kind === 'let' || kind === 'var') {
          refuse(file, text, s.start, `exports ${s.local.name}, a ${kind}: an importer would not see it change (export a const, or a function that reads it)`);
        }
        exports.set(s.exported.name, s.local.name);
      }
      drop(node);
    } else if (node.type === 'ExportDefaultDeclaration') {
      const d = node.declaration;
      if ((d.type === 'FunctionDeclaration' || d.type === 'ClassDeclaration') && d.id) {
        exports.set('default', d.id.name);
        edits.push({ start: node.start, end: d.start, text: '' });
      } else {
        exports.set('default', `${OWN}_default`);
        edits.push({ start: node.start, end: d.start, text: `const ${OWN}_default = ` });
        if (d.type === 'FunctionDeclaration' || d.type === 'ClassDeclaration') edits.push({ start: d.end, end: d.end, text: ';' });
      }
    }
  }

  // What a classic script cannot hold, and the one use of import.meta joined: a worker.
  walk.fullAncestor(ast, (node, _state, ancestors) => {
    if (node.type === 'NewExpression' && node.callee.type === 'Identifier' && node.callee.name === 'Worker' && isWorkerUrl(node.arguments[0])) {
      const options = node.arguments[1];
      const plain = !options || (options.type === 'ObjectExpression' && options.properties.every((p) =>
        p.type === 'Property' && !p.computed && ['type', 'name'].includes(p.key.name ?? p.key.value) && p.value.type === 'Literal'));
      if (!plain || node.arguments.length > 2) refuse(file, text, node.start, "a worker's options other than its type and name are not joined");
      if (inWorker) refuse(file, text, node.start, 'a worker started by a worker is not joined');
      const entry = resolve(dirname(path), node.arguments[0].arguments[0].value);
      workers.push(entry);
      edits.push({ start: node.start, end: node.end, text: keepLines(text.slice(node.start, node.end), `${OWN}_worker(${JSON.stringify(workerId(entry, root))})`) });
    } else if (node.type === 'NewExpression' && node.callee.type === 'Identifier' && /^(Shared)?Worker$/.test(node.callee.name)) {
      refuse(file, text, node.start, `a ${node.callee.name} is joined only as new Worker(new URL('./w.js', import.meta.url)), ` +
        'a file beside it');
    } else if (node.type === 'MetaProperty' && node.meta.name === 'import') {
      const worker = ancestors.at(-4);
      if (!(worker?.type === 'NewExpression' && worker.callee.name === 'Worker' && isWorkerUrl(ancestors.at(-3)))) {
        refuse(file, text, node.start, "import.meta is not joined (but in new Worker(new URL('./w.js', import.meta.url)))");
      }
    } else if (node.type === 'ImportExpression') {
      refuse(file, text, node.start, "import() is not joined: import the file with 'import ... from'");
    } else if ((node.type === 'AwaitExpression' || (node.type === 'ForOfStatement' && node.await)) &&
      !ancestors.some((a) => /Function/.test(a.type))) {
      refuse(file, text, node.start, 'an await outside any function is not joined: wrap it in an async function');
    } else if (inWorker && node.type === 'MemberExpression' && node.object.type === 'Identifier' &&
      ['self', 'globalThis'].includes(node.object.name) && !node.computed &&
      ['onmessage', 'postMessage', 'addEventListener', 'removeEventListener'].includes(node.property.name)) {
      refuse(file, text, node.start, `a worker's ${node.object.name}.${node.property.name} is not joined: ` +
        `use ${node.property.name} alone (the one-file page may run the worker on its own thread)`);
    }
  });

  edits.push(...inlineEdits(file, text, ast));
  let body = text;
  for (const e of edits.sort((a, b) => b.start - a.start)) body = body.slice(0, e.start) + e.text + body.slice(e.end);
  return { path, file, name: relative(root, path), text, body, imports, exports, workers };
}

function patternNames(p) {
  if (p.type === 'Identifier') return [p.name];
  if (p.type === 'ObjectPattern') return p.properties.flatMap((q) => patternNames(q.type === 'RestElement' ? q.argument : q.value));
  if (p.type === 'ArrayPattern') return p.elements.filter(Boolean).flatMap((q) => patternNames(q.type === 'RestElement' ? q.argument : q));
  if (p.type === 'AssignmentPattern') return patternNames(p.left);
  return [];
}

// A worker's data block: named by its file, from the page's folder.
const workerId = (path, root) => `onefile-worker-${relative(root, path).replace(/[^\w-]/g, '-')}`;

// A classic script taken in as a module: its default export the global it declares.
function classicModule(path, text, global, from, root) {
  const file = relative(process.cwd(), from);
  const ast = parse(file, text, 'script');
  const declared = ast.body.some((n) => (n.type === 'VariableDeclaration' && n.declarations.some((d) => d.id.name === global)) ||
    (n.type === 'FunctionDeclaration' && n.id.name === global));
  if (!declared) refuse(file, text, undefined, `declares no ${global} to be its default export`);
  let body = text;
  for (const e of inlineEdits(file, text, ast).sort((a, b) => b.start - a.start)) body = body.slice(0, e.start) + e.text + body.slice(e.end);
  return { path, file, name: relative(root, path), text, body, imports: [], exports: new Map([['default', global]]), workers: [], classic: true };
}

// The modules `entry` needs, each after those it imports, as the browser runs them; a cycle
// is refused (its modules would see each other's exports before they are made).
// `root`: the page's folder, which the bundle names its modules from.
export function graph(entry, { read, root = dirname(resolve(entry)), classics = new Map(), inWorker = false }) {
  const order = [], state = new Map();
  const visit = (path, via) => {
    if (state.get(path) === 'done') return;
    if (state.get(path) === 'open') {
      throw new BundleError(`${relative(process.cwd(), via.path)}: imports ${relative(process.cwd(), path)}, which imports it back: a cycle is not joined`);
    }
    state.set(path, 'open');
    let text;
    try {
      text = read(classics.get(path)?.file ?? path);
    } catch (e) {
      throw new BundleError(`${via ? `${via.file}: imports ` : ''}${relative(process.cwd(), path)}, which cannot be read: ${e.message}`);
    }
    const m = classics.has(path) ? classicModule(path, text, classics.get(path).global, classics.get(path).file, root)
      : analyse(path, text, { inWorker, root });
    for (const i of m.imports) visit(i.from, m);
    state.set(path, 'done');
    order.push(m);
  };
  visit(resolve(entry), null);
  const byPath = new Map(order.map((m) => [m.path, m]));
  for (const m of order) {
    for (const i of m.imports) {
      const there = byPath.get(i.from);
      for (const name of [...i.names.map((n) => n.imported), ...(i.wanted ?? [])]) {
        if (!there.exports.has(name)) refuse(m.file, m.text, i.at, `imports ${name}, which ${there.file} does not export`);
      }
    }
  }
  return order;
}

// The modules as one classic script's text: each a function run once, in order, given what it
// imports.
export function joinModules(order) {
  const id = new Map(order.map((m, k) => [m.path, k]));
  let out = `const ${OWN}_modules = [];\n`;
  for (const m of order) {
    const head = m.imports.map((i) => {
      const from = `${OWN}_modules[${id.get(i.from)}]`;
      const names = i.names.map((n) => (n.imported === n.local ? n.local : `${n.imported}: ${n.local}`));
      return [i.namespace ? `const ${i.namespace} = ${from};` : '', names.length ? `const { ${names.join(', ')} } = ${from};` : ''].join('');
    }).join(' ');
    const made = [...m.exports].map(([name, local]) => `${JSON.stringify(name)}: ${local}`).join(', ');
    out += `// ${m.name}\n${OWN}_modules[${id.get(m.path)}] = (function () { ${m.classic ? '' : "'use strict'; "}${head}\n${m.body}\n;` +
      `return Object.freeze({ __proto__: null, ${made} }); })();\n`;
  }
  return out;
}

// --- what runs in the page -------------------------------------------------------------------

// Page: starts the worker whose joined script is the data block `id`, as a Worker from a Blob
// URL. Where that cannot start, or its core cannot load there, the same script is run on the
// page's own thread instead, talked to through a MessageChannel as a worker is; the page says
// so. Until the engine's first message (its core loaded, or not), what the page posts waits.
function onefileWorker(id) {
  const text = document.getElementById(id).textContent;
  const tell = (words) => {
    let note = document.querySelector('[data-hook=one-file]');
    if (!note) {
      note = document.createElement('p');
      note.className = 'hint';
      note.dataset.hook = 'one-file';
      // Beside the page's note on how it works offline, or first on the page.
      const offline = document.querySelector('[data-hook=offline]');
      if (offline) offline.after(note);
      else (document.querySelector('main') ?? document.body).prepend(note);
    }
    note.setAttribute('role', 'status');
    note.textContent = words;
    note.hidden = false;
  };
  const START_MS = 20000;
  const facade = new EventTarget();
  const handlers = {};
  for (const type of ['message', 'error', 'messageerror']) {
    Object.defineProperty(facade, `on${type}`, {
      get: () => handlers[type] ?? null,
      set: (f) => {
        if (handlers[type]) facade.removeEventListener(type, handlers[type]);
        handlers[type] = typeof f === 'function' ? f : null;
        if (handlers[type]) facade.addEventListener(type, handlers[type]);
      },
    });
  }
  let engine = null, heard = false, onPage = false, timer = 0;
  const waiting = [];
  facade.postMessage = (message, transfer) => {
    if (heard) engine.postMessage(message, transfer);
    else waiting.push([message, transfer]);
  };
  facade.terminate = () => {
    clearTimeout(timer);
    engine?.terminate?.();
    engine?.close?.();
  };
  const pass = (type, e) => facade.dispatchEvent(type === 'error' ? new ErrorEvent('error', { message: e?.message ?? 'the engine stopped' })
    : new MessageEvent(type, { data: e.data }));
  const first = (data) => {
    heard = true;
    clearTimeout(timer);
    for (const [message, transfer] of waiting.splice(0)) engine.postMessage(message, transfer);
    if (data?.type === 'failed') {
      tell(`This browser cannot run the page's core (its WebAssembly) from this file: ${data.reason}. ` +
        'The page served by a web server (make web), or the command line quorvane-cli, does the same job.');
    }
  };
  // The script run on the page's thread: the page then pauses while a picture is converted.
  const runOnPage = (why) => {
    onPage = true;
    clearTimeout(timer);
    engine?.terminate?.();
    document.documentElement.dataset.engine = 'page';
    tell(`This browser does not start the page's worker from a file (${why}), so pictures are converted ` +
      'on the page itself: it may pause while one is. The page served by a web server (make web) does not.');
    const channel = new MessageChannel();
    const script = document.createElement('script');
    script.textContent = text;
    document.head.append(script);
    const program = window[`${id}`];
    delete window[`${id}`];
    script.remove();
    engine = channel.port1;
    channel.port1.onmessage = (e) => {
      if (!heard) first(e.data);
      pass('message', e);
    };
    channel.port1.onmessageerror = (e) => pass('messageerror', e);
    if (typeof program !== 'function') {
      heard = true;
      tell("This browser refused to run the page's engine on the page itself too. The page served by a web server " +
        '(make web), or the command line quorvane-cli, does the same job.');
      setTimeout(() => pass('error', { message: 'the engine did not start' }));
      return;
    }
    program((m, t) => channel.port2.postMessage(m, t), (deliver) => { channel.port2.onmessage = deliver; });
  };
  try {
    const url = URL.createObjectURL(new Blob([text, `\nself[${JSON.stringify(id)}]((m, t) => self.postMessage(m, t), ` +
      '(deliver) => { self.onmessage = deliver; }, true);\n'], { type: 'text/javascript' }));
    engine = new Worker(url);
    document.documentElement.dataset.engine = 'worker';
    engine.onmessage = (e) => {
      // A picture the worker could not read from its Blob, decoded here for it.
      if (e.data?.__onefile === 'decode') {
        const { id: asked, blob, options } = e.data;
        createImageBitmap(blob, ...options).then((bitmap) => engine.postMessage({ __onefile: 'decoded', id: asked, bitmap }, [bitmap]),
          () => engine.postMessage({ __onefile: 'decoded', id: asked }));
        return;
      }
      if (!heard) {
        // Its core did not load in the worker: perhaps it does on the page.
        if (e.data?.type === 'failed') return runOnPage(`its core: ${e.data.reason}`);
        first(e.data);
      }
      pass('message', e);
    };
    engine.onerror = (e) => {
      if (!heard && !onPage) {
        e.preventDefault?.();
        return runOnPage(e.message || 'it would not start');
      }
      pass('error', e);
    };
    engine.onmessageerror = (e) => pass('messageerror', e);
    timer = setTimeout(() => { if (!heard) runOnPage('it did not answer'); }, START_MS);
  } catch (e) {
    runOnPage(e.message || String(e));
  }
  return facade;
}

// Worker: the joined worker's script, a function of how it posts and how it is given its
// messages, so that it runs in a worker and on the page alike. Its modules' postMessage,
// onmessage and addEventListener('message') are these. In a worker (`inWorker`), a Blob that
// createImageBitmap cannot read there (WebKit's worker from a file's page reads none) is
// decoded by the page, which hands the bitmap back.
function onefileWorkerScope(post, receive, inWorker) {
  let onmessage = null, asked = 0;
  const listeners = new Set(), answers = new Map();
  const postMessage = (message, transfer) => post(message, transfer);
  const own = self.createImageBitmap?.bind(self);
  const createImageBitmap = async (source, ...options) => {
    try {
      return await own(source, ...options);
    } catch (e) {
      if (!inWorker || !(source instanceof Blob)) throw e;
      return new Promise((resolve, reject) => {
        answers.set(++asked, { resolve, reject: () => reject(e) });
        post({ __onefile: 'decode', id: asked, blob: source, options });
      });
    }
  };
  const addEventListener = (type, f, options) => (type === 'message' ? listeners.add(f) : self.addEventListener(type, f, options));
  const removeEventListener = (type, f, options) => (type === 'message' ? listeners.delete(f) : self.removeEventListener(type, f, options));
  receive((e) => {
    if (e.data?.__onefile === 'decoded') {
      const answer = answers.get(e.data.id);
      answers.delete(e.data.id);
      return e.data.bitmap ? answer?.resolve(e.data.bitmap) : answer?.reject();
    }
    onmessage?.(e);
    for (const f of listeners) f(e);
  });
  return { postMessage, addEventListener, removeEventListener, createImageBitmap, set onmessage(f) { onmessage = f; } };
}

// --- the page --------------------------------------------------------------------------------

const TYPES = { '.png': 'image/png', '.svg': 'image/svg+xml', '.ico': 'image/x-icon', '.jpg': 'image/jpeg',
  '.webp': 'image/webp', '.woff2': 'font/woff2', '.gif': 'image/gif' };
const dataUrl = (path, read) => {
  const type = TYPES[extname(path).toLowerCase()];
  if (!type) throw new BundleError(`${relative(process.cwd(), path)}: no type known for a file like it`);
  return `data:${type};base64,${Buffer.from(read(path, null)).toString('base64')}`;
};
const local = (url) => !/^(#|data:|blob:|[a-z][a-z0-9+.-]*:)/i.test(url) && url !== '';
const sha256 = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

// What the HTML parser would end a script or style early at.
function checkInline(file, text, tag) {
  const m = text.match(new RegExp(`<!--|</?${tag}`, 'i'));
  if (m) refuse(file, text, m.index, `holds "${m[0]}", which would end the page's <${tag}> early`);
}

function attributes(tag) {
  const out = {};
  for (const m of tag.replace(/^<[\w-]+|\/?>$/g, '').matchAll(/([^\s=]+)(?:\s*=\s*("[^"]*"|'[^']*'|[^\s>]+))?/g)) {
    out[m[1].toLowerCase()] = m[2] === undefined ? '' : m[2].replace(/^["']|["']$/g, '');
  }
  return out;
}

const escapeHtml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');

// What the page says about how it was opened, in its own places for it: the note for a page
// opened as a file (shown where its scripts did not run) and its note on working offline.
const NO_SCRIPTS = 'This browser did not run the page\'s scripts. It needs JavaScript allowed for files opened ' +
  'from disk, and a recent version (Chrome, Edge or Firefox of 2023 or later, Safari 16.4 or later).';
const OFFLINE = 'This page is one file, with everything it needs in it: opened from disk, it works with no network and no server.';

function rehook(html, hook, inner, show) {
  const open = html.match(new RegExp(`<([a-z][\\w-]*)\\b[^>]*\\bdata-hook="${hook}"[^>]*>`, 'i'));
  if (!open) return html;
  const close = html.indexOf(`</${open[1]}>`, open.index);
  const tag = show ? open[0].replace(/\shidden(?=[\s>])/, '') : open[0];
  return html.slice(0, open.index) + tag + escapeHtml(inner) + html.slice(close);
}

// The page `htmlPath` as one file's text.
export function onePage(htmlPath, { classics = new Map(), read = (p, enc = 'utf8') => readFileSync(p, enc) } = {}) {
  const file = relative(process.cwd(), htmlPath), base = dirname(resolve(htmlPath));
  let html = read(htmlPath);
  let entry = null, csp = null;
  const styles = [], inlineStyles = [];
  // Comments are left as they are, and what they hold is no tag.
  const comments = [...html.matchAll(/<!--[\s\S]*?-->/g)].map((m) => [m.index, m.index + m[0].length]);
  const edits = [];
  for (const m of html.matchAll(/<([a-zA-Z][\w-]*)\b[^>]*>/g)) {
    if (comments.some(([a, b]) => m.index >= a && m.index < b)) continue;
    const name = m[1].toLowerCase(), a = attributes(m[0]);
    const at = m.index, end = m.index + m[0].length;
    const path = (url) => resolve(base, decodeURIComponent(url.split(/[?#]/)[0]));
    if (name === 'meta' && a['http-equiv']?.toLowerCase() === 'content-security-policy') {
      csp = { at, end, policy: a.content };
    } else if (name === 'script') {
      const close = html.indexOf('</script>', end);
      if (a.type !== 'module' || !a.src || html.slice(end, close).trim() !== '') {
        refuse(file, html, at, 'a script other than <script type="module" src="..."></script> is not joined');
      }
      if (entry) refuse(file, html, at, 'a second module script is not joined: import it from the first');
      entry = path(a.src);
      edits.push({ start: at, end: close + '</script>'.length, text: '' });
    } else if (name === 'link' && a.rel === 'stylesheet') {
      let css = read(path(a.href));
      if (/@import/i.test(css)) refuse(relative(process.cwd(), path(a.href)), css, css.search(/@import/i), '@import is not joined');
      css = css.replace(/url\(\s*(['"]?)([^'")]+)\1\s*\)/g, (all, _q, url) => (local(url) ? `url("${dataUrl(resolve(dirname(path(a.href)), url), read)}")` : all));
      checkInline(relative(process.cwd(), path(a.href)), css, 'style');
      styles.push(css);
      edits.push({ start: at, end, text: `<style>\0${styles.length - 1}\0</style>` });
    } else if (name === 'style') {
      // A style the page writes in itself, allowed by its hash.
      inlineStyles.push(html.slice(end, html.indexOf('</style>', end)));
    } else if (name === 'link' && /^(modulepreload|preload|prefetch)$/.test(a.rel ?? '') && local(a.href)) {
      // A hint to fetch what the one file already holds.
      edits.push({ start: at, end, text: '' });
    } else if (name === 'img' && a.src && local(a.src) && a.srcset === undefined) {
      edits.push({ start: at, end, text: m[0].replace(a.src, dataUrl(path(a.src), read)) });
    } else if (name === 'link' && a.rel === 'manifest') {
      // An app is installed from a served page; from a file, its manifest is refused.
      edits.push({ start: at, end, text: '' });
    } else if (name === 'link' && /(^|\s)(icon|apple-touch-icon)(\s|$)/.test(a.rel ?? '') && local(a.href)) {
      edits.push({ start: at, end, text: m[0].replace(a.href, dataUrl(path(a.href), read)) });
    } else {
      for (const key of ['src', 'href', 'srcset', 'poster', 'data', 'action']) {
        if (a[key] !== undefined && local(a[key])) refuse(file, html, at, `<${name} ${key}="${a[key]}">: a file it names is not joined`);
      }
    }
  }
  if (!entry) refuse(file, html, undefined, 'has no <script type="module" src="..."> to join');

  // The page's script and each worker's (found from the page's, and from theirs).
  const readText = (p) => read(p);
  const pageOrder = graph(entry, { read: readText, root: base, classics });
  const workerScripts = new Map();
  const pending = pageOrder.flatMap((m) => m.workers);
  while (pending.length) {
    const w = pending.shift();
    if (workerScripts.has(w)) continue;
    const order = graph(w, { read: readText, root: base, classics, inWorker: true });
    const id = workerId(w, base);
    workerScripts.set(w, `\nself[${JSON.stringify(id)}] = function (${OWN}_post, ${OWN}_receive, ${OWN}_inWorker) {\n` +
      `const ${OWN}_scope = (${onefileWorkerScope})(${OWN}_post, ${OWN}_receive, ${OWN}_inWorker);\n` +
      `const { postMessage, addEventListener, removeEventListener, createImageBitmap } = ${OWN}_scope;\n` +
      `let onmessage = null; ${OWN}_scope.onmessage = (e) => onmessage?.(e);\n` +
      `${joinModules(order)}\n};\n`);
    pending.push(...order.flatMap((m) => m.workers));
  }
  const page = `\n(function () {\nconst ${OWN}_worker = ${onefileWorker};\n${joinModules(pageOrder)}\n})();\n`;

  // Each script must be one the browser can parse; what would end its element early is refused.
  for (const [name, text] of [['the page\'s script', page], ...[...workerScripts].map(([w, t]) => [relative(process.cwd(), w), t])]) {
    try {
      new vm.Script(text, { filename: name });
    } catch (e) {
      throw new BundleError(`${name}, joined, is not a script a browser can run: ${e.message}`);
    }
    checkInline(name, text, 'script');
  }

  // Applied from the end, so that the offsets before stay true.
  for (const e of edits.sort((x, y) => y.start - x.start)) html = html.slice(0, e.start) + e.text + html.slice(e.end);
  html = html.replace(/<style>\0(\d+)\0<\/style>/g, (_, k) => `<style>${styles[Number(k)]}</style>`);
  // Each script's text exactly as the element holds it, for its hash.
  const blocks = [...workerScripts].map(([w, t]) => `<script type="text/plain" id="${workerId(w, base)}">${t}</script>\n`).join('');
  const close = html.lastIndexOf('</body>');
  if (close < 0) refuse(file, html, undefined, 'has no </body> to put the scripts before');
  html = `${html.slice(0, close)}${blocks}<script>${page}</script>\n${html.slice(close)}`;

  // The policy: the page's own scripts and style by their hashes (a worker's too, for its run
  // on the page's thread), its worker from a Blob URL, nothing fetched from anywhere
  if (csp) {
    // (and the core's script asks for its WebAssembly, which it holds as a data: URL, first by fetch()).
    const hashes = { 'script-src': [page, ...workerScripts.values()].map(sha256), 'style-src': [...styles, ...inlineStyles].map(sha256), 'worker-src': ['blob:'],
      'connect-src': ['data:'] };
    const directives = csp.policy.split(';').map((d) => d.trim()).filter(Boolean).map((d) => d.split(/\s+/));
    for (const name of Object.keys(hashes)) if (!directives.some(([n]) => n === name)) directives.push([name]);
    const policy = directives.map(([name, ...sources]) => {
      const kept = [...sources.filter((s) => s !== "'self'" && s !== "'none'"), ...(hashes[name] ?? [])];
      return [name, ...(kept.length ? kept : ["'none'"])].join(' ');
    }).join('; ');
    html = html.replace(/<meta\b[^>]*http-equiv=["']?content-security-policy["']?[^>]*>/i,
      `<meta http-equiv="Content-Security-Policy" content="${escapeHtml(policy)}">`);
  }
  html = rehook(html, 'needs-server', NO_SCRIPTS, false);
  html = rehook(html, 'offline', OFFLINE, true);
  return html;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [input, output, ...rest] = process.argv.slice(2);
  const classics = new Map();
  for (let i = 0; i < rest.length; i++) {
    const m = rest[i] === '--classic' && rest[i + 1]?.match(/^(.+)=(.+):([A-Za-z_$][\w$]*)$/);
    if (!m) {
      console.error('usage: node web/onefile.mjs PAGE.html OUT.html [--classic ./name.js=FILE:GLOBAL]...');
      process.exit(2);
    }
    classics.set(resolve(dirname(resolve(input)), m[1]), { file: resolve(m[2]), global: m[3] });
    i++;
  }
  if (!input || !output) {
    console.error('usage: node web/onefile.mjs PAGE.html OUT.html [--classic ./name.js=FILE:GLOBAL]...');
    process.exit(2);
  }
  try {
    const html = onePage(input, { classics });
    // Written whole or not at all: a page half written would open broken.
    writeFileSync(`${output}.part`, html);
    renameSync(`${output}.part`, output);
  } catch (e) {
    if (!(e instanceof BundleError)) throw e;
    console.error(`onefile: ${e.message}`);
    process.exit(1);
  }
}
