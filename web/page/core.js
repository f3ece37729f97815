// The project's core, compiled to WebAssembly, behind plain JavaScript: bytes in, bytes out.
// The worker and the tests use this same file.

// The pictures' names, as the command line has them, in the order of the slot table.
export const NAMES = ['boot', 'start-1', 'start-2', 'start-3', 'start-4', 'start-5', 'start-6',
  'quit-1', 'quit-2', 'quit-3', 'quit-4', 'quit-5', 'quit-6', 'quit-7', 'quit-8'];
export const ROWS = { boot: [0], start: [1, 2, 3, 4, 5, 6], quit: [7, 8, 9, 10, 11, 12, 13, 14] };
export const FRAME_BYTES = 384;
export const WIDTH = 64;
export const HEIGHT = 48;
export const FITS = ['contain', 'cover', 'stretch'];
export const DITHERS = ['none', 'floyd-steinberg', 'atkinson', 'ordered'];
export const DEFAULT_OPTIONS = Object.freeze({ fit: 'contain', dither: 'none', threshold: 128, invert: false });

// A refusal of the core's own, worded for the page.
export class CoreRefusal extends Error {}

export class Core {
  constructor(module) {
    this.m = module;
  }

  // Room in the module's memory, or a refusal: an allocation that fails gives 0, and
  // copying there would write over the module's own data.
  #alloc(size) {
    const p = this.m._qv_alloc(size);
    if (!p) throw new CoreRefusal(`not enough memory in this page for ${size} bytes`);
    return p;
  }

  // Copies `bytes` into the module's memory for the length of `use(pointer)`.
  #with(bytes, use) {
    const p = this.#alloc(bytes.length);
    try {
      this.m.HEAPU8.set(bytes, p);
      return use(p);
    } finally {
      this.m._qv_free(p);
    }
  }

  // Room for `size` bytes the module fills, copied out afterwards.
  #out(size, use) {
    const p = this.#alloc(size);
    try {
      const ok = use(p);
      return { ok, bytes: this.m.HEAPU8.slice(p, p + size) };
    } finally {
      this.m._qv_free(p);
    }
  }

  reason() {
    return this.m.UTF8ToString(this.m._qv_reason());
  }

  // A firmware file's bytes: { ok } or { ok: false, reason }. A refused file leaves the
  // image held as it was.
  load(bytes) {
    const ok = this.#with(bytes, (p) => this.m._qv_load(p, bytes.length)) === 1;
    return ok ? { ok } : { ok, reason: this.reason() };
  }

  // 'none', 'present' or 'missing': the slot's marker pair.
  marker(row) {
    return ['none', 'present', 'missing'][this.m._qv_slot_marker(row)];
  }

  control(row) {
    return this.m._qv_slot_control(row);
  }

  // The picture's name as the core holds it: NAMES above must say the same.
  name(row) {
    return this.m.UTF8ToString(this.m._qv_slot_name(row));
  }

  frame(row) {
    return this.#out(FRAME_BYTES, (p) => this.m._qv_frame_bytes(row, p)).bytes;
  }

  // A frame as 64 x 48 RGBA in the player's colours.
  rgba(frame) {
    return this.#with(frame, (f) => this.#out(WIDTH * HEIGHT * 4, (p) => this.m._qv_frame_rgba(f, p)).bytes);
  }

  isExactBitmap(bytes) {
    return this.#with(bytes, (p) => this.m._qv_is_exact_bitmap(p, bytes.length)) === 1;
  }

  // 'fine', 'dark' or 'lit': a frame all but dark or all but lit, as the core counts it.
  look(frame) {
    return ['fine', 'dark', 'lit'][this.#with(frame, (p) => this.m._qv_frame_look(p))];
  }

  // Which of `count` frames fill `slots` slots, evenly from the first to the last: the
  // core's choice, the command line's too.
  pickEvenly(count, slots) {
    const r = this.#out(4 * slots, (p) => this.m._qv_pick_evenly(count, slots, p));
    if (r.ok !== 1) throw new Error(this.reason());
    return Array.from(new Uint32Array(r.bytes.buffer, r.bytes.byteOffset, slots));
  }

  // Whether the file is read by the dialog's rule under these options: the core decides, as
  // it does for the command line.
  takesDialogRule(bytes, options) {
    const dither = DITHERS.indexOf(options.dither);
    return this.#with(bytes, (p) =>
      this.m._qv_takes_dialog_rule(p, bytes.length, dither, options.threshold, options.invert ? 1 : 0)) === 1;
  }

  // The dialog's rule on a 64 x 48, 24-bit BMP: { frame } or { reason }.
  parseBitmap(bytes) {
    const r = this.#with(bytes, (b) => this.#out(FRAME_BYTES, (p) => this.m._qv_parse_bitmap(b, bytes.length, p)));
    return r.ok === 1 ? { frame: r.bytes } : { reason: this.reason() };
  }

  // Any picture's RGBA, rows top-down, to a frame: { frame } or { reason }.
  convert(rgba, width, height, options = DEFAULT_OPTIONS) {
    const fit = FITS.indexOf(options.fit), dither = DITHERS.indexOf(options.dither);
    const r = this.#with(rgba, (px) => this.#out(FRAME_BYTES, (p) =>
      this.m._qv_convert(px, width, height, fit, dither, options.threshold, options.invert ? 1 : 0, p)));
    return r.ok === 1 ? { frame: r.bytes } : { reason: this.reason() };
  }

  // Stores a frame into a row: { ok } or { ok: false, reason } (nothing changed).
  write(row, frame) {
    const ok = this.#with(frame, (p) => this.m._qv_write_frame(row, p)) === 1;
    return ok ? { ok } : { ok, reason: this.reason() };
  }

  // Whether the image may be downloaded: the accepted release, and nothing outside the
  // pictures changed since the load.
  verify() {
    const ok = this.m._qv_verify() === 1;
    return ok ? { ok } : { ok, reason: this.reason() };
  }

  image() {
    const p = this.m._qv_image(), n = this.m._qv_image_size();
    return this.m.HEAPU8.slice(p, p + n);
  }
}
