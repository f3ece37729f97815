// The page's worker in node, its core the very module the page runs, the browser's decoding
// stood in for by frames made here: what it makes of a picture request, and what it lets
// out of a download.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { bitmapFrame, bmpRgba, CLI, DATA_DIR, decoded, framesOf, imagemagick, loadCore, sameBytes, sampleFirmware, scratch,
  WEB_DIR } from './support.mjs';

let core, plan, dir, original, handlersFor, DEFAULT_OPTIONS;
before(async () => {
  core = await loadCore();
  ({ handlersFor } = await import(pathToFileURL(join(WEB_DIR, 'requests.js')).href));
  plan = { ...core.plan(), text: core.fonts(), options: core.options() };
  DEFAULT_OPTIONS = core.defaults();
  dir = scratch();
  original = sampleFirmware(dir.file('resource.bin'));
});
after(() => dir.remove());

const litCount = (frame) => [...core.pixels(frame)].reduce((n, v) => n + v, 0);
const solid = (v) => ({ rgba: new Uint8ClampedArray(64 * 48 * 4).fill(v), w: 64, h: 48 });

// The browser's decoding stood in for: the frames given by name, or a BMP read here.
function decoder(frames = {}) {
  const asked = [];
  const decode = async (file, bytes) => {
    asked.push(file.name);
    if (frames[file.name]) return frames[file.name];
    const { width, height, rgba } = bmpRgba(bytes);
    return [{ rgba: new Uint8ClampedArray(rgba), w: width, h: height }];
  };
  return { decode, asked };
}

const fileOf = (id, name, bytes) => ({ id, name, type: '', bytes: bytes?.buffer.slice(0) ?? new ArrayBuffer(8) });

test('an exact 64 x 48, 24-bit BMP goes by the dialog\'s rule, its blue, not by its lightness', async () => {
  // A yellow logo (no blue: dark to the dialog, light to the eye) and a dark blue block (blue
  // at 200: lit to the dialog, dark to the eye), on black.
  const path = dir.file('yellow.bmp');
  imagemagick('-size', '64x48', 'xc:black', '-fill', '#ffff00', '-draw', 'rectangle 4,4 27,43',
    '-fill', '#0000c8', '-draw', 'rectangle 40,10 49,19', '-type', 'TrueColor', `BMP3:${path}`);
  const bytes = new Uint8Array(readFileSync(path));
  const { decode, asked } = decoder();
  const handlers = handlersFor(core, plan, decode);
  const r = await handlers.prepare({ files: [fileOf(1, 'yellow.bmp', bytes)], request: { ...DEFAULT_OPTIONS }, slots: 1 });
  const pixels = core.pixels(r.frames[0]);
  // Worked out by hand: the 10 x 10 blue block alone is lit.
  const lit = [...pixels].flatMap((v, i) => (v ? [i] : []));
  assert.equal(lit.length, 100);
  assert.ok(lit.every((i) => i % 64 >= 40 && i % 64 <= 49 && Math.floor(i / 64) >= 10 && Math.floor(i / 64) <= 19));
  assert.deepEqual(asked, [], 'the dialog\'s rule needs no decoding');
  // Anything asked for that changes it (here another threshold) converts it: the yellow lit,
  // the dark blue dark.
  const converted = await handlers.prepare({ files: [fileOf(2, 'yellow.bmp', bytes)],
    request: { ...DEFAULT_OPTIONS, dither: 'none', threshold: 100 }, slots: 1 });
  const after = core.pixels(converted.frames[0]);
  assert.deepEqual([after[20 * 64 + 10], after[15 * 64 + 45]], [1, 0]);
  assert.deepEqual(asked, ['yellow.bmp']);
});

