// The WebAssembly core, the very module the page runs, against the native build: the same
// frames, the same refusals, the same conversion and the same bytes written.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { Core } from '../page/core.js';
import { Refusal } from '../page/refusal.js';
import { bitmapFrame, bmpRgba, cli, cliRefusing, DATA_DIR, decoded, framesOf, imagemagick, loadCore,
  optionWords, sameBytes, sampleFirmware, scratch } from './support.mjs';

let core, dir, firmware, original;
before(async () => {
  core = await loadCore();
  dir = scratch();
  firmware = dir.file('resource.bin');
  original = sampleFirmware(firmware);
  // A picture of another size than the frame's, opaque, as a plain 24-bit BMP both sides read.
  imagemagick(`${DATA_DIR}/logo.png`, '-background', '#204080', '-flatten', '-type', 'TrueColor',
    `BMP3:${dir.file('logo.bmp')}`);
  // And a photograph's tones, which the automatic choice diffuses and then refines.
  imagemagick('-size', '96x72', '-seed', '7', 'plasma:grey15-grey85', '-type', 'TrueColor',
    `BMP3:${dir.file('photo.bmp')}`);
  // A dim picture of the dialog's own size and kind, whose blue and lightness disagree: read by
  // the dialog's rule unless an option changes its result.
  imagemagick('-size', '64x48', '-seed', '3', 'plasma:#403070-#6070a0', '-type', 'TrueColor',
    `BMP3:${dir.file('dim.bmp')}`);
});
after(() => dir.remove());

// The names and groups, worked out by hand.
const NAMES = ['boot', 'start-1', 'start-2', 'start-3', 'start-4', 'start-5', 'start-6',
  'quit-1', 'quit-2', 'quit-3', 'quit-4', 'quit-5', 'quit-6', 'quit-7', 'quit-8'];

test('the page is given the plan of the pictures by the core', () => {
  const plan = core.plan();
  assert.deepEqual(plan.names, NAMES);
  assert.deepEqual(plan.rows, { boot: [0], start: [1, 2, 3, 4, 5, 6], quit: [7, 8, 9, 10, 11, 12, 13, 14] });
  assert.deepEqual(plan.groups.slice(0, 2), ['boot', 'start']);
  assert.equal(plan.groups[14], 'quit');
  assert.equal(plan.animationMs, 100);
  assert.equal(core.name(15), '');
  // The sizes the page draws and reads by are the core's, given with the plan.
  assert.deepEqual(plan.frame, { width: 64, height: 48, bytes: 384 });
  assert.equal(core.preshrinkSamples(), 4);
  assert.equal(core.bandBytes(), 4 << 20);
  // And its words for a frame's look and a slot's marker pair.
  assert.deepEqual([new Uint8Array(384), new Uint8Array(384).fill(0xff), new Uint8Array(384).fill(0x0f)].map((f) => core.look(f)),
    ['dark', 'lit', 'fine']);
});

