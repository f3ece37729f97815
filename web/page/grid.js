// The fifteen pictures on the page, by the core's plan: a canvas and an Edit button for each
// row's picture, sized at a whole number of device pixels a frame pixel, and their names in
// words.
import { FRAME } from './core.js';
import { sizeFrames } from './preview.js';

const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

// The core's plan, from buildRows() on.
let plan = null;

// A row's picture in words: "boot logo", "start animation, picture 2".
export function labelOf(row) {
  const group = plan.groups[row];
  if (group === 'boot') return 'boot logo';
  return `${group} animation, picture ${plan.rows[group].indexOf(row) + 1}`;
}

export function canvasOf(row) {
  return $(`canvas[data-frame="${plan.names[row]}"]`);
}

export function rowOf(canvas) {
  return plan.names.indexOf(canvas.dataset.frame);
}

export function buildRows(given) {
  plan = given;
  for (const [rowName, rows] of Object.entries(plan.rows)) {
    const holder = $(`.row[data-row="${rowName}"] .frames`);
    for (const row of rows) {
      const canvas = document.createElement('canvas');
      canvas.width = FRAME.width;
      canvas.height = FRAME.height;
      canvas.dataset.frame = plan.names[row];
      canvas.tabIndex = 0;
      canvas.setAttribute('role', 'button');
      canvas.setAttribute('aria-label', `${labelOf(row)}: replace`);
      const edit = document.createElement('button');
      edit.type = 'button';
      edit.dataset.action = 'edit';
      edit.dataset.row = String(row);
      edit.textContent = 'Edit';
      edit.setAttribute('aria-label', `Edit the ${labelOf(row)}`);
      const frame = document.createElement('div');
      frame.className = 'frame';
      frame.append(canvas, edit);
      holder.append(frame);
    }
  }
}

// The pictures at a whole number of device pixels a frame pixel: a row's eight on one line
// at 2 CSS pixels a frame pixel where the screen is wide enough (on a phone turned, 1),
// four to a line otherwise; the players at 1 (on a phone turned, less).
export function layoutFrames(preview) {
  if (!plan) return;
  const holder = $('.row[data-row=quit] .frames');
  const room = holder.clientWidth, gap = parseFloat(getComputedStyle(holder).columnGap) || 0;
  const frames = $$('.frames canvas');
  // (A phone turned takes them at one CSS pixel a frame pixel, to show them all at once.)
  const least = Number(getComputedStyle($('#pictures')).getPropertyValue('--frames-least')) || 2;
  let perRow = 8;
  if (sizeFrames(frames, { room, perRow, gap, edge: 4, most: 2 * FRAME.width }) < least * (window.devicePixelRatio || 1)) {
    perRow = 4;
    sizeFrames(frames, { room, perRow, gap, edge: 4, most: 2 * FRAME.width });
  }
  // Four to a line are four to every line: eight as two lines of four, not six and two.
  const width = frames[0].getBoundingClientRect().width;
  for (const h of $$('.frames')) h.style.maxWidth = perRow === 4 ? `${4 * width + 3 * gap + 1}px` : '';
  sizeFrames($$('canvas.player, canvas.editor-player'), { room: FRAME.width, most: least < 2 ? 0.75 * FRAME.width : FRAME.width });
  preview?.layout();
}
