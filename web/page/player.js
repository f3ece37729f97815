// An animation played on a canvas from the canvases of its frames, in turn at a pace, with
// the button that starts and stops it: the rows' players and the editor's alike.
import { FRAME } from './core.js';

export class Player {
  constructor(screen, button) {
    this.screen = screen;
    this.button = button;
    this.timer = null;
  }

  get playing() { return this.timer !== null; }

  // `frames()`: the canvases to show, asked again at each step (a frame may change while it
  // plays); `ms`: the time each is shown; `from`: the frame it begins with.
  start(frames, ms, from = 0) {
    this.stop();
    let k = from;
    const tick = () => {
      const list = frames();
      const context = this.screen.getContext('2d');
      context.clearRect(0, 0, FRAME.width, FRAME.height);
      context.drawImage(list[k++ % list.length], 0, 0);
    };
    tick();
    this.timer = setInterval(tick, ms);
    this.button.setAttribute('aria-pressed', 'true');
    this.button.textContent = 'Stop';
  }

  stop() {
    if (!this.playing) return;
    clearInterval(this.timer);
    this.timer = null;
    this.button.setAttribute('aria-pressed', 'false');
    this.button.textContent = 'Play';
  }

  toggle(frames, ms) {
    if (this.playing) this.stop();
    else this.start(frames, ms);
  }
}
