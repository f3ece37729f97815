// GIFs decoded by the core, in the very module the page runs, so that every browser gets an
// animation's every frame: composited as the file's disposals say, each the command line's
// frame, refused in the command line's words, bounded as the command line is.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { bitmapFrame, cli, cliRefusing, DATA_DIR, framesOf, imagemagick, loadCore, optionWords, sameBytes,
  sampleFirmware, scratch, WEB_DIR } from './support.mjs';

let core, dir, firmware, handlersFor;
before(async () => {
  core = await loadCore();
  ({ handlersFor } = await import(pathToFileURL(join(WEB_DIR, 'requests.js')).href));
  dir = scratch();
  firmware = dir.file('resource.bin');
  sampleFirmware(firmware);
  // 8 frames of 100 x 60: a white square moving over a grey ramp, stored as ImageMagick
  // optimises them (each frame only what changed, over what the disposal before left).
  const moving = [];
  for (let k = 0; k < 8; k++) {
    moving.push('(', '-size', '100x60', 'gradient:grey20-grey70', '-fill', 'white', '-draw',
      `rectangle ${10 * k},${4 * k} ${10 * k + 24},${4 * k + 18}`, ')');
  }
  imagemagick('-delay', '10', ...moving, '-layers', 'Optimize', dir.file('moving.gif'));
  // 6 frames of 90 x 70 on a transparent field, each cleared after it is shown, interlaced.
  const clearing = [];
  for (let k = 0; k < 6; k++) {
    clearing.push('(', '-size', '90x70', 'xc:none', '-fill', k % 2 ? 'white' : 'grey60', '-draw',
      `circle ${15 + 12 * k},35 ${15 + 12 * k},${20 + k}`, ')');
  }
  imagemagick('-delay', '10', '-dispose', 'Background', ...clearing, '-interlace', 'GIF',
    dir.file('clearing.gif'));
});
after(() => dir.remove());

const bytesOf = (path) => new Uint8Array(readFileSync(path));
// The frame's bytes are columns of eight rows, the top row in the low bit.
const litAt = (frame, x, y) => (frame[(y >> 3) * 64 + x] >> (y & 7)) & 1;
const hex = (frame) => Buffer.from(frame).toString('hex');

// Worked out by hand: the tests' band animations are 64 x 48, so with no dithering each
// frame k lights exactly the columns 5k to 5k + 4, every row; the optimised one stores its
// frames as what changed, and composited they are its four bands again.
test('every frame of an animated GIF comes through the core, each lighting its own band', () => {
  const plain = { fit: 'contain', dither: 'none', threshold: 128 };
  for (const [name, count] of [['bands12.gif', 12], ['bands6.gif', 6], ['bands6-interlaced.gif', 6],
    ['bands4-optimised.gif', 4]]) {
    // As many pictures as it has frames: each frame once, in order.
    const r = framesOf(core, { bytes: bytesOf(join(DATA_DIR, name)) }, plain, count);
    assert.ok(r.ok, r.reason);
    assert.equal(r.count, count, name);
    assert.deepEqual(r.frames.map((f) => f.frameOf), [...Array(count).keys()], name);
    r.frames.map((f) => f.frame).forEach((frame, k) => {
      let wrong = 0;
      for (let y = 0; y < 48; y++) for (let x = 0; x < 64; x++) wrong += litAt(frame, x, y) !== (x >= 5 * k && x < 5 * k + 5 ? 1 : 0);
      assert.equal(wrong, 0, `${name}, frame ${k + 1}`);
    });
    // Asked for fewer, it gives those and counts them all.
    const first = framesOf(core, { bytes: bytesOf(join(DATA_DIR, name)) }, plain, 1);
    assert.deepEqual([first.frames.length, first.count], [1, count], name);
    assert.ok(sameBytes(first.frame, r.frame), name);
  }
});

