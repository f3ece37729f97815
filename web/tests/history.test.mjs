// Undo and redo's two stacks, worked out by hand: a step taken back and done again, a take
// that fails leaving its step where it was, and a new step ending what could be redone.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { History } from '../page/history.js';

const taken = [];
const take = (step, which) => { taken.push(`${which} ${step}`); };

test('undo and redo go back and forth one step at a time; a new step leaves nothing to redo', async () => {
  const h = new History();
  assert.equal(await h.step('undo', take), null);
  h.push('a');
  h.push('b');
  assert.equal(await h.step('undo', take), 'b');
  assert.deepEqual([h.canUndo, h.canRedo], [true, true]);
  assert.equal(await h.step('redo', take), 'b');
  assert.equal(await h.step('undo', take), 'b');
  // A new change after an undo: b no longer applies, and is not redone.
  h.push('c');
  assert.deepEqual([h.canUndo, h.canRedo], [true, false]);
  assert.equal(await h.step('redo', take), null);
  assert.equal(await h.step('undo', take), 'c');
  assert.equal(await h.step('undo', take), 'a');
  assert.equal(h.canUndo, false);
  assert.deepEqual(taken, ['undo b', 'redo b', 'undo b', 'undo c', 'undo a']);
});

test('a take that fails leaves its step where it was; a take may give the step that takes it back', async () => {
  const h = new History();
  h.push({ n: 1 });
  await assert.rejects(h.step('undo', () => { throw new Error('refused'); }), /refused/);
  assert.deepEqual([h.canUndo, h.canRedo], [true, false]);
  await h.step('undo', (step) => ({ n: step.n + 10 }));
  assert.deepEqual(await h.step('redo', () => {}), { n: 11 });
});
