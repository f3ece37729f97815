// The page as one file, quorvane.html, opened from disk (file://) as an owner opens a copy
// saved from anywhere, in Chromium, Firefox and WebKit: with nothing beside it, it loads the
// firmware, converts a PNG to the command line's frame and downloads the bytes quorvane-cli
// import writes. Where a browser will not start its worker, the core runs on the page's own
// thread, and the page says so; where the core cannot load at all, it says so too.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';

import { launch } from '../browser.mjs';
import { firefox, webkit } from '../engines.mjs';
import { cli, downloadScript, imagemagick, sameBytes, sampleFirmware, scratch, WEB_DIR, dropScript, until } from './support.mjs';

let dir, url, original;
before(() => {
  dir = scratch();
  // A copy alone in a folder of its own: it needs nothing that build/web holds beside it.
  copyFileSync(join(WEB_DIR, 'quorvane.html'), dir.file('quorvane.html'));
  url = pathToFileURL(dir.file('quorvane.html')).href;
  original = sampleFirmware(dir.file('resource.bin'));
  imagemagick('-seed', '7', '-size', '100x75', 'plasma:fractal', '-strip', `PNG24:${dir.file('photo.png')}`);
  cli('import', dir.file('resource.bin'), `boot=${dir.file('photo.png')}`, '--dither', 'none', '-o', dir.file('expected.bin'));
});
after(() => dir?.remove());

// Chromium through playwright-core, driven as engines.mjs drives the others. Every address
// it asks for is kept.
async function chromium() {
  const browser = await launch();
  const page = await browser.newPage();
  const thrown = [], asked = [];
  page.on('pageerror', (e) => thrown.push(e.message));
  page.on('request', (r) => asked.push(r.url()));
  return {
    name: 'chromium', version: browser.version(), asked,
    goto: (address) => page.goto(address),
    run: (fn, arg) => page.evaluate(`(${fn})(${JSON.stringify(arg ?? null)})`),
    errors: () => thrown,
    close: () => browser.close(),
  };
}


// What the page says of how it runs: where its core runs ('worker' or 'page'), and its note.
const engineScript = () => ({ engine: document.documentElement.dataset.engine ?? null,
  note: document.querySelector('[data-hook=one-file]')?.textContent ?? '' });

// The whole job: the firmware loaded, a PNG dropped on the boot logo and applied with no
// dithering, and the download, which must be quorvane-cli import's bytes.
async function wholeJob(engine, address = url) {
  await engine.goto(address);
  await engine.run(`async () => (${until})(() => document.documentElement.dataset.ready === 'true')`);
  await engine.run(dropScript(), { target: 'header', name: 'resource.bin', b64: Buffer.from(original).toString('base64') });
  await engine.run(`async () => (${until})(() => !document.querySelector('#pictures').hidden)`);
  await engine.run(dropScript(), { target: 'canvas[data-frame="boot"]', name: 'photo.png',
    b64: readFileSync(dir.file('photo.png')).toString('base64') });
  await engine.run(`async () => (${until})(() => !document.querySelector('.preview').hidden)`);
  await engine.run(() => {
    const dither = document.querySelector('select[name=dither]');
    dither.value = 'none';
    dither.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await engine.run(`async () => { await (${until})(() => !document.querySelector('[data-action=apply]').disabled);
    document.querySelector('[data-action=apply]').click();
    await (${until})(() => document.querySelector('.preview').hidden && /1 picture changed/.test(document.querySelector('.changed-count').textContent)); }`);
  const b64 = await engine.run(downloadScript);
  assert.ok(sameBytes(new Uint8Array(Buffer.from(b64, 'base64')), new Uint8Array(readFileSync(dir.file('expected.bin')))),
    `${engine.name}: the download differs from quorvane-cli import's`);
  assert.deepEqual(await engine.errors(), [], `${engine.name}: the page threw`);
}

for (const open of [chromium, firefox, webkit]) {
  test(`in ${open.name}, opened from disk: the firmware loaded, a PNG converted and downloaded as the command line writes it`, async () => {
    const engine = await open();
    try {
      await wholeJob(engine);
      const { engine: where, note } = await engine.run(engineScript);
      // A core on the page's thread is said, with what does not pause.
      assert.ok(where === 'worker' || (where === 'page' && /converted on the page itself/.test(note)), `${engine.name}: ${where}: "${note}"`);
      // Nothing asked of any server: every address the page's own or made by it.
      for (const address of engine.asked ?? []) assert.match(address, /^(file|data|blob):/, `${engine.name} asked for ${address}`);
      console.log(`${engine.name} ${await engine.version}: the core in the ${where}`);
    } finally {
      await engine.close();
    }
  });
}

// A browser that refuses a worker from a file (as some do, and as a setting can): the core
// runs on the page, which says so and still does the whole job; one that refuses the
// WebAssembly too leaves the page saying so, never silent. Each refusal is a script run first
// in a copy of the page (its policy given the script's hash).
const REFUSALS = [
  { name: 'a worker refused', init: () => { window.Worker = function Worker() { throw new DOMException('workers are refused here', 'SecurityError'); }; },
    works: true, says: /does not start the page's worker from a file \(workers are refused here\).*converted on the page itself/ },
  { name: 'a worker that fails to start', init: () => {
    const Real = window.Worker;
    window.Worker = function Worker() { return new Real(URL.createObjectURL(new Blob(['throw new Error("no")'], { type: 'text/javascript' }))); };
  }, works: true, says: /does not start the page's worker from a file.*converted on the page itself/ },
  { name: 'a worker and WebAssembly refused', init: () => {
    window.Worker = function Worker() { throw new DOMException('workers are refused here', 'SecurityError'); };
    WebAssembly.instantiate = () => Promise.reject(new Error('WebAssembly is refused here'));
  }, works: false, says: /cannot run the page's core \(its WebAssembly\) from this file.*command line/ },
];
function refusing(k, init) {
  const html = readFileSync(dir.file('quorvane.html'), 'utf8');
  const script = `(${init})();`;
  const hash = `'sha256-${createHash('sha256').update(script).digest('base64')}'`;
  const copy = html.replace('script-src ', `script-src ${hash} `).replace('<head>', `<head>\n<script>${script}</script>`);
  assert.equal(copy.length, html.length + hash.length + 1 + script.length + 18, 'the copy is not made as it should be');
  writeFileSync(dir.file(`refusing-${k}.html`), copy);
  return pathToFileURL(dir.file(`refusing-${k}.html`)).href;
}
for (const [k, { name, init, works, says }] of REFUSALS.entries()) {
  for (const open of [chromium, firefox, webkit]) {
    test(`in ${open.name}, opened from disk with ${name}: the page says so${works ? ' and does its whole job on its own thread' : ''}`, async () => {
      const address = refusing(k, init);
      const engine = await open();
      try {
        if (works) {
          await wholeJob(engine, address);
        } else {
          await engine.goto(address);
          // The firmware dropped: the page answers that the engine stopped.
          await engine.run(`async () => (${until})(() => document.querySelector('[data-hook=one-file]'))`);
          await engine.run(dropScript(), { target: 'header', name: 'resource.bin', b64: Buffer.from(original).toString('base64') });
          await engine.run(`async () => (${until})(() => /engine stopped/i.test(document.querySelector('#message').textContent))`);
        }
        const { engine: where, note } = await engine.run(engineScript);
        assert.equal(where, 'page');
        assert.match(note, says);
      } finally {
        await engine.close();
      }
    });
  }
}
