// The project's core, compiled to WebAssembly, behind plain JavaScript: bytes in, bytes out.
// The worker and the tests use this same file. Every call the core can refuse answers
// { ok: true, ... } or { ok: false, reason }; memory the module cannot give, a Refusal thrown.
import { Refusal } from './refusal.js';

// The frame's size, as the core gives it: its width and height in pixels and its bytes. Filled
// in where a Core is made (in the worker), and on the page from the plan the worker sends it
// (useFrameSize), before anything is drawn.
export const FRAME = { width: 0, height: 0, bytes: 0 };
export function useFrameSize(size) {
  Object.assign(FRAME, size);
}

export class Core {
  constructor(module) {
    this.m = module;
    this.table = null;
  }

  // The frame's size, read from the module once: { width, height, bytes }.
  get size() {
    if (!this.frameSize) {
      this.frameSize = { width: this.m._qv_frame_width(), height: this.m._qv_frame_height(), bytes: this.m._qv_frame_size() };
      useFrameSize(this.frameSize);
    }
    return this.frameSize;
  }

  // The picture request's options as the core's table rows give them, the command line's
  // too: [{ name, flag, flagValue, kind ('choice', 'number', 'switch', 'pair', 'words'), group
  // ('conversion', 'tone', 'placement', 'text'), label, help, choices: [{ name, label }], min,
  // max, scale, minY, maxY, default }], a number's min and max in units of 1 / scale, a pair's
  // X in min to max and its Y in minY to maxY, its default a word.
  options() {
    this.table ??= JSON.parse(this.m.UTF8ToString(this.m._qv_request_options()));
    return this.table;
  }

  // A request of every option at its default: { name: value }, a choice its name, a number in
  // its own units (gamma 1), a switch true or false.
  defaults() {
    const request = {};
    for (const o of this.options()) {
      request[o.name] = o.kind === 'switch' ? o.default === 'yes' : o.kind === 'number' ? Number(o.default) : o.default;
    }
    return request;
  }

