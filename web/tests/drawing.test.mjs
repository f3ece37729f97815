// The editor's drawing on pixels, worked out by hand: which pixels each tool and action lights.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { useFrameSize } from '../page/core.js';
import * as draw from '../page/drawing.js';

// The frame's size as the page is given it by the core, worked out by hand here.
useFrameSize({ width: 64, height: 48, bytes: 384 });

const blank = () => new Uint8Array(64 * 48);
const lit = (p) => [...p].flatMap((v, i) => (v ? [`${i % 64},${Math.floor(i / 64)}`] : []));
const withPixels = (...points) => {
  const p = blank();
  for (const [x, y] of points) draw.set(p, x, y, 1);
  return p;
};

test('lines and rectangles light the pixels worked out by hand, either way round', () => {
  // From (0, 0) to (5, 2): y = 0.4 x, rounded: 0, 0, 1, 1, 2, 2.
  const expected = ['0,0', '1,0', '2,1', '3,1', '4,2', '5,2'];
  assert.deepEqual(lit(draw.line(blank(), 0, 0, 5, 2, 1)), expected);
  assert.deepEqual(lit(draw.line(blank(), 5, 2, 0, 0, 1)).sort(), [...expected].sort());
  assert.deepEqual(lit(draw.line(blank(), 3, 3, 3, 3, 1)), ['3,3']);
  // A 4 x 3 outline has 10 pixels, filled 12; corners in any order; cut at the frame's edge.
  assert.equal(lit(draw.rect(blank(), 10, 10, 13, 12, 1)).length, 10);
  assert.deepEqual(lit(draw.rect(blank(), 13, 12, 10, 10, 1, true)), lit(draw.rect(blank(), 10, 10, 13, 12, 1, true)));
  assert.equal(lit(draw.rect(blank(), 10, 10, 13, 12, 1, true)).length, 12);
  assert.deepEqual(lit(draw.rect(blank(), 62, 46, 70, 50, 1, true)), ['62,46', '63,46', '62,47', '63,47']);
  // A tie, the true line passing halfway between two pixels ((1, 0.5) on the way from (0, 0)
  // to (2, 1)), goes the way the line is going: down on the way there, up on the way back.
  assert.deepEqual(lit(draw.line(blank(), 0, 0, 2, 1, 1)), ['0,0', '1,1', '2,1']);
  assert.deepEqual(lit(draw.line(blank(), 2, 1, 0, 0, 1)), ['0,0', '1,0', '2,1']);
  assert.deepEqual(lit(draw.line(blank(), 0, 0, 1, 2, 1)), ['0,0', '1,1', '1,2']);
  // Erasing is drawing dark.
  assert.deepEqual(lit(draw.line(withPixels([1, 1], [2, 1]), 0, 1, 1, 1, 0)), ['2,1']);
});

test('flood fill takes the area joined side by side, not across a corner', () => {
  // A closed 5 x 5 outline: its inside is 9 pixels; a diagonal gap does not let it out.
  const p = draw.rect(blank(), 0, 0, 4, 4, 1);
  draw.flood(p, 2, 2, 1);
  assert.equal(lit(p).length, 25);
  const corner = withPixels([1, 0], [0, 1]);
  draw.flood(corner, 0, 0, 1);
  assert.deepEqual(lit(corner), ['0,0', '1,0', '0,1']);
  // On a lit pixel, it darkens that pixel's area; outside the frame, nothing.
  assert.deepEqual(lit(draw.flood(withPixels([5, 5], [6, 5], [9, 9]), 5, 5, 0)), ['9,9']);
  assert.deepEqual(lit(draw.flood(withPixels([5, 5]), -1, 3, 1)), ['5,5']);
  // An area at the frame's left edge stays there: column 0 is not joined to the end of the
  // row above (nor column 63 to the start of the row below). A 4 x 3 hollow closed by the
  // frame's left edge and a wall, with dark all round it outside.
  const walled = () => {
    const q = draw.rect(blank(), -1, 9, 4, 13, 1);
    return q;
  };
  const inside = ['0,10', '1,10', '2,10', '3,10', '0,11', '1,11', '2,11', '3,11', '0,12', '1,12', '2,12', '3,12'];
  const wall = lit(walled());
  assert.deepEqual(lit(draw.flood(walled(), 0, 10, 1)).sort(), [...wall, ...inside].sort());
  const right = draw.rect(blank(), 59, 9, 64, 13, 1);
  assert.equal(lit(draw.flood(right, 63, 12, 1)).length, lit(draw.rect(blank(), 59, 9, 64, 13, 1)).length + 12);
});

test('the fill tool reads the pixel it is used on: on dark it lights, on lit it darkens', () => {
  // (10, 3) lit and (3, 10) dark: a fill that read its pixel the wrong way round would
  // take one for the other.
  const p = () => draw.rect(withPixels([10, 3]), 0, 20, 63, 20, 1);
  assert.deepEqual(lit(draw.fillFrom(p(), 10, 3)), lit(draw.rect(blank(), 0, 20, 63, 20, 1)));
  const filled = draw.fillFrom(p(), 3, 10);
  assert.equal(lit(filled).length, 64 * 21, 'the dark area above the line, with (10, 3) in it, lit');
  assert.equal(filled[30 * 64 + 3], 0, 'below the line stays dark');
  assert.deepEqual(lit(draw.fillFrom(p(), 70, 3)), lit(p()));
});

test('shifts lose what leaves the frame; flips and the turn move a pixel where they must', () => {
  const p = () => withPixels([0, 0], [10, 20], [63, 47]);
  assert.deepEqual(lit(draw.shift(p(), 1, 0)), ['1,0', '11,20']);
  assert.deepEqual(lit(draw.shift(p(), 0, -1)), ['10,19', '63,46']);
  assert.deepEqual(lit(draw.flipH(p())), ['63,0', '53,20', '0,47']);
  assert.deepEqual(lit(draw.flipV(p())), ['63,0', '10,27', '0,47']);
  assert.deepEqual(lit(draw.turn(p())), ['0,0', '53,27', '63,47']);
  assert.equal(lit(draw.invert(p())).length, 64 * 48 - 3);
  assert.equal(lit(draw.fillAll(blank(), 1)).length, 64 * 48);
});

test('an area copied and pasted keeps its dark pixels and is cut at the frame', () => {
  const p = withPixels([2, 2], [3, 3]);
  const a = draw.area(4, 4, 2, 2);  // corners either way: 3 x 3 from (2, 2)
  assert.deepEqual(a, { x: 2, y: 2, w: 3, h: 3 });
  const clip = draw.copy(p, a);
  assert.deepEqual([...clip.pixels], [1, 0, 0, 0, 1, 0, 0, 0, 0]);
  // Pasted over lit pixels, its dark ones darken them; at (62, 46) only its top left 2 x 2 stays.
  const q = draw.fillAll(blank(), 1);
  draw.paste(q, clip, 62, 46);
  assert.deepEqual([q[46 * 64 + 62], q[46 * 64 + 63], q[47 * 64 + 62], q[47 * 64 + 63]], [1, 0, 0, 1]);
  assert.deepEqual(draw.area(60, 40, 99, 99), { x: 60, y: 40, w: 4, h: 8 });
  assert.deepEqual(lit(draw.clearArea(withPixels([2, 2], [9, 9]), a)), ['9,9']);
});