test('the fifteen frames are those the command line exports, and so is their sheet', () => {
  const plan = core.plan();
  cli('export', firmware, dir.file('out'));
  assert.equal(core.load(original).ok, true);
  // The sheet, pixel for pixel: the command line's PNG read by ImageMagick.
  const sheet = core.sheet();
  assert.deepEqual([sheet.width, sheet.height, sheet.scale], [548 * 4, 187 * 4, 4]);
  imagemagick(dir.file('out/sheet.png'), `RGBA:${dir.file('sheet.rgba')}`);
  assert.ok(sameBytes(sheet.rgba, new Uint8Array(readFileSync(dir.file('sheet.rgba')))), 'the sheet differs');
  // Worked out by hand: a line a group, 64 x 48 pictures 4 pixels apart and around, each
  // with a 9-row name under it, so column c lies at 4 + 68c and line l at 4 + 61l (before
  // scaling): the background above start-6's top left, its first pixel, and quit-8's.
  const at = (x, y) => [...sheet.rgba.subarray((y * 4 * sheet.width + x * 4) * 4, (y * 4 * sheet.width + x * 4) * 4 + 3)];
  const frame6 = core.pixels(core.frame(6)), frame14 = core.pixels(core.frame(14));
  const colour = (lit) => (lit ? plan.colours.lit : plan.colours.dark);
  const hex = ([r, g, b]) => `#${[r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('')}`;
  assert.equal(hex(at(344, 64)), '#404040');
  assert.equal(hex(at(344, 65)), colour(frame6[0]));
  assert.equal(hex(at(480 + 63, 126 + 47)), colour(frame14[47 * 64 + 63]));
  // "boot" in 5 x 7 under the boot logo: b's stem from the row below it, at its left.
  assert.equal(hex(at(4, 4 + 49)), '#d8d8d8');
  NAMES.forEach((name, row) => {
    const bmp = new Uint8Array(readFileSync(dir.file(`out/${name}.bmp`)));
    assert.ok(sameBytes(core.rgba(core.frame(row)), bmpRgba(bmp).rgba), `${name}: its pixels`);
    assert.ok(sameBytes(bitmapFrame(core, bmp), core.frame(row)), `${name}: its bytes`);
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
  const optionSets = [
    { fit: 'contain', dither: 'none', threshold: 128, invert: false },
    { fit: 'cover', dither: 'floyd-steinberg', threshold: 128, invert: false },
    { fit: 'stretch', dither: 'atkinson', threshold: 128, invert: true },
    { fit: 'contain', dither: 'ordered', threshold: 128, invert: false },
    { fit: 'cover', dither: 'none', threshold: 60, invert: true },
    { fit: 'contain', dither: 'auto', threshold: 128, invert: false },
    { fit: 'cover', dither: 'blue-noise', threshold: 128, invert: false },
    { fit: 'stretch', dither: 'auto', threshold: 128, invert: false, 'keep-tones': true },
    { fit: 'contain', dither: 'auto', threshold: 128, invert: false, contrast: -40, brightness: 25, gamma: 0.7 },
    { fit: 'cover', dither: 'floyd-steinberg', threshold: 128, invert: false, levels: true },
  ];
  const chosen = {};
  for (const picture of ['logo.bmp', 'photo.bmp']) {
    const { width, height, rgba } = bmpRgba(new Uint8Array(readFileSync(dir.file(picture))));
    for (const options of optionSets) {
      const out = dir.file('converted.bmp');
      cli('convert', dir.file(picture), out, ...optionWords(options));
      const expected = bitmapFrame(core, new Uint8Array(readFileSync(out)));
      const got = framesOf(core, decoded(rgba, width, height), options);
      assert.ok(got.ok, got.reason);
      assert.ok(sameBytes(got.frame, expected), `${picture} ${JSON.stringify(options)}`);
      if (options.dither === 'auto' && !(picture in chosen)) chosen[picture] = got.choice.kind;
    }
  }
  // Each way of the automatic choice was taken: a threshold, and diffusion then refining.
  assert.deepEqual(chosen, { 'logo.bmp': 'two tones', 'photo.bmp': 'photo' });
  const { width, height, rgba } = bmpRgba(new Uint8Array(readFileSync(dir.file('logo.bmp'))));
  assert.match(framesOf(core, decoded(rgba, 0, height)).reason, /each side must be 1 to 16384/);
  assert.match(framesOf(core, { frames: [{ rows: rowsOf(rgba, width), w: 16385, h: height }] }).reason,
    /16385 x \d+ pixels; each side must be 1 to 16384/);
});

// A picture's rows as the page's worker gives them: `count` whole rows from row `y` (the core
// asks for the rows it keeps, a band at a time).
const rowsOf = (rgba, width) => (y, count) => rgba.subarray(y * width * 4, (y + count) * width * 4);

// The values of each option of the core's table worth trying: every choice; a number's ends,
// its middle and a point off the middle; a switch on.
function valuesOf(o) {
  if (o.kind === 'choice') return o.choices.map((c) => c.name);
  if (o.kind === 'switch') return [true];
  if (o.kind === 'words') return ['Jane Doe', 'Ab\nCd'];
  if (o.kind === 'pair') return [`${o.min},${o.maxY}`, `${o.max},${o.minY}`, `${Math.round(o.min / 7)},${Math.round(o.maxY / 5)}`];
  const mid = Math.round((o.min + o.max) / 2), off = Math.round((3 * o.min + o.max) / 4);
  return [...new Set([o.min, off, mid, o.max])].map((v) => v / o.scale);
}
// The command line's spelling of one option's value, from the table's flag.
function flagWords(o, value) {
  if (o.kind === 'switch') return [o.flagValue ? `${o.flag}=${o.flagValue}` : o.flag];
  return [`${o.flag}=${value}`];
}

// Each reading the automatic choice can take, said in the page in the command line's words:
// what crosses to the page carries all the words depend on, not the kind alone.
test('the page says each reading as the command line says it', () => {
  const made = [
    // A drawing of two tones on white paper.
    ['paper.png', ['-size', '96x72', 'xc:white', '-fill', '#808080', '-draw', 'rectangle 20,15 75,55']],
    // Strokes too thin to show on a transparent field: the faint ones lit as well.
    ['strokes.png', ['-size', '640x480', 'xc:none', '-stroke', 'black', '-strokewidth', '4', '-draw',
      'line 100,100 500,400', '-draw', 'line 500,100 100,400']],
    // Strokes under half a frame pixel wide on white paper: light greys once fitted, line art.
    ['thin.png', ['-size', '640x480', 'xc:white', '-stroke', 'black', '-strokewidth', '4', '-draw',
      'line 100,100 500,400', '-draw', 'line 500,100 100,400', '-fill', 'none', '-draw', 'circle 320,240 320,60',
      '-depth', '8']],  // eight bits, as the page is given it
    // Art of several tones on a transparent field.
    ['shaded.png', ['-size', '96x72', 'xc:none', '-fill', 'white', '-draw', 'rectangle 20,20 30,30', '-fill',
      '#808080', '-draw', 'rectangle 50,20 70,50', '-fill', '#202020', '-draw', 'rectangle 35,40 45,60']],
    // Art of one mid tone on a transparent field: lit in the pattern of its shade.
    ['grey.png', ['-size', '96x72', 'xc:none', '-fill', '#808080', '-draw', 'rectangle 20,15 75,55']],
  ];
  for (const [name, args] of made) imagemagick(...args, dir.file(name));
  const cases = [
    ['paper.png', {}, 'a drawing on white paper: diffused'],
    ['strokes.png', {}, 'art on a transparent field: the art lit, faint strokes too'],
    ['thin.png', {}, 'line art: lines lit'],
    ['shaded.png', {}, 'shaded art on a transparent field: diffused'],
    ['grey.png', {}, 'art on a transparent field: the art lit in a pattern of its shade'],
    [`${DATA_DIR}/logo.png`, {}, 'art on a transparent field: the art lit'],
    ['dim.bmp', { levels: true }, 'a photograph: diffused, levels stretched'],
    ['photo.bmp', { as: 'text' }, /^two tones: threshold at \d+$/],
  ];
  for (const [name, request, words] of cases) {
    const path = name.startsWith('/') ? name : dir.file(name);
    const listed = cli('convert', path, dir.file('read.bmp'),
      ...core.options().flatMap((o) => (request[o.name] === undefined ? [] : flagWords(o, request[o.name]))));
    const said = listed.match(/: read as (.*)\n/)?.[1];
    if (words instanceof RegExp) assert.match(said, words, name);
    else assert.equal(said, words, `${name}: the command line's words`);
    const raw = dir.file('read.rgba');
    imagemagick(path, '-depth', '8', `RGBA:${raw}`);
    const [width, height] = execFileSync('/usr/bin/identify', ['-format', '%w %h', path], { encoding: 'utf8' })
      .split(' ').map(Number);
    const got = framesOf(core, decoded(new Uint8Array(readFileSync(raw)), width, height), request);
    assert.ok(got.ok, got.reason);
    assert.equal(got.choice.said, said, `${name}: the page's words`);
    assert.ok(sameBytes(got.frame, bitmapFrame(core, new Uint8Array(readFileSync(dir.file('read.bmp'))))),
      `${name}: the command line's frame`);
  }
});

test('every option of the core\'s table gives the command line\'s frame in the page, the dialog\'s rule too', () => {
  const table = core.options();
  // The options the command line's help has, each in the table: none left out on either side.
  const help = cli('convert', '--help');
  for (const o of table) assert.ok(help.includes(o.flag), `${o.name}: ${o.flag} not in the help`);
  assert.deepEqual(table.map((o) => o.name), ['fit', 'dither', 'as', 'threshold', 'invert', 'keep-tones', 'contrast',
    'brightness', 'gamma', 'levels', 'zoom', 'offset', 'overlay-text', 'overlay', 'outline', 'font', 'font-size', 'align']);
  let tried = 0;
  for (const picture of ['logo.bmp', 'photo.bmp', 'dim.bmp']) {
    const bytes = new Uint8Array(readFileSync(dir.file(picture)));
    const { width, height, rgba } = bmpRgba(bytes);
    for (const o of table) {
      for (const value of valuesOf(o)) {
        const request = { [o.name]: value };
        const out = dir.file('option.bmp');
        const said = cli('convert', dir.file(picture), out, ...flagWords(o, value));
        const expected = bitmapFrame(core, new Uint8Array(readFileSync(out)));
        // As the worker hands a file over: its bytes, and its pixels as the browser decoded them.
        const got = framesOf(core, { bytes, ...decoded(rgba, width, height) }, request);
        assert.ok(got.ok, got.reason);
        assert.ok(sameBytes(got.frame, expected), `${picture} ${o.flag} ${value}: ${said}`);
        tried++;
      }
    }
  }
  assert.ok(tried > 3 * table.length);
  // Placement and words together, each with each: every fit, zoomed in and out, moved,
  // words over it at its foot or placed, outlined, boxed or bare, in the page as on the
  // command line; over the dialog's exact BMP too, whose words are drawn after its rule.
  const combinations = [];
  for (const fit of ['contain', 'cover', 'stretch'])
    for (const [zoom, offset] of [[250, '0,0'], [40, '-9,4'], [100, '13,-6'], [800, '-300,200']])
      for (const [words, outline, at] of [['', 'outline', ''], ['Jane Doe', 'outline', ''], ['Hi there', 'box', '32,30'], ['x', 'no', '60,0']])
        combinations.push({ fit, zoom, offset, 'overlay-text': words, outline, overlay: at, font: zoom > 100 ? '5x7' : '6x13' });
  for (const picture of ['logo.bmp', 'photo.bmp', 'dim.bmp']) {
    const bytes = new Uint8Array(readFileSync(dir.file(picture)));
    const { width, height, rgba } = bmpRgba(bytes);
    for (const request of combinations) {
      const out = dir.file('composed.bmp');
      const words = table.flatMap((o) => (request[o.name] === undefined || request[o.name] === '' ? [] : flagWords(o, request[o.name])));
      const said = cli('convert', dir.file(picture), out, ...words);
      const expected = bitmapFrame(core, new Uint8Array(readFileSync(out)));
      const got = framesOf(core, { bytes, ...decoded(rgba, width, height) }, request);
      assert.ok(got.ok, got.reason);
      assert.ok(sameBytes(got.frame, expected), `${picture} ${JSON.stringify(request)}: ${said}`);
      // Read a band of rows at a time, as the page reads a large picture: the same frame.
      const streamed = framesOf(core, { frames: [{ rows: rowsOf(rgba, width), w: width, h: height }] }, request);
      assert.ok(streamed.ok, streamed.reason);
      assert.ok(got.dialogRule || sameBytes(streamed.frame, expected), `${picture} ${JSON.stringify(request)} read in bands`);
    }
  }
  // A GIF's frames, decoded by the core in the page, get the words and the placement too:
  // its first frame is the command line's convert of it.
  const gif = new Uint8Array(readFileSync(`${DATA_DIR}/bands4-optimised.gif`));
  for (const request of [{ zoom: 150, offset: '5,-3', 'overlay-text': 'Hi there', outline: 'box' }, { 'overlay-text': 'Bye', overlay: '2,2', align: 'left' }]) {
    const out = dir.file('gif.bmp');
    const words = table.flatMap((o) => (request[o.name] === undefined ? [] : flagWords(o, request[o.name])));
    cli('convert', `${DATA_DIR}/bands4-optimised.gif`, out, ...words);
    const got = framesOf(core, { bytes: gif }, request);
    assert.ok(got.ok, got.reason);
    assert.ok(sameBytes(got.frame, bitmapFrame(core, new Uint8Array(readFileSync(out)))), JSON.stringify(request));
  }
  // The dim picture, moved, is converted, not read by the dialog's rule; with words alone it
  // is read by the rule and the words drawn over it.
  const dim = new Uint8Array(readFileSync(dir.file('dim.bmp')));
  const { width, height, rgba } = bmpRgba(dim);
  const dialogRule = (bytes, request) => framesOf(core, { bytes, ...decoded(bmpRgba(bytes).rgba, 64, 48) }, request).dialogRule;
  assert.equal(dialogRule(dim, { offset: '1,0' }), false);
  assert.equal(dialogRule(dim, { 'overlay-text': 'Hi' }), true);
  // The dim picture: the dialog's rule lights what is blue enough, its levels stretched light
  // what is light; the two differ, so the case above could tell them apart.
  assert.equal(dialogRule(dim, {}), true);
  assert.equal(dialogRule(dim, { levels: true }), false);
  assert.ok(!sameBytes(bitmapFrame(core, dim), framesOf(core, decoded(rgba, width, height), { levels: true }).frame));
  // A request the core does not know is refused, not taken for the defaults.
  assert.match(framesOf(core, decoded(rgba, width, height), { fit: 'zoom' }).reason, /--fit takes contain, cover or stretch, not zoom/);
  assert.match(framesOf(core, decoded(rgba, width, height), { gamma: 11 }).reason, /--gamma takes a number from 0.1 to 10, not 11/);
  assert.match(framesOf(core, decoded(rgba, width, height), { sharpen: 3 }).reason, /no option is named sharpen/);
});

test('the defaults are the command line\'s: no option given gives the frame of the page\'s defaults', () => {
  const defaults = core.defaults();
  assert.deepEqual(defaults, { fit: 'contain', dither: 'auto', as: 'auto', threshold: 128, invert: false, 'keep-tones': false,
    contrast: 0, brightness: 0, gamma: 1, levels: false, zoom: 100, offset: '0,0', 'overlay-text': '', overlay: '',
    outline: 'outline', font: '6x13', 'font-size': 12, align: 'centre' });
  const { width, height, rgba } = bmpRgba(new Uint8Array(readFileSync(dir.file('photo.bmp'))));
  const out = dir.file('plain.bmp');
  cli('convert', dir.file('photo.bmp'), out);
  assert.ok(sameBytes(framesOf(core, decoded(rgba, width, height), defaults).frame, bitmapFrame(core, new Uint8Array(readFileSync(out)))));
});

test('frames written by the core give the bytes quorvane-cli import writes', () => {
  core.load(original);
  const options = { fit: 'cover', dither: 'floyd-steinberg', threshold: 128, invert: false };
  const { width, height, rgba } = bmpRgba(new Uint8Array(readFileSync(dir.file('logo.bmp'))));
  assert.equal(core.write(0, framesOf(core, decoded(rgba, width, height), options).frame).ok, true);
  const exact = new Uint8Array(readFileSync(dir.file('out/start-1.bmp')));
  assert.equal(framesOf(core, { bytes: exact }).dialogRule, true);
  // How frames are picked for an animation, worked out by hand: 4 for 6 slots, 12 for 8.
  // One file gives every frame; a list the first of each.
  const tiny = (n) => ({ frames: Array.from({ length: n }, () => ({ rgba: new Uint8Array([255, 255, 255, 255]), w: 1, h: 1 })) });
  const picked = (counts, slots) => core.frames(counts.map(tiny), {}, slots);
  const frames = (r) => r.frames.map((f) => f.frameOf), files = (r) => r.frames.map((f) => f.input);
  assert.deepEqual(frames(picked([4], 6)), [0, 1, 1, 2, 2, 3]);
  assert.deepEqual(frames(picked([12], 8)), [0, 2, 3, 5, 6, 8, 9, 11]);
  assert.deepEqual(frames(picked([1], 6)), [0, 0, 0, 0, 0, 0]);
  const list = picked([5, 1, 2], 6);
  assert.deepEqual(files(list), [0, 0, 1, 1, 2, 2]);
  assert.deepEqual(frames(list), [0, 0, 0, 0, 0, 0]);
  // One file gives up to 1000 frames, and the picks run from its first to its last: of 1001,
  // the last picked is the 1000th (uncapped, it would be the 1001st).
  assert.equal(frames(picked([1001], 8)).at(-1), 999);
  assert.deepEqual(picked([], 6), { ok: false, reason: 'no frames', input: 0 });
  // The core decides which rule a picture takes, for the page as for the command line.
  const plain = { fit: 'contain', dither: 'none', threshold: 128, invert: false };
  const dialogRule = (bytes, request) => framesOf(core, { bytes, ...decoded(bmpRgba(bytes).rgba, bmpRgba(bytes).width,
    bmpRgba(bytes).height) }, request).dialogRule;
  assert.equal(dialogRule(exact, plain), true);
  assert.equal(dialogRule(exact, { ...plain, fit: 'cover' }), true);
  assert.equal(dialogRule(exact, { ...plain, dither: 'ordered' }), false);
  assert.equal(dialogRule(exact, { ...plain, threshold: 100 }), false);
  assert.equal(dialogRule(exact, { ...plain, invert: true }), false);
  assert.equal(dialogRule(new Uint8Array(readFileSync(dir.file('logo.bmp'))), plain), false);
  assert.equal(core.write(9, bitmapFrame(core, exact)).ok, true);
  assert.equal(core.verify().ok, true);
  cli('import', firmware, `boot=${dir.file('logo.bmp')}`, ...optionWords(options), '-o', dir.file('a.bin'));
  cli('import', dir.file('a.bin'), `quit-3=${dir.file('out/start-1.bmp')}`, '-o', dir.file('b.bin'));
  assert.ok(sameBytes(core.image(), new Uint8Array(readFileSync(dir.file('b.bin')))));
});

test('a download is refused once a byte outside the pictures changed, and says which', () => {
  assert.equal(core.load(original).ok, true);
  assert.equal(core.verify().ok, true);
  // Changed behind the core's back, in the module's memory: byte 100000 is in no frame.
  const at = core.m._qv_image() + 100000;
  core.m.HEAPU8[at] ^= 0x01;
  assert.deepEqual(core.verify(), { ok: false, reason: 'byte 100000 outside the pictures changed' });
  core.m.HEAPU8[at] ^= 0x01;
  assert.equal(core.verify().ok, true);
});

// The same hand-worked frames as the native tests pin, through the module the page runs:
// a fault of the WebAssembly build alone shows here.
test('hand-worked fits come out to the pixel', () => {
  const picture = (w, h, lit) => {
    const rgba = new Uint8Array(w * h * 4);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
      const v = lit(x, y) ? 255 : 0;
      rgba.set([v, v, v, 255], (y * w + x) * 4);
    }
    return rgba;
  };
  // The frame's bytes are columns of eight rows, the top row in the low bit.
  const litAt = (frame, x, y) => (frame[(y >> 3) * 64 + x] >> (y & 7)) & 1;
  const expectBox = (frame, x0, y0, x1, y1, what) => {
    let wrong = 0;
    for (let y = 0; y < 48; y++) for (let x = 0; x < 64; x++)
      wrong += litAt(frame, x, y) !== (x >= x0 && x < x1 && y >= y0 && y < y1 ? 1 : 0);
    assert.equal(wrong, 0, what);
  };
  const plain = { fit: 'contain', dither: 'none', threshold: 128, invert: false };
  // 3 x 2 white, contain: 64 x 42.67, rounded to 43 rows from row 2.
  expectBox(framesOf(core, decoded(picture(3, 2, () => true), 3, 2), plain).frame, 0, 2, 64, 45, '3 x 2');
  // 45 x 48: as it is, from column 9 to 53.
  expectBox(framesOf(core, decoded(picture(45, 48, () => true), 45, 48), plain).frame, 9, 0, 54, 48, '45 x 48');
  // Four bands of 32 across 128 x 48, cover: the middle two.
  const bands = picture(128, 48, (x) => (x >> 5) % 2 === 0);
  expectBox(framesOf(core, decoded(bands, 128, 48), { ...plain, fit: 'cover' }).frame, 32, 0, 64, 48, 'bands');
  // A checkerboard of single pixels comes through pixel for pixel.
  const checker = framesOf(core, decoded(picture(64, 48, (x, y) => (x + y) % 2 === 1), 64, 48), plain).frame;
  let wrong = 0;
  for (let y = 0; y < 48; y++) for (let x = 0; x < 64; x++) wrong += litAt(checker, x, y) !== (x + y) % 2;
  assert.equal(wrong, 0, 'checkerboard');
});

test('a picture that would forge a marker pair is refused, and so are the changes with it', () => {
  const missing = original.slice();
  missing[3206209 + 1] = 0; // start-2's pair, DE DE, made DE 00
  assert.equal(core.load(missing).ok, true);
  const frame = core.frame(2);
  frame[51] = frame[52] = 0xde;
  // The boot logo and quit-1 go first, then start-2 is refused: all three are as they were.
  const r = core.apply([{ row: 0, frame: new Uint8Array(384).fill(0xff) },
    { row: 7, frame: new Uint8Array(384) }, { row: 2, frame }]);
  assert.equal(r.ok, false);
  assert.equal(r.at, 2);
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
  assert.throws(() => stuck.load(original), (e) => e instanceof Refusal &&
    /not enough memory in this page for 3294102 bytes/.test(e.message));
  assert.deepEqual(written, []);
});

test('a picture read in bands is asked for whole bands in order, once each, and rows of another length are refused, never a wrong frame', () => {
  // 6400 x 400, its left half white: contained with no dithering, worked out by hand, 64 x 4
  // from row 22, the frame's columns 0 to 31 lit in rows 22 to 25. The core's band is 4 MB of
  // whole rows: 163 rows of 25600 bytes.
  const w = 6400, h = 400, plain = { fit: 'contain', dither: 'none', threshold: 128, invert: false };
  const rgba = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) rgba.fill(255, y * w * 4, (y * w + w / 2) * 4);
  const halves = (frame) => [...core.pixels(frame)].every((v, i) => v === (i % 64 < 32 && i >> 6 >= 22 && i >> 6 < 26 ? 1 : 0));
  assert.equal(core.bandBytes(), 4 << 20);
  const asked = [];
  const rows = (y, count) => rgba.subarray(y * w * 4, (y + count) * w * 4);
  const read = framesOf(core, { frames: [{ rows: (y, count) => (asked.push([y, count]), rows(y, count)), w, h }] }, plain);
  assert.ok(read.ok, read.reason);
  assert.deepEqual(asked, [[0, 163], [163, 163], [326, 74]]);
  assert.ok(halves(read.frame), 'not the frame worked out by hand');
  // The decoding's rows, of another length than the rows asked for, are refused before they
  // are copied: more would be written past the band's room, fewer would leave the band before.
  for (const [name, given, reason] of [
    ['more bytes', (y, count) => new Uint8Array((count + 200) * w * 4).fill(7), /gave 9292800 bytes for rows 0 to 162 of a picture 6400 pixels wide/],
    ['fewer bytes', (y, count) => rows(y, count - 1), /gave 4147200 bytes for rows 0 to 162/],
    ['fewer bytes later', (y, count) => rows(y, y ? count - 1 : count), /gave 4147200 bytes for rows 163 to 325/],
  ]) {
    const r = framesOf(core, { frames: [{ rows: given, w, h }] }, plain);
    assert.equal(r.ok, false, name);
    assert.match(r.reason, reason, name);
    const next = framesOf(core, { frames: [{ rows, w, h }] }, plain);
    assert.ok(next.ok && halves(next.frame), `${name}: the next picture's frame`);
  }
  // The room for a picture's pixels not to be had: a refusal, nothing copied.
  const written = [];
  const small = new Proxy(core.m, {
    get: (target, key) => (key === '_qv_alloc' ? (size) => (size > 65536 ? 0 : target._qv_alloc(size))
      : key === 'HEAPU8' ? new Proxy(target.HEAPU8, { get: (heap, k) => (k === 'set' ? (b, p) => { written.push(b.length); heap.set(b, p); }
        : typeof heap[k] === 'function' ? heap[k].bind(heap) : heap[k]) })
      : target[key]),
  });
  const starved = new Core(small);
  assert.throws(() => starved.frames([decoded(rgba, w, h)], plain), (e) => e instanceof Refusal &&
    /not enough memory in this page for 10240000 bytes/.test(e.message));
  assert.ok(written.every((n) => n < 65536), `copied ${written}`);
});

