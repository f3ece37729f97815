// What the page's tests share: the paths make test gives them, the native tools, a scratch
// folder, and BMP reading for comparisons.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (make test sets it)`);
  return value;
};

export const WEB_DIR = need('QV_WEB_DIR');   // build/web
export const CLI = need('QV_CLI');           // the native quorvane-cli
export const SAMPLE_MAKER = need('QV_SAMPLE_MAKER');
export const DATA_DIR = need('QV_TEST_DATA'); // tests/data

export function scratch() {
  const dir = mkdtempSync(join(tmpdir(), 'qvweb-'));
  return { dir, file: (name) => join(dir, name), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function cli(...args) {
  return execFileSync(CLI, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// quorvane-cli, when it is expected to refuse: its status and what it said.
export function cliRefusing(...args) {
  try {
    execFileSync(CLI, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    return { status: 0, out: '' };
  } catch (e) {
    return { status: e.status, out: `${e.stdout}${e.stderr}` };
  }
}

export function sampleFirmware(path) {
  execFileSync(SAMPLE_MAKER, [path]);
  return new Uint8Array(readFileSync(path));
}

// A picture ImageMagick makes for the tests, into `path`.
export function imagemagick(...args) {
  execFileSync('/usr/bin/convert', args);
}

// The core as the page has it, for node.
export async function loadCore() {
  const { default: createModule } = await import(pathToFileURL(join(WEB_DIR, 'quorvane.js')).href);
  const { Core } = await import(pathToFileURL(join(WEB_DIR, 'core.js')).href);
  return new Core(await createModule({ wasmBinary: readFileSync(join(WEB_DIR, 'quorvane.wasm')) }));
}

// A picture as the worker hands it to the core's one call: pixels the browser decoded.
export const decoded = (rgba, w, h) => ({ frames: [{ rgba, w, h }] });

// The core's one call (frames()) for one picture and `slots` pictures of it: its answer, with
// the first frame's frame, reading and advice beside the list.
export function framesOf(core, picture, request = {}, slots = 1) {
  const r = core.frames([picture], request, slots);
  if (!r.ok) return r;
  const [{ frame, choice, dialogRule, count, advice }] = r.frames;
  return { ...r, frame, choice, dialogRule, count, advice };
}

// The frame of a 64 x 48, 24-bit BMP the command line wrote, read by the dialog's rule as the
// core's one call reads such a file given no option.
export function bitmapFrame(core, bytes) {
  const r = framesOf(core, { bytes });
  if (!r.ok || !r.dialogRule) throw new Error(`not read by the dialog's rule: ${r.reason ?? 'converted'}`);
  return r.frame;
}

// The pixels of an uncompressed 24- or 32-bit BMP as RGBA, rows top-down.
export function bmpRgba(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const offset = view.getUint32(10, true), width = view.getInt32(18, true);
  const height = view.getInt32(22, true), bits = view.getUint16(28, true);
  const h = Math.abs(height), step = bits / 8, stride = Math.ceil((width * step) / 4) * 4;
  const rgba = new Uint8Array(width * h * 4);
  for (let y = 0; y < h; y++) {
    const row = offset + (height > 0 ? h - 1 - y : y) * stride;
    for (let x = 0; x < width; x++) {
      const p = row + x * step, q = (y * width + x) * 4;
      rgba[q] = bytes[p + 2];
      rgba[q + 1] = bytes[p + 1];
      rgba[q + 2] = bytes[p];
      rgba[q + 3] = bits === 32 ? bytes[p + 3] : 255;
    }
  }
  return { width, height: h, rgba };
}

export function sameBytes(a, b) {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

// The command line's option words for a request of the page's (written by hand, apart from the
// core's table, so that a name the two disagree on shows).
export function optionWords(o) {
  return ['--fit', o.fit, '--dither', o.dither, '--threshold', String(o.threshold), ...(o.invert ? ['--invert'] : []),
    ...(o.keepTones || o['keep-tones'] ? ['--invert=no'] : []), ...(o.contrast ? [`--contrast=${o.contrast}`] : []),
    ...(o.brightness ? [`--brightness=${o.brightness}`] : []), ...(o.gamma && o.gamma !== 1 ? [`--gamma=${o.gamma}`] : []), ...(o.levels ? ['--levels'] : [])];
}

// A JPEG's bytes with the EXIF block of `exif` (a JPEG whose first segment is its EXIF)
// put in place of its own first segments: the picture as `exif` says it is turned.
function withExifOf(jpeg, exif) {
  const segment = exif.subarray(2, 4 + exif.readUInt16BE(4));
  let at = 2;
  while (jpeg[at + 1] === 0xE0 || jpeg[at + 1] === 0xE1) at += 2 + jpeg.readUInt16BE(at + 2);
  return Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(at)]);
}

// A 12-megapixel photo stored sideways, as a phone stores one, into `path`: 4000 x 3000, its
// top half white, turned a quarter by its EXIF orientation (6). Upright it is 3000 x 4000, its
// right half white: converted whole (contain) with no dithering, the frame's columns 32 to 49
// lit, every row, and the rest dark.
export function sidewaysPhoto(path) {
  const plain = `${path}.plain.jpg`;
  imagemagick('-size', '4000x3000', 'xc:black', '-fill', 'white', '-draw', 'rectangle 0,0 3999,1499', '-quality', '90', plain);
  writeFileSync(path, withExifOf(readFileSync(plain), readFileSync(join(DATA_DIR, 'orientation-6.jpg'))));
}

// In the page, before a picture is chosen: no dithering (the settings, hidden until a
// preview opens, are read as it opens), and each preview's first frame kept as it is drawn
// (the quick one, then the exact one) in window.drawn, its pixels lit (1) or dark (0).
export const KEEP_PREVIEWS = `() => {
  window.drawn = [];
  new MutationObserver(() => {
    const canvas = document.querySelector('.preview-frames canvas');
    if (canvas) window.drawn.push([...canvas.getContext('2d').getImageData(0, 0, 64, 48).data].filter((_, i) => i % 4 === 1).map((g) => (g > 100 ? 1 : 0)));
  }).observe(document.querySelector('.preview-frames'), { childList: true });
  document.querySelector('select[name=dither]').value = 'none';
}`;

// How many of a frame's pixels (1 lit, 0 dark) differ from columns x0 to x1 lit, the rest dark.
export function offColumns(frame, x0, x1) {
  return frame.filter((v, i) => v !== (i % 64 >= x0 && i % 64 < x1 ? 1 : 0)).length;
}

// In the page: what of `selectors` is not wholly on the screen (within a CSS pixel: a scroll
// position is whole, a layout need not be), and whether the page scrolls sideways.
export const OFF_SCREEN = `(selectors) => {
  const off = selectors.filter((s) => {
    const e = document.querySelector(s);
    if (!e) return true;
    const r = e.getBoundingClientRect();
    return !(r.width > 0 && r.height > 0 && r.top > -1 && r.left > -1 && r.bottom < innerHeight + 1 && r.right < innerWidth + 1);
  }).map((s) => {
    const r = document.querySelector(s)?.getBoundingClientRect();
    return r ? s + ' at ' + Math.round(r.left) + '..' + Math.round(r.right) + ' x ' + Math.round(r.top) + '..' + Math.round(r.bottom) : s + ' missing';
  });
  const wide = document.documentElement.scrollWidth;
  if (wide > innerWidth) off.push('the page is ' + wide + ' CSS pixels wide on a screen of ' + innerWidth);
  return off;
}`;

// What must be on the screen: while a preview is open (and a setting moves), and while the
// editor is open.
export const PREVIEW_IN_VIEW = ['.preview-frames canvas', '.preview [data-action=apply]', '.preview .note'];
// (With large text on a small screen, the tools are a strip that scrolls sideways: the strip.)
export const EDITOR_IN_VIEW = ['.editor-tools', '#editor [data-action=done]', '.editor-view', '.editor-title'];

// In the page: waits until `test()` holds, polling.
export const until = `async (test, ms = 30000) => {
  const end = Date.now() + ms;
  while (!test()) { if (Date.now() > end) throw new Error('timed out: ' + test); await new Promise((r) => setTimeout(r, 20)); }
}`;

// In the page: a file of these bytes dropped on the element `target` names.
export function dropScript() {
  return async ({ target, name, b64 }) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], name));
    document.querySelector(target).dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  };
}

