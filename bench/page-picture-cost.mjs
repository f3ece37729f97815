// What one picture costs the page's core under node, as the worker hands it over: a GIF or a
// BMP the core reads itself is given its file's bytes; a PNG, JPEG or WebP, which the browser
// decodes, is given rows of the size its header says, a band at a time as the worker draws
// them (the browser's own decoding is not counted: node has none). Prints one line:
//   SECONDS HEAP_MB RSS_MB OUTCOME
// the seconds of the core's call, the module's heap at its largest (its memory only grows),
// the process's peak resident set, and "converted" or "refused: REASON"; or "- - - REASON"
// for a picture only the browser reads (HEIC, AVIF, SVG: no header this page reads says
// its size).
// usage: node page-picture-cost.mjs WEB_DIR FILE
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [webDir, file] = process.argv.slice(2);
const load = (name) => import(pathToFileURL(join(webDir, name)).href);
const { default: createModule } = await load('quorvane.js');
const { Core } = await load('core.js');
const { pictureSize } = await load('size.js');
const module = await createModule({ wasmBinary: readFileSync(join(webDir, 'quorvane.wasm')) });
const core = new Core(module);
const bytes = new Uint8Array(readFileSync(file));

// Rows as the worker's rowsOf gives them: bands of the core's size, here one band of a
// gradient made once, so that what is timed is the core's work on them.
function rowsOf(w, h) {
  const band = Math.max(1, Math.floor(core.bandBytes() / (4 * w)));
  const pixels = new Uint8ClampedArray(4 * w * Math.min(band, h));
  for (let i = 0; i < pixels.length; i += 4) {
    const x = (i / 4) % w;
    pixels[i] = pixels[i + 1] = pixels[i + 2] = (x * 255) / Math.max(1, w - 1);
    pixels[i + 3] = 255;
  }
  return (y, count) => pixels.subarray(0, 4 * w * count);
}

let picture = null, outcome = null;
if (core.readsItself(bytes, {})) {
  picture = { bytes };
} else {
  const size = pictureSize(bytes.buffer);
  if (size && size.width > 0 && size.height > 0) {
    picture = { bytes, frames: [{ rows: rowsOf(size.width, size.height), w: size.width, h: size.height }] };
  } else {
    outcome = 'decoded by the browser alone';
  }
}
let seconds = '-';
if (picture) {
  const start = performance.now();
  const got = core.frames([picture], {}, 1);
  seconds = ((performance.now() - start) / 1000).toFixed(2);
  outcome = got.ok ? (picture.frames ? 'converted its rows (the browser judges the file)' : 'converted')
    : `refused: ${got.reason}`;
}
const heap = picture ? (module.HEAPU8.buffer.byteLength / (1 << 20)).toFixed(1) : '-';
const rss = picture ? (process.resourceUsage().maxRSS / 1024).toFixed(1) : '-';
console.log(`${seconds} ${heap} ${rss} ${outcome}`);
