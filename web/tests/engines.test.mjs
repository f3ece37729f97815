// The page in Firefox ESR and in WebKitGTK, the engines beside Chromium: it loads with nothing
// thrown, draws the fifteen pictures as the command line exports them, converts a picture, a
// large one (a quick preview first) and an animated GIF's every frame, and downloads the bytes
// quorvane-cli import writes. Each is driven through the page itself:
// files dropped on it as a person drops them, the download caught as the page makes it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { firefox, webkit } from '../engines.mjs';
import { serve } from '../serve.mjs';
import { bmpRgba, cli, DATA_DIR, EDITOR_IN_VIEW, imagemagick, KEEP_PREVIEWS, OFF_SCREEN, offColumns, PREVIEW_IN_VIEW, sameBytes,
  sampleFirmware, scratch, sidewaysPhoto, WEB_DIR, downloadScript, dropScript, until } from './support.mjs';

const NAMES = ['boot', 'start-1', 'start-2', 'start-3', 'start-4', 'start-5', 'start-6',
  'quit-1', 'quit-2', 'quit-3', 'quit-4', 'quit-5', 'quit-6', 'quit-7', 'quit-8'];

let server, base, dir, firmware, original;
before(async () => {
  dir = scratch();
  firmware = dir.file('resource.bin');
  original = sampleFirmware(firmware);
  cli('export', firmware, dir.file('out'));
  imagemagick('-seed', '7', '-size', '100x75', 'plasma:fractal', '-strip', `PNG24:${dir.file('photo.png')}`);
  // A photo's size, shown first from fewer pixels, then read a band of rows at a time.
  imagemagick('-seed', '5', '-size', '1600x1200', 'plasma:fractal', '-strip', `PNG24:${dir.file('large.png')}`);
  cli('import', firmware, '--dither', 'none', `boot=${dir.file('photo.png')}`, `quit-1=${dir.file('large.png')}`, '-o', dir.file('expected.bin'));
  cli('import', firmware, `quit=${join(DATA_DIR, 'bands6.gif')}`, '-o', dir.file('expected-gif.bin'));
  sidewaysPhoto(dir.file('sideways.jpg'));
  ({ server, url: base } = await serve(WEB_DIR));
});
after(() => {
  server?.close();
  dir?.remove();
});


// The sample firmware dropped on the page, as a person drops it, and its pictures shown.
async function loadFirmware(engine) {
  await engine.run(dropScript(), { target: 'header', name: 'resource.bin', b64: Buffer.from(original).toString('base64') });
  await engine.run(`async () => (${until})(() => !document.querySelector('#pictures').hidden)`);
}


for (const open of [firefox, webkit]) {
  test(`in ${open.name}: the pictures drawn exactly, a picture converted and downloaded as the command line writes it`, async () => {
    const engine = await open();
    try {
      const started = Date.now();
      await engine.goto(base);
      await engine.run(`async () => (${until})(() => document.documentElement.dataset.ready === 'true')`);
      const ready = Date.now() - started;
      await loadFirmware(engine);
      const pixels = await engine.run(() => [...document.querySelectorAll('canvas[data-frame]')].map((c) =>
        [c.dataset.frame, btoa(String.fromCharCode(...c.getContext('2d').getImageData(0, 0, 64, 48).data))]));
      assert.deepEqual(pixels.map(([n]) => n), NAMES);
      for (const [name, b64] of pixels) {
        const expected = bmpRgba(new Uint8Array(readFileSync(dir.file(`out/${name}.bmp`)))).rgba;
        assert.ok(sameBytes(new Uint8Array(Buffer.from(b64, 'base64')), expected), `${engine.name}: ${name} differs from the export`);
      }
      // A PNG dropped on the boot logo, with no dithering: the command line's frame.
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
      // A large PNG dropped on the first quit picture, with the same settings chosen (another
      // part of the player starts from the defaults): a quick preview first, then the exact
      // one, the command line's frame.
      await engine.run(dropScript(), { target: 'canvas[data-frame="quit-1"]', name: 'large.png',
        b64: readFileSync(dir.file('large.png')).toString('base64') });
      await engine.run(`async () => { await (${until})(() => !document.querySelector('.preview').hidden &&
          /large\.png/.test(document.querySelector('.preview-target').textContent));
        const dither = document.querySelector('select[name=dither]');
        dither.value = 'none';
        dither.dispatchEvent(new Event('input', { bubbles: true }));
        await (${until})(() => !document.querySelector('[data-action=apply]').disabled);
        document.querySelector('[data-action=apply]').click();
        await (${until})(() => document.querySelector('.preview').hidden && /2 pictures changed/.test(document.querySelector('.changed-count').textContent)); }`);
      assert.ok(await engine.run(() => performance.getEntriesByName('quorvane-preview-quick').length > 0), `${engine.name}: no quick preview of large.png`);
      // The download caught where the page hands it to the browser: the file it makes a link to
      // (the page's policy lets nothing fetch that link, rightly).
      const b64 = await engine.run(downloadScript);
      assert.ok(sameBytes(new Uint8Array(Buffer.from(b64, 'base64')), new Uint8Array(readFileSync(dir.file('expected.bin')))),
        `${engine.name}: the download differs from quorvane-cli import's`);
      assert.deepEqual(await engine.errors(), []);
      console.log(`${engine.name} ${engine.version}: ready_ms=${ready} total_ms=${Date.now() - started}`);
    } finally {
      await engine.close();
    }
  });
}