// A tiny BDF font, its glyphs' bits known: four rows (ascent 3, descent 1): A three pixels wide, moving the pen four; i one pixel,
// moving it two; a space of two.
//   A: .#.    i: #
//      #.#       .
//      ###       #
export const TINY_BDF = [
  'STARTFONT 2.1', 'FONT -test-tiny-medium-r-normal--4-40-75-75-p-30-iso10646-1', 'SIZE 4 75 75',
  'FONTBOUNDINGBOX 3 4 0 -1', 'STARTPROPERTIES 2', 'FONT_ASCENT 3', 'FONT_DESCENT 1', 'ENDPROPERTIES', 'CHARS 3',
  'STARTCHAR space', 'ENCODING 32', 'SWIDTH 500 0', 'DWIDTH 2 0', 'BBX 1 1 0 0', 'BITMAP', '00', 'ENDCHAR',
  'STARTCHAR A', 'ENCODING 65', 'SWIDTH 1000 0', 'DWIDTH 4 0', 'BBX 3 3 0 0', 'BITMAP', '40', 'A0', 'E0', 'ENDCHAR',
  'STARTCHAR i', 'ENCODING 105', 'SWIDTH 500 0', 'DWIDTH 2 0', 'BBX 1 3 0 0', 'BITMAP', '80', '00', '80', 'ENDCHAR',
  'ENDFONT', ''].join('\n');

// For an engine driven from outside (WebDriver): the download caught where the page hands it
// to the browser, as base64.
export const downloadScript = `async () => {
  const made = new Promise((resolve) => {
    const link = URL.createObjectURL;
    URL.createObjectURL = (blob) => { URL.createObjectURL = link; resolve(blob); return link(blob); };
  });
  document.querySelector('[data-action=download]').click();
  const bytes = new Uint8Array(await (await made).arrayBuffer());
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}`;

