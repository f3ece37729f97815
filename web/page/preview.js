// The preview: the frames a picture file (or several) would give, converted with the
// settings as they are, shown before they are applied, with what to say about them. Only the
// latest conversion is shown: an answer to an earlier one is dropped, and until the preview
// shows the settings as they are, Apply waits, and says so.
import { FRAME } from './core.js';
import { History } from './history.js';
import { Player } from './player.js';

const $ = (selector, root = document) => root.querySelector(selector);

// A frame's RGBA into its 64 x 48 canvas.
export function drawFrame(canvas, rgba) {
  canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(rgba), FRAME.width, FRAME.height), 0, 0);
}

// Canvases of 64 x 48 drawn at a whole number of device pixels a frame pixel: the largest
// that puts `perRow` of them, `gap` CSS pixels apart and each with `edge` CSS pixels of
// border, within `room` CSS pixels, and no wider than `most`. The number of device pixels
// a frame pixel, or 0 where even one does not fit.
export function sizeFrames(canvases, { room, perRow = 1, gap = 0, edge = 0, most = Infinity }) {
  const dpr = window.devicePixelRatio || 1;
  const css = Math.min(most, (room - gap * (perRow - 1)) / perRow - edge);
  const k = Math.floor((css * dpr) / FRAME.width);
  const shown = Math.max(1, k);
  for (const c of canvases) {
    c.style.width = `${(FRAME.width * shown) / dpr}px`;
    c.style.height = `${(FRAME.height * shown) / dpr}px`;
  }
  return k;
}

// A picture that would show next to nothing on the player is said so, with what helps: the
// core's words, the command line's too.
function advice(r, rows) {
  const warnings = r.advice.map((said, i) => (!said ? ''
    : `${rows.length === 1 ? 'It' : `Picture ${i + 1}`} comes out ${said}.`));
  if (r.inverted.length) warnings.unshift(`${r.inverted.join(', ')}: ${r.invertedNote}.`);
  return [...(r.readings ?? []), r.note, ...warnings].filter(Boolean).join(' ');
}

// A JPEG is decoded by the browser, whose decoder rounds otherwise than the command line's
// libjpeg-turbo: said beside its preview, as the README says it.
const isJpeg = (f) => /^image\/jpe?g$/.test(f.type) || /\.jpe?g$/i.test(f.name);
const JPEG_NOTE = 'A JPEG is decoded by this browser, a shade apart from the command line\'s decoder: diffused, ' +
  'its frame may differ from the command line\'s by a few hundred of the 3072 pixels (with a threshold, by one or two).';

// The files' bytes copied for the worker, which is given them (not a copy of the copies).
const copies = (files) => files.map((f) => ({
  ...f, bytes: f.bytes ? f.bytes.slice(0) : null, rgba: f.rgba ? f.rgba.slice(0) : null,
}));
const buffers = (files) => files.flatMap((f) => [f.bytes, f.rgba].filter(Boolean));

export class Preview {
  // `call`: the worker bridge; `options()`: the settings as they are; `labelOf(row)` and
  // `groupOf(row)`: a row in words; `refused(e)`: says a failed conversion; `replaced()`:
  // a new conversion is shown (what was touched up in the one before is gone).
  constructor({ call, options, labelOf, groupOf, refused, replaced }) {
    Object.assign(this, { call, options, labelOf, groupOf, refused, replaced });
    this.box = $('.preview');
    this.player = new Player($('.preview-player', this.box), $('[data-action=preview-play]', this.box));
    this.seq = 0;
    this.close();
  }

  get isOpen() { return this.pending !== null; }
  get ready() { return this.frames !== null; }
  get canvases() { return [...this.box.querySelectorAll('.preview-frames canvas')]; }

  // The files for `rows`, converted and shown.
  open(rows, files) {
    this.pending = { rows, files };
    return this.refresh();
  }

