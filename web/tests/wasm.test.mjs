// The WebAssembly core, the very module the page runs, against the native build: the same
// frames, the same refusals, the same conversion and the same bytes written.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { Core, CoreRefusal, NAMES } from '../page/core.js';
import { bmpRgba, cli, cliRefusing, DATA_DIR, imagemagick, loadCore, optionWords, sameBytes,
  sampleFirmware, scratch } from './support.mjs';

let core, dir, firmware, original;
before(async () => {
  core = await loadCore();
  dir = scratch();
  firmware = dir.file('resource.bin');
  original = sampleFirmware(firmware);
  // A picture of another size than the frame's, opaque, as a plain 24-bit BMP both sides read.
  imagemagick(`${DATA_DIR}/logo.png`, '-background', '#204080', '-flatten', '-type', 'TrueColor',
    `BMP3:${dir.file('logo.bmp')}`);
});
after(() => dir.remove());

test('the page names the pictures as the core does', () => {
  assert.deepEqual(NAMES, NAMES.map((_, row) => core.name(row)));
  assert.equal(core.name(15), '');
});

test('the fifteen frames are those the command line exports', () => {
  cli('export', firmware, dir.file('out'));
  assert.equal(core.load(original).ok, true);
  NAMES.forEach((name, row) => {
    const bmp = new Uint8Array(readFileSync(dir.file(`out/${name}.bmp`)));
    assert.ok(sameBytes(core.rgba(core.frame(row)), bmpRgba(bmp).rgba), `${name}: its pixels`);
    assert.ok(sameBytes(core.parseBitmap(bmp).frame, core.frame(row)), `${name}: its bytes`);
  });
});

test('a refused firmware is refused for the reasons info gives, and the image is kept', () => {
  core.load(original);
  const before = core.frame(0);
  const wrong = original.slice();
  wrong[27] = '6'.charCodeAt(0);
  const cases = [['short.bin', original.slice(0, 1000)], ['wrong.bin', wrong], ['empty.bin', new Uint8Array(0)]];
  for (const [name, bytes] of cases) {
    const path = dir.file(name);
    writeFileSync(path, bytes);
    const r = core.load(bytes);
    assert.equal(r.ok, false, name);
    const info = cliRefusing('info', path);
    assert.equal(info.status, 1);
    assert.ok(info.out.includes(`not the accepted release (100.100.105): ${r.reason}`), `${name}: ${r.reason} / ${info.out}`);
    assert.ok(sameBytes(core.frame(0), before), `${name}: the image changed`);
  }
});

test('conversion of a picture gives the command line\'s frame for every option', () => {
  const bmp = new Uint8Array(readFileSync(dir.file('logo.bmp')));
  const { width, height, rgba } = bmpRgba(bmp);
  const optionSets = [
    { fit: 'contain', dither: 'none', threshold: 128, invert: false },
    { fit: 'cover', dither: 'floyd-steinberg', threshold: 128, invert: false },
    { fit: 'stretch', dither: 'atkinson', threshold: 128, invert: true },
    { fit: 'contain', dither: 'ordered', threshold: 128, invert: false },
    { fit: 'cover', dither: 'none', threshold: 60, invert: true },
  ];
  for (const options of optionSets) {
    const out = dir.file('converted.bmp');
    cli('convert', dir.file('logo.bmp'), out, ...optionWords(options));
    const expected = core.parseBitmap(new Uint8Array(readFileSync(out))).frame;
    const got = core.convert(rgba, width, height, options);
    assert.ok(got.frame, got.reason);
    assert.ok(sameBytes(got.frame, expected), JSON.stringify(options));
  }
  assert.match(core.convert(rgba, 0, height).reason, /each side must be 1 to 16384/);
});

test('frames written by the core give the bytes quorvane-cli import writes', () => {
  core.load(original);
  const options = { fit: 'cover', dither: 'floyd-steinberg', threshold: 128, invert: false };
  const { width, height, rgba } = bmpRgba(new Uint8Array(readFileSync(dir.file('logo.bmp'))));
  assert.equal(core.write(0, core.convert(rgba, width, height, options).frame).ok, true);
  const exact = new Uint8Array(readFileSync(dir.file('out/start-1.bmp')));
  assert.equal(core.isExactBitmap(exact), true);
  // How frames are picked for an animation, worked out by hand: 4 for 6 slots, 12 for 8.
  assert.deepEqual(core.pickEvenly(4, 6), [0, 1, 1, 2, 2, 3]);
  assert.deepEqual(core.pickEvenly(12, 8), [0, 2, 3, 5, 6, 8, 9, 11]);
  assert.deepEqual(core.pickEvenly(1, 6), [0, 0, 0, 0, 0, 0]);
  // The core decides which rule a picture takes, for the page as for the command line.
  const plain = { fit: 'contain', dither: 'none', threshold: 128, invert: false };
  assert.equal(core.takesDialogRule(exact, plain), true);
  assert.equal(core.takesDialogRule(exact, { ...plain, fit: 'cover' }), true);
  assert.equal(core.takesDialogRule(exact, { ...plain, dither: 'ordered' }), false);
  assert.equal(core.takesDialogRule(exact, { ...plain, threshold: 100 }), false);
  assert.equal(core.takesDialogRule(exact, { ...plain, invert: true }), false);
  assert.equal(core.takesDialogRule(new Uint8Array(readFileSync(dir.file('logo.bmp'))), plain), false);
  assert.equal(core.write(9, core.parseBitmap(exact).frame).ok, true);
  assert.equal(core.verify().ok, true);
  cli('import', firmware, `boot=${dir.file('logo.bmp')}`, ...optionWords(options), '-o', dir.file('a.bin'));
  cli('import', dir.file('a.bin'), `quit-3=${dir.file('out/start-1.bmp')}`, '-o', dir.file('b.bin'));
  assert.ok(sameBytes(core.image(), new Uint8Array(readFileSync(dir.file('b.bin')))));
});

test('a picture that would forge a marker pair is refused and changes nothing', () => {
  const missing = original.slice();
  missing[3206209 + 1] = 0; // start-2's pair, DE DE, made DE 00
  assert.equal(core.load(missing).ok, true);
  const frame = core.frame(2);
  frame[51] = frame[52] = 0xde;
  const r = core.write(2, frame);
  assert.equal(r.ok, false);
  assert.match(r.reason, /marker pair \(DE DE\) at offset 3206209/);
  assert.ok(sameBytes(core.image(), missing));
});

test('an allocation the module cannot make is a refusal, and nothing is written', () => {
  // The module's memory, as it looks when it is full: every allocation gives 0.
  const written = [];
  const full = {
    _qv_alloc: () => 0,
    _qv_free: () => {},
    HEAPU8: { set: (bytes, at) => written.push(at), slice: () => new Uint8Array(0) },
  };
  const stuck = new Core(full);
  assert.throws(() => stuck.load(original), (e) => e instanceof CoreRefusal &&
    /not enough memory in this page for 3294102 bytes/.test(e.message));
  assert.deepEqual(written, []);
});