  // A request { name: value } as the one value the core reads: each option's name and word.
  #request(request) {
    let words = '';
    for (const [name, value] of Object.entries(request)) {
      if (value === undefined) continue;
      words += `${name}\0${typeof value === 'boolean' ? (value ? 'yes' : 'no') : String(value)}\0`;
    }
    return new TextEncoder().encode(words);
  }

  // A text the core wrote for the page, freed once read.
  #text(p) {
    const text = this.m.UTF8ToString(p);
    this.m._qv_reason_free(p);
    return text;
  }

  // Room in the module's memory, or a refusal: an allocation that fails gives 0, and
  // copying there would write over the module's own data.
  #alloc(size) {
    const p = this.m._qv_alloc(size);
    if (!p) throw new Refusal(`not enough memory in this page for ${size} bytes`);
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
      const answer = use(p);
      return { answer, bytes: this.m.HEAPU8.slice(p, p + size) };
    } finally {
      this.m._qv_free(p);
    }
  }

  // A refusable call's own outcome: the core gives its reason, or nothing when it succeeded.
  #outcome(reason, value = {}, refusal = {}) {
    if (!reason) return { ok: true, ...value };
    const text = this.m.UTF8ToString(reason);
    this.m._qv_reason_free(reason);
    return { ok: false, reason: text, ...refusal };
  }

  // A firmware file's bytes. A refused file leaves the image held as it was.
  load(bytes) {
    return this.#outcome(this.#with(bytes, (p) => this.m._qv_load(p, bytes.length)));
  }

  // The plan of the pictures as the core holds it: each row's name and group ('boot',
  // 'start', 'quit'), the groups' rows in order, an animation's time a frame, the accepted
  // release's length and name, the player's colours and the frame's size.
  plan() {
    const count = this.m._qv_slot_count();
    const names = [], rowGroups = [], rows = {};
    for (let row = 0; row < count; row++) {
      names.push(this.m.UTF8ToString(this.m._qv_slot_name(row)));
      rowGroups.push(this.m.UTF8ToString(this.m._qv_slot_group(row)));
      (rows[rowGroups[row]] ??= []).push(row);
    }
    return {
      names, groups: rowGroups, rows, frame: this.size,
      animationMs: this.m._qv_animation_ms(),
      firmwareSize: this.m._qv_firmware_size(),
      release: this.m.UTF8ToString(this.m._qv_release()),
      // The player's colours, as the core draws a lit and a dark pixel.
      colours: { lit: this.#colourOf(0xFF), dark: this.#colourOf(0) },
    };
  }

  #colourOf(fill) {
    const [r, g, b] = this.rgba(new Uint8Array(this.size.bytes).fill(fill));
    return `#${[r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('')}`;
  }

  // The sheet of the image's fifteen pictures as the command line draws it: { width, height,
  // scale, rgba }, its pixels `scale` times larger, RGBA, rows top-down; null without an image.
  sheet() {
    const width = this.m._qv_sheet_width(), height = this.m._qv_sheet_height(), scale = this.m._qv_sheet_scale();
    const { answer, bytes } = this.#out(width * height, (p) => this.m._qv_sheet(p));
    if (!answer) return null;
    const colours = [0, 1, 2, 3].map((i) => this.m._qv_sheet_colour(i));
    const W = width * scale, rgba = new Uint8ClampedArray(W * height * scale * 4);
    for (let y = 0; y < height * scale; y++) {
      for (let x = 0; x < W; x++) {
        const c = colours[bytes[Math.floor(y / scale) * width + Math.floor(x / scale)]], q = (y * W + x) * 4;
        rgba[q] = c >> 16;
        rgba[q + 1] = (c >> 8) & 255;
        rgba[q + 2] = c & 255;
        rgba[q + 3] = 255;
      }
    }
    return { width: W, height: height * scale, scale, rgba };
  }

  // 'none', 'present' or 'missing': the slot's marker pair.
  marker(row) {
    return this.m.UTF8ToString(this.m._qv_slot_marker(row));
  }

  // The picture's name as the core holds it ("boot", "start-1", ...).
  name(row) {
    return this.m.UTF8ToString(this.m._qv_slot_name(row));
  }

  frame(row) {
    return this.#out(this.size.bytes, (p) => this.m._qv_frame_bytes(row, p)).bytes;
  }

  // A frame as RGBA in the player's colours, its pixels rows from the top.
  rgba(frame) {
    const { width, height } = this.size;
    return this.#with(frame, (f) => this.#out(width * height * 4, (p) => this.m._qv_frame_rgba(f, p)).bytes);
  }

  // 'fine', 'dark' or 'lit': a frame all but dark or all but lit, as the core counts it.
  look(frame) {
    return this.m.UTF8ToString(this.#with(frame, (p) => this.m._qv_frame_look(p)));
  }

  // Why a file of `size` bytes is not the accepted release, before it is read.
  wrongLength(size) {
    return this.#text(this.m._qv_wrong_length(size));
  }

  // A frame's pixels, one byte each (1 lit), rows from the top; and pixels back to a frame.
  pixels(frame) {
    const { width, height } = this.size;
    return this.#with(frame, (f) => this.#out(width * height, (p) => this.m._qv_frame_pixels(f, p)).bytes);
  }

  pack(pixels) {
    return this.#with(pixels, (px) => this.#out(this.size.bytes, (p) => this.m._qv_pack_pixels(px, p)).bytes);
  }

  // The fonts text is drawn with, smallest first: [{ name, width, height }], and the one
  // used when none is chosen.
  fonts() {
    const fonts = [];
    for (let i = 0; i < this.m._qv_font_count(); i++) {
      fonts.push({ name: this.m.UTF8ToString(this.m._qv_font_name(i)), width: this.m._qv_font_width(i),
        height: this.m._qv_font_height(i) });
    }
    return { fonts, font: this.m.UTF8ToString(this.m._qv_font_default()) };
  }

  // A font file given to draw words in, held by its name for the requests whose font is that
  // name, as the command line reads the file --font names: { ok } or { ok: false, reason }
  // (a file that is no font, or too large, is refused, and the one held before kept).
  fontFile(name, bytes, size) {
    const utf8 = new TextEncoder().encode(`${name}\0`);
    return this.#outcome(this.#with(utf8, (n) => this.#with(bytes, (p) =>
      this.m._qv_font_file(n, p, bytes.length, size))));
  }
  // Whether a font file of `length` bytes is read at all: asked before it is read.
  fontFileFits(name, length) {
    const utf8 = new TextEncoder().encode(`${name}\0`);
    return this.#outcome(this.#with(utf8, (n) => this.m._qv_font_file_fits(n, length)));
  }

  // Text drawn lit into a frame, as the command line's text:WORDS draws it: { ok, frame }.
  // `request` holds the picture request's text options (see options(); those left out at
  // their defaults): font, align, outline, and overlay, the place 'X,Y' of the first line's
  // top (--text-at), or '' for centred.
  text(frame, words, request = {}) {
    const utf8 = new TextEncoder().encode(words);
    const asked = this.#request(request);
    const r = this.#with(frame, (f) => this.#with(utf8, (t) => this.#with(asked, (w) =>
      this.#out(this.size.bytes, (p) => this.m._qv_text(f, t, utf8.length, w, asked.length, p)))));
    return this.#outcome(r.answer, { frame: r.bytes });
  }

  // Writes changes [{ row, frame }] all or none: { ok } or { ok: false, reason, at }, `at`
  // the change refused; then nothing changed.
  apply(changes) {
    const rows = new Uint8Array(new Uint32Array(changes.map((c) => c.row)).buffer);
    const frames = new Uint8Array(this.size.bytes * changes.length);
    changes.forEach((c, i) => frames.set(c.frame, i * this.size.bytes));
    const r = this.#with(rows, (pr) => this.#with(frames, (pf) =>
      this.#out(4, (pa) => this.m._qv_apply(pr, pf, changes.length, pa))));
    return this.#outcome(r.answer, {}, { at: new Uint32Array(r.bytes.buffer, r.bytes.byteOffset, 1)[0] });
  }

  // Stores one frame into a row: apply() of one change.
  write(row, frame) {
    return this.apply([{ row, frame }]);
  }

  // Whether the image may be downloaded: the accepted release, and nothing outside the
  // pictures changed since the load.
  verify() {
    return this.#outcome(this.m._qv_verify());
  }

  image() {
    const p = this.m._qv_image(), n = this.m._qv_image_size();
    return this.m.HEAPU8.slice(p, p + n);
  }

  // Whether the core reads the file under the request itself, with no decoding of the
  // browser's: a GIF, or a BMP the dialog's rule reads.
  readsItself(bytes, request) {
    const words = this.#request(request);
    const answer = this.#with(bytes, (p) => this.#with(words, (w) =>
      this.m._qv_reads_itself(p, bytes.length, w, words.length)));
    if (answer < 0) throw new Refusal(`a request the core refuses: ${JSON.stringify(request)}`);
    return answer === 1;
  }

  // The frames for `slots` pictures from pictures under a request, as the command line's
  // import and convert make them: one call of the core's pipeline. Each picture is { bytes }
  // (its file's, for a GIF and a BMP the dialog's rule reads, which the core reads itself;
  // readsItself() says which), with `frames` as the browser decoded it where it did: [{ rgba,
  // w, h }], or [{ rows(y, count), w, h }] for a picture whose rows are drawn a band at a time.
  // `progress(fraction, picture)` is told how far the reading of a GIF or of rows got.
  // { ok, frames: [{ frame, input, frameOf, count, dialogRule, choice: { kind, inverted, said },
  // advice }], note, invertedNote } or { ok: false, reason, input }: the first picture refused.
  frames(pictures, request = {}, slots = 1, { progress = () => {} } = {}) {
    const words = this.#request(request);
    const held = [];
    const hold = (bytes) => {
      const p = this.#alloc(Math.max(1, bytes.length));
      held.push(p);
      this.m.HEAPU8.set(bytes, p);
      return p;
    };
    let answer;
    try {
      const numbers = [];
      for (const picture of pictures) {
        const bytes = picture.bytes ?? new Uint8Array(0);
        numbers.push(bytes.length ? hold(bytes) : 0, bytes.length, picture.frames?.length ?? 0);
        for (const f of picture.frames ?? []) numbers.push(f.rows ? 0 : hold(f.rgba), f.w, f.h);
      }
      this.m.qvRead = (tenths, input) => progress(tenths / 10, input);
      this.m.qvRows = (input, frame, y, count, out, room) => {
        const rows = pictures[input].frames[frame].rows(y, count);
        if (rows.length > room) return rows.length;
        this.m.HEAPU8.set(rows, out);
        return rows.length;
      };
      const list = new Uint8Array(new Int32Array(numbers).buffer);
      answer = this.#with(list, (n) => this.#with(words, (w) => this.#out(this.size.bytes * slots, (out) =>
        this.#text(this.m._qv_frames(n, numbers.length, pictures.length, w, words.length, slots, out)))));
    } finally {
      this.m.qvRead = null;
      this.m.qvRows = null;
      for (const p of held) this.m._qv_free(p);
    }
    const r = JSON.parse(answer.answer);
    if (r.refused.length) return { ok: false, reason: r.refused[0].reason, input: r.refused[0].input };
    const frames = r.frames.map((f, k) => ({
      frame: answer.bytes.slice(k * this.size.bytes, (k + 1) * this.size.bytes), input: f.input, frameOf: f.frame,
      count: f.count, dialogRule: f.dialogRule, choice: { kind: f.kind, inverted: f.inverted, said: f.said },
      advice: f.advice,
    }));
    return { ok: true, frames, note: r.note, invertedNote: r.invertedNote };
  }

  // The most of a picture's rows given to frames() at once, in bytes: the core's band.
  bandBytes() {
    return this.m._qv_band_bytes();
  }

  // The pixels of a picture, each way, that the core's shrinker keeps at least for each of the
  // frame's: a picture drawn that many times the frame's size is converted as it would be whole.
  preshrinkSamples() {
    return this.m._qv_preshrink_samples();
  }

  // The effects that make a whole animation, and their options, as the core's table gives
  // them: { effects: [{ name, takes ('words', 'picture'), options, usage, help }], options:
  // [{ name, usage, help, choices, switches, flag }] }.
  effects() {
    this.effectTable ??= JSON.parse(this.m.UTF8ToString(this.m._qv_effects()));
    return this.effectTable;
  }

  // An effect's frames: `request` { effect, animation, words, direction, span, by, cursor,
  // and the text options font, align, outline }, `picture` the frame an effect of a
  // picture is made from (384 bytes), and a carry goes from the animation's own first frame
  // or into its last, as the image holds them now. { ok, frames } with as many frames as the
  // animation has, or a refusal.
  effect(request, picture = new Uint8Array(this.size.bytes)) {
    const words = this.#request(request);
    const rows = this.plan().rows[request.animation] ?? [];
    const n = rows.length || 8;
    const own = new Uint8Array(2 * this.size.bytes);
    if (rows.length) {
      own.set(this.frame(rows[0]), 0);
      own.set(this.frame(rows[rows.length - 1]), this.size.bytes);
    }
    const r = this.#with(words, (w) => this.#with(picture, (p) => this.#with(own, (o) =>
      this.#out(this.size.bytes * n, (out) => this.m._qv_effect(w, words.length, p, o, out)))));
    const frames = [];
    for (let i = 0; i < n; i++) frames.push(r.bytes.slice(i * this.size.bytes, (i + 1) * this.size.bytes));
    return this.#outcome(r.answer, { frames });
  }
}