test('text drawn by the core in the page is the command line\'s, font by font; pixels and frames agree', () => {
  const { fonts, font } = core.fonts();
  assert.deepEqual(fonts.map((f) => f.name), ['5x7', '5x8', '6x9', '6x10', '6x12', '6x13', '7x13', '7x14', '8x13', '9x15']);
  assert.deepEqual(fonts[9], { name: '9x15', width: 9, height: 15 });
  assert.equal(font, '6x13');
  const blank = new Uint8Array(384);
  for (const [words, f, align] of [['Quorvane', '6x13', 'centre'], ['Hello there, world', '5x7', 'left'],
    ['Día 1', '9x15', 'right'], ['a b c d e f g h i j k', '8x13', 'centre']]) {
    const out = dir.file('text.bmp');
    cli('convert', `text:${words}`, out, '--font', f, '--align', align);
    const expected = bitmapFrame(core, new Uint8Array(readFileSync(out)));
    const got = core.text(blank, words, { font: f, align });
    assert.ok(got.ok, got.reason);
    assert.ok(sameBytes(got.frame, expected), `${words} in ${f}`);
  }
  // Placed at a point, over what is there: the pixels lit before stay lit.
  const base = new Uint8Array(384);
  base[0] = 1;  // (0, 0)
  const placed = core.text(base, 'HI', { font: '5x7', align: 'left', overlay: '3,40' });
  assert.equal(placed.frame[0] & 1, 1);
  assert.match(core.text(blank, 'price: 5 €', {}).reason, /the character € \(U\+20AC\) is not in the fonts/);
  // Over a wholly lit frame, the editor's text with each outline is the command line's
  // --text over a wholly lit picture, placed as --text-at places it; the outlines differ.
  imagemagick('-size', '64x48', 'xc:white', `PNG24:${dir.file('white.png')}`);
  const lit = new Uint8Array(384).fill(255);
  const drawn = [];
  for (const outline of ['outline', 'no', 'box']) {
    const out = dir.file('over.bmp');
    cli('convert', dir.file('white.png'), out, '--dither', 'none', '--text', 'HI', '--font', '5x7', '--align', 'left',
      '--text-at', '3,30', '--text-outline', outline);
    const got = core.text(lit, 'HI', { font: '5x7', align: 'left', overlay: '3,30', outline });
    assert.ok(got.ok, got.reason);
    assert.ok(sameBytes(got.frame, bitmapFrame(core, new Uint8Array(readFileSync(out)))), outline);
    drawn.push(got.frame);
  }
  assert.ok(!sameBytes(drawn[0], drawn[1]) && !sameBytes(drawn[0], drawn[2]) && sameBytes(drawn[1], lit));
  assert.match(core.text(blank, 'Alexandrine', {}).reason, /the word "Alexandrine" has 11 characters/);
  // Pixel (3, 9) is bit 1 of byte 64 + 3 (page 1, column 3); and back.
  const pixels = new Uint8Array(64 * 48);
  pixels[9 * 64 + 3] = 1;
  const frame = core.pack(pixels);
  assert.deepEqual([...frame].flatMap((v, i) => (v ? [[i, v]] : [])), [[67, 2]]);
  assert.ok(sameBytes(core.pixels(frame), pixels));
  assert.deepEqual(core.plan().colours, { lit: '#32aadc', dark: '#000000' });
});