test('a list of animated pictures gives an animation the first frame of each', async () => {
  // Two animations of three frames: one lit then dark, the other dark then lit.
  const { decode } = decoder({ 'a.gif': [solid(255), solid(0), solid(0)], 'b.gif': [solid(0), solid(255), solid(255)] });
  const handlers = handlersFor(core, plan, decode);
  const r = await handlers.prepare({ files: [fileOf(1, 'a.gif'), fileOf(2, 'b.gif')], request: { ...DEFAULT_OPTIONS }, slots: 6 });
  assert.deepEqual(r.frames.map(litCount), [3072, 3072, 3072, 0, 0, 0]);
  assert.equal(r.note, '2 frames for 6 pictures: frames 1, 1, 1, 2, 2, 2 are used');
  // One animation alone gives all its frames.
  const one = await handlers.prepare({ files: [fileOf(3, 'b.gif')], request: { ...DEFAULT_OPTIONS }, slots: 6 });
  assert.deepEqual(one.frames.map(litCount), [0, 0, 3072, 3072, 3072, 3072]);
  assert.equal(one.note, '3 frames for 6 pictures: frames 1, 1, 2, 2, 3, 3 are used');
});

// The core, but for one answer.
const except = (name, answer) => new Proxy(core, {
  get: (target, key) => (key === name ? answer : typeof target[key] === 'function' ? target[key].bind(target) : target[key]),
});

test('a download is refused when the core\'s check of the file fails, and gives the file when it passes', () => {
  const handlers = handlersFor(core, plan, decoder().decode);
  handlers.load({ bytes: original.slice().buffer });
  assert.deepEqual([...handlers.download().bytes], [...original]);
  const failing = handlersFor(except('verify', () => ({ ok: false, reason: 'the check failed here' })), plan, decoder().decode);
  assert.throws(() => failing.download(), { message: 'the file cannot be downloaded: the check failed here' });
});

test('a second firmware is read for itself, not against the first', async () => {
  const handlers = handlersFor(core, plan, decoder().decode);
  handlers.load({ bytes: original.slice().buffer });
  // The same release with the marker pair of start-2 gone (which the firmware allows): its
  // bytes outside the pictures differ from the first's.
  const second = original.slice();
  second[3206209] = 0;
  second[3206210] = 0;
  const r = handlers.load({ bytes: second.slice().buffer });
  assert.equal(r.frames[2].marker, 'missing');
  assert.equal(r.frames[3].marker, 'present');
  assert.deepEqual([...handlers.download().bytes], [...second], 'the second downloads as it was loaded');
  // A picture replaced in it downloads, checked against the second: only that picture changed.
  handlers.apply({ changes: [{ row: 0, frame: new Uint8Array(384).fill(0xff) }] });
  const bytes = handlers.download().bytes;
  const changed = [...bytes].flatMap((v, i) => (v !== second[i] ? [i] : []));
  assert.ok(changed.length > 0 && changed.every((i) => i >= 283284 && i < 283284 + 384), `bytes changed: ${changed.slice(0, 5)}`);
});

// A picture w x h whose pixel (x, y) is `colour(x, y)` ([r, g, b, a]).
function painted(w, h, colour) {
  const rgba = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) rgba.set(colour(x, y), (y * w + x) * 4);
  return rgba;
}

// The browser's decoding of a large picture stood in for: its whole rows given a band at a
// time, each band asked for kept.
function banded(rgba, w, h) {
  const bands = [];
  const rows = (y, count) => {
    bands.push({ y, count });
    return rgba.slice(y * w * 4, (y + count) * w * 4);
  };
  return { frames: [{ rows, w, h }], bands };
}

