// Animate, for the start and quit rows: an effect that makes the whole animation from words
// or a picture (scrolled, typed, faded, slid, zoomed, carried), its controls built from the
// core's table of effects, the frames made by the core as the command line makes them,
// previewed and playing at the player's pace, then applied as one step of undo.
import { FRAME } from './core.js';
import { drawFrame } from './preview.js';

const CHOICE_LABELS = {
  direction: { left: 'to the left', right: 'to the right', up: 'upwards', down: 'downwards' },
  span: { in: 'in: whole at the end', out: 'out: whole at the start', through: 'through: whole in the middle' },
  by: { letter: 'a letter at a time', word: 'a word at a time' },
};
const OPTION_LABELS = { direction: 'Direction', span: 'In or out', by: 'Typed', cursor: 'Cursor' };

function element(tag, attributes = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (v !== undefined && v !== null) e.setAttribute(k, v);
  }
  e.append(...children);
  return e;
}

function labelled(text, control) {
  return element('label', {}, `${text} `, control);
}

function select(name, choices) {
  const s = element('select', { name });
  for (const [value, label] of choices) s.append(element('option', { value }, label));
  return s;
}

// `call` the worker's bridge; `plan` the core's plan (its effects' table, its fonts);
// `say(text, good, where)` what the page says; `apply(rows, frames)` the frames written into
// their rows as one step of undo (resolves true when they were).
export class Animate {
  constructor({ call, plan, say, apply }) {
    this.call = call;
    this.plan = plan;
    this.say = say;
    this.apply = apply;
    this.rowName = null;
    this.frames = null;
    this.asked = 0;
    this.timer = null;
    this.panel = this.#build();
  }

  get isOpen() { return this.rowName !== null; }