test('a GIF\'s frames in the page are the command line\'s, option by option', () => {
  const optionSets = [
    { fit: 'contain', dither: 'auto', threshold: 128 },
    { fit: 'cover', dither: 'floyd-steinberg', threshold: 128 },
    { fit: 'stretch', dither: 'none', threshold: 90, invert: true },
  ];
  const rows = { 'moving.gif': [7, 8, 9, 10, 11, 12, 13, 14], 'clearing.gif': [1, 2, 3, 4, 5, 6] };
  for (const options of optionSets) {
    const out = dir.file('imported.bin');
    cli('import', firmware, ...optionWords(options), `quit=${dir.file('moving.gif')}`, `start=${dir.file('clearing.gif')}`,
      '-o', out);
    assert.equal(core.load(bytesOf(out)).ok, true);
    for (const [name, slots] of Object.entries(rows)) {
      const answer = framesOf(core, { bytes: bytesOf(dir.file(name)) }, options, slots.length);
      assert.ok(answer.ok, answer.reason);
      const r = { frames: answer.frames.map((f) => f.frame) };
      assert.equal(r.frames.length, slots.length, name);
      // Each frame as the picture shows it differs from every other: none was lost or
      // repeated (inverted, the circles on their clear field are all dark alike).
      if (!options.invert) assert.equal(new Set(r.frames.map(hex)).size, slots.length, `${name}: ${JSON.stringify(options)}`);
      slots.forEach((row, k) =>
        assert.ok(sameBytes(r.frames[k], core.frame(row)), `${name}, frame ${k + 1}: ${JSON.stringify(options)}`));
    }
  }
  // A picture for one slot is the first frame alone, as the command line converts it.
  const plain = { fit: 'cover', dither: 'none', threshold: 128 };
  const out = dir.file('first.bmp');
  cli('convert', dir.file('moving.gif'), out, ...optionWords(plain));
  const expected = bitmapFrame(core, bytesOf(out));
  assert.ok(sameBytes(framesOf(core, { bytes: bytesOf(dir.file('moving.gif')) }, plain).frame, expected));
});

test('a damaged or too large GIF is refused in the command line\'s words', () => {
  const whole = bytesOf(dir.file('moving.gif'));
  const cut = dir.file('cut.gif');
  writeFileSync(cut, whole.subarray(0, 200));
  const r = framesOf(core, { bytes: whole.subarray(0, 200) });
  assert.deepEqual(r, { ok: false, reason: 'damaged GIF: the file ends early', input: 0 });
  const said = cliRefusing('convert', cut, dir.file('cut.bmp'));
  assert.notEqual(said.status, 0);
  assert.ok(said.out.includes(r.reason), said.out);
  // A canvas of 5000 x 4000 is 77 MB: as an animation it is refused, as one picture its first
  // frame is read without the canvas.
  const big = dir.file('big.gif');
  imagemagick('-size', '5000x4000', 'xc:white', big);
  const stretched = { fit: 'stretch', dither: 'none', threshold: 128 };
  const animated = framesOf(core, { bytes: bytesOf(big) }, stretched, 8);
  assert.equal(animated.reason, 'an animated GIF of 5000 x 4000 pixels needs 77 MB; this tool allows 32 MB');
  const alone = framesOf(core, { bytes: bytesOf(big) }, stretched);
  assert.ok(alone.ok, alone.reason);
  assert.equal(alone.frame.every((v) => v === 0xff), true);
  // Frames for 1 to 15 pictures, the image's, may be asked for.
  for (const slots of [0, 16]) assert.match(framesOf(core, { bytes: bytesOf(big) }, stretched, slots).reason, /1 to 15 pictures/);
});

// The page's worker, in node, given a browser that decodes no GIF (as WebKit, which has no
// ImageDecoder, could give only a first frame): an animated GIF still fills the animation
// with every frame, the command line's.
test('the worker fills an animation with every frame of a GIF without the browser\'s decoding', async () => {
  const plan = { ...core.plan(), text: core.fonts(), options: core.options() };
  const asked = [];
  const handlers = handlersFor(core, plan, async (file) => {
    asked.push(file.name);
    throw new Error('this browser decodes no GIF');
  });
  const bytes = bytesOf(dir.file('moving.gif'));
  const request = core.defaults();
  const r = await handlers.prepare({ files: [{ id: 1, name: 'moving.gif', type: 'image/gif', bytes: bytes.slice().buffer }],
    request, slots: 8 });
  assert.deepEqual(asked, []);
  assert.equal(r.note, '');
  const out = dir.file('worker.bin');
  cli('import', firmware, `quit=${dir.file('moving.gif')}`, '-o', out);
  assert.equal(core.load(bytesOf(out)).ok, true);
  r.frames.forEach((frame, k) => assert.ok(sameBytes(frame, core.frame(7 + k)), `frame ${k + 1}`));
  assert.equal(new Set(r.frames.map(hex)).size, 8);
  // For one slot, the first frame alone, as `convert` gives it.
  const one = await handlers.prepare({ files: [{ id: 2, name: 'moving.gif', type: 'image/gif', bytes: bytes.slice().buffer }],
    request, slots: 1 });
  cli('convert', dir.file('moving.gif'), dir.file('one.bmp'));
  assert.ok(sameBytes(one.frames[0], bitmapFrame(core, bytesOf(dir.file('one.bmp')))));
});