test('a large picture read a band of rows at a time gives the frame the whole picture gives, reads only what shows, and says how far it got', async () => {
  const w = 2400, h = 1800;
  // The left half white, the right half black.
  const halves = painted(w, h, (x) => (x < w / 2 ? [255, 255, 255, 255] : [0, 0, 0, 255]));
  // Worked out by hand, without a dithering: the frame's left half lit; moved 16 frame pixels
  // right, its first 16 columns empty (dark) and the lit half from 16 to 47.
  const litColumns = (frame, from, to) => {
    const p = core.pixels(frame);
    return [...p].every((v, i) => v === (i % 64 >= from && i % 64 < to ? 1 : 0));
  };
  // A photo-like picture too: smooth bands and a fine pattern, dithered as the core chooses.
  const photo = painted(w, h, (x, y) => [(x * 7 + y * 3) % 256, (x ^ y) & 255, (128 + 100 * Math.sin(x / 90) * Math.cos(y / 70)) | 0, 255]);
  // The rows read: every one; zoomed 4 times onto, under half of them.
  const all = (rows) => rows === h;
  const cases = [
    { name: 'halves, whole', rgba: halves, request: { dither: 'none', threshold: 128 }, check: (f) => litColumns(f, 0, 32), reads: all },
    { name: 'halves, moved 16 right', rgba: halves, request: { dither: 'none', threshold: 128, offset: '16,0' },
      check: (f) => litColumns(f, 16, 48), reads: all },
    { name: 'photo', rgba: photo, request: {}, reads: all },
    { name: 'photo, zoomed onto', rgba: photo, request: { zoom: 400, offset: '-20,10', fit: 'cover' }, reads: (rows) => rows < h / 2 },
  ];
  for (const c of cases) {
    const request = { ...DEFAULT_OPTIONS, ...c.request };
    const { frames, bands } = banded(c.rgba, w, h);
    const said = [];
    const handlers = handlersFor(core, plan, async () => frames);
    const r = await handlers.prepare({ files: [fileOf(1, 'large.png')], request, slots: 1 }, (text) => said.push(text));
    const whole = framesOf(core, decoded(c.rgba, w, h), request);
    assert.ok(whole.ok);
    assert.deepEqual([...r.frames[0]], [...whole.frame], `${c.name}: the frame read in bands differs from the whole picture's`);
    if (c.check) assert.ok(c.check(r.frames[0]), `${c.name}: not the frame worked out by hand`);
    // Read in several bands (a zoomed part, small, may be one), each once, top to bottom; a
    // part shown asks for its rows alone.
    assert.ok(bands.length >= (c.reads === all ? 3 : 1), `${c.name}: ${bands.length} bands`);
    for (let i = 1; i < bands.length; i++) assert.equal(bands[i].y, bands[i - 1].y + bands[i - 1].count, `${c.name}: band ${i}`);
    const rows = bands.reduce((n, b) => n + b.count, 0);
    assert.ok(c.reads(rows), `${c.name}: ${rows} rows read`);
    // How far it got, in tens of percent, up to 100.
    const percents = said.filter((t) => /reading/.test(t)).map((t) => Number(t.match(/^large\.png: reading… (\d+) %$/)[1]));
    assert.ok(percents.length >= Math.min(3, bands.length) && percents.at(-1) === 100 && percents.every((p, i) => i === 0 || p > percents[i - 1]),
      `${c.name}: said ${JSON.stringify(said)}`);
  }
});

test('a GIF decoded by the core says how much of it was read, in tens of percent, up to all of it', async () => {
  const bytes = new Uint8Array(readFileSync(join(DATA_DIR, 'bands6.gif')));
  const said = [];
  const handlers = handlersFor(core, plan, decoder().decode);
  const r = await handlers.prepare({ files: [fileOf(1, 'bands6.gif', bytes)], request: { ...DEFAULT_OPTIONS }, slots: 8 }, (text) => said.push(text));
  assert.equal(r.frames.length, 8);
  const percents = said.filter((t) => /reading/.test(t)).map((t) => Number(t.match(/^bands6\.gif: reading… (\d+) %$/)[1]));
  // (A read may pass over a tenth of so small a file.)
  assert.ok(percents.length >= 6 && percents[0] === 0 && percents.at(-1) === 100 &&
    percents.every((p, i) => i === 0 || p > percents[i - 1]), JSON.stringify(said));
});

