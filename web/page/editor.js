// The editor of one frame: the frame large in the player's colours, a grid, and tools (pen,
// eraser, line, rectangle, flood fill, text, a selection to move, copy and paste) by mouse,
// touch and keyboard. What it edits and where a change goes is the page's: each stroke is
// handed to `target.commit`, which makes it a step of the page's undo (or of the preview's).
import { FRAME } from './core.js';
import * as draw from './drawing.js';
import { Player } from './player.js';

const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

const TOOL_HELP = {
  pen: 'Pen: lights pixels.', eraser: 'Eraser: darkens pixels.',
  line: 'Line: from where it starts to where it ends.', rect: 'Rectangle: corner to corner.',
  fill: 'Fill: lights (or, on a lit pixel, darkens) the area joined to it.',
  text: 'Text: placed where clicked, or centred.', select: 'Select: drag out an area, then drag it to move it.',
  hand: 'Hand: drag to move the view; pinch, the wheel or + and − zoom.',
};

// Screen pixels a frame pixel: at most this many, and the grid from GRID_FROM device pixels.
const MOST_SCALE = 32, GRID_FROM = 8;
// The overlay's pixels a frame pixel at most (a larger zoom stretches it): its memory bounded.
const OVERLAY_MOST = 32;
// The onion skin's shades: the frame before, the frame after.
const ONION_BEFORE = 'rgba(230, 120, 60, 0.45)', ONION_AFTER = 'rgba(90, 200, 120, 0.45)';

export class Editor {
  // `plan`: the core's plan (its colours and fonts); `say`: the page's message line.
  constructor({ plan, say }) {
    this.plan = plan;
    this.say = say;
    this.root = $('#editor');
    this.canvas = $('canvas[data-editor]', this.root);
    this.overlay = $('canvas.editor-overlay', this.root);
    this.status = $('.editor-state', this.root);
    this.tool = 'pen';
    this.cursor = { x: 32, y: 24 };
    this.anchor = null;       // where a line, a rectangle or a selection began (keyboard)
    this.selection = null;    // { x, y, w, h }
    this.clipboard = null;    // { w, h, pixels }
    this.gesture = null;      // what the pointer is doing
    this.target = null;
    this.player = new Player($('canvas.editor-player', this.root), $('[data-action=editor-play]', this.root));
    this.strokeTimes = [];
    this.touches = new Map();  // the fingers on the frame: where each is
    // The text tool's font, alignment and outline: the core's picture request's, as
    // text:WORDS takes them.
    for (const o of plan.options.filter((n) => n.group === 'text' && n.kind === 'choice')) {
      const select = $(`select[name=${o.name}]`, this.root);
      if (!select) continue;
      select.replaceChildren(...o.choices.map((c) => new Option(o.name === 'font'
        ? c.name.replace(/^(\d+)x(\d+)$/, '$1 × $2') : c.label, c.name)));
      select.value = o.default;
    }
    this.#wire();
  }

  get isOpen() { return !this.root.hidden; }

  // Opens on a frame: `target` { title, pixels, commit(pixels), undo(), redo(), onion()
  // ({ before, after }: the neighbouring frames' pixels, either missing at an end), next(),
  // frames() (canvases to play), at (this frame's place among them, where Play begins),
  // arrange(how) (the frame duplicated, moved 'earlier' or 'later', or the animation
  // reversed), close() }.
  open(target) {
    const started = performance.now();
    this.stopPlaying();
    this.target = target;
    this.pixels = target.pixels.slice();
    this.selection = null;
    this.anchor = null;
    this.cursor = { x: FRAME.width / 2, y: FRAME.height / 2 };  // each frame opens with the cursor in its middle
    $('.editor-title', this.root).textContent = target.title;
    $('[data-action=copy-next]', this.root).disabled = !target.hasNext;
    $('input[name=onion]', this.root).disabled = !target.onion;
    for (const b of $$('[data-action^=frame-]', this.root)) b.disabled = !target.arrange;
    $('[data-action=editor-play]', this.root).disabled = !target.frames;
    const opening = this.root.hidden;
    this.root.hidden = false;
    if (opening) this.#cover(true);
    this.#fit();
    this.render();
    this.canvas.focus({ preventScroll: true });
    performance.measure('quorvane-editor-open', { start: started, end: performance.now() });
  }

