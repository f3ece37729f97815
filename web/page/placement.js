// The picture's place in the frame, from the preview: a drag moves it (the offset), the wheel
// and a pinch zoom it, and with the preview focused the arrow keys move it a pixel (ten with
// Shift) and + and - zoom it. With "drag places the words" on, the same gestures place the
// words over it instead (a click puts them at the pixel under it). Held settings (a preview
// touched up: its settings disabled) are not moved. Each sets the settings' numbers, which
// say the request; `changed()` is then called, as when a number is typed.
import { FRAME } from './core.js';

// A number control set to `value` within its range; whether it changed.
function setNumber(control, value) {
  const v = String(Math.min(Number(control.max), Math.max(Number(control.min), Math.round(value))));
  if (control.value === v) return false;
  control.value = v;
  return true;
}

const numberOf = (control, fallback = 0) => (control.value === '' ? fallback : Number(control.value));

// `holder`: the preview's frames; `controls`: { zoom, x, y, wordsX, wordsY, words (whether
// gestures place the words) } inputs.
export function wirePlacement(holder, controls, changed) {
  const { zoom, x, y, wordsX, wordsY, words } = controls;
  const placingWords = () => words.checked;
  const held = () => zoom.matches(':disabled');
  // Frame pixels a CSS pixel of the preview is.
  const scaleOf = (canvas) => FRAME.width / (canvas.getBoundingClientRect().width || FRAME.width);
  const pointers = new Map();  // the pointers down on the preview: their last places
  let start = null;            // what a gesture began from

  const moveBy = (dx, dy) => {
    if (placingWords()) {
      const a = setNumber(wordsX, numberOf(wordsX, FRAME.width / 2) + dx), b = setNumber(wordsY, numberOf(wordsY, 36) + dy);
      if (a || b) changed();
    } else {
      const a = setNumber(x, numberOf(x) + dx), b = setNumber(y, numberOf(y) + dy);
      if (a || b) changed();
    }
  };
  const zoomTo = (value) => {
    if (setNumber(zoom, value)) changed();
  };

  holder.addEventListener('pointerdown', (e) => {
    const canvas = e.target.closest('canvas');
    if (!canvas || held()) return;
    e.preventDefault();
    holder.setPointerCapture?.(e.pointerId);
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    holder.focus({ preventScroll: true });
    const [a, b] = [...pointers.values()];
    const box = canvas.getBoundingClientRect();
    start = {
      canvas, scale: scaleOf(canvas), at: { x: e.clientX, y: e.clientY },
      offset: { x: numberOf(x), y: numberOf(y) }, zoom: numberOf(zoom, 100),
      spread: b ? Math.hypot(a.x - b.x, a.y - b.y) : 0,
    };
    // The words go where the pointer is, as the editor's text tool places them.
    if (placingWords() && !b) {
      const s = start.scale;
      const px = (e.clientX - box.left) * s, py = (e.clientY - box.top) * s;
      const a1 = setNumber(wordsX, Math.floor(px)), b1 = setNumber(wordsY, Math.floor(py));
      if (a1 || b1) changed();
      start.offset = { x: numberOf(wordsX), y: numberOf(wordsY) };
    }
  });
  holder.addEventListener('pointermove', (e) => {
    if (!start || !pointers.has(e.pointerId)) return;
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    const [a, b] = [...pointers.values()];
    if (b && start.spread > 0) {
      // A pinch: the zoom grows as the fingers part.
      zoomTo(start.zoom * (Math.hypot(a.x - b.x, a.y - b.y) / start.spread));
      return;
    }
    if (b) return;
    const dx = (e.clientX - start.at.x) * start.scale, dy = (e.clientY - start.at.y) * start.scale;
    const [tx, ty] = placingWords() ? [wordsX, wordsY] : [x, y];
    const moved = setNumber(tx, start.offset.x + dx);
    if (setNumber(ty, start.offset.y + dy) || moved) changed();
  });
  const lift = (e) => {
    pointers.delete(e.pointerId);
    // A finger left of a pinch goes on as a drag from where it is now.
    const rest = [...pointers.values()][0];
    start = rest && start ? { ...start, at: rest, spread: 0,
      offset: placingWords() ? { x: numberOf(wordsX), y: numberOf(wordsY) } : { x: numberOf(x), y: numberOf(y) } } : null;
  };
  holder.addEventListener('pointerup', lift);
  holder.addEventListener('pointercancel', lift);

  holder.addEventListener('wheel', (e) => {
    if (!e.target.closest('canvas') || held()) return;
    e.preventDefault();
    zoomTo(numberOf(zoom, 100) * (e.deltaY < 0 ? 1.1 : 1 / 1.1));
  }, { passive: false });

  holder.addEventListener('keydown', (e) => {
    if (e.target !== holder || e.ctrlKey || e.metaKey || e.altKey || held()) return;
    const step = e.shiftKey ? 10 : 1;
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    if (moves[e.key]) {
      e.preventDefault();
      moveBy(...moves[e.key]);
    } else if (e.key === '+' || e.key === '=') {
      e.preventDefault();
      zoomTo(numberOf(zoom, 100) + 10);
    } else if (e.key === '-' || e.key === '_') {
      e.preventDefault();
      zoomTo(numberOf(zoom, 100) - 10);
    }
  });
}