// WebKit has no ImageDecoder, which gave the page a GIF's frames: the core decodes them, so
// every engine fills an animation with every frame, as the command line does.
for (const open of [firefox, webkit]) {
  test(`in ${open.name}: an animated GIF dropped on the quit animation fills it with every frame, as the command line does`, async () => {
    const engine = await open();
    try {
      await engine.goto(base);
      await engine.run(`async () => (${until})(() => document.documentElement.dataset.ready === 'true')`);
      await loadFirmware(engine);
      await engine.run(dropScript(), { target: '.row[data-row="quit"]', name: 'bands6.gif',
        b64: readFileSync(join(DATA_DIR, 'bands6.gif')).toString('base64') });
      await engine.run(`async () => { await (${until})(() => !document.querySelector('.preview').hidden &&
          !document.querySelector('[data-action=apply]').disabled);
        document.querySelector('[data-action=apply]').click();
        await (${until})(() => document.querySelector('.preview').hidden && /8 pictures changed/.test(document.querySelector('.changed-count').textContent)); }`);
      const b64 = await engine.run(downloadScript);
      assert.ok(sameBytes(new Uint8Array(Buffer.from(b64, 'base64')), new Uint8Array(readFileSync(dir.file('expected-gif.bin')))),
        `${engine.name}: the download differs from quorvane-cli import quit=bands6.gif`);
      assert.deepEqual(await engine.errors(), []);
    } finally {
      await engine.close();
    }
  });
}

// Each engine's own decoders turn a phone's photo upright, in its quick preview (Chromium's
// decoding at a reduced size is not theirs) as in its exact one.
for (const open of [firefox, webkit]) {
  test(`in ${open.name}: a large photo stored sideways shows upright in its quick preview, as in its exact one`, async () => {
    const engine = await open();
    try {
      await engine.goto(base);
      await engine.run(`async () => (${until})(() => document.documentElement.dataset.ready === 'true')`);
      await loadFirmware(engine);
      await engine.run(KEEP_PREVIEWS);
      await engine.run(dropScript(), { target: 'canvas[data-frame="boot"]', name: 'sideways.jpg',
        b64: readFileSync(dir.file('sideways.jpg')).toString('base64') });
      await engine.run(`async () => (${until})(() => !document.querySelector('.preview').hidden &&
        !document.querySelector('[data-action=apply]').disabled)`);
      const drawn = await engine.run(() => window.drawn);
      assert.equal(drawn.length, 2, `${engine.name}: a quick preview, then the exact one`);
      for (const [k, frame] of drawn.entries()) {
        assert.ok(offColumns(frame, 32, 50) <= 2 * 48, `${engine.name}: preview ${k + 1}: ${offColumns(frame, 32, 50)} pixels not as worked out`);
      }
      assert.deepEqual(await engine.errors(), []);
    } finally {
      await engine.close();
    }
  });
}

// On a phone's screen, upright and turned: the preview and its Apply, then the editor's tools
// and frame, on the screen, and no sideways scroll.
for (const open of [firefox, webkit]) {
  test(`in ${open.name}: on a phone's screen, upright and turned, the preview, Apply and the editor's tools and frame are on it`, async () => {
    const engine = await open();
    const problems = [];
    try {
      for (const [width, height] of [[390, 844], [360, 640], [844, 390], [640, 360]]) {
        await engine.resize(width, height);
        await engine.goto(base);
        await engine.run(`async () => (${until})(() => document.documentElement.dataset.ready === 'true')`);
        await loadFirmware(engine);
        await engine.run(dropScript(), { target: 'canvas[data-frame="boot"]', name: 'photo.png',
          b64: readFileSync(dir.file('photo.png')).toString('base64') });
        await engine.run(`async () => (${until})(() => !document.querySelector('.preview').hidden &&
          !document.querySelector('[data-action=apply]').disabled)`);
        const size = await engine.run(() => `${innerWidth} x ${innerHeight}`);
        for (const p of await engine.run(OFF_SCREEN, PREVIEW_IN_VIEW.slice(0, 2))) problems.push(`${size}, the preview: ${p}`);
        await engine.run(`async () => {
          document.querySelector('[data-action=cancel]').click();
          document.querySelector('[data-action=edit][data-row="0"]').click();
          await (${until})(() => !document.querySelector('#editor').hidden);
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        }`);
        for (const p of await engine.run(OFF_SCREEN, EDITOR_IN_VIEW)) problems.push(`${size}, the editor: ${p}`);
      }
      assert.deepEqual(problems, []);
      assert.deepEqual(await engine.errors(), []);
    } finally {
      await engine.close();
    }
  });
}
