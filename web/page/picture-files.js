// The picture files chosen, as the page hands them to its worker: read, a picture of more
// pixels than a phone's tab can decode refused before anything decodes it, and an SVG drawn
// here, on the page, by the browser's own renderer.
import { pictureSize } from './size.js';

// An SVG is drawn by the browser's own renderer, which a worker lacks, here on the page: at
// its own size, brought within 1024 x 768 either way, its aspect kept.
async function rasterise(bytes) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'image/svg+xml' }));
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    const w0 = image.naturalWidth || 300, h0 = image.naturalHeight || 150;
    const scale = Math.min(1024 / w0, 768 / h0);
    const width = Math.max(1, Math.round(w0 * scale)), height = Math.max(1, Math.round(h0 * scale));
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(image, 0, 0, width, height);
    return { width, height, rgba: context.getImageData(0, 0, width, height).data.buffer };
  } catch {
    return null;
  } finally {
    URL.revokeObjectURL(url);
  }
}

function isSvg(file, bytes) {
  if (file.type === 'image/svg+xml' || /\.svgz?$/i.test(file.name)) return true;
  const head = new TextDecoder().decode(new Uint8Array(bytes, 0, Math.min(256, bytes.byteLength)));
  return /^\s*(<\?xml[^>]*>\s*)?(<!--[\s\S]*?-->\s*)*<svg[\s>]/i.test(head);
}

// The most pixels a picture may have: decoding one of 48 megapixels takes the page's process
// some 150 MB further (a 16384 x 16384 one, 2.4 GB), and a phone's tab has a few hundred
// megabytes to give. A phone camera's largest photos (48 or 50 megapixels) are within it; a
// larger picture is refused before anything decodes it.
const MOST_PIXELS = 50_000_000;

// Each file is given an id: the worker decodes it once and keeps its pixels for every
// preview of it (a change of the fit or the dithering is no new decoding).
let nextFileId = 1;

// The files as the worker takes them, { files: [{ id, name, type, bytes, shown }, or an SVG's
// { width, height, rgba }] }; or { refused } saying why, nothing changed; or null once
// `current()` says another choice replaced this one while its files were read.
export async function readPictureFiles(fileList, current) {
  const files = [];
  for (const f of fileList) {
    const bytes = await f.arrayBuffer();
    if (!current()) return null;
    const size = pictureSize(bytes);
    if (size && size.width * size.height > MOST_PIXELS) {
      return { refused: `${f.name}: ${size.width} × ${size.height}, ${Math.round((size.width * size.height) / 1e6)} megapixels, more than this ` +
        `page decodes in a phone's memory (${MOST_PIXELS / 1e6}). Export it smaller, or use the command line, which reads it in ` +
        'a few megabytes. Nothing was changed.' };
    }
    // (Shown small beside its preview where that costs little: a picture of a phone's usual
    // 12 megapixels or fewer.)
    const shown = size ? size.width * size.height <= 16e6 : bytes.byteLength < (4 << 20);
    const file = { id: nextFileId++, name: f.name, type: f.type, bytes, shown };
    if (isSvg(f, bytes)) {
      const drawn = await rasterise(bytes);
      if (!current()) return null;
      if (!drawn) return { refused: `${f.name}: an SVG this browser cannot draw. Nothing was changed.` };
      Object.assign(file, drawn, { bytes: null });
    }
    files.push(file);
  }
  return { files };
}
