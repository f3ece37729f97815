// Drawing on a frame's pixels: a Uint8Array of 64 x 48 bytes, 1 lit and 0 dark, rows from the
// top, as the core gives them (core.pixels) and takes them back (core.pack). Each function
// changes the pixels given and returns them; none needs the page, so node tests them.
import { FRAME } from './core.js';

export const inside = (x, y) => x >= 0 && x < FRAME.width && y >= 0 && y < FRAME.height;

export function set(p, x, y, v) {
  if (inside(x, y)) p[y * FRAME.width + x] = v;
  return p;
}

// The pixels of a straight line from (x0, y0) to (x1, y1), both ends included (Bresenham's).
export function line(p, x0, y0, x1, y1, v) {
  const dx = Math.abs(x1 - x0), dy = -Math.abs(y1 - y0);
  const sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  let err = dx + dy;
  for (;;) {
    set(p, x0, y0, v);
    if (x0 === x1 && y0 === y1) return p;
    const e2 = 2 * err;
    if (e2 >= dy) { err += dy; x0 += sx; }
    if (e2 <= dx) { err += dx; y0 += sy; }
  }
}

// The corners in either order; its outline, or filled.
export function rect(p, x0, y0, x1, y1, v, filled = false) {
  const [l, r] = [Math.min(x0, x1), Math.max(x0, x1)], [t, b] = [Math.min(y0, y1), Math.max(y0, y1)];
  for (let y = t; y <= b; y++) {
    for (let x = l; x <= r; x++) if (filled || y === t || y === b || x === l || x === r) set(p, x, y, v);
  }
  return p;
}

// The pixels of (x, y)'s value joined to it side by side, given v.
export function flood(p, x, y, v) {
  if (!inside(x, y)) return p;
  const from = p[y * FRAME.width + x];
  if (from === v) return p;
  const stack = [y * FRAME.width + x];
  while (stack.length) {
    const i = stack.pop();
    if (p[i] !== from) continue;
    p[i] = v;
    const cx = i % FRAME.width, cy = (i - cx) / FRAME.width;
    if (cx > 0) stack.push(i - 1);
    if (cx < FRAME.width - 1) stack.push(i + 1);
    if (cy > 0) stack.push(i - FRAME.width);
    if (cy < FRAME.height - 1) stack.push(i + FRAME.width);
  }
  return p;
}

// The fill tool at (x, y): the area joined to it lit, or, on a lit pixel, darkened.
export function fillFrom(p, x, y) {
  if (!inside(x, y)) return p;
  return flood(p, x, y, p[y * FRAME.width + x] ? 0 : 1);
}

// Each pixel taken from where the map says (or dark where that is outside the frame).
function remap(p, from) {
  const old = p.slice();
  for (let y = 0; y < FRAME.height; y++) {
    for (let x = 0; x < FRAME.width; x++) {
      const [fx, fy] = from(x, y);
      p[y * FRAME.width + x] = inside(fx, fy) ? old[fy * FRAME.width + fx] : 0;
    }
  }
  return p;
}

// Moved by (dx, dy): what leaves the frame is lost, what comes in is dark.
export const shift = (p, dx, dy) => remap(p, (x, y) => [x - dx, y - dy]);
export const flipH = (p) => remap(p, (x, y) => [FRAME.width - 1 - x, y]);
export const flipV = (p) => remap(p, (x, y) => [x, FRAME.height - 1 - y]);
export const turn = (p) => remap(p, (x, y) => [FRAME.width - 1 - x, FRAME.height - 1 - y]);
export function invert(p) {
  for (let i = 0; i < p.length; i++) p[i] = p[i] ? 0 : 1;
  return p;
}
export const fillAll = (p, v) => p.fill(v);

// A rectangle of the frame { x, y, w, h } from two corners, cut to the frame.
export function area(x0, y0, x1, y1) {
  const l = Math.max(0, Math.min(x0, x1)), t = Math.max(0, Math.min(y0, y1));
  const r = Math.min(FRAME.width - 1, Math.max(x0, x1)), b = Math.min(FRAME.height - 1, Math.max(y0, y1));
  return { x: l, y: t, w: Math.max(0, r - l + 1), h: Math.max(0, b - t + 1) };
}

// An area's pixels: { w, h, pixels }.
export function copy(p, a) {
  const pixels = new Uint8Array(a.w * a.h);
  for (let y = 0; y < a.h; y++) for (let x = 0; x < a.w; x++) pixels[y * a.w + x] = p[(a.y + y) * FRAME.width + a.x + x];
  return { w: a.w, h: a.h, pixels };
}

// A copied area put with its top left at (x, y), dark and lit alike; what falls outside is cut.
export function paste(p, clip, x, y) {
  for (let j = 0; j < clip.h; j++) for (let i = 0; i < clip.w; i++) set(p, x + i, y + j, clip.pixels[j * clip.w + i]);
  return p;
}

// An area's pixels in one value (dark: what a moved selection leaves behind).
export function clearArea(p, a, v = 0) {
  if (!a.w || !a.h) return p;
  return rect(p, a.x, a.y, a.x + a.w - 1, a.y + a.h - 1, v, true);
}
