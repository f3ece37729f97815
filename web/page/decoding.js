// The browser's own decoding of the pictures the core does not read itself, in the worker:
// a picture at its own size, read a band of whole rows at a time; a large one's quick first
// preview drawn at a reduced size (a JPEG decoded at 1/2, 1/4 or 1/8 where the browser can);
// HEIF and other pictures the browser cannot read refused with the way on.
import { Refusal } from './refusal.js';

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

// A large picture's quick first preview is converted from its pixels drawn at a reduced
// size, as many times the frame's either way as the shrinker keeps at least (the core's),
// before the exact one; and the most of a picture's rows drawn out of the browser's decoding
// at once, the core's band. Both read from the core once it is loaded (useCoreSizes).
let quickSize = null;
let bandBytes = 0;
export function useCoreSizes(sizes) {
  ({ quickSize, bandBytes } = sizes);
}
// The latest file's decoding at its own size, kept between its quick preview and its exact
// one: begun with the quick one, it goes on while that is converted.
let kept = null;  // { id, bitmap: a promise of the ImageBitmap }

// The size a picture of w x h is drawn at for its quick preview, or null where it is small
// enough to be converted whole at once.
function reducedSize(w, h) {
  const scale = Math.max(quickSize.width / w, quickSize.height / h);
  return scale <= 0.5 ? { scale, w: Math.ceil(w * scale), h: Math.ceil(h * scale) } : null;
}

