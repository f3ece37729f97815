// A font file in the page and on the command line: the same file and words give the same
// frame, byte for byte, and that frame is the one worked out by hand from the glyphs' bits
// of a tiny BDF made here; a file that is no font and a letter the font lacks are refused in
// the core's words, the same in both.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { bitmapFrame, CLI, imagemagick, loadCore, sameBytes, scratch, TINY_BDF, WEB_DIR } from './support.mjs';

let core, handlersFor, dir, black;
before(async () => {
  core = await loadCore();
  ({ handlersFor } = await import(pathToFileURL(join(WEB_DIR, 'requests.js')).href));
  dir = scratch();
  writeFileSync(dir.file('tiny.bdf'), TINY_BDF);
  writeFileSync(dir.file('junk.ttf'), 'not a font at all');
  black = dir.file('black.png');
  imagemagick('-size', '64x48', 'xc:black', black);
});
after(() => dir.remove());

// The page's worker, the browser's decoding of the black picture stood in for.
function page() {
  const plan = { ...core.plan(), text: core.fonts(), options: core.options() };
  const decode = async () => [{ rgba: new Uint8ClampedArray(64 * 48 * 4).fill(0).map((v, i) => (i % 4 === 3 ? 255 : v)), w: 64, h: 48 }];
  return handlersFor(core, plan, decode);
}
const fontBlob = (name) => new Blob([readFileSync(dir.file(name))]);
const blackFile = () => ({ id: 1, name: 'black.png', type: 'image/png', bytes: new Uint8Array(readFileSync(black)).buffer });

// The frame's lit pixels as "x,y".
const litAt = (frame) => [...core.pixels(frame)].flatMap((v, i) => (v ? [`${i % 64},${Math.floor(i / 64)}`] : []));

test('a font file draws the same words to the same frame in the page and on the command line', async () => {
  const handlers = page();
  assert.deepEqual(await handlers.fontFile({ name: 'tiny.bdf', file: fontBlob('tiny.bdf'), size: 12 }), { name: 'tiny.bdf' });
  const request = { ...core.defaults(), 'overlay-text': 'iA i', font: 'tiny.bdf', outline: 'no' };
  const shown = await handlers.prepare({ files: [blackFile()], request, slots: 1 });

  const out = dir.file('out.bmp');
  const run = spawnSync(CLI, ['convert', black, out, '--text', 'iA i', '--font', dir.file('tiny.bdf'), '--text-outline', 'no'],
    { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const cli = bitmapFrame(core, new Uint8Array(readFileSync(out)));
  assert.ok(sameBytes(shown.frames[0], cli), 'the page\'s frame is the command line\'s');

  // Worked by hand: the line at the frame's foot (its four rows from 44), its ten pixels
  // centred from x 27: i at 27, A at 29, the space, i at 35.
  const expected = ['27,44', '30,44', '35,44', '29,45', '31,45', '27,46', '29,46', '30,46', '31,46', '35,46'];
  assert.deepEqual(litAt(cli).sort(), expected.sort());
});

test('a file that is no font, or a letter the font lacks, is refused in the same words in both', async () => {
  const handlers = page();
  await assert.rejects(handlers.fontFile({ name: 'junk.ttf', file: fontBlob('junk.ttf'), size: 12 }),
    { message: 'the font junk.ttf cannot be read: not a BDF, PCF, TrueType or OpenType font' });
  const junk = spawnSync(CLI, ['convert', black, dir.file('j.bmp'), '--text', 'A', '--font', 'junk.ttf'],
    { encoding: 'utf8', cwd: dir.dir });
  assert.equal(junk.status, 2);
  assert.ok(junk.stderr.includes('the font junk.ttf cannot be read: not a BDF, PCF, TrueType or OpenType font'), junk.stderr);

  await handlers.fontFile({ name: 'tiny.bdf', file: fontBlob('tiny.bdf'), size: 12 });
  const request = { ...core.defaults(), 'overlay-text': 'iAB', font: 'tiny.bdf' };
  await assert.rejects(handlers.prepare({ files: [blackFile()], request, slots: 1 }),
    (e) => e.message.includes('the font tiny.bdf has no glyph for the letter B (U+0042)'));
  const lacks = spawnSync(CLI, ['convert', black, dir.file('b.bmp'), '--text', 'iAB', '--font', 'tiny.bdf'],
    { encoding: 'utf8', cwd: dir.dir });
  assert.equal(lacks.status, 1);
  assert.ok(lacks.stderr.includes('the font tiny.bdf has no glyph for the letter B (U+0042)'), lacks.stderr);
});
