// The project's core, compiled to WebAssembly, behind plain JavaScript: bytes in, bytes out.
// The worker and the tests use this same file.

//
// Every call the core can refuse answers { ok: true, ... } or { ok: false, reason }.
export const FRAME_BYTES = 384;
export const WIDTH = 64;
export const HEIGHT = 48;
// The most of a picture convertStreamed() holds at once.
const BAND_BYTES = 4 << 20;
const CHOICES = ['as asked', 'two tones', 'photo', 'animation', 'lines', 'art'];

// A refusal of the core's own, worded for the page.
export class CoreRefusal extends Error {}

export class Core {
  constructor(module) {
    this.m = module;
    this.table = null;
  }

  // The picture request's options as the core describes them, the command line's too:
  // [{ name, flag, flagValue, kind ('choice', 'number', 'switch'), group ('conversion',
  // 'tone', 'text'), label, help, choices: [{ name, label }], min, max, scale, default }],
  // a number's min and max in units of 1 / scale, its default a word.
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

  // What the automatic choice made of a picture, as the core gives it (its six numbers, as
  // CHOICE_INTS in the C ABI: the kind, the flags, of which 1 is an inverted drawing, the
  // threshold, the darkest, the lightest, transparent), with the reading in the core's words;
  // and back to the numbers, the flags as they came.
  #choiceOf(v) {
    const [kind, flags, threshold, darkest, lightest, transparent] = v;
    const choice = { kind: CHOICES[kind], inverted: (flags & 1) === 1, flags, threshold, darkest, lightest,
      transparent: transparent === 1 };
    choice.said = this.#with(this.#choiceBytes(choice), (c) => this.#text(this.m._qv_describe_choice(c)));
    return choice;
  }

  #choiceBytes(choice) {
    const kind = Math.max(0, CHOICES.indexOf(choice?.kind ?? 'as asked'));
    const flags = choice?.flags ?? (choice?.inverted ? 1 : 0);
    return new Uint8Array(new Int32Array([kind, flags, choice?.threshold ?? 128,
      choice?.darkest ?? -1, choice?.lightest ?? -1, choice?.transparent ? 1 : 0]).buffer);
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
  // release's length and name, and the player's colours.
  plan() {
    const count = this.m._qv_slot_count();
    const groups = ['boot', 'start', 'quit'];
    const names = [], rowGroups = [], rows = { boot: [], start: [], quit: [] };
    for (let row = 0; row < count; row++) {
      names.push(this.m.UTF8ToString(this.m._qv_slot_name(row)));
      rowGroups.push(groups[this.m._qv_slot_group(row)]);
      rows[rowGroups[row]].push(row);
    }
    return {
      names, groups: rowGroups, rows,
      animationMs: this.m._qv_animation_ms(),
      firmwareSize: this.m._qv_firmware_size(),
      release: this.m.UTF8ToString(this.m._qv_release()),
      // The player's colours, as the core draws a lit and a dark pixel.
      colours: { lit: this.#colourOf(0xFF), dark: this.#colourOf(0) },
    };
  }

  #colourOf(fill) {
    const [r, g, b] = this.rgba(new Uint8Array(FRAME_BYTES).fill(fill));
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
    return ['none', 'present', 'missing'][this.m._qv_slot_marker(row)];
  }

  control(row) {
    return this.m._qv_slot_control(row);
  }

  // The picture's name as the core holds it ("boot", "start-1", ...).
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

  // How many frames of each of `files` files an animation takes: every frame of one file,
  // the first of each file of a list. The core's rule, the command line's too.
  framesTaken(files) {
    return this.m._qv_frames_taken(files);
  }

  // Why a file of `size` bytes is not the accepted release, before it is read.
  wrongLength(size) {
    return this.#text(this.m._qv_wrong_length(size));
  }

  // Which frames fill an animation's `slots` pictures, from how many each file gave:
  // { ok, picked: [{ file, frame }] }, picked evenly as the command line picks them.
  pickAnimation(counts, slots) {
    const n = Math.max(slots, 1);
    const picked = [];
    const r = this.#with(new Uint8Array(new Uint32Array(counts).buffer), (c) =>
      this.#out(8 * n, (p) => this.m._qv_pick_animation(c, counts.length, slots, p)));
    const v = new Uint32Array(r.bytes.buffer, r.bytes.byteOffset, 2 * n);
    for (let i = 0; i < slots; i++) picked.push({ file: v[2 * i], frame: v[2 * i + 1] });
    return this.#outcome(r.answer, { picked });
  }

  // Whether the file is read by the dialog's rule under the request: the core decides, as it
  // does for the command line.
  takesDialogRule(bytes, request) {
    const words = this.#request(request);
    const answer = this.#with(bytes, (p) => this.#with(words, (w) =>
      this.m._qv_takes_dialog_rule(p, bytes.length, w, words.length)));
    if (answer < 0) throw new CoreRefusal(`a request the core refuses: ${JSON.stringify(request)}`);
    return answer === 1;
  }

  // The dialog's rule on a 64 x 48, 24-bit BMP: { ok, frame }.
  parseBitmap(bytes) {
    const r = this.#with(bytes, (b) => this.#out(FRAME_BYTES, (p) => this.m._qv_parse_bitmap(b, bytes.length, p)));
    return this.#outcome(r.answer, { frame: r.bytes });
  }

  // Any picture's RGBA, rows top-down, to a frame under a request ({ name: value }, see
  // defaults(); options left out are at their defaults): { ok, frame, choice }, the choice what
  // the automatic one made of it: { kind, inverted, threshold, said, darkest, lightest,
  // transparent }. `animation` for a frame of an
  // animation.
  convert(rgba, width, height, request = {}, { animation = false } = {}) {
    const words = this.#request(request);
    const r = this.#with(rgba, (px) => this.#with(words, (w) => this.#out(24, (c) =>
      this.#out(FRAME_BYTES, (p) =>
        this.m._qv_convert(px, width, height, w, words.length, animation ? 1 : 0, p, c)))));
    const choice = this.#choiceOf(new Int32Array(r.bytes.buffer, r.bytes.byteOffset, 6));
    return this.#outcome(r.answer.answer, { frame: r.answer.bytes, choice });
  }

  // convert() of a picture read a band of rows at a time, as the command line reads a large
  // one: `read(y, count)` gives those rows' RGBA, whole rows (only the rows the conversion
  // keeps are asked for), `progress(fraction)` is told after each band. The same frame as
  // convert() of the whole picture, with never more than a band of it in the module's memory.
  convertStreamed(width, height, read, request = {}, { animation = false, progress = () => {} } = {}) {
    const words = this.#request(request);
    const begun = this.#with(words, (w) => this.#out(16, (k) =>
      this.m._qv_stream_begin(width, height, w, words.length, animation ? 1 : 0, k)));
    if (begun.answer) return this.#outcome(begun.answer);
    const [x0, y0, x1, y1] = new Int32Array(begun.bytes.buffer, begun.bytes.byteOffset, 4);
    const band = Math.max(1, Math.floor(BAND_BYTES / (4 * width)));
    const p = this.#alloc(width * band * 4);
    try {
      for (let y = y0; y < y1; y += band) {
        const count = Math.min(band, y1 - y);
        // Rows of another length would be copied over what lies past the band's room, or
        // leave the band before's in it.
        const rows = read(y, count);
        if (rows.length !== count * width * 4) {
          return { ok: false, reason: `the decoding gave ${rows.length} bytes for rows ${y} to ${y + count - 1} of a picture ${width} pixels wide` };
        }
        this.m.HEAPU8.set(rows, p);
        const refused = this.#outcome(this.m._qv_stream_rows(x0, y, x1 - x0, count, p + 4 * x0, width));
        if (!refused.ok) return refused;
        progress((y + count - y0) / (y1 - y0));
      }
    } finally {
      this.m._qv_free(p);
    }
    const r = this.#out(24, (c) => this.#out(FRAME_BYTES, (f) => this.m._qv_stream_end(f, c)));
    if (r.answer.answer) return this.#outcome(r.answer.answer);
    const choice = this.#choiceOf(new Int32Array(r.bytes.buffer, r.bytes.byteOffset, 6));
    return this.#outcome(r.answer.answer, { frame: r.answer.bytes, choice });
  }

  // A frame's pixels, one byte each (1 lit), rows from the top; and pixels back to a frame.
  pixels(frame) {
    return this.#with(frame, (f) => this.#out(WIDTH * HEIGHT, (p) => this.m._qv_frame_pixels(f, p)).bytes);
  }

  pack(pixels) {
    return this.#with(pixels, (px) => this.#out(FRAME_BYTES, (p) => this.m._qv_pack_pixels(px, p)).bytes);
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
  // `place` { font, align ('left', 'centre', 'right'), at: { x, y } or none: centred,
  // outline ('outline', 'no', 'box': the command line's --text-outline; an outline if none) }.
  text(frame, words, place = {}) {
    const utf8 = new TextEncoder().encode(words);
    const font = new TextEncoder().encode(`${place.font ?? this.fonts().font}\0`);
    const align = ['left', 'centre', 'right'].indexOf(place.align ?? 'centre');
    const outline = ['outline', 'no', 'box'].indexOf(place.outline ?? 'outline');
    const r = this.#with(frame, (f) => this.#with(utf8, (t) => this.#with(font, (n) =>
      this.#out(FRAME_BYTES, (p) => this.m._qv_text(f, t, utf8.length, n, align, place.at ? 1 : 0,
        place.at?.x ?? 0, place.at?.y ?? 0, outline, p)))));
    return this.#outcome(r.answer, { frame: r.bytes });
  }

  // A frame with the request's words drawn over it (--text), as convert() draws them after
  // a conversion: for a frame the dialog's rule read. { ok, frame }.
  words(frame, request = {}) {
    const words = this.#request(request);
    const r = this.#with(frame, (f) => this.#with(words, (w) =>
      this.#out(FRAME_BYTES, (p) => this.m._qv_words(f, w, words.length, p))));
    return this.#outcome(r.answer, { frame: r.bytes });
  }

  // Writes changes [{ row, frame }] all or none: { ok } or { ok: false, reason, at }, `at`
  // the change refused; then nothing changed.
  apply(changes) {
    const rows = new Uint8Array(new Uint32Array(changes.map((c) => c.row)).buffer);
    const frames = new Uint8Array(FRAME_BYTES * changes.length);
    changes.forEach((c, i) => frames.set(c.frame, i * FRAME_BYTES));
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
    if (answer < 0) throw new CoreRefusal(`a request the core refuses: ${JSON.stringify(request)}`);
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
      answer = this.#with(list, (n) => this.#with(words, (w) => this.#out(FRAME_BYTES * slots, (out) =>
        this.#text(this.m._qv_frames(n, numbers.length, pictures.length, w, words.length, slots, out)))));
    } finally {
      this.m.qvRead = null;
      this.m.qvRows = null;
      for (const p of held) this.m._qv_free(p);
    }
    const r = JSON.parse(answer.answer);
    if (r.refused.length) return { ok: false, reason: r.refused[0].reason, input: r.refused[0].input };
    const frames = r.frames.map((f, k) => ({
      frame: answer.bytes.slice(k * FRAME_BYTES, (k + 1) * FRAME_BYTES), input: f.input, frameOf: f.frame,
      count: f.count, dialogRule: f.dialogRule, choice: { kind: f.kind, inverted: f.inverted, said: f.said },
      advice: f.advice,
    }));
    return { ok: true, frames, note: r.note, invertedNote: r.invertedNote };
  }

  // The most of a picture's rows given to frames() at once, in bytes: the core's band.
  bandBytes() {
    return this.m._qv_band_bytes();
  }

  // A GIF file's frames, decoded by the core as the command line decodes them and each
  // converted under the request as convert() converts a picture: { ok, frames, choices,
  // count }, each choice as convert() gives it, at most `maxFrames` frames (1 to the core's
  // cap, the frames one file may give) of the `count` the file has.
  // `progress(fraction)` is told how much of the file was read, in tenths, as it is.
  gifFrames(bytes, request = {}, { animation = false, maxFrames = this.framesTaken(1), progress = () => {} } = {}) {
    const words = this.#request(request);
    const n = Math.max(1, Math.min(maxFrames, this.framesTaken(1)));
    this.m.qvRead = (tenths) => progress(tenths / 10);
    let r;
    try {
      r = this.#with(bytes, (b) => this.#with(words, (w) => this.#out(8, (c) => this.#out(24 * n, (k) =>
        this.#out(FRAME_BYTES * n, (p) =>
          this.m._qv_gif_frames(b, bytes.length, w, words.length, animation ? 1 : 0, maxFrames, p, k, c))))));
    } finally {
      this.m.qvRead = null;
    }
    const [given, count] = new Uint32Array(r.bytes.buffer, r.bytes.byteOffset, 2);
    const v = new Int32Array(r.answer.bytes.buffer, r.answer.bytes.byteOffset, 6 * n);
    const frames = [], choices = [];
    for (let i = 0; i < given; i++) {
      frames.push(r.answer.answer.bytes.slice(i * FRAME_BYTES, (i + 1) * FRAME_BYTES));
      choices.push(this.#choiceOf(v.subarray(6 * i, 6 * i + 6)));
    }
    return this.#outcome(r.answer.answer.answer, { frames, choices, count });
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
  effect(request, picture = new Uint8Array(FRAME_BYTES)) {
    const words = this.#request(request);
    const rows = this.plan().rows[request.animation] ?? [];
    const n = rows.length || 8;
    const own = new Uint8Array(2 * FRAME_BYTES);
    if (rows.length) {
      own.set(this.frame(rows[0]), 0);
      own.set(this.frame(rows[rows.length - 1]), FRAME_BYTES);
    }
    const r = this.#with(words, (w) => this.#with(picture, (p) => this.#with(own, (o) =>
      this.#out(FRAME_BYTES * n, (out) => this.m._qv_effect(w, words.length, p, o, out)))));
    const frames = [];
    for (let i = 0; i < n; i++) frames.push(r.bytes.slice(i * FRAME_BYTES, (i + 1) * FRAME_BYTES));
    return this.#outcome(r.answer, { frames });
  }
}