test('a picture\'s decoding is let go of once another is chosen, before that one is decoded, and once no preview is open', async () => {
  // Large pictures as the worker gives them, read in bands, each saying when it is let go of.
  const w = 1200, h = 900;
  const rgba = painted(w, h, (x) => (x < w / 2 ? [255, 255, 255, 255] : [0, 0, 0, 255]));
  const closed = [], events = [];
  let letGo = 0;
  const decode = async (file) => {
    events.push(`decode ${file.name} (closed: ${closed.join(', ') || 'none'})`);
    return Object.assign(banded(rgba, w, h).frames, { close: () => closed.push(file.name) });
  };
  const handlers = handlersFor(core, plan, decode, () => { letGo++; });
  const request = { ...DEFAULT_OPTIONS, dither: 'none' };
  const prepare = (id, name, more = {}) => handlers.prepare({ files: [fileOf(id, name)], request: { ...request, ...more }, slots: 1 });
  await prepare(1, 'a.png');
  // Its settings changed: no new decoding, nothing let go of.
  await prepare(1, 'a.png', { threshold: 90 });
  assert.deepEqual([events, closed], [['decode a.png (closed: none)'], []]);
  // Another chosen: the first let go of before the second is decoded.
  await prepare(2, 'b.png');
  assert.deepEqual(events.at(-1), 'decode b.png (closed: a.png)');
  // The preview closed (applied, cancelled, another firmware): the second let go of too,
  // and the decoder's own; the same file previewed again is decoded again.
  assert.deepEqual(handlers.forget(), {});
  assert.deepEqual([closed, letGo], [['a.png', 'b.png'], 1]);
  await prepare(2, 'b.png');
  assert.equal(events.at(-1), 'decode b.png (closed: a.png, b.png)');
  // Closed while its decoding is under way: what that decoding gives is let go of once it
  // is converted, not kept.
  let decoded;
  const held = handlersFor(core, plan, async (file) => {
    await new Promise((resolve) => { decoded = resolve; });
    return Object.assign(banded(rgba, w, h).frames, { close: () => closed.push(`${file.name} (held)`) });
  });
  const underWay = held.prepare({ files: [fileOf(3, 'c.png')], request, slots: 1 });
  await new Promise((resolve) => setImmediate(resolve));
  held.forget();
  decoded();
  assert.ok((await underWay).frames[0], 'the preview under way still answers');
  assert.equal(closed.at(-1), 'c.png (held)');
});

// The values of an option worth trying against the command line: every choice, a number's
// ends and a point between, a switch on, a pair's ends, words.
function valuesOf(o) {
  if (o.kind === 'choice') return o.choices.map((c) => c.name);
  if (o.kind === 'switch') return [true];
  if (o.kind === 'words') return ['Jo'];
  if (o.kind === 'pair') return [`${o.min},${o.minY}`, `${Math.round(o.max / 3)},${Math.round(o.maxY / 2)}`];
  return [...new Set([o.min, Math.round((3 * o.min + o.max) / 4), o.max])].map((v) => v / o.scale);
}
const flagWords = (o, value) => (o.kind === 'switch' ? [o.flagValue ? `${o.flag}=${o.flagValue}` : o.flag] : [`${o.flag}=${value}`]);

// The command line and the page spell options their own ways (--threshold, "Threshold"): the
// advice of each with every option named as <name> or <name=value>, so that the two compare.
function spelledOut(advice, page) {
  const names = [];
  for (const o of core.options()) {
    const label = o.label.split(' (')[0];
    for (const c of o.choices) names.push([page ? `"${label}: ${c.label}"` : `${o.flag} ${c.name}`, `<${o.name}=${c.name}>`]);
    names.push([page ? `"${label}"` : `${o.flag}${o.flagValue ? `=${o.flagValue}` : ''}`, `<${o.name}>`]);
  }
  names.sort((a, b) => b[0].length - a[0].length);
  let said = advice;
  for (const [spelling, token] of names) said = said.split(spelling).join(token);
  return said;
}