  #working(busy) {
    const working = $('.working', this.box);
    working.hidden = !busy;
    working.textContent = 'working…';
    $('button[data-action=apply]', this.box).disabled = busy;
  }

  // How far the conversion under way got, in its "working…" line.
  progress(text) {
    const working = $('.working', this.box);
    if (!working.hidden) working.textContent = text;
  }

  async refresh() {
    const pending = this.pending;
    if (!pending) return;
    // One conversion at a time: what changes while one is made (a drag, a held key) is
    // converted once it is done, as it then is, so the preview never falls behind.
    if (this.converting) {
      this.again = true;
      return;
    }
    const seq = ++this.seq;
    this.frames = null;
    this.#working(true);
    const files = copies(pending.files);
    const request = this.options(), slots = pending.rows.length;
    let r = null, failure = null;
    this.converting = true;
    try {
      // A large picture shows first as converted from fewer pixels, at once; Apply waits for
      // the exact conversion, which follows.
      r = await this.call('prepare', { files, request, slots, reduced: true }, buffers(files));
      if (r.reduced && this.pending === pending && seq === this.seq) {
        this.#shown(r, pending);
        const again = copies(pending.files);
        r = await this.call('prepare', { files: again, request, slots }, buffers(again));
      }
    } catch (e) {
      failure = e;
    }
    this.converting = false;
    if (this.again) {
      this.again = false;
      if (this.pending === pending && !failure) this.#shown(r, pending);
      return this.refresh();
    }
    if (this.pending !== pending || seq !== this.seq) return;
    this.#working(false);
    // A setting the core refuses for a picture already shown (a word too long for a line of
    // the words over it) leaves the preview open, saying why, until the settings are changed;
    // a picture refused outright closes it.
    if (failure && this.shown === pending && !failure.stopped) {
      $('.note', this.box).textContent = `${failure.message}.`;
      $('button[data-action=apply]', this.box).disabled = true;
      this.layout();
      // (Where the preview scrolls on its own, large text on a small screen: scrolled just
      // enough for the refusal's first line to show above Apply.)
      const note = $('.note', this.box), r = note.getBoundingClientRect(), box = this.box.getBoundingClientRect();
      const line = parseFloat(getComputedStyle(note).lineHeight) || 24;
      const actions = $('.preview-actions', this.box).getBoundingClientRect().height;
      const over = r.top + line - (Math.min(box.bottom, window.innerHeight) - actions);
      if (over > 0) this.box.scrollTop += Math.min(over, r.top - Math.max(box.top, 0));
      return;
    }
    if (failure) {
      this.refused(failure);
      this.close();
      return;
    }
    this.#shown(r, pending);
    this.frames = r.frames;
  }

  // A conversion shown: the frames, and pixels to touch up, kept only once it is exact.
  #shown(r, pending) {
    this.shown = pending;
    this.replaced();
    this.frames = null;
    this.pixels = r.pixels;
    this.steps = new History();
    this.#show(r, pending);
    performance.mark(r.reduced ? 'quorvane-preview-quick' : 'quorvane-preview');
  }

  #show(r, pending) {
    const box = this.box;
    const holder = $('.preview-frames', box);
    holder.replaceChildren();
    r.previews.forEach((rgba, i) => {
      const canvas = document.createElement('canvas');
      canvas.width = FRAME.width;
      canvas.height = FRAME.height;
      canvas.tabIndex = -1;
      canvas.setAttribute('role', 'img');
      canvas.setAttribute('aria-label', `new ${this.labelOf(pending.rows[i])}`);
      drawFrame(canvas, rgba);
      const edit = document.createElement('button');
      edit.type = 'button';
      edit.dataset.action = 'edit-preview';
      edit.dataset.index = String(i);
      edit.textContent = 'Touch up';
      edit.setAttribute('aria-label', `Touch up the new ${this.labelOf(pending.rows[i])}`);
      const frame = document.createElement('div');
      frame.className = 'frame';
      frame.append(canvas, edit);
      holder.append(frame);
    });
    this.layout();
    const names = pending.files.map((f) => f.name).join(', ');
    $('.preview-target span', box).textContent = pending.rows.length === 1
      ? `${names} as the ${this.labelOf(pending.rows[0])}`
      : `${names} as the ${this.groupOf(pending.rows[0])} animation`;
    this.#source(pending);
    // An animation's new frames played at the player's pace, before they are applied.
    const animation = pending.rows.length > 1;
    $('[data-action=preview-play]', box).hidden = !animation;
    $('.preview-player', box).hidden = !animation;
    if (animation && !this.player.playing) {
      $('.preview-player', box).getContext('2d').drawImage(this.canvases[0], 0, 0);
    }
    $('.note', box).textContent = [advice(r, pending.rows), pending.files.some(isJpeg) ? JPEG_NOTE : ''].filter(Boolean).join(' ');
    // The focus goes to Apply when the preview opens (once Apply can be used: a quick first
    // preview leaves it to the exact one); a setting changed keeps its own.
    const opening = box.hidden;
    box.hidden = false;
    this.#cover(true);
    this.layout();
    // Opened, the settings and the preview are brought into view together.
    if (opening) $('.workbench').scrollIntoView({ block: 'start' });
    if (opening || this.focusApply) {
      this.focusApply = Boolean(r.reduced);
      if (!r.reduced) $('button[data-action=apply]', box).focus({ preventScroll: true });
    }
  }

  // One picture as large as the pane allows, up to 5 CSS pixels a frame pixel; an
  // animation's four to a line. Never taller than leaves the preview, its Apply and its note
  // on the screen, with room for the settings where they lie below it (a phone held upright).
  layout() {
    const holder = $('.preview-frames', this.box), canvases = this.canvases;
    if (!canvases.length) return;
    const room = holder.clientWidth, gap = parseFloat(getComputedStyle(holder).rowGap) || 0;
    const rows = Math.ceil(canvases.length / 4);
    let high = Infinity;
    if (!this.box.hidden) {
      this.#cover(true);  // (the screen turned: it may now be a phone's, or no longer)
      const bench = $('.workbench'), style = getComputedStyle(bench);
      const below = style.getPropertyValue('--settings-below').trim() === '1';
      const status = $('.picture-status', bench), statusHigh = status.getClientRects().length ? status.getBoundingClientRect().height : 0;
      const others = this.box.getBoundingClientRect().height - holder.getBoundingClientRect().height;
      const framesAround = holder.getBoundingClientRect().height - rows * canvases[0].getBoundingClientRect().height;
      const settings = below ? Math.max(window.innerHeight * 0.2, 4.5 * parseFloat(style.fontSize)) : 0;
      const pad = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom) + 2 * parseFloat(style.rowGap || 0);
      high = (window.innerHeight - others - framesAround - statusHigh - settings - pad) / rows;
    }
    const tallest = Math.max(2 * FRAME.height / (window.devicePixelRatio || 1), high) * (FRAME.width / FRAME.height);
    if (canvases.length === 1) sizeFrames(canvases, { room, most: Math.min(5 * FRAME.width, tallest) });
    else sizeFrames(canvases, { room, perRow: 4, gap, most: Math.min(3 * FRAME.width, tallest) });
  }

  // A touched-up picture's pixels, packed by the core, into the preview.
  // `pending`: the preview the touch-up was made on, when it was asked for; a touch-up of a
  // preview closed or replaced since is dropped, never written into another's frames.
  async store(index, pixels, pending = this.pending) {
    if (this.pending !== pending || !this.pixels) return;
    this.pixels[index] = pixels;
    const r = await this.call('pack', { pixels });
    if (this.pending !== pending) return;
    this.frames[index] = r.frame;
    drawFrame(this.canvases[index], r.rgba);
  }

  // The picture chosen, small, before the preview of what the player will show: the first
  // file's, where this browser can show it.
  #source(pending) {
    const img = $('.preview-target img', this.box), file = pending.files[0];
    if (this.sourceOf === file) return;
    this.#dropSource();
    this.sourceOf = file;
    let url = null;
    if (file.bytes && file.shown) url = URL.createObjectURL(new Blob([file.bytes], { type: file.type || 'application/octet-stream' }));
    else if (file.rgba) {
      const c = document.createElement('canvas');
      c.width = file.width;
      c.height = file.height;
      c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(file.rgba.slice(0)), file.width, file.height), 0, 0);
      url = c.toDataURL();
    }
    if (!url) return;
    this.sourceUrl = url.startsWith('blob:') ? url : null;
    img.onload = () => { img.hidden = false; this.layout(); };
    img.onerror = () => { img.hidden = true; };
    img.alt = `${file.name}, as chosen`;
    img.src = url;
  }

  #dropSource() {
    const img = $('.preview-target img', this.box);
    img.hidden = true;
    img.removeAttribute('src');
    if (this.sourceUrl) URL.revokeObjectURL(this.sourceUrl);
    this.sourceUrl = null;
    this.sourceOf = null;
  }

  // The new animation played, or stopped, at the player's pace (`ms` a frame).
  togglePlay(ms) {
    this.player.toggle(() => this.canvases, ms);
  }

  close() {
    this.player?.stop();
    if (this.box) this.#dropSource();
    this.pending = null;
    this.frames = null;
    this.pixels = null;
    this.steps = null;
    this.box.hidden = true;
    this.#cover(false);
  }

  // On a phone the preview and its settings are the whole screen while it is open (the rest
  // of the page inert behind them); on a wide one they lie in the page.
  #cover(open) {
    const bench = $('.workbench');
    bench.classList.toggle('previewing', open);
    const covering = open && getComputedStyle(bench).position === 'fixed';
    document.body.classList.toggle('previewing', covering);
    for (const e of [$('header'), ...document.querySelectorAll('main > *, #pictures > *')]) {
      if (e !== bench && !e.contains(bench) && e.id !== 'editor') e.inert = covering;
    }
  }
}