// A JPEG's width and height as its frame header says, before it is decoded (null if none).
function jpegSize(bytes) {
  if (bytes[0] !== 0xFF || bytes[1] !== 0xD8) return null;
  for (let at = 2; at + 9 < bytes.length;) {
    if (bytes[at] !== 0xFF) return null;
    const marker = bytes[at + 1];
    if (marker === 0xFF) { at += 1; continue; }
    if (marker === 0xDA || marker === 0xD9) return null;  // the scan, or the end, before any frame header
    if (marker === 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { at += 2; continue; }  // no length
    const length = (bytes[at + 2] << 8) | bytes[at + 3];
    // A start of frame (C0 to CF but C4, C8 and CC, which are tables and the like).
    if (marker >= 0xC0 && marker <= 0xCF && ![0xC4, 0xC8, 0xCC].includes(marker)) {
      return { w: (bytes[at + 7] << 8) | bytes[at + 8], h: (bytes[at + 5] << 8) | bytes[at + 6] };
    }
    at += 2 + length;
  }
  return null;
}

// A large JPEG decoded at 1/2, 1/4 or 1/8 of its size, as a JPEG can be, where the browser's
// ImageDecoder does that (Chromium's takes the size asked for as a number of pixels and picks
// the scale itself): some 3 times quicker than a decoding at its own size. Null where that
// cannot be had, for the whole decoding to give the quick preview instead. The decoder turns
// the picture as its EXIF orientation says, as createImageBitmap does.
let decoderScales = typeof ImageDecoder !== 'undefined';  // until one answer says otherwise
async function scaledJpeg(bytes) {
  const size = jpegSize(bytes);
  if (!size || !decoderScales) return null;
  // Pixels enough for the quick preview however the picture is turned, twice over each way
  // (the decoder's scale is the largest that fits within them).
  const need = Math.max(reducedSize(size.w, size.h)?.scale ?? 1, reducedSize(size.h, size.w)?.scale ?? 1);
  if (need > 0.5) return null;
  const asked = { w: Math.ceil(2 * need * size.w) + 1, h: Math.ceil(2 * need * size.h) + 1 };
  let decoder = null, image = null;
  try {
    decoder = new ImageDecoder({ data: bytes, type: 'image/jpeg', colorSpaceConversion: 'none',
      desiredWidth: asked.w, desiredHeight: asked.h });
    ({ image } = await decoder.decode());
    const dw = image.displayWidth, dh = image.displayHeight;
    // A decoder that drew the picture at exactly the size asked for may have stretched it
    // (one turned by its orientation); one that kept too few pixels will not do either.
    if ((dw === asked.w && dh === asked.h) || (dw === asked.h && dh === asked.w)) {
      // Not asked again: such a decoder (Firefox's) is no quicker than the whole decoding.
      decoderScales = false;
      return null;
    }
    const turned = (dw > dh) !== (size.w > size.h);
    const [w, h] = turned ? [size.h, size.w] : [size.w, size.h];
    const to = reducedSize(w, h);
    if (!to || dw < to.w || dh < to.h) return null;
    const canvas = new OffscreenCanvas(to.w, to.h);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.imageSmoothingQuality = 'high';
    context.drawImage(image, 0, 0, to.w, to.h);
    return { rgba: context.getImageData(0, 0, to.w, to.h).data, w: to.w, h: to.h };
  } catch {
    return null;
  } finally {
    image?.close();
    decoder?.close();
  }
}

// The picture as the browser decodes it at its own size, turned upright.
async function bitmapOf(file, bytes) {
  try {
    return await createImageBitmap(new Blob([bytes], { type: file.type || '' }), {
      imageOrientation: 'from-image', premultiplyAlpha: 'none', colorSpaceConversion: 'none',
    });
  } catch {
    throw undecodable(file, bytes);
  }
}

// A decoding at its own size begun (its refusal said where it is awaited).
function started(file, bytes) {
  const bitmap = bitmapOf(file, bytes);
  bitmap.catch(() => {});
  return bitmap;
}

export function letGo() {
  kept?.bitmap.then((b) => b.close(), () => {});
  kept = null;
}

// The browser's decoding of a picture file other than a GIF (the core decodes those): its
// pixels, at a reduced size where `reduced` asks for it and the picture is large (the frames
// then marked `reduced`), or else read a band of rows at a time. `keep`: the file's exact
// preview follows (the last file of a preview), from the decoding at its own size, begun
// beside the quick one and kept for it.
export async function decode(file, bytes, reduced = false, keep = true) {
  let decoding = kept?.id === file.id ? kept.bitmap : null;
  if (reduced && keep && !decoding) {
    letGo();
    decoding = started(file, bytes);
    kept = { id: file.id, bitmap: decoding };
  }
  if (reduced) {
    const scaled = await scaledJpeg(bytes);
    if (scaled) return Object.assign([scaled], { reduced: true });
  }
  decoding ??= started(file, bytes);
  const isKept = () => kept?.bitmap === decoding;
  let bitmap;
  try {
    bitmap = await decoding;
  } catch (e) {
    if (isKept()) kept = null;
    throw e;
  }
  const { width: w, height: h } = bitmap;
  const to = reducedSize(w, h);
  if (reduced && to) {
    const canvas = new OffscreenCanvas(to.w, to.h);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.imageSmoothingQuality = 'high';
    context.drawImage(bitmap, 0, 0, to.w, to.h);
    // Not kept for an exact preview (a file before the last): decoded again for it.
    if (!isKept()) bitmap.close();
    return Object.assign([{ rgba: context.getImageData(0, 0, to.w, to.h).data, w: to.w, h: to.h }], { reduced: true });
  }
  if (isKept()) kept = null;
  return Object.assign([{ rows: rowsOf(bitmap), w, h }], { close: () => bitmap.close() });
}

// A decoded picture's rows: `count` whole rows from row `y`, as RGBA. Each band of them is
// drawn out of the browser's decoding once, when first asked for, and kept: converted again
// (another setting, a step of the placement), the picture is read from what was kept, and
// once every band is, the decoding is let go of.
function rowsOf(bitmap) {
  const { width: w, height: h } = bitmap;
  const band = Math.max(1, Math.floor(bandBytes / (4 * w)));
  const bands = [];
  let context = null, left = Math.ceil(h / band);
  const bandOf = (i) => {
    if (!bands[i]) {
      const y = i * band, n = Math.min(band, h - y);
      context ??= new OffscreenCanvas(w, band).getContext('2d', { willReadFrequently: true });
      context.clearRect(0, 0, w, band);
      context.drawImage(bitmap, 0, y, w, n, 0, 0, w, n);
      bands[i] = context.getImageData(0, 0, w, n).data;
      if (--left === 0) {
        bitmap.close();
        context = null;
      }
    }
    return bands[i];
  };
  return (y, count) => {
    const first = Math.floor(y / band), last = Math.floor((y + count - 1) / band);
    const at = (row) => (row - Math.floor(row / band) * band) * w * 4;
    if (first === last) return bandOf(first).subarray(at(y), at(y) + count * w * 4);
    const out = new Uint8ClampedArray(count * w * 4);
    for (let i = first, row = y; i <= last; i++) {
      const end = Math.min(y + count, (i + 1) * band);
      out.set(bandOf(i).subarray(at(row), at(row) + (end - row) * w * 4), (row - y) * w * 4);
      row = end;
    }
    return out;
  };
}