test('the worker\'s frames, readings, advice and notes are the command line\'s, for every kind of picture and every option', async () => {
  // Stills of each kind: an exact 64 x 48, 24-bit BMP (the dialog's rule unless asked
  // otherwise), a dark photograph-like BMP, a transparent logo, a drawing on paper, a JPEG; and
  // an animated GIF, which the core decodes in the page too.
  const made = {
    'exact.bmp': ['-size', '64x48', 'gradient:#000040-#0000ff', '-type', 'TrueColor', 'BMP3:'],
    'dim.bmp': ['-size', '120x90', 'plasma:fractal', '-seed', '3', '-level', '0%,600%', '-type', 'TrueColor', 'BMP3:'],
    'paper.png': ['-size', '96x72', 'xc:white', '-stroke', 'black', '-draw', 'line 10,10 80,60', 'PNG32:'],
  };
  const stills = [`${DATA_DIR}/logo.png`, `${DATA_DIR}/baseline.jpg`];
  for (const [name, args] of Object.entries(made)) {
    const out = args.pop() + dir.file(name);
    imagemagick(...args, out);
    stills.push(dir.file(name));
  }
  // The browser's decoding stood in for by ImageMagick's RGBA.
  const decode = async (file) => {
    const raw = dir.file('decoded.rgba');
    imagemagick(file.path, '-auto-orient', '-depth', '8', `RGBA:${raw}`);
    const [w, h] = execFileSync('/usr/bin/identify', ['-format', '%w %h\n', file.path], { encoding: 'utf8' })
      .split('\n')[0].split(' ').map(Number);
    return [{ rgba: new Uint8ClampedArray(readFileSync(raw)), w, h }];
  };
  // Each request as the command line's words make it: only the options given (a threshold
  // alone asks for no dithering, in both).
  const table = core.options();
  const requests = [{}];
  for (const o of table) for (const v of valuesOf(o)) requests.push({ [o.name]: v });
  // A few together, as a person sets them.
  requests.push({ dither: 'none', threshold: 40, invert: true }, { offset: '64,0' }, { zoom: 400, fit: 'cover', 'overlay-text': 'Hi', outline: 'box' });
  let id = 0, compared = 0;
  const firmware = dir.file('resource.bin');
  const handlers = handlersFor(core, plan, decode);
  const saved = await loadCore();
  for (const request of requests) {
    const words = table.flatMap((o) => (request[o.name] === undefined ? [] : flagWords(o, request[o.name])));
    for (const path of stills) {
      const name = path.split('/').pop();
      const bytes = new Uint8Array(readFileSync(path));
      const file = { ...fileOf(++id, name, bytes), path };
      const out = dir.file('out.bmp');
      const run = spawnSync(CLI, ['convert', path, out, ...words], { encoding: 'utf8' });
      let page;
      try {
        page = await handlers.prepare({ files: [file], request, slots: 1 });
      } catch (e) {
        assert.notEqual(run.status, 0, `${name} ${words}: refused in the page alone: ${e.message}`);
        assert.ok(run.stderr.includes(e.message.slice(name.length + 2)), `${name} ${words}: ${run.stderr} / ${e.message}`);
        continue;
      }
      assert.equal(run.status, 0, `${name} ${words}: refused on the command line alone: ${run.stderr}`);
      const said = run.stdout, warned = run.stderr;
      const what = `${name} ${words.join(' ')}`;
      const expected = bitmapFrame(core, new Uint8Array(readFileSync(out)));
      assert.ok(sameBytes(page.frames[0], expected), `${what}: the frame, ${litCount(page.frames[0])} pixels lit where the command line lights ${litCount(expected)}`);
      const reading = said.match(/: read as (.*)\n/)?.[1];
      assert.deepEqual(page.readings, reading ? [`${name}: read as ${reading}.`] : [], `${what}: the reading`);
      const advice = warned.match(/: it comes out (.*)\n/)?.[1] ?? '';
      assert.equal(spelledOut(page.advice[0], true), spelledOut(advice, false), `${what}: the advice`);
      compared++;
    }
    // An animation: every frame, its reading and advice, and the note on the frames picked.
    if (Object.keys(request).length > 1 || ['dither', 'as', 'threshold', 'overlay-text'].includes(Object.keys(request)[0]) || !Object.keys(request).length) {
      const gif = `${DATA_DIR}/bands4-optimised.gif`;
      const anim = dir.file('anim.bin');
      sampleFirmware(firmware);
      const run = spawnSync(CLI, ['import', firmware, `start=${gif}`, '-o', anim, ...words], { encoding: 'utf8' });
      assert.equal(run.status, 0, run.stderr);
      const listed = run.stdout + run.stderr;
      const page = await handlers.prepare({ files: [fileOf(++id, 'bands4-optimised.gif', new Uint8Array(readFileSync(gif)))],
        request, slots: 6 });
      assert.ok(saved.load(new Uint8Array(readFileSync(anim))).ok);
      const what = `animation ${words.join(' ')}`;
      for (let k = 0; k < 6; k++) assert.ok(sameBytes(page.frames[k], saved.frame(1 + k)), `${what}: frame ${k + 1}`);
      assert.equal(listed.match(/^start: (.*)$/m)?.[1] ?? '', page.note, `${what}: the note`);
      const advice = [...listed.matchAll(/: start-\d comes out (.*)$/gm)].map((m) => spelledOut(m[1], false));
      assert.deepEqual(page.advice.filter((a) => a).map((a) => spelledOut(a, true)), advice, `${what}: the advice`);
      compared++;
    }
  }
  assert.ok(compared > 200, `${compared} compared`);
});
