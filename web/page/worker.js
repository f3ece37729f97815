// The page's worker: it holds the core (WebAssembly) and the firmware image, decodes
// pictures with the browser's own decoders (GIFs with the core's) and converts them with the
// core, so the page never freezes. Nothing leaves the machine.
import createModule from './quorvane.js';
import { Core } from './core.js';
import { handlersFor, isRefusal, Refusal } from './work.js';

let handlers = null;
// A module that cannot load leaves the page told so, not waiting. Once loaded, the page is
// given the core's plan of the pictures: their names, groups and sheet.
const ready = createModule().then((module) => {
  const core = new Core(module);
  const plan = { ...core.plan(), text: core.fonts(), options: core.options(), defaults: core.defaults() };
  handlers = handlersFor(core, plan, decode);
  postMessage({ type: 'ready', at: performance.now(), plan });
}, (e) => postMessage({ type: 'failed', reason: `${e}` }));

// A HEIF picture (HEIC from a phone's camera, or AVIF): the brand of its ISO file box.
function heifKind(bytes) {
  if (bytes.length < 12 || String.fromCharCode(...bytes.subarray(4, 8)) !== 'ftyp') return null;
  const brand = String.fromCharCode(...bytes.subarray(8, 12));
  if (/^(heic|heix|hevc|hevx|heim|heis|mif1|msf1)$/.test(brand)) return 'HEIC';
  if (/^avi[fs]$/.test(brand)) return 'AVIF';
  return null;
}

// A picture the browser cannot read, said with what works instead.
function undecodable(file, bytes) {
  const kind = heifKind(bytes);
  const instead = kind
    ? `: a ${kind} picture, which this browser cannot read. Export it as JPEG (on an iPhone, Settings, ` +
      `Camera, Formats, Most Compatible, or share it as JPEG), or use the command line, which reads ${kind}`
    : ': export it as PNG or JPEG, or use the command line, which reads more formats';
  return new Refusal(`${file.name}: not a picture this browser can decode${instead}`);
}

// The RGBA of an image the browser decoded, drawn at its own size.
function pixelsOf(image, width, height) {
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(image, 0, 0);
  return context.getImageData(0, 0, width, height).data;
}

// A large picture's quick first preview is converted from its pixels drawn at a reduced
// size, at least 4 times the frame's either way (the shrinker's least), before the exact one.
const REDUCED = { width: 4 * 64, height: 4 * 48 };
// The latest file's decoded picture, kept between its quick preview and its exact one.
let kept = null;  // { id, bitmap }

// The browser's decoding of a picture file other than a GIF (the core decodes those): its
// pixels, at a reduced size where `reduced` asks for it and the picture is large (the frames
// then marked `reduced`).
async function decode(file, bytes, reduced = false) {
  let bitmap = kept?.id === file.id ? kept.bitmap : null;
  if (kept && kept.id !== file.id) kept.bitmap.close();
  kept = null;
  if (!bitmap) {
    try {
      bitmap = await createImageBitmap(new Blob([bytes], { type: file.type || '' }), {
        imageOrientation: 'from-image', premultiplyAlpha: 'none', colorSpaceConversion: 'none',
      });
    } catch {
      throw undecodable(file, bytes);
    }
  }
  const { width: w, height: h } = bitmap;
  const scale = Math.max(REDUCED.width / w, REDUCED.height / h);
  if (reduced && scale <= 0.5) {
    kept = { id: file.id, bitmap };
    const rw = Math.ceil(w * scale), rh = Math.ceil(h * scale);
    const canvas = new OffscreenCanvas(rw, rh);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.imageSmoothingQuality = 'high';
    context.drawImage(bitmap, 0, 0, rw, rh);
    return Object.assign([{ rgba: context.getImageData(0, 0, rw, rh).data, w: rw, h: rh }], { reduced: true });
  }
  try {
    return [{ rgba: pixelsOf(bitmap, w, h), w, h }];
  } finally {
    bitmap.close();
  }
}

onmessage = async ({ data }) => {
  await ready;
  if (!handlers) return;  // the page was told: the module failed to load
  try {
    const report = (text) => postMessage({ type: 'progress', id: data.id, text });
    const result = await handlers[data.type](data, report);
    postMessage({ id: data.id, ok: true, ...result });
  } catch (e) {
    postMessage({ id: data.id, ok: false, reason: isRefusal(e) ? e.message : `unexpected: ${e}` });
  }
};