  #build() {
    const table = this.plan.effects;
    const effect = select('animate-effect', table.effects.map((e) => [e.name, `${e.name}: ${e.help}`]));
    const source = select('animate-source', [
      ...this.plan.names.map((name, row) => [String(row), `the picture ${name} as it is now`]), ['words', 'the words']]);
    const words = element('input', { name: 'animate-words', type: 'text', value: 'Hello', autocomplete: 'off' });
    const options = table.options.map((o) => {
      if (o.choices.length === 2 && o.choices[0] === 'no') {
        return [o, labelled(OPTION_LABELS[o.name] ?? o.name, element('input', { name: `animate-${o.name}`, type: 'checkbox' }))];
      }
      const choices = o.choices.map((c) => [c, c === 'auto' ? `as the animation has it (${table.spanFor.start} for start, ${table.spanFor.quit} for quit)`
        : CHOICE_LABELS[o.name]?.[c] ?? c]);
      return [o, labelled(OPTION_LABELS[o.name] ?? o.name, select(`animate-${o.name}`, choices))];
    });
    const font = select('animate-font', this.plan.text.fonts.map((f) => [f.name, f.name]));
    font.value = this.plan.text.font;
    const align = select('animate-align', [['centre', 'centred'], ['left', 'left'], ['right', 'right']]);
    const outline = select('animate-outline', [['outline', 'outlined'], ['no', 'no outline'], ['box', 'a dark box']]);
    this.strip = element('div', { class: 'animate-frames', role: 'group', 'aria-label': 'the frames the effect makes' });
    this.screen = element('canvas', { class: 'player', width: FRAME.width, height: FRAME.height, role: 'img',
      'aria-label': 'the effect playing', 'data-animate-player': '' });
    this.playButton = element('button', { type: 'button', 'data-action': 'animate-play', 'aria-pressed': 'false' }, 'Play');
    this.title = element('h4', { id: 'animate-title' }, 'Animate');
    const panel = element('section', { class: 'animate', 'aria-labelledby': 'animate-title', hidden: '' },
      this.title,
      element('div', { class: 'animate-controls' },
        labelled('Effect', effect),
        element('span', { 'data-animate-for': 'picture' }, labelled('From', source)),
        element('span', { 'data-animate-for': 'words' }, labelled('Words', words)),
        ...options.map(([o, control]) => element('span', { 'data-animate-option': o.name }, control)),
        element('span', { 'data-animate-for': 'text' }, labelled('Font', font), labelled('Align', align),
          labelled('Outline', outline))),
      element('div', { class: 'animate-preview' }, this.strip, this.screen, this.playButton),
      element('p', { 'data-says': 'animate', role: 'status' }),
      element('div', { class: 'animate-actions' },
        element('button', { type: 'button', 'data-action': 'animate-apply' }, 'Apply'),
        element('button', { type: 'button', 'data-action': 'animate-cancel' }, 'Cancel')));
    panel.addEventListener('input', () => this.#refresh());
    panel.addEventListener('change', () => this.#refresh());
    panel.addEventListener('click', (e) => {
      const action = e.target.closest('[data-action]')?.dataset.action;
      if (action === 'animate-play') this.#toggle();
      else if (action === 'animate-apply') this.#apply();
      else if (action === 'animate-cancel') this.close(true);
    });
    panel.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        this.close(true);
      }
    });
    return panel;
  }

  #control(name) {
    return this.panel.querySelector(`[name=animate-${name}]`);
  }

  // Opens the panel under the row ('start' or 'quit'), its frames made at once.
  open(rowName, opener = null) {
    this.close();
    this.rowName = rowName;
    this.opener = opener;
    const count = this.plan.rows[rowName].length;
    this.title.textContent = `Animate the ${rowName} animation (${count} pictures)`;
    document.querySelector(`.row[data-row="${rowName}"]`).append(this.panel);
    this.panel.hidden = false;
    this.strip.replaceChildren(...this.plan.rows[rowName].map((row, i) =>
      element('canvas', { width: FRAME.width, height: FRAME.height, 'data-animate-frame': String(i), role: 'img',
        'aria-label': `frame ${i + 1} of ${count}` })));
    this.#refresh();
    this.#control('effect').focus();
  }

  close(giveBackFocus = false) {
    if (!this.isOpen) return;
    this.#stop();
    this.panel.hidden = true;
    this.rowName = null;
    this.frames = null;
    this.asked++;
    if (giveBackFocus) this.opener?.focus();
  }

  // The effect's request as the core reads it, and the picture it is made from.
  #asked() {
    const table = this.plan.effects;
    const name = this.#control('effect').value;
    const effect = table.effects.find((e) => e.name === name);
    const request = { effect: name, animation: this.rowName, font: this.#control('font').value,
      align: this.#control('align').value, outline: this.#control('outline').value };
    const fromWords = effect.takes === 'words' || this.#control('source').value === 'words';
    for (const o of table.options) {
      const shown = effect.options.includes(o.name);
      this.panel.querySelector(`[data-animate-option="${o.name}"]`).hidden = !shown;
      if (!shown) continue;
      const control = this.#control(o.name);
      request[o.name] = control.type === 'checkbox' ? (control.checked ? o.choices[1] : o.choices[0]) : control.value;
    }
    this.panel.querySelector('[data-animate-for=picture]').hidden = effect.takes === 'words';
    this.panel.querySelector('[data-animate-for=words]').hidden = !fromWords;
    this.panel.querySelector('[data-animate-for=text]').hidden = !fromWords;
    const words = this.#control('words').value;
    if (effect.takes === 'words') request.words = words;
    const source = effect.takes === 'words' ? {}
      : fromWords ? { words, request: { font: request.font, align: request.align, outline: request.outline } }
        : { row: Number(this.#control('source').value) };
    return { request, source };
  }

  // The frames for what the controls say now: the latest asked for is the one shown.
  async #refresh() {
    if (!this.isOpen) return;
    const asked = ++this.asked;
    let r;
    try {
      r = await this.call('effect', this.#asked());
    } catch (e) {
      if (asked !== this.asked) return;
      this.frames = null;
      this.#stop();
      this.say(`${e.message}.`, false, 'animate');
      return;
    }
    if (asked !== this.asked) return;
    this.frames = r.frames;
    [...this.strip.children].forEach((canvas, i) => drawFrame(canvas, r.rgba[i]));
    this.say('', true, 'animate');
    this.#play();
  }

  #play() {
    this.#stop();
    let k = 0;
    const tick = () => {
      const list = [...this.strip.children];
      this.screen.getContext('2d').drawImage(list[k++ % list.length], 0, 0);
    };
    tick();
    this.timer = setInterval(tick, this.plan.animationMs);
    this.playButton.setAttribute('aria-pressed', 'true');
    this.playButton.textContent = 'Stop';
  }

  #stop() {
    if (this.timer === null) return;
    clearInterval(this.timer);
    this.timer = null;
    this.playButton.setAttribute('aria-pressed', 'false');
    this.playButton.textContent = 'Play';
  }

  #toggle() {
    if (this.timer !== null) this.#stop();
    else if (this.frames) this.#play();
  }

  async #apply() {
    if (!this.frames) return;
    const rows = this.plan.rows[this.rowName], frames = this.frames;
    const opener = this.opener;
    if (await this.apply(rows, frames)) {
      this.close();
      opener?.focus();
    }
  }
}
