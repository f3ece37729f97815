// What the page's tests share: the paths make test gives them, the native tools, a scratch
// folder, and BMP reading for comparisons.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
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