  // Shows the pixels the page now holds for the frame (after an undo or a redo).
  reload(pixels) {
    if (!this.isOpen) return;
    this.pixels = pixels.slice();
    this.render();
  }

  close() {
    if (!this.isOpen) return;
    this.stopPlaying();
    this.root.hidden = true;
    this.#cover(false);
    const target = this.target;
    this.target = null;
    target?.close?.();
  }

  // The editor over the whole page, the page behind it inert, and a step of the browser's
  // history of its own: a phone's Back closes the editor, not the page.
  #cover(open) {
    if (open) {
      this.behind = new Map([$('header'), ...$$('main > *')].filter((e) => e !== this.root).map((e) => [e, e.inert]));
      for (const e of this.behind.keys()) e.inert = true;
    } else {
      for (const [e, was] of this.behind ?? []) e.inert = was;
    }
    document.body.classList.toggle('editing', open);
    if (open && history.state?.editor !== true) history.pushState({ ...history.state, editor: true }, '');
    else if (!open && history.state?.editor === true) {
      this.leaving = true;
      history.back();
    }
  }

  // The frame as large as its place on the screen allows, at least 4 and at most 12 CSS
  // pixels a pixel, a frame pixel always a whole number of device pixels; zoomed, larger or
  // smaller, in a view that pans. Fitted again (the screen turned), it keeps its zoom.
  #fit() {
    const view = $('.editor-view', this.root), tools = $('.editor-tools', this.root), head = $('.editor-head', this.root);
    // Its rows of buttons in lines that scroll sideways where, wrapped, they would not fit.
    this.root.classList.remove('compact');
    const title = $('.editor-title', this.root);
    if (tools.scrollHeight > tools.clientHeight + 1 || head.getBoundingClientRect().height > 1.8 * title.getBoundingClientRect().height + 8) {
      this.root.classList.add('compact');
    }
    const ratio = this.scale && this.fittedScale ? this.scale / this.fittedScale : 1;
    this.room = view.clientWidth;
    this.high = view.clientHeight;
    this.fittedScale = this.#fitted();
    this.#scaleTo(this.fittedScale * (this.keepZoom ? ratio : 1));
  }

  // Zoomed to `scale` CSS pixels a frame pixel (rounded to whole device pixels), the frame
  // point `at` ({ x, y } in frame pixels; by default the view's middle) kept where it is.
  #scaleTo(wanted, at = null) {
    const view = $('.editor-view', this.root), stage = $('.editor-stage', this.root);
    const dpr = window.devicePixelRatio || 1;
    const device = Math.max(2, Math.min(MOST_SCALE * dpr, Math.round(wanted * dpr)));
    const scale = device / dpr, old = this.scale;
    const focus = at ?? (old ? { x: (view.scrollLeft + view.clientWidth / 2) / old, y: (view.scrollTop + view.clientHeight / 2) / old } : null);
    const screenAt = focus && old ? { x: focus.x * old - view.scrollLeft, y: focus.y * old - view.scrollTop } : null;
    this.scale = scale;
    this.canvas.dataset.scale = String(scale);
    for (const c of [this.canvas, this.overlay]) {
      c.style.width = `${FRAME.width * scale}px`;
      c.style.height = `${FRAME.height * scale}px`;
    }
    stage.style.width = `${FRAME.width * scale}px`;
    stage.style.height = `${FRAME.height * scale}px`;
    if (screenAt) {
      view.scrollLeft = focus.x * scale - screenAt.x;
      view.scrollTop = focus.y * scale - screenAt.y;
    }
    // The overlay drawn in device pixels, so its lines are sharp.
    const over = Math.min(device, OVERLAY_MOST);
    this.overlay.width = FRAME.width * over;
    this.overlay.height = FRAME.height * over;
    this.device = over;
    $('.zoom-level', this.root).textContent = `${Math.round((scale / this.fittedScale) * 100)} %`;
    // The grid, drawn once for this size, wherever a frame pixel is large enough for it.
    this.grid = null;
    if (device >= GRID_FROM) {
      this.grid = new OffscreenCanvas(FRAME.width * over, FRAME.height * over);
      const g = this.grid.getContext('2d');
      g.strokeStyle = 'rgba(128, 128, 128, 0.35)';
      g.lineWidth = 1;
      g.beginPath();
      for (let x = 1; x < FRAME.width; x++) { g.moveTo(x * over + 0.5, 0); g.lineTo(x * over + 0.5, FRAME.height * over); }
      for (let y = 1; y < FRAME.height; y++) { g.moveTo(0, y * over + 0.5); g.lineTo(FRAME.width * over, y * over + 0.5); }
      g.stroke();
    }
    this.canvas.dataset.grid = String(this.grid !== null);
  }

  #fitted() {
    const dpr = window.devicePixelRatio || 1;
    const fits = Math.floor(Math.min(this.room / FRAME.width, this.high / FRAME.height) * dpr) / dpr;
    return Math.max(4, Math.min(12, fits));
  }

  // A step of zoom, in (+1) or out (-1), about a frame point.
  zoom(steps, at = null) {
    const factor = steps > 0 ? 1.25 : 0.8;
    let wanted = this.scale * factor ** Math.abs(steps);
    // At least one whole device pixel's change a step.
    const dpr = window.devicePixelRatio || 1;
    if (Math.round(wanted * dpr) === Math.round(this.scale * dpr)) wanted = this.scale + Math.sign(steps) / dpr;
    this.#scaleTo(wanted, at);
    this.render();
  }

  // The frame's pixels into its canvas, one 32-bit word a pixel, in the player's colours.
  render() {
    if (!this.image) {
      const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
      const word = (c) => new Uint32Array(new Uint8ClampedArray([...hex(c), 255]).buffer)[0];
      this.image = new ImageData(FRAME.width, FRAME.height);
      this.words = new Uint32Array(this.image.data.buffer);
      this.colours = [word(this.plan.colours.dark), word(this.plan.colours.lit)];
    }
    for (let i = 0; i < FRAME.width * FRAME.height; i++) this.words[i] = this.colours[this.pixels[i]];
    this.canvas.getContext('2d').putImageData(this.image, 0, 0);
    this.#renderOverlay();
    const lits = this.pixels.reduce((n, v) => n + v, 0);
    this.status.textContent = `${TOOL_HELP[this.tool]} Cursor ${this.cursor.x}, ${this.cursor.y}` +
      `${this.anchor ? ` (from ${this.anchor.x}, ${this.anchor.y})` : ''}` +
      `${this.selection ? `; selected ${this.selection.w} × ${this.selection.h} at ${this.selection.x}, ${this.selection.y}` : ''}` +
      `; ${lits} pixels lit.`;
  }

  // The grid, the neighbouring frame faintly (onion skin), the selection and the cursor.
  #renderOverlay() {
    const s = this.device, g = this.overlay.getContext('2d');
    g.clearRect(0, 0, this.overlay.width, this.overlay.height);
    // The frame before in a warm shade, the one after in a cool one.
    const onion = $('input[name=onion]', this.root).checked && this.target?.onion?.();
    const skins = onion ? [[onion.before, ONION_BEFORE], [onion.after, ONION_AFTER]] : [];
    for (const [skin, shade] of skins) {
      if (!skin) continue;
      g.fillStyle = shade;
      for (let i = 0; i < FRAME.width * FRAME.height; i++) {
        if (skin[i] && !this.pixels[i]) g.fillRect((i % FRAME.width) * s + s / 4, Math.floor(i / FRAME.width) * s + s / 4, s / 2, s / 2);
      }
    }
    if (this.grid) g.drawImage(this.grid, 0, 0);
    if (this.selection) {
      const { x, y, w, h } = this.selection;
      g.setLineDash([4, 3]);
      g.strokeStyle = '#f0f0f0';
      g.lineWidth = 2;
      g.strokeRect(x * s + 1, y * s + 1, w * s - 2, h * s - 2);
      g.setLineDash([]);
    }
    if (this.anchor) {
      g.strokeStyle = '#e0b040';
      g.lineWidth = 2;
      g.strokeRect(this.anchor.x * s + 1, this.anchor.y * s + 1, s - 2, s - 2);
    }
    g.strokeStyle = '#ff5050';
    g.lineWidth = 2;
    g.strokeRect(this.cursor.x * s + 1, this.cursor.y * s + 1, s - 2, s - 2);
  }

  // A finished stroke (or action) goes to the page: one step of its undo.
  #commit() {
    if (!this.target) return;
    this.target.commit(this.pixels.slice());
  }

  // --- the tools -------------------------------------------------------------------------------

  selectTool(tool) {
    this.tool = tool;
    this.anchor = null;
    for (const b of $$('[data-tool]', this.root)) b.setAttribute('aria-pressed', String(b.dataset.tool === tool));
    $('.text-settings', this.root).hidden = tool !== 'text';
    $('.rect-settings', this.root).hidden = tool !== 'rect';
    if (tool !== 'select') this.selection = null;
    this.render();
  }

  // The text as the settings say, placed with its first line's top at `at` (or centred): the
  // picture request's text options, as the command line's --font, --align, --text-outline and
  // --text-at give them.
  async placeText(at) {
    const words = $('input[name=text]', this.root).value;
    const request = { font: $('select[name=font]', this.root).value, align: $('select[name=align]', this.root).value,
      outline: $('select[name=outline]', this.root).value, overlay: at ? `${at.x},${at.y}` : '' };
    const r = await this.target.text(this.pixels.slice(), words, request);
    if (!r) return;
    this.pixels = r;
    this.render();
    this.#commit();
  }

  // A pixel where the tool works at once: pen, eraser, fill, text; the others start there.
  #toolAt(pt, fromKeyboard) {
    const p = this.pixels;
    switch (this.tool) {
      case 'pen': draw.set(p, pt.x, pt.y, 1); break;
      case 'eraser': draw.set(p, pt.x, pt.y, 0); break;
      case 'fill': draw.fillFrom(p, pt.x, pt.y); break;
      case 'text': this.placeText(pt); return false;
      default: return false;
    }
    if (fromKeyboard) this.#commit();
    return true;
  }

  // Space at the cursor: the tool's work, or its start and then its end.
  #keyboardUse() {
    const pt = { ...this.cursor };
    if (['line', 'rect', 'select'].includes(this.tool)) {
      if (!this.anchor) {
        this.anchor = pt;
        if (this.tool === 'select') this.selection = null;
      } else {
        const a = this.anchor;
        this.anchor = null;
        if (this.tool === 'line') draw.line(this.pixels, a.x, a.y, pt.x, pt.y, 1);
        else if (this.tool === 'rect') draw.rect(this.pixels, a.x, a.y, pt.x, pt.y, 1, this.#filled());
        else this.selection = draw.area(a.x, a.y, pt.x, pt.y);
        if (this.tool !== 'select') this.#commit();
      }
    } else {
      this.#toolAt(pt, true);
    }
    this.render();
  }

  #filled() { return $('input[name=filled]', this.root).checked; }

  // --- actions on the whole frame (or, for a shift, the selection) -------------------------------

  act(action) {
    const p = this.pixels;
    const moves = { 'shift-left': [-1, 0], 'shift-right': [1, 0], 'shift-up': [0, -1], 'shift-down': [0, 1] };
    if (moves[action]) {
      const [dx, dy] = moves[action];
      if (this.selection) {
        const clip = draw.copy(p, this.selection);
        draw.clearArea(p, this.selection);
        this.selection = { ...this.selection, x: this.selection.x + dx, y: this.selection.y + dy };
        draw.paste(p, clip, this.selection.x, this.selection.y);
      } else {
        draw.shift(p, dx, dy);
      }
    } else {
      switch (action) {
        case 'flip-h': draw.flipH(p); break;
        case 'flip-v': draw.flipV(p); break;
        case 'turn': draw.turn(p); break;
        case 'invert': draw.invert(p); break;
        case 'clear': draw.fillAll(p, 0); break;
        case 'fill': draw.fillAll(p, 1); break;
        case 'copy':
          this.clipboard = draw.copy(p, this.selection ?? { x: 0, y: 0, w: FRAME.width, h: FRAME.height });
          this.say(`Copied ${this.clipboard.w} × ${this.clipboard.h} pixels.`, true);
          return;
        case 'paste': {
          if (!this.clipboard) return this.say('Nothing is copied yet: select an area and Copy first.');
          const at = this.selection ?? (this.clipboard.w === FRAME.width ? { x: 0, y: 0 } : this.cursor);
          draw.paste(p, this.clipboard, at.x, at.y);
          this.selection = { x: at.x, y: at.y, w: this.clipboard.w, h: this.clipboard.h };
          if (this.tool !== 'select') this.selectTool('select');
          break;
        }
        default: return;
      }
    }
    this.render();
    this.#commit();
  }

  // --- the animation -----------------------------------------------------------------------------

  togglePlay() {
    if (this.player.playing) return this.stopPlaying();
    const frames = this.target?.frames?.();
    if (!frames?.length) return;
    const rate = Math.min(30, Math.max(1, Number($('input[name=rate]', this.root).value) || 10));
    // From the frame being edited, so that a part of the animation is seen from where it is.
    this.player.start(() => frames, 1000 / rate, this.target?.at ?? 0);
    this.player.screen.hidden = false;
  }

  stopPlaying() {
    this.player.stop();
  }

  // --- pointer and keyboard ------------------------------------------------------------------------

  #point(e) {
    const r = this.canvas.getBoundingClientRect();
    return {
      x: Math.min(FRAME.width - 1, Math.max(0, Math.floor((e.clientX - r.left) / (r.width / FRAME.width)))),
      y: Math.min(FRAME.height - 1, Math.max(0, Math.floor((e.clientY - r.top) / (r.height / FRAME.height)))),
    };
  }

  // How long a pointer's move took to show: from the event to the frame drawn, and of that
  // the page's own work, from its handler's start.
  #shown(e, started) {
    const end = performance.now();
    performance.measure('quorvane-stroke', { start: e.timeStamp, end });
    performance.measure('quorvane-stroke-work', { start: started, end });
  }

  // Where two fingers are: their middle on the screen, and how far apart.
  #fingers() {
    const [a, b] = [...this.touches.values()];
    return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2, apart: Math.max(1, Math.hypot(a.x - b.x, a.y - b.y)) };
  }

  // The frame point (in frame pixels, not rounded) under a screen point.
  #framePoint(clientX, clientY) {
    const r = this.canvas.getBoundingClientRect();
    return { x: (clientX - r.left) / this.scale, y: (clientY - r.top) / this.scale };
  }

  // The view scrolled so that frame point `at` lies under screen point (x, y).
  #panTo(at, x, y) {
    const view = $('.editor-view', this.root), r = view.getBoundingClientRect();
    view.scrollLeft = at.x * this.scale - (x - r.left - view.clientLeft);
    view.scrollTop = at.y * this.scale - (y - r.top - view.clientTop);
  }

  #down(e) {
    const started = performance.now();
    if (e.button !== undefined && e.button !== 0) return;
    e.preventDefault();
    this.canvas.focus({ preventScroll: true });
    this.canvas.setPointerCapture?.(e.pointerId);
    if (e.pointerType === 'touch') this.touches.set(e.pointerId, { x: e.clientX, y: e.clientY });
    // A second finger: what the first began is let go, and the two zoom and pan the view.
    if (this.touches.size >= 2) {
      if (this.gesture?.base) this.pixels = this.gesture.base;
      if (this.gesture?.kind === 'move') this.selection = this.gesture.from;
      const f = this.#fingers();
      this.gesture = { kind: 'pinch', at: this.#framePoint(f.x, f.y), apart: f.apart, scale: this.scale };
      this.render();
      return;
    }
    if (this.tool === 'hand') {
      const view = $('.editor-view', this.root);
      this.gesture = { kind: 'pan', x: e.clientX, y: e.clientY, left: view.scrollLeft, top: view.scrollTop };
      return;
    }
    const pt = this.#point(e);
    this.cursor = pt;
    this.anchor = null;
    const base = this.pixels.slice();
    const s = this.selection;
    if (this.tool === 'select' && s && pt.x >= s.x && pt.x < s.x + s.w && pt.y >= s.y && pt.y < s.y + s.h) {
      const clip = draw.copy(base, s);
      this.gesture = { kind: 'move', start: pt, base: draw.clearArea(base.slice(), s), clip, from: { ...s } };
    } else if (['line', 'rect', 'select'].includes(this.tool)) {
      this.gesture = { kind: this.tool, start: pt, base };
      if (this.tool === 'select') this.selection = draw.area(pt.x, pt.y, pt.x, pt.y);
      else this.#shape(pt);
    } else {
      const drawing = this.#toolAt(pt, false);
      this.gesture = drawing && (this.tool === 'pen' || this.tool === 'eraser')
        ? { kind: 'stroke', last: pt, base } : null;
      if (drawing && !this.gesture) this.#commit();
    }
    this.render();
    this.#shown(e, started);
  }

  #shape(pt) {
    const g = this.gesture;
    this.pixels = g.base.slice();
    if (g.kind === 'line') draw.line(this.pixels, g.start.x, g.start.y, pt.x, pt.y, 1);
    else draw.rect(this.pixels, g.start.x, g.start.y, pt.x, pt.y, 1, this.#filled());
  }

  #move(e) {
    const started = performance.now();
    if (this.touches.has(e.pointerId)) this.touches.set(e.pointerId, { x: e.clientX, y: e.clientY });
    const g = this.gesture;
    if (!g) return;
    if (g.kind === 'pinch') {
      if (this.touches.size < 2) return;
      const f = this.#fingers();
      this.#scaleTo(g.scale * (f.apart / g.apart));
      this.#panTo(g.at, f.x, f.y);
      this.render();
      return;
    }
    if (g.kind === 'pan') {
      const view = $('.editor-view', this.root);
      view.scrollLeft = g.left - (e.clientX - g.x);
      view.scrollTop = g.top - (e.clientY - g.y);
      return;
    }
    const pt = this.#point(e);
    this.cursor = pt;
    if (g.kind === 'stroke') {
      draw.line(this.pixels, g.last.x, g.last.y, pt.x, pt.y, this.tool === 'pen' ? 1 : 0);
      g.last = pt;
    } else if (g.kind === 'line' || g.kind === 'rect') {
      this.#shape(pt);
    } else if (g.kind === 'select') {
      this.selection = draw.area(g.start.x, g.start.y, pt.x, pt.y);
    } else if (g.kind === 'move') {
      const x = g.from.x + pt.x - g.start.x, y = g.from.y + pt.y - g.start.y;
      this.pixels = draw.paste(g.base.slice(), g.clip, x, y);
      this.selection = { ...g.from, x, y };
    }
    this.render();
    this.#shown(e, started);
  }

  #up(e) {
    const g = this.gesture;
    const finger = this.touches.delete(e.pointerId);
    if (!g) return;
    // A pinch ends with its fingers; the finger left does not draw.
    if (g.kind === 'pinch') {
      if (this.touches.size === 0) this.gesture = null;
      return;
    }
    if (e.type === 'pointercancel' && finger && g.base) {
      this.pixels = g.base;
      this.gesture = null;
      this.render();
      return;
    }
    this.#move(e);
    this.gesture = null;
    if (!['select', 'pan'].includes(g.kind)) this.#commit();
  }

  #key(e) {
    const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    const ctrl = e.ctrlKey || e.metaKey;
    if (arrows[e.key]) {
      e.preventDefault();
      if (e.shiftKey) return this.act(`shift-${e.key.slice(5).toLowerCase()}`);
      const [dx, dy] = arrows[e.key];
      this.cursor = { x: Math.min(FRAME.width - 1, Math.max(0, this.cursor.x + dx)), y: Math.min(FRAME.height - 1, Math.max(0, this.cursor.y + dy)) };
      this.render();
    } else if (e.key === ' ' || e.key === 'Enter') {
      e.preventDefault();
      this.#keyboardUse();
    } else if (ctrl && e.key.toLowerCase() === 'z') {
      e.preventDefault();
      if (e.shiftKey) this.target?.redo(); else this.target?.undo();
    } else if (ctrl && e.key.toLowerCase() === 'y') {
      e.preventDefault();
      this.target?.redo();
    } else if (ctrl && e.key.toLowerCase() === 'c') {
      e.preventDefault();
      this.act('copy');
    } else if (ctrl && e.key.toLowerCase() === 'v') {
      e.preventDefault();
      this.act('paste');
    }
  }

  #wire() {
    this.canvas.addEventListener('pointerdown', (e) => this.#down(e));
    this.canvas.addEventListener('pointermove', (e) => this.#move(e));
    this.canvas.addEventListener('pointerup', (e) => this.#up(e));
    this.canvas.addEventListener('pointercancel', (e) => this.#up(e));
    this.canvas.addEventListener('keydown', (e) => this.#key(e));
    // Escape, from anywhere in the editor: a selection let go, then the editor closed.
    this.root.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();  // not the preview's Escape too
      if (this.anchor || this.selection) {
        this.anchor = null;
        this.selection = null;
        this.render();
      } else {
        this.close();
      }
    });
    // The wheel zooms about the point under it.
    $('.editor-view', this.root).addEventListener('wheel', (e) => {
      e.preventDefault();
      if (e.deltaY) this.zoom(e.deltaY < 0 ? 1 : -1, this.#framePoint(e.clientX, e.clientY));
    }, { passive: false });
    this.root.addEventListener('click', (e) => {
      const tool = e.target.closest('[data-tool]');
      if (tool) return this.selectTool(tool.dataset.tool);
      const action = e.target.closest('[data-action]')?.dataset.action;
      switch (action) {
        case 'done': return this.close();
        case 'editor-undo': return this.target?.undo();
        case 'editor-redo': return this.target?.redo();
        case 'text-centred': return this.placeText(null);
        case 'copy-next': return this.target?.next();
        case 'frame-duplicate': case 'frame-earlier': case 'frame-later': case 'frame-reverse':
          return this.target?.arrange?.(action.slice('frame-'.length));
        case 'editor-play': return this.togglePlay();
        case 'zoom-in': return this.zoom(1);
        case 'zoom-out': return this.zoom(-1);
        default: if (action) this.act(action);
      }
    });
    $('input[name=onion]', this.root).addEventListener('change', () => this.render());
    window.addEventListener('resize', () => {
      if (!this.isOpen) return;
      this.keepZoom = true;
      this.#fit();
      this.keepZoom = false;
      this.render();
    });
    // Back, with the editor open, closes it.
    window.addEventListener('popstate', () => {
      // (The step back taken by closing it: an editor opened again meanwhile keeps a step.)
      if (this.leaving) {
        this.leaving = false;
        if (this.isOpen) history.pushState({ ...history.state, editor: true }, '');
      } else if (this.isOpen) {
        this.close();
      }
    });
  }
}
